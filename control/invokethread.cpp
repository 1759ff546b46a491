/*
 * Implements the local-socket channel between instances. In a later instance, send() encodes a
 * list and writes it to the first instance's socket, retrying the connection until a deadline. In
 * the first instance, run() listens on the reader thread and gives each connection a ListReader,
 * which collects bytes up to the end mark or the size limit and passes the split words to
 * takeWords. takeWords queues each list under queueMutex and posts handleQueuedLists to the
 * object's thread, where handleWords turns the words into signals or menu commands. holdWords and
 * releaseHeldWords delay that handling during start-up.
 */
#include "control/invokethread.h"

#include "control/contextmenuhelper.h"
#include "platform/runtimefolder.h"
#include "platform/threadsignalstack.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int kRetryMs = 50;

// One client of the reader, on the reader's thread.
class ListReader : public QObject
{
public:
    // Parented to the socket, so the reader is destroyed along with it; the single-shot timer uses
    // the reader as its context, so it never fires after that.
    ListReader(QLocalSocket *socket, InvokeThread &owner, int waitMs)
        : QObject(socket), socket(socket), owner(owner)
    {
        // The socket buffers no more than one whole list.
        socket->setReadBufferSize(InvokeThread::kMaxListBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(waitMs, this, [this] {
            if (!done) {
                qWarning("InvokeThread: a client sent no whole list in time; dropped");
                finish();
            }
        });
        // Reads at once in case bytes arrived before the readyRead connection was made.
        read();
    }

private:
    void read()
    {
        if (done)
            return;
        // Takes no more than the room left, so received never grows past kMaxListBytes.
        const qint64 room = InvokeThread::kMaxListBytes - received.size();
        received += socket->read(room);
        if (hasEndMark()) {
            // done is set before finish() and takeWords, so any later readyRead or timeout call
            // does nothing.
            done = true;
            const QList<QByteArray> words = InvokeThread::splitWords(received);
            finish();
            // The reader and its socket are still alive here, because finish() only schedules
            // their deletion.
            owner.takeWords(words);
            return;
        }
        // Bytes still waiting after a read that filled the room mean the client sent more than the
        // limit, as does a buffer already full without an end mark.
        if (received.size() >= InvokeThread::kMaxListBytes || socket->bytesAvailable() > 0) {
            qWarning("InvokeThread: a list longer than %d bytes; dropped", InvokeThread::kMaxListBytes);
            finish();
        }
    }

    // An empty word: a NUL at the start or right after another NUL.
    bool hasEndMark() const
    {
        // For example, "a\0\0" ends at index 2 and "\0" alone (an empty list) at index 0, while
        // "a\0" has no end mark yet.
        for (qsizetype i = 0; i < received.size(); ++i) {
            if (received.at(i) == '\0' && (i == 0 || received.at(i - 1) == '\0'))
                return true;
        }
        return false;
    }

    void finish()
    {
        done = true;
        // Aborting drops any unread bytes and closes the socket at once, without waiting for the
        // client.
        socket->abort();
        socket->deleteLater();
    }

    QLocalSocket *socket;
    InvokeThread &owner;
    QByteArray received;
    bool done = false;
};

} // namespace

InvokeThread::InvokeThread(QObject *parent)
    : QThread(parent)
{
}

InvokeThread::~InvokeThread()
{
    if (isRunning()) {
        // The flag covers a run() that has not reached exec() yet, where quit() would have no loop
        // to end.
        stopRequested = true;
        quit();
        wait();
    }
}

QString InvokeThread::socketPath()
{
    const QString folder = platform::privateRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/invoke");
}

QByteArray InvokeThread::encodeWords(const QStringList &arguments)
{
    QByteArray bytes;
    for (const QString &argument : arguments) {
        bytes += argument.toUtf8();
        bytes += '\0';
    }
    // For example, {"-x", "a"} encodes to "-x\0a\0\0", six bytes, and an empty list encodes to the
    // single end-mark NUL.
    bytes += '\0';
    return bytes;
}

QList<QByteArray> InvokeThread::splitWords(const QByteArray &received)
{
    QList<QByteArray> words;
    // Bytes past the limit are ignored even when the caller passes more.
    const qsizetype end = qMin<qsizetype>(received.size(), kMaxListBytes);
    qsizetype start = 0;
    while (start < end) {
        const qsizetype nul = received.indexOf('\0', start);
        // nul == start is the empty word, that is, the end mark; a word whose NUL lies outside end
        // is dropped.
        if (nul < 0 || nul >= end || nul == start)
            break;   // no whole word left, or the end mark
        words.append(received.mid(start, nul - start));
        start = nul + 1;
    }
    return words;
}

bool InvokeThread::send(const QStringList &arguments)
{
    return send(arguments, socketPath());
}

bool InvokeThread::send(const QStringList &arguments, const QString &path)
{
    const QByteArray bytes = encodeWords(arguments);
    // The logged count leaves out the end-mark byte.
    if (bytes.size() > kMaxListBytes) {
        qWarning("InvokeThread send: the list takes %lld bytes; not sent", static_cast<long long>(bytes.size() - 1));
        return false;
    }
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    QDeadlineTimer deadline(connectWaitMs);
    for (;;) {
        socket.connectToServer(path);
        // Each try waits only the time left, at least 1 ms; a failed try is aborted and retried
        // every 50 ms until connectWaitMs runs out.
        if (socket.waitForConnected(qMax<qint64>(1, deadline.remainingTime())))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kRetryMs);
    }
    socket.write(bytes);
    bool written = true;
    // Each wait for the write may take up to clientWaitMs; the result is true only when every byte
    // was written.
    while (written && socket.bytesToWrite() > 0)
        written = socket.waitForBytesWritten(qMax<qint64>(1, clientWaitMs));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(clientWaitMs);
    return written;
}

bool InvokeThread::handleWords(const QList<QByteArray> &words)
{
    for (int i = 0; i < words.size();) {
        // The reader's own words are compared exactly: "-CLOSE" is not one.
        const QByteArray &word = words.at(i);
        // Any words after "-close" in the same list are not handled.
        if (word == "-close") {
            Q_EMIT quitRequested();
            return false;
        }
        if (word == "-env") {
            Q_EMIT showEnv();
            ++i;
        } else if (word == "-dual") {
            Q_EMIT showDuplicateToast();
            ++i;
        } else {
            // One menu command with its argument; the words after it are
            // looked at once, here.
            ContextMenuHelper helper;
            i = helper.runCommand(words, i);
        }
    }
    return true;
}

void InvokeThread::holdWords()
{
    QMutexLocker locker(&queueMutex);
    holding = true;
}

void InvokeThread::releaseHeldWords()
{
    {
        QMutexLocker locker(&queueMutex);
        holding = false;
    }
    handleQueuedLists();
}

void InvokeThread::takeWords(const QList<QByteArray> &words)
{
    bool post;
    {
        QMutexLocker locker(&queueMutex);
        queued.append(words);
        // While lists are held, this one only queues, and releaseHeldWords handles it later.
        post = !holding;
    }
    // Counted on the reader thread after queueing, whether the list is held or not.
    ++received;
    // Each list posts its own call; a call that finds the queue empty
    // (an earlier one took its list) does nothing.
    if (post)
        QMetaObject::invokeMethod(this, &InvokeThread::handleQueuedLists, Qt::QueuedConnection);
}

void InvokeThread::handleQueuedLists()
{
    // Guards against nested calls from an event loop run inside handleWords, so the lists keep
    // their order.
    if (handling)
        return;   // the call further up the stack takes the next list
    handling = true;
    for (;;) {
        QList<QByteArray> words;
        {
            QMutexLocker locker(&queueMutex);
            // holding is checked on every round, so a holdWords during handling stops the loop
            // before the next list.
            if (holding || queued.isEmpty())
                break;
            words = queued.takeFirst();
        }
        handleWords(words);
    }
    handling = false;
}

void InvokeThread::run()
{
    const platform::ThreadSignalStack signalStack;   // the crash handler runs on it
    QLocalServer server;
    // Lets only this user's processes connect.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    // Only the first instance runs the reader, and it holds the instance
    // lock: a socket file there is a leftover of a run that was killed.
    if (!path.isEmpty())
        QLocalServer::removeServer(path);
    if (path.isEmpty() || !server.listen(path)) {
        qWarning("InvokeThread shared memory failed: %s(%d)",
                 path.isEmpty() ? "no private runtime folder" : server.errorString().toUtf8().constData(),
                 int(server.serverError()));
        Q_EMIT readerReady(false);
        return;
    }
    // The server lives on this thread, so the lambda runs here and each ListReader is created on
    // the reader thread.
    connect(&server, &QLocalServer::newConnection, &server, [this, &server] {
        while (QLocalSocket *socket = server.nextPendingConnection())
            new ListReader(socket, *this, clientWaitMs);
    });
    Q_EMIT readerReady(true);
    // A destructor that has already asked the thread to stop keeps the event loop from starting.
    if (!stopRequested)
        exec();
    server.close();
}
