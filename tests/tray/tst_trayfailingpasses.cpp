// What the tray shows while the cloud cannot be reached: the real start-up
// controller and scheduler run the real engine against the stand-ins, the
// sync API stand-in goes away, and every pass that follows fails. The tray's
// view must then say so, not go on animating "싱크 중 입니다.", and the
// first pass that succeeds again shows the synced look.
#include "control/syncengine.h"
#include "control/syncstartup.h"
#include "control/syncthread.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/loginstandin.h"
#include "support/pushstandin.h"
#include "support/scriptedsyncthread.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "support/traystandins.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/trayviewcontrol.h"

#include <QFile>
#include <QPointer>

namespace {

const QString kUser = QStringLiteral("offlineuser");
const QString kPassword = QStringLiteral("offline secret");
const QString kDisk = QStringLiteral("disk-off");
const QString kDevice = QStringLiteral("dev-off");
constexpr int kWaitMs = 30000;

void setSetting(const char *key, const QString &value)
{
    ConfigStore::instance()->setValue(QString::fromLatin1(key), value);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The tray's look at one moment.
struct Look
{
    int code = -1;
    int state = -1;
    QString tip;
    qint64 icon = 0;
    bool animating = false;
};

} // namespace

class TestTrayFailingPasses : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void unreachableServerShowsFailure();
    void fullPassOwedShowsSyncing();

private:
    void startApi();

    quint16 apiPort = 0;
    std::unique_ptr<SyncApiStandIn> api;
    LoginStandIn login;
    PushStandIn push;
    QString syncFolder;
};

void TestTrayFailingPasses::startApi()
{
    api = apiPort ? std::make_unique<SyncApiStandIn>(apiPort) : std::make_unique<SyncApiStandIn>();
    apiPort = api->http().port();
    api->setAccountValue(QStringLiteral("diskId"), kDisk);
    api->setAccountValue(QStringLiteral("server"), push.host());
    api->setAccountValue(QStringLiteral("port"), QString::number(push.port()));
    api->setDevice({{QStringLiteral("id"), kDevice}, {QStringLiteral("name"), QStringLiteral("my pc")},
                    {QStringLiteral("status"), QStringLiteral("Y")}});
}

void TestTrayFailingPasses::initTestCase()
{
    registerSyncResultTypes();
    HttpStandIn::trustTestAuthority();
    startApi();
    QVERIFY(writeDefaultConfig(login.configEntries(api->hostAndPort())));
    login.addAccount(kUser, kPassword);
    push.answer("USER", {"200 me nick x y"});
    // A stored token, as the wizard leaves it, and a set-up PC.
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, false));
    setSetting("TavoId", kUser);
    setSetting("SyncState", QStringLiteral("true"));
    setSetting("ShowNotification", QStringLiteral("true"));
    // A day's events are sent already: no waits on the click log.
    const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
    for (const char *key : {"TimeUserLog", "TimeUserSyncLog", "TimeUpdateToken"})
        setSetting(key, now);
    syncFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("sync"));
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDisk, kUser, kDevice, syncFolder));
}

void TestTrayFailingPasses::unreachableServerShowsFailure()
{
    SyncStartup startup;
    // The scheduler and engine of the program, with their waits shortened:
    // a local change runs its pass at once, the back-off after a failed pass
    // is about a second.
    SyncStartup::SyncThreadFactory factory;
    factory.create = []() -> QThread * {
        auto *thread = new SyncThread(nullptr);
        thread->localChangeDelayMs = 100;
        thread->backoffRandomMs = 300;
        thread->backoffUnitMs = 700;
        thread->setEngineFactory([]() -> std::unique_ptr<SyncEngine> {
            auto engine = std::make_unique<SyncManagerEngine>();
            engine->engine().protocol.timeoutMs = 20000;
            engine->engine().historyCatchUpWaitMs = 0;
            engine->engine().resetRetryMs = 0;
            return engine;
        });
        return thread;
    };
    factory.stop = [](QThread *thread, bool refreshIcons) { static_cast<SyncThread *>(thread)->stop(refreshIcons); };
    startup.setSyncThreadFactory(factory);

    SyncStartupTrayControl control(&startup);
    RecordingView view;
    MainDialog window(&control, &view);
    TrayContextMgr *tray = window.contextMgr();
    const qint64 failedIcon = tray->icon(TrayContextMgr::IconFailed).cacheKey();

    // Each result as the tray shows it once the controller has reacted to
    // it: the controller announces the result, then the state it leads to,
    // and the tray (connected first) has shown both when this sees the
    // state. The next pass may already be on its way; its start comes
    // after.
    // A result that changes no state is taken as it stands once the
    // controller's slot has returned.
    QList<Look> looks;
    int resultCode = -1;
    auto takeLook = [&] {
        if (resultCode < 0)
            return;
        looks.append({resultCode, startup.state(), view.tip, view.icon.cacheKey(),
                      tray->animationTimer()->isActive()});
        resultCode = -1;
    };
    // Goes before the records it fills, taking its connections and queued
    // calls along.
    QObject watch;
    connect(&startup, &SyncStartup::syncResult, &watch, [&](const SyncResult &result) {
        resultCode = result.code;
        QMetaObject::invokeMethod(&watch, takeLook, Qt::QueuedConnection);
    });
    connect(&startup, &SyncStartup::syncStateChanged, &watch, takeLook);

    startup.start(false);
    QTRY_VERIFY_WITH_TIMEOUT(!looks.isEmpty(), kWaitMs);
    QCOMPARE(looks.first().code, int(SyncCode::Ok));
    QCOMPARE(looks.first().tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n최신내역으로 싱크되었습니다."));

    // The cloud goes down; a new local file asks for a pass, and the
    // scheduler retries every failed one by itself.
    api.reset();
    looks.clear();
    QVERIFY(writeFile(syncFolder + QStringLiteral("/new.txt"), "written while the cloud is down"));
    QTRY_VERIFY_WITH_TIMEOUT(looks.size() >= 2, kWaitMs);
    for (const Look &look : std::as_const(looks)) {
        QCOMPARE(look.code, int(SyncCode::ProtocolError));
        QVERIFY2(!look.animating, qPrintable(QStringLiteral("the icon still animates after a failed pass (state %1, "
                                                           "tooltip \"%2\")")
                                                 .arg(look.state)
                                                 .arg(look.tip.section(QLatin1Char('\n'), 1))));
        QCOMPARE(look.state, int(StartupState::Error));
        QCOMPARE(look.tip, TrayContextMgr::toolTipPrefix()
                               + QStringLiteral("\n서비스 연결이 원활하지 못 해 싱크가 중지되었습니다."));
        QCOMPARE(look.icon, failedIcon);
    }

    // The cloud is back: the next pass sends the file and the synced look
    // returns.
    startApi();
    QTRY_VERIFY_WITH_TIMEOUT(!looks.isEmpty() && looks.last().code == SyncCode::Ok, kWaitMs);
    QCOMPARE(looks.last().state, int(StartupState::Synced));
    QCOMPARE(looks.last().tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n최신내역으로 싱크되었습니다."));
    QVERIFY(!looks.last().animating);
    QVERIFY(api->idOfPath(QStringLiteral("/new.txt")).size() > 0);

    startup.stop(false);
}

// A pass that ends asking for a full pass (another device renamed a folder
// the history cannot follow) is no failure: the scheduler runs the full pass
// after its back-off, and the tray goes on showing a sync at work, also when
// the pass before had failed.
void TestTrayFailingPasses::fullPassOwedShowsSyncing()
{
    SyncStartup startup;
    QPointer<ScriptedSyncThread> scheduler;
    SyncStartup::SyncThreadFactory factory;
    factory.create = [&scheduler]() -> QThread * {
        scheduler = new ScriptedSyncThread;
        return scheduler.data();
    };
    factory.stop = [](QThread *thread, bool) {
        thread->quit();
        thread->wait();
    };
    startup.setSyncThreadFactory(factory);
    SyncStartupTrayControl control(&startup);
    RecordingView view;
    MainDialog window(&control, &view);
    TrayContextMgr *tray = window.contextMgr();
    startup.start(false);
    QVERIFY(scheduler);

    auto pass = [&scheduler](int code) {
        SyncResult result;
        result.setCode(code);
        Q_EMIT scheduler->synced(result);   // queued to the controller
    };
    pass(SyncCode::ProtocolError);
    QTRY_COMPARE_WITH_TIMEOUT(startup.state(), int(StartupState::Error), kWaitMs);
    QCOMPARE(view.icon.cacheKey(), tray->icon(TrayContextMgr::IconFailed).cacheKey());

    pass(SyncCode::FullSyncNeeded);
    QTRY_COMPARE_WITH_TIMEOUT(startup.state(), int(StartupState::Syncing), kWaitMs);
    QCOMPARE(view.tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n최신내역으로 싱크 중 입니다."));
    QVERIFY(tray->animationTimer()->isActive());
    const qint64 frames[] = {tray->icon(TrayContextMgr::IconTransfer1).cacheKey(),
                             tray->icon(TrayContextMgr::IconTransfer2).cacheKey()};
    QVERIFY(view.icon.cacheKey() == frames[0] || view.icon.cacheKey() == frames[1]);

    // The full pass succeeds: the synced look.
    pass(SyncCode::Ok);
    QTRY_COMPARE_WITH_TIMEOUT(startup.state(), int(StartupState::Synced), kWaitMs);
    QVERIFY(!tray->animationTimer()->isActive());
    QCOMPARE(view.icon.cacheKey(), tray->icon(TrayContextMgr::IconGood).cacheKey());
    startup.stop(false);
}

TAVO_TEST_MAIN(TestTrayFailingPasses)
#include "tst_trayfailingpasses.moc"
