#include "localcloud/httpserver.h"

#include <QUrl>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

// Cuts connections whose request head does not end within the head limit of
// its first byte. The library's own timeout counts only silence, so a client
// that sends a byte now and then would hold its connection for ever.
//
// The library offers no hook per byte read, so the watch learns of a head's
// first byte from the kernel's count of the bytes the connection received,
// looked at a few times per limit. Only the time the server waits for the
// client counts: while bytes that arrived still wait in the socket's queue
// for a thread of the library to read them, the server is the slow one,
// and a head that has arrived whole is never cut for it.
//
// It keeps a copy of each connection's socket, so that a cut never reaches
// a descriptor the library has closed and the system has given to another
// file meanwhile; the cut is a shutdown(), which the library sees as the
// client's close.
class HeadWatch
{
public:
    explicit HeadWatch(int headMs)
        : limit(std::max(headMs, 1))
        , tick(std::clamp(limit / 8, 10, 250))
        , thread([this] { run(); })
    {
    }
    ~HeadWatch()
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            ending = true;
        }
        wake.notify_all();
        thread.join();
        for (auto &entry : watched)
            ::close(entry.second.fd);
    }
    HeadWatch(const HeadWatch &) = delete;
    HeadWatch &operator=(const HeadWatch &) = delete;

    // A new connection: its first head is due.
    void opened(MHD_Connection *connection)
    {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const int fd = info ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0)
            return;   // out of descriptors: only the silence limit holds it
        std::lock_guard<std::mutex> locker(mutex);
        watched[connection] = Watched{fd, true, 0, {}};
    }
    void closed(MHD_Connection *connection)
    {
        std::lock_guard<std::mutex> locker(mutex);
        const auto found = watched.find(connection);
        if (found == watched.end())
            return;
        ::close(found->second.fd);
        watched.erase(found);
    }
    // The head is in: the handlers and the body's limits take over.
    void headEnded(MHD_Connection *connection)
    {
        std::lock_guard<std::mutex> locker(mutex);
        const auto found = watched.find(connection);
        if (found != watched.end())
            found->second.due = false;
    }
    // A request ended: the next head is due, and its first byte is one the
    // connection has not received yet.
    void headDue(MHD_Connection *connection)
    {
        std::lock_guard<std::mutex> locker(mutex);
        const auto found = watched.find(connection);
        if (found == watched.end())
            return;
        found->second.due = true;
        found->second.baseline = received(found->second.fd);
        found->second.lastLook = {};
        found->second.waited = {};
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Watched
    {
        int fd = -1;
        bool due = false;
        quint64 baseline = 0;                       // bytes received when the head became due
        std::optional<Clock::time_point> lastLook;  // since a byte beyond it was seen: the last look
        Clock::duration waited{};                   // spent waiting for the client's bytes since
        bool cut = false;
    };

    static quint64 received(int fd)
    {
        tcp_info info;
        std::memset(&info, 0, sizeof info);
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            return 0;
        return info.tcpi_bytes_received;
    }
    // Bytes that arrived and no thread of the library has read yet.
    static int unread(int fd)
    {
        int count = 0;
        return ::ioctl(fd, SIOCINQ, &count) == 0 ? count : 0;
    }

    void run()
    {
        std::unique_lock<std::mutex> locker(mutex);
        while (!wake.wait_for(locker, std::chrono::milliseconds(tick), [this] { return ending; })) {
            const Clock::time_point now = Clock::now();
            for (auto &entry : watched) {
                Watched &each = entry.second;
                if (!each.due || each.cut)
                    continue;
                if (!each.lastLook) {
                    if (received(each.fd) > each.baseline)
                        each.lastLook = now;
                    continue;
                }
                if (unread(each.fd) == 0)
                    each.waited += now - *each.lastLook;
                each.lastLook = now;
                if (each.waited >= std::chrono::milliseconds(limit)) {
                    ::shutdown(each.fd, SHUT_RDWR);
                    each.cut = true;
                }
            }
        }
    }

    const int limit;
    const int tick;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;                                         // guarded by mutex
    std::unordered_map<MHD_Connection *, Watched> watched;       // guarded by mutex
    std::thread thread;
};

// Runs the answers that may wait long, one after the other, on a thread of
// its own; each one's connection stays suspended meanwhile, so the library's
// threads go on reading heads and answering the others. Once closed it takes
// nothing more, and close() returns when every answer it took has ended and
// resumed its connection: the library must not stop with one suspended.
class AnswerLane
{
public:
    AnswerLane()
        : thread([this] { run(); })
    {
    }
    ~AnswerLane()
    {
        close();
        {
            std::lock_guard<std::mutex> locker(mutex);
            ending = true;
        }
        wake.notify_all();
        thread.join();
    }
    AnswerLane(const AnswerLane &) = delete;
    AnswerLane &operator=(const AnswerLane &) = delete;

    // From the library's access handler: suspends the connection until the
    // job has run. false once closed: the caller answers at once instead.
    bool take(MHD_Connection *connection, std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            if (closed)
                return false;
            MHD_suspend_connection(connection);
            jobs.push_back([connection, job = std::move(job)] {
                job();
                MHD_resume_connection(connection);
            });
        }
        wake.notify_all();
        return true;
    }
    void close()
    {
        std::unique_lock<std::mutex> locker(mutex);
        closed = true;
        idle.wait(locker, [this] { return jobs.empty() && !busy; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> locker(mutex);
        for (;;) {
            wake.wait(locker, [this] { return ending || !jobs.empty(); });
            if (jobs.empty())
                return;
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            locker.unlock();
            job();
            locker.lock();
            busy = false;
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;   // guarded by mutex
    bool busy = false;                        // guarded by mutex
    bool closed = false;                      // guarded by mutex
    bool ending = false;                      // guarded by mutex
    std::thread thread;
};

namespace {

// One request from its head to its last byte.
struct Exchange
{
    QByteArray uri;
    bool started = false;
    bool answered = false;
    HttpRequest request;
    std::unique_ptr<HttpBodySink> sink;
    bool sinkGaveUp = false;   // the rest of the body is read and dropped
    std::optional<HttpReply> ready;   // made on the answer lane, queued once resumed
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
void completed(void *cls, MHD_Connection *connection, void **context, MHD_RequestTerminationCode)
{
    auto *server = static_cast<HttpServer *>(cls);
    delete static_cast<Exchange *>(*context);
    *context = nullptr;
    // Waiting for the next head: the short limits again.
    if (connection) {
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, server->limits.idleSeconds);
        server->headWatch()->headDue(connection);
    }
}

void connectionChanged(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code)
{
    HeadWatch *watch = static_cast<HttpServer *>(cls)->headWatch();
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        watch->opened(connection);
    else
        watch->closed(connection);
}

// A body on its way, in or out: the long limit, which only counts silence.
void allowBody(HttpServer *server, MHD_Connection *connection)
{
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, server->limits.bodySeconds);
}

HttpReply answerOf(HttpServer *server, Exchange &exchange)
{
    HttpReply reply = exchange.sink ? exchange.sink->finish(exchange.request) : server->handlers.answer(exchange.request);
    exchange.sink.reset();
    return reply;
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
        server->headWatch()->headEnded(connection);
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
            allowBody(server, connection);
        return MHD_YES;
    }

    if (*size > 0) {
        if (exchange->answered) {
            *size = 0;
            return MHD_YES;
        }
        if (exchange->sink) {
            // A body that cannot be kept is still read to its end, so that
            // the sink's answer reaches the client rather than a cut.
            if (!exchange->sinkGaveUp && !exchange->sink->write(data, *size))
                exchange->sinkGaveUp = true;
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
    if (!exchange->ready && server->handlers.mayWait && server->handlers.mayWait(request)) {
        // The answer may come late: only the long limit, while it is made
        // and while it goes out.
        allowBody(server, connection);
        if (server->answerLane()->take(connection, [server, exchange] { exchange->ready = answerOf(server, *exchange); }))
            return MHD_YES;
    }
    exchange->answered = true;
    HttpReply reply = exchange->ready ? std::move(*exchange->ready) : answerOf(server, *exchange);
    exchange->ready.reset();
    if (reply.fd >= 0)
        allowBody(server, connection);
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

HttpServer::HttpServer(Handlers givenHandlers, Limits givenLimits)
    : handlers(std::move(givenHandlers))
    , limits(givenLimits)
{
}

HttpServer::~HttpServer()
{
    stop();
}

// As many connections as the process may open files, less some for the
// data folder, up to kMaxConnections. Each connection takes two: the
// library's socket and the head watch's copy of it.
unsigned HttpServer::connectionLimit()
{
    rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return kMaxConnections;
    return unsigned(qBound<rlim_t>(64, (files.rlim_cur - 128) / 2, kMaxConnections));
}

bool HttpServer::listen(quint16 port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    watch = std::make_unique<HeadWatch>(limits.headMs);
    lane = std::make_unique<AnswerLane>();
    // poll(), not epoll: with epoll the library missed a client's close
    // while a body still streamed in, and kept the cut upload open until
    // the connection timed out.
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME,
                              port, nullptr, nullptr,
                              &access, this,
                              MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&address),
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxHead,
                              MHD_OPTION_THREAD_POOL_SIZE, 4u,
                              MHD_OPTION_CONNECTION_LIMIT, connectionLimit(),
                              MHD_OPTION_CONNECTION_TIMEOUT, std::max(limits.idleSeconds, 1u),
                              MHD_OPTION_URI_LOG_CALLBACK, &rememberUri, nullptr,
                              MHD_OPTION_NOTIFY_COMPLETED, &completed, this,
                              MHD_OPTION_NOTIFY_CONNECTION, &connectionChanged, this,
                              MHD_OPTION_END);
    if (!daemon) {
        lane.reset();
        watch.reset();
        return false;
    }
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
    // Answers still to come on kept connections are made where they arrive.
    lane->close();
    MHD_stop_daemon(daemon);
    daemon = nullptr;
    lane.reset();
    watch.reset();
}
