/*
 * Stores a 32-byte key through SecureKeyStore with a FakeMachine installed, then changes machine
 * properties or stored parts and checks what recover returns. Each entry is kept in ConfigStore as
 * seven share parts, _KS0 to _KS6, and seven fingerprint parts, _FP0 to _FP6. The key comes back
 * when zero, one or two properties changed. Three or seven changes give -6, and a missing share
 * gives -2. init gives every property the text "machine property" plus its index before each test,
 * and storeKey stores the test key and returns it.
 */
#include "service/basestoreqt.h"
#include "service/securekeystore.h"
#include "store/configstore.h"
#include "support/fakemachine.h"
#include "support/logcapture.h"
#include "support/testenvironment.h"

#include <cstring>

// The key shares of an entry: which machine changes the key survives, the
// stored parts' layout and the combining step.

Q_DECLARE_METATYPE(QList<int>)

class TestSecureKeyStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void recoverAfterMachineChanges_data();
    void recoverAfterMachineChanges();
    void missingParts_data();
    void missingParts();
    void storedPartsLayout();
    void refusedWriteStops();
    void scramble();
    void propertyTextsNeverLogged();

private:
    QByteArray storeKey(const QString &name);

    FakeMachine machine;
};

namespace {

// A store that refuses every read and write and records the name of each attempted write.
class RefusingStore : public BaseStore
{
public:
    bool read(const QString &, unsigned char *, int *) override { return false; }
    bool write(const QString &name, const unsigned char *, int) override
    {
        writes.append(name);
        return false;
    }
    QStringList writes;
};

} // namespace

void TestSecureKeyStore::initTestCase()
{
    machine.install();
}

void TestSecureKeyStore::init()
{
    for (int j = 0; j < IFPGenerator::kPropertyCount; ++j)
        machine.set(j, "machine property " + QByteArray::number(j));
}

QByteArray TestSecureKeyStore::storeKey(const QString &name)
{
    // Key bytes 0xa0 to 0xbf make recovery checkable byte for byte; an empty result means store
    // did not return 0.
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(0xa0 + i);
    BaseStoreQt store;
    SecureKeyStore shares(&store);
    const int result = shares.store(name, reinterpret_cast<const unsigned char *>(key.constData()), 32);
    return result == 0 ? key : QByteArray();
}

void TestSecureKeyStore::recoverAfterMachineChanges_data()
{
    QTest::addColumn<QList<int>>("changed");
    QTest::addColumn<int>("code");
    QTest::newRow("unchanged") << QList<int>() << 0;
    QTest::newRow("network card replaced") << QList<int> {3} << 0;
    QTest::newRow("first two changed") << QList<int> {0, 1} << 0;
    QTest::newRow("last two changed") << QList<int> {5, 6} << 0;
    QTest::newRow("three changed") << QList<int> {1, 3, 6} << -6;
    QTest::newRow("all changed") << QList<int> {0, 1, 2, 3, 4, 5, 6} << -6;
}

void TestSecureKeyStore::recoverAfterMachineChanges()
{
    QFETCH(QList<int>, changed);
    QFETCH(int, code);
    const QByteArray key = storeKey(QStringLiteral("entry"));
    QVERIFY(!key.isEmpty());
    for (int j : changed)
        machine.set(j, "changed " + QByteArray::number(j));

    BaseStoreQt store;
    unsigned char output[32] = {};
    QCOMPARE(SecureKeyStore(&store).recover(QStringLiteral("entry"), output, 32), code);
    if (code == 0)
        QCOMPARE(QByteArray(reinterpret_cast<char *>(output), 32), key);
}

void TestSecureKeyStore::missingParts_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<int>("code");
    QStringList allFingerprints;
    for (int j = 0; j < 7; ++j)
        allFingerprints << QStringLiteral("entry_FP%1").arg(j);
    // Removing all seven _FP parts gives -6, as three changed properties do, while two missing _FP
    // parts still give 0.
    QTest::newRow("every _FP part") << allFingerprints << -6;
    QTest::newRow("two _FP parts") << QStringList {QStringLiteral("entry_FP2"), QStringLiteral("entry_FP4")} << 0;
    QTest::newRow("one _KS part") << QStringList {QStringLiteral("entry_KS2")} << -2;
    // A missing _KS part gives -2 even when its _FP part is removed as well.
    QTest::newRow("the _KS part of a changed property")
        << QStringList {QStringLiteral("entry_KS6"), QStringLiteral("entry_FP6")} << -2;
}

void TestSecureKeyStore::missingParts()
{
    QFETCH(QStringList, removed);
    QFETCH(int, code);
    QVERIFY(!storeKey(QStringLiteral("entry")).isEmpty());
    // remove() takes whole entries; a single part is dropped by emptying it.
    for (const QString &part : removed)
        ConfigStore::instance()->setValue(part, QString());
    BaseStoreQt store;
    unsigned char output[32] = {};
    QCOMPARE(SecureKeyStore(&store).recover(QStringLiteral("entry"), output, 32), code);
}

void TestSecureKeyStore::storedPartsLayout()
{
    QVERIFY(!storeKey(QStringLiteral("layout")).isEmpty());
    // Every share has this same length, from 9 to 256 characters, and begins with its index as
    // eight digits, for example "00000003" for share 3.
    const int length = ConfigStore::instance()->value(QStringLiteral("layout_KS0")).size();
    QVERIFY2(length > 8 && length <= 256, qPrintable(QString::number(length)));
    for (int j = 0; j < 7; ++j) {
        const QString share = ConfigStore::instance()->value(QStringLiteral("layout_KS%1").arg(j));
        QCOMPARE(share.size(), length);
        QCOMPARE(share.left(8), QStringLiteral("0000000%1").arg(j));
        // _FP part j is the hex SHA-256 of the SHA-256 of property text j, so it holds a hash of
        // the property key rather than the key itself.
        const QByteArray propertyKey = QCryptographicHash::hash("machine property " + QByteArray::number(j),
                                                                 QCryptographicHash::Sha256);
        QCOMPARE(ConfigStore::instance()->value(QStringLiteral("layout_FP%1").arg(j)),
                 QString::fromLatin1(QCryptographicHash::hash(propertyKey, QCryptographicHash::Sha256).toHex()));
    }
}

void TestSecureKeyStore::refusedWriteStops()
{
    RefusingStore store;
    const unsigned char key[32] = {1};
    // store stops at the first refused write, returning -2 after trying only x_KS0.
    QCOMPARE(SecureKeyStore(&store).store(QStringLiteral("x"), key, 32), -2);
    QCOMPARE(store.writes, QStringList {QStringLiteral("x_KS0")});
}

void TestSecureKeyStore::scramble()
{
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(0x10 + i);

    unsigned char tiny[3] = {1, 2, 3};
    // A 3-byte buffer is refused and left untouched.
    QVERIFY(!SecureKeyStore::scramble(tiny, 3, key, 32));
    QCOMPARE(tiny[2], 3);

    // On a zeroed buffer the result shows the pattern: bytes 0 to 3 stay zero, byte 4 equals
    // key[4], and from byte 32 the key starts again (buffer[32] is key[0], buffer[36] is key[4]).
    unsigned char buffer[40] = {};
    QVERIFY(SecureKeyStore::scramble(buffer, 40, key, 32));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(buffer[i], 0);
    QCOMPARE(buffer[4], key[4]);
    QCOMPARE(buffer[32], key[0]);
    QCOMPARE(buffer[36], key[4]);
    QVERIFY(SecureKeyStore::scramble(buffer, 40, key, 32));
    const unsigned char zeros[40] = {};
    QVERIFY2(std::memcmp(buffer, zeros, 40) == 0, "applied twice the step restores the buffer");
}

void TestSecureKeyStore::propertyTextsNeverLogged()
{
    // Property 6 gets recognisable text, and the log is captured across both store and recover.
    machine.set(6, "secret-host secret-user");
    LogCapture log;
    QVERIFY(!storeKey(QStringLiteral("quiet")).isEmpty());
    BaseStoreQt store;
    unsigned char output[32] = {};
    QCOMPARE(SecureKeyStore(&store).recover(QStringLiteral("quiet"), output, 32), 0);
    // The log must be non-empty, or the checks for absent texts below would pass trivially.
    QVERIFY(!log.lines().isEmpty());
    QVERIFY2(log.linesContaining(QStringLiteral("secret-user")).isEmpty(), "a property text reached the log");
    QVERIFY(log.linesContaining(QStringLiteral("machine property")).isEmpty());
}

TAVO_TEST_MAIN(TestSecureKeyStore)
#include "tst_securekeystore.moc"
