#include "sync/syncmanager.h"

// Placeholder definitions; each reports itself as not implemented.

bool SyncManager::syncServerFolder(SyncItem)
{
    qWarning("syncServerFolder: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::syncServerFolderImpl(SyncItem)
{
    qWarning("syncServerFolderImpl: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::createFolderFromHistory(const QString &, const QString &)
{
    qWarning("createFolderFromHistory: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}
