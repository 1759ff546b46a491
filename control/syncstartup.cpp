#include "control/syncstartup.h"

#include "common/networkrequest.h"
#include "common/shellintegration.h"
#include "common/utility.h"
#include "control/startupui.h"
#include "control/syncrunrelay.h"
#include "control/syncthread.h"
#include "service/ostralog.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/fileoperations.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSessionManager>
#include <QThread>
#include <QUrl>

SyncStartup *SyncStartup::instance = nullptr;

namespace {

// Marks a probe reply that checkNetwork handled at once: the manager still
// emits finished() for it, which must not count it a second time.
const char kHandledAtOnce[] = "tavoHandledAtOnce";

QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

bool isTrue(const char *key)
{
    return setting(key).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The account whose disk the database knows: the signed-in user, or the
// last one signed in on this PC when no sign-in succeeded in this run.
QString accountId()
{
    const QString id = TavoSession::instance()->userId();
    return id.isEmpty() ? setting("TavoId") : id;
}

struct DiskUser
{
    QString diskId;
    QString syncId;
    QString histId;
    QString status;
    QString path;
};

bool readDiskUser(const QString &tavoId, DiskUser &user)
{
    return SyncDatabase::instance()->getDiskUser(tavoId, user.diskId, user.syncId, user.histId,
                                                user.status, user.path);
}

} // namespace

// Wholesale removal of the sync folder goes only to the trash, and only for
// a path that can be the sync folder at all. Links are resolved too, so no
// other name of "/" or of the home folder passes.
bool SyncStartup::isRemovableSyncFolder(const QString &path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString cleaned = QDir::cleanPath(path);
    QStringList forms {cleaned};
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    if (!canonical.isEmpty())
        forms << canonical;
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    for (const QString &form : std::as_const(forms)) {
        if (form == QLatin1String("/"))
            return false;
        for (const QString &h : {home, canonicalHome}) {
            if (h.isEmpty())
                continue;
            if (form == h || h.startsWith(form + QLatin1Char('/')))
                return false;
        }
    }
    return true;
}

SyncStartup::SyncStartup(QObject *parent)
    : QObject(parent)
{
    instance = this;
    qRegisterMetaType<SyncResult>("SyncResult");
    connect(&networkManager, &QNetworkAccessManager::finished, this, &SyncStartup::finished);
    connect(&updateTimer, &QTimer::timeout, this, &SyncStartup::checkUpdate);
    threadFactory.create = [this]() -> QThread * {
        auto *thread = new SyncThread(nullptr);
        thread->setShellNotifier(shellNotifier);
        return thread;
    };
    threadFactory.stop = [](QThread *thread, bool refreshIcons) {
        static_cast<SyncThread *>(thread)->stop(refreshIcons);
    };
    TavoSession::instance()->setStartupControl(this);
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

SyncStartup::~SyncStartup()
{
    stop(true);
    TavoSession::instance()->setStartupControl(nullptr);
    if (instance == this)
        instance = nullptr;
}

void SyncStartup::setSyncThreadFactory(SyncThreadFactory factory)
{
    threadFactory = std::move(factory);
}

void SyncStartup::setShellNotifier(ShellNotifyThread *notifier)
{
    shellNotifier = notifier;
}

// ---- state ------------------------------------------------------------------

void SyncStartup::setState(int nState)
{
    if (nState == currentState)
        return;
    qDebug("set sync state = %d", nState);
    currentState = nState;
    Q_EMIT syncStateChanged(nState);
}

void SyncStartup::syncing()
{
    OstraLog::instance()->sendDaily("TimeUserSyncLog", QStringLiteral("usersync"), QStringLiteral("PCW"));
    qWarning("syncing");
    if (currentState == StartupState::WaitingForNetwork)
        return;
    // Announced again when already syncing: the tray restarts its animation.
    currentState = StartupState::Syncing;
    Q_EMIT syncStateChanged(StartupState::Syncing);
}

void SyncStartup::synced(SyncResult result)
{
    qWarning("synced %d", result.code);
    Q_EMIT syncResult(result);
    switch (result.code) {
    case SyncCode::Ok:
        setState(StartupState::Synced);
        break;
    case SyncCode::NetworkError:
        if (currentState != StartupState::RestartPending && currentState != StartupState::WaitingForNetwork) {
            stop(true);
            waitForNetwork();
        }
        break;
    case SyncCode::ServerError:
    case SyncCode::QuotaExceeded:
    case SyncCode::TooManyItems:
    case SyncCode::DiskFull:
        setState(StartupState::Error);
        break;
    case SyncCode::AuthExpired:
    case SyncCode::CloudReset:
        restart(3000);
        break;
    case SyncCode::ChooseDirection:
        // The scheduler waits for the folder, or the answer, while the
        // direction question is open: nothing syncs meanwhile.
        setState(StartupState::Error);
        break;
    case SyncCode::FullSyncNeeded:
        // The engine asked for a full pass, which the scheduler runs after
        // its back-off: a pass the client owes itself, not a failure, so the
        // tray goes on showing a sync at work until that pass reports.
        if (currentState != StartupState::RestartPending && currentState != StartupState::WaitingForNetwork)
            setState(StartupState::Syncing);
        break;
    default:
        // A failed pass the scheduler retries by itself (an unreachable
        // server, a file in use ...): the pass has ended, so the tray must
        // not go on showing a sync at work.
        setState(StartupState::Error);
        break;
    }
}

// ---- start and stop ---------------------------------------------------------

void SyncStartup::start()
{
    start(true);
}

// The update check, the sign-in and the host label wait for their answers
// in nested event loops, where the tray's pause, an unsync, the program's
// quit or another start can run (a second click on resume, the network
// probe, a delayed start). Each of them moves startEpoch on, a start as it
// begins; this start then ends after the wait that saw it and leaves the
// state and the scheduler as that command left them. Only the newest start
// goes on: an older one would stop the scheduler the newer one made, or
// sync after the newer one's sign-in was refused.
void SyncStartup::start(bool bCheckUpdate)
{
    const quint64 epoch = ++startEpoch;
    stop(false);
    checkDatabase();
    if (bCheckUpdate && !runStartUpdateCheck())
        return;

    firstStart = false;
    if (startOvertaken(epoch))
        return;
    qDebug("SyncStartup initialize");
    if (setting("SyncState") == QLatin1String("false")) {
        qDebug("SyncStartup show wizard");
        if (startupUi().showWizard)
            startupUi().showWizard();
        else
            qDebug("SyncStartup: no setup wizard to show");
        setState(StartupState::NotSetUp);
        return;
    }

    qDebug("SyncStartup login");
    const bool loggedIn = tokenLogin();
    if (startOvertaken(epoch))
        return;
    if (!loggedIn) {
        onLoginFailed();
        return;
    }
    OstraLog::instance()->sendDaily("TimeUserLog", QStringLiteral("user"), QStringLiteral("PCW"));
    setUpHosts();
    if (startOvertaken(epoch))
        return;
    setState(StartupState::Synced);
    startSyncThread();
}

bool SyncStartup::startOvertaken(quint64 epoch) const
{
    if (epoch == startEpoch)
        return false;
    qDebug("SyncStartup: start dropped; paused, unsynced, quitting or started again meanwhile");
    return true;
}

// Every quit of the program (the tray's menu, a forwarded "-close", the
// updater taking over) reaches the application as this event; the nested
// loops of a start that waits end with it.
bool SyncStartup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        ++startEpoch;
    return QObject::eventFilter(watched, event);
}

void SyncStartup::stop()
{
    stop(true);
}

void SyncStartup::stop(bool refreshIcon)
{
    stopSyncThread(refreshIcon);
    setState(StartupState::Stopped);
}

void SyncStartup::stopSyncThread(bool refreshIcon)
{
    // From here on, reports of the run that ends are dropped, also those
    // already queued to its relay: a pause, an unsync or a restart came in
    // between, and a late report would undo it (a restart would arm a
    // start).
    ++runId;
    if (!syncThread)
        return;
    // Cleared first: slots that run while the thread is waited for find no
    // thread to stop again.
    QThread *thread = syncThread;
    syncThread = nullptr;
    // Nothing more of this thread reaches us. Calls queued by others (the
    // engine's progress, say) stay in the queue.
    disconnect(thread, nullptr, this, nullptr);
    disconnect(this, nullptr, thread, nullptr);
    if (runRelay) {
        disconnect(thread, nullptr, runRelay, nullptr);
        // Later, not now: this may run inside one of the relay's own slots.
        runRelay->deleteLater();
        runRelay = nullptr;
    }
    threadFactory.stop(thread, refreshIcon);
    delete thread;
    updateTimer.stop();
}

void SyncStartup::pause()
{
    ++startEpoch;
    stopSyncThread(true);
    qWarning("sync paused");
    setState(StartupState::Paused);
}

void SyncStartup::commitData(QSessionManager &manager)
{
    Q_UNUSED(manager);
    qDebug("commit data");
    stop(false);
    OstraLog::instance()->saveCookies();
}

void SyncStartup::checkDatabase()
{
    SyncDatabase *db = SyncDatabase::instance();
    switch (db->checkAndRepair()) {
    case SyncDatabase::RepairResult::Replaced:
        Q_EMIT dbDamaged();
        break;
    case SyncDatabase::RepairResult::Damaged:
        // The file could not be deleted: go on with it rather than with a
        // closed database, which would make the account look unknown.
        qWarning("db still damaged and not removed; going on with it");
        db->open();
        break;
    default:
        break;
    }
}

bool SyncStartup::runStartUpdateCheck()
{
    if (!updateChecker.check())
        return true;
    if (firstStart) {
        if (updateChecker.runUpdater())
            return false;
    } else {
        announceVersion();
    }
    return !updateChecker.stopSync;
}

void SyncStartup::announceVersion()
{
    if (updateChecker.currentVersion == lastAnnouncedVersion)
        return;
    lastAnnouncedVersion = updateChecker.currentVersion;
    Q_EMIT updateRequest();
}

bool SyncStartup::tokenLogin()
{
    return TavoSession::instance()->tokenLogin(setting("TavoId"), QString(), isTrue("IPSecurity"));
}

void SyncStartup::onLoginFailed()
{
    TavoSession *session = TavoSession::instance();
    qWarning("login failed(%d): %s", session->loginErrorCode(), session->lastError().toUtf8().constData());
    const int networkError = session->networkError();
    if (networkError >= 1 && networkError <= 199) {
        if (isTrue("ChangeProxyInfo")) {
            Q_EMIT checkProxyInfo();
            ConfigStore::instance()->setValue(QStringLiteral("ChangeProxyInfo"), QStringLiteral("false"));
            ConfigStore::instance()->save();
        }
        waitForNetwork();
        return;
    }
    Q_EMIT authRequest();
    setState(StartupState::AuthFailed);
    qDebug("SyncStartup show auth");
    showAuth();
}

void SyncStartup::showAuth()
{
    QString userId = TavoSession::instance()->userId();
    if (userId.isEmpty())
        userId = setting("TavoId");
    if (startupUi().showAuth)
        startupUi().showAuth(userId);
    else
        qDebug("SyncStartup: no setup wizard to show");
}

void SyncStartup::setUpHosts()
{
    const QString server = setting(ConfigKey::Server);
    SyncProtocol::setApiHost(server);
    SyncProtocol protocol;
    QVariant answer;
    if (!protocol.infoHost(answer))
        return;
    const QString label = answer.toString();
    if (label.isEmpty()) {
        SyncProtocol::setHostPrefix(QString());
        return;
    }
    SyncProtocol::setApiHost(label + QLatin1Char('.') + server);
    SyncProtocol::setHostPrefix(label);
}

void SyncStartup::startSyncThread()
{
    // A start that ran inside this one's waits ends this one, so no
    // scheduler should be left here; one that is goes before the new one.
    stopSyncThread(false);
    QThread *thread = threadFactory.create();
    syncThread = thread;
    runRelay = new SyncRunRelay(*this, ++runId);
    connectSyncThread(thread);
    thread->start(QThread::IdlePriority);
    updateTimer.start(updateCheckMs);
}

// By signature, so any thread that declares the scheduler's signals serves
// (tests run a scripted one). What steers the controller goes through the
// run's relay; the tray's notices come straight here.
void SyncStartup::connectSyncThread(QThread *thread)
{
    SyncRunRelay *relay = runRelay;
    connect(thread, SIGNAL(initFailed(int)), relay, SLOT(initFailed(int)), Qt::QueuedConnection);
    connect(thread, SIGNAL(syncing()), relay, SLOT(syncing()), Qt::QueuedConnection);
    connect(thread, SIGNAL(synced(SyncResult)), relay, SLOT(synced(SyncResult)), Qt::QueuedConnection);
    connect(thread, SIGNAL(notify(QVariantMap)), this, SIGNAL(syncNotify(QVariantMap)));
    connect(thread, SIGNAL(serviceUnavailable(QDateTime,QDateTime,QString)), relay,
            SLOT(serviceUnavailable(QDateTime,QDateTime,QString)), Qt::QueuedConnection);
    connect(thread, SIGNAL(restartRequest(int)), relay, SLOT(restartRequest(int)), Qt::QueuedConnection);
    connect(thread, SIGNAL(reset()), relay, SLOT(reset()), Qt::QueuedConnection);
    connect(thread, SIGNAL(showNotification(QString,QString)), this, SLOT(onShowNotification(QString,QString)),
            Qt::QueuedConnection);
    connect(this, SIGNAL(fullSyncRequested()), thread, SLOT(requestFullSync()), Qt::QueuedConnection);
    connect(thread, SIGNAL(showSyncSelect()), relay, SLOT(showSyncSelect()), Qt::QueuedConnection);
    connect(thread, SIGNAL(syncSelectWithdrawn()), relay, SLOT(syncSelectWithdrawn()), Qt::QueuedConnection);
    connect(thread, SIGNAL(requestUnSync(bool)), relay, SLOT(requestUnSync(bool)), Qt::QueuedConnection);
    connect(thread, SIGNAL(showCustomToast(QString)), this, SIGNAL(showCustomToast(QString)));
    if (thread->metaObject()->indexOfSignal("sendOstraLog(QString,QString,QString)") >= 0)
        connect(thread, SIGNAL(sendOstraLog(QString,QString,QString)), this,
                SLOT(onSendOstraLog(QString,QString,QString)), Qt::QueuedConnection);
}

// ---- delayed starts ---------------------------------------------------------

void SyncStartup::restart(int msec)
{
    qDebug("SyncStartup::restart %d", msec);
    if (currentState == StartupState::RestartPending || currentState == StartupState::WaitingForNetwork)
        return;
    stop(true);
    setState(StartupState::RestartPending);
    scheduleStart(msec);
}

void SyncStartup::scheduleStart(qint64 delayMs)
{
    lastStartDelayMs = delayMs;
    armDelayedStart(delayMs, startEpoch);
}

// A single-shot timer holds an int of milliseconds: a longer delay waits in
// steps. A pause, an unsync or another start since the delay was armed drops
// the start: that start is the newer one.
void SyncStartup::armDelayedStart(qint64 remainingMs, quint64 epoch)
{
    const qint64 step = qBound<qint64>(0, remainingMs, qMax<qint64>(1, longestTimerMs));
    QTimer::singleShot(int(step), this, [this, remainingMs, step, epoch] {
        if (epoch != startEpoch) {
            qDebug("SyncStartup: delayed start dropped");
            return;
        }
        if (remainingMs > step) {
            armDelayedStart(remainingMs - step, epoch);
            return;
        }
        start();
    });
}

qint64 SyncStartup::maintenanceDelayMs(qint64 endSecs, qint64 nowSecs, int random)
{
    const qint64 untilEnd = nowSecs < endSecs ? endSecs - nowSecs : 0;
    return (untilEnd + random % 3600 + 1) * 1000;
}

void SyncStartup::onServiceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl)
{
    if (currentState == StartupState::RestartPending || currentState == StartupState::WaitingForNetwork)
        return;
    stop(true);
    setState(StartupState::RestartPending);
    Q_EMIT serviceUnavailable(startTime, endTime, adminUrl);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 end = endTime.isValid() ? endTime.toSecsSinceEpoch() : 0;
    scheduleStart(maintenanceDelayMs(end, now, int(QRandomGenerator::global()->bounded(3600))));
}

// ---- waiting for the network ------------------------------------------------

void SyncStartup::waitForNetwork()
{
    qDebug("SyncStartup::waitForNetwork");
    setState(StartupState::WaitingForNetwork);
    scheduleProbe(networkProbeMs);
}

// One probe timer: a new wait replaces the one pending, so repeated calls
// never run probes side by side.
void SyncStartup::scheduleProbe(int delayMs)
{
    lastProbeDelayMs = delayMs;
    QTimer::singleShot(delayMs, this, [this, epoch = ++probeEpoch] {
        if (epoch == probeEpoch)
            checkNetwork();
    });
}

void SyncStartup::checkNetwork()
{
    qDebug("check network %d", currentState);
    if (currentState != StartupState::WaitingForNetwork)
        return;
    const QUrl page(setting(ConfigKey::WebRootUrl) + QStringLiteral("/tavodisk_html/html/test.html"));
    QNetworkRequest request = makeNetworkRequest(page);
    // A probe that never ends would end the probing: the next one is
    // scheduled from its answer. Stalled this long, it is a failed probe.
    request.setTransferTimeout(networkProbeLimitMs);
    QNetworkReply *reply = networkManager.get(request);
    if (reply->isFinished()) {
        reply->setProperty(kHandledAtOnce, true);
        reply->deleteLater();
        scheduleProbe(networkProbeMs);
    }
}

void SyncStartup::finished(QNetworkReply *pReply)
{
    if (pReply->property(kHandledAtOnce).toBool())
        return;
    const int error = pReply->error();
    pReply->deleteLater();
    qDebug("check network finished %d", error);
    if (currentState != StartupState::WaitingForNetwork)
        return;
    // 0, or an error above 199, is an answer of the host itself.
    if (error == QNetworkReply::NoError || error > 199) {
        networkRetries = 0;
        start(true);
        return;
    }
    if (networkRetries <= 4)
        ++networkRetries;
    scheduleProbe(networkProbeMs << networkRetries);
}

// ---- update check -----------------------------------------------------------

void SyncStartup::checkUpdate()
{
    OstraLog::instance()->sendDaily("TimeUserLog", QStringLiteral("user"), QStringLiteral("PCW"));
    const qint64 renewed = setting("TimeUpdateToken").toLongLong();
    if (QDateTime::fromMSecsSinceEpoch(renewed).date() != QDate::currentDate())
        tokenLogin();   // renews the stored token; the outcome is not needed here
    if (updateChecker.check()) {
        announceVersion();
        if (updateChecker.stopSync) {
            stop(true);
            return;
        }
    }
    DiskUser user;
    if (readDiskUser(TavoSession::instance()->userId(), user)) {
        SyncProtocol protocol;
        protocol.deviceFeed(user.syncId);
    }
}

// ---- relays -----------------------------------------------------------------

void SyncStartup::onReset()
{
    Q_EMIT reset();
}

void SyncStartup::requestFullSync()
{
    syncing();
    Q_EMIT fullSyncRequested();
}

void SyncStartup::onProgress(int type, QString sPath, qint64 bytesProgress, qint64 bytesTotal, int speed)
{
    Q_EMIT progress(type, sPath, bytesProgress, bytesTotal, speed);
}

void SyncStartup::onShowNotification(QString sId, QString sUrl)
{
    Q_EMIT showNotification(sId, sUrl);
}

void SyncStartup::onSendOstraLog(QString sTag, QString sValue, QString sNilIdValue)
{
    OstraLog::instance()->sendClickWithNilId(sTag, sValue, sNilIdValue, false);
}

// ---- engine start-up failures, direction, unsync ----------------------------

void SyncStartup::onInitFailed(int nCode)
{
    switch (nCode) {
    case SyncCode::LocalStateError:
        unsync(false);
        break;
    case SyncCode::DeviceRemoved:
        // Local copies go to the trash only when the server itself said
        // so: a bare 404 from a proxy is no word about this PC.
        if (!deviceGoneConfirmed()) {
            qWarning("device removal not confirmed by the server");
            restart(10000);
            break;
        }
        unsync(true);
        Q_EMIT unsyncRequest();
        break;
    case SyncCode::AuthExpired:
        restart(3000);
        break;
    case SyncCode::AuthRequired:
        stop(true);
        Q_EMIT authRequest();
        qDebug("SyncStartup show auth");
        showAuth();
        setState(StartupState::Error);
        break;
    default:
        restart(10000);
        break;
    }
}

// The device record again, read by this controller: gone when the server
// answers the record with status "N", or answers 404 with a JSON object of
// its own.
bool SyncStartup::deviceGoneConfirmed()
{
    DiskUser user;
    if (!readDiskUser(accountId(), user))
        return true;   // nothing of this PC's disk to lose
    SyncProtocol protocol;
    const QString path = QStringLiteral("/disk/api/0/device/info?device_id=%1&cd=PCW")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(user.syncId)));
    QNetworkReply *reply = protocol.get(QUrl(protocol.apiUrl(path), QUrl::TolerantMode));
    const bool answered = protocol.checkReply(reply, false);
    if (!reply)
        return false;
    if (!reply->isFinished()) {
        reply->abort();
        reply->deleteLater();
        return false;
    }
    const QByteArray body = reply->readAll();
    delete reply;
    QVariant value;
    if (!protocol.parseJson(body, value) || value.typeId() != QMetaType::QVariantMap)
        return false;
    if (answered) {
        return value.toMap().value(QStringLiteral("status")).toString().compare(QLatin1String("N"),
                                                                                Qt::CaseInsensitive) == 0;
    }
    return protocol.httpStatus == 404;
}

void SyncStartup::onSyncToServer()
{
    qWarning("select SyncToServer");
    applySyncDirection(false);
}

void SyncStartup::onSyncFromServer()
{
    qWarning("select SyncFromServer");
    applySyncDirection(true);
}

void SyncStartup::applySyncDirection(bool fromServer)
{
    // The scheduler that asked waits for the folder: it goes before the
    // answer changes the rows and the record, so it never takes the folder
    // answered for as one that came back.
    stopSyncThread(false);
    DiskUser user;
    if (!readDiskUser(TavoSession::instance()->userId(), user))
        return;
    if (fromServer)
        SyncDatabase::instance()->deleteDisk(user.diskId);
    const QFileInfo folder(user.path);
    if (folder.exists() || folder.dir().mkpath(folder.fileName())) {
        // The user was asked about the folder now at the path and chose to
        // sync it: it is the registered folder from now on.
        RegisteredFolder::record(user.path);
        start(true);
        return;
    }
    qWarning("sync failed: mkpath %s", user.path.toUtf8().constData());
    SyncDatabase::instance()->setDiskUserStatus(user.diskId, QStringLiteral("F"));
}

void SyncStartup::unsync(bool bClear)
{
    qWarning("unsync");
    ++startEpoch;
    stop(!bClear);
    qDebug("unsync process");

    DiskUser user;
    if (readDiskUser(accountId(), user)) {
        {
            SyncProtocol protocol;
            QVariantMap device;
            if (protocol.deviceInfo(user.syncId, device)
                && device.value(QStringLiteral("status")).toString().compare(QLatin1String("N"),
                                                                             Qt::CaseInsensitive) != 0) {
                QVariantMap answer;
                protocol.deviceUpdate(user.syncId, device.value(QStringLiteral("name")).toString(),
                                      QStringLiteral("N"), answer);
            }
        }
        SyncDatabase::instance()->setHistId(user.diskId, QString());
        SyncDatabase::instance()->deleteDisk(user.diskId);
        if (bClear)
            clearSyncFolder(user.path);
        else
            setFolderIcon(user.path, 0);
    }

    TavoSession::instance()->forgetAccount();
    setState(StartupState::NotSetUp);
    removeLinksShortcut();
}

void SyncStartup::clearSyncFolder(const QString &path)
{
    // Nor another folder that took the registered one's place.
    const platform::FolderIdentity registered = RegisteredFolder::recorded(path);
    if (!isRemovableSyncFolder(path)
        || (registered.isValid() && !registered.names(platform::identityOfPath(path)))) {
        qWarning("unsync: refused to remove %s", path.toUtf8().constData());
        return;
    }
    sleepMs(unsyncWaitMs);
    if (removeAllFiles(path, true, true))
        return;
    sleepMs(unsyncRetryMs);
    if (!removeAllFiles(path, true, true))
        qWarning("unsync: %s not removed", path.toUtf8().constData());
}
