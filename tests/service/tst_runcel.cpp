#include "common/utility.h"
#include "service/runcel.h"
#include "service/tavosession.h"
#include "support/defaultconfig.h"
#include "support/httpstandin.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QNetworkCookie>

class TestRuncel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void reportsTheKey_data();
    void reportsTheKey();
    void silentCounterHoldsOnlyUntilTheLimit();

private:
    HttpStandIn server;
};

void TestRuncel::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(server.hostAndPort())));
    server.on("GET", "/runcel/opencounter/Open.do", StandInReply::text("OK"));
    // The session's cookies must never travel to the counter.
    QNetworkCookie cookie("HM_CU", "secret");
    cookie.setDomain(server.host());
    cookie.setPath(QStringLiteral("/"));
    TavoSession::instance()->cookies()->insertCookie(cookie);
    // Confirms the cookie is in the jar for the server URL; without it the no-Cookie check below
    // would prove nothing.
    QCOMPARE(cookieValue(TavoSession::instance()->cookies(), server.url().toString(), QStringLiteral("HM_CU")),
             QStringLiteral("secret"));
}

void TestRuncel::init()
{
    server.clearRequests();
}

void TestRuncel::reportsTheKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("API status") << QStringLiteral("API_404");
    QTest::newRow("X-CODE with a leading zero stays as received") << QStringLiteral("DW_0404");
    QTest::newRow("no error code") << QStringLiteral("UP_NOERRORCODE");
}

void TestRuncel::reportsTheKey()
{
    QFETCH(QString, key);
    // Expects the warning "Runcel " plus the key; ignoreMessage fails the test if that message is
    // never logged.
    QTest::ignoreMessage(QtWarningMsg, ("Runcel " + key).toUtf8().constData());
    Runcel counter;
    counter.send(key);

    QCOMPARE(server.requestCount(), 1);   // answered before send returned
    const StandInRequest request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    // The key is appended to the query unchanged, so "DW_0404" keeps its leading zero.
    QCOMPARE(request.target, "/runcel/opencounter/Open.do?service=cloud_ap&key=" + key.toUtf8());
    QCOMPARE(request.header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
    QVERIFY(!request.hasHeader("Cookie"));
}

void TestRuncel::silentCounterHoldsOnlyUntilTheLimit()
{
    // Stalls only this one request; the standing "OK" reply remains for later requests.
    server.once("GET", "/runcel/opencounter/Open.do", StandInReply::stalled());
    Runcel counter;
    counter.waitMs = 300;
    QTest::ignoreMessage(QtDebugMsg, "Runcel result waiting is failed");
    QElapsedTimer clock;
    clock.start();
    counter.send(QStringLiteral("API_400"));
    // The lower bound leaves 50 ms of timer slack under waitMs 300, and the upper bound shows the
    // send did not wait longer than its limit.
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 5000, "the report did not wait for its limit only");
}

TAVO_TEST_MAIN(TestRuncel)
#include "tst_runcel.moc"
