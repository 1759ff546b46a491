#include "support/pushstandin.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

// Internals of PushStandIn; lives on the stand-in's own thread. The scripted
// state is shared with the test thread behind the mutex.
class PushStandInServer : public QTcpServer
{
public:
    mutable QMutex mutex;
    // "PING" is scripted from the start; answer() can replace it.
    QHash<QByteArray, QList<QByteArray>> answers{{"PING", {"200"}}};
    QList<QByteArray> received;
    bool silent = false;
    bool refuse = false;
    int accepted = 0;

    // QPointer entries turn null when a disconnected socket is deleted, so later loops skip them
    // instead of touching freed sockets.
    QList<QPointer<QTcpSocket>> open;

    bool start()
    {
        connect(this, &QTcpServer::newConnection, this, &PushStandInServer::acceptAll);
        return listen(QHostAddress::LocalHost, 0);
    }

    void acceptAll()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            QMutexLocker lock(&mutex);
            // Counted before the refuse check, so refused connections are included in
            // connectionCount().
            ++accepted;
            if (refuse) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            open.append(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readLines(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void readLines(QTcpSocket *socket)
    {
        // Only whole lines are handled; a partial line stays in the socket until its end arrives.
        while (socket->canReadLine()) {
            QByteArray line = socket->readLine();
            // Strips any run of CR and LF at the end: "PING\r\n" becomes "PING".
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            // The reply is built under the lock and written after the lock is released, so the
            // test thread never waits on socket writes.
            QByteArray reply;
            {
                QMutexLocker lock(&mutex);
                received.append(line);
                if (!silent) {
                    // The lookup uses the first space-separated word: "USER a b" finds the "USER"
                    // lines. An unscripted word or an empty list gives no reply.
                    for (const QByteArray &answer : answers.value(line.split(' ').value(0)))
                        reply += answer + "\r\n";
                }
            }
            if (!reply.isEmpty()) {
                socket->write(reply);
                socket->flush();
            }
        }
    }

    void sendToAll(const QByteArray &bytes)
    {
        for (const auto &socket : std::as_const(open)) {
            if (socket) {
                socket->write(bytes);
                socket->flush();
            }
        }
    }

    void dropAll()
    {
        for (const auto &socket : std::as_const(open)) {
            if (socket)
                socket->abort();
        }
        // Cleared, so later sends reach only connections accepted after the drop.
        open.clear();
    }
};

PushStandIn::PushStandIn()
    : thread(std::make_unique<QThread>())
{
    server = new PushStandInServer;
    // Moved before the thread starts, so its sockets and slots live on that thread.
    server->moveToThread(thread.get());
    thread->setObjectName(QStringLiteral("PushStandIn"));
    thread->start();
    bool listening = false;
    // Blocks until start() has run on the server's thread; listening receives listen's result.
    QMetaObject::invokeMethod(server, [this] { return server->start(); }, Qt::BlockingQueuedConnection,
                              &listening);
    if (!listening)
        qWarning("PushStandIn: cannot listen on 127.0.0.1");
}

PushStandIn::~PushStandIn()
{
    // Deleted on its own thread, where its sockets live. Only then is the thread quit and joined.
    QMetaObject::invokeMethod(server, [s = server] {
        s->dropAll();
        delete s;
    }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
}

quint16 PushStandIn::port() const
{
    QMutexLocker lock(&server->mutex);
    return server->serverPort();
}

void PushStandIn::answer(const QByteArray &keyword, const QList<QByteArray> &lines)
{
    QMutexLocker lock(&server->mutex);
    // Replaces any earlier lines for the keyword; an empty list silences that word.
    server->answers.insert(keyword, lines);
}

void PushStandIn::setSilent(bool silent)
{
    QMutexLocker lock(&server->mutex);
    server->silent = silent;
}

void PushStandIn::setRefuseConnections(bool refuse)
{
    QMutexLocker lock(&server->mutex);
    server->refuse = refuse;
}

void PushStandIn::send(const QByteArray &bytes)
{
    // Blocking: when send() returns, the bytes have been written and flushed on the server's
    // thread.
    QMetaObject::invokeMethod(server, [s = server, bytes] { s->sendToAll(bytes); },
                              Qt::BlockingQueuedConnection);
}

void PushStandIn::dropConnections()
{
    QMetaObject::invokeMethod(server, [s = server] { s->dropAll(); }, Qt::BlockingQueuedConnection);
}

void PushStandIn::stopListening()
{
    // Only the listening stops; connections already accepted stay open.
    QMetaObject::invokeMethod(server, [s = server] { s->close(); }, Qt::BlockingQueuedConnection);
}

QList<QByteArray> PushStandIn::lines() const
{
    QMutexLocker lock(&server->mutex);
    // A copy is returned, so the caller reads it without holding the lock.
    return server->received;
}

int PushStandIn::connectionCount() const
{
    QMutexLocker lock(&server->mutex);
    return server->accepted;
}

bool PushStandIn::waitForLines(int count, int timeoutMs) const
{
    // qWaitFor runs the caller's events between checks and gives whether the count was reached in
    // time.
    return QTest::qWaitFor([&] { return lines().size() >= count; }, timeoutMs);
}

bool PushStandIn::waitForConnections(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return connectionCount() >= count; }, timeoutMs);
}
