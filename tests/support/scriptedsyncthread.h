#pragma once

#include "sync/syncresult.h"

#include <QDateTime>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>

// Stands in for SyncThread in the start-up controller's tests: the same
// signals and the one slot the controller connects; a test emits the
// signals itself and reads how often a full pass was asked for.
class ScriptedSyncThread : public QThread
{
    Q_OBJECT
public:
    std::atomic_int fullSyncRequests {0};

Q_SIGNALS:
    void reset();
    void syncing();
    void synced(SyncResult result);
    void notify(QVariantMap history);
    void initFailed(int nCode);
    void restartRequest(int msec);
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void showNotification(QString sId, QString sUrl);
    void showSyncSelect();
    void syncSelectWithdrawn();
    void showCustomToast(QString sValue);
    void requestUnSync(bool bClear);
    void sendOstraLog(QString sTag, QString sValue, QString sNilIdValue);

public Q_SLOTS:
    void requestFullSync() { ++fullSyncRequests; }
};
