#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/logcapture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

// The pass driver against the whole-pass bench: which server steps a pass
// takes, its exits and the DISKUSER status letters.
class TestSyncManagerPass : public QObject
{
    Q_OBJECT

private:
    // Path prefixes matched with startsWith by requestsUnder; historyCount is also given a
    // trailing wildcard when a canned answer is queued for it.
    static const QString historyList;
    static const QString historyCheck;
    static const QString accountInfo;
    static const QString historyCount;

    // Keeps every recorded request whose path begins with prefix, in recorded order. Because the
    // match is by prefix, historyList also catches historyList + "/async", and
    // "/disk/log/fullsync" catches both fullsyncstart and fullsyncend.
    static QList<StandInRequest> requestsUnder(SyncBench &bench, const QString &prefix)
    {
        QList<StandInRequest> found;
        for (const StandInRequest &request : bench.http().requests()) {
            if (request.path.startsWith(prefix))
                found.append(request);
        }
        return found;
    }
    static int countRequests(SyncBench &bench, const QString &prefix)
    {
        return int(requestsUnder(bench, prefix).size());
    }
    // Queues a JSON reply whose body is the bare number for any method on the count path and
    // whatever follows it, so a count of 1001 makes the body 1001.
    static void answerHistoryCount(SyncBench &bench, int count)
    {
        bench.api().failNext("*", historyCount + QLatin1Char('*'), StandInReply::json(QByteArray::number(count)), -1);
    }

private Q_SLOTS:
    void serverStepsByArgumentsAndHistoryState_data();
    void serverStepsByArgumentsAndHistoryState();
    void stopBeforeThePassWritesNothing();
    void missingSyncFolderAsksForTheDirection();
    void fileGoneWithTheSyncFolderNamesTheFolder_data();
    void fileGoneWithTheSyncFolderNamesTheFolder();
    void cloudReset_data();
    void cloudReset();
    void historyRequestFailures_data();
    void historyRequestFailures();
    void fullWalkReportsItsReason_data();
    void fullWalkReportsItsReason();
    void accountFailures_data();
    void accountFailures();
    void catchUpCount_data();
    void catchUpCount();
    void missingAccountCountsKeepUsableValues();
};

const QString TestSyncManagerPass::historyList = QStringLiteral("/disk/api/1/history");
const QString TestSyncManagerPass::historyCheck = QStringLiteral("/disk/api/0/history/current/check");
const QString TestSyncManagerPass::accountInfo = QStringLiteral("/disk/api/0/account/info");
const QString TestSyncManagerPass::historyCount = QStringLiteral("/disk/api/0/history/cnt");

// The first three columns are the arguments passed to sync(); state and serverChange set up the
// engine and server before the pass; the remaining columns are what the pass must do. In walkLog,
// "-" means no full-walk report at all, while "" means a report whose acttype is empty.
void TestSyncManagerPass::serverStepsByArgumentsAndHistoryState_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("state");        // good, failed (last pass failed), none (no history id)
    QTest::addColumn<bool>("serverChange");    // a file added on the server before the pass
    QTest::addColumn<bool>("check");           // a history check went
    QTest::addColumn<bool>("replay");          // the history list was asked for
    QTest::addColumn<bool>("account");         // the account information was asked for
    QTest::addColumn<QString>("walkLog");      // acttype of the full-walk log; "-" for none
    QTest::addColumn<bool>("checkedLog");      // "checked_deletefiles" was logged

    QTest::newRow("server changes: check and replay") << false << false << true << "good" << true << true << true
                                                      << false << "-" << false;
    QTest::newRow("local and server: check and replay") << false << true << true << "good" << true << true << true
                                                        << false << "-" << false;
    QTest::newRow("nothing announced: replay without check") << false << false << false << "good" << false << false
                                                             << true << false << "-" << false;
    QTest::newRow("local-only: no server request") << false << true << false << "good" << false << false << false
                                                   << false << "-" << false;
    QTest::newRow("local-only after a failure: no server request")
        << false << true << false << "failed" << false << false << false << false << "-" << false;
    // After a failed pass with a server change waiting, the pass asks for the account, walks the
    // tree and reports an empty acttype instead of replaying the history list.
    QTest::newRow("after a failure: account and walk") << false << false << true << "failed" << true << true << false
                                                       << true << "" << false;
    QTest::newRow("after a failure, ids agree: checked log, no walk")
        << false << false << true << "failed" << false << true << false << true << "-" << true;
    // With the history id cleared in both the engine and the database, the walk is reported with
    // acttype FST.
    QTest::newRow("no history id: first walk") << false << false << true << "none" << false << true << false << true
                                               << "FST" << false;
    QTest::newRow("full: walk although nothing changed") << true << false << false << "good" << false << true
                                                         << false << true << "" << false;
    QTest::newRow("full local-only: walk") << true << true << false << "good" << false << true << false << true << ""
                                           << false;
}

// Each row starts from one synced file, so any download or walk that happens is caused by the
// row's arguments and state.
void TestSyncManagerPass::serverStepsByArgumentsAndHistoryState()
{
    QFETCH(bool, full);
    QFETCH(bool, local);
    QFETCH(bool, server);
    QFETCH(QString, state);
    QFETCH(bool, serverChange);
    QFETCH(bool, check);
    QFETCH(bool, replay);
    QFETCH(bool, account);
    QFETCH(QString, walkLog);
    QFETCH(bool, checkedLog);

    SyncBench bench;
    QVERIFY(bench.readyForPasses("docs/; docs/a.txt=synced"));
    SyncManager &engine = bench.engine();
    // A "failed" state is only the engine's flag; the database keeps its history id.
    if (state == QLatin1String("failed"))
        engine.lastPassOk = false;
    // "none" clears the id in memory and in the database, so the pass cannot reload it from
    // either.
    if (state == QLatin1String("none")) {
        engine.histId.clear();
        QVERIFY(SyncDatabase::instance()->setHistId(bench.diskId(), QString()));
    }
    if (serverChange)
        QVERIFY(bench.makeServer("docs/new.txt=from elsewhere"));
    // Dropping the setup's requests means every count below belongs to this pass alone.
    bench.http().clearRequests();

    // On failure the message shows the numeric result code.
    QVERIFY2(engine.sync(full, local, server), qPrintable(QString::number(engine.result.code)));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(bench.diskStatus(), QStringLiteral("G"));
    QVERIFY(engine.lastPassOk);

    QCOMPARE(countRequests(bench, historyCheck) > 0, check);
    QCOMPARE(countRequests(bench, historyList) > 0, replay);
    QCOMPARE(countRequests(bench, accountInfo) > 0, account);
    // When replay runs with neither local nor server set, every history-list request must be the
    // async variant: the async count has to equal the count of all list requests.
    if (replay && !server && !local)
        QCOMPARE(countRequests(bench, historyList + QStringLiteral("/async")), countRequests(bench, historyList));
    // The log reports are not waited for: give them time to arrive.
    if (walkLog != QLatin1String("-")) {
        // Waiting for the end report first means the start report, which precedes it, is already
        // recorded; exactly one start must carry the expected acttype.
        QTRY_VERIFY_WITH_TIMEOUT(countRequests(bench, "/disk/log/fullsyncend") == 1, 5000);
        const QList<StandInRequest> starts = requestsUnder(bench, "/disk/log/fullsyncstart");
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().query.queryItemValue("acttype"), walkLog);
    }
    if (checkedLog)
        QTRY_VERIFY_WITH_TIMEOUT(countRequests(bench, "/disk/log/checked_deletefiles") == 1, 5000);
    // A short pause lets late log reports arrive, so the absence checks below do not pass merely
    // because a report is still on its way.
    QTest::qWait(50);
    if (walkLog == QLatin1String("-"))
        QCOMPARE(countRequests(bench, "/disk/log/fullsync"), 0);
    if (!checkedLog)
        QCOMPARE(countRequests(bench, "/disk/log/checked_deletefiles"), 0);

    // Whatever the server sent that the pass was meant to take is here.
    if (serverChange && (replay || !walkLog.startsWith(QLatin1Char('-')))) {
        QVERIFY2(bench.inSync("docs/a.txt=synced; docs/new.txt=from elsewhere"), qPrintable(bench.difference()));
        QCOMPARE(engine.histId, bench.api().currentHistoryId());
    }
}

// A stop requested before the pass makes sync() return false without touching anything: the preset
// code stays, the status letter set below stays "G", no modified signal is sent, no request goes
// out and the new local file gets no row.
void TestSyncManagerPass::stopBeforeThePassWritesNothing()
{
    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    QVERIFY(bench.makeLocal("b.txt=b"));
    // The status is set explicitly so that any write by the pass would show as a different letter.
    QVERIFY(SyncDatabase::instance()->setDiskUserStatus(bench.diskId(), QStringLiteral("G")));
    SyncManager &engine = bench.engine();
    engine.result.setCode(SyncCode::TooManyItems);
    engine.stop();
    bench.http().clearRequests();
    QSignalSpy modified(&engine, &SyncManager::modified);

    QVERIFY(!engine.sync(true, true, true));
    QCOMPARE(engine.result.code, int(SyncCode::TooManyItems));
    QCOMPARE(bench.diskStatus(), QStringLiteral("G"));
    QCOMPARE(modified.count(), 0);
    // The pause gives any stray request time to be recorded before the count is checked.
    QTest::qWait(50);
    QCOMPARE(bench.http().requestCount(), 0);
    SyncItem row;
    QVERIFY(!bench.row("b.txt", false, row));
}

// With the sync folder removed, the pass stops before any request, sets ChooseDirection and status
// "F", does not recreate the folder and leaves the existing rows in place.
void TestSyncManagerPass::missingSyncFolderAsksForTheDirection()
{
    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    QVERIFY(QDir(bench.root()).removeRecursively());
    bench.http().clearRequests();

    QVERIFY(!bench.engine().sync(false, true, true));
    QCOMPARE(bench.engine().result.code, int(SyncCode::ChooseDirection));
    QCOMPARE(bench.diskStatus(), QStringLiteral("F"));
    QCOMPARE(bench.http().requestCount(), 0);
    QVERIFY(!QFileInfo::exists(bench.root()));
    // The rows wait for the user's choice.
    SyncItem row;
    QVERIFY(bench.row("a.txt", false, row));
}

// Both rows delete the file while the upload is answered; only the first also renames the sync
// folder away.
void TestSyncManagerPass::fileGoneWithTheSyncFolderNamesTheFolder_data()
{
    // folderMoved: the sync folder leaves its path along with the file;
    // code and namesFolder: how the pass ends, naming the sync folder or
    // the file.
    QTest::addColumn<bool>("folderMoved");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("namesFolder");
    QTest::newRow("the sync folder went with it") << true << int(SyncCode::ChooseDirection) << true;
    QTest::newRow("control: only the file went") << false << int(SyncCode::AccessError) << false;
}

// The file an upload sent is gone once the server answered. When the sync
// folder went with it (its disk pulled, the folder moved), the pass names
// the folder, not the file as though it were in use.
void TestSyncManagerPass::fileGoneWithTheSyncFolderNamesTheFolder()
{
    QFETCH(bool, folderMoved);
    QFETCH(int, code);
    QFETCH(bool, namesFolder);
    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    SyncManager &engine = bench.engine();
    QVERIFY(engine.sync(false, true, true));
    QVERIFY(bench.makeLocal("a.txt=edited here"));
    const QString file = bench.localPath("a.txt");
    const QString away = bench.root() + QStringLiteral("-away");
    // The hook receives a path it ignores; it deletes the edited file and, for the first row,
    // renames the whole sync folder to a sibling path.
    engine.uploadAnsweredHook = [&](const QString &) {
        QFile::remove(file);
        if (folderMoved)
            QDir().rename(bench.root(), away);
    };
    // The return value is not checked; the outcome is read from result.code and result.message.
    engine.sync(false, true, false);
    // The folder is put back at its path before the checks.
    if (folderMoved)
        QVERIFY(QDir().rename(away, bench.root()));
    QCOMPARE(engine.result.code, code);
    // The message holds the sync folder's path when the folder went away, and the file's path
    // otherwise.
    QCOMPARE(engine.result.message, namesFolder ? bench.root() : file);
}

// folder selects which root path the engine is given before the pass; only the recorded sync
// folder may be reset.
void TestSyncManagerPass::cloudReset_data()
{
    QTest::addColumn<QString>("folder");   // recorded, other, relative
    QTest::addColumn<int>("code");

    QTest::newRow("the recorded sync folder goes to the trash") << "recorded" << int(SyncCode::CloudReset);
    QTest::newRow("a folder that is not the recorded one stays") << "other" << int(SyncCode::LocalStateError);
    QTest::newRow("a relative path is refused") << "relative" << int(SyncCode::LocalStateError);
}

// A server-only pass runs with a root id that no longer matches the recorded root row, so the pass
// has to decide whether to clear the local folder.
void TestSyncManagerPass::cloudReset()
{
    QFETCH(QString, folder);
    QFETCH(int, code);

    SyncBench bench;
    QVERIFY(bench.readyForPasses("docs/; docs/a.txt=old cloud"));
    SyncManager &engine = bench.engine();
    // "other" points the engine at a fresh folder and copies the synced file into it as kept.txt,
    // so the folder is not empty.
    if (folder == QLatin1String("other")) {
        engine.rootPath = TestEnvironment::instance()->makeFolder(QStringLiteral("not-the-sync-folder"));
        QVERIFY(bench.makeLocal("x"));
        QFile::copy(bench.localPath("docs/a.txt"), joinPath(engine.rootPath, QStringLiteral("/kept.txt")));
    } else if (folder == QLatin1String("relative")) {
        // "relative" makes the folder below the current working directory; it is removed at the
        // end of the test.
        engine.rootPath = QStringLiteral("relative/folder");
        QDir(QDir::currentPath()).mkpath(engine.rootPath);
    }
    // Kept before the pass so the checks look at the folder the pass was given, whatever rootPath
    // holds afterwards.
    const QString usedFolder = engine.rootPath;
    // The account now names another root: the old "/" row is found by path.
    engine.rootId = QStringLiteral("NEWROOT");
    QSignalSpy reset(&engine, &SyncManager::reset);

    QVERIFY(!engine.sync(false, false, true));
    QCOMPARE(engine.result.code, code);
    QCOMPARE(bench.diskStatus(), QStringLiteral("F"));
    SyncItem row;
    // On a reset the reset signal fires once, the "/" and file rows are gone, and the sync folder
    // exists but is empty, hidden entries included.
    if (code == SyncCode::CloudReset) {
        QCOMPARE(reset.count(), 1);
        QVERIFY(!bench.row("/", true, row));
        QVERIFY(!bench.row("docs/a.txt", false, row));
        QVERIFY(QFileInfo(bench.root()).isDir());
        QVERIFY(QDir(bench.root()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // The old copy is in the trash, not gone.
        bool found = false;
        // Searches the whole test environment recursively for a.txt and accepts it only when it
        // lies below a "/Trash/files/" path.
        QDirIterator it(TestEnvironment::instance()->root(), {QStringLiteral("a.txt")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            found = found || path.contains(QStringLiteral("/Trash/files/"));
        }
        QVERIFY2(found, "the old sync folder is not in the trash");
    } else {
        QCOMPARE(reset.count(), 0);
        QVERIFY(bench.row("docs/a.txt", false, row));
        QCOMPARE(bench.localContent("docs/a.txt"), QByteArray("old cloud"));
        QVERIFY(QFileInfo(usedFolder).isDir());
    }
    if (folder == QLatin1String("relative"))
        QDir(QDir::currentPath()).rmpath(QStringLiteral("relative/folder"));
}

// Each row fails every history-list request with the given status. transient is compared with
// engine.transientFailure; walked is judged by whether the account information was requested.
void TestSyncManagerPass::historyRequestFailures_data()
{
    QTest::addColumn<int>("status");       // 0: the connection drops
    QTest::addColumn<bool>("passOk");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("transient");   // the failure does not count against the back-off
    QTest::addColumn<bool>("walked");

    QTest::newRow("502: bad gateway") << 502 << false << int(SyncCode::ProtocolError) << true << false;
    QTest::newRow("500") << 500 << false << int(SyncCode::ProtocolError) << false << false;
    QTest::newRow("550: maintenance") << 550 << false << int(SyncCode::ProtocolError) << false << false;
    QTest::newRow("401") << 401 << false << int(SyncCode::AuthExpired) << false << false;
    QTest::newRow("410") << 410 << false << int(SyncCode::AuthRequired) << false << false;
    // 518 and 404 do not fail the pass: it falls back to a full walk in the same pass and ends
    // "G".
    QTest::newRow("518: full walk in the same pass") << 518 << true << int(SyncCode::Ok) << false << true;
    QTest::newRow("404: full walk in the same pass") << 404 << true << int(SyncCode::Ok) << false << true;
}

// A file added on the server gives the replay something to fetch, so whether it arrived shows
// whether the pass got past the failure.
void TestSyncManagerPass::historyRequestFailures()
{
    QFETCH(int, status);
    QFETCH(bool, passOk);
    QFETCH(int, code);
    QFETCH(bool, transient);
    QFETCH(bool, walked);

    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    QVERIFY(bench.makeServer("b.txt=from elsewhere"));
    bench.failStatus(historyList + QLatin1Char('*'), status);
    bench.http().clearRequests();

    SyncManager &engine = bench.engine();
    QCOMPARE(engine.sync(false, false, true), passOk);
    QCOMPARE(engine.result.code, code);
    QCOMPARE(engine.transientFailure, transient);
    QCOMPARE(bench.diskStatus(), passOk ? QStringLiteral("G") : QStringLiteral("F"));
    // A walk asks for the account first, so an account request marks that the fallback walk ran.
    QCOMPARE(countRequests(bench, accountInfo) > 0, walked);
    if (walked)
        QVERIFY2(bench.inSync("a.txt=a; b.txt=from elsewhere"), qPrintable(bench.difference()));
    else
        QCOMPARE(bench.localContent("b.txt"), QByteArray());
}

// setup picks what makes the pass walk; acttype and lasterror are the values expected in the
// fullsyncstart report.
void TestSyncManagerPass::fullWalkReportsItsReason_data()
{
    QTest::addColumn<QString>("setup");   // fco, lasterror, scheduler
    QTest::addColumn<QString>("acttype");
    QTest::addColumn<QString>("lasterror");

    // countHistoryForFullsync is set to 1 while the server holds two changes, so the pending count
    // exceeds what a replay takes and the walk is reported as FCO.
    QTest::newRow("more pending items than the replay takes") << "fco" << "FCO" << "0";
    // A preset ServerError with the last pass marked failed gives an empty acttype, and the
    // earlier code appears in lasterror as the text given in this row.
    QTest::newRow("previous code as lasterror") << "lasterror" << "" << "2";
    // A reason stored on the engine before a full pass is sent as the acttype.
    QTest::newRow("reason set before the pass") << "scheduler" << "FRF" << "0";
}

void TestSyncManagerPass::fullWalkReportsItsReason()
{
    QFETCH(QString, setup);
    QFETCH(QString, acttype);
    QFETCH(QString, lasterror);

    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    SyncManager &engine = bench.engine();
    bool full = false;
    // Two server files make the pending count 2, which is above the threshold of 1 used by the
    // "fco" row.
    QVERIFY(bench.makeServer("b.txt=b; c.txt=c"));
    if (setup == QLatin1String("fco")) {
        engine.countHistoryForFullsync = 1;
    } else if (setup == QLatin1String("lasterror")) {
        engine.result.setCode(SyncCode::ServerError);
        engine.lastPassOk = false;
    } else {
        engine.fullSyncReason = QStringLiteral("FRF");
        full = true;
    }
    bench.http().clearRequests();

    QVERIFY(engine.sync(full, false, true));
    // The report is not awaited by sync(), so it is polled for with a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(countRequests(bench, "/disk/log/fullsyncstart") == 1, 5000);
    const StandInRequest start = requestsUnder(bench, "/disk/log/fullsyncstart").first();
    QCOMPARE(start.query.queryItemValue("acttype"), acttype);
    QCOMPARE(start.query.queryItemValue("lasterror"), lasterror);
    QVERIFY2(bench.inSync("a.txt=a; b.txt=b; c.txt=c"), qPrintable(bench.difference()));
    QCOMPARE(engine.histId, bench.api().currentHistoryId());
}

void TestSyncManagerPass::accountFailures_data()
{
    QTest::addColumn<int>("status");        // 0: no HTTP answer; -1: root id changed; -2: disk id changed
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("diskStatus");

    QTest::newRow("no answer") << 0 << int(SyncCode::NetworkError) << "F";
    QTest::newRow("401") << 401 << int(SyncCode::AuthExpired) << "F";
    QTest::newRow("402") << 402 << int(SyncCode::AuthRequired) << "F";
    QTest::newRow("407") << 407 << int(SyncCode::AuthRequired) << "F";
    QTest::newRow("500") << 500 << int(SyncCode::ServerError) << "F";
    QTest::newRow("root id changed") << -1 << int(SyncCode::ProtocolError) << "F";
    QTest::newRow("disk id changed: the old disk's row failed") << -2 << int(SyncCode::LocalStateError) << "F";
}

void TestSyncManagerPass::accountFailures()
{
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, diskStatus);

    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    SyncManager &engine = bench.engine();
    const QVariantMap account = bench.api().accountInfo();
    if (status == 0)
        bench.dropConnection(accountInfo);
    else if (status == -1)
        bench.api().setAccountValue(QStringLiteral("rootId"), QStringLiteral("ROOT2"));
    else if (status == -2)
        bench.api().setAccountValue(QStringLiteral("diskId"), QStringLiteral("DISK2"));
    else
        bench.failStatus(accountInfo, status);

    // A full pass with neither flag set still requests the account, as the full rows of the first
    // test show, so every row fails at that step.
    QVERIFY(!engine.sync(true, false, false));
    QCOMPARE(engine.result.code, code);
    QCOMPARE(bench.diskStatus(), diskStatus);
    // The engine takes the new root id, so the next server pass finds the old root row only by its
    // path and ends with CloudReset.
    if (status == -1) {
        // The next pass finds the old root only by path and resets.
        QCOMPARE(engine.rootId, QStringLiteral("ROOT2"));
        QSignalSpy reset(&engine, &SyncManager::reset);
        QVERIFY(!engine.sync(false, false, true));
        QCOMPARE(engine.result.code, int(SyncCode::CloudReset));
        QCOMPARE(reset.count(), 1);
    }
    // With a changed disk id the engine clears its own disk id.
    if (status == -2)
        QVERIFY(engine.diskId.isEmpty());
    bench.api().setAccountValue(QStringLiteral("rootId"), account.value(QStringLiteral("rootId")));
    bench.api().setAccountValue(QStringLiteral("diskId"), account.value(QStringLiteral("diskId")));
}

// listLength is the length query of the one history-list request; 0 means no list request at all.
void TestSyncManagerPass::catchUpCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("passOk");
    QTest::addColumn<int>("listLength");   // length asked of the catch-up list; 0: none asked

    QTest::newRow("nothing pending: no list") << 0 << true << 0;
    QTest::newRow("one pending") << 1 << true << 1;
    // 1000 pending changes are still replayed in a single list request of length 1000; one more
    // fails the pass before any list request.
    QTest::newRow("1000 pending are replayed") << 1000 << true << 1000;
    QTest::newRow("1001 pending fail the pass") << 1001 << false << 0;
}

// The capture is created before the bench, so log lines written during setup and during the pass
// are both collected.
void TestSyncManagerPass::catchUpCount()
{
    QFETCH(int, count);
    QFETCH(bool, passOk);
    QFETCH(int, listLength);

    LogCapture log;
    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    QVERIFY(bench.makeLocal("b.txt=new here"));   // the upload changes the database
    answerHistoryCount(bench, count);
    bench.http().clearRequests();

    SyncManager &engine = bench.engine();
    // A local-only pass still asks for the history count exactly once, since the upload changed
    // the database.
    QCOMPARE(engine.sync(false, true, false), passOk);
    QCOMPARE(countRequests(bench, historyCount), 1);
    const QList<StandInRequest> lists = requestsUnder(bench, historyList);
    QCOMPARE(lists.size(), listLength > 0 ? 1 : 0);
    if (listLength > 0)
        QCOMPARE(lists.first().query.queryItemValue("length"), QString::number(listLength));
    QCOMPARE(engine.lastPassOk, passOk);
    QCOMPARE(bench.diskStatus(), passOk ? QStringLiteral("G") : QStringLiteral("F"));
    // Too many pending changes end the pass with ProtocolError and exactly one "sync error(max
    // hc)" log line.
    if (!passOk) {
        QCOMPARE(engine.result.code, int(SyncCode::ProtocolError));
        QCOMPARE(log.linesContaining(QStringLiteral("sync error(max hc)")).size(), 1);
    }
    // The upload is done whether or not the catch-up fails.
    QCOMPARE(bench.serverContent("b.txt"), QByteArray("new here"));
}

// The account reports zero for the three counts; after a full pass the engine's fields are still
// above zero, so a zero from the account is not taken as is.
void TestSyncManagerPass::missingAccountCountsKeepUsableValues()
{
    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=a"));
    for (const char *key : {"count_history_for_fullsync", "length_of_fetched_metadata", "notiCount"})
        bench.api().setAccountValue(QString::fromLatin1(key), 0);
    QVERIFY(bench.makeServer("b.txt=b"));

    SyncManager &engine = bench.engine();
    QVERIFY(engine.sync(true, false, false));
    QVERIFY(engine.countHistoryForFullsync > 0);
    QVERIFY(engine.metadataPageLength > 0);
    QVERIFY(engine.notiCount >= 1);
    QVERIFY2(bench.inSync("a.txt=a; b.txt=b"), qPrintable(bench.difference()));

    // A replay with the kept count still takes the server's changes.
    QVERIFY(bench.makeServer("c.txt=c"));
    // A replay after the full pass still picks up the new server file, so the kept counts are
    // usable values.
    QVERIFY(engine.sync(false, false, true));
    QVERIFY2(bench.inSync("a.txt=a; b.txt=b; c.txt=c"), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestSyncManagerPass)
#include "tst_syncmanager_pass.moc"
