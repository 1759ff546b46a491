#pragma once

#include "platform/folderidentity.h"

#include <QList>
#include <QString>
#include <QStringList>

// The drives mounted inside the sync folder that a pass has synced: each
// folder (relative to the sync folder, "NAS" or "media/Photos") with the
// server id of that folder's row, the identity of the drive's top folder,
// as platform::FolderIdentity tells one, and whether a pass found it absent
// since. Kept in the settings with
// the sync folder's path they belong to; records for another path say
// nothing of this one.
namespace RegisteredMounts {

struct Mount {
    QString folder;   // relative to the sync folder
    QString folderId; // the row of the folder it is mounted at; empty when not known
    platform::FolderIdentity identity;
    bool missed = false;   // a pass found it absent; walked in full when back
};

QList<Mount> recorded(const QString &syncFolder);
bool record(const QString &syncFolder, const QList<Mount> &mounts);

// The folders that a pass found covered: a drive mounted over a folder that
// holds synced entries, which it hides. Each as a Mount: the folder, its
// row (followed as a drive's record follows it) and the identity of the
// drive over it as it was first seen there (never marked; invalid in what
// earlier versions stored); missed is not used. Kept under a key of their
// own, so that no reader of the records above takes one for a drive of the
// sync folder's.
QList<Mount> covered(const QString &syncFolder);
bool recordCovered(const QString &syncFolder, const QList<Mount> &folders);

} // namespace RegisteredMounts
