#include "sync/syncmanager.h"

// Placeholder definitions; each reports itself as not implemented.

bool SyncManager::syncHistory(int)
{
    qWarning("syncHistory: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}

bool SyncManager::syncHistoryItem(QVariantMap &)
{
    qWarning("syncHistoryItem: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}
