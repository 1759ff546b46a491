#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the stand-in received it.
struct StandInRequest
{
    QByteArray method;
    QByteArray target;          // path and query exactly as sent
    QString path;               // decoded path without the query
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;            // up to the recording limit
    qint64 bodySize = 0;        // the whole body, recorded or not

    QByteArray header(const QByteArray &name) const;   // case-insensitive, empty if absent
    bool hasHeader(const QByteArray &name) const;
    QUrlQuery form() const;     // the body read as a url-encoded form
};

// What the stand-in answers. Any status line goes: 550, 903, ...
struct StandInReply
{
    int status = 200;
    QByteArray reason;          // empty: the usual phrase for the status
    HeaderList headers;
    QByteArray body;
    QString bodyFile;           // when set, the body streams from this file

    int delayMs = 0;            // wait this long before answering
    bool stall = false;         // never answer; the connection stays open
    qint64 stallAfterBytes = -1;  // send this much of the body, then go silent
    qint64 closeAfterBytes = -1;  // send this much of the body, then close
    int dripBytes = 0;          // send the body in pieces of this size ...
    int dripIntervalMs = 0;     // ... this far apart
    bool omitContentLength = false; // the body ends when the connection closes

    StandInReply &header(const QByteArray &name, const QByteArray &value);

    static StandInReply withStatus(int status, const QByteArray &body = QByteArray());
    static StandInReply text(const QByteArray &body, const QByteArray &contentType = "text/plain; charset=utf-8");
    static StandInReply json(const QByteArray &body);
    static StandInReply stalled();
};

using StandInHandler = std::function<StandInReply(const StandInRequest &)>;

class StandInServer;
class QThread;

// A scripted HTTP/1.1 server on 127.0.0.1 (port 0) running on its own thread,
// so the code under test may block its own thread while it waits for us.
//
//     HttpStandIn server;
//     server.on("GET", "/disk/api/user", StandInReply::json("{\"result\":0}"));
//     server.on("POST", "/file/u/*", [](const StandInRequest &r) { ... });
//     ... QUrl url = server.url("/disk/api/user?x=1") ...
//     QCOMPARE(server.lastRequest().header("User-Agent"), "TavoCloud/1.1.0.45");
//
// Routes match the method ("*" for any) and the exact path, or a path prefix
// when the route's path ends in "*". Replies queued with once() go first, in
// order; then the newest matching route; unmatched requests get a 404.
class HttpStandIn
{
public:
    enum class Mode { Plain, Tls };

    explicit HttpStandIn(Mode mode = Mode::Plain);
    // Listens on a fixed port instead; isListening() tells whether it could.
    HttpStandIn(Mode mode, quint16 port);
    ~HttpStandIn();
    HttpStandIn(const HttpStandIn &) = delete;
    HttpStandIn &operator=(const HttpStandIn &) = delete;

    quint16 port() const;
    bool isListening() const { return listening; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString hostAndPort() const;            // "127.0.0.1:port"
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void on(const QByteArray &method, const QString &path, const StandInReply &reply);
    void on(const QByteArray &method, const QString &path, StandInHandler handler);
    void once(const QByteArray &method, const QString &path, const StandInReply &reply);
    void clearRoutes();

    QList<StandInRequest> requests() const;
    QList<StandInRequest> requests(const QString &path) const;
    StandInRequest lastRequest() const;
    int requestCount() const;
    void clearRequests();
    // Spins the caller's event loop until count requests arrived.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // Bodies larger than this are counted but not kept (default 64 MiB).
    void setRecordBodyLimit(qint64 bytes);
    // Drops every open connection at once.
    void dropConnections();

    // The certificate authority made for this test run; the TLS mode's
    // certificate (for 127.0.0.1 and localhost) is issued by it.
    static QSslCertificate testAuthority();
    // Adds the test authority to the process's default TLS configuration,
    // the way a test makes the client trust the stand-in.
    static void trustTestAuthority();

private:
    Mode mode;
    bool listening = false;
    std::unique_ptr<QThread> thread;
    StandInServer *server = nullptr;
};
