/*
 * Checks the credential encryption behind stored entries. It covers the TavoAuth cipher against
 * fixed byte strings, protect and unprotect with their result codes and buffer rules, the
 * BaseStoreQt byte store that keeps bytes as hex text in ConfigStore, and the two key generators.
 * Entries are an 8-byte salt followed by ciphertext as long as the plaintext. A FakeMachine is
 * installed for the whole run so that machine-dependent results repeat. The failure test installs
 * its own and puts the shared one back afterwards.
 */
#include "service/basestoreqt.h"
#include "service/credentialstore.h"
#include "service/defaultkeygen.h"
#include "service/keygenwithseed.h"
#include "service/tavoauth.h"
#include "store/configstore.h"
#include "support/fakemachine.h"
#include "support/testenvironment.h"

#include <cstring>

// Encrypted entries: the cipher layout, protect and unprotect with their
// codes, the settings-backed byte store and the key generators.

namespace {

// Turns a hex literal into raw bytes for the fixed expected entries below.
QByteArray bytesOf(const char *hex) { return QByteArray::fromHex(hex); }

// TavoAuth and protect take unsigned byte pointers, so QByteArray data is reinterpreted here.
const unsigned char *data(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// A byte store that refuses every write, or every read.
class RefusingStore : public BaseStore
{
public:
    explicit RefusingStore(bool refuseReads) : refuseReads(refuseReads) {}
    bool read(const QString &name, unsigned char *buffer, int *length) override
    {
        // With refuseReads false, reads behave exactly as the real store, so only the write path
        // fails.
        return !refuseReads && inner.read(name, buffer, length);
    }
    // Every write fails, whatever the arguments.
    bool write(const QString &, const unsigned char *, int) override { return false; }

private:
    bool refuseReads;
    BaseStoreQt inner;
};

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void cipherKnownAnswer_data();
    void cipherKnownAnswer();
    void cipherRoundTripWithFreshSalt();
    void protectWritesSaltedEntry();
    void unprotectBufferLimits();
    void unprotectFailures_data();
    void unprotectFailures();
    void protectWithRefusingStore();
    void seededEntriesNeedTheirSeed();
    void storedEntryKnownAnswer();
    void byteStoreContract();
    void keyGenerators();

private:
    // Shared fake, installed in initTestCase and installed again by any test that replaces it.
    FakeMachine machine;
};

void TestCredentialStore::initTestCase()
{
    machine.install();
}

// The entry layout is what earlier releases wrote: these bytes were made
// by an independent AES-256-CFB implementation from the key 00..1f and the
// salt 01..08.
void TestCredentialStore::cipherKnownAnswer_data()
{
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("no seed") << QByteArray() << bytesOf("01020304050607082f2f47aadc0fe02c27712c7a0f");
    QTest::newRow("seed") << QByteArray("pepper") << bytesOf("01020304050607087da714e44e24dfd82cb83804e3");
}

void TestCredentialStore::cipherKnownAnswer()
{
    QFETCH(QByteArray, seed);
    QFETCH(QByteArray, entry);
    // Key bytes run 0 to 31, matching the known-answer comment above.
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i);
    TavoAuth cryptor;
    if (!seed.isEmpty())
        cryptor.setSeed(data(seed), int(seed.size()));

    // A null output with size 0 asks only for the plaintext length: the 21-byte entry less its 8
    // salt bytes gives 13.
    QCOMPARE(cryptor.decrypt(key, 32, data(entry), int(entry.size()), nullptr, 0), 13);
    QByteArray plain(13, '\0');
    QCOMPARE(cryptor.decrypt(key, 32, data(entry), int(entry.size()),
                             reinterpret_cast<unsigned char *>(plain.data()), 13), 13);
    // The 13 bytes are UTF-8: nine ASCII characters, a blank and one three-byte character.
    QCOMPARE(QString::fromUtf8(plain), QStringLiteral("token-123 가"));
}

void TestCredentialStore::cipherRoundTripWithFreshSalt()
{
    // Only the first key byte is 7; aggregate initialisation leaves the rest zero.
    const unsigned char key[32] = {7};
    const QByteArray plain("secret text");
    TavoAuth cryptor;
    // The size query gives the input plus the 8-byte salt, so 11 + 8 = 19.
    QCOMPARE(cryptor.encrypt(key, 32, data(plain), int(plain.size()), nullptr, 0), int(plain.size()) + 8);
    QByteArray first(int(plain.size()) + 8, '\0');
    QByteArray second(first.size(), '\0');
    QCOMPARE(cryptor.encrypt(key, 32, data(plain), int(plain.size()), reinterpret_cast<unsigned char *>(first.data()),
                             int(first.size())), int(first.size()));
    cryptor.encrypt(key, 32, data(plain), int(plain.size()), reinterpret_cast<unsigned char *>(second.data()),
                    int(second.size()));
    // Same key and plaintext, so differing first 8 bytes show that the salt is drawn on each call.
    QVERIFY2(first.left(8) != second.left(8), "every encryption draws its own salt");

    QByteArray back(plain.size(), '\0');
    QCOMPARE(cryptor.decrypt(key, 32, data(first), int(first.size()), reinterpret_cast<unsigned char *>(back.data()),
                             int(back.size())), int(plain.size()));
    QCOMPARE(back, plain);
}

void TestCredentialStore::protectWritesSaltedEntry()
{
    BaseStoreQt store;
    const QByteArray plain("hello");
    QCOMPARE(protect(data(plain), 5, &store, "kat", nullptr), 0);
    const QString first = ConfigStore::instance()->value(QStringLiteral("kat"));
    // 26 hex characters are 13 bytes: 8 of salt plus the 5 of "hello".
    QCOMPARE(first.size(), 26);
    QCOMPARE(protect(data(plain), 5, &store, "kat", nullptr), 0);
    const QString second = ConfigStore::instance()->value(QStringLiteral("kat"));
    QCOMPARE(second.size(), 26);
    QVERIFY(first != second);
    // Looks for the hex form because the store writes hex text.
    QVERIFY2(!first.contains(QString::fromLatin1(plain.toHex())), "the plaintext is not stored");
}

void TestCredentialStore::unprotectBufferLimits()
{
    BaseStoreQt store;
    const QByteArray plain("0123456789");
    QCOMPARE(protect(data(plain), int(plain.size()), &store, "limits", nullptr), 0);

    unsigned char buffer[16];
    std::memset(buffer, 0xee, sizeof buffer);
    int length = 10;
    // Ten plaintext bytes need 11 bytes of room, one more than the data. With 10 the call fails
    // with -3 and writes the required size back into length.
    QCOMPARE(unprotect(buffer, &length, &store, "limits", nullptr), -3);
    QCOMPARE(length, 11);

    length = 11;
    QCOMPARE(unprotect(buffer, &length, &store, "limits", nullptr), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 10), plain);
    // The extra byte is set to 0 and replaces the 0xee fill.
    QCOMPARE(buffer[10], 0);
}

void TestCredentialStore::unprotectFailures_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("code");
    QTest::newRow("never written") << "never" << -6;
    QTest::newRow("entry shorter than its salt") << "short" << -5;
    QTest::newRow("key parts removed") << "parts" << -6;
    QTest::newRow("three properties changed") << "machine" << -6;
}

void TestCredentialStore::unprotectFailures()
{
    QFETCH(QString, damage);
    QFETCH(int, code);
    FakeMachine local;
    local.install();
    BaseStoreQt store;
    const QByteArray plain("value");
    const char *name = "damaged";
    // The "never" row removes the name instead of writing it, so the read finds nothing.
    if (damage != QLatin1String("never"))
        QCOMPARE(protect(data(plain), int(plain.size()), &store, name, nullptr), 0);
    else
        ConfigStore::instance()->remove(QString::fromLatin1(name));
    if (damage == QLatin1String("short"))
        ConfigStore::instance()->setValue(QString::fromLatin1(name), QStringLiteral("0102"));
    if (damage == QLatin1String("parts")) {
        // The same entry text is written back after remove, and the row still expects -6 from the
        // read.
        const QString value = ConfigStore::instance()->value(QString::fromLatin1(name));
        ConfigStore::instance()->remove(QString::fromLatin1(name));
        ConfigStore::instance()->setValue(QString::fromLatin1(name), value);
    }
    if (damage == QLatin1String("machine")) {
        // Three of the fake's properties change after protect, and unprotect on the changed
        // machine is expected to fail with -6.
        local.set(1, "another processor");
        local.set(3, "AA:BB:CC:DD:EE:FF");
        local.set(6, "host other-user");
    }
    unsigned char buffer[64] = {};
    int length = sizeof buffer;
    QCOMPARE(unprotect(buffer, &length, &store, name, nullptr), code);
    // Restores the shared fake so later tests see the machine they were written against.
    machine.install();
}

void TestCredentialStore::protectWithRefusingStore()
{
    RefusingStore store(false);
    const QByteArray plain("x");
    // protect reports the store's refused write as -2.
    QCOMPARE(protect(data(plain), 1, &store, "refused", nullptr), -2);
}

void TestCredentialStore::seededEntriesNeedTheirSeed()
{
    BaseStoreQt store;
    const QByteArray plain("seeded secret");
    QCOMPARE(protect(data(plain), int(plain.size()), &store, "seeded", "salt and pepper"), 0);
    unsigned char buffer[64] = {};
    int length = sizeof buffer;
    QCOMPARE(unprotect(buffer, &length, &store, "seeded", "salt and pepper"), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer)), plain);

    std::memset(buffer, 0, sizeof buffer);
    length = sizeof buffer;
    // Without the seed the call still returns 0, but the bytes differ from the plaintext.
    QCOMPARE(unprotect(buffer, &length, &store, "seeded", nullptr), 0);
    // Only the plaintext's length is compared, because the wrong-seed output need not end with a
    // NUL.
    QVERIFY(QByteArray(reinterpret_cast<char *>(buffer), int(plain.size())) != plain);
}

// A whole stored entry, as the settings hold it, for the seven texts of
// FakeMachine: pins the share layout together with the cipher layout.
void TestCredentialStore::storedEntryKnownAnswer()
{
    // Hex texts go straight into the settings as a stored entry would: the main name plus KS and
    // FP names numbered 0 to 6.
    const QList<QPair<const char *, const char *>> parts = {
        {"ATV", "9added298ce152b1131e52842f3fa944396d92379082be482b72"},
        {"ATV_KS0", "00000000507c3dcaecdada53e4a25abd21628cfbfc9c92de294c9aa071210993650f454ad796537f"},
        {"ATV_KS1", "0000000173266eea7b904bfdaa2249f3d995e054c0a0bddd98a348a1cdb5873f02380d264f7d5296"},
        {"ATV_KS2", "000000022630def025747b1c3c467166c2aeb74aac09158e5d1fd7a5e7e8f940e9708b897e68cb3e"},
        {"ATV_KS3", "00000003e51b6a4a0e32cf134522bbe023d9451e0fa144967d3cda14baaf22412edefba75afae816"},
        {"ATV_KS4", "00000004e77bf76eca529bde14755fcac5f4f08cde253b2cd9c3a093693f2e4d946a14efda901a42"},
        {"ATV_KS5", "0000000539f3dadb8649bb873d70b5c093245d8e6f56542772e4a44bfeac119865b8f2d3779bfa69"},
        {"ATV_KS6", "0000000611d5e30a9a3296a7dec036ac1a1ea1b9bd10312c17611d6e50f7750ebb94a6e513ca5e9f"},
        {"ATV_FP0", "324e9072523e9a08211ddfbc8b9d3a2925bee7201922f76df390ce8fcc394c27"},
        {"ATV_FP1", "503d50e0cef56ffdf9a96cc5f574937de255644a54c9e555830808a74879bcbb"},
        {"ATV_FP2", "b816c5dcb3f5e5a76fe3c60fd0f55cbd275cc920b6ae73de31c8e082f749b925"},
        {"ATV_FP3", "69699a4c5594fb9c2fe349b1f4abda62b2f864052b92bf1a52b652829850810f"},
        {"ATV_FP4", "b3def48d2f995dcae56afbaeecb80b8d41518cb5b77c4b95abbd7d60f94ec7a9"},
        {"ATV_FP5", "2ab191ed3c5524a2e839036472dbcadd3868282c3cfea6780ea34ee791bdc006"},
        {"ATV_FP6", "91c50f7b5dd68045a27bc9d7eb640826d6aef9df406a5ee36a1b4e0b89b1fabb"},
    };
    for (const auto &part : parts)
        ConfigStore::instance()->setValue(QString::fromLatin1(part.first), QString::fromLatin1(part.second));
    BaseStoreQt store;
    unsigned char buffer[256] = {};
    int length = sizeof buffer;
    QCOMPARE(unprotect(buffer, &length, &store, "ATV", nullptr), 0);
    // Compared as a NUL-terminated string, which the zeroed buffer guarantees.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer)), QByteArray("known-answer-token"));
}

void TestCredentialStore::byteStoreContract()
{
    BaseStoreQt store;
    int length = 99;
    // A missing name with a null buffer and a length pointer succeeds and reports length 0.
    QVERIFY(store.read(QStringLiteral("nothing here"), nullptr, &length));
    QCOMPARE(length, 0);
    // The same read without a length pointer fails.
    QVERIFY(!store.read(QStringLiteral("nothing here"), nullptr, nullptr));

    const unsigned char bytes[] = {0x00, 0xab, 0x7f};
    QVERIFY(store.write(QStringLiteral("bytes"), bytes, 3));
    // Bytes are stored as lower-case hex, two characters per byte, with the leading zero kept.
    QCOMPARE(ConfigStore::instance()->value(QStringLiteral("bytes")), QStringLiteral("00ab7f"));

    unsigned char small[2] = {};
    length = 2;
    // Three stored bytes do not fit a 2-byte buffer: the read fails and leaves length as it was
    // passed.
    QVERIFY(!store.read(QStringLiteral("bytes"), small, &length));
    QCOMPARE(length, 2);
    unsigned char enough[8] = {};
    length = 8;
    QVERIFY(store.read(QStringLiteral("bytes"), enough, &length));
    // On success, length becomes the number of bytes actually read.
    QCOMPARE(length, 3);
    QCOMPARE(enough[1], 0xab);
}

void TestCredentialStore::keyGenerators()
{
    DefaultKeyGen plain;
    KeyGenWithSeed seeded("seed text");
    unsigned char first[32] = {};
    unsigned char second[32] = {};
    // generate fills 32 bytes and returns that count. Two calls differ for both generators, so a
    // seed does not make generate repeat.
    QCOMPARE(plain.generate(first), 32);
    QCOMPARE(plain.generate(second), 32);
    QVERIFY(std::memcmp(first, second, 32) != 0);
    QCOMPARE(seeded.generate(first), 32);
    QCOMPARE(seeded.generate(second), 32);
    QVERIFY(std::memcmp(first, second, 32) != 0);

    // Both generators answer generateFromSeed with -5.
    QCOMPARE(plain.generateFromSeed(first, 32, second), -5);
    QCOMPARE(seeded.generateFromSeed(first, 32, second), -5);
}

TAVO_TEST_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
