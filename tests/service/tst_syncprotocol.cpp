#include "common/utility.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "support/defaultconfig.h"
#include "support/logcapture.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

// What every request shares: the host, the reply check and its statuses,
// maintenance answers, JSON bodies, interruption, TLS and the shared jar.

class TestSyncProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void apiHostFromSettingsOnce();
    void replyClassification_data();
    void replyClassification();
    void maintenance_data();
    void maintenance();
    void jsonBodies_data();
    void jsonBodies();
    void interruptEndsRunningCall();
    void interruptedObjectSendsNothing();
    void finishedReplyClassifiedAfterInterrupt();
    void runningReplyOfInterruptedObjectIsDropped();
    void waitLimit();
    void tlsErrorsAreNotIgnored();
    void sharedJarAcrossThreads();

private:
    SyncApiStandIn api;
};

// Declared so maintenance_data can use QDateTime as a column type.
Q_DECLARE_METATYPE(QDateTime)

void TestSyncProtocol::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(api.hostAndPort())));
}

void TestSyncProtocol::init()
{
    // Only the request log is reset, so requestCount, requests and lastRequest start empty for
    // each test.
    api.http().clearRequests();
}

// Runs first: nothing has built a protocol object yet.
void TestSyncProtocol::apiHostFromSettingsOnce()
{
    // An empty host proves nothing earlier has built a SyncProtocol; the slot order keeps this
    // test first.
    QVERIFY(SyncProtocol::apiHost().isEmpty());
    { SyncProtocol first; }
    QCOMPARE(SyncProtocol::apiHost(), api.hostAndPort());

    ConfigStore::instance()->setValue(QStringLiteral("Server"), QStringLiteral("elsewhere.invalid"));
    { SyncProtocol second; }
    QCOMPARE(SyncProtocol::apiHost(), api.hostAndPort());
    ConfigStore::instance()->setValue(QStringLiteral("Server"), api.hostAndPort());

    SyncProtocol protocol;
    QCOMPARE(protocol.apiUrl(QStringLiteral("/x?cd=PCW")), QStringLiteral("http://") + api.hostAndPort() + QStringLiteral("/x?cd=PCW"));
}

void TestSyncProtocol::replyClassification_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("counterKey");

    // Only 200 succeeds. Statuses from 400 to 499 also report themselves to the open counter as
    // API_<status>, while a redirect, another 2xx or a 5xx fails without any counter entry.
    QTest::newRow("200") << 200 << true << QString();
    QTest::newRow("404 goes to the open counter") << 404 << false << QStringLiteral("API_404");
    QTest::newRow("400 goes to the open counter") << 400 << false << QStringLiteral("API_400");
    QTest::newRow("499 goes to the open counter") << 499 << false << QStringLiteral("API_499");
    // This row gives the reply a Location, so a followed redirect would show up as a request for
    // /elsewhere.
    QTest::newRow("302 is not followed") << 302 << false << QString();
    QTest::newRow("206 is no success") << 206 << false << QString();
    QTest::newRow("500") << 500 << false << QString();
}

void TestSyncProtocol::replyClassification()
{
    QFETCH(int, status);
    QFETCH(bool, result);
    QFETCH(QString, counterKey);

    StandInReply reply = StandInReply::json("{}");
    reply.status = status;
    if (status == 302)
        reply.header("Location", "/elsewhere");
    api.http().once("GET", "/disk/api/0/device/feed", reply);
    // Counter keys accumulate over the whole run, so only the keys added after this snapshot
    // belong to this row.
    const QStringList keysBefore = api.counterKeys();

    SyncProtocol protocol;
    QCOMPARE(protocol.deviceFeed(QStringLiteral("D1")), result);
    QCOMPARE(protocol.httpStatus, status);
    // networkError is zero exactly when the status is below 400; both 4xx and 5xx statuses set it.
    QCOMPARE(protocol.networkError == 0, status < 400);

    const QStringList keys = api.counterKeys().mid(keysBefore.size());
    QCOMPARE(keys, counterKey.isEmpty() ? QStringList() : QStringList{counterKey});
    // The counter is reported before the call returns, with our User-Agent and no session cookies.
    if (!counterKey.isEmpty()) {
        // last() is this row's report, because init cleared the request log before the row ran.
        const QList<StandInRequest> counted = api.requests("GET", QStringLiteral("/runcel/opencounter/Open.do"));
        QCOMPARE(counted.last().query.queryItemValue(QStringLiteral("service")), QStringLiteral("cloud_ap"));
        QCOMPARE(counted.last().header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
    }
    // An empty list proves the 302 was not followed.
    QVERIFY(api.requests("GET", QStringLiteral("/elsewhere")).isEmpty());
}

void TestSyncProtocol::maintenance_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QByteArray>("admin");
    QTest::addColumn<QDateTime>("startTime");
    QTest::addColumn<QDateTime>("endTime");

    // Start and end are twelve-digit local times, read as year, month, day, hour and minute. The
    // admin value is passed on as plain text.
    QTest::newRow("with its headers") << QByteArray("201306240130") << QByteArray("201306242359")
                                      << QByteArray("http://admin.example/notice")
                                      << QDateTime(QDate(2013, 6, 24), QTime(1, 30)) << QDateTime(QDate(2013, 6, 24), QTime(23, 59));
    // Without headers, both times come out as invalid QDateTimes and the admin text is empty.
    QTest::newRow("without headers") << QByteArray() << QByteArray() << QByteArray() << QDateTime() << QDateTime();
    // One time has dashes and the other has an hour and minute out of range; each yields an
    // invalid QDateTime instead of an adjusted one.
    QTest::newRow("malformed times") << QByteArray("2013-06-24") << QByteArray("201306242460") << QByteArray()
                                     << QDateTime() << QDateTime();
}

void TestSyncProtocol::maintenance()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, end);
    QFETCH(QByteArray, admin);
    QFETCH(QDateTime, startTime);
    QFETCH(QDateTime, endTime);

    api.setMaintenance(start, end, admin);
    SyncProtocol protocol;
    QSignalSpy spy(&protocol, &SyncProtocol::serviceUnavailable);
    const QString line = QStringLiteral("Sync protocol network temporary suspended = %1 - %2 : %3")
                             .arg(QString::fromUtf8(start), QString::fromUtf8(end), QString::fromUtf8(admin));
    // The debug line repeats the raw header text, which is empty for the row without headers.
    QTest::ignoreMessage(QtDebugMsg, line.toUtf8().constData());
    // out starts with a marker, which proves that a 550 reply leaves the caller's map untouched.
    QVariantMap out{{QStringLiteral("kept"), 1}};
    QVERIFY(!protocol.accountInfo(out));
    // Cleared right after the call so later tests are answered normally again.
    api.clearMaintenance();

    QCOMPARE(protocol.httpStatus, 550);
    QCOMPARE(out.value(QStringLiteral("kept")).toInt(), 1);
    QCOMPARE(spy.count(), 1);   // emitted before the call returned
    const QList<QVariant> arguments = spy.takeFirst();
    QCOMPARE(arguments.at(0).toDateTime(), startTime);
    QCOMPARE(arguments.at(0).toDateTime().isValid(), startTime.isValid());
    QCOMPARE(arguments.at(1).toDateTime(), endTime);
    QCOMPARE(arguments.at(2).toString(), QString::fromUtf8(admin));
    // A 550 is handled as maintenance and is never reported to the open counter.
    QVERIFY(api.counterKeys().filter(QStringLiteral("550")).isEmpty());
}

void TestSyncProtocol::jsonBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QVariantMap>("map");

    QTest::newRow("object") << QByteArray("{\"diskId\":\"D\",\"notiCount\":10}") << true
                            << QVariantMap{{QStringLiteral("diskId"), QStringLiteral("D")}, {QStringLiteral("notiCount"), QStringLiteral("10")}};
    // A valid JSON array counts as success but yields no entries. out is replaced rather than
    // merged, so the kept marker is gone.
    QTest::newRow("array root gives an empty map") << QByteArray("[1,2]") << true << QVariantMap();
    // The body has a NUL after the object, followed by junk. Only the part before the NUL is
    // parsed, while replyBody still holds every byte.
    QTest::newRow("only the part before a NUL") << QByteArray("{\"a\":\"b\"}\0{{{", 12) << true
                                                << QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}};
    QTest::newRow("UTF-8 text") << QByteArray("{\"name\":\"\xED\x95\x9C\"}") << true
                                << QVariantMap{{QStringLiteral("name"), QStringLiteral("한")}};
    // A body that is not JSON fails, logs the parse error and leaves out with its marker.
    QTest::newRow("not JSON leaves out alone") << QByteArray("<html>") << false << QVariantMap{{QStringLiteral("kept"), 1}};
    // An empty body counts as success and clears out.
    QTest::newRow("empty body reads as no value") << QByteArray() << true << QVariantMap();
}

void TestSyncProtocol::jsonBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, result);
    QFETCH(QVariantMap, map);

    api.http().once("GET", "/disk/api/0/account/info", StandInReply::json(body));
    if (!result)
        QTest::ignoreMessage(QtDebugMsg, "Sync protocol an error occurred during parsing");
    SyncProtocol protocol;
    QVariantMap out{{QStringLiteral("kept"), 1}};
    QCOMPARE(protocol.accountInfo(out), result);
    QCOMPARE(out, map);
    // replyBody holds the raw bytes of the last reply, whatever the parse made of them.
    QCOMPARE(protocol.replyBody, body);
    QCOMPARE(protocol.httpStatus, 200);
}

void TestSyncProtocol::interruptEndsRunningCall()
{
    // The stalled reply never answers, so only the interrupt can end the wait.
    api.http().once("GET", "/disk/api/0/account/info", StandInReply::stalled());
    SyncProtocol protocol;
    // The engine's stop reaches the object through its event loop, which
    // during a call is the wait's nested loop.
    QTimer::singleShot(100, &protocol, &SyncProtocol::interrupt);
    QElapsedTimer clock;
    clock.start();
    QVariantMap out;
    // An interrupt during the wait ends it the same way a failed wait does.
    QTest::ignoreMessage(QtDebugMsg, "Sync protocol result waiting is failed");
    QVERIFY(!protocol.accountInfo(out));
    // The 10 s bound is far above the 100 ms timer, so this fails only if the wait ignored the
    // interrupt.
    QVERIFY2(clock.elapsed() < 10000, "the interrupted call kept waiting");
    // With no reply classified, httpStatus keeps the 0 of a fresh object.
    QCOMPARE(protocol.httpStatus, 0);
}

void TestSyncProtocol::interruptedObjectSendsNothing()
{
    SyncProtocol protocol;
    // One classified reply first sets httpStatus to 404 and fixes the request count before the
    // interrupt.
    api.http().once("GET", "/disk/api/0/device/feed", StandInReply::withStatus(404));
    QVERIFY(!protocol.deviceFeed(QStringLiteral("D1")));
    QCOMPARE(protocol.httpStatus, 404);
    const int sent = api.http().requestCount();

    // After interrupt, each of the three kinds of call fails without sending anything: a
    // synchronous GET, a POST, and a log report that returns no reply at all.
    protocol.interrupt();
    QVariantMap out;
    QTest::ignoreMessage(QtDebugMsg, "Sync protocol result is interrupted");
    QVERIFY(!protocol.accountInfo(out));
    QVERIFY(!protocol.fileOpsDeleteFile(QStringLiteral("42")));
    QVERIFY(protocol.logFullSyncEnd() == nullptr);
    QTest::qWait(50);
    QCOMPARE(api.http().requestCount(), sent);
    QCOMPARE(protocol.httpStatus, 404);   // still the last classified reply
}

void TestSyncProtocol::finishedReplyClassifiedAfterInterrupt()
{
    SyncProtocol protocol;
    QNetworkReply *reply = protocol.get(QUrl(protocol.apiUrl(QStringLiteral("/disk/api/0/device/feed?id=D1&cd=PCW"))));
    QVERIFY(reply);
    QTRY_VERIFY(reply->isFinished());
    // The interrupt comes only after the reply has finished, so checkReply still classifies that
    // reply and reports success.
    protocol.interrupt();
    QVERIFY(protocol.checkReply(reply, true));
    QCOMPARE(protocol.httpStatus, 200);
}

// A reply sent before the stop and still running is not waited for: it is
// dropped at once, and the log says why without claiming a wait that never was.
void TestSyncProtocol::runningReplyOfInterruptedObjectIsDropped()
{
    api.http().once("GET", "/disk/api/0/device/feed", StandInReply::stalled());
    SyncProtocol protocol;
    // A sentinel status shows that the dropped reply is never classified.
    protocol.httpStatus = 123;
    // The QPointer lets the test see the dropped reply being deleted later.
    QPointer<QNetworkReply> reply = protocol.get(QUrl(protocol.apiUrl(QStringLiteral("/disk/api/0/device/feed?id=D1&cd=PCW"))));
    QVERIFY(reply);
    protocol.interrupt();

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!protocol.checkReply(reply, true));
    QVERIFY2(clock.elapsed() < 10000, "the interrupted object waited");
    QCOMPARE(log.linesContaining(QStringLiteral("Sync protocol result is interrupted")).size(), 1);
    QCOMPARE(log.linesContaining(QStringLiteral("Sync protocol result waiting is failed")), QStringList());
    QCOMPARE(protocol.httpStatus, 123);
    // The reply is deleted once the event loop runs, which QTRY_VERIFY provides while it polls.
    QTRY_VERIFY(reply.isNull());
}

void TestSyncProtocol::waitLimit()
{
    api.http().once("GET", "/disk/api/0/account/info", StandInReply::stalled());
    SyncProtocol protocol;
    protocol.httpStatus = 123;
    // timeoutMs caps the wait in milliseconds; 200 ms against a stalled reply makes the wait fail
    // quickly.
    protocol.timeoutMs = 200;
    QVariantMap out;
    QTest::ignoreMessage(QtDebugMsg, "Sync protocol result waiting is failed");
    QVERIFY(!protocol.accountInfo(out));
    // A timed-out wait classifies nothing, so the sentinel 123 stays.
    QCOMPARE(protocol.httpStatus, 123);
}

void TestSyncProtocol::tlsErrorsAreNotIgnored()
{
    HttpStandIn secure(HttpStandIn::Mode::Tls);   // its authority is not trusted here
    secure.on("GET", "/version", StandInReply::json("{}"));
    SyncProtocol protocol;
    // The handshake fails on the untrusted certificate, and checkReply reports the reply as failed
    // instead of carrying on past the error.
    QVERIFY(!protocol.checkReply(protocol.get(secure.url(QStringLiteral("/version"))), true));
    // networkError holds the QNetworkReply error code as an int.
    QCOMPARE(protocol.networkError, int(QNetworkReply::SslHandshakeFailedError));
    QCOMPARE(secure.requestCount(), 0);
}

// The session's jar is used by managers of several threads at once: the
// sync thread's and the push thread's protocol objects take cookies from
// the server while the GUI thread reads one and attaches new managers.
void TestSyncProtocol::sharedJarAcrossThreads()
{
    // It is static because the capture-less handler lambda can only count through storage it does
    // not capture.
    static std::atomic<int> counter{0};
    api.http().on("GET", "/disk/api/0/account/info", [](const StandInRequest &) {
        StandInReply reply = StandInReply::json("{}");
        const int n = ++counter;
        // Each reply sets a new HM_CU value and one of seven C<n> cookies. For example, n 9 gives
        // HM_CU=v9 and C2, so the jar keeps both replacing cookies and adding new ones under load.
        reply.header("Set-Cookie", "HM_CU=v" + QByteArray::number(n) + "; Path=/");
        reply.header("Set-Cookie", "C" + QByteArray::number(n % 7) + "=x; Path=/");
        return reply;
    });
    std::atomic<int> failures{0};
    // Each worker makes 40 calls in sequence, each on a new protocol object. failures is atomic
    // because both threads add to it.
    auto worker = [&failures] {
        for (int i = 0; i < 40; ++i) {
            SyncProtocol protocol;
            QVariantMap out;
            if (!protocol.accountInfo(out))
                ++failures;
        }
    };
    // QThread::create runs the worker lambda in a new thread once that thread is started.
    std::unique_ptr<QThread> sync(QThread::create(worker));
    std::unique_ptr<QThread> push(QThread::create(worker));
    sync->start();
    push->start();
    const QString origin = QStringLiteral("http://") + api.hostAndPort() + QLatin1Char('/');
    // Meanwhile the GUI thread keeps attaching new managers to the jar and reading a cookie from
    // it until both threads have finished.
    while (!sync->isFinished() || !push->isFinished()) {
        QNetworkAccessManager manager;
        TavoSession::instance()->shareCookieJar(&manager);
        // The value is ignored: only the concurrent read matters here.
        cookieValue(TavoSession::instance()->cookies(), origin, QStringLiteral("HM_CU"));
        // qWait also runs this thread's event loop between rounds.
        QTest::qWait(1);
    }
    QCOMPARE(failures.load(), 0);
    // The stored HM_CU carries the v prefix that the handler always writes.
    QVERIFY(cookieValue(TavoSession::instance()->cookies(), origin, QStringLiteral("HM_CU")).startsWith(QLatin1Char('v')));

    // A manager that goes away leaves the shared jar alone.
    {
        QNetworkAccessManager manager;
        TavoSession::instance()->shareCookieJar(&manager);
        // shareCookieJar installs the session's jar as the manager's jar.
        QCOMPARE(manager.cookieJar(), static_cast<QNetworkCookieJar *>(TavoSession::instance()->cookies()));
    }
    // Cookies are still readable after the manager is destroyed, which shows the jar outlived it.
    QVERIFY(!TavoSession::instance()->cookies()->cookies().isEmpty());
}

TAVO_TEST_MAIN(TestSyncProtocol)
#include "tst_syncprotocol.moc"
