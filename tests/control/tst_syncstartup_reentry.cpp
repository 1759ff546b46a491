#include "control/syncstartup.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/scriptedsyncthread.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QTimer>

// The controller's waits for the network run nested event loops, in which
// timers (a delayed restart) and forwarded commands (a second start of the
// program resuming a paused PC) can start the sync again. However the starts
// nest, the newest one's scheduler is the one that runs afterwards, and the
// older start makes none.
namespace {

const QString kUser = QStringLiteral("reentryuser");
const QString kPassword = QStringLiteral("reentry secret");

} // namespace

class TestSyncStartupReentry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void startDuringStartLeavesOneScheduler();

private:
    FakeMachine machine;
    SyncApiStandIn api;
    LoginStandIn login;
};

void TestSyncStartupReentry::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    ConfigEntries entries = loopbackServers(api.hostAndPort());
    entries.append({QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin()});
    entries.append({QString::fromLatin1(ConfigKey::LogoutServerUrl), login.logoutOrigin()});
    QVERIFY(writeDefaultConfig(entries));
    machine.install();
    login.addAccount(kUser, kPassword);
    // A set-up PC with a stored sign-in, as the wizard leaves it.
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, true));
    ConfigStore *store = ConfigStore::instance();
    store->setValue(QStringLiteral("TavoId"), kUser);
    store->setValue(QStringLiteral("IPSecurity"), QStringLiteral("true"));
    store->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
}

void TestSyncStartupReentry::startDuringStartLeavesOneScheduler()
{
    int made = 0;
    int running = 0;
    SyncStartup startup;
    SyncStartup::SyncThreadFactory factory;
    factory.create = [&]() -> QThread * {
        ++made;
        ++running;
        return new ScriptedSyncThread;
    };
    factory.stop = [&](QThread *thread, bool) {
        --running;
        thread->quit();
        thread->wait();
    };
    startup.setSyncThreadFactory(factory);

    // The second start runs in the first one's first wait for the network.
    QTimer::singleShot(0, &startup, [&startup] { startup.start(true); });
    startup.start(true);
    QCOMPARE(made, 1);
    QCOMPARE(running, 1);
    QCOMPARE(startup.state(), int(StartupState::Synced));

    startup.stop(true);
    QCOMPARE(running, 0);
}

TAVO_TEST_MAIN(TestSyncStartupReentry)
#include "tst_syncstartup_reentry.moc"
