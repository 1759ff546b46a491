#include "sync/syncmanager.h"

// Placeholder definitions; each reports itself as not implemented.

bool SyncManager::deleteServerFile(const SyncItem &)
{
    qWarning("deleteServerFile: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::deleteServerFolder(const SyncItem &)
{
    qWarning("deleteServerFolder: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::collectShareInfos(const QString &, QMultiHash<QString, QString> &)
{
    qWarning("collectShareInfos: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::syncSharedFolder()
{
    qWarning("syncSharedFolder: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::moveSharedFolder(SyncItem, const QString &)
{
    qWarning("moveSharedFolder: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::getFolder(const QString &, SyncItem &, bool)
{
    qWarning("getFolder: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::upload(SyncItem &, QString &, UploadBatch &, bool)
{
    qWarning("upload: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::uploadImpl(SyncItem &, UploadBatch &, bool)
{
    qWarning("uploadImpl: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::download(SyncItem &, const QString &, bool)
{
    qWarning("download: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::downloadImpl(SyncItem &, bool)
{
    qWarning("downloadImpl: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::downloadRenamedIgnored(int, SyncItem &, const QString &, const QString &, const QString &)
{
    qWarning("downloadRenamedIgnored: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::checkCopyrighted(SyncItem &, const QFileInfo &)
{
    qWarning("checkCopyrighted: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}
