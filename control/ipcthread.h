#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class QObject;

// The client's side of the file manager extension's channel: two per-user
// local sockets in the private runtime folder (platform/runtimefolder.h,
// mode 0700), served by this thread's event loop. Every text on them is
// UTF-8 and ends with one NUL byte.
//
// "shell" answers status questions. A client that connects first receives
// the root text "1|" + the sync folder. Each request it sends then, "path|
// command", gets exactly one reply, in order: "path|letter" (the letters of
// control/shellstatus.h, the path echoed byte for byte), or an empty text
// when the request does not split into two pieces at "|" or is longer than
// kMaxRequestLength UTF-16 code units. Requests are read with that bound;
// nothing longer is ever held in memory.
//
// "shell-notices" carries the change notices of ShellNotifyThread: every
// path given to sendChangeNotice goes to every connected client as one text.
// What clients send there is read and dropped; a client that stops reading
// is let go once a megabyte waits for it.
//
// The scheduler builds one per sync start: setRoot, start, and at the end
// stop and wait. Database lookups run on this thread.
class IPCThread : public QThread
{
public:
    static constexpr int kMaxRequestLength = 2047;

    explicit IPCThread(QObject *parent = nullptr);
    ~IPCThread() override;

    // Keeps both texts and opens the two sockets, which the thread then
    // serves. Fails (logged "SetRootPath failed: ...") when there is no
    // private runtime folder or a socket cannot be opened, or when another
    // live server already answers there. Call before start().
    bool setRoot(const QString &diskId, const QString &localRoot);
    // Ends the thread's event loop, which closes both sockets; the caller
    // then waits for the thread. Any thread.
    void stop();

    // Hands one changed path to every notice listener. Any thread; returns
    // at once. Dropped while the channel is not open.
    void sendChangeNotice(const QString &path);

    QString requestSocketPath() const;
    QString noticeSocketPath() const;

    // Socket names inside the private runtime folder.
    static QString requestSocketName();
    static QString noticeSocketName();

protected:
    void run() override;

private:
    class Server;

    QString diskId;
    QString localRoot;
    QString socketFolder;
    std::atomic_bool stopRequested{false};
    // Guards server between the thread that ends the loop (and deletes it)
    // and the threads that post notices to it.
    QMutex serverMutex;
    Server *server = nullptr;
};
