#include "control/ipcthread.h"

#include "control/shellstatus.h"
#include "platform/runtimefolder.h"
#include "platform/threadsignalstack.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QStringDecoder>

#include <memory>

namespace {

// A request of kMaxRequestLength UTF-16 code units takes at most three bytes
// per unit in UTF-8 (four bytes make a pair of units).
constexpr qsizetype kMaxRequestBytes = IPCThread::kMaxRequestLength * 3;
// What may wait for a client that does not read, replies or notices.
constexpr qint64 kMaxNoticeBacklog = 1024 * 1024;
constexpr int kProbeMs = 200;

QByteArray frame(const QByteArray &text)
{
    QByteArray out = text;
    out.append('\0');
    return out;
}

// One request connection's partial request.
struct RequestState {
    QByteArray pending;
    bool tooLong = false;
};

// The reply bytes for one complete request of at most kMaxRequestLength
// code units; empty for no answer.
QByteArray replyFor(const QByteArray &request, const QString &root,
                    const ShellStatusLookup &lookup)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(request);
    if (!decoder.hasError())
        return shellReply(text, root, lookup).toUtf8();
    // A path that is no valid UTF-8 is a name the sync never carries; the
    // reply echoes its bytes as they came so the client can match it.
    QList<QByteArray> pieces = request.split('|');
    pieces.removeAll(QByteArray());
    if (pieces.size() != 2)
        return QByteArray();
    return pieces.at(0) + '|' + (pieces.at(1) == "S" ? 'X' : 'I');
}

// Whether some live server already listens at path; a socket file that
// nobody answers is a leftover of a run that ended without closing it.
bool isServedElsewhere(const QString &path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool live = probe.waitForConnected(kProbeMs);
    probe.abort();
    return live;
}

} // namespace

// Lives in the channel thread once the thread starts; every slot below runs
// there.
class IPCThread::Server : public QObject
{
public:
    Server(const QString &diskId, const QString &root)
        : root(root), lookup(databaseShellLookup(diskId))
    {
    }

    bool listen(const QString &requestPath, const QString &noticePath)
    {
        if (!openServer(requests, requestPath) || !openServer(notices, noticePath))
            return false;
        connect(&requests, &QLocalServer::newConnection, this, &Server::acceptRequests);
        connect(&notices, &QLocalServer::newConnection, this, &Server::acceptListeners);
        return true;
    }

    void sendNotice(const QByteArray &text)
    {
        const QByteArray bytes = frame(text);
        const QList<QLocalSocket *> all = listeners;
        for (QLocalSocket *listener : all) {
            if (listener->bytesToWrite() > kMaxNoticeBacklog) {
                qWarning("IPC : a notice listener does not read; disconnecting it");
                listeners.removeAll(listener);
                listener->abort();
                listener->deleteLater();
                continue;
            }
            listener->write(bytes);
        }
    }

private:
    bool openServer(QLocalServer &server, const QString &path)
    {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        if (server.listen(path))
            return true;
        qWarning("SetRootPath failed: listen %s: %s", path.toUtf8().constData(),
                 server.errorString().toUtf8().constData());
        return false;
    }

    void acceptRequests()
    {
        while (QLocalSocket *client = requests.nextPendingConnection()) {
            client->setParent(this);
            // The toolkit stops reading from the kernel when this is full,
            // so a client that never ends its request cannot grow it.
            client->setReadBufferSize(4096);
            auto state = std::make_shared<RequestState>();
            connect(client, &QLocalSocket::readyRead, this,
                    [this, client, state] { readRequests(client, *state); });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            client->write(frame("1|" + root.toUtf8()));
            readRequests(client, *state);
        }
    }

    void acceptListeners()
    {
        while (QLocalSocket *listener = notices.nextPendingConnection()) {
            listener->setParent(this);
            listener->setReadBufferSize(4096);
            listeners.append(listener);
            connect(listener, &QLocalSocket::readyRead, listener,
                    [listener] { listener->readAll(); });
            connect(listener, &QLocalSocket::disconnected, this, [this, listener] {
                listeners.removeAll(listener);
                listener->deleteLater();
            });
        }
    }

    void readRequests(QLocalSocket *client, RequestState &state)
    {
        char chunk[4096];
        for (;;) {
            const qint64 count = client->read(chunk, sizeof chunk);
            if (count <= 0)
                break;
            for (qint64 i = 0; i < count; ++i) {
                if (chunk[i] == '\0') {
                    answer(client, state);
                    continue;
                }
                if (state.tooLong)
                    continue;
                state.pending.append(chunk[i]);
                if (state.pending.size() > kMaxRequestBytes) {
                    state.tooLong = true;
                    state.pending.clear();
                }
            }
        }
    }

    void answer(QLocalSocket *client, RequestState &state)
    {
        QByteArray reply;
        if (state.tooLong || QString::fromUtf8(state.pending).size() > IPCThread::kMaxRequestLength) {
            qWarning("IPC error : request longer than %d characters", IPCThread::kMaxRequestLength);
        } else if (!state.pending.isEmpty()) {
            reply = replyFor(state.pending, root, lookup);
            if (reply.isEmpty())
                qWarning("IPC error : \"%s\"", state.pending.constData());
        }
        state.pending.clear();
        state.tooLong = false;
        if (client->bytesToWrite() > kMaxNoticeBacklog) {
            // A client that sends without reading would make us hold its
            // replies without end.
            qWarning("IPC : a client does not read its replies; disconnecting it");
            client->abort();
            return;
        }
        client->write(frame(reply));
    }

    const QString root;
    const ShellStatusLookup lookup;
    QLocalServer requests;
    QLocalServer notices;
    QList<QLocalSocket *> listeners;
};

IPCThread::IPCThread(QObject *parent)
    : QThread(parent)
{
}

IPCThread::~IPCThread()
{
    stop();
    wait();
}

QString IPCThread::requestSocketName()
{
    return QStringLiteral("shell");
}

QString IPCThread::noticeSocketName()
{
    return QStringLiteral("shell-notices");
}

QString IPCThread::requestSocketPath() const
{
    return socketFolder.isEmpty() ? QString() : socketFolder + QLatin1Char('/') + requestSocketName();
}

QString IPCThread::noticeSocketPath() const
{
    return socketFolder.isEmpty() ? QString() : socketFolder + QLatin1Char('/') + noticeSocketName();
}

bool IPCThread::setRoot(const QString &newDiskId, const QString &newRoot)
{
    diskId = newDiskId;
    localRoot = newRoot;
    if (isRunning())
        return false;
    socketFolder = platform::privateRuntimeFolder();
    if (socketFolder.isEmpty()) {
        qWarning("SetRootPath failed: no private runtime folder for the shell channel");
        return false;
    }
    for (const QString &path : {requestSocketPath(), noticeSocketPath()}) {
        if (isServedElsewhere(path)) {
            qWarning("SetRootPath failed: %s is served by another process", path.toUtf8().constData());
            return false;
        }
        QLocalServer::removeServer(path);
    }
    // A trial opening proves the sockets can be served; the thread opens
    // them again for good, on its own event loop, where they then live.
    Server trial(diskId, localRoot);
    return trial.listen(requestSocketPath(), noticeSocketPath());
}

void IPCThread::stop()
{
    stopRequested = true;
    quit();
}

void IPCThread::sendChangeNotice(const QString &path)
{
    const QByteArray text = path.toUtf8();
    QMutexLocker lock(&serverMutex);
    if (!server)
        return;
    Server *target = server;
    QMetaObject::invokeMethod(
        target, [target, text] { target->sendNotice(text); }, Qt::QueuedConnection);
}

void IPCThread::run()
{
    const platform::ThreadSignalStack signalStack;   // the crash handler runs on it
    if (socketFolder.isEmpty() || stopRequested)
        return;
    auto opened = std::make_unique<Server>(diskId, localRoot);
    QLocalServer::removeServer(requestSocketPath());
    QLocalServer::removeServer(noticeSocketPath());
    if (!opened->listen(requestSocketPath(), noticeSocketPath()))
        return;
    {
        QMutexLocker lock(&serverMutex);
        server = opened.release();
    }
    exec();
    Server *done = nullptr;
    {
        QMutexLocker lock(&serverMutex);
        done = server;
        server = nullptr;
    }
    // Deleted on its own thread; closing the servers removes the socket files.
    delete done;
}
