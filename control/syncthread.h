#pragma once

#include "platform/mounttable.h"
#include "sync/syncresult.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class ShellNotifyThread;
class SyncEngine;
class SyncHashChecker;
class SyncTavoOnThread;

namespace platform {
class FileSystemWatcher;
}

// The sync scheduler: a thread that owns the sync engine for one started
// sync and decides when a pass runs and with which flags. Its inputs are the
// watcher on the sync folder, the push thread (SyncTavoOnThread), the change
// checker (SyncHashChecker), a full resync the user asks for and its own
// retry timers. It also runs the push thread, reconnecting it while it is
// down, and the shell-extension channel (IPCThread) for as long as it runs.
//
// The start-up controller builds one per start of the sync (no parent),
// wires its signals, starts it with the idle priority and, to end it,
// calls stop() and deletes it. The object moves itself into its own thread:
// every slot runs there, the push thread's requests arrive queued. One pass
// runs at a time; requests that come meanwhile are folded into flags.
class SyncThread : public QThread
{
    Q_OBJECT

public:
    // Makes the engine on the sync thread; the default makes the real one
    // (SyncManagerEngine). Tests install a scripted engine.
    using EngineFactory = std::function<std::unique_ptr<SyncEngine>()>;
    // Called with every new push thread before it is given its connection
    // data (tests shorten its timers there).
    using PushThreadSetup = std::function<void(SyncTavoOnThread &)>;

    explicit SyncThread(QObject *parent = nullptr);
    // stop(false), then the members go.
    ~SyncThread() override;

    // Any thread but this one. Sets the engine's stop flag, ends the event
    // loop and waits for the thread; never hangs, also when it comes before
    // the thread reached its loop. With refreshIcons the overlays under the
    // sync folder are announced again.
    void stop(bool refreshIcons);

    // Set before start().
    void setEngineFactory(EngineFactory factory);
    void setPushThreadSetup(PushThreadSetup setup);
    // The shell-change notice thread whose sink the channel becomes while it
    // runs (none: no notices reach the channel).
    void setShellNotifier(ShellNotifyThread *notifier);

    // Intervals in ms; tests shorten them before start().
    int busyRetryMs = 3000;          // a pass asked for while another runs
    int localChangeDelayMs = 5000;   // the debounce of watcher reports
    int accessRetryMs = 60000;       // the retry after an access error, a full drive or a file in use
    int reconnectMs = 60000;         // the push reconnect attempts
    int timedCheckMs = 3600000;      // the hourly check
    int checkerRetryMs = 600000;     // after a check that skipped files
    // While the vanished-folder question is open, how often the path is
    // looked at for the registered folder (the scheduler's retry after a
    // local failure); a drive mounted anywhere looks at once too.
    int folderCheckMs = 60000;
    int backoffRandomMs = 32768;     // the random part of the back-off is below this
    int backoffUnitMs = 1000;        // failCount x retry interval x this
    qint64 timedPassAfterSecs = 3600;   // the hourly check runs a pass this long after the last

Q_SIGNALS:
    void reset();
    void syncing();
    void synced(SyncResult result);
    void callQuit();
    void notify(QVariantMap history);
    void initFailed(int nCode);
    void restartRequest(int msec);
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void showNotification(QString sId, QString sUrl);
    void showSyncSelect();
    // The registered folder is back at its path while the question asked
    // by showSyncSelect() is open: it is no longer needed, and syncing
    // resumes without an answer.
    void syncSelectWithdrawn();
    void showCustomToast(QString sValue);
    void requestUnSync(bool bClear);
    // Relay of the change checker's click-log event.
    void sendOstraLog(QString sTag, QString sValue, QString sNilIdValue);

public Q_SLOTS:
    void polling();
    void syncOnTime();
    void directoryChanged(QString sPath);
    void syncOnTavoOn();
    void notifyOnTavoOn();
    void syncLater();
    void notifiction(QVariantMap history);
    void tavoOnDisconnected();
    void tavoOnError(int nCode);
    void tavoOnConnected();
    void checkerFinished();
    void startChecker();
    void checkerSymLink(QString sPath);
    void requestFullSync();
    void onRequestSync(bool bFullSync);
    // While the vanished-folder question is open: a look at the path.
    void checkRegisteredFolder();
    // A drive was mounted or unmounted somewhere: the registered folder
    // may be back, or a drive inside the sync folder that the last pass
    // found away (or a mount covering a folder) may have come or gone.
    void onMountsChanged();

protected:
    void run() override;

private:
    void runPass();
    // The pass step after the engine returned: result, counters, retry.
    void finishPass(SyncEngine &engine, bool ok, bool local, bool checkerInterrupted);
    int backoffMs(const SyncEngine &engine) const;
    bool fileStillInUse() const;
    bool passPending() const { return syncTimer->isActive(); }
    void startTavoOn();
    void stopTavoOn();
    void pollNotifications();
    void stopTimers();
    // The mount points whose mounts changed since the last look ("/" when
    // the table could not be told apart from the last one).
    QStringList changedMountPoints();
    // Whether a mount at one of the points can change what the sync folder
    // at root holds: at or below it, or above it (the drive it lies on).
    static bool mountsReachSyncFolder(const QStringList &changed, const QString &root);

    QMutex stateMutex;
    QMutex passMutex;
    // Set and cleared by run on this thread; read by stop (under stateMutex).
    std::atomic<SyncEngine *> manager{nullptr};
    SyncHashChecker *checker = nullptr;
    SyncTavoOnThread *pushThread = nullptr;
    platform::FileSystemWatcher *watcher = nullptr;
    QTimer *syncTimer;          // child
    QTimer *pollTimer;          // child
    QTimer *timedCheckTimer;    // child, single shot
    QTimer *checkerRetryTimer;  // child, single shot
    QTimer *folderCheckTimer;   // child; runs while the question is open
    // Child, single shot: the retry after a pass that ended with code 4 (a
    // drive inside away, a covered folder, a file in use or one that could
    // not be written) or code 8 (a drive without room). Unlike
    // syncTimer it holds nothing back: a notice or a local change runs
    // the pass it would have run at once.
    QTimer *accessRetryTimer;
    // The vanished-folder question is open: no pass runs (what is asked
    // for meanwhile is kept in the flags) until the registered folder is
    // back at its path or the question is answered (a new start).
    bool awaitingFolder = false;
    int pollCount = 0;
    std::atomic_bool stopping{false};
    bool localChanged = true;
    bool serverChanged = true;
    bool serverPending = false;
    bool fullSyncRequested = false;
    bool checkerFoundChange = false;
    bool pollNotifyDue = true;
    // A pass runs its requests in nested event loops, where timers fire: the
    // change checker asked for then runs once the pass is over.
    bool passRunning = false;
    bool checkerOwed = false;
    int failCount = 0;
    SyncStatus lastStatus;
    // The mount table at the last look (the thread's own, read at each
    // report of a change).
    platform::MountIdsByPoint knownMounts;
    bool knownMountsRead = false;
    // The last pass ended only on files that could not come (the engine
    // owes them): a local change after it asks the server nothing.
    bool lastEndedOnFilesNotCome = false;
    quint32 lastPassTime = 0;
    int checkerRunCount = 1;
    // Counts the push threads made; a report of an earlier one that was
    // still queued when it went is ignored.
    int pushGeneration = 0;
    // The same for the change checkers.
    int checkerGeneration = 0;

    EngineFactory engineFactory;
    PushThreadSetup pushThreadSetup;
    ShellNotifyThread *shellNotifier = nullptr;
};
