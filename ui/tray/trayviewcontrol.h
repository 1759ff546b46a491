#pragma once

#include "sync/syncresult.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class SyncStartup;

// What the tray needs of the start-up controller: its state, the commands
// the menu and the results give, and the signals the tray shows. The client
// wraps its SyncStartup in SyncStartupTrayControl; tests script a control of
// their own that emits the same signals and records the commands. GUI
// thread only.
class TrayViewControl : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The controller's states, by the numbers it announces them with.
    enum State : int {
        NotSetUp = 0,
        Stopped = 1,
        AuthFailed = 2,
        RestartPending = 3,
        WaitingForNetwork = 4,
        Syncing = 5,
        Synced = 6,
        Error = 7,
        Paused = 8
    };

    virtual int state() const = 0;
    virtual void start(bool checkUpdate) = 0;
    virtual void stop(bool refreshIcons) = 0;
    virtual void pause() = 0;
    virtual void waitForNetwork() = 0;
    virtual void setState(int state) = 0;
    virtual void unsync(bool clearLocalFolder) = 0;
    virtual void requestFullSync() = 0;
    // Starts the updater when a newer version was found; true when it runs.
    virtual bool runUpdater() = 0;
    // The answer of the sync direction dialog.
    virtual void syncToServer() = 0;
    virtual void syncFromServer() = 0;
    // The setup wizard, which lives in a higher layer: for a new set-up, and
    // for a renewed sign-in of userId.
    virtual void showWizard() = 0;
    virtual void showAuth(const QString &userId) = 0;

Q_SIGNALS:
    void syncStateChanged(int nState);
    void syncResult(SyncResult result);
    void syncNotify(QVariantMap history);
    void updateRequest();
    void authRequest();
    void unsyncRequest();
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void reset();
    void progress(int type, QString sPath, qint64 bytesProgress, qint64 bytesTotal, int speed);
    void showNotification(QString sId, QString sUrl);
    void checkProxyInfo();
    void dbDamaged();
    void showCustomToast(QString sValue);
    void showSyncSelect();
    // The question of showSyncSelect() is no longer needed (the registered
    // folder came back): it closes unanswered.
    void syncSelectWithdrawn();
};

// The tray's control over the client's one SyncStartup: every call goes to
// it, every signal of it comes out here; the wizard opens through the
// start-up controller's wizard hooks.
class SyncStartupTrayControl : public TrayViewControl
{
    Q_OBJECT
public:
    explicit SyncStartupTrayControl(SyncStartup *startup, QObject *parent = nullptr);

    int state() const override;
    void start(bool checkUpdate) override;
    void stop(bool refreshIcons) override;
    void pause() override;
    void waitForNetwork() override;
    void setState(int state) override;
    void unsync(bool clearLocalFolder) override;
    void requestFullSync() override;
    bool runUpdater() override;
    void syncToServer() override;
    void syncFromServer() override;
    void showWizard() override;
    void showAuth(const QString &userId) override;

private:
    QPointer<SyncStartup> m_startup;
};
