#include "control/syncthread.h"
#include "store/syncdatabase.h"
#include "support/scriptedengine.h"
#include "support/scriptedscheduler.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QTest>

// A server change announced while a pass runs is never folded into that
// pass: whatever the pass ends with, another one follows for the server.
class TestSyncThreadHist : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void historyDuringAFailedPassRunsAnotherPass_data();
    void historyDuringAFailedPassRunsAnotherPass();
    void failureWithoutAnnouncementArmsNothing();
};

namespace {

using Scheduler = ScriptedScheduler;

EngineScript::Outcome outcome(bool ok, int code, int durationMs = 0)
{
    EngineScript::Outcome result;
    result.ok = ok;
    result.code = code;
    result.durationMs = durationMs;
    return result;
}

} // namespace

void TestSyncThreadHist::initTestCase()
{
    registerSyncResultTypes();
    QVERIFY(SyncDatabase::instance()->open());
    SyncDatabase::instance()->createTables();
}

void TestSyncThreadHist::historyDuringAFailedPassRunsAnotherPass_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");

    QTest::newRow("failed without a code") << false << int(SyncCode::Ok);
    QTest::newRow("server error") << false << int(SyncCode::ServerError);
    QTest::newRow("storage full") << false << int(SyncCode::QuotaExceeded);
    QTest::newRow("local state") << false << int(SyncCode::LocalStateError);
    QTest::newRow("succeeded") << true << int(SyncCode::Ok);
}

void TestSyncThreadHist::historyDuringAFailedPassRunsAnotherPass()
{
    QFETCH(bool, ok);
    QFETCH(int, code);

    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("hist")));
    // The first pass, then a long one that ends as the row says while the
    // push channel announces a change twice.
    s.script->passes = {outcome(true, 0), outcome(ok, code, 800)};
    // Announced from inside the second pass (the only local-only one), so
    // never after it ended.
    SyncThread *thread = s.thread.get();
    s.script->onPass = [thread](const EngineScript::Pass &pass) {
        if (pass.local && !pass.server) {
            thread->syncOnTavoOn();
            thread->syncOnTavoOn();
        }
    };
    s.thread->start(QThread::IdlePriority);
    QVERIFY(s.waitPasses(1));
    s.post([](SyncThread &t) { t.directoryChanged(QString()); });
    QVERIFY(s.waitPasses(2));

    QVERIFY(s.waitPasses(3));
    const QList<EngineScript::Pass> calls = s.script->calls();
    QCOMPARE(calls.at(1).server, false);
    QCOMPARE(calls.at(2).server, true);
    QVERIFY(calls.at(2).startedMs - calls.at(1).startedMs >= 800);
    QTest::qWait(900);
    QCOMPARE(s.script->passCount(), 3);
}

// Codes the start-up controller answers still leave the scheduler idle when
// nothing was announced meanwhile.
void TestSyncThreadHist::failureWithoutAnnouncementArmsNothing()
{
    Scheduler s(TestEnvironment::instance()->makeFolder(QStringLiteral("idle")));
    s.script->passes = {outcome(true, 0), outcome(false, SyncCode::ServerError, 200)};
    s.thread->start(QThread::IdlePriority);
    QVERIFY(s.waitPasses(1));
    s.post([](SyncThread &t) { t.directoryChanged(QString()); });
    QVERIFY(s.waitPasses(2));
    QTest::qWait(1200);
    QCOMPARE(s.script->passCount(), 2);
}

TAVO_TEST_MAIN(TestSyncThreadHist)
#include "tst_syncthread_hist.moc"
