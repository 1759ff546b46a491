#pragma once

#include "sync/syncresult.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class SyncStartup;

// Carries the reports of one started scheduler (one run) to the start-up
// controller. The scheduler's signals reach it queued, so a report can
// still be on its way when the controller has stopped that run (a pause,
// an unsync, a restart): each one is tagged with its run, and one whose run
// is no longer the controller's current run is dropped here. That holds
// for every report already queued, with no need to take queued calls back.
//
// The reports that steer the controller go through here: a pass's start
// and result, the engine's start-up failure, restart and maintenance
// requests, the cloud folder's reset, the choice of direction (asked, and
// withdrawn when the folder came back) and the push channel's unsync. Notices for the tray go straight to the
// controller and are shown even when they arrive after a pause.
class SyncRunRelay : public QObject
{
    Q_OBJECT
public:
    SyncRunRelay(SyncStartup &controller, quint64 run);

    quint64 run() const { return runId; }

public Q_SLOTS:
    void syncing();
    void synced(SyncResult result);
    void initFailed(int nCode);
    void restartRequest(int msec);
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void reset();
    void showSyncSelect();
    void syncSelectWithdrawn();
    void requestUnSync(bool bClear);

private:
    bool isCurrent() const;

    SyncStartup &controller;
    const quint64 runId;
};
