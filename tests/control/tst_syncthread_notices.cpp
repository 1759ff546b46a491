#include "control/syncengine.h"
#include "control/synctavoonthread.h"
#include "control/syncthread.h"
#include "support/logcapture.h"
#include "support/pushstandin.h"
#include "support/queuedspy.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/syncmanager.h"

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>

// The notification poll with the real engine and the real push thread,
// while the scheduler's events run inside the poll's request wait: the push
// thread's ten-second window, failed reconnects and a pass with a dropped
// push connection. Each notice arrives once, and the scheduler still stops.
// A deadlock ends the program through a watchdog instead of holding CTest.
class TestSyncThreadNotices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pushWindowDuringAPoll();
    void failedReconnectsDuringAPoll();
    void passAndDroppedPushDuringTheHourlyPoll();
};

namespace {

const QString kList = QStringLiteral("/disk/api/1/history");
const char kFolded[] = "notification poll asked for while one runs";

// What the test's push threads did; written on the push threads through
// direct connections, read anywhere.
struct PushEvents
{
    std::atomic_int notifies{0};
    std::atomic_int disconnects{0};
    std::atomic_int ended{0};
};

// Waits on the calling thread (no events run) until done() or timeoutMs.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QThread::msleep(5);
    return done();
}

// The scheduler over the real engine, against the sync API stand-in and the
// push stand-in, with the push window shortened.
struct Fixture
{
    Fixture()
    {
        ready = bench.makeBoth(QStringLiteral("docs/; docs/a.txt=hello"));
        push.answer("USER", {"200 me nick x y"});
        bench.api().setAccountValue(QStringLiteral("server"), push.host());
        bench.api().setAccountValue(QStringLiteral("port"), QString::number(push.port()));
        // Success paths: limits generous under load.
        thread.setEngineFactory([]() -> std::unique_ptr<SyncEngine> {
            auto engine = std::make_unique<SyncManagerEngine>();
            engine->engine().protocol.timeoutMs = 120000;
            engine->engine().historyCatchUpWaitMs = 0;
            engine->engine().resetRetryMs = 0;
            return engine;
        });
        thread.busyRetryMs = 100;
        thread.localChangeDelayMs = 100;
        thread.reconnectMs = 3600000;
        thread.timedCheckMs = 3600000;
        thread.checkerRetryMs = 3600000;
        std::shared_ptr<PushEvents> seen = events;
        thread.setPushThreadSetup([seen](SyncTavoOnThread &push) {
            push.historyWindowMs = 100;
            QObject::connect(&push, &SyncTavoOnThread::notify, &push, [seen] { ++seen->notifies; },
                             Qt::DirectConnection);
            QObject::connect(&push, &SyncTavoOnThread::disconnected, &push, [seen] { ++seen->disconnects; },
                             Qt::DirectConnection);
            QObject::connect(&push, &SyncTavoOnThread::error, &push, [seen] { ++seen->disconnects; },
                             Qt::DirectConnection);
            QObject::connect(&push, &QThread::finished, &push, [seen] { ++seen->ended; }, Qt::DirectConnection);
        });
    }
    ~Fixture() { stop(); }

    // Stops the scheduler as the start-up controller does; a stop that does
    // not return within a minute ends the program.
    bool stop()
    {
        Watchdog watchdog("SyncThread::stop", 60);
        thread.stop(false);
        return thread.isFinished();
    }

    QString addNotice() { return bench.api().appendHistory(QStringLiteral("N1"), {}, QStringLiteral("NS")); }
    int noticeListRequests()
    {
        int count = 0;
        for (const StandInRequest &request : bench.http().requests(kList))
            count += request.query.queryItemValue(QStringLiteral("hmode")) == QLatin1String("NS") ? 1 : 0;
        return count;
    }
    QStringList delivered() const
    {
        QStringList ids;
        for (const QList<QVariant> &call : notices)
            ids.append(call.at(0).toMap().value(QStringLiteral("histid")).toString());
        return ids;
    }

    // The stand-in holds the next notice-list request until released()
    // (at most two minutes), then answers it from the model. The stand-in
    // answers nothing else meanwhile: a slow server. The flag returned is
    // set once the request is held.
    std::shared_ptr<std::atomic_bool> holdNextNoticeList(std::function<bool()> released)
    {
        auto armed = std::make_shared<std::atomic_bool>(true);
        auto holding = std::make_shared<std::atomic_bool>(false);
        bench.api().intercept(
            "GET", kList,
            [armed, holding, released](const StandInRequest &request) {
                if (request.query.queryItemValue(QStringLiteral("hmode")) == QLatin1String("NS")
                    && armed->exchange(false)) {
                    *holding = true;
                    spinUntil(released, 120000);
                }
                return std::optional<StandInReply>();
            },
            -1);
        return holding;
    }

    SyncBench bench;
    bool ready = false;
    PushStandIn push;
    std::shared_ptr<PushEvents> events = std::make_shared<PushEvents>();
    SyncThread thread;
    QueuedSpy synced{&thread, &SyncThread::synced};
    QueuedSpy notices{&thread, &SyncThread::notify};
};

} // namespace

void TestSyncThreadNotices::initTestCase()
{
    registerSyncResultTypes();
}

// A "HIST" reopens the push thread's window while the poll that the window
// asked for waits for its answer; the window ends inside that wait and asks
// again.
void TestSyncThreadNotices::pushWindowDuringAPoll()
{
    Watchdog watchdog("pushWindowDuringAPoll", 280);
    LogCapture log;
    Fixture f;
    QVERIFY(f.ready);
    f.thread.start(QThread::IdlePriority);
    QTRY_VERIFY_WITH_TIMEOUT(f.synced.count() >= 1, 60000);

    const QString first = f.addNotice();
    const auto held =
        f.holdNextNoticeList([&log] { return !log.linesContaining(QLatin1String(kFolded)).isEmpty(); });
    f.push.sendLine(":disk MSG HIST 1");
    QTRY_VERIFY_WITH_TIMEOUT(*held, 60000);
    const QString second = f.addNotice();
    const int notifies = f.events->notifies;
    f.push.sendLine(":disk MSG HIST 2");

    QTRY_COMPARE_WITH_TIMEOUT(f.delivered(), QStringList({first, second}), 120000);
    QVERIFY(f.events->notifies >= notifies + 1);

    // The push thread still serves: the next window brings the next notice.
    const QString third = f.addNotice();
    f.push.sendLine(":disk MSG HIST 3");
    QTRY_COMPARE_WITH_TIMEOUT(f.delivered(), QStringList({first, second, third}), 60000);
    QVERIFY(f.stop());
}

// While the push channel is down, every fifth failed reconnect polls; a
// poll's wait lasts through five more reconnects, whose last failure asks
// for a poll again.
void TestSyncThreadNotices::failedReconnectsDuringAPoll()
{
    Watchdog watchdog("failedReconnectsDuringAPoll", 280);
    LogCapture log;
    Fixture f;
    QVERIFY(f.ready);
    f.push.setRefuseConnections(true);
    f.thread.reconnectMs = 20;
    f.thread.start(QThread::IdlePriority);
    // The first failed connect runs the first pass.
    QTRY_VERIFY_WITH_TIMEOUT(f.synced.count() >= 1, 60000);

    const QString notice = f.addNotice();
    f.holdNextNoticeList([&log] { return !log.linesContaining(QLatin1String(kFolded)).isEmpty(); });
    QTRY_COMPARE_WITH_TIMEOUT(f.delivered(), QStringList{notice}, 120000);
    QVERIFY(!log.linesContaining(QLatin1String(kFolded)).isEmpty());
    QVERIFY(f.stop());
    QCoreApplication::processEvents();
    QCOMPARE(f.delivered(), QStringList{notice});
}

// The hourly poll waits for a slow answer; inside the wait a "HIST" runs a
// pass, the push connection drops while the pass is busy and the push
// thread's window ends before the scheduler sees the drop and stops the push
// thread.
void TestSyncThreadNotices::passAndDroppedPushDuringTheHourlyPoll()
{
    Watchdog watchdog("passAndDroppedPushDuringTheHourlyPoll", 280);
    LogCapture log;
    Fixture f;
    QVERIFY(f.ready);
    f.thread.timedCheckMs = 200;
    f.thread.reconnectMs = 100;
    f.thread.start(QThread::IdlePriority);
    QTRY_VERIFY_WITH_TIMEOUT(f.synced.count() >= 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(f.noticeListRequests() >= 1, 60000);   // the hourly poll runs

    const QString first = f.addNotice();
    std::shared_ptr<PushEvents> events = f.events;
    const auto held = f.holdNextNoticeList([&log, events] {
        return events->ended >= 1 && !log.linesContaining(QLatin1String(kFolded)).isEmpty();
    });
    QTRY_VERIFY_WITH_TIMEOUT(*held, 60000);

    // The pass that the "HIST" runs inside the poll's wait is busy (runs no
    // events) until the push thread saw the drop and its window ended.
    const int notifies = f.events->notifies;
    auto hooked = std::make_shared<std::atomic_bool>(false);
    PushStandIn *push = &f.push;
    connect(
        &f.thread, &SyncThread::syncing, &f.thread,
        [hooked, push, events, notifies] {
            if (hooked->exchange(true))
                return;
            push->dropConnections();
            spinUntil([events, notifies] { return events->disconnects >= 1 && events->notifies > notifies; },
                      60000);
        },
        Qt::DirectConnection);
    f.push.sendLine(":disk MSG HIST 1");

    QTRY_COMPARE_WITH_TIMEOUT(f.delivered(), QStringList{first}, 120000);
    QVERIFY(*hooked);
    QVERIFY(f.events->notifies > notifies);
    QVERIFY(f.events->ended >= 1);

    // The channel comes back, and the scheduler goes on polling.
    QTRY_VERIFY_WITH_TIMEOUT(f.push.connectionCount() >= 2, 60000);
    const QString second = f.addNotice();
    QTRY_COMPARE_WITH_TIMEOUT(f.delivered(), QStringList({first, second}), 60000);
    QVERIFY(f.stop());
}

TAVO_TEST_MAIN(TestSyncThreadNotices)
#include "tst_syncthread_notices.moc"
