#include "sync/syncmanager.h"

// Placeholder definitions; each reports itself as not implemented.

bool SyncManager::sync(bool, bool, bool)
{
    qWarning("sync: not implemented");
    result.setCode(SyncCode::ProtocolError);
    return false;
}
