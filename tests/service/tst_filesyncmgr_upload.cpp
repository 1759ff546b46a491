#include "common/utility.h"
#include "service/filesyncmgr.h"
#include "support/defaultconfig.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"
#include "support/transferstandin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

// Uploads against the upload-server stand-in: the three forms of the
// request, the answers and what they leave in the object, refusals before
// anything is sent, and X-DELAY.

using UploadAnswer = TransferStandIn::UploadAnswer;
// Registers the answer type so it can serve as a QTest data column in answers_data.
Q_DECLARE_METATYPE(TransferStandIn::UploadAnswer)

namespace {

} // namespace

// init resets only faults and recorded requests, so an answer set with setUploadAnswer is not
// cleared by init.
class TestFileSyncMgrUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void requestForms_data();
    void requestForms();
    void answers_data();
    void answers();
    void unreadableFileSendsNothing_data();
    void unreadableFileSendsNothing();
    void xDelayIsHonouredAndStopEndsIt();
    void largeBodyStreamsWhole();
    void emptyFile();

private:
    TransferStandIn files;
    QString folder;
    QString localPath;
    // A 12-byte phrase repeated 500 times gives a 6000-byte body, so X-CONTENT-LENGTH is expected
    // to be "6000" in requestForms.
    QByteArray content = QByteArray("upload body ").repeated(500);
};

void TestFileSyncMgrUpload::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(files.hostAndPort())));
}

void TestFileSyncMgrUpload::init()
{
    files.clearFaults();
    files.clearRequests();
    // One folder per test function, so files written by different tests never share a path.
    folder = TestEnvironment::instance()->makeFolder(QString::fromLatin1(QTest::currentTestFunction()));
    // The name mixes Hangul, a space and '#', so the X-FILENAME check exercises percent-encoding.
    localPath = joinPath(folder, QStringLiteral("사진 #1.jpg"));
    QVERIFY(writeAll(localPath, content));
}

void TestFileSyncMgrUpload::requestForms_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("revisionId");
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("sentRevision");   // empty: not sent
    QTest::addColumn<QByteArray>("uploadMode");     // empty: not sent

    // Without overwrite the given revision "5" is not sent, and neither is an upload mode.
    QTest::newRow("new file ignores the revision") << false << "5" << "T9" << QByteArray("/file/u/?cd=PCW")
                                                   << QByteArray() << QByteArray();
    QTest::newRow("overwrite of a known revision") << true << "5" << "T9" << QByteArray("/file/u/?cd=PCW")
                                                   << QByteArray("5") << QByteArray("OVERWRITE");
    // Revision "0" is treated like no revision: the target gains "&fix=1" and X-REVISIONID is left
    // out, while X-UPLOADMODE is still OVERWRITE.
    QTest::newRow("overwrite of revision 0 is forced") << true << "0" << "T9"
                                                       << QByteArray("/file/u/?cd=PCW&fix=1") << QByteArray()
                                                       << QByteArray("OVERWRITE");
    // The empty task id also means X-TASKID must be absent from this request.
    QTest::newRow("overwrite without revision is forced") << true << "" << "" << QByteArray("/file/u/?cd=PCW&fix=1")
                                                          << QByteArray() << QByteArray("OVERWRITE");
}

void TestFileSyncMgrUpload::requestForms()
{
    QFETCH(bool, overwrite);
    QFETCH(QString, revisionId);
    QFETCH(QString, taskId);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, sentRevision);
    QFETCH(QByteArray, uploadMode);

    FileSyncMgr mgr;
    // The folder id is expected as raw UTF-8 in X-FOLDERID, unlike the file name, which is
    // percent-encoded.
    QCOMPARE(mgr.upload(localPath, QStringLiteral("폴더7"), taskId, revisionId, overwrite), int(TransferOk));

    const QList<StandInRequest> sent = files.uploads();
    QCOMPARE(sent.size(), 1);
    const StandInRequest &request = sent.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, target);
    QCOMPARE(request.header("X-FOLDERID"), QStringLiteral("폴더7").toUtf8());
    // The local file name from init, percent-encoded as UTF-8: the space becomes %20 and '#'
    // becomes %23.
    QCOMPARE(request.header("X-FILENAME"), QByteArray("%EC%82%AC%EC%A7%84%20%231.jpg"));
    QCOMPARE(request.header("X-SYNCMODE"), QByteArray("1"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
    QCOMPARE(request.header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
    QCOMPARE(request.header("X-CONTENT-LENGTH"), QByteArray::number(content.size()));
    // Each optional header is checked twice: presence must match the row, and the value check on
    // an absent header relies on header() giving an empty array.
    QCOMPARE(request.hasHeader("X-TASKID"), !taskId.isEmpty());
    QCOMPARE(request.header("X-TASKID"), taskId.toUtf8());
    QCOMPARE(request.hasHeader("X-REVISIONID"), !sentRevision.isEmpty());
    QCOMPARE(request.header("X-REVISIONID"), sentRevision);
    QCOMPARE(request.hasHeader("X-UPLOADMODE"), !uploadMode.isEmpty());
    QCOMPARE(request.header("X-UPLOADMODE"), uploadMode);
    QCOMPARE(request.body, content);

    // Sent in the order the upload server has always seen them.
    const QList<QByteArray> ours = {"X-FOLDERID", "X-FILENAME", "X-SYNCMODE", "CONTENT-TYPE", "X-TASKID",
                                    "USER-AGENT", "X-REVISIONID", "X-UPLOADMODE", "X-CONTENT-LENGTH"};
    QList<QByteArray> order;
    // Names are compared upper-cased, so the sender's letter case does not matter, and headers
    // outside the list are skipped.
    for (const auto &header : request.headers) {
        if (ours.contains(header.first.toUpper()))
            order.append(header.first.toUpper());
    }
    // The expected order drops the optional headers a row does not send; for the "new file" row
    // that leaves seven names.
    QList<QByteArray> expected = ours;
    if (taskId.isEmpty())
        expected.removeAll("X-TASKID");
    if (sentRevision.isEmpty())
        expected.removeAll("X-REVISIONID");
    if (uploadMode.isEmpty())
        expected.removeAll("X-UPLOADMODE");
    QCOMPARE(order, expected);
}

void TestFileSyncMgrUpload::answers_data()
{
    QTest::addColumn<UploadAnswer>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("fileId");
    QTest::addColumn<QString>("revisionId");
    QTest::addColumn<QStringList>("counterKeys");

    // No code is set here, so this row depends on the answer's default code producing TransferOk.
    UploadAnswer ok;
    ok.fileId = "F42";
    ok.revisionId = "9";
    QTest::newRow("200 keeps the id and revision") << ok << int(TransferOk) << "F42" << "9" << QStringList();
    UploadAnswer conflict;
    conflict.code = 409;
    conflict.revisionId = "12";
    // A 409 keeps the seeded file id "old", takes the answer's revision "12" and reports UP_409.
    QTest::newRow("409 replaces only the revision") << conflict << int(TransferConflict) << "old" << "12"
                                                    << QStringList{"UP_409"};
    UploadAnswer quota;
    quota.code = 421;
    QTest::newRow("421 quota") << quota << 4148 << "old" << "before" << QStringList{"UP_421"};
    UploadAnswer refused;
    refused.code = 422;
    QTest::newRow("422 refused revision") << refused << int(TransferRevisionMismatch) << "old" << "before"
                                          << QStringList{"UP_422"};
    UploadAnswer server;
    server.code = 500;
    // A 500 maps to TransferServerError and reports no counter key at all.
    QTest::newRow("500 is not counted") << server << int(TransferServerError) << "old" << "before" << QStringList();
    UploadAnswer none;
    none.code = 0;
    QTest::newRow("no X-CODE") << none << int(TransferNoResultCode) << "old" << "before"
                               << QStringList{"UP_NOERRORCODE"};
}

void TestFileSyncMgrUpload::answers()
{
    QFETCH(UploadAnswer, answer);
    QFETCH(int, result);
    QFETCH(QString, fileId);
    QFETCH(QString, revisionId);
    QFETCH(QStringList, counterKeys);
    files.setUploadAnswer(answer);

    FileSyncMgr mgr;
    // Seeds both fields so each row shows which of them the answer overwrote; folderId becomes
    // "D1" on every row whatever the code.
    mgr.fileId = QStringLiteral("old");
    mgr.revisionId = QStringLiteral("before");
    // Every row uploads with overwrite, revision "3" and no task id.
    QCOMPARE(mgr.upload(localPath, QStringLiteral("D1"), QString(), QStringLiteral("3"), true), result);
    QCOMPARE(mgr.fileId, fileId);
    QCOMPARE(mgr.revisionId, revisionId);
    QCOMPARE(mgr.folderId, QStringLiteral("D1"));
    QCOMPARE(files.counterKeys(), counterKeys);
}

void TestFileSyncMgrUpload::unreadableFileSendsNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "missing.bin";
    // An empty name makes the test upload the folder itself.
    QTest::newRow("a folder") << "";
}

void TestFileSyncMgrUpload::unreadableFileSendsNothing()
{
    QFETCH(QString, name);
    FileSyncMgr mgr;
    QCOMPARE(mgr.upload(name.isEmpty() ? folder : joinPath(folder, name), QStringLiteral("D1"), QString(),
                        QString(), false),
             int(TransferLocalFileError));
    QCOMPARE(files.http().requestCount(), 0);
}

// Bounds only: the pause happened, and a stop ends it long before its end.
void TestFileSyncMgrUpload::xDelayIsHonouredAndStopEndsIt()
{
    UploadAnswer delayed;
    // The inner scope destroys the first manager before the clock is read, so the measured 300 ms
    // includes its teardown.
    delayed.delayHeaderMs = 300;
    files.setUploadAnswer(delayed);
    QElapsedTimer clock;
    clock.start();
    {
        FileSyncMgr mgr;
        QCOMPARE(mgr.upload(localPath, QStringLiteral("D1"), QString(), QString(), false), int(TransferOk));
    }
    QVERIFY(clock.elapsed() >= 300);

    delayed.delayHeaderMs = 60000;
    files.setUploadAnswer(delayed);
    FileSyncMgr mgr;
    // interruptDownload fires from the event loop after 500 ms, during the 60 s pause; the upload
    // still returns TransferOk, and the 30000 ms bound leaves room for slow machines.
    QTimer::singleShot(500, &mgr, &FileSyncMgr::interruptDownload);
    clock.restart();
    QCOMPARE(mgr.upload(localPath, QStringLiteral("D1"), QString(), QString(), false), int(TransferOk));
    QVERIFY2(clock.elapsed() < 30000, "the stop did not end the X-DELAY pause");
}

// Bigger than every buffer on the way, and beyond the stand-in's recording
// limit: it arrives whole, counted rather than kept.
void TestFileSyncMgrUpload::largeBodyStreamsWhole()
{
    // 16 bytes repeated 4096 times makes a 65536-byte block; writing it 160 times gives 10485760
    // bytes.
    const QByteArray block = QByteArray("0123456789abcdef").repeated(4096);
    QFile file(localPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int i = 0; i < 160; ++i)
        QCOMPARE(file.write(block), qint64(block.size()));
    file.close();
    files.http().setRecordBodyLimit(1024);

    FileSyncMgr mgr;
    QCOMPARE(mgr.upload(localPath, QStringLiteral("D1"), QString(), QString(), false), int(TransferOk));
    files.http().setRecordBodyLimit(64 * 1024 * 1024);
    QCOMPARE(files.uploads().size(), 1);
    QCOMPARE(files.uploads().first().bodySize, qint64(block.size()) * 160);
    QCOMPARE(files.uploads().first().header("X-CONTENT-LENGTH"), QByteArray::number(qint64(block.size()) * 160));
}

void TestFileSyncMgrUpload::emptyFile()
{
    // Replaces the file from init with zero bytes.
    QVERIFY(writeAll(localPath, QByteArray()));
    FileSyncMgr mgr;
    QCOMPARE(mgr.upload(localPath, QStringLiteral("D1"), QString(), QString(), false), int(TransferOk));
    QCOMPARE(files.uploads().size(), 1);
    QCOMPARE(files.uploads().first().bodySize, qint64(0));
    // The length header is sent as "0" rather than omitted.
    QCOMPARE(files.uploads().first().header("X-CONTENT-LENGTH"), QByteArray("0"));
}

TAVO_TEST_MAIN(TestFileSyncMgrUpload)
#include "tst_filesyncmgr_upload.moc"
