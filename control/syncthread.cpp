#include "control/syncthread.h"

#include "common/utility.h"
#include "control/ipcthread.h"
#include "control/shellnotifythread.h"
#include "control/syncengine.h"
#include "control/synchashchecker.h"
#include "control/synctavoonthread.h"
#include "platform/folderwatcher.h"
#include "platform/mountwatcher.h"
#include "store/fileoperations.h"
#include "sync/clientownname.h"
#include "platform/threadsignalstack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <limits>

namespace {

constexpr qint64 kAccountInfoFreshSecs = 3600;
constexpr int kRefreshBudgetMs = 500;

quint32 nowSecs()
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}

} // namespace

SyncThread::SyncThread(QObject *parent)
    : QThread(parent),
      syncTimer(new QTimer(this)),
      pollTimer(new QTimer(this)),
      timedCheckTimer(new QTimer(this)),
      checkerRetryTimer(new QTimer(this)),
      folderCheckTimer(new QTimer(this)),
      accessRetryTimer(new QTimer(this))
{
    registerSyncResultTypes();
    timedCheckTimer->setSingleShot(true);
    checkerRetryTimer->setSingleShot(true);
    accessRetryTimer->setSingleShot(true);
    // The timers are children and follow the object into its thread.
    moveToThread(this);
    connect(syncTimer, &QTimer::timeout, this, &SyncThread::syncLater);
    connect(pollTimer, &QTimer::timeout, this, &SyncThread::polling);
    connect(timedCheckTimer, &QTimer::timeout, this, &SyncThread::syncOnTime);
    connect(checkerRetryTimer, &QTimer::timeout, this, &SyncThread::startChecker);
    connect(folderCheckTimer, &QTimer::timeout, this, &SyncThread::checkRegisteredFolder);
    connect(accessRetryTimer, &QTimer::timeout, this, &SyncThread::syncLater);
}

SyncThread::~SyncThread()
{
    stop(false);
}

void SyncThread::setEngineFactory(EngineFactory factory) { engineFactory = std::move(factory); }
void SyncThread::setPushThreadSetup(PushThreadSetup setup) { pushThreadSetup = std::move(setup); }
void SyncThread::setShellNotifier(ShellNotifyThread *notifier) { shellNotifier = notifier; }

void SyncThread::stop(bool refreshIcons)
{
    qDebug("stop sync thread");
    QString root;
    {
        QMutexLocker locker(&stateMutex);
        // run looks at this flag under the same lock before each stage, so
        // a stop that comes before the loop runs ends the thread all the
        // same.
        stopping = true;
        if (!isRunning())
            return;
        if (SyncEngine *engine = manager) {
            root = engine->localRoot();
            engine->stop();
        }
        if (pushThread)
            pushThread->cancelFetch();
        Q_EMIT callQuit();
    }
    wait();
    if (refreshIcons && !root.isEmpty())
        refreshShellIcons(root, tickCount(), kRefreshBudgetMs);
}

void SyncThread::run()
{
    const platform::ThreadSignalStack signalStack;   // the crash handler runs on it
    qDebug("start sync thread");
    // Made before anything can stop the thread: callQuit is queued to this
    // thread, so one emitted before the loop runs ends the loop at once.
    connect(this, &SyncThread::callQuit, this, &SyncThread::quit);

    std::unique_ptr<SyncEngine> engine = engineFactory ? engineFactory() : std::make_unique<SyncManagerEngine>();
    connect(engine.get(), &SyncEngine::notify, this, &SyncThread::notifiction);
    connect(engine.get(), &SyncEngine::serviceUnavailable, this, &SyncThread::serviceUnavailable);
    connect(engine.get(), &SyncEngine::reset, this, &SyncThread::reset);
    connect(engine.get(), &SyncEngine::restartRequest, this, &SyncThread::restartRequest);
    connect(engine.get(), &SyncEngine::modified, this, &SyncThread::syncing);
    {
        QMutexLocker locker(&stateMutex);
        manager = engine.get();
        if (stopping)
            engine->stop();
    }

    const auto dropEngine = [this, &engine] {
        QMutexLocker locker(&stateMutex);
        manager = nullptr;
        engine.reset();
    };

    if (stopping || !engine->init()) {
        const int code = engine->result().code;
        const int httpStatus = engine->lastHttpStatus();
        const bool stopped = stopping || engine->isStopped();
        dropEngine();
        disconnect(this, &SyncThread::callQuit, this, &SyncThread::quit);
        if (stopped) {
            qDebug("finish sync thread");
            return;
        }
        qWarning("syncmanager init failed");
        if (code == SyncCode::ProtocolError && httpStatus == 550) {
            // The maintenance notice has gone out already.
            QCoreApplication::processEvents();
            return;
        }
        Q_EMIT initFailed(code);
        return;
    }

    if (!stopping)
        engine->fetchNotifications();
    startTavoOn();

    const QString root = engine->localRoot();
    platform::FileSystemWatcher fileWatcher;
    // The engine's own working files (the downloads' landing folder and
    // its parts, the markers) start no pass.
    fileWatcher.setIgnoredNames([](const QString &name) { return isClientOwnName(name); });
    watcher = &fileWatcher;
    connect(&fileWatcher, &platform::FileSystemWatcher::directoryChanged, this, &SyncThread::directoryChanged,
            Qt::QueuedConnection);
    fileWatcher.addPath(root);
    qDebug("start file system watcher");
    // A drive mounted again may bring the registered folder back.
    platform::MountWatcher mounts;
    connect(&mounts, &platform::MountWatcher::mountsChanged, this, &SyncThread::onMountsChanged);
    knownMountsRead = platform::readMountIds(knownMounts);

    IPCThread channel;
    if (channel.setRoot(engine->diskId(), root)) {
        channel.start(QThread::InheritPriority);
        if (shellNotifier)
            shellNotifier->setSink([&channel](const QString &path) { channel.sendChangeNotice(path); });
        qDebug("start ipc thread");
    }

    bool runLoop = false;
    {
        QMutexLocker locker(&stateMutex);
        runLoop = !stopping;
    }
    if (runLoop) {
        qDebug("start sync thread event loop");
        exec();
    }
    qDebug("sync thread event loop is finished");
    disconnect(this, &SyncThread::callQuit, this, &SyncThread::quit);
    stopTimers();

    if (shellNotifier)
        shellNotifier->setSink({});
    channel.stop();
    channel.wait();
    qDebug("ipc thread is finished");

    fileWatcher.removePath(root);
    watcher = nullptr;
    qDebug("file system watcher is finished");

    stopTavoOn();
    qDebug("TavoOn Thread is finished");

    if (checker) {
        checker->stop();
        delete checker;
        checker = nullptr;
    }
    qDebug("Hash checker thread is finished");

    dropEngine();
    qDebug("finish sync thread");
}

void SyncThread::stopTimers()
{
    syncTimer->stop();
    pollTimer->stop();
    timedCheckTimer->stop();
    checkerRetryTimer->stop();
    folderCheckTimer->stop();
    accessRetryTimer->stop();
}

void SyncThread::pollNotifications()
{
    if (SyncEngine *engine = manager)
        engine->fetchNotifications();
}

// ---------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------

bool SyncThread::fileStillInUse() const
{
    if (lastStatus.code != SyncCode::AccessError || localChanged || checkerFoundChange || serverChanged)
        return false;
    const QString path = lastStatus.message;
    if (path.isEmpty() || !existsPath(path) || isDirectoryPath(path))
        return false;
    // An upload's source only has to be readable; a download's target must
    // be ours alone.
    if (canOpenFile(path, lastStatus.direction != SyncDirection::Upload))
        return false;
    qDebug("%s file is using", qUtf8Printable(path));
    return true;
}

void SyncThread::runPass()
{
    SyncEngine *engine = manager;
    if (!engine || engine->isStopped())
        return;
    // The question about the vanished folder is open: the folder's return
    // (checkRegisteredFolder) or the answer (a new start) goes on; what is
    // asked for meanwhile stays in the flags.
    if (awaitingFolder) {
        qDebug("sync waits for the registered folder");
        return;
    }
    // The engine waits for replies in local event loops that deliver this
    // thread's timers and slots: a pass asked for meanwhile comes back later.
    if (!passMutex.tryLock()) {
        if (!syncTimer->isActive()) {
            qDebug("register sync later");
            syncTimer->start(busyRetryMs);
        }
        return;
    }
    if (fileStillInUse()) {
        accessRetryTimer->start(accessRetryMs);
        passMutex.unlock();
        return;
    }
    // This pass is the retry.
    accessRetryTimer->stop();

    bool local = false;
    bool server = false;
    bool full = false;
    bool takenLocalChange = false;
    bool takenCheckerChange = false;
    {
        QMutexLocker locker(&stateMutex);
        local = localChanged || checkerFoundChange;
        // After a pass that a drive inside away or a covered folder ended,
        // what comes next (the drive back, the covering mount gone, any
        // local change) asks for the server's side it owes too, so a pass
        // that finds everything in place ends with its own code rather
        // than repeating the old one until the retry. A file that could not
        // come (no room, or not writable) is the engine's to try again: a
        // local change then costs no server request.
        const bool waitsForPlace = (lastStatus.code == SyncCode::AccessError || lastStatus.code == SyncCode::DiskFull)
                                   && !lastEndedOnFilesNotCome;
        server = serverChanged ? true : (local && !waitsForPlace ? false : serverPending);
        if (serverChanged)
            serverPending = true;
        serverChanged = false;
        full = fullSyncRequested;
        // Not after a pass that only a drive, a folder or a file that could
        // not come ended: the rest synced, and a walk of the whole server
        // tree would not bring it.
        if (lastStatus.code != SyncCode::AccessError && lastStatus.code != SyncCode::DiskFull
            && failCount % 10 == 9) {
            full = true;
            engine->setFullSyncReason(QStringLiteral("FRF"));
        }
        fullSyncRequested = false;
        // Taken now rather than cleared after the pass: a change reported
        // while the pass runs must not be forgotten with it.
        takenLocalChange = localChanged;
        takenCheckerChange = checkerFoundChange;
        localChanged = false;
        checkerFoundChange = false;
    }
    if (local || server)
        Q_EMIT syncing();

    bool checkerInterrupted = false;
    if (checker) {
        if (checker->isRunning()) {
            checker->stop();
            --checkerRunCount;   // the interrupted run is repeated later
            checkerInterrupted = true;
        }
        delete checker;
        checker = nullptr;
        ++checkerGeneration;   // its report, if still queued, is stale
    }

    lastPassTime = nowSecs();
    passRunning = true;
    const bool ok = engine->sync(full, local, server);
    passRunning = false;

    {
        QMutexLocker locker(&stateMutex);
        lastEndedOnFilesNotCome = engine->endedOnFilesNotCome();
        // A pass that ended only on files that could not come walked what
        // it was asked to all the same (the engine owes those files): its
        // changes are taken, its server side done.
        if (ok || lastEndedOnFilesNotCome) {
            if (server)
                serverPending = false;
            if (ok && serverPending) {
                // A local-only pass while a server pass is owed reports the
                // earlier outcome again.
                static_cast<SyncStatus &>(engine->result()) = lastStatus;
            }
        } else {
            localChanged = localChanged || takenLocalChange;
            checkerFoundChange = checkerFoundChange || takenCheckerChange;
        }
    }
    passMutex.unlock();
    finishPass(*engine, ok, local, checkerInterrupted);
}

void SyncThread::finishPass(SyncEngine &engine, bool ok, bool local, bool checkerInterrupted)
{
    if (!engine.isStopped())
        Q_EMIT synced(engine.result());
    if (engine.result().code == SyncCode::Ok)
        QCoreApplication::processEvents();
    lastStatus = static_cast<const SyncStatus &>(engine.result());

    if (ok && !serverPending) {
        failCount = 0;
        if (local || checkerInterrupted || checkerOwed)
            startChecker();
        return;
    }

    if (failCount < std::numeric_limits<int>::max() && !engine.badGatewayFailure())
        ++failCount;
    qWarning("sync error = %d", lastStatus.code);
    // A pass asked for while this one ran (a server change announced on
    // the push channel, a local change) is still owed, whatever this one
    // ended with.
    const bool askedMeanwhile = syncTimer->isActive() || serverChanged;
    syncTimer->stop();
    switch (lastStatus.code) {
    case SyncCode::AccessError:
        // The rest of the folder synced: what is asked for meanwhile or
        // later (a notice, a local change) runs as ever, and the retry
        // comes besides.
        qWarning("register sync later on access error");
        accessRetryTimer->start(accessRetryMs);
        if (askedMeanwhile)
            syncTimer->start(busyRetryMs);
        break;
    case SyncCode::FullSyncNeeded:
        fullSyncRequested = true;
        Q_FALLTHROUGH();
    case SyncCode::ProtocolError:
    {
        qWarning("register sync later on protocol error");
        const int delayMs = backoffMs(engine);
        qDebug("next pass in %d ms", delayMs);
        syncTimer->start(delayMs);
        break;
    }
    case SyncCode::DiskFull:
        // The engine owes the refused files and asks for each again in the
        // next pass (a local change, a mount) once its drive has room; the
        // retry finds room made where no change is seen. Like code 4, it
        // holds nothing back.
        qWarning("register sync later on a full drive");
        if (!lastEndedOnFilesNotCome) {
            QMutexLocker locker(&stateMutex);
            serverPending = true;
        }
        accessRetryTimer->start(accessRetryMs);
        if (askedMeanwhile)
            syncTimer->start(busyRetryMs);
        break;
    case SyncCode::ChooseDirection:
        // Asked once; the path is looked at until the folder is back.
        awaitingFolder = true;
        folderCheckTimer->start(folderCheckMs);
        Q_EMIT showSyncSelect();
        break;
    default:
        // The start-up controller reacts to the result.
        if (askedMeanwhile) {
            qDebug("register sync later");
            syncTimer->start(busyRetryMs);
        }
        break;
    }
}

// A random part below backoffRandomMs plus failCount x the server's retry
// interval, clamped to what a timer can hold.
int SyncThread::backoffMs(const SyncEngine &engine) const
{
    constexpr qint64 kMaxMs = std::numeric_limits<int>::max();
    const qint64 random = QRandomGenerator::global()->bounded(qMax(1, backoffRandomMs));
    const qint64 perFailure = qint64(qMax(0, engine.retryInterval())) * qMax(0, backoffUnitMs);
    qint64 delay = kMaxMs;
    if (perFailure == 0 || failCount <= (kMaxMs - random - 1) / perFailure)
        delay = random + qint64(failCount) * perFailure + 1;
    return int(qMin(delay, kMaxMs));
}

void SyncThread::syncLater()
{
    qDebug("sync later");
    syncTimer->stop();
    runPass();
}

void SyncThread::requestFullSync()
{
    {
        QMutexLocker locker(&stateMutex);
        fullSyncRequested = true;
        if (SyncEngine *engine = manager)
            engine->setFullSyncReason(QStringLiteral("URF"));
    }
    syncTimer->stop();
    runPass();
}

void SyncThread::directoryChanged(QString sPath)
{
    Q_UNUSED(sPath)
    qDebug("notified by file system watcher");
    {
        QMutexLocker locker(&stateMutex);
        localChanged = true;
    }
    // A burst of changes gives one pass after the last; a longer back-off
    // that already runs stays.
    if (!syncTimer->isActive() || syncTimer->interval() <= localChangeDelayMs)
        syncTimer->start(localChangeDelayMs);
}

void SyncThread::checkRegisteredFolder()
{
    SyncEngine *engine = manager;
    if (!awaitingFolder || !engine || engine->isStopped() || stopping)
        return;
    if (!engine->registeredFolderAtPath())
        return;
    qWarning("registered sync folder is back: question withdrawn");
    awaitingFolder = false;
    folderCheckTimer->stop();
    Q_EMIT syncSelectWithdrawn();
    // A drive mounted again brings a new root folder to watch.
    const QString root = engine->localRoot();
    if (watcher) {
        watcher->removePath(root);
        watcher->addPath(root);
    }
    // Both sides: the history the server wrote meanwhile is replayed, and
    // what changed in the folder while it was away goes up.
    {
        QMutexLocker locker(&stateMutex);
        localChanged = true;
        serverChanged = true;
    }
    syncTimer->stop();
    runPass();
}

void SyncThread::onMountsChanged()
{
    // Read at every report, so the next one is told from this one.
    const QStringList changed = changedMountPoints();
    if (awaitingFolder) {
        checkRegisteredFolder();
        return;
    }
    // The last pass found a drive inside away or a folder covered, or a
    // drive without room: the drive may be back, the covering mount gone,
    // or another drive with room mounted, so a pass finds out rather than
    // the retry a minute later. Only a mount that can change what the sync
    // folder holds counts: a drive plugged elsewhere, a container started,
    // a share automounted run no pass.
    if ((lastStatus.code != SyncCode::AccessError && lastStatus.code != SyncCode::DiskFull) || stopping)
        return;
    SyncEngine *engine = manager;
    if (!engine || !mountsReachSyncFolder(changed, engine->localRoot())) {
        qDebug("a mount change outside the sync folder");
        return;
    }
    qDebug("sync by a mount change");
    {
        QMutexLocker locker(&stateMutex);
        localChanged = true;
    }
    // Debounced as the watcher's reports: a burst of mounts gives one pass.
    if (!syncTimer->isActive() || syncTimer->interval() <= localChangeDelayMs)
        syncTimer->start(localChangeDelayMs);
}

QStringList SyncThread::changedMountPoints()
{
    platform::MountIdsByPoint now;
    if (!platform::readMountIds(now)) {
        knownMountsRead = false;
        return {QStringLiteral("/")};   // unknown: taken as a change that may concern the folder
    }
    QStringList changed;
    if (!knownMountsRead) {
        changed.append(QStringLiteral("/"));
    } else {
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (knownMounts.value(it.key()) != it.value())
                changed.append(it.key());
        }
        for (auto it = knownMounts.cbegin(); it != knownMounts.cend(); ++it) {
            if (!now.contains(it.key()))
                changed.append(it.key());
        }
    }
    knownMounts = now;
    knownMountsRead = true;
    return changed;
}

bool SyncThread::mountsReachSyncFolder(const QStringList &changed, const QString &root)
{
    // The table names real paths: the folder's links are resolved first.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    const QStringList forms{QDir::cleanPath(root), canonical.isEmpty() ? QDir::cleanPath(root) : canonical};
    const auto under = [](const QString &path, const QString &folder) {
        return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
    };
    for (const QString &point : changed) {
        for (const QString &folder : forms) {
            // At or below the sync folder (a drive inside, the folder
            // itself), or above it: the drive it lies on, which the
            // refused files of the sync folder's own disk go onto.
            if (under(point, folder) || under(folder, point))
                return true;
        }
    }
    return false;
}

void SyncThread::syncOnTime()
{
    qDebug("sync by timer");
    pollNotifications();
    // Unsigned: a clock set back before the last pass counts as long ago.
    if (quint32(nowSecs() - lastPassTime) >= quint64(timedPassAfterSecs) && !passPending())
        runPass();
    if (!pollTimer->isActive())
        timedCheckTimer->start(timedCheckMs);
}

void SyncThread::syncOnTavoOn()
{
    qDebug("sync by TavoOn");
    serverChanged = true;
    if (!passPending())
        runPass();
}

void SyncThread::onRequestSync(bool bFullSync)
{
    qDebug("Request sync by TavoOn");
    fullSyncRequested = bFullSync;
    if (!passPending())
        runPass();
}

// The push thread's ask for a poll, queued to this thread: the poll and the
// id it keeps belong here, and the push thread never waits for this one
// (which may be waiting for it in stopTavoOn). An ask while a poll runs is
// folded into that poll by the engine.
void SyncThread::notifyOnTavoOn()
{
    qDebug("notify by TavoOn");
    if (stopping)
        return;
    pollNotifications();
}

void SyncThread::notifiction(QVariantMap history)
{
    Q_EMIT notify(history);
}

// ---------------------------------------------------------------------------
// The change checker
// ---------------------------------------------------------------------------

void SyncThread::startChecker()
{
    SyncEngine *engine = manager;
    if (!engine || stopping)
        return;
    if (passRunning) {
        qDebug("hash checker waits for the pass");
        checkerOwed = true;
        return;
    }
    checkerOwed = false;
    if (!checker) {
        checker = new SyncHashChecker;
        checker->diskId = engine->diskId();
        checker->localRoot = engine->localRoot();
        const int generation = ++checkerGeneration;
        connect(
            checker, &SyncHashChecker::finished, this,
            [this, generation] {
                if (generation == checkerGeneration)
                    checkerFinished();
            },
            Qt::QueuedConnection);
        connect(checker, &SyncHashChecker::symLink, this, &SyncThread::checkerSymLink, Qt::QueuedConnection);
        connect(checker, &SyncHashChecker::sendOstraLog, this, &SyncThread::sendOstraLog);
    }
    if (checker->isRunning())
        return;
    checkerRunCount = SyncHashChecker::selectTypesForRun(checkerRunCount, checker->allTypes, checker->extendedTypes);
    checker->start(QThread::IdlePriority);
}

void SyncThread::checkerFinished()
{
    if (!checker || checker->stopRequested)
        return;
    if (checker->foundChange) {
        qWarning("checker found modification");
        checkerFoundChange = true;
        if (!syncTimer->isActive())
            syncTimer->start(localChangeDelayMs);
    } else if (checker->skippedSome) {
        qWarning("checker skipped some file");
        checkerRetryTimer->start(checkerRetryMs);
    }
}

void SyncThread::checkerSymLink(QString sPath)
{
    if (watcher && !watcher->directories().contains(sPath, Qt::CaseSensitive))
        watcher->addPath(sPath);
}

// ---------------------------------------------------------------------------
// The push thread
// ---------------------------------------------------------------------------

void SyncThread::startTavoOn()
{
    SyncEngine *engine = manager;
    if (!engine)
        return;
    auto *thread = new SyncTavoOnThread;
    if (pushThreadSetup)
        pushThreadSetup(*thread);
    {
        QMutexLocker locker(&stateMutex);
        pushThread = thread;
        if (stopping)
            return;   // built, never started; run's teardown deletes it
    }

    const QDateTime infoTime = engine->accountInfoTime();
    if (infoTime.isValid() && infoTime.secsTo(QDateTime::currentDateTimeUtc()) <= kAccountInfoFreshSecs) {
        thread->setConnectInfo(*engine);
    } else if (!thread->fetchConnectInfo(engine->syncId())) {
        // Taken as a disconnect: the reconnect timer tries again, and the
        // first failure still runs the pass that a connect would have run.
        stopTavoOn();
        if (!stopping)
            QMetaObject::invokeMethod(this, &SyncThread::tavoOnDisconnected, Qt::QueuedConnection);
        return;
    }

    const int generation = ++pushGeneration;
    const auto current = [this, generation] { return generation == pushGeneration; };
    connect(thread, &SyncTavoOnThread::sync, this, [this, current] {
        if (current())
            syncOnTavoOn();
    });
    connect(thread, &SyncTavoOnThread::notify, this, &SyncThread::notifyOnTavoOn, Qt::QueuedConnection);
    connect(thread, &SyncTavoOnThread::disconnected, this, [this, current] {
        if (current())
            tavoOnDisconnected();
    });
    connect(thread, &SyncTavoOnThread::error, this, [this, current](int code) {
        if (current())
            tavoOnError(code);
    });
    connect(thread, &SyncTavoOnThread::connected, this, [this, current] {
        if (current())
            tavoOnConnected();
    });
    connect(thread, &SyncTavoOnThread::showNotification, this, &SyncThread::showNotification);
    connect(thread, &SyncTavoOnThread::requestSync, this, [this, current](bool full) {
        if (current())
            onRequestSync(full);
    });
    connect(thread, &SyncTavoOnThread::showCustomToast, this, &SyncThread::showCustomToast);
    connect(thread, &SyncTavoOnThread::requestUnSync, this, &SyncThread::requestUnSync);

    qDebug("start TavoOn thread");
    thread->start(QThread::InheritPriority);
}

void SyncThread::stopTavoOn()
{
    SyncTavoOnThread *thread = nullptr;
    {
        QMutexLocker locker(&stateMutex);
        thread = pushThread;
        pushThread = nullptr;
    }
    if (!thread)
        return;
    ++pushGeneration;   // what the old thread still reports is stale
    thread->quitLoop();
    // Bounded by the push thread's own work (its connect attempt has a
    // limit): it never waits for this thread, its asks come queued.
    thread->wait();
    delete thread;
}

void SyncThread::tavoOnConnected()
{
    qDebug("tavoOnConnected");
    if (pollTimer->isActive()) {
        pollNotifications();
        pollTimer->stop();
    }
    pollNotifyDue = false;
    if (!passPending())
        runPass();
    // One timer, restarted by every connect.
    timedCheckTimer->start(timedCheckMs);
}

void SyncThread::tavoOnDisconnected()
{
    qDebug("tavoOnDisconnected");
    if (stopping)
        return;
    stopTavoOn();
    if (pollNotifyDue) {
        pollNotifyDue = false;
        if (pollTimer->isActive())
            pollNotifications();
        if (!passPending())
            runPass();
    }
    if (!pollTimer->isActive() && !stopping)
        pollTimer->start(reconnectMs);
}

void SyncThread::tavoOnError(int nCode)
{
    qWarning("tavoOnError(%d)", nCode);
    tavoOnDisconnected();
}

void SyncThread::polling()
{
    qDebug("polling");
    if (passPending() || !passMutex.tryLock())
        return;
    passMutex.unlock();
    ++pollCount;
    if (!pollNotifyDue && pollCount % 5 == 0)
        pollNotifyDue = true;
    if (!pushThread)
        startTavoOn();
}
