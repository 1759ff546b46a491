/*
 * Runs a loopback HTTP or TLS server on its own QThread and lets the test thread set it up and
 * inspect it. Routes, one-shot replies, recorded requests and the body limit live in the
 * StandInServer and are touched only under its mutex. Starting, shutting down, dropping
 * connections and deletion are queued onto the server thread and block until done. Each fixed
 * StandInReply is wrapped in a handler that returns its captured copy.
 */
#include "support/httpstandin.h"

#include "support/standinserver.h"
#include "support/testauthority.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>

// The first header whose name matches, ignoring case; an absent header and an empty one both give
// an empty array, which hasHeader tells apart.
QByteArray StandInRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

bool StandInRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// a+b=c+d becomes a%20b=c%20d, so the decoded values read "a b" and "c d"; a literal plus arrives
// as %2B and stays a plus.
QUrlQuery StandInRequest::form() const
{
    // '+' stands for a blank in a form body; QUrlQuery leaves it alone.
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(text));
}

StandInReply &StandInReply::header(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

StandInReply StandInReply::withStatus(int status, const QByteArray &body)
{
    StandInReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

StandInReply StandInReply::text(const QByteArray &body, const QByteArray &contentType)
{
    StandInReply reply;
    reply.body = body;
    reply.header("Content-Type", contentType);
    return reply;
}

StandInReply StandInReply::json(const QByteArray &body)
{
    return text(body, "application/json; charset=utf-8");
}

StandInReply StandInReply::stalled()
{
    StandInReply reply;
    reply.stall = true;
    return reply;
}

HttpStandIn::HttpStandIn(Mode mode)
    : HttpStandIn(mode, 0)
{
}

// The server object is made here, then moved to the thread before the thread starts.
HttpStandIn::HttpStandIn(Mode mode, quint16 port)
    : mode(mode), thread(std::make_unique<QThread>())
{
    if (mode == Mode::Tls && !TestAuthority::instance().ok)
        qWarning("HttpStandIn: the test authority could not be made");
    server = new StandInServer(mode);
    server->listenPort = port;
    server->moveToThread(thread.get());
    thread->setObjectName(QStringLiteral("HttpStandIn"));
    thread->start();
    // start runs on the server thread and its bool result lands in listening; a failure is only
    // warned about.
    QMetaObject::invokeMethod(server, &StandInServer::start, Qt::BlockingQueuedConnection, &listening);
    if (!listening)
        qWarning("HttpStandIn: cannot listen on 127.0.0.1:%u", unsigned(port));
}

HttpStandIn::~HttpStandIn()
{
    // Shutdown and deletion both run on the server thread, where the object lives, and only
    // afterwards is the thread told to quit and waited for.
    QMetaObject::invokeMethod(server, &StandInServer::shutdown, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(server, [s = server] { delete s; }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
}

quint16 HttpStandIn::port() const
{
    return server->serverPort();
}

QString HttpStandIn::hostAndPort() const
{
    return host() + QLatin1Char(':') + QString::number(port());
}

QUrl HttpStandIn::url(const QString &pathAndQuery) const
{
    const QString scheme = mode == Mode::Tls ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(scheme + QStringLiteral("://") + hostAndPort() + pathAndQuery);
}

void HttpStandIn::on(const QByteArray &method, const QString &path, const StandInReply &reply)
{
    // The reply is captured by value, so later changes to the caller's object do not reach the
    // route.
    on(method, path, [reply](const StandInRequest &) { return reply; });
}

void HttpStandIn::on(const QByteArray &method, const QString &path, StandInHandler handler)
{
    QMutexLocker lock(&server->mutex);
    server->routes.append({method, path, std::move(handler)});
}

void HttpStandIn::once(const QByteArray &method, const QString &path, const StandInReply &reply)
{
    QMutexLocker lock(&server->mutex);
    // One-shot replies go to their own list, apart from the lasting routes.
    server->onceReplies.append({method, path, [reply](const StandInRequest &) { return reply; }});
}

void HttpStandIn::clearRoutes()
{
    QMutexLocker lock(&server->mutex);
    server->routes.clear();
    server->onceReplies.clear();
}

QList<StandInRequest> HttpStandIn::requests() const
{
    QMutexLocker lock(&server->mutex);
    return server->recorded;
}

QList<StandInRequest> HttpStandIn::requests(const QString &path) const
{
    QList<StandInRequest> matching;
    // A copy is taken under the lock and filtered outside it; the path must match exactly.
    const QList<StandInRequest> all = requests();
    for (const StandInRequest &request : all) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

StandInRequest HttpStandIn::lastRequest() const
{
    QMutexLocker lock(&server->mutex);
    // An empty default request stands for no request at all.
    return server->recorded.isEmpty() ? StandInRequest() : server->recorded.last();
}

int HttpStandIn::requestCount() const
{
    QMutexLocker lock(&server->mutex);
    return server->recorded.size();
}

void HttpStandIn::clearRequests()
{
    QMutexLocker lock(&server->mutex);
    server->recorded.clear();
}

// Polls every 5 ms with QTest::qWait, which runs the caller's event loop; false once more than
// timeoutMs have passed short of count.
bool HttpStandIn::waitForRequests(int count, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (requestCount() < count) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

void HttpStandIn::setRecordBodyLimit(qint64 bytes)
{
    QMutexLocker lock(&server->mutex);
    server->recordBodyLimit = bytes;
}

void HttpStandIn::dropConnections()
{
    QMetaObject::invokeMethod(server, &StandInServer::dropAll, Qt::BlockingQueuedConnection);
}

QSslCertificate HttpStandIn::testAuthority()
{
    return TestAuthority::instance().authority;
}

void HttpStandIn::trustTestAuthority()
{
    // Adding the test authority to the process-wide default configuration affects sockets that
    // take the default configuration from then on.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(testAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);
}
