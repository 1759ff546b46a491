#include "sync/syncmanager.h"

// Placeholder definitions; each reports itself as not implemented.

bool SyncManager::prepareLocalRename(const QString &)
{
    qWarning("prepareLocalRename: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::resolveConflict(const QString &, QString &)
{
    qWarning("resolveConflict: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::syncServerFile(SyncItem &, SyncItem &, SyncItem &, QFileInfo &)
{
    qWarning("syncServerFile: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::deleteLocalFolder(SyncItem, bool &)
{
    qWarning("deleteLocalFolder: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

QString SyncManager::findLocalEntry(const QString &) const
{
    qWarning("findLocalEntry: not implemented");
    return QString();
}
