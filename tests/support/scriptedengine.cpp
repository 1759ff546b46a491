/*
 * Implements the scripted engine's calls over an EngineScript shared with the test. Each call
 * reads its settings or its next outcome under the script's mutex, then releases the lock before
 * waiting, so the test thread can read counters while a pass runs. sync() records the pass, picks
 * the outcome by the pass's index, runs the hook and spends the scripted time. stop() sets a flag
 * that ends that wait early and turns the pass into a failure.
 */
#include "support/scriptedengine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QThread>

QList<EngineScript::Pass> EngineScript::calls() const
{
    QMutexLocker locker(&mutex);
    // The caller gets a copy, so it can iterate the passes without holding the lock.
    return recorded;
}

int EngineScript::passCount() const
{
    QMutexLocker locker(&mutex);
    return int(recorded.size());
}

SyncThread::EngineFactory scriptedEngines(std::shared_ptr<EngineScript> script)
{
    return [script]() -> std::unique_ptr<SyncEngine> { return std::make_unique<ScriptedEngine>(script); };
}

ScriptedEngine::ScriptedEngine(std::shared_ptr<EngineScript> script) : script(std::move(script))
{
    this->script->alive = true;
    QMutexLocker locker(&this->script->mutex);
    // The scripted age moves the account info time into the past; for example, 7200 makes it two
    // hours old at construction.
    infoTime = QDateTime::currentDateTimeUtc().addSecs(-this->script->accountInfoAgeSecs);
}

ScriptedEngine::~ScriptedEngine()
{
    script->alive = false;
}

void ScriptedEngine::spend(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Events are processed so that the scheduler's timers and slots run during the wait. The stop
    // flag is checked each round, so stop() ends the wait after at most about 10 ms of events plus
    // a 2 ms sleep.
    while (!stopped && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

bool ScriptedEngine::init()
{
    int waitMs = 0;
    {
        QMutexLocker locker(&script->mutex);
        waitMs = script->initWaitMs;
        // The result is cleared before a failed init sets its code, so no code from an earlier
        // call remains.
        passResult.clear();
        httpStatus = script->initHttpStatus;
        if (!script->initOk)
            passResult.setCode(script->initCode);
    }
    spend(waitMs);
    QMutexLocker locker(&script->mutex);
    // A stop during the wait makes init fail even when the script says it succeeds.
    return script->initOk && !stopped;
}

bool ScriptedEngine::sync(bool full, bool local, bool server)
{
    EngineScript::Pass pass{full, local, server, fullSyncReason, QDateTime::currentMSecsSinceEpoch()};
    EngineScript::Outcome outcome;
    std::function<void(const EngineScript::Pass &)> hook;
    {
        QMutexLocker locker(&script->mutex);
        // The index counts the earlier passes, so the third pass uses passes[2]. Past the end of
        // the list, the default Outcome applies, which is ok with code 0.
        const int index = int(script->recorded.size());
        script->recorded.append(pass);
        if (index < script->passes.size())
            outcome = script->passes.at(index);
        hook = script->onPass;
    }
    // The reason is consumed by this pass, so later passes record an empty reason unless it is set
    // again.
    fullSyncReason.clear();
    const int number = script->passCount();
    qDebug("scripted pass %d begins", number);
    // The hook runs after the lock is released, so it may call calls() or passCount() without
    // deadlocking on the script's mutex.
    if (hook)
        hook(pass);
    passResult.clear();
    badGateway = outcome.badGateway;
    spend(outcome.durationMs);
    qDebug("scripted pass %d ends", number);
    // A stopped pass is reported as a protocol error, whatever the script planned for it.
    if (stopped) {
        passResult.setCode(SyncCode::ProtocolError);
        return false;
    }
    // Code 0 leaves the cleared result empty; any other code is stored with its message and
    // direction.
    if (outcome.code != 0)
        passResult.set(outcome.code, outcome.message, false, outcome.direction);
    return outcome.ok;
}

void ScriptedEngine::stop()
{
    stopped = true;
    ++script->stops;
}

bool ScriptedEngine::fetchNotifications()
{
    ++script->fetches;
    return true;
}

QString ScriptedEngine::localRoot() const
{
    QMutexLocker locker(&script->mutex);
    return script->root;
}

int ScriptedEngine::retryInterval() const
{
    QMutexLocker locker(&script->mutex);
    return script->retryIntervalSecs;
}

QString ScriptedEngine::pushServer() const
{
    QMutexLocker locker(&script->mutex);
    return script->pushServer;
}

int ScriptedEngine::pushPort() const
{
    QMutexLocker locker(&script->mutex);
    return script->pushPort;
}
