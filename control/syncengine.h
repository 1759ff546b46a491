#pragma once

#include "sync/syncresult.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class SyncManager;

// What the scheduler (SyncThread) and the push thread need of the sync
// engine: its start-up, one pass, the stop, the notification poll, the
// pass's result and the account values read after a start-up or a pass.
// The real engine sits behind SyncManagerEngine; tests give the scheduler a
// scripted engine instead.
//
// An engine is made on the sync thread and lives there; stop() may be called
// from any thread.
class SyncEngine : public QObject
{
    Q_OBJECT
public:
    explicit SyncEngine(QObject *parent = nullptr) : QObject(parent) {}
    ~SyncEngine() override = default;

    // The start-up check; on failure result().code says why.
    virtual bool init() = 0;
    // One pass; its outcome stays in result().
    virtual bool sync(bool full, bool local, bool server) = 0;
    // Any thread: ends every wait of the engine; later passes end at once.
    virtual void stop() = 0;
    virtual bool isStopped() const = 0;
    // The sync thread; emits notify() for every new notice. An ask while a
    // poll runs is folded into it.
    virtual bool fetchNotifications() = 0;

    virtual SyncResult &result() = 0;
    // The HTTP status of the engine's last request (after a failed init()).
    virtual int lastHttpStatus() const = 0;
    // The last pass failed on an HTTP 502 of the history request.
    virtual bool badGatewayFailure() const = 0;
    // The kind a full pass logs ("FRF", "URF", ...).
    virtual void setFullSyncReason(const QString &reason) = 0;
    // Whether the registered sync folder (its identity, marker included)
    // stands at its path now; a look that holds nothing open.
    virtual bool registeredFolderAtPath() const = 0;
    // The last pass did all it could and ended only on files that could
    // not come (no room, or not writable): the engine owes those and tries
    // them again itself, so no server-side pass is owed for them.
    virtual bool endedOnFilesNotCome() const { return false; }

    // Account values, as of the last init() or pass.
    virtual QString diskId() const = 0;
    virtual QString syncId() const = 0;
    virtual QString localRoot() const = 0;
    virtual int retryInterval() const = 0;   // seconds
    virtual QDateTime accountInfoTime() const = 0;
    virtual QString pushServer() const = 0;
    virtual int pushPort() const = 0;
    virtual QString pushChannel() const = 0;

Q_SIGNALS:
    void reset();
    void modified();
    void notify(QVariantMap history);
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void restartRequest(int msec);
};

// The real engine: owns one SyncManager (a child, so it follows this object
// into its thread and goes with it) and relays its signals.
class SyncManagerEngine : public SyncEngine
{
    Q_OBJECT
public:
    explicit SyncManagerEngine(QObject *parent = nullptr);
    ~SyncManagerEngine() override;

    bool init() override;
    bool sync(bool full, bool local, bool server) override;
    void stop() override;
    bool isStopped() const override;
    bool fetchNotifications() override;

    SyncResult &result() override;
    int lastHttpStatus() const override;
    bool badGatewayFailure() const override;
    void setFullSyncReason(const QString &reason) override;
    bool registeredFolderAtPath() const override;
    bool endedOnFilesNotCome() const override;

    QString diskId() const override;
    QString syncId() const override;
    QString localRoot() const override;
    int retryInterval() const override;
    QDateTime accountInfoTime() const override;
    QString pushServer() const override;
    int pushPort() const override;
    QString pushChannel() const override;

    SyncManager &engine() { return *manager; }

private:
    SyncManager *manager;   // child
};
