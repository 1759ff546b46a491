#pragma once

#include "control/updatechecker.h"
#include "service/startupcontrol.h"
#include "sync/syncresult.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <limits>

class QNetworkReply;
class QSessionManager;
class QThread;
class ShellNotifyThread;
class SyncRunRelay;

// The controller's states, as the tray shows them.
namespace StartupState {
enum : int {
    NotSetUp = 0,           // no account is set up, or the PC was unsynced
    Stopped = 1,            // no sync runs
    AuthFailed = 2,         // the stored sign-in was refused; the user must sign in again
    RestartPending = 3,     // stopped; a start is scheduled
    WaitingForNetwork = 4,  // stopped until the connectivity probe reaches the web host
    Syncing = 5,            // a pass with work is running
    Synced = 6,             // the scheduler runs and the last pass succeeded
    Error = 7,              // stopped or failing for a reason the user must see
    Paused = 8              // the user paused the sync
};
}

// The client's start-up and lifecycle controller. It lives on the GUI thread
// for the whole life of the first instance and decides whether the client
// syncs at all: it checks and repairs the local database, runs the update
// check, opens the setup wizard when no account is set up, logs in with the
// stored token and then starts the sync scheduler (SyncThread). Afterwards it
// turns what the scheduler reports into one state (StartupState), announced
// with syncStateChanged(), and owns the recoveries that are more than one
// retried pass: waiting for the network with a probe and back-off, delayed
// restarts, the restart after a maintenance window, unsync, and the choice
// of sync direction after the sync folder vanished.
//
// One object per process; it publishes itself in SyncStartup::instance and
// installs itself as the login session's start-up control. The wizard is
// reached through the hooks of control/startupui.h; the tray connects to the
// signals below. Build the client's hooks (control/clienthooks.h) before it.
class SyncStartup : public QObject, public StartupControl
{
    Q_OBJECT

public:
    // How the controller makes and ends its scheduler. The default makes a
    // SyncThread; tests give a scripted QThread that declares SyncThread's
    // signals and the slot requestFullSync(). stop must return only once the
    // thread has ended; the controller deletes the thread right after.
    struct SyncThreadFactory
    {
        std::function<QThread *()> create;
        std::function<void(QThread *thread, bool refreshIcons)> stop;
    };

    // The one controller of the process, set by the constructor, cleared by
    // the destructor.
    static SyncStartup *instance;

    explicit SyncStartup(QObject *parent = nullptr);
    // Stops the sync (stop(true)).
    ~SyncStartup() override;

    int state() const { return currentState; }
    bool isFirstStart() const { return firstStart; }
    int networkRetryCount() const { return networkRetries; }
    // The run of the scheduler now running; moved on by every start and
    // stop of a scheduler, so reports of an earlier run can be told apart.
    quint64 currentRun() const { return runId; }

    // The update check; the tray's update toast calls runUpdater() on it.
    UpdateChecker updateChecker;

    void setSyncThreadFactory(SyncThreadFactory factory);
    // The shell-notice thread that every new scheduler hands to its channel.
    void setShellNotifier(ShellNotifyThread *notifier);

    // Waits in ms; tests shorten them.
    int networkProbeMs = 3000;       // first probe; later ones wait this << retries
    int networkProbeLimitMs = 30000; // a probe without an answer by then has failed
    int updateCheckMs = 3600000;     // the repeated update check while syncing
    int unsyncWaitMs = 100;          // before the sync folder goes to the trash
    int unsyncRetryMs = 1000;        // before the one retry of that
    // The longest single wait of a timer; longer delays are re-armed.
    qint64 longestTimerMs = std::numeric_limits<int>::max();

    // The last delays chosen, for the tray's tooltip and for tests.
    qint64 lastStartDelayMs = -1;    // a scheduled start()
    int lastProbeDelayMs = -1;       // the next connectivity probe

    // Also called by the tray.
    void waitForNetwork();
    // The common body of onSyncToServer and onSyncFromServer.
    void applySyncDirection(bool fromServer);

    // The delay of the start after a maintenance window ending at end, seen
    // at now (seconds since the epoch), with random (0 .. 3599) spreading the
    // clients over an hour: the seconds until the end (none when it is past)
    // plus random + 1 seconds, in ms.
    static qint64 maintenanceDelayMs(qint64 endSecs, qint64 nowSecs, int random);

    // Whether unsync may send path, the recorded sync folder, to the trash:
    // never an empty or relative path, "/", the home folder or a folder that
    // holds it.
    static bool isRemovableSyncFolder(const QString &path);

    // Sees the application's quit, which ends a start that waits.
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void reset();
    void updateRequest();
    void syncResult(SyncResult result);
    void syncNotify(QVariantMap history);
    void syncStateChanged(int nState);
    void authRequest();
    void unsyncRequest();
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void fullSyncRequested();
    void progress(int type, QString sPath, qint64 bytesProgress, qint64 bytesTotal, int speed);
    void showNotification(QString sId, QString sUrl);
    void showSyncSelect();
    // The registered folder came back while the direction question was
    // open: the question is no longer needed (nothing was chosen).
    void syncSelectWithdrawn();
    void checkProxyInfo();
    void dbDamaged();
    void showCustomToast(QString sValue);

public Q_SLOTS:
    void start(bool bCheckUpdate) override;
    void start();
    void stop(bool refreshIcon) override;
    void stop();
    void commitData(QSessionManager &manager);
    void unsync(bool bClear);
    void onInitFailed(int nCode);
    void restart(int msec);
    void checkNetwork();
    void finished(QNetworkReply *pReply);
    void checkUpdate();
    void setState(int nState);
    void syncing();
    void synced(SyncResult result);
    void onServiceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void onReset();
    void requestFullSync();
    void onProgress(int type, QString sPath, qint64 bytesProgress, qint64 bytesTotal, int speed);
    void onShowNotification(QString sId, QString sUrl);
    void onSyncToServer();
    void onSyncFromServer();
    void pause();
    void onSendOstraLog(QString sTag, QString sValue, QString sNilIdValue);

private:
    void stopSyncThread(bool refreshIcon);
    void connectSyncThread(QThread *thread);
    void checkDatabase();
    // The update check of start(); false when start must end here.
    bool runStartUpdateCheck();
    void announceVersion();
    bool tokenLogin();
    void onLoginFailed();
    void showAuth();
    void setUpHosts();
    void startSyncThread();
    void scheduleStart(qint64 delayMs);
    void armDelayedStart(qint64 remainingMs, quint64 epoch);
    // Whether a pause, an unsync, a quit or a newer start came since a start
    // read epoch.
    bool startOvertaken(quint64 epoch) const;
    void scheduleProbe(int delayMs);
    bool deviceGoneConfirmed();
    void clearSyncFolder(const QString &path);

    bool firstStart = true;
    int currentState = StartupState::NotSetUp;
    int networkRetries = 0;
    QNetworkAccessManager networkManager;
    QThread *syncThread = nullptr;
    // The running scheduler's run and the relay of its reports.
    quint64 runId = 0;
    SyncRunRelay *runRelay = nullptr;
    QString lastAnnouncedVersion;
    QTimer updateTimer;

    SyncThreadFactory threadFactory;
    ShellNotifyThread *shellNotifier = nullptr;
    // Moved on by every start as it begins, by pause, unsync and the
    // application's quit: a delayed start armed before then finds another
    // value when it fires and does nothing, and a start waiting on the
    // network ends after its wait.
    quint64 startEpoch = 0;
    // Moved on by every probe scheduled: only the newest pending one runs.
    quint64 probeEpoch = 0;
};
