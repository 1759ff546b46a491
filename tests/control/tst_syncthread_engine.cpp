#include "control/syncengine.h"
#include "control/syncthread.h"
#include "support/pushstandin.h"
#include "support/queuedspy.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

// The scheduler with the real engine against the stand-ins: a push message
// brings a server change down at once.
class TestSyncThreadEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pushMessageBringsServerChangeDown();
};

void TestSyncThreadEngine::pushMessageBringsServerChangeDown()
{
    registerSyncResultTypes();
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/; docs/a.txt=hello")));
    PushStandIn push;
    push.answer("USER", {"200 me nick x y"});
    bench.api().setAccountValue(QStringLiteral("server"), push.host());
    bench.api().setAccountValue(QStringLiteral("port"), QString::number(push.port()));

    SyncThread thread;
    thread.setEngineFactory([]() -> std::unique_ptr<SyncEngine> {
        auto engine = std::make_unique<SyncManagerEngine>();
        engine->engine().protocol.timeoutMs = 60000;   // a success path: generous under load
        engine->engine().historyCatchUpWaitMs = 0;
        engine->engine().resetRetryMs = 0;
        return engine;
    });
    QueuedSpy synced(&thread, &SyncThread::synced);
    QueuedSpy initFailed(&thread, &SyncThread::initFailed);
    // An idle-priority thread may wait long for a core on a loaded machine;
    // what is tested here is the road of a change, not the priority.
    thread.start(QThread::InheritPriority);

    // The push login runs the first pass.
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1 || initFailed.count() > 0, 120000);
    QCOMPARE(initFailed.count(), 0);
    QCOMPARE(synced.at(0).at(0).value<SyncResult>().code, int(SyncCode::Ok));
    QVERIFY(push.lines().value(0).startsWith("USER pc_"));

    const QString docs = bench.api().idOfPath(QStringLiteral("/docs"));
    bench.api().addFile(docs, QStringLiteral("b.txt"), "from another device");
    const int passesBefore = int(synced.count());
    push.sendLine(":disk MSG HIST 1");
    QTRY_COMPARE_WITH_TIMEOUT(bench.localContent(QStringLiteral("docs/b.txt")), QByteArray("from another device"),
                              120000);
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() > passesBefore, 120000);
    QCOMPARE(synced.last().at(0).value<SyncResult>().code, int(SyncCode::Ok));

    thread.stop(false);
    QVERIFY(thread.isFinished());
}

TAVO_TEST_MAIN(TestSyncThreadEngine)
#include "tst_syncthread_engine.moc"
