#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "support/httpstandin.h"
#include "support/testenvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

class TestHttpStandIn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nonStandardStatusLine();
    void recordsRequests();
    void onceGoesFirst();
    void stalledReply();
    void closeMidBody();
    void dripKeepsTheBody();
    void tlsVerifiedAgainstTestAuthority();
    void tlsRefusedWithoutTheAuthority();

private:
    // Waits at most limitMs. When finished is given, it receives whether the reply ended in time,
    // so a caller can tell a stalled reply from a finished one.
    std::unique_ptr<QNetworkReply> get(const QUrl &url, int limitMs = 5000, bool *finished = nullptr);
    QNetworkAccessManager manager;
};

std::unique_ptr<QNetworkReply> TestHttpStandIn::get(const QUrl &url, int limitMs, bool *finished)
{
    std::unique_ptr<QNetworkReply> reply(manager.get(makeNetworkRequest(url)));
    NetworkReplyWait waiter(reply.get());
    // The reply is returned whether or not it finished; an unfinished reply is still running, and
    // a caller expecting that must abort it.
    const bool done = waiter.wait(limitMs);
    if (finished)
        *finished = done;
    return reply;
}

void TestHttpStandIn::nonStandardStatusLine()
{
    HttpStandIn server;
    // 550 lies outside the standard status codes; it must still reach the client as the status
    // attribute, along with the extra headers and the body.
    server.on("GET", "/disk/api/user", StandInReply::withStatus(550, "maintenance")
                                           .header("X-TAVO-START", "202601010000")
                                           .header("X-TAVO-END", "202601010600"));
    bool finished = false;
    auto reply = get(server.url("/disk/api/user"), 5000, &finished);
    QVERIFY(finished);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 550);
    QCOMPARE(reply->rawHeader("X-TAVO-START"), QByteArray("202601010000"));
    QCOMPARE(reply->readAll(), QByteArray("maintenance"));
}

void TestHttpStandIn::recordsRequests()
{
    HttpStandIn server;
    // The wildcard path matches the mkdir call below. The handler echoes the decoded form field,
    // so the expected reply proves form decoding: a+b%26c becomes a b&c.
    server.on("POST", "/disk/api/*", [](const StandInRequest &request) {
        return StandInReply::json("{\"echo\":\"" + request.form().queryItemValue("name").toUtf8() + "\"}");
    });
    QNetworkRequest request = makeNetworkRequest(server.url("/disk/api/mkdir?parent=12&x=%2F"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    std::unique_ptr<QNetworkReply> reply(manager.post(request, "name=a+b%26c"));
    NetworkReplyWait waiter(reply.get());
    QVERIFY(waiter.wait(5000));
    QCOMPARE(reply->readAll(), QByteArray("{\"echo\":\"a b&c\"}"));
    QCOMPARE(server.requestCount(), 1);
    const StandInRequest seen = server.lastRequest();
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.path, QStringLiteral("/disk/api/mkdir"));
    QCOMPARE(seen.query.queryItemValue(QStringLiteral("parent")), QStringLiteral("12"));
    // Read fully decoded, the %2F from the request URL comes back as a slash.
    QCOMPARE(seen.query.queryItemValue(QStringLiteral("x"), QUrl::FullyDecoded), QStringLiteral("/"));
    // The recorded body stays as sent, still encoded, while the handler read it decoded.
    QCOMPARE(seen.body, QByteArray("name=a+b%26c"));
    // The header is found by a lowercase name, and its value is the client's user agent.
    QCOMPARE(seen.header("user-agent"), QByteArray("TavoCloud/1.1.0.45"));
    QCOMPARE(server.requests(QStringLiteral("/disk/api/mkdir")).size(), 1);
}

void TestHttpStandIn::onceGoesFirst()
{
    HttpStandIn server;
    server.on("GET", "/x", StandInReply::text("standing"));
    // once() is registered after on() for the same path, yet it answers first. After one use it is
    // spent and the standing reply answers again; a path with no reply gets 404.
    server.once("GET", "/x", StandInReply::withStatus(503, "first"));
    QCOMPARE(get(server.url("/x"))->readAll(), QByteArray("first"));
    QCOMPARE(get(server.url("/x"))->readAll(), QByteArray("standing"));
    QCOMPARE(get(server.url("/unknown"))->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

void TestHttpStandIn::stalledReply()
{
    HttpStandIn server;
    server.on("GET", "/stall", StandInReply::stalled());
    // Starts true, so the check below passes only if get() sets it to false.
    bool finished = true;
    auto reply = get(server.url("/stall"), 300, &finished);
    QVERIFY(!finished);
    // The request did arrive; only the answer is held back. Aborting ends the open reply before
    // the test returns.
    QVERIFY(server.waitForRequests(1));
    reply->abort();
}

void TestHttpStandIn::closeMidBody()
{
    HttpStandIn server;
    StandInReply cut = StandInReply::text(QByteArray(100000, 'z'));
    // 100000 bytes are promised but the connection closes after 1000, so the client must see an
    // error and at most 1000 bytes.
    cut.closeAfterBytes = 1000;
    server.on("GET", "/cut", cut);
    bool finished = false;
    auto reply = get(server.url("/cut"), 5000, &finished);
    QVERIFY(finished);
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QVERIFY(reply->readAll().size() <= 1000);
}

void TestHttpStandIn::dripKeepsTheBody()
{
    HttpStandIn server;
    StandInReply drip = StandInReply::text("0123456789");
    // Three bytes every 5 ms send the ten bytes in four pieces (3, 3, 3, 1), and they must still
    // arrive whole and in order.
    drip.dripBytes = 3;
    drip.dripIntervalMs = 5;
    server.on("GET", "/drip", drip);
    QCOMPARE(get(server.url("/drip"))->readAll(), QByteArray("0123456789"));
}

void TestHttpStandIn::tlsVerifiedAgainstTestAuthority()
{
    HttpStandIn server(HttpStandIn::Mode::Tls);
    QVERIFY(!HttpStandIn::testAuthority().isNull());
    server.on("GET", "/login", StandInReply::text("secure"));
    // The authority is trusted before a fresh manager is made, so that manager's connection is set
    // up after the trust is in place.
    HttpStandIn::trustTestAuthority();
    QNetworkAccessManager fresh;
    std::unique_ptr<QNetworkReply> reply(fresh.get(makeNetworkRequest(server.url("/login"))));
    QList<QSslError> errors;
    // TLS errors are kept so that the failure message can show the first one.
    connect(reply.get(), &QNetworkReply::sslErrors, this, [&errors](const QList<QSslError> &e) { errors = e; });
    NetworkReplyWait waiter(reply.get());
    QVERIFY(waiter.wait(10000));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).errorString()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("secure"));
}

void TestHttpStandIn::tlsRefusedWithoutTheAuthority()
{
    HttpStandIn server(HttpStandIn::Mode::Tls);
    server.on("GET", "/login", StandInReply::text("secure"));
    QNetworkAccessManager fresh;
    QNetworkRequest request = makeNetworkRequest(server.url("/login"));
    // Only the system authorities are set on this request, so the test authority is not among them
    // and the handshake must fail.
    QSslConfiguration plain = QSslConfiguration::defaultConfiguration();
    plain.setCaCertificates(QSslConfiguration::systemCaCertificates());
    request.setSslConfiguration(plain);
    std::unique_ptr<QNetworkReply> reply(fresh.get(request));
    NetworkReplyWait waiter(reply.get());
    QVERIFY(waiter.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
}

TAVO_TEST_MAIN(TestHttpStandIn)
#include "tst_httpstandin.moc"
