#pragma once

#include "control/syncthread.h"
#include "support/scriptedengine.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

// One scheduler (SyncThread) over a scripted engine, with its intervals
// shortened and no reconnects, timed checks or checker retries unless a
// test asks for them; stopped when it goes.
struct ScriptedScheduler
{
    explicit ScriptedScheduler(const QString &root)
    {
        script->root = root;
        thread->setEngineFactory(scriptedEngines(script));
        thread->busyRetryMs = 300;
        thread->localChangeDelayMs = 400;
        thread->accessRetryMs = 300;
        thread->reconnectMs = 3600000;
        thread->timedCheckMs = 3600000;
        thread->checkerRetryMs = 3600000;
        thread->backoffRandomMs = 1;
        thread->backoffUnitMs = 0;
    }
    ~ScriptedScheduler() { thread->stop(false); }

    void start(QThread::Priority priority = QThread::IdlePriority) { thread->start(priority); }
    // Runs a slot of the scheduler on its own thread.
    template<typename F>
    void post(F call)
    {
        SyncThread *target = thread.get();
        QMetaObject::invokeMethod(target, [target, call] { call(*target); }, Qt::QueuedConnection);
    }
    // Waits, generously, for the engine to have started count passes.
    bool waitPasses(int count, int timeoutMs = 20000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (script->passCount() < count && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        return script->passCount() >= count;
    }

    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    std::unique_ptr<SyncThread> thread = std::make_unique<SyncThread>();
};
