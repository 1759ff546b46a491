#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/syncmanager.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// The list path serves pages of notices after a given histid; kCurrent answers the server's
// current history id, which a first poll takes as its start.
const QString kList = QStringLiteral("/disk/api/1/history");
const QString kCurrent = QStringLiteral("/disk/api/0/history/current");

// A page as the server writes it: newest first.
StandInReply page(int totalCnt, int newest, int count)
{
    // Ids descend from newest, so page(25, 125, 10) holds 125 down to 116 while claiming 25 in
    // all; a totalCnt above count is how a test says more are pending.
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(QVariantMap{{QStringLiteral("histid"), QString::number(newest - i)},
                                {QStringLiteral("acttype"), QStringLiteral("N1")}});
    return StandInReply::json(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("totalCnt"), totalCnt},
                                                                     {QStringLiteral("list"), list}})
                                  .toJson());
}

// Collects the histid of each notify emission, in emission order, from the map each emission
// carries as its first argument.
QStringList histids(const QSignalSpy &spy)
{
    QStringList ids;
    for (const QList<QVariant> &call : spy)
        ids.append(call.at(0).toMap().value(QStringLiteral("histid")).toString());
    return ids;
}

} // namespace

class TestSyncManagerNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The start comes from the server's current id, not from histId: setting histId to 999999 has
    // no effect, and no list page is fetched or notice emitted even though a notice exists.
    void firstPollOnlyTakesTheStart()
    {
        SyncBench bench;
        bench.api().appendHistory(QStringLiteral("N1"), QVariantMap(), QStringLiteral("NS"));
        SyncManager &engine = bench.engine();
        engine.histId = QStringLiteral("999999");
        QSignalSpy notices(&engine, &SyncManager::notify);
        QVERIFY(engine.fetchNotifications());
        QCOMPARE(notices.size(), 0);
        QCOMPARE(engine.notiHistId, bench.api().currentHistoryId());
        QCOMPARE(bench.http().requests(kCurrent).size(), 1);
        QCOMPARE(bench.http().requests(kList).size(), 0);
    }

    // A failing first poll leaves no start, so the next poll is again a first poll; a 401 here
    // asks for no restart, unlike a 401 on the list.
    void firstPollFailureRequestsNoRestart()
    {
        SyncBench bench;
        bench.failStatus(kCurrent, 401);
        SyncManager &engine = bench.engine();
        QSignalSpy restarts(&engine, &SyncManager::restartRequest);
        QVERIFY(!engine.fetchNotifications());
        QVERIFY(engine.notiHistId.isEmpty());
        QCOMPARE(restarts.size(), 0);
    }

    // Each answer's totalCnt drives the next request: the first asks length 10, and while the
    // reported total exceeds what came, the engine asks again with length set to that total. In
    // "shrinking", 25 then 20 delivers 20 notices. In "keeps growing", the fourth answer still
    // reports more than the 35 asked, so the poll fails and delivers none.
    void pages_data()
    {
        QTest::addColumn<QList<int>>("totals");     // totalCnt of each answer, in order
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<int>>("lengths");    // the lengths asked
        QTest::addColumn<int>("delivered");

        QTest::newRow("seven") << QList<int>{7} << true << QList<int>{10} << 7;
        QTest::newRow("none") << QList<int>{0} << true << QList<int>{10} << 0;
        QTest::newRow("twenty-five") << QList<int>{25, 25} << true << QList<int>{10, 25} << 25;
        QTest::newRow("shrinking") << QList<int>{25, 20} << true << QList<int>{10, 25} << 20;
        QTest::newRow("grows once") << QList<int>{25, 30, 30} << true << QList<int>{10, 25, 30} << 30;
        QTest::newRow("keeps growing") << QList<int>{25, 30, 35, 40} << false << QList<int>{10, 25, 30, 35} << 0;
    }

    void pages()
    {
        QFETCH(QList<int>, totals);
        QFETCH(bool, ok);
        QFETCH(QList<int>, lengths);
        QFETCH(int, delivered);

        SyncBench bench;
        SyncManager &engine = bench.engine();
        engine.notiHistId = QStringLiteral("100");
        for (int i = 0; i < totals.size(); ++i) {
            const int total = totals.at(i);
            const int count = qMin(total, lengths.value(i, 10));
            // Ids 101 to 100 + total are all newer than the start 100; failNext queues the answers
            // in request order.
            bench.api().failNext("GET", kList, page(total, 100 + total, count));
        }
        QSignalSpy notices(&engine, &SyncManager::notify);
        QCOMPARE(engine.fetchNotifications(), ok);

        const QList<StandInRequest> requests = bench.http().requests(kList);
        QCOMPARE(requests.size(), lengths.size());
        // Every request, repeats included, keeps the start id 100 and hmode NS, so a repeat
        // refetches from the same place rather than continuing.
        for (int i = 0; i < requests.size(); ++i) {
            QCOMPARE(requests.at(i).query.queryItemValue(QStringLiteral("length")).toInt(), lengths.at(i));
            QCOMPARE(requests.at(i).query.queryItemValue(QStringLiteral("hmode")), QStringLiteral("NS"));
            QCOMPARE(requests.at(i).query.queryItemValue(QStringLiteral("histid")), QStringLiteral("100"));
        }
        QCOMPARE(notices.size(), delivered);
        QStringList expected;
        for (int i = 1; i <= delivered; ++i)
            expected.append(QString::number(100 + i));   // oldest first
        QCOMPARE(histids(notices), expected);
        // The start moves to the newest notice delivered, or stays at 100 when nothing was
        // delivered.
        QCOMPARE(engine.notiHistId, delivered ? QString::number(100 + delivered) : QStringLiteral("100"));
    }

    // A page with a count but no list succeeds, delivers nothing and leaves the start in place.
    void missingListDeliversNothing()
    {
        SyncBench bench;
        SyncManager &engine = bench.engine();
        engine.notiHistId = QStringLiteral("100");
        bench.api().failNext("GET", kList, StandInReply::json("{\"totalCnt\":3}"));
        QSignalSpy notices(&engine, &SyncManager::notify);
        QVERIFY(engine.fetchNotifications());
        QCOMPARE(notices.size(), 0);
        QCOMPARE(engine.notiHistId, QStringLiteral("100"));
    }

    // Statuses 401, 402, 407 and 410 ask for one restart; 500 and 404 ask for none; every failure
    // returns false.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("second");    // the failing request is the repeated one
        QTest::addColumn<int>("restarts");
        QTest::newRow("401") << 401 << false << 1;
        QTest::newRow("402") << 402 << false << 1;
        QTest::newRow("407") << 407 << false << 1;
        QTest::newRow("410") << 410 << false << 1;
        QTest::newRow("500") << 500 << false << 0;
        QTest::newRow("404") << 404 << false << 0;
        QTest::newRow("401 on the repeat") << 401 << true << 1;
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(bool, second);
        QFETCH(int, restarts);
        SyncBench bench;
        SyncManager &engine = bench.engine();
        engine.notiHistId = QStringLiteral("100");
        // A first answer of 10 out of 25 forces a repeated request, and the failing status then
        // reaches that repeat.
        if (second)
            bench.api().failNext("GET", kList, page(25, 125, 10));
        bench.failStatus(kList, status);
        QSignalSpy notices(&engine, &SyncManager::notify);
        QSignalSpy restart(&engine, &SyncManager::restartRequest);
        QVERIFY(!engine.fetchNotifications());
        QCOMPARE(restart.size(), restarts);
        if (restarts)
            QCOMPARE(restart.first().first().toInt(), 1000);
        // Even the 10 notices already received on the first page are not delivered when the repeat
        // fails, and the start stays at 100.
        QCOMPARE(notices.size(), 0);
        QCOMPARE(engine.notiHistId, QStringLiteral("100"));
    }

    // After stop(), a poll returns false without sending any list request.
    void stoppedEngineDoesNotPoll()
    {
        SyncBench bench;
        SyncManager &engine = bench.engine();
        engine.notiHistId = QStringLiteral("100");
        engine.stop();
        QVERIFY(!engine.fetchNotifications());
        QCOMPARE(bench.http().requests(kList).size(), 0);
    }

    // A poll asked for while one waits for its answer (a timer or a queued
    // slot runs inside the wait) is folded into it: the asks return at once
    // and one more poll follows, which brings what arrived meanwhile. Each
    // notice arrives once, oldest first.
    void askedDuringAPollIsFoldedIntoOneMore()
    {
        Watchdog watchdog("a poll asked for during a poll", 120);
        SyncBench bench;
        SyncManager &engine = bench.engine();
        // This first poll only sets the start, so the three notices added next are all pending.
        QVERIFY(engine.fetchNotifications());
        QStringList expected;
        for (int i = 0; i < 3; ++i)
            expected.append(bench.api().appendHistory(QStringLiteral("N1"), QVariantMap(), QStringLiteral("NS")));

        // The first list answer holds the notices there are when it is
        // asked for, and leaves once the asks were made.
        std::atomic_bool asked{false};
        // The list is snapshotted before the wait, so the notice the asker adds later is missing
        // from this answer and must come from the follow-up poll. Prepending puts the page newest
        // first, as the server writes it.
        SyncApiStandIn &api = bench.api();
        bench.api().intercept("GET", kList, [&asked, &api](const StandInRequest &request) {
            const qint64 after = request.query.queryItemValue(QStringLiteral("histid")).toLongLong();
            QVariantList list;
            for (const QVariantMap &notice : api.history(QStringLiteral("NS"))) {
                if (notice.value(QStringLiteral("histid")).toLongLong() > after)
                    list.prepend(notice);
            }
            QElapsedTimer clock;
            clock.start();
            // The answer is held back until the asks were made, or for at most 60 s, so they land
            // while the engine waits for it.
            while (!asked && clock.elapsed() < 60000)
                QThread::msleep(5);
            return std::optional<StandInReply>(StandInReply::json(
                QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("totalCnt"), list.size()},
                                                       {QStringLiteral("list"), list}})
                    .toJson()));
        });
        QStringList delivered;
        connect(&engine, &SyncManager::notify, &engine, [&](const QVariantMap &notice) {
            delivered.append(notice.value(QStringLiteral("histid")).toString());
        });
        // Once the list request is at the server: a new notice, then three
        // asks for a poll.
        QList<bool> askResults;
        QTimer asker;
        asker.setInterval(5);
        // Runs on the engine's thread inside that wait, and acts only once, after the list request
        // has been recorded.
        connect(&asker, &QTimer::timeout, &engine, [&] {
            if (asked || bench.http().requests(kList).isEmpty())
                return;
            expected.append(bench.api().appendHistory(QStringLiteral("N1"), QVariantMap(), QStringLiteral("NS")));
            // Each ask returns true at once instead of starting a nested request.
            for (int i = 0; i < 3; ++i)
                askResults.append(engine.fetchNotifications());
            asked = true;
            asker.stop();
        });
        asker.start();
        QVERIFY(engine.fetchNotifications());

        QCOMPARE(askResults, QList<bool>({true, true, true}));
        // The three asks produce one more request, not three.
        QCOMPARE(bench.http().requests(kList).size(), 2);
        // All four notices arrive exactly once, in the order they were added.
        QCOMPARE(delivered, expected);
        QCOMPARE(engine.notiHistId, expected.last());

        // Nothing is left over: the next poll is an ordinary one.
        QVERIFY(engine.fetchNotifications());
        // The follow-up poll left no pending ask: this poll sends one ordinary request and finds
        // nothing new.
        QCOMPARE(bench.http().requests(kList).size(), 3);
        QCOMPARE(delivered, expected);
    }

    // A poll asked for on another thread runs on the engine's thread, once
    // that thread's events run.
    void askFromAnotherThreadRunsOnTheEngineThread()
    {
        SyncBench bench;
        SyncManager &engine = bench.engine();
        QVERIFY(engine.fetchNotifications());
        const QString expected = bench.api().appendHistory(QStringLiteral("N1"), QVariantMap(), QStringLiteral("NS"));

        QStringList delivered;
        QList<QThread *> threads;
        connect(&engine, &SyncManager::notify, &engine, [&](const QVariantMap &notice) {
            delivered.append(notice.value(QStringLiteral("histid")).toString());
            threads.append(QThread::currentThread());
        }, Qt::DirectConnection);
        bool result = false;
        // The other thread's poll returns true without sending a request; the work is queued to
        // the engine's thread.
        std::unique_ptr<QThread> other(QThread::create([&engine, &result] { result = engine.fetchNotifications(); }));
        other->start();
        QVERIFY(other->wait(60000));
        QVERIFY(result);
        QCOMPARE(bench.http().requests(kList).size(), 0);

        // QTRY runs this thread's events, which is where the queued poll runs and the notice is
        // emitted.
        QTRY_COMPARE_WITH_TIMEOUT(delivered, QStringList{expected}, 60000);
        // The direct connection records the emitting thread, which must be the test's own thread.
        QCOMPARE(threads, QList<QThread *>{QThread::currentThread()});
        QCOMPARE(engine.notiHistId, expected);
    }
};

TAVO_TEST_MAIN(TestSyncManagerNotifications)
#include "tst_syncmanager_core_notifications.moc"
