#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "support/httpstandin.h"
#include "support/testenvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <memory>

class TestNetworkReplyWait : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answeredInTime_data();
    void answeredInTime();
    void silentServerTimesOut();
    void nullReply();
    void interruptFromAnotherThread();
    void interruptBeforeWait();
    void finishedReplyReturnsAtOnce();
    void requestDefaults();

private:
    HttpStandIn server;
    QNetworkAccessManager manager;
};

void TestNetworkReplyWait::answeredInTime_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("with a limit") << 5000;
    // A limit of 0 waits with no time limit.
    QTest::newRow("no limit") << 0;
}

void TestNetworkReplyWait::answeredInTime()
{
    QFETCH(int, limit);
    server.on("GET", "/answer", StandInReply::text("hello").header("X-CODE", "1"));
    std::unique_ptr<QNetworkReply> reply(manager.get(makeNetworkRequest(server.url("/answer"))));
    NetworkReplyWait waiter(reply.get());
    QVERIFY(waiter.wait(limit));
    QCOMPARE(reply->readAll(), QByteArray("hello"));
}

void TestNetworkReplyWait::silentServerTimesOut()
{
    server.on("GET", "/silent", StandInReply::stalled());
    std::unique_ptr<QNetworkReply> reply(manager.get(makeNetworkRequest(server.url("/silent"))));
    NetworkReplyWait waiter(reply.get());
    // QTest fails the test if either ignored message is never printed, so a timeout must log both
    // lines.
    QTest::ignoreMessage(QtDebugMsg, "timeout network reply waiting");
    QTest::ignoreMessage(QtDebugMsg, "NetworkReplyWait timeout");
    QVERIFY(!waiter.wait(200));
    // The wait does not abort the reply; that is left to the caller.
    QVERIFY(reply->isRunning());   // left for the caller to abort
    // Once a wait has timed out, even a wait with no limit fails at once.
    QVERIFY(!waiter.wait(0));      // a timed-out wait stays failed
    reply->abort();
}

void TestNetworkReplyWait::nullReply()
{
    NetworkReplyWait waiter(nullptr);
    QTest::ignoreMessage(QtDebugMsg, "NetworkReplyWait no reply");
    QVERIFY(!waiter.wait(1000));
}

void TestNetworkReplyWait::interruptFromAnotherThread()
{
    server.on("GET", "/slow", StandInReply::stalled());
    std::unique_ptr<QNetworkReply> reply(manager.get(makeNetworkRequest(server.url("/slow"))));
    NetworkReplyWait waiter(reply.get());
    // After 100 ms the thread queues interrupt to the waiter's thread. That call can only run if
    // the wait is turning an event loop, and with no limit, it is the only thing that ends this
    // wait.
    std::unique_ptr<QThread> other(QThread::create([&waiter] {
        QThread::msleep(100);
        QMetaObject::invokeMethod(&waiter, "interrupt", Qt::QueuedConnection);
    }));
    other->start();
    QTest::ignoreMessage(QtDebugMsg, "interrupt network reply waiting");
    QTest::ignoreMessage(QtDebugMsg, "NetworkReplyWait interrupted");
    QVERIFY(!waiter.wait(0));
    other->wait();
    reply->abort();
}

void TestNetworkReplyWait::interruptBeforeWait()
{
    server.on("GET", "/early", StandInReply::stalled());
    std::unique_ptr<QNetworkReply> reply(manager.get(makeNetworkRequest(server.url("/early"))));
    NetworkReplyWait waiter(reply.get());
    // An interrupt made before the wait starts is remembered, so the later wait fails instead of
    // waiting out the 5 seconds.
    waiter.interrupt();
    QTest::ignoreMessage(QtDebugMsg, "NetworkReplyWait interrupted");
    QVERIFY(!waiter.wait(5000));
    reply->abort();
}

void TestNetworkReplyWait::finishedReplyReturnsAtOnce()
{
    server.on("GET", "/done", StandInReply::text("done"));
    std::unique_ptr<QNetworkReply> reply(manager.get(makeNetworkRequest(server.url("/done"))));
    // The reply is already finished before the waiter exists, so the wait must check the reply's
    // state and not only wait for its finished signal.
    QTRY_VERIFY(reply->isFinished());
    NetworkReplyWait waiter(reply.get());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waiter.wait(60000));
    QVERIFY2(clock.elapsed() < 30000, "a finished reply must not wait for the limit");
}

void TestNetworkReplyWait::requestDefaults()
{
    server.on("GET", "/redirect", StandInReply::withStatus(302).header("Location", "/elsewhere"));
    server.clearRequests();
    std::unique_ptr<QNetworkReply> reply(manager.get(makeNetworkRequest(server.url("/redirect"))));
    NetworkReplyWait waiter(reply.get());
    QVERIFY(waiter.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    // A single request shows that makeNetworkRequest leaves redirects unfollowed; the 302 comes
    // back as it is. The same call also sets the User-Agent.
    QCOMPARE(server.requestCount(), 1);   // the redirect was not followed
    QCOMPARE(server.lastRequest().header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
}

TAVO_TEST_MAIN(TestNetworkReplyWait)
#include "tst_networkreplywait.moc"
