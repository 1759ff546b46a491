#pragma once

#include "store/registeredmounts.h"

#include <QList>
#include <QString>
#include <QStringList>

class SyncFolderFiles;

// The drives mounted inside the sync folder, as one pass finds them. A
// folder is recorded as a drive when a pass syncs it while it is a mount
// point; at each later pass's start, the folder at that place is compared
// with the record: the parent's file system there (the drive is not
// mounted) or another drive makes it absent for the pass, and nothing at
// or below it is then synced either way, while its rows stay. A mount point
// folder that is gone itself (removed or moved by the user) drops its
// record and is handled as any folder.
class InnerMounts
{
public:
    explicit InnerMounts(const QString &rootPath) : rootPath(rootPath) {}

    // At a pass's start, once the sync folder is held. True when a drive
    // absent at an earlier pass is back: what the server changed below it
    // meanwhile comes with a walk of the server tree.
    bool check(const SyncFolderFiles &files);
    // Whether the local path lies at or below a drive absent in this pass.
    bool absentAt(const QString &path) const;
    // The same for an item's path in the sync folder ("/NAS/a.txt").
    bool absentAtItem(const QString &fullPath) const;
    // The local paths of the drives absent in this pass.
    const QStringList &absentFolders() const { return absent; }
    // A folder the pass syncs: recorded when it is a mount point.
    void synced(const QString &path, const SyncFolderFiles &files);
    // Whether each drive that path lies under still is at its place, asked
    // by path as the user sees it; one that left during the pass is absent
    // from then on. The local path of the first that left, empty when none.
    QString leftDuringPass(const QString &path);

private:
    void save();

    const QString &rootPath;
    QList<RegisteredMounts::Mount> mounts;   // the recorded ones present at the pass's start
    QList<RegisteredMounts::Mount> absentMounts;
    QStringList absent;
};
