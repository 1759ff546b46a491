#include "sync/syncmanager.h"

// Placeholder definitions; each reports itself as not implemented.

bool SyncManager::syncLocalFolder(SyncItem &)
{
    qWarning("syncLocalFolder: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::syncLocalFolderImpl(SyncItem &)
{
    qWarning("syncLocalFolderImpl: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::syncLocalFileMoveOrRename(const QString &)
{
    qWarning("syncLocalFileMoveOrRename: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::syncMovedFile(const QFileInfo &, const QString &, const QString &, const QMultiHash<QString, SyncItem> &)
{
    qWarning("syncMovedFile: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}
