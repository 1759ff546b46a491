#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

struct MHD_Daemon;

// One request as the handlers see it: the head, and the body when it was
// kept in memory (small bodies only; see HttpServer).
struct HttpRequest
{
    QByteArray method;
    QString path;                          // as it came, percent-encoded
    QStringList segments;                   // the path's parts between "/", each decoded
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QString cookie(const QByteArray &name) const;
    QUrlQuery form() const;                 // the body read as a url-encoded form
    QString param(const char *key) const;   // from the query
    QString formField(const char *key) const;
};

struct HttpReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A file to send instead of body: the server owns fd from here on.
    int fd = -1;
    qint64 offset = 0;
    qint64 length = 0;

    HttpReply &header(const QByteArray &name, const QByteArray &value)
    {
        headers.append({name, value});
        return *this;
    }
    static HttpReply text(const QByteArray &body, const QByteArray &contentType = "text/plain; charset=utf-8",
                          int status = 200);
    static HttpReply json(const QByteArray &body, int status = 200);
};

// Where a streamed request body goes, piece by piece as it arrives. When the
// request ends before its body did (the client went away), the sink is
// destroyed without finish().
class HttpBodySink
{
public:
    virtual ~HttpBodySink() = default;
    // false: the body cannot be kept. The server reads the rest of it
    // without passing it on, then asks finish() for the answer.
    virtual bool write(const char *data, size_t size) = 0;
    virtual HttpReply finish(const HttpRequest &request) = 0;
};

class HeadWatch;
class AnswerLane;

// The time limits of HttpServer's connections.
struct HttpLimits
{
    unsigned idleSeconds = 10;    // silence while a head is due
    int headMs = 5000;            // from a head's first byte to its end
    unsigned bodySeconds = 600;   // silence while a body moves
};

// The HTTP/1.1 server of the local cloud on 127.0.0.1, on libmicrohttpd:
// the library parses the requests, bounds every request head (a head larger
// than kMaxHead gets 431 and the connection closes), keeps connections alive
// and serves files with sendfile. Handlers run on the library's threads,
// but for the answers that may wait long (Handlers::mayWait).
//
// A connection may be silent for Limits::idleSeconds while a head is due
// (also between requests), and a head must be complete within
// Limits::headMs of its first byte, however it trickles in; only while a
// body moves, Limits::bodySeconds of silence. The head time counts only
// while the server waits for the client's bytes: a head that has arrived,
// however long the server takes to read it, is never cut. With that and
// room for many connections, clients that open connections and say little
// cannot keep the others from an answer.
//
// A body is kept in memory only up to kMaxSmallBody; a larger one is
// answered 413 before it is read, unless the head handler gave a sink, which
// then gets the body as it arrives, of any size.
class HttpServer
{
public:
    static constexpr size_t kMaxHead = 16 * 1024;
    static constexpr qint64 kMaxSmallBody = 64 * 1024;
    static constexpr unsigned kMaxConnections = 4096;

    using Limits = HttpLimits;

    struct Handlers
    {
        // Runs once the head is complete. A reply answers at once (any body
        // is not read); a sink set in `sink` takes the body instead of memory.
        std::function<std::optional<HttpReply>(const HttpRequest &, std::unique_ptr<HttpBodySink> &sink)> head;
        // Runs with the whole small body read.
        std::function<HttpReply(const HttpRequest &)> answer;
        // Whether the request's answer (answer(), or its sink's finish()) may
        // wait long, for the store. Such answers run one after the other on
        // a thread of their own while their connection waits, so that no
        // thread that reads heads waits with them. Unset: none does.
        std::function<bool(const HttpRequest &)> mayWait;
    };

    explicit HttpServer(Handlers handlers, Limits limits = Limits());
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on 127.0.0.1:port (0: any free port) and serves from then on.
    bool listen(quint16 port);
    void stop();
    quint16 port() const { return boundPort; }

    Handlers handlers;
    const Limits limits;
    HeadWatch *headWatch() const { return watch.get(); }
    AnswerLane *answerLane() const { return lane.get(); }

private:
    static unsigned connectionLimit();

    std::unique_ptr<HeadWatch> watch;
    std::unique_ptr<AnswerLane> lane;
    MHD_Daemon *daemon = nullptr;
    quint16 boundPort = 0;
};
