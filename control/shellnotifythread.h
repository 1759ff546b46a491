#pragma once

#include <QDateTime>
#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>

// Tells the file manager which items' sync state changed, so it redraws
// their overlays, without slowing the sync: callers only queue a path; a
// low-priority thread hands each path to the sink about half a second after
// it was last queued, folding a folder's files into the folder's own notice.
//
// Not a process-wide static: its owner builds one at start-up, installs
// addPath as the common library's shell-change hook (setShellChangeHook) and
// the shell channel as the sink, and before the program ends removes the
// hook and calls stop(). The destructor stops a running thread too.
class ShellNotifyThread : public QThread
{
public:
    // Receives one changed path; called on this thread, never with the
    // queue's lock held. It must be quick and must not call setSink.
    using Sink = std::function<void(const QString &path)>;

    explicit ShellNotifyThread(QObject *parent = nullptr);
    ~ShellNotifyThread() override;

    // Replaces the sink; without one, due paths are dropped. Any thread.
    // Returns only once no call to the previous sink is under way, so the
    // sync thread can hand in its channel (IPCThread::sendChangeNotice) when
    // the channel starts and clear it with setSink({}) before the channel
    // goes.
    void setSink(Sink sink);

    // Queues one file or folder; starts the thread when it is not running.
    // Any thread; returns at once.
    void addPath(const QString &path);
    // Asks for a walk of the tree below path that notices every folder
    // modified since the previous walk (or since construction).
    void notify(const QString &path);
    // Ends the thread and waits for it; later calls queue nothing.
    void stop();

    // Timings; tests shorten them. A path is handed on once it has been
    // queued for at least settleMs; the queue is looked at every wakeMs.
    int settleMs = 500;
    int wakeMs = 100;

protected:
    void run() override;

private:
    void queue(const QString &path, const QString &folder);
    void purge(const QString &folder);
    void walkTree(const QString &folder, int depth);
    void deliver(const QString &path);
    void startIfIdle();

    QHash<QString, QDateTime> pending;
    QMultiHash<QString, QString> folderItems;
    QString treeRoot;
    QDateTime treeSince;
    QWaitCondition wakeCondition;
    QMutex mutex;               // guards everything above and running
    std::atomic_bool stopRequested{false};   // set under mutex, read by the walk without it
    bool running = false;       // a run is under way or about to begin
    bool inLinkedFolder = false;   // the walk's own, on this thread only

    QMutex sinkMutex;
    Sink sink;
    // Serialises starting the thread with stop(), so no start slips in after
    // stop() has waited.
    QMutex lifecycleMutex;
};
