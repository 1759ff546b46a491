#include "control/syncthread.h"

#include "control/syncengine.h"

SyncThread::SyncThread(QObject *parent)
    : QThread(parent),
      syncTimer(new QTimer(this)),
      pollTimer(new QTimer(this)),
      timedCheckTimer(new QTimer(this)),
      checkerRetryTimer(new QTimer(this))
{
    moveToThread(this);
}

SyncThread::~SyncThread()
{
    stop(false);
}

void SyncThread::stop(bool)
{
    stopping = true;
    if (!isRunning())
        return;
    quit();
    wait();
}

void SyncThread::setEngineFactory(EngineFactory factory) { engineFactory = std::move(factory); }
void SyncThread::setPushThreadSetup(PushThreadSetup setup) { pushThreadSetup = std::move(setup); }
void SyncThread::setShellNotifier(ShellNotifyThread *notifier) { shellNotifier = notifier; }

void SyncThread::run() { exec(); }

void SyncThread::polling() {}
void SyncThread::syncOnTime() {}
void SyncThread::directoryChanged(QString) {}
void SyncThread::syncOnTavoOn() {}
void SyncThread::notifyOnTavoOn() {}
void SyncThread::syncLater() {}
void SyncThread::notifiction(QVariantMap history) { Q_EMIT notify(history); }
void SyncThread::tavoOnDisconnected() {}
void SyncThread::tavoOnError(int) {}
void SyncThread::tavoOnConnected() {}
void SyncThread::checkerFinished() {}
void SyncThread::startChecker() {}
void SyncThread::checkerSymLink(QString) {}
void SyncThread::requestFullSync() {}
void SyncThread::onRequestSync(bool) {}

void SyncThread::runPass() {}
void SyncThread::finishPass(bool, bool, bool, bool) {}
bool SyncThread::fileStillInUse() const { return false; }
void SyncThread::startTavoOn() {}
void SyncThread::stopTavoOn() {}
void SyncThread::pollNotifications() {}
void SyncThread::stopTimers() {}
