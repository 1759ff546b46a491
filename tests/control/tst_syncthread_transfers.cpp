#include "control/syncengine.h"
#include "control/syncthread.h"
#include "support/pushstandin.h"
#include "support/queuedspy.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <memory>

// The engine's transfers on the sync thread, which share one network
// manager for the life of the engine: files go up and come down in one
// pass, the thread stops with the manager still holding its connections,
// and a thread started afterwards (as the start-up controller restarts the
// sync) transfers again with a manager of its own.
class TestSyncThreadTransfers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void transfersAcrossAThreadRestart();

private:
    static std::unique_ptr<SyncThread> makeThread();
};

std::unique_ptr<SyncThread> TestSyncThreadTransfers::makeThread()
{
    auto thread = std::make_unique<SyncThread>();
    thread->setEngineFactory([]() -> std::unique_ptr<SyncEngine> {
        auto engine = std::make_unique<SyncManagerEngine>();
        engine->engine().protocol.timeoutMs = 60000;   // a success path: generous under load
        engine->engine().historyCatchUpWaitMs = 0;
        engine->engine().resetRetryMs = 0;
        return engine;
    });
    return thread;
}

void TestSyncThreadTransfers::transfersAcrossAThreadRestart()
{
    registerSyncResultTypes();
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/")));
    QVERIFY(bench.makeLocal(QStringLiteral("docs/a.txt=first; docs/b.txt=second; c.txt=third")));
    QVERIFY(bench.makeServer(QStringLiteral("docs/down.txt=from the server")));
    PushStandIn push;
    push.answer("USER", {"200 me nick x y"});
    bench.api().setAccountValue(QStringLiteral("server"), push.host());
    bench.api().setAccountValue(QStringLiteral("port"), QString::number(push.port()));

    std::unique_ptr<SyncThread> thread = makeThread();
    QueuedSpy initFailed(thread.get(), &SyncThread::initFailed);
    thread->start(QThread::IdlePriority);
    QTRY_COMPARE_WITH_TIMEOUT(bench.serverContent(QStringLiteral("c.txt")), QByteArray("third"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(bench.serverContent(QStringLiteral("docs/b.txt")), QByteArray("second"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(bench.serverContent(QStringLiteral("docs/a.txt")), QByteArray("first"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(bench.localContent(QStringLiteral("docs/down.txt")), QByteArray("from the server"),
                              20000);
    QCOMPARE(initFailed.count(), 0);
    thread->stop(false);
    QVERIFY(thread->isFinished());
    thread.reset();

    QVERIFY(bench.makeLocal(QStringLiteral("docs/after.txt=after the restart")));
    QVERIFY(bench.makeServer(QStringLiteral("later.txt=later from the server")));
    thread = makeThread();
    QueuedSpy initFailedAgain(thread.get(), &SyncThread::initFailed);
    thread->start(QThread::IdlePriority);
    QTRY_COMPARE_WITH_TIMEOUT(bench.serverContent(QStringLiteral("docs/after.txt")), QByteArray("after the restart"),
                              20000);
    QTRY_COMPARE_WITH_TIMEOUT(bench.localContent(QStringLiteral("later.txt")), QByteArray("later from the server"),
                              20000);
    QCOMPARE(initFailedAgain.count(), 0);
    thread->stop(false);
    QVERIFY(thread->isFinished());
}

TAVO_TEST_MAIN(TestSyncThreadTransfers)
#include "tst_syncthread_transfers.moc"
