/*
 * Checks FingerPrint records built from a FakeMachine's seven property texts, plus one run against
 * the real property source. A record holds seven 32-byte slots, each the SHA-256 of one property
 * text, with per-property flag bytes at 224 to 230 and a further byte at 231. build fills a record
 * and hashAll derives a stored copy from it. compare against the stored copy gives 7 when nothing
 * changed and 6 when one property changed, flagging that slot in both records. init installs a
 * fresh FakeMachine for each test and cleanup releases it.
 */
#include "service/fingerprint.h"
#include "service/fingerprintwithqt.h"
#include "support/fakemachine.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QDir>

// Fingerprint records and what the machine gives them.

class TestFingerPrint : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void countAndStability();
    void changedProperty_data();
    void changedProperty();
    void propertyReading_data();
    void propertyReading();
    void thisMachine();

private:
    std::unique_ptr<FakeMachine> machine;
};

namespace {

// Copies slot j of the record as 32 raw bytes so slots can be compared with QCOMPARE.
QByteArray slotBytes(FingerPrintRecord &record, int j)
{
    return QByteArray(reinterpret_cast<const char *>(FingerPrint::slot(record, j)), 32);
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

void TestFingerPrint::init()
{
    machine = std::make_unique<FakeMachine>();
    machine->install();
}

void TestFingerPrint::cleanup()
{
    machine.reset();
}

void TestFingerPrint::countAndStability()
{
    FingerPrintRecord first {};
    FingerPrintRecord second {};
    // Filling with 0xff first shows that clear brings the count to 0 from any content.
    first.fill(0xff);
    FingerPrint::clear(first);
    QCOMPARE(FingerPrint::count(first), 0);

    // build returns 0 on success, and two builds on the same machine give identical records.
    QCOMPARE(FingerPrint::build(first), 0);
    QCOMPARE(FingerPrint::build(second), 0);
    QCOMPARE(FingerPrint::count(first), 7);
    QVERIFY(first == second);
    QCOMPARE(slotBytes(first, 2), sha256(machine->text(2)));

    FingerPrintRecord stored {};
    // hashAll writes the stored form into stored and sets byte 231 of its source record to 1.
    QVERIFY(FingerPrint::hashAll(stored, second));
    QCOMPARE(second[231], 1);
    QCOMPARE(FingerPrint::compare(first, stored), 7);
    QCOMPARE(FingerPrint::check(stored), 7);
    // With nothing changed, no flag byte is set in either record.
    for (int j = 0; j < 7; ++j) {
        QCOMPARE(first[224 + j], 0);
        QCOMPARE(stored[224 + j], 0);
    }
}

void TestFingerPrint::changedProperty_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("home folder") << 0;
    QTest::newRow("network addresses") << 3;
    QTest::newRow("user name") << 6;
}

void TestFingerPrint::changedProperty()
{
    QFETCH(int, index);
    FingerPrintRecord built {};
    QCOMPARE(FingerPrint::build(built), 0);
    FingerPrintRecord stored {};
    FingerPrint::hashAll(stored, built);

    // Appending text alters only the property at index; the other six stay as they were.
    machine->set(index, machine->text(index) + "AA:BB:CC:00:11:22");
    FingerPrintRecord current {};
    QCOMPARE(FingerPrint::build(current), 0);
    // One of the seven slots differs, so compare gives 6 and marks index in both records; stored's
    // slot for it is zeroed while the next slot keeps its hash.
    QCOMPARE(FingerPrint::compare(current, stored), 6);
    for (int j = 0; j < 7; ++j) {
        const int flag = j == index ? 1 : 0;
        QCOMPARE(current[224 + j], flag);
        QCOMPARE(stored[224 + j], flag);
    }
    QCOMPARE(slotBytes(stored, index), QByteArray(32, '\0'));
    QVERIFY(slotBytes(stored, (index + 1) % 7) != QByteArray(32, '\0'));
}

void TestFingerPrint::propertyReading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QByteArray>("digested");
    const QByteArray huge(5000, 'x');
    // Texts longer than 4095 bytes are hashed from their first 4095 bytes only, and a failed read
    // is hashed as an empty text.
    QTest::newRow("cut to 4095 bytes") << huge << false << huge.left(4095);
    QTest::newRow("unreadable is empty") << QByteArray("anything") << true << QByteArray();
    QTest::newRow("as it is") << QByteArray("host user") << false << QByteArray("host user");
}

void TestFingerPrint::propertyReading()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, fails);
    QFETCH(QByteArray, digested);
    machine->set(3, text);
    if (fails)
        machine->fail(3);
    FingerPrintRecord record {};
    QCOMPARE(FingerPrint::build(record), 0);
    QCOMPARE(slotBytes(record, 3), sha256(digested));
}

// The real source: every property is stable between two readings, and the
// texts have the shapes the platform layer promises.
void TestFingerPrint::thisMachine()
{
    // Releases the fake so that the following reads go to the platform's own source.
    machine.reset();
    IFPGenerator *created = nullptr;
    QVERIFY(createFingerprintGenerator(created));
    std::unique_ptr<IFPGenerator> source(created);
    // The generator created on this platform must be the Qt-based one.
    QVERIFY(dynamic_cast<FingerPrintWithQt *>(source.get()));
    for (int j = 0; j < 7; ++j)
        QCOMPARE(readMachineProperty(*source, j), readMachineProperty(*source, j));
    QCOMPARE(readMachineProperty(*source, 0), QDir::homePath().toUtf8());
    // An index past the seven properties reads the same text as property 0.
    QCOMPARE(readMachineProperty(*source, 99), readMachineProperty(*source, 0));
    const QByteArray memory = readMachineProperty(*source, 2);
    // The memory text is a byte count that is a whole multiple of 2^30.
    QVERIFY(memory.toULongLong() % (quint64(1) << 30) == 0);
    // Property 6 holds exactly one space, and property 3 holds none.
    QCOMPARE(readMachineProperty(*source, 6).count(' '), 1);
    QVERIFY(!readMachineProperty(*source, 3).contains(' '));

    FingerPrintRecord record {};
    QCOMPARE(FingerPrint::build(record), 0);
    FingerPrintRecord stored {};
    FingerPrint::hashAll(stored, record);
    QCOMPARE(FingerPrint::check(stored), 7);
}

TAVO_TEST_MAIN(TestFingerPrint)
#include "tst_fingerprint.moc"
