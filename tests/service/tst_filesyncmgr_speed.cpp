#include "common/utility.h"
#include "service/filesyncmgr.h"
#include "service/speedlimiter.h"
#include "store/configstore.h"
#include "support/defaultconfig.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"
#include "support/transferstandin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

// The speed limits: the pause arithmetic, transfers that stay whole across
// pauses, and a stop that ends a pause at once. How close the measured rate
// comes to the limit is a benchmark's business, not a test's.

namespace {

// Bytes of all values, in a pattern that repeats only every few KiB.
QByteArray mixedBytes(int size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        content[i] = char(i * 31 + i / 1024);
    return content;
}

void setLimits(bool upload, int uploadKBps, bool download, int downloadKBps)
{
    ConfigStore *config = ConfigStore::instance();
    config->setValue(QStringLiteral("UseUploadLimit"), upload ? QStringLiteral("TRUE") : QStringLiteral("false"));
    config->setValue(QStringLiteral("UploadLimitSpeed"), QString::number(uploadKBps));
    config->setValue(QStringLiteral("UseDownloadLimit"), download ? QStringLiteral("true") : QStringLiteral("false"));
    config->setValue(QStringLiteral("DownloadLimitSpeed"), QString::number(downloadKBps));
}

} // namespace

class TestFileSyncMgrSpeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void pauseArithmetic_data();
    void pauseArithmetic();
    void limitedDownloadArrivesWhole();
    void limitedUploadArrivesWhole();
    void stopEndsDownloadPause();
    void stopEndsUploadPause();
    void stoppedUploadEndsBeforeItsReport();
    void fileShrinkingDuringUploadFails();

private:
    TransferStandIn files;
    QString folder;
    QByteArray content = mixedBytes(1536 * 1024);
    // The pause can at most double the time spent so far, so a limited
    // transfer starts with a burst: the stop tests need a file that the
    // burst cannot carry whole before the stop comes.
    QByteArray large = mixedBytes(12 * 1024 * 1024);
};

void TestFileSyncMgrSpeed::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(files.hostAndPort())));
    files.addFile(QStringLiteral("D1"), QStringLiteral("F1"), QStringLiteral("big.bin"), content);
    files.addFile(QStringLiteral("D1"), QStringLiteral("F2"), QStringLiteral("large.bin"), large);
}

void TestFileSyncMgrSpeed::init()
{
    files.clearFaults();
    files.clearRequests();
    folder = TestEnvironment::instance()->makeFolder(QString::fromLatin1(QTest::currentTestFunction()));
}

void TestFileSyncMgrSpeed::pauseArithmetic_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("limitKBps");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("speed");
    QTest::addColumn<qint64>("pause");

    QTest::newRow("100 KB/s, 1,000,000 bytes after 5 s") << true << 100 << qint64(1000000) << qint64(5000) << 200000
                                                         << qint64(2440);
    QTest::newRow("within the allowance") << true << 100 << qint64(400000) << qint64(5000) << 80000 << qint64(0);
    QTest::newRow("exactly the allowance") << true << 100 << qint64(512000) << qint64(5000) << 102000 << qint64(0);
    QTest::newRow("limit off") << false << 100 << qint64(1000000) << qint64(5000) << 200000 << qint64(0);
    QTest::newRow("no time yet") << true << 100 << qint64(65536) << qint64(0) << 0 << qint64(0);
    QTest::newRow("under a byte per millisecond") << true << 0 << qint64(999) << qint64(1000) << 0 << qint64(0);
    QTest::newRow("fraction truncated") << true << 1 << qint64(10000) << qint64(3) << 3333000 << qint64(2);
    QTest::newRow("speed beyond an int is capped") << false << 0 << qint64(3000000000) << qint64(1)
                                                   << std::numeric_limits<int>::max() << qint64(0);
}

void TestFileSyncMgrSpeed::pauseArithmetic()
{
    QFETCH(bool, enabled);
    QFETCH(int, limitKBps);
    QFETCH(qint64, bytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(int, speed);
    QFETCH(qint64, pause);
    QCOMPARE(SpeedLimiter::speed(bytes, elapsedMs), speed);
    QCOMPARE(SpeedLimiter(enabled, limitKBps).pauseFor(bytes, elapsedMs), pause);
}

// Reading stops during each pause and starts again after it; nothing may
// be lost or doubled on the way.
void TestFileSyncMgrSpeed::limitedDownloadArrivesWhole()
{
    setLimits(false, 0, true, 4096);
    FileSyncMgr mgr;
    int progressCount = 0;
    QObject::connect(&mgr, &FileSyncMgr::downloadProgress, &mgr, [&](qint64 got, qint64 total, int) {
        ++progressCount;
        QVERIFY(got <= total);
    });
    QCOMPARE(mgr.download(folder, QStringLiteral("D1"), QStringLiteral("F1"), content.size(), QString()),
             int(TransferOk));
    QCOMPARE(readAll(joinPath(folder, QStringLiteral("big.bin"))), content);
    QCOMPARE(QString::fromLatin1(mgr.sha1.toHex()), TransferStandIn::sha1Hex(content));
    QVERIFY(progressCount > 0);
}

void TestFileSyncMgrSpeed::limitedUploadArrivesWhole()
{
    setLimits(true, 4096, false, 0);
    const QString path = joinPath(folder, QStringLiteral("up.bin"));
    QVERIFY(writeAll(path, content));
    FileSyncMgr mgr;
    qint64 lastSent = 0;
    QObject::connect(&mgr, &FileSyncMgr::uploadProgress, &mgr, [&](qint64 sent, qint64, int) { lastSent = sent; });
    QCOMPARE(mgr.upload(path, QStringLiteral("D1"), QString(), QString(), false), int(TransferOk));
    QCOMPARE(files.uploads().size(), 1);
    QCOMPARE(files.uploads().first().body, content);
    QCOMPARE(lastSent, qint64(content.size()));
}

// At 1 KB/s the download would take hours; the stop, which lands in a pause
// since pauses fill nearly all of the time, ends it.
void TestFileSyncMgrSpeed::stopEndsDownloadPause()
{
    setLimits(false, 0, true, 1);
    FileSyncMgr mgr;
    QTimer::singleShot(300, &mgr, &FileSyncMgr::interruptDownload);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(mgr.download(folder, QStringLiteral("D1"), QStringLiteral("F2"), large.size(), QString()),
             int(TransferInterrupted));
    QVERIFY2(clock.elapsed() < 30000, "the stop did not end the pause");
    QVERIFY(QFile(joinPath(folder, QStringLiteral("large.bin"))).size() < large.size());
}

// Stopped in the middle of the body: no answer, so no X-CODE, counted as
// such; the server never saw a whole request.
void TestFileSyncMgrSpeed::stopEndsUploadPause()
{
    setLimits(true, 1, false, 0);
    const QString path = joinPath(folder, QStringLiteral("up.bin"));
    QVERIFY(writeAll(path, large));
    FileSyncMgr mgr;
    QTimer::singleShot(300, &mgr, &FileSyncMgr::interruptDownload);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(mgr.upload(path, QStringLiteral("D1"), QString(), QString(), false), int(TransferNoResultCode));
    QVERIFY2(clock.elapsed() < 30000, "the stop did not end the pause");
    QCOMPARE(files.counterKeys(), QStringList{QStringLiteral("UP_NOERRORCODE")});
    QVERIFY(files.uploads().isEmpty());
}

// The report of a stopped upload waits for the counter's answer (here: for
// its whole limit); the upload must be over before that wait starts, or the
// body streams on with no limit to hold it.
void TestFileSyncMgrSpeed::stoppedUploadEndsBeforeItsReport()
{
    setLimits(true, 1, false, 0);
    const QString path = joinPath(folder, QStringLiteral("up.bin"));
    QVERIFY(writeAll(path, large));
    files.http().once("GET", QStringLiteral("/runcel/opencounter/Open.do"), StandInReply::stalled());
    FileSyncMgr mgr;
    QTimer::singleShot(300, &mgr, &FileSyncMgr::interruptDownload);
    QCOMPARE(mgr.upload(path, QStringLiteral("D1"), QString(), QString(), false), int(TransferNoResultCode));
    QVERIFY(files.http().waitForRequests(1, 30000));
    QVERIFY2(files.uploads().isEmpty(), "the stopped upload went on to its end");
}

// The pause gives the test its moment: the file loses its tail while the
// body is held, and the request must fail instead of waiting for bytes that
// never come.
void TestFileSyncMgrSpeed::fileShrinkingDuringUploadFails()
{
    setLimits(true, 1, false, 0);
    const QString path = joinPath(folder, QStringLiteral("up.bin"));
    QVERIFY(writeAll(path, content));
    FileSyncMgr mgr;
    bool truncated = false;
    QObject::connect(&mgr, &FileSyncMgr::uploadProgress, &mgr, [&](qint64 sent, qint64, int) {
        if (!truncated)
            truncated = QFile::resize(path, sent);
    });
    QTimer::singleShot(20000, &mgr, &FileSyncMgr::interruptDownload);   // only against a hang
    QCOMPARE(mgr.upload(path, QStringLiteral("D1"), QString(), QString(), false), int(TransferNoResultCode));
    QVERIFY(truncated);
    QVERIFY(files.counterKeys().isEmpty());   // a failed request is not counted
    QVERIFY(files.uploads().isEmpty());
}

TAVO_TEST_MAIN(TestFileSyncMgrSpeed)
#include "tst_filesyncmgr_speed.moc"
