/*
 * Tests SyncManager::syncLocalFolder, the walk of the local tree, on a SyncBench. Each test seeds
 * both sides with makeBoth, using a spec such as "docs/; docs/a.txt=hello" where a trailing slash
 * is a folder and "name=content" is a file. It then calls initEngine, changes the local side,
 * server or database, walks the root and checks the engine result, the logged requests and inSync.
 * The helpers below all read the same request log of bench.http(). Tests clear that log just
 * before the walk, so counts by path prefix cover only that walk.
 */
#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/logcapture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <optional>

// The local tree walk against the whole-pass bench: the local folder, the
// stand-in's tree and the database rows compared in one check.
class TestSyncManagerLocalWalk : public QObject
{
    Q_OBJECT

private:
    // Returns the engine's own verdict. The tests expect false after a stop or a protocol error,
    // and true otherwise.
    static bool walkRoot(SyncBench &bench)
    {
        SyncItem root = bench.rootItem();
        return bench.engine().syncLocalFolder(root);
    }
    // Counts the logged requests whose path starts with prefix. "/file/u/" matches uploads and
    // "/disk/api/0/fileops/" matches folder checks and deletes.
    static int countRequests(SyncBench &bench, const QString &prefix)
    {
        int count = 0;
        for (const StandInRequest &request : bench.http().requests()) {
            if (request.path.startsWith(prefix))
                ++count;
        }
        return count;
    }
    // Same prefix filter as countRequests, but keeps the requests so their headers can be checked.
    static QList<StandInRequest> requestsUnder(SyncBench &bench, const QString &prefix)
    {
        QList<StandInRequest> found;
        for (const StandInRequest &request : bench.http().requests()) {
            if (request.path.startsWith(prefix))
                found.append(request);
        }
        return found;
    }
    // Truncate lets shorter content fully replace a longer file. Returns false if the open fails
    // or fewer bytes than content.size() are written.
    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

private Q_SLOTS:
    void newChangedAndDeletedReachTheServer();
    void uploadsOfOneFolder_data();
    void uploadsOfOneFolder();
    void emptyNewFileIsUploadedAsNew();
    void sameSizeChange_data();
    void sameSizeChange();
    void serverDeletedRow_data();
    void serverDeletedRow();
    void largestFileSize_data();
    void largestFileSize();
    void neverSyncedNamesAreLeftAlone();
    void letterCaseRenameIsARename_data();
    void letterCaseRenameIsARename();
    void linksAreFollowedOneLevelInsideTheFolder();
    void editOnTheServerWinsOverLocalDelete();
    void editOnTheServerKeepsLocallyDeletedFolder_data();
    void editOnTheServerKeepsLocallyDeletedFolder();
    void failedFolderCreation_data();
    void failedFolderCreation();
    void rowInTransfer_data();
    void rowInTransfer();
    void stopEndsTheWalk();
};

void TestSyncManagerLocalWalk::newChangedAndDeletedReachTheServer()
{
    SyncBench bench;
    // docs/gone.txt and old/ exist so the walk has local deletes to send, and keep.txt so it has a
    // change to send.
    QVERIFY(bench.makeBoth("docs/; docs/a.txt=hello; docs/gone.txt=bye; keep.txt=same; old/; old/x.txt=x"));
    QVERIFY(bench.initEngine());

    // keep.txt goes from "same" (4 bytes) to "now longer" (10 bytes), so its size changes as well
    // as its content.
    QVERIFY(bench.makeLocal("docs/new.txt=brand new; photos/p.jpg=picture; photos/sub/; keep.txt=now longer"));
    QVERIFY(bench.vanish("docs/gone.txt"));
    // Removes the whole folder together with old/x.txt.
    QVERIFY(bench.vanish("old"));

    QVERIFY(walkRoot(bench));
    QCOMPARE(bench.engine().result.code, int(SyncCode::Ok));
    // gone.txt and old/ are absent from the expected spec, so their deletes must have reached the
    // server.
    QVERIFY2(bench.inSync("docs/a.txt=hello; docs/new.txt=brand new; keep.txt=now longer; photos/p.jpg=picture;"
                          "photos/sub/"),
             qPrintable(bench.difference()));

    // Nothing is left to do: a second walk sends nothing.
    bench.http().clearRequests();
    // Forces the pass to compare as if a local change were reported. Even so, nothing differs and
    // nothing is sent.
    bench.engine().localScanRequested = true;
    QVERIFY(walkRoot(bench));
    QCOMPARE(countRequests(bench, "/file/u/"), 0);
    QCOMPARE(countRequests(bench, "/disk/api/0/fileops/"), 0);
}

// report is a template: %1 is the root folder id, %2 the file named in the report and %3 the task
// id without its leading T.
void TestSyncManagerLocalWalk::uploadsOfOneFolder_data()
{
    QTest::addColumn<QString>("synced");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<QString>("report");   // empty: no completion report

    // A single upload fetches no task id and sends no completion report.
    QTest::newRow("one new file: no task id, no report") << QString() << "a.txt=one" << 1 << QString();
    // The template ends in "taskid=T", and the test appends the rest of the id seen on the
    // uploads.
    QTest::newRow("two new files: folder report")
        << QString() << "a.txt=one; b.txt=two" << 2 << "uploadcnt=2&folderid=%1&taskid=T";
    QTest::newRow("two replaced files: report as a change")
        << "a.txt=one; b.txt=two" << "a.txt=one more; b.txt=two more" << 2
        << "uploadcnt=2&folderid=%1&fileid=%2&taskid=T%3&acttype=EF1";
}

// Checks the upload count for one folder, plus the task id header and the completion report that
// several uploads bring.
void TestSyncManagerLocalWalk::uploadsOfOneFolder()
{
    QFETCH(QString, synced);
    QFETCH(QString, changes);
    QFETCH(int, uploads);
    QFETCH(QString, report);

    SyncBench bench;
    QVERIFY(bench.makeBoth(synced));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.makeLocal(changes));
    bench.http().clearRequests();

    QVERIFY(walkRoot(bench));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));

    // Uploads only; the task id and report requests are fetched separately by their exact paths.
    const QList<StandInRequest> sent = requestsUnder(bench, "/file/u/");
    QCOMPARE(sent.size(), uploads);
    const QList<StandInRequest> taskIds = bench.http().requests("/disk/api/0/history/taskid");
    const QList<StandInRequest> reports = bench.http().requests("/disk/api/0/upload/complete");
    // Empty report: no task id, no report, and no X-TASKID header on the one upload.
    if (report.isEmpty()) {
        QCOMPARE(taskIds.size(), 0);
        QCOMPARE(reports.size(), 0);
        for (const StandInRequest &request : sent)
            QVERIFY(!request.hasHeader("X-TASKID"));
        return;
    }
    // Several uploads: exactly one task id fetch and one folder report.
    QCOMPARE(taskIds.size(), 1);
    QCOMPARE(reports.size(), 1);
    QByteArray taskId;
    // Every upload must carry a header starting with T. The last one seen builds the expected
    // query.
    for (const StandInRequest &request : sent) {
        QVERIFY(request.hasHeader("X-TASKID"));
        taskId = request.header("X-TASKID");
        QVERIFY(taskId.startsWith('T'));
    }
    const QString rootId = bench.api().rootId();
    // The report names one of the two files. Upload order is not fixed, so the id is read from the
    // report itself and checked at 157.
    const QString lastFile = report.contains(QLatin1String("fileid")) ? reports.first().query.queryItemValue("fileid")
                                                                      : QString();
    const QString query = reports.first().query.toString(QUrl::FullyDecoded);
    QString want = report.arg(rootId);
    if (!lastFile.isEmpty()) {
        QVERIFY(lastFile == bench.api().idOfPath("/a.txt") || lastFile == bench.api().idOfPath("/b.txt"));
        // E.g. root R, file F and task id "T42" give
        // "uploadcnt=2&folderid=R&fileid=F&taskid=T42&acttype=EF1".
        want = report.arg(rootId, lastFile, QString::fromLatin1(taskId.mid(1)));
    } else {
        want += QString::fromLatin1(taskId.mid(1));
    }
    // startsWith lets the report carry further query items after the expected ones.
    QVERIFY2(query.startsWith(want), qPrintable(query + " / " + want));
}

void TestSyncManagerLocalWalk::emptyNewFileIsUploadedAsNew()
{
    SyncBench bench;
    // A synced empty file is no twin: an empty file is never a move or copy.
    QVERIFY(bench.makeBoth("empty.txt="));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.makeLocal("other.txt="));
    bench.http().clearRequests();

    QVERIFY(walkRoot(bench));
    // No copy request: the new empty file is not matched against the synced empty one.
    QCOMPARE(countRequests(bench, "/disk/api/0/file/copy"), 0);
    QCOMPARE(countRequests(bench, "/file/u/"), 1);
    QVERIFY2(bench.inSync("empty.txt=; other.txt="), qPrintable(bench.difference()));
}

// localChange sets localScanRequested. touched moves the file time 30 s past the row's time,
// otherwise it stays equal.
void TestSyncManagerLocalWalk::sameSizeChange_data()
{
    QTest::addColumn<bool>("localChange");
    QTest::addColumn<bool>("touched");
    QTest::addColumn<bool>("uploaded");

    QTest::newRow("pass not for a local change: left alone") << false << true << false;
    QTest::newRow("pass for a local change: uploaded") << true << true << true;
    QTest::newRow("pass for a local change, time unchanged: left alone") << true << false << false;
}

// "aaaa" becomes "bbbb", so the size stays 4 and only the content and possibly the time show the
// change.
void TestSyncManagerLocalWalk::sameSizeChange()
{
    QFETCH(bool, localChange);
    QFETCH(bool, touched);
    QFETCH(bool, uploaded);

    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=aaaa"));
    QVERIFY(bench.initEngine());
    SyncItem row;
    QVERIFY(bench.row("/a.txt", false, row));
    const QString path = bench.localPath("a.txt");
    QVERIFY(writeFile(path, "bbbb"));
    // With touched false, the time is reset to the row's value after the write, hiding the new
    // content from a size-and-time check.
    QVERIFY(setModifiedTime(path, touched ? row.modified.addSecs(30) : row.modified));
    bench.engine().localScanRequested = localChange;
    bench.http().clearRequests();

    QVERIFY(walkRoot(bench));
    // Uploaded only when the pass is for a local change and the time moved.
    QCOMPARE(countRequests(bench, "/file/u/"), uploaded ? 1 : 0);
    QCOMPARE(bench.serverContent("a.txt"), uploaded ? QByteArray("bbbb") : QByteArray("aaaa"));
}

// "abc" equals the synced content, "xyz" has the same 3 bytes but other content, and "longer" has
// 6 bytes.
void TestSyncManagerLocalWalk::serverDeletedRow_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<bool>("removed");

    QTest::newRow("same content: the local copy goes") << QByteArray("abc") << true;
    QTest::newRow("same size, other content: uploaded as new") << QByteArray("xyz") << false;
    QTest::newRow("other size: uploaded as new") << QByteArray("longer") << false;
}

// The row is marked ServerDeleted and the item removed on the server, while the local copy stays.
void TestSyncManagerLocalWalk::serverDeletedRow()
{
    QFETCH(QByteArray, local);
    QFETCH(bool, removed);

    SyncBench bench;
    QVERIFY(bench.makeBoth("keep.txt=k; a.txt=abc"));
    QVERIFY(bench.initEngine());
    SyncItem row;
    QVERIFY(bench.row("/a.txt", false, row));
    QVERIFY(SyncDatabase::instance()->setFileStatus(bench.diskId(), row.id, ItemStatus::ServerDeleted));
    QVERIFY(bench.api().removeItem(row.id));
    const QString path = bench.localPath("a.txt");
    // The "abc" row leaves the synced file untouched.
    if (local != "abc")
        QVERIFY(writeFile(path, local));

    QVERIFY(walkRoot(bench));
    QCOMPARE(bench.engine().result.code, int(SyncCode::Ok));
    // deletedFiles.names holds the full local path of a removed copy, and is empty when the file
    // is uploaded instead.
    QCOMPARE(bench.engine().result.deletedFiles.names, removed ? QStringList{path} : QStringList());
    // The pass removes the rows of server deletes at its end.
    QVERIFY(SyncDatabase::instance()->deleteByStatus(bench.diskId(), ItemStatus::ServerDeleted));
    // A kept file comes back to the server under its old name with the local content.
    const QString expected = removed ? QStringLiteral("keep.txt=k")
                                     : QStringLiteral("keep.txt=k; a.txt=") + QString::fromLatin1(local);
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
}

// 4294967295 is 2^32 - 1 and 4294967296 is 2^32, the first size the walk leaves alone.
void TestSyncManagerLocalWalk::largestFileSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("scanned");

    QTest::newRow("4 GiB - 1 is scanned") << Q_INT64_C(4294967295) << true;
    QTest::newRow("4 GiB is left alone") << Q_INT64_C(4294967296) << false;
}

// Checks that a new file and a changed synced file are both queued below 2^32 bytes and both
// skipped at 2^32.
void TestSyncManagerLocalWalk::largestFileSize()
{
    QFETCH(qint64, size);
    QFETCH(bool, scanned);

    SyncBench bench;
    QVERIFY(bench.makeBoth("synced.bin=small"));
    QVERIFY(bench.initEngine());
    // Sparse files; neither is ever read here.
    QFile big(bench.localPath("big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(size));
    big.close();
    QFile synced(bench.localPath("synced.bin"));
    // synced.bin gets the same size as big.bin, so it counts as changed only when the size is
    // below the limit.
    QVERIFY(synced.resize(size));

    // The walk stops once it has compared everything, before anything is
    // sent: two queued files ask for a task id first.
    SyncManager &engine = bench.engine();
    // The hook stops the engine when the task id is requested, which ends the walk before any
    // upload.
    bench.api().intercept("*", "/disk/api/0/history/taskid", [&engine](const StandInRequest &) {
        engine.stop();
        return std::optional<StandInReply>();
    });
    LogCapture log;
    bench.http().clearRequests();
    const bool walked = walkRoot(bench);

    // The log lines show whether each file was queued for upload.
    QCOMPARE(!log.linesContaining("upload file(new) /big.bin").isEmpty(), scanned);
    QCOMPARE(!log.linesContaining("upload file(updated)").isEmpty(), scanned);
    // When neither file is queued, no task id is requested, nothing stops the walk and it returns
    // true.
    QCOMPARE(walked, !scanned);
    QCOMPARE(countRequests(bench, "/file/u/"), 0);
    // A synced file the walk leaves alone is never taken for deleted.
    QCOMPARE(countRequests(bench, "/disk/api/0/fileops/delete"), 0);
    // synced.bin still has a server id, so it was not deleted there.
    QVERIFY(!bench.api().idOfPath("/synced.bin").isEmpty());
}

// Checks that names the walk never syncs are neither uploaded nor removed, while a plain file
// beside them is uploaded.
void TestSyncManagerLocalWalk::neverSyncedNamesAreLeftAlone()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.initEngine());
    const QStringList odd = {"Thumbs.db", "docs/desktop.ini", "~$draft.docx", "trailing.", "colon:name.txt",
                             "docs/.tcinfo"};
    for (const QString &name : odd)
        QVERIFY(writeFile(bench.localPath(name), "odd"));
    QVERIFY(bench.makeLocal("docs/plain.txt=plain"));

    QVERIFY(walkRoot(bench));
    // Only the folder and the plain file reach the server.
    QCOMPARE(bench.api().paths(), (QStringList{"/docs/", "/docs/plain.txt"}));
    // Each odd name must still exist locally afterwards.
    for (const QString &name : odd)
        QVERIFY2(QFileInfo::exists(bench.localPath(name)), qPrintable(name));
}

// request is the rename endpoint expected. refused makes that endpoint answer 500, and expected is
// then unused.
void TestSyncManagerLocalWalk::letterCaseRenameIsARename_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("refused");

    QTest::newRow("file") << "docs/Report.txt" << "docs/report.TXT" << "/disk/api/0/file/rename"
                          << "docs/report.TXT=content" << false;
    QTest::newRow("folder") << "Docs" << "docs" << "/disk/api/0/folder/rename" << "docs/Report.txt=content"
                            << false;
    QTest::newRow("file, rename refused") << "docs/Report.txt" << "docs/report.TXT" << "/disk/api/0/file/rename"
                                          << QString() << true;
}

void TestSyncManagerLocalWalk::letterCaseRenameIsARename()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QFETCH(bool, refused);

    SyncBench bench;
    // The folder case seeds "Docs" so that renaming it to "docs" changes only letter case. The
    // file cases seed "docs".
    QVERIFY(bench.makeBoth(from.startsWith("Docs/") || from == "Docs" ? "Docs/Report.txt=content"
                                                                       : "docs/Report.txt=content"));
    QVERIFY(bench.initEngine());
    QVERIFY(QFile::rename(bench.localPath(from), bench.localPath(to)));
    bench.http().clearRequests();
    bench.engine().localScanRequested = true;
    // The rename endpoint answers 500 for this row.
    if (refused)
        bench.failStatus(request, 500);

    QCOMPARE(walkRoot(bench), !refused);
    // Exactly one rename request is sent, whether or not it is refused.
    QCOMPARE(bench.http().requests(request).size(), 1);
    // Never a delete and a second copy, also when the server refused.
    QCOMPARE(countRequests(bench, "/file/u/"), 0);
    QCOMPARE(countRequests(bench, "/disk/api/0/fileops/"), 0);
    if (refused) {
        // A refused rename fails the walk and leaves the server under the old name.
        QCOMPARE(bench.engine().result.code, int(SyncCode::ProtocolError));
        QCOMPARE(bench.api().paths(), (QStringList{"/docs/", "/docs/Report.txt"}));
        return;
    }
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
}

// Checks that links leaving the sync folder are skipped and that a link inside it is followed one
// level only.
void TestSyncManagerLocalWalk::linksAreFollowedOneLevelInsideTheFolder()
{
    SyncBench bench;
    QVERIFY(bench.initEngine());
    // Created outside the bench root, so the links to it point out of the sync folder.
    const QString outside = TestEnvironment::instance()->makeFolder("outside-localwalk");
    QVERIFY(writeFile(joinPath(outside, "secret.txt"), "not for the cloud"));
    QVERIFY(bench.makeLocal("real/a.txt=a; other/b.txt=b"));
    // A folder link and a file link that leave the sync folder, a folder
    // link inside it, and a link inside the folder that link reaches.
    QVERIFY(QFile::link(outside, bench.localPath("out")));
    QVERIFY(QFile::link(joinPath(outside, "secret.txt"), bench.localPath("secret.txt")));
    QVERIFY(QFile::link(bench.localPath("real"), bench.localPath("linked")));
    QVERIFY(QFile::link(bench.localPath("other"), bench.localPath("real/nested")));

    QVERIFY(walkRoot(bench));
    const QStringList paths = bench.api().paths();
    // Neither the outside folder link nor the outside file link appears on the server.
    QVERIFY2(!paths.join(' ').contains("/out") && !paths.contains("/secret.txt"), qPrintable(paths.join(' ')));
    // The folder link "linked" is synced as a folder with real's contents.
    QVERIFY2(paths.contains("/linked/a.txt"), qPrintable(paths.join(' ')));
    // Reached directly, real/nested is a link one level deep; through
    // "linked" it would be the second level, which is never followed.
    QVERIFY2(paths.contains("/real/nested/b.txt"), qPrintable(paths.join(' ')));
    QVERIFY2(!paths.join(' ').contains("/linked/nested"), qPrintable(paths.join(' ')));
    // The walk clears its linked-folder flag before it returns.
    QVERIFY(!bench.engine().inLinkedFolder);
}

void TestSyncManagerLocalWalk::editOnTheServerWinsOverLocalDelete()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=first; docs/b.txt=second"));
    QVERIFY(bench.initEngine());
    // a.txt changes on the server before both local files are removed.
    QVERIFY(bench.api().changeFile(bench.api().idOfPath("/docs/a.txt"), "edited elsewhere"));
    QVERIFY(bench.vanish("docs/a.txt"));
    QVERIFY(bench.vanish("docs/b.txt"));

    QVERIFY(walkRoot(bench));
    // b.txt was deleted here only; a.txt changed there and comes back.
    QVERIFY2(bench.inSync("docs/a.txt=edited elsewhere"), qPrintable(bench.difference()));
}

void TestSyncManagerLocalWalk::editOnTheServerKeepsLocallyDeletedFolder_data()
{
    QTest::addColumn<QString>("serverChange");

    // Empty serverChange: docs is unchanged on the server and its local delete goes through.
    QTest::newRow("nothing changed there: deleted") << QString();
    QTest::newRow("a file edited there: kept") << "edit";
    QTest::newRow("a file added there: kept") << "add";
}

// A whole folder deleted locally is deleted on the server only if nothing under it changed there.
void TestSyncManagerLocalWalk::editOnTheServerKeepsLocallyDeletedFolder()
{
    QFETCH(QString, serverChange);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/sub/a.txt=one; docs/b.txt=two; keep.txt=k"));
    QVERIFY(bench.initEngine());
    // The server change sits two levels down, in docs/sub, below the deleted folder.
    if (serverChange == "edit")
        QVERIFY(bench.api().changeFile(bench.api().idOfPath("/docs/sub/a.txt"), "edited elsewhere"));
    else if (serverChange == "add")
        QVERIFY(!bench.api().addFile(bench.api().idOfPath("/docs/sub"), "new.txt", "added").isEmpty());
    QVERIFY(bench.vanish("docs"));
    bench.http().clearRequests();

    const bool kept = !serverChange.isEmpty();
    // A kept folder makes the walk return false, with FullSyncNeeded checked at 428.
    QCOMPARE(walkRoot(bench), !kept);
    // One delete request for docs when it is not kept, and none when it is.
    QCOMPARE(countRequests(bench, "/disk/api/0/fileops/delete"), kept ? 0 : 1);
    // docs/b.txt stays on the server only when the folder is kept.
    QCOMPARE(bench.api().idOfPath("/docs/b.txt").isEmpty(), !kept);
    SyncItem row;
    // The rows for docs and docs/b.txt are gone in every case.
    QVERIFY(!bench.row("/docs", true, row));
    QVERIFY(!bench.row("/docs/b.txt", false, row));
    if (kept)
        QCOMPARE(bench.engine().result.code, int(SyncCode::FullSyncNeeded));
}

void TestSyncManagerLocalWalk::failedFolderCreation_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("walked");
    QTest::addColumn<int>("code");

    // A 411 answer skips the new folder and the walk still succeeds, while 500 fails it.
    QTest::newRow("411: folder ignored") << 411 << true << int(SyncCode::Ok);
    QTest::newRow("500: the walk fails") << 500 << false << int(SyncCode::ProtocolError);
}

// Checks that a failed folder creation uploads nothing under that folder, whatever the status.
void TestSyncManagerLocalWalk::failedFolderCreation()
{
    QFETCH(int, status);
    QFETCH(bool, walked);
    QFETCH(int, code);

    SyncBench bench;
    QVERIFY(bench.initEngine());
    QVERIFY(bench.makeLocal("new/a.txt=a"));
    // Makes the folder check for new/ answer with status.
    bench.failStatus("/disk/api/0/fileops/check_folder", status);

    QCOMPARE(walkRoot(bench), walked);
    QCOMPARE(bench.engine().result.code, code);
    // a.txt is never uploaded, because its folder was never created.
    QCOMPARE(countRequests(bench, "/file/u/"), 0);
    QCOMPARE(bench.api().paths(), QStringList());
    SyncItem root;
    // The root row must still exist, to read its status.
    QVERIFY(bench.row("/", true, root));
    // The root keeps its status for a protocol error; a walk that went
    // through marks it synced.
    QCOMPARE(root.status, walked ? 0 : 1);
}

void TestSyncManagerLocalWalk::rowInTransfer_data()
{
    // recorded: the row was left transferring by an upload of the file here
    // (its record kept), else by a download that never landed.
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("serverChanged");

    // Only a recorded upload lets the local file overwrite the server's version.
    QTest::newRow("an upload recorded, server as the row says: uploaded") << true << false;
    QTest::newRow("a download not landed, server as the row says: both kept") << false << false;
    QTest::newRow("a download not landed, server holds another version: both kept") << false << true;
}

// A row left transferring by an upload is the upload's: the file goes up.
// One left by a download that never landed records no bytes here: the
// file at its name is the user's, a conflict with the server's version,
// never sent over it.
void TestSyncManagerLocalWalk::rowInTransfer()
{
    QFETCH(bool, recorded);
    QFETCH(bool, serverChanged);

    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=first; b.txt=other"));
    QVERIFY(bench.initEngine());
    SyncItem row;
    QVERIFY(bench.row("/a.txt", false, row));
    // The row is left in Transfer, as an interrupted transfer would leave it.
    QVERIFY(SyncDatabase::instance()->setFileStatus(bench.diskId(), row.id, ItemStatus::Transfer));
    if (serverChanged)
        QVERIFY(bench.api().changeFile(row.id, "from elsewhere"));
    QVERIFY(writeFile(bench.localPath("a.txt"), "changed here"));
    if (recorded) {
        // The record matches the file written at 492: its SHA-1 and its size, 12 bytes for
        // "changed here".
        QVERIFY(SyncDatabase::instance()->recordUpload(bench.diskId(), QStringLiteral("/a.txt"),
                                                       SyncBench::sha1Hex("changed here"), 12));
    }
    bench.http().clearRequests();

    QVERIFY(walkRoot(bench));
    QCOMPARE(bench.engine().result.code, int(SyncCode::Ok));
    const QByteArray theirs = serverChanged ? QByteArray("from elsewhere") : QByteArray("first");
    // The other file of the folder is not held up.
    QCOMPARE(bench.serverContent("b.txt"), QByteArray("other"));
    if (recorded) {
        // Recorded case: one upload, and the server now holds the local content.
        QCOMPARE(countRequests(bench, "/file/u/"), 1);
        QCOMPARE(bench.serverContent("a.txt"), QByteArray("changed here"));
        return;
    }
    // Otherwise nothing is uploaded, and a.txt on both sides holds the server's version.
    QCOMPARE(countRequests(bench, "/file/u/"), 0);
    QCOMPARE(bench.serverContent("a.txt"), theirs);
    QCOMPARE(bench.localContent("a.txt"), theirs);
    // Every file other than a.txt and b.txt is the local version kept under a new name. Exactly
    // one is expected, holding "changed here".
    QStringList kept;
    for (const QString &name : QDir(bench.root()).entryList(QDir::Files)) {
        if (name != QLatin1String("a.txt") && name != QLatin1String("b.txt"))
            kept << name;
    }
    QCOMPARE(kept.size(), 1);
    QCOMPARE(bench.localContent(kept.constFirst()), QByteArray("changed here"));
}

void TestSyncManagerLocalWalk::stopEndsTheWalk()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=a"));
    QVERIFY(bench.initEngine());
    // A new sub-folder is walked, and its file sent, before the root's own
    // uploads: the stop comes with that first upload, in the middle.
    QVERIFY(bench.makeLocal("b.txt=b; c/d.txt=d"));
    SyncManager &engine = bench.engine();
    // Any upload POST stops the engine. The first one is c/d.txt, sent before the root's own
    // files.
    bench.api().intercept("POST", QStringLiteral("/file/u/*"), [&engine](const StandInRequest &) {
        engine.stop();
        return std::optional<StandInReply>();
    });
    bench.http().clearRequests();

    // A stopped walk returns false.
    QVERIFY(!walkRoot(bench));
    // Folder c was created before the stop.
    QVERIFY(!bench.api().idOfPath("/c").isEmpty());
    // Only the upload that triggered the stop went out.
    QCOMPARE(countRequests(bench, "/file/u/"), 1);
    // b.txt, queued behind it, never reaches the server.
    QVERIFY(bench.api().idOfPath("/b.txt").isEmpty());
    // Nothing more goes out once the walk has ended.
    const int sent = bench.http().requestCount();
    // Gives queued event-loop work 50 ms to run, so any late request would show up in the count.
    QTest::qWait(50);
    QCOMPARE(bench.http().requestCount(), sent);
}

TAVO_TEST_MAIN(TestSyncManagerLocalWalk)
#include "tst_syncmanager_localwalk.moc"
