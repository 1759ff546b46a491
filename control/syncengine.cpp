/*
 * Adapts the sync manager to the engine interface the scheduler uses. The constructor makes one
 * SyncManager as a child and turns its five signals into this object's own. Every other method
 * forwards a call to the manager or reads one of its fields. Nothing is cached here, so each
 * accessor shows the manager's state at the moment of the call.
 */
#include "control/syncengine.h"

#include "sync/syncmanager.h"

SyncManagerEngine::SyncManagerEngine(QObject *parent)
    : SyncEngine(parent), manager(new SyncManager(this))
{
    // Signal-to-signal connections: each emission of the manager re-emits the matching SyncEngine
    // signal, so the scheduler connects to the interface alone.
    connect(manager, &SyncManager::reset, this, &SyncEngine::reset);
    connect(manager, &SyncManager::modified, this, &SyncEngine::modified);
    connect(manager, &SyncManager::notify, this, &SyncEngine::notify);
    connect(manager, &SyncManager::serviceUnavailable, this, &SyncEngine::serviceUnavailable);
    connect(manager, &SyncManager::restartRequest, this, &SyncEngine::restartRequest);
}

// The manager goes with this object's children; its destructor records the
// account's state in the database.
SyncManagerEngine::~SyncManagerEngine() = default;

bool SyncManagerEngine::init() { return manager->init(); }
bool SyncManagerEngine::sync(bool full, bool local, bool server) { return manager->sync(full, local, server); }
void SyncManagerEngine::stop() { manager->stop(); }
bool SyncManagerEngine::isStopped() const { return manager->stopRequested; }
bool SyncManagerEngine::fetchNotifications() { return manager->fetchNotifications(); }

// A reference into the manager, so a change made through it alters the manager's own result.
SyncResult &SyncManagerEngine::result() { return manager->result; }
int SyncManagerEngine::lastHttpStatus() const { return manager->protocol.httpStatus; }
bool SyncManagerEngine::badGatewayFailure() const { return manager->transientFailure; }
void SyncManagerEngine::setFullSyncReason(const QString &reason) { manager->fullSyncReason = reason; }
bool SyncManagerEngine::registeredFolderAtPath() const { return manager->registeredFolderAtPath(); }
bool SyncManagerEngine::endedOnFilesNotCome() const
{
    // Example: a pass that ended with SyncCode::DiskFull and one file in notComeThisPass gives
    // true. The same code with that list empty gives false, and so does any other code.
    const int code = manager->result.code;
    return !manager->notComeThisPass.isEmpty() && (code == SyncCode::DiskFull || code == SyncCode::AccessError);
}

QString SyncManagerEngine::diskId() const { return manager->diskId; }
QString SyncManagerEngine::syncId() const { return manager->syncId; }
QString SyncManagerEngine::localRoot() const { return manager->rootPath; }
int SyncManagerEngine::retryInterval() const { return manager->syncRetryInterval; }
QDateTime SyncManagerEngine::accountInfoTime() const { return manager->accountInfoTime; }
QString SyncManagerEngine::pushServer() const { return manager->pushServer; }
int SyncManagerEngine::pushPort() const { return manager->pushPort; }
QString SyncManagerEngine::pushChannel() const { return manager->pushChannel; }
