#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class QLocalSocket;

// Command forwarding between instances of the client. A later start hands
// its argument list to the first instance with send(); in the first
// instance this thread reads each list and queues it to the thread the
// object belongs to (the GUI thread), which turns "-close", "-env" and
// "-dual" into signals and hands the shell menu commands to
// ContextMenuHelper. One thread handles every list, so a "-close" and the
// command sent after it are handled in the order they came.
//
// The channel is a per-user local socket "invoke" in the private runtime
// folder (mode 0700, so only the same user can connect). A list is the
// arguments in UTF-8, each followed by one NUL byte, then one more NUL byte
// (an empty word ends the list); with that end mark it takes at most
// kMaxListBytes. The reader takes at most that many bytes from a client;
// words are split within the bytes received, never by scanning for a NUL.
// A client that sends more, or stops before the end mark, is dropped.
class InvokeThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxListBytes = 4096;

    explicit InvokeThread(QObject *parent = nullptr);
    // Ends a running reader and waits for it.
    ~InvokeThread() override;

    // In a later instance (the thread is not started): sends the list to the
    // first instance. False when the words with their NULs take more than
    // kMaxListBytes - 1 bytes or no reader takes the list.
    bool send(const QStringList &arguments);
    // The same to the reader listening at socketPath, which a first
    // instance started in another environment published.
    bool send(const QStringList &arguments, const QString &socketPath);

    // The words of one received list, up to its end mark; a word whose NUL
    // is not among the bytes, or a running total that reaches kMaxListBytes,
    // ends the list.
    static QList<QByteArray> splitWords(const QByteArray &received);
    // The bytes send() writes for arguments, end mark included.
    static QByteArray encodeWords(const QStringList &arguments);

    // The socket's path; empty when there is no private runtime folder.
    static QString socketPath();

    // Limits in ms; tests shorten them. send() waits up to connectWaitMs for
    // a first instance whose reader is not listening yet (it has just
    // started); the reader drops a client that has not sent a whole list
    // within clientWaitMs.
    int connectWaitMs = 5000;
    int clientWaitMs = 5000;

    // Handles one list as the reader does; public for tests. Returns false
    // after "-close": the words after it are not looked at. The reader goes
    // on taking lists for as long as the instance runs.
    bool handleWords(const QList<QByteArray> &words);

    // Every received list is handled on the thread this object belongs to
    // (the first instance's GUI thread), one after another in the order the
    // reader received them; the signals above are emitted there.
    //
    // The first instance starts its reader before its event loop runs, and
    // a quit asked for then would be lost: from holdWords() on, received
    // lists wait, and releaseHeldWords() (on this object's thread) handles
    // them, oldest first, before any list received later.
    void holdWords();
    void releaseHeldWords();
    // The reader's way in: queues one received list for this object's
    // thread.
    void takeWords(const QList<QByteArray> &words);
    // How many lists the reader has taken so far.
    int receivedLists() const { return received.load(); }

Q_SIGNALS:
    void quitRequested();
    void showEnv();
    void showDuplicateToast();
    // The reader is listening (or failed to: listening false).
    void readerReady(bool listening);

protected:
    void run() override;

private:
    // Handles the queued lists in order; on this object's thread only.
    void handleQueuedLists();

    std::atomic_bool stopRequested{false};
    std::atomic_int received{0};
    QMutex queueMutex;
    bool holding = false;
    QList<QList<QByteArray>> queued;
    // Set while handleQueuedLists runs: a list's handling may run a nested
    // event loop, in which a later list must not overtake it.
    bool handling = false;
};
