#include "localcloud/httpserver.h"

#include <QUrl>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// One request from its head to its last byte.
struct Exchange
{
    QByteArray uri;
    bool started = false;
    bool answered = false;
    HttpRequest request;
    std::unique_ptr<HttpBodySink> sink;
};

MHD_Result queue(MHD_Connection *connection, HttpReply &reply)
{
    MHD_Response *response = nullptr;
    if (reply.fd >= 0) {
        response = MHD_create_response_from_fd_at_offset64(uint64_t(reply.length), reply.fd, uint64_t(reply.offset));
        reply.fd = -1;   // the library closes it with the response
    } else {
        response = MHD_create_response_from_buffer(size_t(reply.body.size()), reply.body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    for (const auto &header : std::as_const(reply.headers))
        MHD_add_response_header(response, header.first.constData(), header.second.constData());
    const MHD_Result result = MHD_queue_response(connection, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *request = static_cast<HttpRequest *>(cls);
    const QByteArray name = QByteArray(key).toLower();
    const QByteArray text(value ? value : "");
    // Repeated headers read as one list, as HTTP allows (cookies with "; ").
    auto found = request->headers.find(name);
    if (found == request->headers.end())
        request->headers.insert(name, text);
    else
        found.value() += (name == "cookie" ? QByteArray("; ") : QByteArray(", ")) + text;
    return MHD_YES;
}

void *rememberUri(void *, const char *uri, MHD_Connection *)
{
    auto *exchange = new Exchange;
    exchange->uri = QByteArray(uri ? uri : "");
    return exchange;
}

// Every request ends here, answered or cut: a cut upload's sink goes with
// its exchange and takes its file in incoming/ along.
void completed(void *, MHD_Connection *connection, void **context, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange *>(*context);
    *context = nullptr;
    // Waiting for the next head: the short limit again.
    if (connection)
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, HttpServer::kHeadSeconds);
}

// A body on its way, in or out: the long limit, which only counts silence.
void allowBody(MHD_Connection *connection)
{
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, HttpServer::kBodySeconds);
}

HttpReply tooLarge()
{
    HttpReply reply = HttpReply::text("request body too large\n", "text/plain; charset=utf-8", 413);
    reply.header("Connection", "close");
    return reply;
}

MHD_Result access(void *cls, MHD_Connection *connection, const char *, const char *method, const char *,
                  const char *data, size_t *size, void **context)
{
    auto *server = static_cast<HttpServer *>(cls);
    auto *exchange = static_cast<Exchange *>(*context);
    if (!exchange)
        return MHD_NO;
    HttpRequest &request = exchange->request;

    if (!exchange->started) {
        exchange->started = true;
        request.method = QByteArray(method);
        const qsizetype mark = exchange->uri.indexOf('?');
        // Split first, then decode each part: an encoded "/" inside an id
        // stays in the id and never changes the route.
        const QByteArray path = mark < 0 ? exchange->uri : exchange->uri.left(mark);
        request.path = QString::fromLatin1(path);
        for (const QByteArray &part : path.split('/'))
            request.segments.append(QUrl::fromPercentEncoding(part));
        if (mark >= 0)
            request.query = QUrlQuery(QString::fromLatin1(exchange->uri.mid(mark + 1)));
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &request);
        std::optional<HttpReply> early = server->handlers.head(request, exchange->sink);
        if (!early && !exchange->sink) {
            bool ok = false;
            const qint64 announced = request.header("content-length").toLongLong(&ok);
            if (ok && announced > HttpServer::kMaxSmallBody) {
                early = tooLarge();
            } else if (!ok && request.headers.contains("transfer-encoding")) {
                // A body of unknown size only where one may be large.
                early = HttpReply::text("a length is required\n", "text/plain; charset=utf-8", 411);
                early->header("Connection", "close");
            }
        }
        if (early) {
            exchange->answered = true;
            return queue(connection, *early);
        }
        if (exchange->sink)
            allowBody(connection);
        return MHD_YES;
    }

    if (*size > 0) {
        if (exchange->answered) {
            *size = 0;
            return MHD_YES;
        }
        if (exchange->sink) {
            if (!exchange->sink->write(data, *size))
                return MHD_NO;
        } else {
            // More than the head announced: the connection ends here.
            if (request.body.size() + qint64(*size) > HttpServer::kMaxSmallBody)
                return MHD_NO;
            request.body.append(data, qsizetype(*size));
        }
        *size = 0;
        return MHD_YES;
    }

    if (exchange->answered)
        return MHD_YES;
    exchange->answered = true;
    HttpReply reply = exchange->sink ? exchange->sink->finish(request) : server->handlers.answer(request);
    exchange->sink.reset();
    if (reply.fd >= 0)
        allowBody(connection);
    return queue(connection, reply);
}

} // namespace

QString HttpRequest::cookie(const QByteArray &name) const
{
    const QList<QByteArray> pairs = header("cookie").split(';');
    for (const QByteArray &pair : pairs) {
        const QByteArray trimmed = pair.trimmed();
        if (trimmed.startsWith(name + '='))
            return QString::fromLatin1(trimmed.mid(name.size() + 1));
    }
    return QString();
}

QUrlQuery HttpRequest::form() const
{
    // '+' stands for a blank in a form body; QUrlQuery leaves it alone.
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(text));
}

QString HttpRequest::param(const char *key) const
{
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

QString HttpRequest::formField(const char *key) const
{
    return form().queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

HttpReply HttpReply::text(const QByteArray &body, const QByteArray &contentType, int status)
{
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    reply.header("Content-Type", contentType);
    return reply;
}

HttpReply HttpReply::json(const QByteArray &body, int status)
{
    return text(body, "application/json; charset=utf-8", status);
}

HttpServer::HttpServer(Handlers givenHandlers)
    : handlers(std::move(givenHandlers))
{
}

HttpServer::~HttpServer()
{
    stop();
}

// As many connections as the process may open files, less some for the
// data folder, up to kMaxConnections.
unsigned HttpServer::connectionLimit()
{
    rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return kMaxConnections;
    return unsigned(qBound<rlim_t>(64, files.rlim_cur - 128, kMaxConnections));
}

bool HttpServer::listen(quint16 port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // poll(), not epoll: with epoll the library missed a client's close
    // while a body still streamed in, and kept the cut upload open until
    // the connection timed out.
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC, port, nullptr, nullptr,
                              &access, this,
                              MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&address),
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxHead,
                              MHD_OPTION_THREAD_POOL_SIZE, 4u,
                              MHD_OPTION_CONNECTION_LIMIT, connectionLimit(),
                              MHD_OPTION_CONNECTION_TIMEOUT, kHeadSeconds,
                              MHD_OPTION_URI_LOG_CALLBACK, &rememberUri, nullptr,
                              MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr,
                              MHD_OPTION_END);
    if (!daemon)
        return false;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    boundPort = info ? info->port : port;
    return true;
}

void HttpServer::stop()
{
    if (!daemon)
        return;
    // No new connection from here on; the handlers under way run to their
    // end before the threads are joined.
    const MHD_socket listening = MHD_quiesce_daemon(daemon);
    if (listening != MHD_INVALID_SOCKET)
        ::close(listening);
    MHD_stop_daemon(daemon);
    daemon = nullptr;
}
