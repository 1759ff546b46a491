#include "common/rsasignature.h"
#include "control/startupui.h"
#include "control/syncstartup.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "platform/folderidentity.h"
#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/httpstandin.h"
#include "support/loginstandin.h"
#include "support/scriptedsyncthread.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QPointer>
#include <QSemaphore>
#include <QTimer>
#include <QTcpServer>

#include <atomic>
#include <functional>
#include <memory>
#include <climits>

#include <sys/xattr.h>

// The start-up controller with a scripted scheduler, against the login and
// sync API stand-ins: the state each event leads to, the network probe's
// back-off, delayed starts, the update check at start, unsync and the
// engine's start-up failures.

namespace {

const QString kUser = QStringLiteral("startupuser");
const QString kPassword = QStringLiteral("secret pw");
const QString kDiskId = QStringLiteral("DISK1");
const QString kSyncId = QStringLiteral("DEV1");

// One controller with a scripted scheduler and recorders around it.
struct Harness
{
    // Every thread the controller asks for is recorded, so threads.size() counts the schedulers
    // started. Every stop is recorded too, so stops holds one entry per stop with its refreshIcons
    // flag.
    Harness()
    {
        SyncStartup::SyncThreadFactory factory;
        factory.create = [this]() -> QThread * {
            auto *thread = new ScriptedSyncThread;
            threads.append(thread);
            return thread;
        };
        // The hook runs before quit(). Anything it emits is queued to the controller while the
        // controller is still inside its own stop. resultQueuedAtThePauseIsDropped relies on this.
        factory.stop = [this](QThread *thread, bool refreshIcons) {
            stops.append(refreshIcons);
            if (whileStopping)
                whileStopping(static_cast<ScriptedSyncThread *>(thread));
            // quit() then wait(): the stop returns only once the thread has ended, so isRunning()
            // is false right after a pause or restart.
            thread->quit();
            thread->wait();
        };
        startup.setSyncThreadFactory(factory);
        // Ten minutes, longer than any test function runs, so no probe fires by itself.
        startup.networkProbeMs = 600000;   // a test that wants probes drives them
    }

    // The last thread created, or null when none was made. Because the list holds QPointers, this
    // is also null once the controller has deleted that thread.
    ScriptedSyncThread *running() const
    {
        return threads.isEmpty() ? nullptr : threads.last().data();
    }
    // The first argument of each syncStateChanged emission, in order. Only changes made after the
    // harness was built are seen.
    QList<int> states() const
    {
        QList<int> list;
        for (const QList<QVariant> &arguments : stateSpy)
            list.append(arguments.at(0).toInt());
        return list;
    }

    QList<QPointer<ScriptedSyncThread>> threads;
    QList<bool> stops;
    // Runs in the controller's stop, before the thread ends: what the thread
    // sends at the very moment it is stopped.
    std::function<void(ScriptedSyncThread *)> whileStopping;
    SyncStartup startup;
    // Declared after startup, so the spy is built once the controller exists and is destroyed
    // before it.
    QSignalSpy stateSpy {&startup, &SyncStartup::syncStateChanged};
};

// ConfigStore is a process-wide singleton. Values written here outlive the test function, which is
// why init rewrites the keys tests change.
QString setting(const QString &key)
{
    return ConfigStore::instance()->value(key);
}

void setSetting(const QString &key, const QString &value)
{
    ConfigStore::instance()->setValue(key, value);
}

// The server is closed when it goes out of scope. The returned loopback port then has no listener,
// so a connection to it fails quickly instead of hanging.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// A result with only its code set; the controller's reaction is chosen by this code alone.
SyncResult resultWithCode(int code)
{
    SyncResult result;
    result.setCode(code);
    return result;
}

// Emits a signal of sender from a thread of its own, as the scheduler
// does: the controller gets the call queued.
template<typename Emit>
void emitFromAnotherThread(Emit emitSignal)
{
    // The emissions come from a thread other than the controller's, so auto connections queue
    // them. wait() joins before returning: every call is then sitting in the controller's queue,
    // and none is delivered until this thread next runs its event loop.
    std::unique_ptr<QThread> other(QThread::create(emitSignal));
    other->start();
    other->wait();
}

// Another sender of queued calls to the controller, as the engine's
// progress is.
class ProgressSender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // The same arguments as SyncStartup::onProgress, so it can be connected to that slot with a
    // queued connection.
    void progress(int type, QString sPath, qint64 bytesProgress, qint64 bytesTotal, int speed);
};

} // namespace

// Each private slot is one test function. Those with a _data twin run once per data row, and init
// runs before each run.
class TestSyncStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void startTransitions_data();
    void startTransitions();
    void hostLabel();
    void startOvertakenAtItsWaits_data();
    void startOvertakenAtItsWaits();
    void syncedCodes_data();
    void syncedCodes();
    void syncingAndSameState();
    void threadSignalsReachController();
    void queuedNoticesSurviveAPause();
    void resultQueuedAtThePauseIsDropped_data();
    void resultQueuedAtThePauseIsDropped();
    void initFailedCodes_data();
    void initFailedCodes();
    void unsync_data();
    void unsync();
    void removableSyncFolder_data();
    void removableSyncFolder();
    void probeBackoff();
    void stalledProbeCountsAsFailed();
    void restartPendingKeepsItsStart();
    void delayedStartDropped_data();
    void delayedStartDropped();
    void longDelays();
    void maintenanceWindow_data();
    void maintenanceWindow();
    void syncDirection_data();
    void syncDirection();
    void firstStartRunsUpdater();
    void laterStartAnnouncesAndStops();
    void damagedDatabase();

private:
    void signIn();
    QString makeSyncFolder(const QString &name);
    void useTestKey(UpdateChecker &checker);
    void serveVersion(const QString &version, int stop);

    FakeMachine machine;
    LoginStandIn login;
    SyncApiStandIn api;
    RsaSignature maker;
    QString fakeHome;
    QString updaterPath;
    // wizards and auths are filled by the start-up UI hooks installed in initTestCase. auths holds
    // the user id of each sign-in request.
    int wizards = 0;
    QStringList auths;
    // Counts calls of the update checker's quitApplication hook, installed by useTestKey.
    int quits = 0;
    // Tag and value of each click event the database reports, collected by the hook in
    // initTestCase.
    QList<QPair<QString, QString>> clickEvents;
};

void TestSyncStartup::initTestCase()
{
    // The home folder that unsync must never trash is one of the test's.
    fakeHome = TestEnvironment::instance()->makeFolder(QStringLiteral("home"));
    // Set before any test runs, so every home lookup made in the process after this sees the fake
    // folder.
    qputenv("HOME", fakeHome.toUtf8());

    HttpStandIn::trustTestAuthority();
    ConfigEntries entries = loopbackServers(api.hostAndPort());
    entries.append({QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin()});
    entries.append({QString::fromLatin1(ConfigKey::LogoutServerUrl), login.logoutOrigin()});
    QVERIFY(writeDefaultConfig(entries));
    machine.install();
    login.addAccount(kUser, kPassword);
    TavoSession::Limits limits;
    limits.loginMs = 60000;
    TavoSession::instance()->setLimits(limits);
    // The third argument of the hook is not recorded; damagedDatabase compares only tag and value.
    SyncDatabase::setClickEventHook([this](const QString &tag, const QString &value, const QString &) {
        clickEvents.append({tag, value});
    });
    // The first hook counts wizard openings, the second records the id of each sign-in request;
    // the rows' wizardCount and authCount are checked against these.
    setStartupUi({[this] { ++wizards; }, [this](const QString &id) { auths.append(id); }});

    // The private half signs update URLs in serveVersion; useTestKey gives the public half to a
    // checker.
    QVERIFY(maker.generateKeys());
    updaterPath = TestEnvironment::instance()->makeFolder(QStringLiteral("bin")) + QStringLiteral("/TavoCloudUpdater");
    QFile script(updaterPath);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args\"\n");
    script.close();
    // Owner execute is required, or starting the updater fails the way the missing path in
    // firstStartRunsUpdater does.
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestSyncStartup::init()
{
    wizards = 0;
    auths.clear();
    quits = 0;
    clickEvents.clear();
    api.clearFailures();
    api.setHostLabel(QString());
    api.setVersionInfo({{QStringLiteral("stop"), 0}, {QStringLiteral("curver"), QStringLiteral("1.1.0.45")}});
    // The device known to the server carries kSyncId and status Y. initFailedCodes and unsync
    // change this.
    api.setDevice({{QStringLiteral("id"), kSyncId}, {QStringLiteral("name"), QStringLiteral("my pc")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    login.forceErrorHeader(std::nullopt);
    // SyncProtocol's host and prefix are process-wide. hostLabel prefixes the host, so both are
    // put back here.
    SyncProtocol::setApiHost(api.hostAndPort());
    SyncProtocol::setHostPrefix(QString());
    setSetting(QString::fromLatin1(ConfigKey::WebRootUrl), api.origin());
    setSetting(QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin());
    setSetting(QStringLiteral("ChangeProxyInfo"), QStringLiteral("false"));
    // A day's events are sent already: no waits on the click log.
    const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
    for (const char *key : {"TimeUserLog", "TimeUserSyncLog", "TimeUpdateToken"})
        setSetting(QString::fromLatin1(key), now);
    signIn();
}

// A stored token for the account, as the wizard leaves it.
void TestSyncStartup::signIn()
{
    // On failure QVERIFY returns from signIn only, but the failure is still recorded against the
    // running test.
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, true));
    setSetting(QStringLiteral("TavoId"), kUser);
    setSetting(QStringLiteral("SyncState"), QStringLiteral("true"));
}

// The folder always holds kept.txt, the file later checks use to see whether a folder was kept,
// trashed or removed.
QString TestSyncStartup::makeSyncFolder(const QString &name)
{
    const QString folder = TestEnvironment::instance()->makeFolder(name);
    QFile file(folder + QStringLiteral("/kept.txt"));
    if (file.open(QIODevice::WriteOnly))
        file.write("local copy");
    SyncDatabase *db = SyncDatabase::instance();
    QString diskId, syncId, histId, status, path;
    // If the user already has a disk row, only its path is moved. Otherwise a row under kDiskId
    // and kSyncId is made.
    if (db->getDiskUser(kUser, diskId, syncId, histId, status, path))
        db->setDiskUserPath(kDiskId, folder);
    else
        db->insertDiskUser(kDiskId, kUser, kSyncId, folder);
    // A history id that unsync is expected to clear.
    db->setHistId(kDiskId, QStringLiteral("H42"));
    return folder;
}

void TestSyncStartup::useTestKey(UpdateChecker &checker)
{
    QVERIFY(checker.setPublicKey(QByteArray(maker.exportPublicKeyBase64())));
    // The script from initTestCase; firstStartRunsUpdater swaps in a path that does not exist.
    checker.updaterPath = updaterPath;
    // Counts instead of quitting, so the process keeps running after the updater starts.
    checker.quitApplication = [this] { ++quits; };
}

void TestSyncStartup::serveVersion(const QString &version, int stop)
{
    const QString url = QStringLiteral("http://download.example/setup.exe");
    const QByteArray bytes = url.toUtf8();
    // The update URL is signed with the private key from initTestCase, so a checker set up by
    // useTestKey accepts it. The file signature is a fixed value.
    api.setVersionInfo({{QStringLiteral("stop"), stop},
                        {QStringLiteral("curver"), version},
                        {QStringLiteral("updateurl"), url},
                        {QStringLiteral("urlsig"), QString::fromLatin1(maker.signBase64(bytes.constData(), int(bytes.size())))},
                        {QStringLiteral("updatefilesig"), QStringLiteral("c2ln")}});
}

// ---- start ------------------------------------------------------------------

void TestSyncStartup::startTransitions_data()
{
    QTest::addColumn<QString>("syncState");
    QTest::addColumn<QString>("loginMode");
    QTest::addColumn<bool>("changeProxy");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<int>("wizardCount");
    QTest::addColumn<int>("authCount");
    QTest::addColumn<int>("threadCount");
    QTest::addColumn<bool>("proxyAsked");

    // A row's states list is every state the start emitted, in order; the last one must also be
    // the controller's state afterwards.
    QTest::newRow("not set up") << "false" << "ok" << false << QList<int> {1, 0} << 1 << 0 << 0 << false;
    // Only the exact text "false" means not set up, so "False" leads to a normal start.
    QTest::newRow("\"False\" counts as set up") << "False" << "ok" << false << QList<int> {1, 6} << 0 << 0 << 1 << false;
    QTest::newRow("signed in") << "true" << "ok" << false << QList<int> {1, 6} << 0 << 0 << 1 << false;
    // The forced 404 header refuses the sign-in. The start ends in state 2 with one sign-in
    // request for kUser and no scheduler.
    QTest::newRow("login refused") << "true" << "refused" << false << QList<int> {1, 2} << 0 << 1 << 0 << false;
    // With the login URL on a closed port the sign-in cannot connect, and the start ends waiting
    // for the network.
    QTest::newRow("login without network") << "true" << "network" << false << QList<int> {1, 4} << 0 << 0 << 0 << false;
    QTest::newRow("without network, proxy changed") << "true" << "network" << true << QList<int> {1, 4} << 0 << 0 << 0 << true;
}

void TestSyncStartup::startTransitions()
{
    QFETCH(QString, syncState);
    QFETCH(QString, loginMode);
    QFETCH(bool, changeProxy);
    QFETCH(QList<int>, states);
    QFETCH(int, wizardCount);
    QFETCH(int, authCount);
    QFETCH(int, threadCount);
    QFETCH(bool, proxyAsked);

    setSetting(QStringLiteral("SyncState"), syncState);
    // Set in capitals. When it is set, the start asks once for the proxy check and writes the
    // setting back as "false", as checked further down.
    setSetting(QStringLiteral("ChangeProxyInfo"), changeProxy ? QStringLiteral("TRUE") : QStringLiteral("false"));
    if (loginMode == QLatin1String("refused"))
        login.forceErrorHeader(QByteArray("404 wrong id or password"));
    if (loginMode == QLatin1String("network"))
        setSetting(QString::fromLatin1(ConfigKey::LoginServerUrl),
                   QStringLiteral("https://127.0.0.1:%1").arg(closedPort()));

    Harness harness;
    QSignalSpy authSpy(&harness.startup, &SyncStartup::authRequest);
    QSignalSpy proxySpy(&harness.startup, &SyncStartup::checkProxyInfo);
    // A first start. In every row, including the wizard and the refused sign-in, isFirstStart is
    // false once start returns.
    harness.startup.start(true);

    QCOMPARE(harness.states(), states);
    QCOMPARE(harness.startup.state(), states.last());
    QCOMPARE(wizards, wizardCount);
    QCOMPARE(auths.size(), authCount);
    if (authCount)
        QCOMPARE(auths.first(), kUser);
    QCOMPARE(authSpy.size(), authCount);
    QCOMPARE(harness.threads.size(), threadCount);
    if (threadCount) {
        QVERIFY(harness.running()->isRunning());
        // The scheduler thread is started at idle priority.
        QCOMPARE(harness.running()->priority(), QThread::IdlePriority);
    }
    QCOMPARE(proxySpy.size(), proxyAsked ? 1 : 0);
    if (changeProxy)
        QCOMPARE(setting(QStringLiteral("ChangeProxyInfo")), QStringLiteral("false"));
    QVERIFY(!harness.startup.isFirstStart());
}

void TestSyncStartup::hostLabel()
{
    {
        Harness harness;
        harness.startup.start(false);
        QCOMPARE(SyncProtocol::apiHost(), api.hostAndPort());
        QCOMPARE(SyncProtocol::hostPrefix(), QString());
    }
    api.setHostLabel(QStringLiteral("edge2"));
    Harness harness;
    harness.startup.start(false);
    QCOMPARE(harness.startup.state(), int(StartupState::Synced));
    // With the label "edge2", the label and a dot are put in front of the API host, and the label
    // alone becomes the prefix.
    QCOMPARE(SyncProtocol::apiHost(), QStringLiteral("edge2.") + api.hostAndPort());
    QCOMPARE(SyncProtocol::hostPrefix(), QStringLiteral("edge2"));
    harness.startup.stop(false);
    // Put back at once, not left to the next init, since other code in this test function could
    // still reach the prefixed host.
    SyncProtocol::setApiHost(api.hostAndPort());
}

// A pause, an unsync, the program's quit or another start that comes while
// start() waits for an answer ends the start after that wait: the state and
// the scheduler stay as the command left them. The stand-in holds the
// answer until the command has begun on the controller's thread, inside the
// start's nested wait; only the first request it sees is held, so a start
// run as the command passes its own waits.
void TestSyncStartup::startOvertakenAtItsWaits_data()
{
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<int>("threadCount");
    QTest::addColumn<int>("authCount");
    // Three waits and five commands give fifteen rows. The quit rows expect only state 1, because
    // the start ends before it reaches any state of its own.
    for (const char *wait : {"version", "sign-in", "host label"}) {
        QTest::addRow("pause during the %s wait", wait) << wait << "pause" << QList<int> {1, 8} << 0 << 0;
        QTest::addRow("unsync during the %s wait", wait) << wait << "unsync" << QList<int> {1, 0} << 0 << 0;
        QTest::addRow("quit during the %s wait", wait) << wait << "quit" << QList<int> {1} << 0 << 0;
        // The newer start's scheduler is the one that runs, never stopped
        // and replaced by the older start going on.
        QTest::addRow("start during the %s wait", wait) << wait << "start" << QList<int> {1, 6} << 1 << 0;
        // The newer start's sign-in is refused: the sign-in window stays
        // the outcome, the older start neither signs in again nor syncs.
        QTest::addRow("start refused at sign-in during the %s wait", wait)
            << wait << "start refused" << QList<int> {1, 2} << 0 << 1;
    }
}

void TestSyncStartup::startOvertakenAtItsWaits()
{
    QFETCH(QString, wait);
    QFETCH(QString, command);
    QFETCH(QList<int>, states);
    QFETCH(int, threadCount);
    QFETCH(int, authCount);
    // The folder name joins the first four letters of the wait with the command, spaces made
    // underscores, so every row gets a folder of its own.
    makeSyncFolder(QStringLiteral("overtaken_%1_%2").arg(wait.left(4), QString(command).replace(QLatin1Char(' '), QLatin1Char('_'))));

    Harness harness;
    SyncStartup *startup = &harness.startup;
    LoginStandIn *loginServer = &login;
    // inStart is true only while the outer start() runs. The command copies it into ranInStart,
    // which shows whether it ran inside the start's nested wait.
    bool inStart = false;
    bool ranInStart = false;
    // Shared with the stand-in's thread, which may leave its handler a
    // moment after this row has ended.
    auto begun = std::make_shared<QSemaphore>();
    auto held = std::make_shared<std::atomic<bool>>(false);
    // On the stand-in's thread: hands the command to the controller's
    // thread and answers once it has begun there (the command may itself
    // ask the sync API, as an unsync does).
    auto holdAnswer = [begun, held, startup, loginServer, command, &inStart, &ranInStart] {
        // exchange returns the old value, so only the first request holds. A start issued as the
        // command then passes its own waits without blocking.
        if (held->exchange(true))
            return;
        // Queued to the controller's thread, which is blocked in start()'s nested wait. The
        // command therefore runs inside that wait, not after start() returns.
        QMetaObject::invokeMethod(
            startup,
            [begun, startup, loginServer, command, &inStart, &ranInStart] {
                ranInStart = inStart;
                // Before the held answer goes: it is refused too when it is
                // the sign-in's.
                if (command == QLatin1String("start refused"))
                    loginServer->forceErrorHeader(QByteArray("404 wrong id or password"));
                begun->release();
                if (command == QLatin1String("pause"))
                    startup->pause();
                else if (command == QLatin1String("unsync"))
                    startup->unsync(false);
                else if (command.startsWith(QLatin1String("start")))
                    startup->start(true);
                else
                    QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        begun->tryAcquire(1, 30000);
    };
    auto interceptor = [holdAnswer](const StandInRequest &) {
        holdAnswer();
        return std::optional<StandInReply>();
    };
    if (wait == QLatin1String("version"))
        api.intercept("*", QStringLiteral("/disk/api/1/version"), interceptor);
    else if (wait == QLatin1String("host label"))
        api.intercept("*", QStringLiteral("/info/host"), interceptor);
    else
        login.setBeforeTokenLogin(holdAnswer);

    // Inside the application's loop, where a quit reaches the program.
    QTimer::singleShot(0, startup, [startup, &inStart] {
        inStart = true;
        startup->start(true);
        inStart = false;
        // Ends exec() once start() has returned, in every row including those where the command
        // did not quit.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    // Dropped at once so later tests' sign-ins are not held; the API interceptors are not removed
    // here.
    login.setBeforeTokenLogin(nullptr);

    QVERIFY2(ranInStart, "the command did not run inside the start's wait");
    QCOMPARE(harness.states(), states);
    QCOMPARE(startup->state(), states.last());
    QCOMPARE(harness.threads.size(), threadCount);
    if (threadCount) {
        QVERIFY(harness.running()->isRunning());
        // The newer start's scheduler must still be running and must never have been stopped by
        // the older start carrying on.
        QVERIFY2(harness.stops.isEmpty(), "the newer start's scheduler was stopped");
    }
    QCOMPARE(wizards, 0);
    QCOMPARE(auths.size(), authCount);
}

// ---- pass results -----------------------------------------------------------

void TestSyncStartup::syncedCodes_data()
{
    QTest::addColumn<int>("before");   // 6 running, 3 restart pending, 4 waiting for the network
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<qint64>("startDelay");

    QTest::newRow("0 ok") << 6 << 0 << 6 << false << qint64(-1);
    QTest::newRow("1 network error") << 6 << 1 << 4 << true << qint64(-1);
    // While a restart is pending, a network error stops the scheduler but keeps the pending state
    // and its earlier 600000 ms delay.
    QTest::newRow("1 while a restart is pending") << 3 << 1 << 3 << true << qint64(600000);
    QTest::newRow("1 while waiting for the network") << 4 << 1 << 4 << false << qint64(-1);
    for (int code : {2, 6, 7, 8})
        QTest::addRow("%d error shown", code) << 6 << code << 7 << false << qint64(-1);
    // Codes 11 and 14 stop the scheduler and arrange a new start 3000 ms later.
    for (int code : {11, 14})
        QTest::addRow("%d restart", code) << 6 << code << 3 << true << qint64(3000);
    // A failed pass that the scheduler retries by itself ends in the error
    // state too: nothing syncs meanwhile.
    for (int code : {3, 4, 9, 10, 12, 99})
        QTest::addRow("%d failed pass shown", code) << 6 << code << 7 << false << qint64(-1);
    // A full pass the engine asked for, which the scheduler runs after its
    // back-off, is a sync still at work, not a failure.
    QTest::newRow("5 full pass owed") << 6 << 5 << 5 << false << qint64(-1);
    QTest::newRow("5 full pass owed after an error") << 7 << 5 << 5 << false << qint64(-1);
    QTest::newRow("13 the failed look while the sync waits for the folder") << 6 << 13 << 7 << false << qint64(-1);
    // A clean result after an error brings the controller back to 6.
    QTest::newRow("0 after an error") << 7 << 0 << 6 << false << qint64(-1);
}

void TestSyncStartup::syncedCodes()
{
    QFETCH(int, before);
    QFETCH(int, code);
    QFETCH(int, after);
    QFETCH(bool, stopped);
    QFETCH(qint64, startDelay);

    Harness harness;
    harness.startup.start(false);
    QCOMPARE(harness.startup.state(), int(StartupState::Synced));
    // Each branch puts the controller into the row's before state. A result with code 2 is what
    // leads from 6 to 7.
    if (before == 3)
        harness.startup.restart(600000);
    else if (before == 4)
        harness.startup.waitForNetwork();
    else if (before == 7)
        harness.startup.synced(resultWithCode(2));
    QCOMPARE(harness.startup.state(), before);
    QSignalSpy results(&harness.startup, &SyncStartup::syncResult);

    harness.startup.synced(resultWithCode(code));

    QCOMPARE(harness.startup.state(), after);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).at(0).value<SyncResult>().code, code);
    // Stopped means no scheduler exists or the last one has ended.
    QCOMPARE(harness.running() == nullptr || !harness.running()->isRunning(), stopped);
    // -1 in the rows where no delayed start was asked for.
    QCOMPARE(harness.startup.lastStartDelayMs, startDelay);
    // A network error while running first emits state 1 and then settles in 4.
    if (code == 1 && before == 6)
        QCOMPARE(harness.states().mid(harness.states().size() - 2), (QList<int> {1, 4}));
}

void TestSyncStartup::syncingAndSameState()
{
    Harness harness;
    harness.startup.start(false);
    harness.stateSpy.clear();

    // syncing() emits the syncing state on every call, even when the state is already 5.
    harness.startup.syncing();
    harness.startup.syncing();
    QCOMPARE(harness.states(), (QList<int> {5, 5}));

    // setState with the state already held emits nothing, so the spy keeps its two entries.
    harness.startup.setState(StartupState::Syncing);
    QCOMPARE(harness.stateSpy.size(), 2);

    QSignalSpy fullSpy(&harness.startup, &SyncStartup::fullSyncRequested);
    // The request is announced at once. It reaches the thread's atomic counter only through the
    // thread's own queue, hence the waiting compare.
    harness.startup.requestFullSync();
    QCOMPARE(fullSpy.size(), 1);
    QTRY_COMPARE(harness.running()->fullSyncRequests.load(), 1);

    // While waiting for the network, a syncing report neither changes the state nor emits
    // anything.
    harness.startup.waitForNetwork();
    harness.stateSpy.clear();
    harness.startup.syncing();
    QCOMPARE(harness.startup.state(), int(StartupState::WaitingForNetwork));
    QCOMPARE(harness.stateSpy.size(), 0);
}

void TestSyncStartup::threadSignalsReachController()
{
    Harness harness;
    SyncStartup &startup = harness.startup;
    startup.start(false);
    // Guarded: the restart at the end deletes the thread.
    QPointer<ScriptedSyncThread> thread = harness.running();
    QVERIFY(thread);

    QSignalSpy results(&startup, &SyncStartup::syncResult);
    QSignalSpy notices(&startup, &SyncStartup::syncNotify);
    QSignalSpy select(&startup, &SyncStartup::showSyncSelect);
    QSignalSpy toasts(&startup, &SyncStartup::showCustomToast);
    QSignalSpy notifications(&startup, &SyncStartup::showNotification);
    QSignalSpy resets(&startup, &SyncStartup::reset);
    QSignalSpy progress(&startup, &SyncStartup::progress);

    Q_EMIT thread->syncing();
    QTRY_COMPARE(startup.state(), int(StartupState::Syncing));
    Q_EMIT thread->synced(resultWithCode(SyncCode::Ok));
    QTRY_COMPARE(results.size(), 1);
    QCOMPARE(startup.state(), int(StartupState::Synced));
    Q_EMIT thread->notify({{QStringLiteral("id"), 7}});
    QTRY_COMPARE(notices.size(), 1);
    Q_EMIT thread->showSyncSelect();
    QTRY_COMPARE(select.size(), 1);
    // The vanished folder's pass shows the failed look while the question
    // is open; the sync goes on waiting, and the question goes when the
    // folder is back.
    QSignalSpy withdrawn(&startup, &SyncStartup::syncSelectWithdrawn);
    Q_EMIT thread->synced(resultWithCode(SyncCode::ChooseDirection));
    QTRY_COMPARE(results.size(), 2);
    QCOMPARE(startup.state(), int(StartupState::Error));
    QCOMPARE(harness.threads.size(), 1);
    Q_EMIT thread->syncSelectWithdrawn();
    QTRY_COMPARE(withdrawn.size(), 1);
    Q_EMIT thread->showCustomToast(QStringLiteral("hello"));
    QTRY_COMPARE(toasts.size(), 1);
    QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("hello"));
    Q_EMIT thread->showNotification(QStringLiteral("N1"), QStringLiteral("http://notice"));
    QTRY_COMPARE(notifications.size(), 1);
    QCOMPARE(notifications.at(0).at(1).toString(), QStringLiteral("http://notice"));
    Q_EMIT thread->reset();
    QTRY_COMPARE(resets.size(), 1);
    // A direct call, not a queued one, so the progress signal is already out when the next check
    // runs.
    startup.onProgress(1, QStringLiteral("/a.txt"), 5, 10, 3);
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0).at(3).toLongLong(), 10);

    const int clicksBefore = int(api.clicks().size());
    // The thread's log call is passed on to the sync API as a click request; its third argument
    // arrives as nil_id.
    Q_EMIT thread->sendOstraLog(QStringLiteral("hashfile"), QStringLiteral("PCW.xls"), QStringLiteral("1M"));
    QTRY_COMPARE(int(api.clicks().size()), clicksBefore + 1);
    QCOMPARE(api.clicks().last().queryItemValue(QStringLiteral("nil_id")), QStringLiteral("1M"));

    // A restart asked for by the thread stops it with refreshIcons true, which is the one stop
    // recorded.
    Q_EMIT thread->restartRequest(600000);
    QTRY_COMPARE(startup.state(), int(StartupState::RestartPending));
    QVERIFY(thread.isNull() || !thread->isRunning());
    QCOMPARE(harness.stops, (QList<bool> {true}));
}

// A pause stops the scheduler and takes none of the calls already queued
// to the controller: progress of another sender and the notices the paused
// scheduler relayed just before still reach the tray.
void TestSyncStartup::queuedNoticesSurviveAPause()
{
    Harness harness;
    SyncStartup &startup = harness.startup;
    startup.start(false);
    ScriptedSyncThread *thread = harness.running();
    QSignalSpy progress(&startup, &SyncStartup::progress);
    QSignalSpy notices(&startup, &SyncStartup::syncNotify);
    QSignalSpy notifications(&startup, &SyncStartup::showNotification);
    QSignalSpy toasts(&startup, &SyncStartup::showCustomToast);

    ProgressSender engine;
    // Queued, so progress sent from another thread waits in the controller's queue like the
    // scheduler's own signals.
    connect(&engine, &ProgressSender::progress, &startup, &SyncStartup::onProgress, Qt::QueuedConnection);
    // Everything is queued before pause() runs and is delivered only afterwards, by the waiting
    // compares.
    emitFromAnotherThread([&] {
        Q_EMIT engine.progress(1, QStringLiteral("/a.txt"), 5, 10, 3);
        Q_EMIT thread->notify({{QStringLiteral("id"), 7}});
        Q_EMIT thread->showNotification(QStringLiteral("N1"), QStringLiteral("http://notice"));
        Q_EMIT thread->showCustomToast(QStringLiteral("hello"));
    });
    // The pause comes first, so every notice is still queued while the controller stops the
    // scheduler.
    startup.pause();
    QCOMPARE(startup.state(), int(StartupState::Paused));

    QTRY_COMPARE(progress.size(), 1);
    QTRY_COMPARE(notices.size(), 1);
    QTRY_COMPARE(notifications.size(), 1);
    QTRY_COMPARE(toasts.size(), 1);
    QCOMPARE(startup.state(), int(StartupState::Paused));
}

void TestSyncStartup::resultQueuedAtThePauseIsDropped_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("whileStopping");   // sent as the pause stops the thread, else just before it

    // Four codes, each sent at two moments, give eight rows.
    for (int code : {SyncCode::AuthExpired, SyncCode::NetworkError, SyncCode::Ok, SyncCode::ServerError}) {
        QTest::addRow("code %d queued before the pause", code) << code << false;
        QTest::addRow("code %d sent while the pause stops the thread", code) << code << true;
    }
}

// A result of the paused run, still in the controller's queue when the
// pause is done, steers nothing: no delayed restart (code 11), no wait for
// the network, no state but paused.
void TestSyncStartup::resultQueuedAtThePauseIsDropped()
{
    QFETCH(int, code);
    QFETCH(bool, whileStopping);

    Harness harness;
    SyncStartup &startup = harness.startup;
    startup.start(false);
    ScriptedSyncThread *thread = harness.running();
    QSignalSpy results(&startup, &SyncStartup::syncResult);
    // Both signals are emitted from another thread, so both reach the controller queued and in
    // order.
    const auto sendResult = [code](ScriptedSyncThread *from) {
        emitFromAnotherThread([from, code] {
            Q_EMIT from->syncing();
            Q_EMIT from->synced(resultWithCode(code));
        });
    };
    // In the while-stopping rows the signals are sent from inside the controller's stop; in the
    // others they are already queued when the pause begins.
    if (whileStopping)
        harness.whileStopping = sendResult;
    else
        sendResult(thread);
    // Cleared so the only states counted are those the pause leads to.
    harness.stateSpy.clear();

    startup.pause();
    QTest::qWait(100);   // the queue runs; nothing may come of it

    // Exactly one state, paused: the queued syncing report does not come through either.
    QCOMPARE(harness.states(), (QList<int> {StartupState::Paused}));
    QCOMPARE(results.size(), 0);
    QCOMPARE(startup.lastStartDelayMs, qint64(-1));
    // Still the one scheduler: the dropped result started nothing new.
    QCOMPARE(harness.threads.size(), 1);
}

// ---- the engine's start-up failures and unsync ------------------------------

void TestSyncStartup::initFailedCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("device");   // what the server says of this PC
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("folderKept");
    QTest::addColumn<bool>("forgotten");
    QTest::addColumn<int>("unsyncRequests");
    QTest::addColumn<int>("authRequests");
    QTest::addColumn<qint64>("startDelay");

    // Code 9 forgets the setup and keeps the files, without asking the user or the server.
    QTest::newRow("9 local state: unsync keeping files") << 9 << "Y" << 0 << true << true << 0 << 0 << qint64(-1);
    // Code 10 with the device refused (status N) or unknown to the server trashes the folder and
    // emits one unsync request.
    QTest::newRow("10 device status N") << 10 << "N" << 0 << false << true << 1 << 0 << qint64(-1);
    QTest::newRow("10 device unknown to the server") << 10 << "unknown" << 0 << false << true << 1 << 0 << qint64(-1);
    // A 404 that is only an HTML page, and a 500, are both read as no answer: the folder stays and
    // a start follows in 10000 ms.
    QTest::newRow("10 bare 404 from a proxy") << 10 << "bare 404" << 3 << true << false << 0 << 0 << qint64(10000);
    QTest::newRow("10 no answer") << 10 << "500" << 3 << true << false << 0 << 0 << qint64(10000);
    QTest::newRow("11 auth expired") << 11 << "Y" << 3 << true << false << 0 << 0 << qint64(3000);
    // Code 12 ends in the error state, asks once for a sign-in and schedules no new start.
    QTest::newRow("12 sign-in needed") << 12 << "Y" << 7 << true << false << 0 << 1 << qint64(-1);
    QTest::newRow("3 any other") << 3 << "Y" << 3 << true << false << 0 << 0 << qint64(10000);
}

void TestSyncStartup::initFailedCodes()
{
    QFETCH(int, code);
    QFETCH(QString, device);
    QFETCH(int, after);
    QFETCH(bool, folderKept);
    QFETCH(bool, forgotten);
    QFETCH(int, unsyncRequests);
    QFETCH(int, authRequests);
    QFETCH(qint64, startDelay);

    // The data tag with spaces and colons replaced gives every row a folder of its own.
    const QString folder = makeSyncFolder(QStringLiteral("initfailed_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_')));
    if (device == QLatin1String("N") || device == QLatin1String("Y"))
        api.setDevice({{QStringLiteral("id"), kSyncId}, {QStringLiteral("name"), QStringLiteral("my pc")},
                       {QStringLiteral("status"), device}});
    else if (device == QLatin1String("unknown"))
        api.setDevice({{QStringLiteral("id"), QStringLiteral("OTHER")}});
    else if (device == QLatin1String("bare 404"))
        api.failNext("GET", QStringLiteral("/disk/api/0/device/info"),
                     StandInReply::withStatus(404, "<html><body>Not Found</body></html>"));
    else
        api.failNext("GET", QStringLiteral("/disk/api/0/device/info"), StandInReply::withStatus(500));

    Harness harness;
    // One-millisecond waits and retries keep the unsync steps short.
    harness.startup.unsyncWaitMs = 1;
    harness.startup.unsyncRetryMs = 1;
    harness.startup.start(false);
    QCOMPARE(harness.startup.state(), int(StartupState::Synced));
    QSignalSpy unsyncSpy(&harness.startup, &SyncStartup::unsyncRequest);
    QSignalSpy authSpy(&harness.startup, &SyncStartup::authRequest);

    // Reached through the thread's signal. The waiting compare lets it arrive queued and lets the
    // unsync finish.
    Q_EMIT harness.running()->initFailed(code);
    QTRY_COMPARE(harness.startup.state(), after);

    QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/kept.txt")), folderKept);
    QCOMPARE(QFileInfo::exists(folder), folderKept);
    QCOMPARE(setting(QStringLiteral("SyncState")) == QLatin1String("false"), forgotten);
    QCOMPARE(unsyncSpy.size(), unsyncRequests);
    QCOMPARE(authSpy.size(), authRequests);
    QCOMPARE(auths.size(), authRequests);
    QCOMPARE(harness.startup.lastStartDelayMs, startDelay);
    // Trashed files go under the data home's Trash/files folder, so kept.txt can be found there.
    if (!folderKept) {
        const QString trashed = TestEnvironment::instance()->dataHome() + QStringLiteral("/Trash/files/")
                                + QFileInfo(folder).fileName() + QStringLiteral("/kept.txt");
        QVERIFY2(QFileInfo::exists(trashed), qPrintable(trashed));
    }
}

void TestSyncStartup::unsync_data()
{
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("removed");

    QTest::newRow("keep local copies") << false << "sync folder" << false;
    QTest::newRow("remove local copies") << true << "sync folder" << true;
    // Clearing is asked for, but the folder is the home folder or a relative path, so nothing may
    // be removed.
    QTest::newRow("home folder refused") << true << "home" << false;
    QTest::newRow("relative path refused") << true << "relative" << false;
}

void TestSyncStartup::unsync()
{
    QFETCH(bool, clear);
    QFETCH(QString, where);
    QFETCH(bool, removed);

    QString folder = makeSyncFolder(QStringLiteral("unsync_%1_%2").arg(int(clear)).arg(where.left(3)));
    // The disk row is pointed at the fake home, which gets a kept.txt that must survive the clear.
    if (where == QLatin1String("home")) {
        folder = fakeHome;
        QFile file(folder + QStringLiteral("/kept.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        SyncDatabase::instance()->setDiskUserPath(kDiskId, folder);
    } else if (where == QLatin1String("relative")) {
        SyncDatabase::instance()->setDiskUserPath(kDiskId, QStringLiteral("relative/folder"));
    }

    Harness harness;
    harness.startup.unsyncWaitMs = 1;
    harness.startup.unsyncRetryMs = 1;
    harness.startup.start(false);
    // Cleared so the request check at the end counts only what the second harness sends.
    api.http().clearRequests();

    harness.startup.unsync(clear);

    QCOMPARE(harness.startup.state(), int(StartupState::NotSetUp));
    // The one stop's refreshIcons flag is the opposite of clear.
    QCOMPARE(harness.stops, QList<bool> {!clear});
    // The server's record of the device gets status N and keeps its name.
    QCOMPARE(api.device().value(QStringLiteral("status")).toString(), QStringLiteral("N"));
    QCOMPARE(api.device().value(QStringLiteral("name")).toString(), QStringLiteral("my pc"));
    QCOMPARE(setting(QStringLiteral("SyncState")), QStringLiteral("false"));
    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    // The history id set by makeSyncFolder is cleared.
    QCOMPARE(histId, QString());
    // A relative path points at no folder of the test, so there is nothing to check there.
    if (where != QLatin1String("relative"))
        QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/kept.txt")), !removed);
    QVERIFY(QFileInfo::exists(fakeHome));

    // Already "N" at the server: no second report.
    signIn();
    api.http().clearRequests();
    Harness again;
    again.startup.unsync(false);
    QCOMPARE(api.requests("GET", QStringLiteral("/disk/api/0/device/update")).size(), 0);
}

void TestSyncStartup::removableSyncFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("removable");

    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("removable"));
    const QString link = TestEnvironment::instance()->root() + QStringLiteral("/home-link");
    // A symbolic link to the fake home; it leads to home, so it must be refused like home itself.
    QFile::link(fakeHome, link);
    QTest::newRow("sync folder") << folder << true;
    QTest::newRow("folder inside home") << fakeHome + QStringLiteral("/TavoCloud") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("relative") << QStringLiteral("TavoCloud") << false;
    QTest::newRow("root") << QStringLiteral("/") << false;
    // "/tmp/.." is the root once the dots are resolved.
    QTest::newRow("root spelt with dots") << QStringLiteral("/tmp/..") << false;
    QTest::newRow("home") << fakeHome << false;
    QTest::newRow("home with a slash") << fakeHome + QStringLiteral("/") << false;
    // The test environment's root holds the fake home, and a folder above home is refused.
    QTest::newRow("above home") << TestEnvironment::instance()->root() << false;
    QTest::newRow("link to home") << link << false;
}

void TestSyncStartup::removableSyncFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, removable);
    QCOMPARE(SyncStartup::isRemovableSyncFolder(path), removable);
}

// ---- waiting for the network ------------------------------------------------

void TestSyncStartup::probeBackoff()
{
    Harness harness;
    SyncStartup &startup = harness.startup;
    startup.networkProbeMs = 100000;   // no probe runs by itself; the test drives them
    // The web root is set to a closed port, so every probe fails.
    setSetting(QString::fromLatin1(ConfigKey::WebRootUrl), QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    startup.waitForNetwork();
    QCOMPARE(startup.state(), int(StartupState::WaitingForNetwork));
    // The first wait uses the base delay unchanged.
    QCOMPARE(startup.lastProbeDelayMs, 100000);

    // Each failed probe doubles the delay, from 100000 to 200000 and on up to 3200000. That is
    // 100000 times 2 to the 5th, so it stops rising once the retry count has reached its cap of
    // five.
    const QList<int> delays {200000, 400000, 800000, 1600000, 3200000, 3200000, 3200000};
    for (int i = 0; i < delays.size(); ++i) {
        startup.checkNetwork();
        QTRY_COMPARE(startup.lastProbeDelayMs, delays.at(i));
        QCOMPARE(startup.networkRetryCount(), qMin(i + 1, 5));
    }
    // A new wait does not reset the count.
    startup.waitForNetwork();
    // The count survives a new wait, so the next probe still uses the longest delay.
    QCOMPARE(startup.networkRetryCount(), 5);

    // An answer of the host, even 404 (error 203), counts as reached.
    setSetting(QString::fromLatin1(ConfigKey::WebRootUrl), api.origin());
    startup.checkNetwork();
    // A reached host ends the wait: the scheduler starts (one thread), the state becomes synced
    // and the count goes back to zero.
    QTRY_COMPARE(startup.state(), int(StartupState::Synced));
    QCOMPARE(startup.networkRetryCount(), 0);
    QCOMPARE(harness.threads.size(), 1);

    // Outside state 4 a probe does nothing.
    const int requests = api.http().requestCount();
    // Not in state 4 any more, so this probe must send no request.
    startup.checkNetwork();
    QTest::qWait(50);
    QCOMPARE(api.http().requestCount(), requests);
}

// ---- delayed starts ---------------------------------------------------------

// A probe the host never answers must not end the probing.
void TestSyncStartup::stalledProbeCountsAsFailed()
{
    HttpStandIn web;
    // This request is never answered.
    web.on("GET", QStringLiteral("/tavodisk_html/html/test.html"), StandInReply::stalled());
    Harness harness;
    SyncStartup &startup = harness.startup;
    startup.networkProbeMs = 100000;   // the test drives the probes
    // After 200 ms the probe is given up and counted as failed.
    startup.networkProbeLimitMs = 200;
    setSetting(QString::fromLatin1(ConfigKey::WebRootUrl), web.url(QStringLiteral("/")).toString(QUrl::StripTrailingSlash));
    startup.waitForNetwork();
    startup.checkNetwork();
    // The failed probe doubles the delay to 200000. The long timeout leaves room for the 200 ms
    // limit on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(startup.lastProbeDelayMs, 200000, 30000);
    QCOMPARE(startup.networkRetryCount(), 1);
    QCOMPARE(startup.state(), int(StartupState::WaitingForNetwork));
}

void TestSyncStartup::restartPendingKeepsItsStart()
{
    Harness harness;
    SyncStartup &startup = harness.startup;
    startup.start(false);
    QSignalSpy maintenance(&startup, &SyncStartup::serviceUnavailable);

    // A restart 150 ms away is pending.
    startup.restart(150);
    QCOMPARE(startup.state(), int(StartupState::RestartPending));
    // While it is pending, a later restart and a maintenance notice both leave the 150 ms start as
    // it is, and the notice is not passed on.
    startup.restart(600000);
    startup.onServiceUnavailable(QDateTime::currentDateTime(), QDateTime::currentDateTime().addDays(1), QString());
    QCOMPARE(startup.lastStartDelayMs, 150);
    QCOMPARE(maintenance.size(), 0);
    QCOMPARE(harness.states().last(), int(StartupState::RestartPending));

    // The start arrives after about 150 ms and creates the second scheduler.
    QTRY_COMPARE(startup.state(), int(StartupState::Synced));
    QCOMPARE(harness.threads.size(), 2);
}

void TestSyncStartup::delayedStartDropped_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("after");
    QTest::newRow("pause") << "pause" << 8;
    QTest::newRow("unsync") << "unsync" << 0;
    QTest::newRow("restart queued by the thread, then pause") << "queued restart, pause" << 8;
    QTest::newRow("restart queued by the thread, then unsync") << "queued restart, unsync" << 0;
}

void TestSyncStartup::delayedStartDropped()
{
    QFETCH(QString, action);
    QFETCH(int, after);

    Harness harness;
    harness.startup.start(false);
    // A report the thread sent before the pause or unsync arrives after it.
    if (action.startsWith(QLatin1String("queued restart")))
        Q_EMIT harness.running()->restartRequest(50);
    else
        harness.startup.restart(50);
    if (action.endsWith(QLatin1String("pause")))
        harness.startup.pause();
    else
        harness.startup.unsync(false);
    QCOMPARE(harness.startup.state(), after);
    // Longer than the 50 ms delay, so a start that had survived the action would have run by now.
    QTest::qWait(300);
    QCOMPARE(harness.startup.state(), after);
    // Still the first scheduler: the delayed start was dropped.
    QCOMPARE(harness.threads.size(), 1);
}

void TestSyncStartup::longDelays()
{
    {
        // Re-armed in steps: the start still comes.
        Harness harness;
        // A 90 ms delay with timers of at most 20 ms needs several arms before the start comes.
        harness.startup.longestTimerMs = 20;
        harness.startup.start(false);
        harness.startup.restart(90);
        QTRY_COMPARE(harness.startup.state(), int(StartupState::Synced));
        QCOMPARE(harness.threads.size(), 2);
    }
    // Beyond what a timer holds: the start waits, it does not fire at once.
    Harness harness;
    harness.startup.start(false);
    // Forty days is about 3456000000 ms, more than INT_MAX (2147483647), the most a single timer
    // arm can hold.
    harness.startup.onServiceUnavailable(QDateTime::currentDateTime(),
                                         QDateTime::currentDateTime().addDays(40), QString());
    QVERIFY(harness.startup.lastStartDelayMs > qint64(INT_MAX));
    // The start must not fire at once; it stays pending with the first scheduler.
    QTest::qWait(200);
    QCOMPARE(harness.startup.state(), int(StartupState::RestartPending));
    QCOMPARE(harness.threads.size(), 1);
}

void TestSyncStartup::maintenanceWindow_data()
{
    QTest::addColumn<int>("endOffsetSecs");
    QTest::addColumn<qint64>("lowestMs");
    QTest::addColumn<qint64>("highestMs");
    // The window ends 600 s from now or ended 600 s ago, and the allowed delay range is given in
    // ms.
    QTest::newRow("ends in 10 minutes") << 600 << qint64(600000) << qint64(4201000);
    QTest::newRow("ended 10 minutes ago") << -600 << qint64(1000) << qint64(3600000);
}

void TestSyncStartup::maintenanceWindow()
{
    QFETCH(int, endOffsetSecs);
    QFETCH(qint64, lowestMs);
    QFETCH(qint64, highestMs);

    Harness harness;
    harness.startup.start(false);
    QSignalSpy maintenance(&harness.startup, &SyncStartup::serviceUnavailable);
    const QDateTime begin = QDateTime::currentDateTime().addSecs(-3600);
    const QDateTime end = QDateTime::currentDateTime().addSecs(endOffsetSecs);
    // The window began an hour ago. The end and the URL must reach the serviceUnavailable signal
    // unchanged.
    Q_EMIT harness.running()->serviceUnavailable(begin, end, QStringLiteral("http://admin"));
    QTRY_COMPARE(maintenance.size(), 1);
    QCOMPARE(maintenance.at(0).at(1).toDateTime(), end);
    QCOMPARE(maintenance.at(0).at(2).toString(), QStringLiteral("http://admin"));
    QCOMPARE(harness.startup.state(), int(StartupState::RestartPending));
    const qint64 delay = harness.startup.lastStartDelayMs;
    // The delay is randomly spread, so only its range is checked.
    QVERIFY2(delay >= lowestMs && delay <= highestMs, qPrintable(QString::number(delay)));

    // The bounds of the spread itself.
    QCOMPARE(SyncStartup::maintenanceDelayMs(1000, 400, 0), qint64(601000));
    QCOMPARE(SyncStartup::maintenanceDelayMs(1000, 400, 3599), qint64(4200000));
    QCOMPARE(SyncStartup::maintenanceDelayMs(400, 1000, 0), qint64(1000));
    QCOMPARE(SyncStartup::maintenanceDelayMs(400, 1000, 3599), qint64(3600000));
}

// ---- sync direction ---------------------------------------------------------

void TestSyncStartup::syncDirection_data()
{
    QTest::addColumn<bool>("fromServer");
    QTest::addColumn<QString>("folderState");   // "exists", "unmarked", "gone", "blocked"
    QTest::addColumn<bool>("started");

    QTest::newRow("to server, folder there") << false << "exists" << true;
    QTest::newRow("from server, folder made again") << true << "gone" << true;
    QTest::newRow("from server, the folder's marker gone") << true << "unmarked" << true;
    QTest::newRow("folder cannot be made") << false << "blocked" << false;
}

void TestSyncStartup::syncDirection()
{
    QFETCH(bool, fromServer);
    QFETCH(QString, folderState);
    QFETCH(bool, started);

    QString folder = makeSyncFolder(QStringLiteral("direction_%1_%2").arg(int(fromServer)).arg(folderState));
    // Syncing from the server drops this item from the database, while syncing to the server keeps
    // it; the itemById check shows which happened.
    SyncItem item;
    item.name = QStringLiteral("kept.txt");
    item.id = QStringLiteral("F1");
    item.parentId = QStringLiteral("ROOT");
    item.fullPath = QStringLiteral("/kept.txt");
    QVERIFY(SyncDatabase::instance()->insertItem(kDiskId, item));
    // Recorded first, then the marker removed. Either the extended attribute is removed or, where
    // that fails, the marker file, whichever the platform used.
    if (folderState == QLatin1String("unmarked")) {
        // Registered, then its marker deleted by the user.
        QVERIFY(RegisteredFolder::record(folder));
        QVERIFY(::removexattr(QFile::encodeName(folder).constData(), "user.tavocloud.folder") == 0
                || QFile::remove(folder + QLatin1Char('/') + platform::folderMarkerName()));
        QVERIFY(platform::identityOfPath(folder).marker.isEmpty());
    } else if (folderState == QLatin1String("gone")) {
        QVERIFY(QDir(folder).removeRecursively());
    } else if (folderState == QLatin1String("blocked")) {
        // A file where the folder's parent should be.
        const QString parent = TestEnvironment::instance()->makeFolder(QStringLiteral("blocked_parent"));
        QVERIFY(QDir(parent).removeRecursively());
        QFile file(parent);
        QVERIFY(file.open(QIODevice::WriteOnly));
        folder = parent + QStringLiteral("/TavoCloud");
        QVERIFY(SyncDatabase::instance()->setDiskUserPath(kDiskId, folder));
    }

    Harness harness;
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, QString(), true));
    if (fromServer)
        harness.startup.onSyncFromServer();
    else
        harness.startup.onSyncToServer();

    // One scheduler only when the folder could be used or made again.
    QCOMPARE(harness.threads.size(), started ? 1 : 0);
    QCOMPARE(QFileInfo(folder).isDir(), started);
    if (started) {
        // The folder the user answered for is the registered one, marked.
        const platform::FolderIdentity recorded = RegisteredFolder::recorded(folder);
        QVERIFY2(!recorded.marker.isEmpty(), "the folder was not marked");
        QCOMPARE(platform::identityOfPath(folder), recorded);
    }
    SyncItem found;
    QCOMPARE(SyncDatabase::instance()->itemById(kDiskId, QStringLiteral("F1"), false, found), !fromServer);
    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    // When the folder cannot be made, the disk row's status becomes F.
    if (!started)
        QCOMPARE(status, QStringLiteral("F"));
    // The disk is deleted, so the next makeSyncFolder inserts a new row.
    SyncDatabase::instance()->deleteDisk(kDiskId);
}

// ---- update check at start --------------------------------------------------

void TestSyncStartup::firstStartRunsUpdater()
{
    serveVersion(QStringLiteral("1.1.0.46"), 0);
    {
        Harness harness;
        useTestKey(harness.startup.updateChecker);
        QSignalSpy announced(&harness.startup, &SyncStartup::updateRequest);
        // The updater starts and the quit hook runs once. No scheduler starts, nothing is
        // announced, and the first-start flag stays set.
        harness.startup.start(true);
        QCOMPARE(quits, 1);
        QVERIFY(harness.startup.updateChecker.updaterStarted);
        QCOMPARE(harness.startup.state(), int(StartupState::Stopped));
        QCOMPARE(harness.threads.size(), 0);
        QCOMPARE(announced.size(), 0);
        QVERIFY(harness.startup.isFirstStart());
    }
    // The updater does not start: the client goes on.
    Harness harness;
    useTestKey(harness.startup.updateChecker);
    // Starting the updater fails here, so the start carries on to synced and clears the
    // first-start flag.
    harness.startup.updateChecker.updaterPath = updaterPath + QStringLiteral("-missing");
    harness.startup.start(true);
    QCOMPARE(harness.startup.state(), int(StartupState::Synced));
    QVERIFY(!harness.startup.isFirstStart());
}

void TestSyncStartup::laterStartAnnouncesAndStops()
{
    Harness harness;
    SyncStartup &startup = harness.startup;
    useTestKey(startup.updateChecker);
    startup.start(false);   // past the first start, no update check
    QCOMPARE(startup.state(), int(StartupState::Synced));
    QSignalSpy announced(&startup, &SyncStartup::updateRequest);

    // A newer version with stop 1: the start announces it once and stops without quitting. No new
    // scheduler is made, so the thread count stays at one.
    serveVersion(QStringLiteral("1.1.0.47"), 1);
    startup.start(true);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(startup.state(), int(StartupState::Stopped));
    QCOMPARE(harness.threads.size(), 1);
    QCOMPARE(quits, 0);

    // The same version is announced once; the hourly check stops the sync.
    serveVersion(QStringLiteral("1.1.0.47"), 0);
    startup.start(true);
    QCOMPARE(startup.state(), int(StartupState::Synced));
    serveVersion(QStringLiteral("1.1.0.47"), 1);
    // Stop 1 on the already announced version stops the sync without a second announcement and
    // deletes the scheduler.
    startup.checkUpdate();
    QCOMPARE(announced.size(), 1);
    QCOMPARE(startup.state(), int(StartupState::Stopped));
    QVERIFY(!harness.running());   // stopped and deleted

    // Without an update, "stop" alone keeps the sync going.
    serveVersion(QStringLiteral("1.1.0.45"), 1);
    startup.start(true);
    QCOMPARE(startup.state(), int(StartupState::Synced));
    startup.checkUpdate();
    QCOMPARE(startup.state(), int(StartupState::Synced));
    QCOMPARE(announced.size(), 1);
}

// ---- the database check -----------------------------------------------------

void TestSyncStartup::damagedDatabase()
{
    // Not set up, so each start ends in state 0 and opens the wizard once.
    setSetting(QStringLiteral("SyncState"), QStringLiteral("false"));
    SyncDatabase *db = SyncDatabase::instance();
    const QString path = SyncDatabase::filePath();
    {
        // Closed before overwriting. 8192 bytes of 'G' are not a database file.
        QVERIFY(db->close());
        QFile garbage(path);
        QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
        garbage.write(QByteArray(8192, 'G'));
        garbage.close();

        Harness harness;
        QSignalSpy damaged(&harness.startup, &SyncStartup::dbDamaged);
        harness.startup.start(false);
        // The damage is reported once, with one click event. The file is rebuilt, so the integrity
        // check passes afterwards.
        QCOMPARE(damaged.size(), 1);
        QCOMPARE(clickEvents, (QList<QPair<QString, QString>> {{QStringLiteral("sqlite"), QStringLiteral("dbDamaged")}}));
        QCOMPARE(harness.startup.state(), int(StartupState::NotSetUp));
        QVERIFY(db->checkIntegrity());
    }
    // A file that cannot be deleted: the start goes on with what there is.
    QVERIFY(db->close());
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    Harness harness;
    QSignalSpy damaged(&harness.startup, &SyncStartup::dbDamaged);
    harness.startup.start(false);
    // Removed after the start, so reopening the database below can succeed.
    QDir(path).removeRecursively();
    QCOMPARE(damaged.size(), 0);
    QCOMPARE(harness.startup.state(), int(StartupState::NotSetUp));
    QCOMPARE(wizards, 2);   // once in each half
    // Reopened so later test functions have the database.
    QVERIFY(db->open());
}

// The moc include that follows builds the Q_OBJECT classes of this file, ProgressSender and
// TestSyncStartup.
TAVO_TEST_MAIN(TestSyncStartup)
#include "tst_syncstartup.moc"
