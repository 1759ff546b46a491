/*
 * Drives FileSyncMgr downloads and resumed downloads against a TransferStandIn HTTP server on the
 * loopback address, whose address initTestCase writes into the default config. Before each test,
 * init clears the server's faults and recorded requests, registers one file as folder D1 and id
 * F1, and makes a fresh folder. A row sets a Fault on the served file, and the test calls download
 * or downloadContinue, each of which returns a transfer result code. The test then checks that
 * code, the recorded request, the counter keys the server saw and what remains on disk. Some tests
 * replace freeSpaceCheck, inactivityLimitMs or headerLimitMs on the manager before the call.
 */
#include "common/utility.h"
#include "service/filesyncmgr.h"
#include "service/syncprotocol.h"
#include "support/defaultconfig.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"
#include "support/transferstandin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Downloads and resumed downloads against the file-server stand-in: the
// request, the X-CODE results, the checks on what arrived and what is left
// on disk afterwards.

using Fault = TransferStandIn::Fault;
// Lets a Fault travel as a QTest data column.
Q_DECLARE_METATYPE(TransferStandIn::Fault)

namespace {

const QString kFolderId = QStringLiteral("D1");
const QString kFileId = QStringLiteral("F1");

// Lists hidden and system entries as well, so any stray file a download leaves behind is counted.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

class TestFileSyncMgr : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void downloadWritesFileWithTimeAndHash_data();
    void downloadWritesFileWithTimeAndHash();
    void downloadAnswers_data();
    void downloadAnswers();
    void emptyServerFile_data();
    void emptyServerFile();
    void diskFullWhileDataArrives();
    void oneRoomRule_data();
    void oneRoomRule();
    void shortWriteStopsTheDownload_data();
    void shortWriteStopsTheDownload();
    void stopDuringTheBody();
    void xDelayIsHonouredAndStopEndsIt();
    void downloadBaseCarriesHostPrefix();
    void onlyARegularFileIsWritten_data();
    void onlyARegularFileIsWritten();
    void bodyWithoutContentLength_data();
    void bodyWithoutContentLength();
    void headersThatNeverEnd();
    void statusTable_data();
    void statusTable();

    void resume_data();
    void resume();
    void resumeOfVanishedFileSendsNothing();
    void resumeOfLinkedPartWritesNothing();
    void resumeOfLargeDiskFile();

private:
    TransferStandIn files;
    QString folder;
    // The same 30000 bytes are served by the server and compared against what arrives.
    QByteArray content = sampleContent(30000);
    // Served as the file's modified time and later compared with the time on disk.
    QDateTime modified = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7));
};

void TestFileSyncMgr::initTestCase()
{
    // Points the client config at the server once, for every test.
    QVERIFY(writeDefaultConfig(loopbackServers(files.hostAndPort())));
}

void TestFileSyncMgr::init()
{
    files.clearFaults();
    files.clearRequests();
    files.addFile(kFolderId, kFileId, QStringLiteral("보고서 1.txt"), content, modified, QStringLiteral("7"));
    // The folder is named after the running test, so no two tests share files.
    folder = TestEnvironment::instance()->makeFolder(QString::fromLatin1(QTest::currentTestFunction()));
}

void TestFileSyncMgr::downloadWritesFileWithTimeAndHash_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("timeFromServer");

    Fault upper;
    // Upper-case hex of the correct hash: the row expects success, so the ETAG comparison must
    // ignore case.
    upper.etag = TransferStandIn::sha1Hex(content).toUpper().toLatin1();
    QTest::newRow("ETAG in capitals") << upper << true;
    Fault dripped;
    // 4000-byte pieces every 5 ms: the 30000 bytes arrive as seven pieces of 4000 and one of 2000.
    dripped.dripBytes = 4000;
    dripped.dripIntervalMs = 5;
    QTest::newRow("body in small pieces") << dripped << true;
    Fault noTime;
    // Without X-FILEMODIFIED, modifiedTime stays invalid and the file keeps the time it got when
    // written.
    noTime.sendModified = false;
    QTest::newRow("without X-FILEMODIFIED the time stays as written") << noTime << false;
}

void TestFileSyncMgr::downloadWritesFileWithTimeAndHash()
{
    QFETCH(Fault, fault);
    QFETCH(bool, timeFromServer);
    files.setFault(kFileId, fault);

    FileSyncMgr mgr;
    // Set two seconds back so a coarse file-system clock cannot fail the later comparison.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QStringLiteral("보고서 1.txt")),
             int(TransferOk));

    const QString path = joinPath(folder, QStringLiteral("보고서 1.txt"));
    QCOMPARE(readAll(path), content);
    // The manager's sha1 is raw bytes of the data it wrote, and its hex form must equal the
    // server's hash.
    QCOMPARE(QString::fromLatin1(mgr.sha1.toHex()), TransferStandIn::sha1Hex(content));
    QCOMPARE(mgr.revisionId, QStringLiteral("7"));
    if (timeFromServer) {
        QCOMPARE(mgr.modifiedTime, modified);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
    } else {
        QVERIFY(!mgr.modifiedTime.isValid());
        QVERIFY2(QFileInfo(path).lastModified() >= before, "the file's time was changed");
    }

    const QList<StandInRequest> sent = files.downloads();
    QCOMPARE(sent.size(), 1);
    // A fresh download's path holds only the folder id and file id, with no revision.
    QCOMPARE(sent.first().target, QByteArray("/file/d/D1/F1/?cd=PCW"));
    QCOMPARE(sent.first().header("X-SYNCMODE"), QByteArray("1"));
    // The requested name is sent in X-FILENAME, percent-encoded.
    QCOMPARE(sent.first().header("X-FILENAME"), QByteArray("%EB%B3%B4%EA%B3%A0%EC%84%9C%201.txt"));
    QCOMPARE(sent.first().header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
    // A fresh download sends no seek position.
    QVERIFY(!sent.first().hasHeader("X-FILE-SEEK-POS"));
}

// leftBehind: "none" (the folder stays empty), "partial" (what arrived is
// kept for a resume).
void TestFileSyncMgr::downloadAnswers_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("counterKeys");
    QTest::addColumn<QString>("leftBehind");

    const qint64 size = content.size();
    // A 404 that carries a body gives a local file error and no counter key. Without a body, the
    // 404 gives TransferNotFound and counts DW_404.
    QTest::newRow("404 with a body: no file was opened") << Fault::withCode(404, "gone") << size
                                                         << int(TransferLocalFileError) << QStringList() << "none";
    QTest::newRow("404 without a body") << Fault::withCode(404) << size << int(TransferNotFound)
                                        << QStringList{"DW_404"} << "none";
    QTest::newRow("402 counts as 401") << Fault::withCode(402) << size << int(TransferUnauthorized)
                                       << QStringList{"DW_402"} << "none";
    // 302 maps to the unknown-status result, and nothing is counted.
    QTest::newRow("302 is not listed") << Fault::withCode(302) << size << int(TransferUnknownStatus)
                                       << QStringList() << "none";
    QTest::newRow("503 is not counted") << Fault::withCode(503) << size << int(TransferServiceUnavailable)
                                        << QStringList() << "none";
    QTest::newRow("no X-CODE") << Fault::withCode(0) << size << int(TransferNoResultCode)
                               << QStringList{"DW_NOERRORCODE"} << "none";

    Fault shortEtag;
    shortEtag.etag = QByteArray(32, 'f');
    // Only a 40-character ETAG is compared with the hash, so a 32-character one is ignored and the
    // result is TransferOk.
    QTest::newRow("ETAG of 32 characters is not checked") << shortEtag << size << int(TransferOk) << QStringList()
                                                          << "complete";
    Fault wrongEtag;
    wrongEtag.etag = QByteArray(40, 'f');
    // A 40-character ETAG that does not match the hash makes the manager delete the file it wrote.
    QTest::newRow("ETAG mismatch removes the file") << wrongEtag << size << int(TransferHashMismatch)
                                                    << QStringList() << "none";
    // A size mismatch leaves the complete file in place; only the result reports it.
    QTest::newRow("size other than expected") << Fault() << size + 1 << int(TransferSizeMismatch) << QStringList()
                                              << "complete";

    Fault noName;
    noName.sendRawName = false;
    // Without X-RAWFILENAME nothing is written.
    QTest::newRow("no X-RAWFILENAME") << noName << size << int(TransferLocalFileError) << QStringList() << "none";
    // Names that would leave the folder, or are not plain names: each must be refused before any
    // file is made.
    const QList<QPair<const char *, QByteArray>> badNames = {
        {"name with a separator", "..%2Fescape.txt"},
        {"name with a backslash", "a%5Cb.txt"},
        {"name with NUL", "a%00b.txt"},
        {"name ..", ".."},
        {"name .", "."},
    };
    for (const auto &bad : badNames) {
        Fault fault;
        fault.rawName = bad.second;
        QTest::newRow(bad.first) << fault << size << int(TransferLocalFileError) << QStringList() << "none";
    }

    Fault cut;
    // The connection drops after 10000 of the 30000 bytes, and what was written stays for a
    // resume.
    cut.closeAfterBytes = 10000;
    QTest::newRow("connection closed mid-body") << cut << size << int(TransferNetworkError) << QStringList()
                                                << "partial";
    Fault silentBody;
    // The server goes silent after 10000 bytes, and the 500 ms inactivity limit ends the wait with
    // TransferInterrupted.
    silentBody.stallAfterBytes = 10000;
    QTest::newRow("silence mid-body hits the inactivity limit") << silentBody << size << int(TransferInterrupted)
                                                                << QStringList() << "partial";
    Fault silent;
    // With no response at all, no file was made, so nothing is left.
    silent.stall = true;
    QTest::newRow("no answer at all hits the inactivity limit") << silent << size << int(TransferInterrupted)
                                                                << QStringList() << "none";
}

void TestFileSyncMgr::downloadAnswers()
{
    QFETCH(Fault, fault);
    QFETCH(qint64, expectedSize);
    QFETCH(int, result);
    QFETCH(QStringList, counterKeys);
    QFETCH(QString, leftBehind);
    files.setFault(kFileId, fault);

    FileSyncMgr mgr;
    // Only the rows of silence test the limit; every other answer gets all
    // the time a slow machine needs.
    const bool silence = fault.stall || fault.stallAfterBytes >= 0;
    mgr.inactivityLimitMs = silence ? 500 : 60000;
    // x.txt is requested, yet files are checked under the server's name, so X-RAWFILENAME decides
    // the name on disk.
    QCOMPARE(mgr.download(folder, kFolderId, kFileId, expectedSize, QStringLiteral("x.txt")), result);
    QCOMPARE(files.counterKeys(), counterKeys);

    const QStringList left = entries(folder);
    const QString path = joinPath(folder, QStringLiteral("보고서 1.txt"));
    if (leftBehind == QLatin1String("none")) {
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
        // Also checks that the "..%2F" name wrote nothing into the test environment's root.
        QVERIFY(!QFileInfo::exists(joinPath(TestEnvironment::instance()->root(), QStringLiteral("escape.txt"))));
    } else if (leftBehind == QLatin1String("complete")) {
        QCOMPARE(readAll(path), content);
    } else {
        // Exactly one file remains, and its contents are a prefix of the served bytes.
        QCOMPARE(left, QStringList{QStringLiteral("보고서 1.txt")});
        const QByteArray partial = readAll(path);
        QVERIFY(partial.size() < content.size());
        QVERIFY(content.startsWith(partial));
    }
}

void TestFileSyncMgr::emptyServerFile_data()
{
    QTest::addColumn<bool>("spaceLeft");
    QTest::addColumn<int>("result");
    QTest::newRow("enough space") << true << int(TransferOk);
    QTest::newRow("less than the margin free: refused before it starts") << false << int(TransferDiskFull);
}

void TestFileSyncMgr::emptyServerFile()
{
    QFETCH(bool, spaceLeft);
    QFETCH(int, result);
    // A zero-byte file registered as id E in the same folder.
    files.addFile(kFolderId, QStringLiteral("E"), QStringLiteral("empty.txt"), QByteArray(), modified);

    FileSyncMgr mgr;
    QList<qint64> asked;
    // Records each free-space question and answers it with the row's verdict.
    mgr.freeSpaceCheck = [&](const QString &, qint64 bytes) {
        asked.append(bytes);
        return spaceLeft;
    };
    // The check before the request asks for the size plus the margin, which for size 0 is the
    // margin alone.
    QCOMPARE(mgr.download(folder, kFolderId, QStringLiteral("E"), 0, QStringLiteral("empty.txt")), result);
    // When refused, neither a file nor a request exists; when accepted, there is one empty file
    // and one request.
    QCOMPARE(entries(folder), spaceLeft ? QStringList{QStringLiteral("empty.txt")} : QStringList());
    QCOMPARE(files.http().requestCount(), spaceLeft ? 1 : 0);
    if (spaceLeft)
        QCOMPARE(QFileInfo(joinPath(folder, QStringLiteral("empty.txt"))).size(), qint64(0));
    // Before it starts, only: a file that is there is never asked for its
    // room again.
    QCOMPARE(asked, QList<qint64>{FileSyncMgr::kFreeSpaceMargin});
}

// The drive has room for the file and the reserve when the download starts,
// and no longer once its data arrives.
void TestFileSyncMgr::diskFullWhileDataArrives()
{
    FileSyncMgr mgr;
    QStringList askedPaths;
    QList<qint64> askedBytes;
    // Answers yes only to the first question, so the check made once data arrives is refused.
    mgr.freeSpaceCheck = [&](const QString &path, qint64 bytes) {
        askedPaths.append(path);
        askedBytes.append(bytes);
        return askedPaths.size() == 1;
    };
    QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QString()), int(TransferDiskFull));
    QCOMPARE(askedPaths.size(), 2);
    QCOMPARE(askedPaths.first(), folder);   // the file and the reserve, before the request
    // 30000 bytes plus the margin: the whole file and the reserve.
    QCOMPARE(askedBytes.first(), content.size() + FileSyncMgr::kFreeSpaceMargin);
    // The margin beyond the bytes waiting, less the block rounding forgiven.
    QVERIFY(askedBytes.last() > FileSyncMgr::kFreeSpaceMargin - 2 * 1024 * 1024);
    // The second question names the file itself, not the folder.
    QCOMPARE(askedPaths.last(), joinPath(folder, QStringLiteral("보고서 1.txt")));
    // The file exists but is empty, so the refusal came before any data was written.
    QCOMPARE(QFileInfo(joinPath(folder, QStringLiteral("보고서 1.txt"))).size(), qint64(0));
}

void TestFileSyncMgr::oneRoomRule_data()
{
    // part: the bytes of the file already on disk (a resumed download);
    // short: how many bytes the drive lacks of the rule's room (the bytes
    // still to come and the reserve).
    QTest::addColumn<int>("part");
    QTest::addColumn<qint64>("shortBy");
    QTest::addColumn<int>("result");
    QTest::newRow("fresh, exactly the file and the reserve free") << 0 << qint64(0) << int(TransferOk);
    QTest::newRow("resumed, exactly the rest and the reserve free") << 12000 << qint64(0) << int(TransferOk);
    QTest::newRow("fresh, one byte short (control)") << 0 << qint64(1) << int(TransferDiskFull);
    QTest::newRow("resumed, one byte short (control)") << 12000 << qint64(1) << int(TransferDiskFull);
}

// A drive that holds exactly the room the rule asks for: what is written
// takes its room from it, as on a disk, and nothing asks for the room of
// bytes already there. Too little room by one byte is refused before the
// request.
void TestFileSyncMgr::oneRoomRule()
{
    QFETCH(int, part);
    QFETCH(qint64, shortBy);
    QFETCH(int, result);
    const QString path = joinPath(folder, QStringLiteral("보고서 1.txt"));
    if (part > 0)
        QVERIFY(writeAll(path, content.left(part)));
    // Room at the start is the bytes still to come plus the margin, less shortBy. Resumed one byte
    // short, that is 30000 - 12000 + margin - 1.
    const qint64 roomAtStart = content.size() - part + FileSyncMgr::kFreeSpaceMargin - shortBy;
    FileSyncMgr mgr;
    mgr.freeSpaceCheck = [&](const QString &, qint64 bytes) {
        // Room shrinks by whatever the file has grown beyond the part since the start, as on a
        // real disk.
        const qint64 onDisk = QFileInfo(path).exists() ? QFileInfo(path).size() : 0;
        return bytes <= roomAtStart - (onDisk - part);
    };
    // A part on disk is resumed with revision 7; otherwise a fresh download goes into the folder.
    const int answer = part > 0 ? mgr.downloadContinue(path, kFolderId, kFileId, QStringLiteral("7"), content.size(),
                                                       QStringLiteral("보고서 1.txt"))
                                : mgr.download(folder, kFolderId, kFileId, content.size(), QStringLiteral("보고서 1.txt"));
    QCOMPARE(answer, result);
    if (result == TransferOk) {
        QCOMPARE(readAll(path), content);
    } else {
        // Refused before the request: the server saw no download and the part is unchanged.
        QCOMPARE(files.downloads().size(), 0);
        QCOMPARE(QFileInfo(path).exists() ? QFileInfo(path).size() : 0, qint64(part));
    }
}

void TestFileSyncMgr::shortWriteStopsTheDownload_data()
{
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<QByteArray>("message");
    // Expected debug text: 1000 bytes written of 3000.
    QTest::newRow("fresh") << false << QByteArray("file download mismatch size = 1000, 3000");
    QTest::newRow("resumed") << true << QByteArray("file downlaod continue mismatch size = 1000, 3000");
}

// A file that takes only part of a piece, as on a disk that fills up: the
// process's file size limit cuts the write short (the download never writes
// through a link, so a device such as /dev/full cannot stand in).
void TestFileSyncMgr::shortWriteStopsTheDownload()
{
    QFETCH(bool, resumed);
    QFETCH(QByteArray, message);
    files.addFile(kFolderId, QStringLiteral("S"), QStringLiteral("full"), sampleContent(3000));
    const QString path = joinPath(folder, QStringLiteral("full"));
    // An empty regular file at the name first, so both paths write into an existing file.
    QVERIFY(writeAll(path, QByteArray()));

    FileSyncMgr mgr;
    // The debug message must appear, or QTest fails the test.
    QTest::ignoreMessage(QtDebugMsg, message.constData());
    struct rlimit saved;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    struct rlimit small = saved;
    // With a soft limit of 1000 bytes, writes past that point come back short.
    small.rlim_cur = 1000;
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored just above, so passing the limit gives a short write instead of ending
    // the process.
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    // The old limit is restored right after the call, before any check can return early.
    const int result = resumed ? mgr.downloadContinue(path, kFolderId, QStringLiteral("S"), QStringLiteral("1"), 3000,
                                                      QStringLiteral("full"))
                               : mgr.download(folder, kFolderId, QStringLiteral("S"), 3000, QStringLiteral("full"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // A short write gives a write error on both paths.
    QCOMPARE(result, int(TransferWriteError));
}

void TestFileSyncMgr::stopDuringTheBody()
{
    Fault slow;
    slow.dripBytes = 1000;
    slow.dripIntervalMs = 20;
    files.setFault(kFileId, slow);

    FileSyncMgr mgr;
    // Each progress signal queues an interrupt for the next event-loop turn, so the stop lands
    // while the slowly dripped body is still arriving.
    QObject::connect(&mgr, &FileSyncMgr::downloadProgress, &mgr, [&mgr] {
        QTimer::singleShot(0, &mgr, &FileSyncMgr::interruptDownload);
    });
    // Part of the file is left on disk, and no counter key is sent.
    QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QString()), int(TransferInterrupted));
    QVERIFY(QFileInfo(joinPath(folder, QStringLiteral("보고서 1.txt"))).size() < content.size());
    QVERIFY(files.counterKeys().isEmpty());
}

// Bounds only: the pause must have happened, and a stop must end it long
// before its end.
void TestFileSyncMgr::xDelayIsHonouredAndStopEndsIt()
{
    Fault delayed;
    // A 300 ms X-DELAY: the download must wait at least that long and still succeed.
    delayed.delayHeaderMs = 300;
    files.setFault(kFileId, delayed);
    QElapsedTimer clock;
    clock.start();
    {
        FileSyncMgr mgr;
        QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QString()), int(TransferOk));
    }
    QVERIFY(clock.elapsed() >= 300);

    // Now a 60 s delay, and each progress signal schedules an interrupt 200 ms later.
    delayed.delayHeaderMs = 60000;
    files.setFault(kFileId, delayed);
    FileSyncMgr mgr;
    QObject::connect(&mgr, &FileSyncMgr::downloadProgress, &mgr, [&mgr] {
        QTimer::singleShot(200, &mgr, &FileSyncMgr::interruptDownload);
    });
    clock.restart();
    // The stop lands in the X-DELAY pause after the body arrived; the
    // answer is still judged.
    QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QString()), int(TransferOk));
    // Well under 60 s, which shows the interrupt cut the pause short.
    QVERIFY2(clock.elapsed() < 30000, "the stop did not end the X-DELAY pause");
}

void TestFileSyncMgr::downloadBaseCarriesHostPrefix()
{
    const QString host = files.hostAndPort();
    {
        FileSyncMgr mgr;
        // Without a prefix, the download base and the upload base both use the plain host.
        QCOMPARE(mgr.downloadBase, QStringLiteral("http://") + host + QStringLiteral("/file/d/"));
        QCOMPARE(mgr.uploadBase, QStringLiteral("http://") + host);
    }
    // The prefix is reset before the comparisons, yet this manager still shows it, so it is taken
    // when the manager is built. The upload base never carries it.
    SyncProtocol::setHostPrefix(QStringLiteral("kr2"));
    FileSyncMgr mgr;
    SyncProtocol::setHostPrefix(QString());
    QCOMPARE(mgr.downloadBase, QStringLiteral("http://kr2.") + host + QStringLiteral("/file/d/"));
    QCOMPARE(mgr.uploadBase, QStringLiteral("http://") + host);
}

void TestFileSyncMgr::onlyARegularFileIsWritten_data()
{
    QTest::addColumn<QString>("atTheName");
    QTest::addColumn<bool>("emptyBody");
    QTest::addColumn<bool>("resumed");
    QTest::newRow("link to a file outside") << "link" << false << false;
    QTest::newRow("link to a file outside, empty body") << "link" << true << false;
    QTest::newRow("dangling link") << "dangling" << false << false;
    QTest::newRow("named pipe") << "pipe" << false << false;
    QTest::newRow("named pipe, empty body") << "pipe" << true << false;
    QTest::newRow("folder") << "folder" << false << false;
    QTest::newRow("resumed through a link") << "link" << false << true;
    QTest::newRow("resumed into a named pipe") << "pipe" << false << true;
}

// Whatever sits at the name, the download writes nowhere but a regular file
// there: anything else is a local file error and nothing outside changes.
void TestFileSyncMgr::onlyARegularFileIsWritten()
{
    QFETCH(QString, atTheName);
    QFETCH(bool, emptyBody);
    QFETCH(bool, resumed);
    // A separate outside folder for each data tag, holding a file that must stay untouched.
    const QString outsideFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("outside-")
                                                                          + QString::fromLatin1(QTest::currentDataTag()));
    const QString outside = joinPath(outsideFolder, QStringLiteral("precious"));
    QVERIFY(writeAll(outside, "precious"));
    const QString name = QStringLiteral("target.txt");
    const QString path = joinPath(folder, name);
    const QByteArray body = emptyBody ? QByteArray() : content;
    files.addFile(kFolderId, QStringLiteral("T"), name, body, modified);

    // POSIX calls take the path in the local 8-bit encoding.
    const QByteArray native = QFile::encodeName(path);
    if (atTheName == QLatin1String("link"))
        QVERIFY(::symlink(QFile::encodeName(outside).constData(), native.constData()) == 0);
    else if (atTheName == QLatin1String("dangling"))
        QVERIFY(::symlink(QFile::encodeName(joinPath(outsideFolder, QStringLiteral("new"))).constData(),
                          native.constData()) == 0);
    else if (atTheName == QLatin1String("pipe"))
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    else
        QVERIFY(QDir(folder).mkdir(name));

    FileSyncMgr mgr;
    QTimer::singleShot(60000, &mgr, &FileSyncMgr::interruptDownload);   // only against a hang
    // The resume uses revision 1 and the body's size as the expected total.
    const int result = resumed ? mgr.downloadContinue(path, kFolderId, QStringLiteral("T"), QStringLiteral("1"),
                                                      body.size(), name)
                               : mgr.download(folder, kFolderId, QStringLiteral("T"), body.size(), name);
    QCOMPARE(result, int(TransferLocalFileError));
    // The outside folder still holds only its file with the same text, and the download folder
    // only the thing that was there before.
    QCOMPARE(entries(outsideFolder), QStringList{QStringLiteral("precious")});
    QCOMPARE(readAll(outside), QByteArray("precious"));
    QCOMPARE(entries(folder), QStringList{name});
    struct stat info;
    QVERIFY(::lstat(native.constData(), &info) == 0);
    // lstat does not follow links, so this shows the link, pipe or folder was not replaced by a
    // regular file.
    QVERIFY(!S_ISREG(info.st_mode));
}

void TestFileSyncMgr::bodyWithoutContentLength_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("onDisk");
    // Eight bytes where zero were expected: size mismatch, but the bytes are kept.
    QTest::newRow("a body where an empty file was expected") << QByteArray("surprise") << qint64(0)
                                                             << int(TransferSizeMismatch) << QByteArray("surprise");
    QTest::newRow("the expected body") << QByteArray("expected") << qint64(8) << int(TransferOk)
                                       << QByteArray("expected");
    // An empty body with zero expected gives TransferOk and an empty file.
    QTest::newRow("an empty body") << QByteArray() << qint64(0) << int(TransferOk) << QByteArray();
}

// An answer that ends by closing the connection: what arrived is judged,
// never thrown away for a zero that no header said.
void TestFileSyncMgr::bodyWithoutContentLength()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, expectedSize);
    QFETCH(int, result);
    QFETCH(QByteArray, onDisk);
    // Status 200 with no Content-Length, so only closing the connection marks the end of the body.
    StandInReply answer = StandInReply::withStatus(200, body);
    answer.omitContentLength = true;
    answer.header("X-CODE", "200").header("X-RAWFILENAME", "close.txt");
    // The server answers the next GET for file C with this reply, once.
    files.http().once("GET", QStringLiteral("/file/d/D1/C/*"), answer);

    FileSyncMgr mgr;
    QCOMPARE(mgr.download(folder, kFolderId, QStringLiteral("C"), expectedSize, QStringLiteral("close.txt")), result);
    QCOMPARE(readAll(joinPath(folder, QStringLiteral("close.txt"))), onDisk);
}

// A head that never ends holds the download only for the header limit, not
// for the far longer inactivity limit that each new line would restart.
void TestFileSyncMgr::headersThatNeverEnd()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> peers;
    QTimer drip;
    // Each connection gets a status line and one header, but never the blank line that ends the
    // head.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *peer = server.nextPendingConnection()) {
            peer->write("HTTP/1.1 200 OK\r\nX-CODE: 200\r\n");
            peers.append(peer);
        }
    });
    // Every 20 ms another 512-byte header line reaches each connection, keeping it active.
    QObject::connect(&drip, &QTimer::timeout, &server, [&] {
        for (QTcpSocket *peer : std::as_const(peers))
            peer->write("X-MORE: " + QByteArray(512, 'h') + "\r\n");
    });
    drip.start(20);

    FileSyncMgr mgr;
    // Aims the manager straight at this raw server instead of the TransferStandIn.
    mgr.downloadBase = QStringLiteral("http://127.0.0.1:%1/file/d/").arg(server.serverPort());
    // A ten-minute inactivity limit, so only the 300 ms header limit can end the wait.
    mgr.inactivityLimitMs = 600000;
    mgr.headerLimitMs = 300;
    QElapsedTimer clock;
    clock.start();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Download headers did not arrive within 300 ms"));
    QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QStringLiteral("x.txt")),
             int(TransferInterrupted));
    QVERIFY2(clock.elapsed() < 60000, "the head held the download beyond its limit");
    QVERIFY(!peers.isEmpty());
    // The head never completed, so no file was created.
    QCOMPARE(entries(folder), QStringList());
}

void TestFileSyncMgr::statusTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result");
    // Pairs of HTTP status and expected result code; the last five statuses all map to 2.
    const QList<QPair<int, int>> table = {
        {200, 1},    {400, 4130}, {401, 4131}, {402, 4131}, {403, 4132}, {404, 4133}, {409, 4135},
        {411, 4164}, {412, 4137}, {420, 4194}, {421, 4148}, {422, 4195}, {423, 4196}, {424, 4197},
        {426, 4200}, {500, 4136}, {501, 4198}, {502, 4199}, {503, 4179}, {506, 4147}, {507, 4208},
        {508, 4201}, {560, 4209}, {0, 2},    {201, 2},    {302, 2},    {405, 2},
    };
    for (const auto &row : table)
        QTest::addRow("%d", row.first) << row.first << row.second;
}

void TestFileSyncMgr::statusTable()
{
    QFETCH(int, status);
    QFETCH(int, result);
    // resultFromHttpStatus is static and needs no server.
    QCOMPARE(FileSyncMgr::resultFromHttpStatus(status), result);
}

void TestFileSyncMgr::resume_data()
{
    QTest::addColumn<int>("partSize");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("counterKeys");
    QTest::addColumn<QString>("leftBehind");   // "whole", "appended", "part", "none"

    const qint64 size = content.size();
    QTest::newRow("completes the part") << 12000 << Fault() << size << int(TransferOk) << QStringList() << "whole";
    QTest::newRow("from an empty part") << 0 << Fault() << size << int(TransferOk) << QStringList() << "whole";
    // Part and rest add up to 30000, but 30001 was expected.
    QTest::newRow("total one byte short of expected") << 12000 << Fault() << size + 1 << int(TransferSizeMismatch)
                                                      << QStringList() << "whole";
    Fault ignoring;
    // The server sends the whole file despite X-FILE-SEEK-POS, giving 12000 + 30000 bytes, and the
    // size check fails.
    ignoring.ignoreSeek = true;
    QTest::newRow("server ignored the seek position") << 12000 << ignoring << size << int(TransferSizeMismatch)
                                                      << QStringList() << "appended";
    Fault wrongEtag;
    wrongEtag.etag = QByteArray(40, '0');
    // The hash check covers the whole file, part included, and a mismatch removes the file.
    QTest::newRow("hash of the whole differs") << 12000 << wrongEtag << size << int(TransferHashMismatch)
                                               << QStringList() << "none";
    // On 404 or a missing X-CODE the part is left as it was, and the counter keys start with DWC_
    // rather than the DW_ of a fresh download.
    QTest::newRow("404") << 12000 << Fault::withCode(404) << size << int(TransferNotFound)
                         << QStringList{"DWC_404"} << "part";
    QTest::newRow("no X-CODE") << 12000 << Fault::withCode(0) << size << int(TransferNoResultCode)
                               << QStringList{"DWC_NOERRORCODE"} << "part";
}

void TestFileSyncMgr::resume()
{
    QFETCH(int, partSize);
    QFETCH(Fault, fault);
    QFETCH(qint64, expectedSize);
    QFETCH(int, result);
    QFETCH(QStringList, counterKeys);
    QFETCH(QString, leftBehind);
    files.setFault(kFileId, fault);
    const QString path = joinPath(folder, QStringLiteral("part.txt"));
    QVERIFY(writeAll(path, content.left(partSize)));

    FileSyncMgr mgr;
    QCOMPARE(mgr.downloadContinue(path, kFolderId, kFileId, QStringLiteral("7"), expectedSize,
                                  QStringLiteral("a b.txt")),
             result);
    QCOMPARE(files.counterKeys(), counterKeys);
    const QList<StandInRequest> sent = files.downloads();
    QCOMPARE(sent.size(), 1);
    // A resume puts the revision in the path after the file id.
    QCOMPARE(sent.first().target, QByteArray("/file/d/D1/F1/7/?cd=PCW"));
    // The seek position is the part's size, which is 0 for the empty part.
    QCOMPARE(sent.first().header("X-FILE-SEEK-POS"), QByteArray::number(partSize));
    QCOMPARE(sent.first().header("X-FILENAME"), QByteArray("a%20b.txt"));

    if (leftBehind == QLatin1String("whole")) {
        QCOMPARE(readAll(path), content);
        // sha1 covers the whole file, not only the bytes fetched now.
        QCOMPARE(QString::fromLatin1(mgr.sha1.toHex()), TransferStandIn::sha1Hex(content));
    } else if (leftBehind == QLatin1String("appended")) {
        QCOMPARE(readAll(path), content.left(partSize) + content);
    } else if (leftBehind == QLatin1String("part")) {
        QCOMPARE(readAll(path), content.left(partSize));
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    // Only on success does the part file take the server's time.
    if (result == TransferOk)
        QCOMPARE(QFileInfo(path).lastModified(), modified);
}

void TestFileSyncMgr::resumeOfVanishedFileSendsNothing()
{
    FileSyncMgr mgr;
    // A missing part gives TransferNotFound, and no request is sent.
    QCOMPARE(mgr.downloadContinue(joinPath(folder, QStringLiteral("gone.txt")), kFolderId, kFileId,
                                  QStringLiteral("7"), content.size(), QStringLiteral("gone.txt")),
             int(TransferNotFound));
    QCOMPARE(files.http().requestCount(), 0);
}

// A part that is also a name of another file (a hard link) is never
// appended to: the bytes would reach the other name too.
void TestFileSyncMgr::resumeOfLinkedPartWritesNothing()
{
    const QString path = joinPath(folder, QStringLiteral("part.txt"));
    const QString other = joinPath(folder, QStringLiteral("other name.txt"));
    QVERIFY(writeAll(path, content.left(12000)));
    // The hard link gives the part a second name sharing the same data.
    QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0);

    FileSyncMgr mgr;
    QCOMPARE(mgr.downloadContinue(path, kFolderId, kFileId, QStringLiteral("7"), content.size(),
                                  QStringLiteral("part.txt")),
             int(TransferLocalFileError));
    // Refused before any request, and the other name still holds its 12000 bytes.
    QCOMPARE(files.http().requestCount(), 0);
    QCOMPARE(readAll(other), content.left(12000));
}

// A file served from disk, resumed in the middle: the stand-in streams the
// tail, the client hashes its part and the new bytes.
void TestFileSyncMgr::resumeOfLargeDiskFile()
{
    // 3145745 bytes resumed after 1000001, so the server streams a tail of 2145744 bytes.
    const QByteArray big = sampleContent(3 * 1024 * 1024 + 17);
    const QString source = joinPath(folder, QStringLiteral("source.bin"));
    QVERIFY(writeAll(source, big));
    // The server serves this file from disk instead of from memory.
    files.addFileFromDisk(kFolderId, QStringLiteral("B"), QStringLiteral("big.bin"), source, modified);
    const QString path = joinPath(folder, QStringLiteral("big.part"));
    QVERIFY(writeAll(path, big.left(1000001)));

    FileSyncMgr mgr;
    QCOMPARE(mgr.downloadContinue(path, kFolderId, QStringLiteral("B"), QStringLiteral("1"), big.size(),
                                  QStringLiteral("big.bin")),
             int(TransferOk));
    QCOMPARE(readAll(path), big);
}

TAVO_TEST_MAIN(TestFileSyncMgr)
#include "tst_filesyncmgr.moc"
