/*
 * Each slot forwards a report to the controller only when isCurrent() finds that the relay's run
 * is still the controller's current one. Otherwise the report is logged and dropped.
 */
#include "control/syncrunrelay.h"

#include "control/syncstartup.h"

// Parented to the controller, so a relay not yet deleted goes with it; the run number is fixed for
// the relay's life.
SyncRunRelay::SyncRunRelay(SyncStartup &controller, quint64 run)
    : QObject(&controller), controller(controller), runId(run)
{
}

bool SyncRunRelay::isCurrent() const
{
    if (controller.currentRun() == runId)
        return true;
    qDebug("SyncStartup: a report of stopped sync run %llu dropped", static_cast<unsigned long long>(runId));
    return false;
}

void SyncRunRelay::syncing()
{
    if (isCurrent())
        controller.syncing();
}

void SyncRunRelay::synced(SyncResult result)
{
    if (isCurrent())
        controller.synced(result);
}

void SyncRunRelay::initFailed(int nCode)
{
    if (isCurrent())
        controller.onInitFailed(nCode);
}

void SyncRunRelay::restartRequest(int msec)
{
    if (isCurrent())
        controller.restart(msec);
}

void SyncRunRelay::serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl)
{
    if (isCurrent())
        controller.onServiceUnavailable(startTime, endTime, adminUrl);
}

void SyncRunRelay::reset()
{
    if (isCurrent())
        controller.onReset();
}

void SyncRunRelay::showSyncSelect()
{
    // Emitted on the controller's behalf, so receivers see the question as coming from the
    // controller.
    if (isCurrent())
        Q_EMIT controller.showSyncSelect();
}

void SyncRunRelay::syncSelectWithdrawn()
{
    if (isCurrent())
        Q_EMIT controller.syncSelectWithdrawn();
}

void SyncRunRelay::requestUnSync(bool bClear)
{
    if (isCurrent())
        controller.unsync(bClear);
}
