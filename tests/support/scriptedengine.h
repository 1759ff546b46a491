#pragma once

#include "control/syncengine.h"
#include "control/syncthread.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// A sync engine for scheduler tests: init() and every pass end as the test
// scripted them, and every call is written down. A pass may take a while,
// spent in a local event loop as the real engine's request waits are, so the
// scheduler's timers and slots run during it; stop() ends that wait.
//
//     auto script = std::make_shared<EngineScript>();
//     script->passes = {{false, SyncCode::ProtocolError}};   // first pass fails
//     thread.setEngineFactory(scriptedEngines(script));
//     ... QTRY_COMPARE(script->passCount(), 2) ...
//
// The script is shared between the test and the engine, which lives on the
// sync thread; everything in it is read and written under its lock.
struct EngineScript
{
    struct Outcome
    {
        bool ok = true;
        int code = 0;
        QString message;
        int direction = 0;
        bool badGateway = false;
        int durationMs = 0;   // time spent in the pass's local event loop
    };
    struct Pass
    {
        bool full = false;
        bool local = false;
        bool server = false;
        QString fullSyncReason;   // as set when the pass began
        qint64 startedMs = 0;     // QDateTime::currentMSecsSinceEpoch()
    };

    // Set before the thread starts.
    bool initOk = true;
    int initCode = 0;
    int initHttpStatus = 0;
    int initWaitMs = 0;             // init() waits this long, or until stopped
    int retryIntervalSecs = 60;
    int accountInfoAgeSecs = 0;     // above 3600 the push thread asks the server
    QString pushServer = QStringLiteral("127.0.0.1");
    int pushPort = 0;               // nothing listens: the push thread fails at once
    QString root;                   // the sync folder; must exist
    // What registeredFolderAtPath() answers; any thread may change it.
    std::atomic_bool folderAtPath{true};

    // Outcomes of the passes in order; once used up, each pass succeeds.
    QList<Outcome> passes;
    // Called on the sync thread at the start of each pass.
    std::function<void(const Pass &)> onPass;

    QList<Pass> calls() const;
    int passCount() const;
    int fetchCount() const { return fetches; }
    int folderLookCount() const { return folderLooks; }
    int stopCount() const { return stops; }
    bool engineAlive() const { return alive; }

    mutable QMutex mutex;
    QList<Pass> recorded;
    std::atomic_int fetches{0};
    std::atomic_int folderLooks{0};
    std::atomic_int stops{0};
    std::atomic_bool alive{false};
};

// A factory for SyncThread that makes a ScriptedEngine on script.
SyncThread::EngineFactory scriptedEngines(std::shared_ptr<EngineScript> script);

class ScriptedEngine : public SyncEngine
{
    Q_OBJECT
public:
    explicit ScriptedEngine(std::shared_ptr<EngineScript> script);
    ~ScriptedEngine() override;

    bool init() override;
    bool sync(bool full, bool local, bool server) override;
    void stop() override;
    bool isStopped() const override { return stopped; }
    bool fetchNotifications() override;

    SyncResult &result() override { return passResult; }
    int lastHttpStatus() const override { return httpStatus; }
    bool badGatewayFailure() const override { return badGateway; }
    void setFullSyncReason(const QString &reason) override { fullSyncReason = reason; }
    bool registeredFolderAtPath() const override
    {
        ++script->folderLooks;
        return script->folderAtPath;
    }

    QString diskId() const override { return QStringLiteral("disk1"); }
    QString syncId() const override { return QStringLiteral("sync1"); }
    QString localRoot() const override;
    int retryInterval() const override;
    QDateTime accountInfoTime() const override { return infoTime; }
    QString pushServer() const override;
    int pushPort() const override;
    QString pushChannel() const override { return QString(); }

private:
    // A local event loop for ms, ended early by stop().
    void spend(int ms);

    std::shared_ptr<EngineScript> script;
    SyncResult passResult;
    std::atomic_bool stopped{false};
    int httpStatus = 0;
    bool badGateway = false;
    QString fullSyncReason;
    QDateTime infoTime;
};
