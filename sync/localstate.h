#pragma once

#include "platform/folderlisting.h"
#include "sync/syncfolderfiles.h"

#include <QDateTime>
#include <QString>

// What the file at a path looked like at one moment: what the engine decided
// on. A download or an upload compares it with the file as it is when it
// lands or is recorded, so a save made meanwhile (also one that keeps the
// size and the modification time, or a new file renamed over the name) is
// never replaced or recorded with the old state. A link is looked at through
// its target, beneath the sync folder.
struct LocalState
{
    QString path;
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    // The SHA-1 (hex) of the bytes the decision took the file to hold;
    // empty where it did not look at them. A guarded step that finds only
    // the metadata changed compares the bytes with it.
    QString hash;

    // The same state, with the hash the decision used.
    LocalState withHash(const QString &bytesHash) const
    {
        LocalState state = *this;
        state.hash = bytesHash;
        return state;
    }

    static LocalState of(const SyncFolderFiles &files, const QString &path)
    {
        return from(path, path.isEmpty() ? platform::FolderEntry() : files.lookAt(path));
    }
    // The state a listing or a look found.
    static LocalState from(const QString &path, const platform::FolderEntry &entry)
    {
        LocalState state;
        state.path = path;
        if (path.isEmpty() || !entry.exists || !entry.examined)
            return state;
        state.exists = true;
        state.size = entry.size;
        state.modified = QDateTime::fromMSecsSinceEpoch(entry.modifiedMs);
        state.changedNs = entry.changedNs;
        state.inode = entry.inode;
        state.device = entry.device;
        return state;
    }
    // Nothing at path.
    static LocalState absent(const QString &path)
    {
        LocalState state;
        state.path = path;
        return state;
    }

    bool sameAs(const LocalState &other) const
    {
        if (exists != other.exists)
            return false;
        return !exists
               || (size == other.size && modified == other.modified && changedNs == other.changedNs
                   && inode == other.inode && device == other.device);
    }
};
