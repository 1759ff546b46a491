#include "control/syncthread.h"
#include "control/synctavoonthread.h"
#include "service/syncprotocol.h"
#include "store/syncdatabase.h"
#include "support/logcapture.h"
#include "support/pushstandin.h"
#include "support/queuedspy.h"
#include "support/scriptedengine.h"
#include "support/scriptedscheduler.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>

#include <atomic>
#include <limits>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

// The scheduler with a scripted engine and shortened timers. The scripted
// engine's push address is a closed port unless a test says otherwise, so
// the push thread fails at once and its first report runs the first pass.
class TestSyncThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void watcherReportsWithinTheDebounceGiveOnePass();
    void realFolderChangeRunsALocalPass();
    void reportDuringBackoffKeepsTheBackoff();
    void passAskedForDuringAPassRunsOnceAfterIt();
    void fullPassAfterNineFailures_data();
    void fullPassAfterNineFailures();
    void userFullSyncIsOverriddenByFailureReason();
    void localPassWhileServerPassIsOwed();
    void requestSyncFlagIsTheLastOne_data();
    void requestSyncFlagIsTheLastOne();
    void fileInUseDefersWithoutCallingTheEngine();
    void initFailure_data();
    void initFailure();
    void stopRightAfterStart_data();
    void stopRightAfterStart();
    void stopBeforeStartOnlyMarks();
    void backoffNeverOverflows_data();
    void backoffNeverOverflows();
    void failedReconnectsPassOnEveryFifth();
    void connectedChannelHourlyCheck_data();
    void connectedChannelHourlyCheck();
    void dropAndReconnect();
    void failedConnectInfoFetchStillRunsTheFirstPass();
    void checkerFindingRunsALocalPass();
    void checkerRetriesButNeverDuringAPass();
    void vanishedFolderQuestionWithdraws_data();
    void vanishedFolderQuestionWithdraws();
    void driveAwayHoldsNothingBack_data();
    void driveAwayHoldsNothingBack();
    void driveInsideStartsPasses_data();
    void driveInsideStartsPasses();

private:
    bool ownNamespace = false;
};

namespace {

using Scheduler = ScriptedScheduler;

EngineScript::Outcome failure(int code, bool badGateway = false)
{
    EngineScript::Outcome outcome;
    outcome.ok = false;
    outcome.code = code;
    outcome.badGateway = badGateway;
    return outcome;
}

EngineScript::Outcome success(int durationMs = 0)
{
    EngineScript::Outcome outcome;
    outcome.durationMs = durationMs;
    return outcome;
}

} // namespace

void TestSyncThread::initTestCase()
{
    // A mount namespace of this thread, which the schedulers' threads
    // started from it share: a mount made there is seen by nothing outside.
    ownNamespace = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    registerSyncResultTypes();
    QVERIFY(SyncDatabase::instance()->open());
    SyncDatabase::instance()->createTables();
}

void TestSyncThread::watcherReportsWithinTheDebounceGiveOnePass()
{
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("debounce")));
    s.thread->localChangeDelayMs = 800;
    s.start();
    QVERIFY(s.waitPasses(1));
    QCOMPARE(s.script->calls().at(0).local, true);
    QCOMPARE(s.script->calls().at(0).server, true);

    const qint64 reported = QDateTime::currentMSecsSinceEpoch();
    s.post([](SyncThread &t) { t.directoryChanged(QStringLiteral("/a")); });
    s.post([](SyncThread &t) { t.directoryChanged(QStringLiteral("/b")); });
    QVERIFY(s.waitPasses(2));
    const EngineScript::Pass pass = s.script->calls().at(1);
    QVERIFY2(pass.startedMs - reported >= 700, qPrintable(QString::number(pass.startedMs - reported)));
    QCOMPARE(pass.local, true);
    QCOMPARE(pass.server, false);
    QCOMPARE(pass.full, false);
    QTest::qWait(1200);
    QCOMPARE(s.script->passCount(), 2);
}

void TestSyncThread::realFolderChangeRunsALocalPass()
{
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("watched"));
    Scheduler s(root);
    s.start();
    QVERIFY(s.waitPasses(1));
    QTest::qWait(200);   // the watcher is set up before the loop runs; give it the first pass's time
    QFile file(root + QStringLiteral("/new.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QVERIFY(s.waitPasses(2));
    QCOMPARE(s.script->calls().at(1).local, true);
}

void TestSyncThread::reportDuringBackoffKeepsTheBackoff()
{
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("backoff")));
    s.script->passes = {success(), failure(SyncCode::ProtocolError)};
    s.script->retryIntervalSecs = 1;
    s.thread->backoffUnitMs = 1200;   // one failure: a 1.2 s back-off
    s.thread->localChangeDelayMs = 100;
    s.start();
    QVERIFY(s.waitPasses(1));
    s.post([](SyncThread &t) { t.syncOnTavoOn(); });
    QVERIFY(s.waitPasses(2));
    const qint64 failedAt = s.script->calls().at(1).startedMs;
    QTest::qWait(50);
    s.post([](SyncThread &t) { t.directoryChanged(QString()); });
    QVERIFY(s.waitPasses(3));
    const qint64 gap = s.script->calls().at(2).startedMs - failedAt;
    QVERIFY2(gap >= 1100, qPrintable(QString::number(gap)));
    QCOMPARE(s.script->calls().at(2).local, true);
}

void TestSyncThread::passAskedForDuringAPassRunsOnceAfterIt()
{
    LogCapture log;
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("busy")));
    s.script->passes = {success(), success(800)};
    // Asked for from the long pass itself, so the requests come while it
    // runs however late this thread gets to run.
    std::atomic_int passes{0};
    s.script->onPass = [&s, &passes](const EngineScript::Pass &) {
        if (++passes != 2)
            return;
        s.post([](SyncThread &t) { t.syncOnTavoOn(); });
        s.post([](SyncThread &t) { t.syncOnTavoOn(); });
    };
    s.start();
    QVERIFY(s.waitPasses(1));
    s.post([](SyncThread &t) { t.directoryChanged(QString()); });
    QVERIFY(s.waitPasses(3));
    const QList<EngineScript::Pass> calls = s.script->calls();
    QVERIFY(calls.at(2).startedMs - calls.at(1).startedMs >= 800);
    QCOMPARE(calls.at(2).server, true);
    QVERIFY(!log.linesContaining(QStringLiteral("register sync later")).isEmpty());
    QTest::qWait(800);
    QCOMPARE(s.script->passCount(), 3);
}

void TestSyncThread::fullPassAfterNineFailures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("badGateway");
    QTest::addColumn<bool>("tenthIsFull");
    QTest::newRow("protocol errors") << int(SyncCode::ProtocolError) << false << true;
    QTest::newRow("access errors") << int(SyncCode::AccessError) << false << false;
    QTest::newRow("502 answers do not count") << int(SyncCode::ProtocolError) << true << false;
}

void TestSyncThread::fullPassAfterNineFailures()
{
    QFETCH(int, code);
    QFETCH(bool, badGateway);
    QFETCH(bool, tenthIsFull);
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("nine")));
    for (int i = 0; i < 9; ++i)
        s.script->passes.append(failure(code, badGateway));
    s.thread->accessRetryMs = 20;
    s.start();
    QVERIFY(s.waitPasses(10));
    const QList<EngineScript::Pass> calls = s.script->calls();
    for (int i = 0; i < 9; ++i)
        QVERIFY2(!calls.at(i).full, qPrintable(QString::number(i)));
    QCOMPARE(calls.at(9).full, tenthIsFull);
    QCOMPARE(calls.at(9).fullSyncReason, tenthIsFull ? QStringLiteral("FRF") : QString());
}

void TestSyncThread::userFullSyncIsOverriddenByFailureReason()
{
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("urf")));
    s.start();
    QVERIFY(s.waitPasses(1));
    s.post([](SyncThread &t) { t.requestFullSync(); });
    QVERIFY(s.waitPasses(2));
    QCOMPARE(s.script->calls().at(1).full, true);
    QCOMPARE(s.script->calls().at(1).fullSyncReason, QStringLiteral("URF"));
}

void TestSyncThread::localPassWhileServerPassIsOwed()
{
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("owed")));
    s.script->passes = {failure(SyncCode::ProtocolError), success(), success()};
    QueuedSpy synced(s.thread.get(), &SyncThread::synced);
    s.start();
    QVERIFY(s.waitPasses(3));
    QTRY_COMPARE_WITH_TIMEOUT(synced.count(), 3, 5000);
    const QList<EngineScript::Pass> calls = s.script->calls();
    QCOMPARE(calls.at(1).local, true);    // the local change the failed pass left
    QCOMPARE(calls.at(1).server, false);
    QCOMPARE(calls.at(2).local, false);
    QCOMPARE(calls.at(2).server, true);   // the server pass still owed
    QCOMPARE(synced.at(0).at(0).value<SyncResult>().code, int(SyncCode::ProtocolError));
    QCOMPARE(synced.at(1).at(0).value<SyncResult>().code, int(SyncCode::ProtocolError));
    QCOMPARE(synced.at(2).at(0).value<SyncResult>().code, int(SyncCode::Ok));
}

void TestSyncThread::requestSyncFlagIsTheLastOne_data()
{
    QTest::addColumn<QList<bool>>("requests");
    QTest::addColumn<bool>("full");
    QTest::newRow("true") << QList<bool>{true} << true;
    QTest::newRow("true, then false") << QList<bool>{true, false} << false;
    QTest::newRow("false, then true") << QList<bool>{false, true} << true;
}

void TestSyncThread::requestSyncFlagIsTheLastOne()
{
    QFETCH(QList<bool>, requests);
    QFETCH(bool, full);
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("request")));
    s.start();
    QVERIFY(s.waitPasses(1));
    // A pending local pass keeps the requests from running one at once.
    s.post([](SyncThread &t) { t.directoryChanged(QString()); });
    for (bool request : requests)
        s.post([request](SyncThread &t) { t.onRequestSync(request); });
    QVERIFY(s.waitPasses(2));
    QCOMPARE(s.script->calls().at(1).full, full);
    QCOMPARE(s.script->calls().at(1).server, false);
}

void TestSyncThread::fileInUseDefersWithoutCallingTheEngine()
{
    LogCapture log;
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("inuse"));
    const QString path = root + QStringLiteral("/held.txt");
    auto held = std::make_unique<QFile>(path);
    QVERIFY(held->open(QIODevice::WriteOnly));
    held->write("held");
    held->flush();
    // Held open for writing and locked: in use by any test the platform makes.
    QCOMPARE(::flock(held->handle(), LOCK_EX | LOCK_NB), 0);

    Scheduler s(root);
    EngineScript::Outcome inUse = failure(SyncCode::AccessError);
    inUse.message = path;
    inUse.direction = SyncDirection::Download;
    s.script->passes = {success(), inUse};
    s.thread->accessRetryMs = 100;
    s.start();
    QVERIFY(s.waitPasses(1));
    s.post([](SyncThread &t) { t.syncOnTavoOn(); });   // a server pass meets the held file
    QVERIFY(s.waitPasses(2));
    QTRY_VERIFY_WITH_TIMEOUT(log.linesContaining(QStringLiteral("held.txt file is using")).size() >= 3, 5000);
    QCOMPARE(s.script->passCount(), 2);

    // Closing the file is a local change too; the owed server pass follows.
    held.reset();
    const auto serverPassAfterRelease = [&s] {
        const QList<EngineScript::Pass> calls = s.script->calls();
        for (int i = 2; i < calls.size(); ++i) {
            if (calls.at(i).server)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(serverPassAfterRelease(), 5000);
}

void TestSyncThread::initFailure_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("reported");
    QTest::newRow("maintenance answer") << int(SyncCode::ProtocolError) << 550 << false;
    QTest::newRow("protocol error") << int(SyncCode::ProtocolError) << 500 << true;
    QTest::newRow("expired login") << int(SyncCode::AuthExpired) << 401 << true;
    QTest::newRow("device removed") << int(SyncCode::DeviceRemoved) << 404 << true;
}

void TestSyncThread::initFailure()
{
    QFETCH(int, code);
    QFETCH(int, httpStatus);
    QFETCH(bool, reported);
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("init")));
    s.script->initOk = false;
    s.script->initCode = code;
    s.script->initHttpStatus = httpStatus;
    QSignalSpy failed(s.thread.get(), &SyncThread::initFailed);
    s.start();
    QVERIFY(s.thread->wait(10000));
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), reported ? 1 : 0);
    if (reported)
        QCOMPARE(failed.at(0).at(0).toInt(), code);
    QCOMPARE(s.script->passCount(), 0);
    QVERIFY(!s.script->engineAlive());
}

void TestSyncThread::stopRightAfterStart_data()
{
    QTest::addColumn<int>("initWaitMs");
    QTest::newRow("init returns at once") << 0;
    QTest::newRow("init waits for the server") << 60000;
}

void TestSyncThread::stopRightAfterStart()
{
    QFETCH(int, initWaitMs);
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("stop"));
    for (int i = 0; i < 100; ++i) {
        Scheduler s(root);
        s.script->initWaitMs = initWaitMs;
        // An idle-priority thread may wait seconds for a core on a loaded
        // machine; what is measured here is the stop, not the scheduler's
        // share of the processor.
        s.start(QThread::InheritPriority);
        if (i % 4 == 1)
            QThread::usleep(200 * i);   // reach later windows now and then
        QElapsedTimer clock;
        clock.start();
        s.thread->stop(false);
        // Well under a second on a quiet machine. What is checked is that
        // the stop never hangs (the init that waits for the server would
        // hold it 60 s), not how fast a loaded machine runs it: the bound
        // leaves room for the idle-priority change checker to get a core.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QStringLiteral("run %1: %2 ms").arg(i).arg(clock.elapsed())));
        QVERIFY(s.thread->isFinished());
        QVERIFY2(!s.script->engineAlive(), qPrintable(QString::number(i)));
    }
}

void TestSyncThread::stopBeforeStartOnlyMarks()
{
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("unstarted")));
    QElapsedTimer clock;
    clock.start();
    s.thread->stop(true);
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(s.script->stopCount(), 0);
    // A start after the stop builds nothing that keeps running.
    s.start();
    QVERIFY(s.thread->wait(5000));
    QCOMPARE(s.script->passCount(), 0);
}

void TestSyncThread::backoffNeverOverflows_data()
{
    QTest::addColumn<int>("retryIntervalSecs");
    QTest::addColumn<int>("delayMs");   // with no random part: one failure x interval x unit, plus 1
    QTest::newRow("one minute") << 60 << 60001;
    QTest::newRow("no interval") << 0 << 1;
    QTest::newRow("clamped to what a timer holds") << std::numeric_limits<int>::max()
                                                   << std::numeric_limits<int>::max();
}

void TestSyncThread::backoffNeverOverflows()
{
    // The delay armed after a failed pass, read back from the scheduler's
    // log; a huge retry interval is clamped, and the scheduler goes on (no
    // pass comes before it).
    QFETCH(int, retryIntervalSecs);
    QFETCH(int, delayMs);
    LogCapture log;
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("clamp-%1").arg(QTest::currentDataTag())));
    s.script->passes = {failure(SyncCode::ProtocolError)};
    s.script->retryIntervalSecs = retryIntervalSecs;
    s.thread->backoffUnitMs = 1000;
    s.start();
    QVERIFY(s.waitPasses(1));
    const QString armed = QStringLiteral("next pass in %1 ms").arg(delayMs);
    QTRY_VERIFY2_WITH_TIMEOUT(!log.linesContaining(QStringLiteral("next pass in")).isEmpty(), "no back-off armed", 30000);
    QCOMPARE(log.linesContaining(QStringLiteral("next pass in")).first(), armed);
    if (delayMs > 1000) {
        QTest::qWait(300);
        QCOMPARE(s.script->passCount(), 1);
    }
    QVERIFY(s.thread->isRunning());
}

void TestSyncThread::failedReconnectsPassOnEveryFifth()
{
    // The test makes each reconnect attempt itself and waits for its
    // failure, so the passes can be counted per attempt.
    LogCapture log;
    PushStandIn push;
    push.setRefuseConnections(true);
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("reconnect")));
    s.script->pushPort = push.port();
    const auto failures = [&log] { return int(log.linesContaining(QStringLiteral("tavoOnDisconnected")).size()); };
    // Runs after everything the scheduler's thread was given before it.
    const auto settle = [&s] {
        auto done = std::make_shared<std::atomic_bool>(false);
        s.post([done](SyncThread &) { *done = true; });
        return QTest::qWaitFor([done] { return done->load(); }, 30000);
    };
    s.start();
    QTRY_COMPARE_WITH_TIMEOUT(failures(), 1, 30000);
    QVERIFY(settle());
    const int first = s.script->passCount();
    QCOMPARE(first, 1);

    QList<int> passesAfter;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        s.post([](SyncThread &thread) { thread.polling(); });
        QTRY_COMPARE_WITH_TIMEOUT(failures(), attempt + 1, 30000);
        QVERIFY(settle());
        passesAfter.append(s.script->passCount() - first);
    }
    s.thread->stop(false);
    QCOMPARE(passesAfter, (QList<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 2}));
}

void TestSyncThread::connectedChannelHourlyCheck_data()
{
    QTest::addColumn<int>("passAfterSecs");
    QTest::addColumn<bool>("passes");
    QTest::newRow("last pass recent: poll only") << 3600 << false;
    QTest::newRow("last pass long ago: poll and pass") << 0 << true;
}

void TestSyncThread::connectedChannelHourlyCheck()
{
    QFETCH(int, passAfterSecs);
    QFETCH(bool, passes);
    PushStandIn push;
    push.answer("USER", {"200 me nick x y"});
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("hourly")));
    s.script->pushPort = push.port();
    s.thread->timedCheckMs = 300;
    s.thread->timedPassAfterSecs = passAfterSecs;
    s.start();
    QVERIFY(s.waitPasses(1));   // the connect runs the first pass
    const int fetchesAfterConnect = s.script->fetchCount();
    QTRY_VERIFY_WITH_TIMEOUT(s.script->fetchCount() >= fetchesAfterConnect + 2, 5000);   // two hourly checks
    if (passes)
        QVERIFY(s.waitPasses(3));
    else
        QCOMPARE(s.script->passCount(), 1);
    QCOMPARE(push.connectionCount(), 1);
}

void TestSyncThread::dropAndReconnect()
{
    PushStandIn push;
    push.answer("USER", {"200 me nick x y"});
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("drop")));
    s.script->pushPort = push.port();
    s.thread->reconnectMs = 200;
    s.start();
    QVERIFY(s.waitPasses(1));
    QVERIFY(push.waitForLines(1));
    const int fetches = s.script->fetchCount();
    push.dropConnections();
    QVERIFY(push.waitForConnections(2, 10000));
    // The reconnect polls the history and runs a pass.
    QVERIFY(s.waitPasses(2));
    QTRY_VERIFY_WITH_TIMEOUT(s.script->fetchCount() > fetches, 5000);
    // Messages of the new connection reach the scheduler.
    QVERIFY(push.waitForLines(2));
    push.sendLine(":disk1 MSG HIST 7");
    QVERIFY(s.waitPasses(3));
    QCOMPARE(s.script->calls().last().server, true);
}

void TestSyncThread::failedConnectInfoFetchStillRunsTheFirstPass()
{
    SyncApiStandIn api;
    SyncProtocol::setApiHost(api.hostAndPort());
    api.failNext("*", QStringLiteral("/disk/api/0/account/info"), StandInReply::withStatus(500), -1);
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("fetch")));
    s.script->accountInfoAgeSecs = 7200;   // stale: the push thread asks the server
    s.thread->reconnectMs = 200;
    s.start();
    QVERIFY(s.waitPasses(1));
    QCOMPARE(s.script->calls().at(0).server, true);
    // Retried: the account request comes again.
    QTRY_VERIFY_WITH_TIMEOUT(api.http().requests(QStringLiteral("/disk/api/0/account/info")).size() >= 2, 5000);
}

void TestSyncThread::checkerFindingRunsALocalPass()
{
    // A file whose size and time match its row but whose content does not:
    // only the change checker run after the first pass can find it.
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("checker"));
    QFile file(root + QStringLiteral("/book.xls"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("changed");
    file.close();
    const QFileInfo info(file.fileName());
    SyncItem row(info.fileName(), false, QStringLiteral("0000000000000000000000000000000000000000"),
                 QStringLiteral("id-book"), QStringLiteral("root"), info.size(), 0, QString(), 0,
                 QDateTime::fromMSecsSinceEpoch(info.lastModified().toMSecsSinceEpoch()), QStringLiteral("rev"),
                 QStringLiteral("/book.xls"));
    QVERIFY(SyncDatabase::instance()->insertItem(QStringLiteral("disk1"), row));

    Scheduler s(root);
    QueuedSpy clickLog(s.thread.get(), &SyncThread::sendOstraLog);
    s.start();
    QVERIFY(s.waitPasses(2));
    QCOMPARE(s.script->calls().at(1).local, true);
    QCOMPARE(s.script->calls().at(1).server, false);
    QTRY_COMPARE(clickLog.count(), 1);
    QCOMPARE(clickLog.at(0).at(0).toString(), QStringLiteral("hashfile"));
    SyncDatabase::instance()->deleteDisk(QStringLiteral("disk1"));
}

// A file the checker cannot read (a named pipe where a row says a file is)
// makes it retry; a retry that falls due while a pass runs its requests
// (they wait in event loops, where timers fire) waits for the end of the
// pass.
void TestSyncThread::checkerRetriesButNeverDuringAPass()
{
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("checker-retry"));
    const QString pipe = root + QStringLiteral("/data.xls");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QFileInfo info(pipe);
    SyncItem row(info.fileName(), false, QStringLiteral("0000000000000000000000000000000000000000"),
                 QStringLiteral("id-data"), QStringLiteral("root"), 0, 0, QString(), 0,
                 QDateTime::fromMSecsSinceEpoch(info.lastModified().toMSecsSinceEpoch()), QStringLiteral("rev"),
                 QStringLiteral("/data.xls"));
    QVERIFY(SyncDatabase::instance()->insertItem(QStringLiteral("disk1"), row));

    LogCapture log;
    Scheduler s(root);
    s.thread->checkerRetryMs = 50;
    s.script->passes = {success(), success(1500)};
    // Whatever the retry timer does meanwhile, the checker is asked for
    // once more while the second pass waits in its requests.
    SyncThread *scheduler = s.thread.get();
    s.script->onPass = [scheduler, passes = std::make_shared<int>(0)](const EngineScript::Pass &) {
        if (++*passes == 2)
            QMetaObject::invokeMethod(scheduler, &SyncThread::startChecker, Qt::QueuedConnection);
    };
    s.start();
    QVERIFY(s.waitPasses(1));
    // The retry path: runs after the first pass, one after another.
    QTRY_VERIFY_WITH_TIMEOUT(log.linesContaining(QStringLiteral("checker skipped some file")).size() >= 2, 30000);
    s.post([root](SyncThread &thread) { thread.directoryChanged(root); });
    QVERIFY(s.waitPasses(2, 30000));
    QTRY_VERIFY_WITH_TIMEOUT(!log.linesContaining(QStringLiteral("scripted pass 2 ends")).isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().lastIndexOf(QStringLiteral("hash checker begin"))
                                 > log.lines().indexOf(QStringLiteral("scripted pass 2 ends")), 30000);
    s.thread->stop(false);

    const QStringList lines = log.lines();
    const qsizetype begins = lines.indexOf(QStringLiteral("scripted pass 2 begins"));
    const qsizetype ends = lines.indexOf(QStringLiteral("scripted pass 2 ends"));
    QVERIFY(begins >= 0 && ends > begins);
    for (qsizetype i = begins; i < ends; ++i)
        QVERIFY2(lines.at(i) != QLatin1String("hash checker begin"), "the checker ran inside a pass");
    QVERIFY(!log.linesContaining(QStringLiteral("hash checker waits for the pass")).isEmpty());
    SyncDatabase::instance()->deleteDisk(QStringLiteral("disk1"));
}

void TestSyncThread::vanishedFolderQuestionWithdraws_data()
{
    // back: what brings the look at the path once the folder is there
    // again: the scheduler's "retry" interval, or a drive "mounted"
    // (the interval then an hour).
    QTest::addColumn<QString>("back");
    QTest::newRow("at the retry interval") << "retry";
    QTest::newRow("when a drive is mounted") << "mounted";
}

// A pass found the registered folder gone (code 13): the question is asked
// once, and while the folder stays away the scheduler looks at the path
// and runs no pass, whatever is asked for; once the folder is back the
// question is withdrawn and the pass covers both sides (the history
// replay), without an answer and without a restart.
void TestSyncThread::vanishedFolderQuestionWithdraws()
{
    QFETCH(QString, back);
    const bool byMount = back == QLatin1String("mounted");
    if (byMount && !ownNamespace)
        QSKIP("no mount namespace of the test's own here");
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("question-%1").arg(back));
    const QString drive = base + QStringLiteral("/drive");
    QVERIFY(QDir().mkpath(drive));
    Scheduler s(base);
    s.thread->folderCheckMs = byMount ? 3600000 : 50;
    s.script->passes = {failure(SyncCode::ChooseDirection)};
    s.script->folderAtPath = false;
    QueuedSpy asked(s.thread.get(), &SyncThread::showSyncSelect);
    QueuedSpy withdrawn(s.thread.get(), &SyncThread::syncSelectWithdrawn);
    s.start();
    QVERIFY(s.waitPasses(1));
    QTRY_COMPARE(asked.count(), 1);

    // Away: what is asked for waits, the question is not asked again.
    s.post([](SyncThread &t) { t.syncOnTavoOn(); });
    s.post([](SyncThread &t) { t.directoryChanged(QString()); });
    if (!byMount)
        QTRY_VERIFY_WITH_TIMEOUT(s.script->folderLookCount() >= 3, 20000);
    QTest::qWait(s.thread->localChangeDelayMs + 200);   // the watcher's pass came due meanwhile
    QCOMPARE(s.script->passCount(), 1);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(withdrawn.count(), 0);

    s.script->folderAtPath = true;
    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH);
    });
    if (byMount) {
        mounted = ::mount("none", QFile::encodeName(drive).constData(), "tmpfs", 0, nullptr) == 0;
        if (!mounted)
            QSKIP(qPrintable(QStringLiteral("no tmpfs here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    }
    QVERIFY(s.waitPasses(2));
    QTRY_COMPARE(withdrawn.count(), 1);
    const EngineScript::Pass pass = s.script->calls().at(1);
    QVERIFY(pass.local && pass.server && !pass.full);
    QCOMPARE(asked.count(), 1);
}

void TestSyncThread::driveAwayHoldsNothingBack_data()
{
    // code: what the server pass ended with (a drive inside away, no room
    // on a drive); trigger: what comes after it; local and server: the
    // flags of the pass it starts, which ends well and says so.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("server");
    const int away = SyncCode::AccessError;
    const int full = SyncCode::DiskFull;
    QTest::newRow("drive away: the other device's notice") << away << "notice" << false << true;
    QTest::newRow("drive away: the user's change") << away << "local change" << true << true;
    QTest::newRow("drive away: a drive mounted") << away << "mount" << true << true;
    QTest::newRow("no room: the other device's notice") << full << "notice" << false << true;
    QTest::newRow("no room: the user's change (room made)") << full << "local change" << true << true;
}

// A server pass ended with code 4 naming a drive inside that is away (or a
// covered folder), or with code 8 (a download refused for want of room):
// the rest synced, so what comes next starts a pass as it does when no
// drive is away, and that pass asks for the server's side still owed (the
// drive's changes, the refused files): when it succeeds, its result is its
// own, not the old code. The retry is an hour here: only the trigger can
// start the pass.
void TestSyncThread::driveAwayHoldsNothingBack()
{
    QFETCH(int, code);
    QFETCH(QString, trigger);
    QFETCH(bool, local);
    QFETCH(bool, server);
    if (trigger == QLatin1String("mount") && !ownNamespace)
        QSKIP("no mount namespace of the test's own here");
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("away-%1").arg(QTest::currentDataTag()));
    const QString drive = root + QStringLiteral("/NAS");
    QVERIFY(QDir().mkpath(drive));
    Scheduler s(root);
    EngineScript::Outcome away = failure(code);
    away.message = drive;
    s.script->passes = {success(), away};
    s.thread->accessRetryMs = 3600000;
    QueuedSpy synced(s.thread.get(), &SyncThread::synced);
    s.start();
    QVERIFY(s.waitPasses(1));
    s.post([](SyncThread &t) { t.syncOnTavoOn(); });
    QVERIFY(s.waitPasses(2));
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 2, 20000);
    QCOMPARE(synced.at(1).at(0).value<SyncResult>().code, code);

    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH);
    });
    if (trigger == QLatin1String("notice")) {
        s.post([](SyncThread &t) { t.syncOnTavoOn(); });
    } else if (trigger == QLatin1String("local change")) {
        s.post([](SyncThread &t) { t.directoryChanged(QString()); });
    } else {
        mounted = ::mount("none", QFile::encodeName(drive).constData(), "tmpfs", 0, nullptr) == 0;
        if (!mounted)
            QSKIP(qPrintable(QStringLiteral("no tmpfs here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    }
    QVERIFY2(s.waitPasses(3, 30000), "the pass waited for the retry");
    const EngineScript::Pass pass = s.script->calls().at(2);
    QCOMPARE(pass.local, local);
    QCOMPARE(pass.server, server);
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 3, 20000);
    QCOMPARE(synced.at(2).at(0).value<SyncResult>().code, int(SyncCode::Ok));
}

void TestSyncThread::driveInsideStartsPasses_data()
{
    // step: what happens while the scheduler is idle after its first pass;
    // passes: the passes there are once its reports are in.
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("passes");
    QTest::newRow("control: a new file in a plain folder") << "plain" << 2;
    QTest::newRow("a drive mounted inside") << "mount" << 2;
    QTest::newRow("a new file on the drive mounted since") << "file" << 3;
    QTest::newRow("the drive unmounted") << "unmount" << 3;
}

// A drive mounted inside the sync folder while nothing else happens: the
// mount starts a pass, a change on the drive starts one as a change
// anywhere else in the folder does, and so does the unmount.
void TestSyncThread::driveInsideStartsPasses()
{
    QFETCH(QString, step);
    QFETCH(int, passes);
    if (step != QLatin1String("plain") && !ownNamespace)
        QSKIP("no mount namespace of the test's own here");
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("inside-%1").arg(QTest::currentDataTag()));
    const QString source = TestEnvironment::instance()->makeFolder(QStringLiteral("inside-source-%1").arg(QTest::currentDataTag()));
    const QString drive = root + QStringLiteral("/NAS");
    QVERIFY(QDir().mkpath(drive));
    Scheduler s(root);
    s.thread->accessRetryMs = 3600000;
    s.start();
    QVERIFY(s.waitPasses(1));
    QTest::qWait(200);   // the watcher is set up before the loop runs; give it the first pass's time

    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH);
    });
    const auto writeOn = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    if (step == QLatin1String("plain")) {
        QVERIFY(writeOn(drive + QStringLiteral("/new.txt")));
    } else {
        mounted = ::mount(QFile::encodeName(source).constData(), QFile::encodeName(drive).constData(), nullptr,
                          MS_BIND, nullptr)
                  == 0;
        if (!mounted)
            QSKIP(qPrintable(QStringLiteral("no bind mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        if (step != QLatin1String("mount")) {
            QVERIFY2(s.waitPasses(2, 30000), "the mount started no pass");
            if (step == QLatin1String("file")) {
                QVERIFY(writeOn(drive + QStringLiteral("/new.txt")));
            } else {
                QCOMPARE(::umount2(QFile::encodeName(drive).constData(), MNT_DETACH), 0);
                mounted = false;
            }
        }
    }
    QVERIFY2(s.waitPasses(passes, 30000), qPrintable(QStringLiteral("%1 passes").arg(s.script->passCount())));
    const EngineScript::Pass pass = s.script->calls().at(passes - 1);
    QVERIFY(pass.local);
}

TAVO_TEST_MAIN(TestSyncThread)
#include "tst_syncthread.moc"
