/*
 * Serves HTTP or HTTPS on localhost for tests. Each accepted socket gets a StandInConnection owned
 * by that socket. The connection parses the request head and then a Content-Length or chunked
 * body, and records the request on the server. It then takes a reply from replyFor and writes it
 * back, shaped as the reply asks: delayed, stalled, dripped, or cut or stalled after a number of
 * bytes. Routes, one-time replies and recorded requests are guarded by the server's mutex. A
 * connection handles one request at a time; bytes of a later request wait in its buffer until the
 * reply ends.
 */
#include "support/standinserver.h"

#include "support/testauthority.h"

#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

// pump() stops queuing once more than this many bytes wait in the socket, and resumes on
// bytesWritten. Without drip, the body is sent in pieces of kWriteChunk.
const qint64 kWriteWindow = 1024 * 1024;
const qint64 kWriteChunk = 256 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unknown status gets a generic phrase; a reply's own reason replaces the phrase in every
    // case.
    default: return "Status";
    }
}

bool routeMatches(const StandInServer::Route &route, const StandInRequest &request)
{
    if (route.method != "*" && route.method != request.method)
        return false;
    if (route.path.endsWith(QLatin1Char('*')))
        return request.path.startsWith(route.path.left(route.path.size() - 1));
    return route.path == request.path;
}

} // namespace

StandInServer::StandInServer(HttpStandIn::Mode mode) : mode(mode) {}

bool StandInServer::start()
{
    return listen(QHostAddress::LocalHost, listenPort);
}

void StandInServer::dropAll()
{
    // abort() closes the sockets at once and discards any unsent bytes.
    const auto sockets = findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

void StandInServer::shutdown()
{
    // Listening stops first, so no new connection arrives while the existing ones are dropped.
    close();
    dropAll();
    const auto connections = findChildren<StandInConnection *>();
    // findChildren searches recursively, so it also finds the connections, which are children of
    // the sockets.
    qDeleteAll(connections);
}

void StandInServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (mode == HttpStandIn::Mode::Tls) {
        auto *secure = new QSslSocket(this);
        const TestAuthority &authority = TestAuthority::instance();
        // The descriptor is attached before the certificate and key are set and the handshake
        // starts. On failure, the socket is deleted and the connection is ignored.
        if (!secure->setSocketDescriptor(descriptor)) {
            delete secure;
            return;
        }
        secure->setLocalCertificate(authority.serverCertificate);
        secure->setPrivateKey(authority.serverKey);
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    // The connection is parented to the socket, so the socket's deleteLater on disconnect frees
    // both.
    new StandInConnection(this, socket);
}

StandInReply StandInServer::replyFor(const StandInRequest &request)
{
    StandInHandler handler;
    {
        QMutexLocker lock(&mutex);
        // One-time replies are checked first, in the order they were added, and each is removed
        // when used. Then routes are checked newest first, so a later route overrides an earlier
        // one for the same path.
        for (int i = 0; i < onceReplies.size(); ++i) {
            if (routeMatches(onceReplies.at(i), request)) {
                handler = onceReplies.takeAt(i).handler;
                break;
            }
        }
        for (int i = routes.size() - 1; !handler && i >= 0; --i) {
            if (routeMatches(routes.at(i), request))
                handler = routes.at(i).handler;
        }
    }
    if (!handler)
        return StandInReply::withStatus(404, "no route");
    // The handler runs after the lock is released, so a handler that uses the server's mutex does
    // not deadlock.
    return handler(request);
}

void StandInServer::record(const StandInRequest &request)
{
    QMutexLocker lock(&mutex);
    recorded.append(request);
}

StandInConnection::StandInConnection(StandInServer *server, QTcpSocket *socket)
    : QObject(socket), server(server), socket(socket)
{
    connect(socket, &QTcpSocket::readyRead, this, &StandInConnection::onReadyRead);
    // As the socket drains, this continues a large body; in drip mode the timer drives pump()
    // instead.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (replying && !dripTimer)
            pump();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void StandInConnection::onReadyRead()
{
    // This runs before readAll(), so a large plain body can go straight from the socket into the
    // body.
    takeBodyFromSocket();
    buffer.append(socket->readAll());
    // One read may carry several requests; the loop handles them in turn and stops while a reply
    // is being sent.
    while (!replying) {
        if (!headDone && !parseHead())
            return;
        if (!parseBody())
            return;
        headDone = false;
        request.bodySize = bodyReceived;
        // A body over the limit is recorded as empty, but its size is still kept.
        request.body = bodyReceived <= recordLimit ? body : QByteArray();
        body.clear();
        bodyReceived = 0;
        server->record(request);
        startReply(server->replyFor(request));
    }
}

bool StandInConnection::parseHead()
{
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Lines are split on '\n' only; the trim below removes the '\r'.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);

    request = StandInRequest();
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    // The target is only a path and query, so a scheme and host are added for QUrl to parse it.
    const QUrl url = QUrl::fromEncoded("http://stand-in" + request.target);
    request.path = url.path();
    request.query = QUrlQuery(url);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    chunked = request.header("Transfer-Encoding").toLower().contains("chunked");
    // A missing header converts to 0, which means the request has no body.
    contentLength = request.header("Content-Length").toLongLong();
    closeRequested = request.header("Connection").toLower() == "close";
    {
        QMutexLocker lock(&server->mutex);
        recordLimit = server->recordBodyLimit;
    }
    headDone = true;
    return true;
}

bool StandInConnection::parseBody()
{
    if (!chunked) {
        // For example, with Content-Length 10, 4 bytes already received and 20 bytes buffered, 6
        // bytes are taken and 14 stay for the next request.
        const qint64 missing = contentLength - bodyReceived;
        const qint64 take = qMin<qint64>(missing, buffer.size());
        keepBody(buffer.left(take));
        buffer.remove(0, take);
        return bodyReceived >= contentLength;
    }
    for (;;) {
        const int lineEnd = buffer.indexOf("\r\n");
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // The chunk size is hexadecimal, and extensions after ';' are ignored: "1a;x=y" gives 26.
        const qint64 size = buffer.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok)
            return false;
        if (size == 0) {
            // Last chunk: skip optional trailers up to the empty line.
            const int end = buffer.indexOf("\r\n\r\n", lineEnd);
            // With no trailers, the terminator starts at lineEnd itself, so end equals lineEnd and
            // lineEnd+4 bytes are removed.
            if (end < 0 && buffer.size() < lineEnd + 4)
                return false;
            buffer.remove(0, end < 0 ? lineEnd + 4 : end + 4);
            return true;
        }
        // A whole chunk needs its line, a CRLF, the data and a CRLF: "5\r\nhello\r\n" has lineEnd
        // 1 and needs 1+2+5+2 = 10 bytes.
        if (buffer.size() < lineEnd + 2 + size + 2)
            return false;
        keepBody(buffer.mid(lineEnd + 2, size));
        buffer.remove(0, lineEnd + 2 + size + 2);
    }
}

// Counts every byte but keeps only bodies within the recording limit, so a
// gigabyte upload does not sit in memory.
void StandInConnection::keepBody(const QByteArray &piece)
{
    bodyReceived += piece.size();
    // bodyReceived only grows, so once it passes the limit, the body stays empty for the rest of
    // the request.
    if (bodyReceived > recordLimit) {
        body.clear();
        return;
    }
    makeRoomForBody();
    body.append(piece);
}

// Room doubles ahead of need: Qt's own growth copied the whole body again
// on most appends, minutes of copying for a recorded gigabyte.
void StandInConnection::makeRoomForBody()
{
    if (body.capacity() < bodyReceived)
        body.reserve(qMax(bodyReceived, 2 * qint64(body.capacity())));
}

// A plain body the head buffer has caught up with goes from the socket
// straight to its place: through readAll() and the buffer, each byte was
// copied three times more into fresh memory, most of the time of a large
// upload (the client waits for it).
void StandInConnection::takeBodyFromSocket()
{
    // This runs only after the head, for a plain body, and only with nothing buffered ahead, so
    // the byte order is kept.
    if (replying || !headDone || chunked || !buffer.isEmpty())
        return;
    const qint64 take = qMin(contentLength - bodyReceived, socket->bytesAvailable());
    if (take <= 0)
        return;
    // Bytes over the limit are skipped but still counted, so parseBody still sees the body end.
    if (bodyReceived + take > recordLimit) {
        body.clear();
        bodyReceived += qMax<qint64>(socket->skip(take), 0);
        return;
    }
    const qint64 at = body.size();
    // The count is raised before makeRoomForBody, which sizes the body by bodyReceived, then
    // corrected to what was read: with take 100 and got 60, it rises by 100 and falls by 40.
    bodyReceived += take;
    makeRoomForBody();
    body.resize(at + take);
    const qint64 got = socket->read(body.data() + at, take);
    body.resize(at + qMax<qint64>(got, 0));
    bodyReceived += qMax<qint64>(got, 0) - take;
}

void StandInConnection::startReply(const StandInReply &next)
{
    replying = true;
    reply = next;
    sent = 0;
    // Any file from the previous reply is closed before a new one is opened.
    file.reset();
    if (!reply.bodyFile.isEmpty()) {
        file = std::make_unique<QFile>(reply.bodyFile);
        if (!file->open(QIODevice::ReadOnly))
            file.reset();
    }
    // A stalled reply never sends a head and keeps the connection open.
    if (reply.stall)
        return;
    if (reply.delayMs > 0) {
        // The timer is tied to the connection, so it does not fire after the connection has been
        // deleted.
        QTimer::singleShot(reply.delayMs, this, [this] { sendHead(); });
        return;
    }
    sendHead();
}

qint64 StandInConnection::bodyLength() const
{
    // If the body file could not be opened, the reply's in-memory body is used instead.
    return file ? file->size() : reply.body.size();
}

void StandInConnection::sendHead()
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    bool hasLength = false;
    for (const auto &header : qAsConst(reply.headers)) {
        head += header.first + ": " + header.second + "\r\n";
        hasLength = hasLength || header.first.toLower() == "content-length";
    }
    // A Content-Length header set by the test is kept as it is.
    if (!hasLength && !reply.omitContentLength)
        head += "Content-Length: " + QByteArray::number(bodyLength()) + "\r\n";
    // Every reply that will end by closing the connection announces it.
    if (reply.omitContentLength || reply.closeAfterBytes >= 0 || closeRequested)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (reply.dripBytes > 0) {
        dripTimer = new QTimer(this);
        dripTimer->setInterval(reply.dripIntervalMs);
        connect(dripTimer, &QTimer::timeout, this, &StandInConnection::pump);
        dripTimer->start();
    }
    pump();
}

void StandInConnection::pump()
{
    if (!replying)
        return;
    qint64 limit = bodyLength();
    // For example, with a 1000-byte body and closeAfterBytes 300, 300 bytes are sent and then the
    // connection closes.
    if (reply.closeAfterBytes >= 0)
        limit = qMin(limit, reply.closeAfterBytes);
    if (reply.stallAfterBytes >= 0)
        limit = qMin(limit, reply.stallAfterBytes);

    while (sent < limit && socket->bytesToWrite() < kWriteWindow) {
        qint64 size = qMin(limit - sent, reply.dripBytes > 0 ? qint64(reply.dripBytes) : kWriteChunk);
        const QByteArray piece = file ? file->read(size) : reply.body.mid(sent, size);
        // An empty piece, such as a file shorter than expected, stops the loop; with bytes still
        // missing, pump returns and waits.
        if (piece.isEmpty())
            break;
        socket->write(piece);
        sent += piece.size();
        if (reply.dripBytes > 0)
            return;   // the next piece comes with the next tick
    }
    // An unfinished body continues on the next bytesWritten signal or drip tick.
    if (sent < limit)
        return;
    finishReply();
}

void StandInConnection::finishReply()
{
    delete dripTimer;
    dripTimer = nullptr;
    // replying stays true, so no later request is parsed; a repeated call from bytesWritten
    // reaches this point again and returns.
    if (reply.stallAfterBytes >= 0 && reply.stallAfterBytes < bodyLength())
        return;   // stays silent with the connection open
    const bool cut = reply.closeAfterBytes >= 0 && reply.closeAfterBytes < bodyLength();
    // Any close condition ends the connection instead of waiting for another request.
    if (cut || reply.omitContentLength || reply.closeAfterBytes >= 0 || closeRequested) {
        replying = false;
        socket->disconnectFromHost();
        return;
    }
    replying = false;
    file.reset();
    // Bytes already read will bring no new readyRead signal, so a queued call parses the request
    // waiting in the buffer.
    if (!buffer.isEmpty())
        QTimer::singleShot(0, this, &StandInConnection::onReadyRead);
}
