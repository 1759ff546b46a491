/*
 * Tests the push thread (SyncTavoOnThread) against a local push server with shortened timers. Each
 * test builds a PushRun, which sets up the thread and attaches a Recorder, scripts the server's
 * replies to USER, starts the thread and polls the recorded signal list until an expected event
 * arrives. The recorded strings and their timestamps let tests check order, counts and delays.
 * Further tests cover trace and log redaction of the session cookie, trace formatting, connect
 * info fetched from the account API or read from the engine, and alert text decoding.
 */
#include "control/synctavoonclient.h"
#include "control/synctavoonthread.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "support/logcapture.h"
#include "support/pushstandin.h"
#include "support/scriptedengine.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkCookie>

// The push thread against the push stand-in, with its limits shortened.
class TestSyncTavoOnThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void userLine_data();
    void userLine();
    void pingsDoNotWaitForTheLogin();
    void historyBurstGivesOnePoll();
    void messages_data();
    void messages();
    void refusedOrSilentLogin_data();
    void refusedOrSilentLogin();
    void noConnection_data();
    void noConnection();
    void lostConnectionIsReported();
    void sessionCookieNeverReachesTraceOrLog();
    void traceLines();
    void fetchConnectInfo_data();
    void fetchConnectInfo();
    void connectInfoFromTheEngine();
    void alertDecoding_data();
    void alertDecoding();
};

namespace {

// Writes down every signal of one push thread, in the order they arrive on
// the test's thread.
class Recorder : public QObject
{
public:
    // Each signal is connected with this as the context object, so signals from the push thread
    // arrive on the test's thread in emission order. Arguments are turned into flat strings such
    // as "error:5" or "requestSync:1", so tests can compare plain string lists.
    explicit Recorder(SyncTavoOnThread &thread)
    {
        connect(&thread, &SyncTavoOnThread::connected, this, [this] { add(QStringLiteral("connected")); });
        connect(&thread, &SyncTavoOnThread::sync, this, [this] { add(QStringLiteral("sync")); });
        connect(&thread, &SyncTavoOnThread::notify, this, [this] { add(QStringLiteral("notify")); });
        connect(&thread, &SyncTavoOnThread::disconnected, this, [this] { add(QStringLiteral("disconnected")); });
        connect(&thread, &SyncTavoOnThread::error, this,
                [this](int code) { add(QStringLiteral("error:%1").arg(code)); });
        connect(&thread, &SyncTavoOnThread::showNotification, this,
                [this](const QString &id, const QString &url) { add(QStringLiteral("notice:%1:%2").arg(id, url)); });
        connect(&thread, &SyncTavoOnThread::requestSync, this,
                [this](bool full) { add(QStringLiteral("requestSync:%1").arg(int(full))); });
        connect(&thread, &SyncTavoOnThread::showCustomToast, this,
                [this](const QString &text) { add(QStringLiteral("toast:") + text); });
        connect(&thread, &SyncTavoOnThread::requestUnSync, this,
                [this](bool clear) { add(QStringLiteral("unsync:%1").arg(int(clear))); });
    }
    // events and times stay parallel: times[i] is the epoch millisecond at which events[i] was
    // recorded, and tests find a delay with indexOf on events.
    void add(const QString &event)
    {
        events.append(event);
        times.append(QDateTime::currentMSecsSinceEpoch());
    }
    // Counts exact matches only, so "toast:end" is not counted as "toast:".
    int count(const QString &event) const { return int(events.count(event)); }

    QStringList events;
    QList<qint64> times;
};

// One push thread pointed at a stand-in, stopped as the scheduler stops it.
struct PushRun
{
    // Uses fixed ids sync1 and disk1 so the USER line can be predicted. The 30 s login limit and
    // 60 s ping interval keep those timers out of a test unless it lowers them, and the history
    // window is set short at 400 ms.
    explicit PushRun(quint16 port)
    {
        thread.server = QStringLiteral("127.0.0.1");
        thread.port = port;
        thread.syncId = QStringLiteral("sync1");
        thread.diskId = QStringLiteral("disk1");
        thread.loginLimitMs = 30000;
        thread.pingIntervalMs = 60000;
        thread.historyWindowMs = 400;
    }
    // quitLoop must come before wait: after a refused login the thread keeps running until its
    // owner ends it, so wait alone could block.
    ~PushRun()
    {
        thread.quitLoop();
        thread.wait();
    }
    void start() { thread.start(); }
    // Polls every 10 ms through qWait, which spins the event loop so queued signals are delivered.
    // It returns whether count was reached within the timeout; for example, waitFor("sync", 5)
    // needs five entries.
    bool waitFor(const QString &event, int count = 1, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (recorder.count(event) < count && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        return recorder.count(event) >= count;
    }

    SyncTavoOnThread thread;
    // Declared after thread, so the thread exists when the Recorder connects to it, and the
    // Recorder is destroyed before the thread.
    Recorder recorder{thread};
};

// A single 200 reply to USER, which the thread treats as a successful login and answers by
// emitting connected.
const QList<QByteArray> kAccepted{"200 pc__sync1 nick x y"};

} // namespace

// An empty cookie leaves nothing between the underscores ("pc__sync1"). Cookie "ck" with channel
// "chan" gives "pc_ck_sync1@disk1:chan".
void TestSyncTavoOnThread::userLine_data()
{
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("empty cookie and channel") << QString() << QString()
                                              << QByteArray("USER pc__sync1@disk1 disk disk_profile");
    QTest::newRow("cookie and channel") << QStringLiteral("ck") << QStringLiteral("chan")
                                        << QByteArray("USER pc_ck_sync1@disk1:chan disk disk_profile");
}

void TestSyncTavoOnThread::userLine()
{
    QFETCH(QString, cookie);
    QFETCH(QString, channel);
    QFETCH(QByteArray, line);
    PushStandIn push;
    push.answer("USER", kAccepted);
    PushRun run(push.port());
    run.thread.sessionCookie = cookie;
    run.thread.channel = channel;
    run.start();
    QVERIFY(run.waitFor(QStringLiteral("connected")));
    // The first line the server received must be the USER line.
    QCOMPARE(push.lines().value(0), line);
}

void TestSyncTavoOnThread::pingsDoNotWaitForTheLogin()
{
    PushStandIn push;
    // An empty reply list means USER is never answered.
    push.answer("USER", {});   // never answered
    PushRun run(push.port());
    run.thread.pingIntervalMs = 100;
    run.start();
    // With a 100 ms interval, PINGs follow USER even though the login is still unanswered, and
    // connected is never emitted.
    QVERIFY(push.waitForLines(3));
    const QList<QByteArray> lines = push.lines();
    QVERIFY(lines.at(0).startsWith("USER "));
    QCOMPARE(lines.at(1), QByteArray("PING"));
    QCOMPARE(lines.at(2), QByteArray("PING"));
    QCOMPARE(run.recorder.count(QStringLiteral("connected")), 0);
}

void TestSyncTavoOnThread::historyBurstGivesOnePoll()
{
    PushStandIn push;
    push.answer("USER", kAccepted);
    PushRun run(push.port());
    run.thread.historyWindowMs = 600;
    run.start();
    QVERIFY(run.waitFor(QStringLiteral("connected")));
    const qint64 sent = QDateTime::currentMSecsSinceEpoch();
    // Five history messages arrive in one write, one of them in lower case. Each one emits sync at
    // once, but they share one history window and give a single notify.
    push.send(":disk1 MSG HIST 1\r\n:disk1 MSG HIST 2\r\n:disk1 MSG hist 3\r\n:disk1 MSG HIST 4\r\n:disk1 MSG HIST 5\r\n");
    QVERIFY(run.waitFor(QStringLiteral("sync"), 5));
    QVERIFY(run.waitFor(QStringLiteral("notify")));
    const qint64 polled = run.recorder.times.at(run.recorder.events.indexOf(QStringLiteral("notify")));
    // With a 600 ms window, notify comes no earlier than 500 ms after the burst was sent, which
    // leaves margin for timer slack.
    QVERIFY2(polled - sent >= 500, qPrintable(QString::number(polled - sent)));
    // Waiting past the window confirms that no second notify follows the burst.
    QTest::qWait(900);
    QCOMPARE(run.recorder.count(QStringLiteral("sync")), 5);
    QCOMPARE(run.recorder.count(QStringLiteral("notify")), 1);
    // A message after the window opens a new one.
    push.sendLine(":disk1 MSG HIST 6");
    // The sixth sync comes with a second notify once the new window ends.
    QVERIFY(run.waitFor(QStringLiteral("notify"), 2));
    QCOMPARE(run.recorder.count(QStringLiteral("sync")), 6);
}

void TestSyncTavoOnThread::messages_data()
{
    // Kinds and targets match in any case. A notice id equal to the stored LastNotiId ("N1") in
    // another case is not shown again. Target MAC is ignored, and a doubled blank adds a field, so
    // that message is dropped. In ALERT, "+" becomes a space and "%2B" a plus, and ALERT_N_STOP
    // also emits unsync:0.
    QTest::addColumn<QByteArray>("text");   // after "MSG "
    QTest::addColumn<QStringList>("events");
    QTest::newRow("hist in lower case") << QByteArray("hist 12") << QStringList{"sync"};
    QTest::newRow("notice for all") << QByteArray("NOTI N2 all http://n/2") << QStringList{"notice:N2:http://n/2"};
    QTest::newRow("notice in lower case for pcw") << QByteArray("noti N3 pcw u3") << QStringList{"notice:N3:u3"};
    QTest::newRow("notice already shown, other case") << QByteArray("NOTI n1 all u1") << QStringList{};
    QTest::newRow("notice for another target") << QByteArray("NOTI N4 MAC u4") << QStringList{};
    QTest::newRow("notice with four fields") << QByteArray("NOTI N5 all  u5") << QStringList{};
    QTest::newRow("full sync in lower case") << QByteArray("sync f pcw") << QStringList{"requestSync:1"};
    QTest::newRow("history sync for all") << QByteArray("SYNC H all") << QStringList{"requestSync:0"};
    QTest::newRow("sync for another target") << QByteArray("SYNC H MAC") << QStringList{};
    QTest::newRow("sync with an unknown mode") << QByteArray("SYNC X PCW") << QStringList{};
    QTest::newRow("sync with two blanks") << QByteArray("SYNC F  PCW") << QStringList{};
    QTest::newRow("alert") << QByteArray("ALERT a+b%2B") << QStringList{"toast:a b+"};
    QTest::newRow("alert and stop in lower case") << QByteArray("alert_n_stop bye+now")
                                                  << QStringList{"toast:bye now", "unsync:0"};
    QTest::newRow("unknown kind") << QByteArray("FOO x") << QStringList{};
}

void TestSyncTavoOnThread::messages()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, events);
    // Stored before each row so the "already shown" row has an id to compare against.
    ConfigStore::instance()->setValue(QStringLiteral("LastNotiId"), QStringLiteral("N1"));
    PushStandIn push;
    push.answer("USER", kAccepted);
    PushRun run(push.port());
    // A 60 s window keeps the history row's notify from firing before the end marker, so only its
    // sync is recorded.
    run.thread.historyWindowMs = 60000;
    run.start();
    QVERIFY(run.waitFor(QStringLiteral("connected")));
    // The marker shows that everything before it has been handled.
    push.sendLine(":disk1 MSG " + text);
    push.sendLine(":disk1 MSG ALERT end");
    QVERIFY(run.waitFor(QStringLiteral("toast:end")));
    // Removing connected and the marker leaves exactly the events the row's message produced.
    QStringList seen = run.recorder.events;
    seen.removeAll(QStringLiteral("connected"));
    seen.removeAll(QStringLiteral("toast:end"));
    QCOMPARE(seen, events);
}

void TestSyncTavoOnThread::refusedOrSilentLogin_data()
{
    QTest::addColumn<QList<QByteArray>>("answer");
    // "511" is a refusal, and the empty row sends no reply at all.
    QTest::newRow("duplicate user") << QList<QByteArray>{"511"};
    QTest::newRow("no answer") << QList<QByteArray>{};
}

void TestSyncTavoOnThread::refusedOrSilentLogin()
{
    QFETCH(QList<QByteArray>, answer);
    PushStandIn push;
    push.answer("USER", answer);
    PushRun run(push.port());
    // In both rows disconnected arrives no sooner than about this 300 ms limit; the check uses 250
    // ms.
    run.thread.loginLimitMs = 300;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    run.start();
    QVERIFY(run.waitFor(QStringLiteral("disconnected")));
    const qint64 after = run.recorder.times.at(run.recorder.events.indexOf(QStringLiteral("disconnected"))) - started;
    QVERIFY2(after >= 250, qPrintable(QString::number(after)));
    QCOMPARE(run.recorder.count(QStringLiteral("connected")), 0);
    // The thread waits for its owner to end it.
    QTest::qWait(100);
    // The thread is still running after disconnected and has emitted it only once.
    QVERIFY(run.thread.isRunning());
    QCOMPARE(run.recorder.count(QStringLiteral("disconnected")), 1);
}

void TestSyncTavoOnThread::noConnection_data()
{
    // The -1 row takes a port from a listening server and then stops listening, so the connection
    // is refused. 70000 is beyond the 16-bit port range.
    QTest::addColumn<int>("port");   // -1: a port that just closed
    QTest::newRow("closed port") << -1;
    QTest::newRow("port 0") << 0;
    QTest::newRow("port out of range") << 70000;
}

void TestSyncTavoOnThread::noConnection()
{
    QFETCH(int, port);
    PushStandIn push;
    if (port < 0) {
        port = push.port();
        push.stopListening();
    }
    PushRun run(quint16(0));
    // The int from the row overwrites the port after construction, so 70000 reaches the thread as
    // given.
    run.thread.port = port;
    LogCapture log;
    run.start();
    // Unlike a refused login, a failed connect ends the thread by itself; it still emits
    // disconnected and logs "can't connect".
    QVERIFY(run.thread.wait(10000));
    QVERIFY(run.waitFor(QStringLiteral("disconnected")));
    QVERIFY(!log.linesContaining(QStringLiteral("TavoOn error : can't connect")).isEmpty());
}

void TestSyncTavoOnThread::lostConnectionIsReported()
{
    PushStandIn push;
    push.answer("USER", kAccepted);
    PushRun run(push.port());
    run.start();
    QVERIFY(run.waitFor(QStringLiteral("connected")));
    // Either disconnected or any "error:" entry counts as a report, and afterwards the thread
    // keeps running.
    push.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(run.recorder.count(QStringLiteral("disconnected"))
                                     + run.recorder.events.filter(QStringLiteral("error:")).size() >= 1,
                             5000);
    QVERIFY(run.thread.isRunning());
}

void TestSyncTavoOnThread::sessionCookieNeverReachesTraceOrLog()
{
    QStringList traces;
    QMutex mutex;
    // The sink is called from the push thread, so appends take the mutex.
    SyncTavoOnClient::setTraceSink([&](const QByteArray &line) {
        QMutexLocker locker(&mutex);
        traces.append(QString::fromUtf8(line));
    });
    LogCapture log;
    {
        PushStandIn push;
        // The cookie appears inside the names in the second and third replies, so redaction is
        // tested on lines coming from the server, not only on the USER line the thread sends.
        push.answer("USER", {"210 disk1 2", "211 pc_s3cr3t_other nick a b", "200 pc_s3cr3t_sync1 nick x y"});
        PushRun run(push.port());
        run.thread.sessionCookie = QStringLiteral("s3cr3t");
        run.start();
        QVERIFY(run.waitFor(QStringLiteral("connected")));
        push.sendLine(":pc_s3cr3t_other@disk1 MSG ALERT hi");
        QVERIFY(run.waitFor(QStringLiteral("toast:hi")));
    }
    // The block above has already destroyed run, which stopped the thread, before the sink is
    // cleared and the list is read.
    SyncTavoOnClient::setTraceSink({});
    QMutexLocker locker(&mutex);
    // The cookie is masked as <cookie> in the trace.
    QVERIFY(traces.contains(QStringLiteral("onReqUser:pc_<cookie>_sync1:::CONTAINER1")));
    QVERIFY2(traces.filter(QStringLiteral("s3cr3t")).isEmpty(), qPrintable(traces.join('\n')));
    QVERIFY2(log.linesContaining(QStringLiteral("s3cr3t")).isEmpty(), qPrintable(log.lines().join('\n')));
}

void TestSyncTavoOnThread::traceLines()
{
    QStringList traces;
    SyncTavoOnClient::setTraceSink([&](const QByteArray &line) { traces.append(QString::fromUtf8(line)); });
    // With no thread running, each forwarding call only writes its trace line.
    SyncTavoOnThread thread;   // never started: the forwarding calls only emit
    SyncTavoOnClient client(&thread);
    client.onJoin(3, "src", "a", "b", "c", true);
    client.onDelNmsg("src", {"x", "y"});
    client.onReport("s1", "s2", "a", "b", "c", {"i"});
    client.onReqGet("k", "v1", "v2");
    client.onReqWho({User(), User()});
    client.onReqListCh({});
    client.onNoAuth();
    client.onSet("s1", "s2", "key", "value");
    SyncTavoOnClient::setTraceSink({});
    // List arguments are traced as CONTAINER plus their size ({"x","y"} gives CONTAINER2, {} gives
    // CONTAINER0), and the bool true in onJoin prints as 1.
    QCOMPARE(traces, (QStringList{"onJoin:3:src:a:b:c:1", "onDelNmsg:src::CONTAINER2", "onReport:s1:s2:a:b:c:1",
                                  "onReqGet:k:v1,v2", "onReqWho::CONTAINER2", "onReqListCh::CONTAINER0", "onNoAuth",
                                  "onSet:s1:s2:key:value"}));
}

void TestSyncTavoOnThread::fetchConnectInfo_data()
{
    QTest::addColumn<QString>("portValue");
    QTest::addColumn<int>("port");
    QTest::newRow("a number") << QStringLiteral("7010") << 7010;
    // A port value that is not a number gives port 0.
    QTest::newRow("not a number") << QStringLiteral("70x") << 0;
}

void TestSyncTavoOnThread::fetchConnectInfo()
{
    QFETCH(QString, portValue);
    QFETCH(int, port);
    SyncApiStandIn api;
    // Points the account info request at the local API server.
    SyncProtocol::setApiHost(api.hostAndPort());
    api.setAccountValue(QStringLiteral("server"), QStringLiteral("push.example"));
    api.setAccountValue(QStringLiteral("port"), portValue);
    api.setAccountValue(QStringLiteral("channel"), QStringLiteral("ch9"));
    api.setAccountValue(QStringLiteral("diskId"), QStringLiteral("disk9"));
    SyncTavoOnThread thread;
    QVERIFY(thread.fetchConnectInfo(QStringLiteral("sync9")));
    QCOMPARE(thread.server, QStringLiteral("push.example"));
    QCOMPARE(thread.port, port);
    QCOMPARE(thread.channel, QStringLiteral("ch9"));
    QCOMPARE(thread.diskId, QStringLiteral("disk9"));
    QCOMPARE(thread.syncId, QStringLiteral("sync9"));

    // A failed request changes nothing.
    api.failNext("*", QStringLiteral("/disk/api/0/account/info"), StandInReply::withStatus(500), -1);
    thread.server = QStringLiteral("kept");
    QVERIFY(!thread.fetchConnectInfo(QStringLiteral("other")));
    QCOMPARE(thread.server, QStringLiteral("kept"));
    QCOMPARE(thread.syncId, QStringLiteral("sync9"));
}

void TestSyncTavoOnThread::connectInfoFromTheEngine()
{
    const QString webRoot = ConfigStore::instance()->value(QLatin1String(ConfigKey::WebRootUrl));
    // The HM_CU cookie stored for the web root is what setConnectInfo copies into sessionCookie.
    TavoSession::instance()->cookies()->setCookiesFromUrl({QNetworkCookie("HM_CU", "cookie7")},
                                                          QUrl(webRoot + QLatin1Char('/')));
    auto script = std::make_shared<EngineScript>();
    script->pushServer = QStringLiteral("push.host");
    script->pushPort = 7777;
    // The script supplies the server and port; the sync and disk ids come from the engine, and
    // channel is left empty.
    ScriptedEngine engine(script);
    SyncTavoOnThread thread;
    thread.setConnectInfo(engine);
    QCOMPARE(thread.server, QStringLiteral("push.host"));
    QCOMPARE(thread.port, 7777);
    QCOMPARE(thread.sessionCookie, QStringLiteral("cookie7"));
    QCOMPARE(thread.syncId, QStringLiteral("sync1"));
    QCOMPARE(thread.diskId, QStringLiteral("disk1"));
    QCOMPARE(thread.channel, QString());
}

void TestSyncTavoOnThread::alertDecoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("plus and escaped plus") << QStringLiteral("a+b%2B") << QStringLiteral("a b+");
    // Percent-escaped UTF-8 byte sequences with a plus between them; the bytes are joined into
    // characters and the plus becomes a space.
    QTest::newRow("UTF-8 bytes") << QStringLiteral("%ED%95%9C+%EA%B8%80") << QStringLiteral("한 글");
    QTest::newRow("plain") << QStringLiteral("hello") << QStringLiteral("hello");
}

void TestSyncTavoOnThread::alertDecoding()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    // decodeAlert is static, so no thread is needed.
    QCOMPARE(SyncTavoOnThread::decodeAlert(text), decoded);
}

TAVO_TEST_MAIN(TestSyncTavoOnThread)
#include "tst_synctavoonthread.moc"
