#pragma once

#include "platform/folderidentity.h"

#include <QList>
#include <QString>
#include <QStringList>

// The drives mounted inside the sync folder that a pass has synced: each
// folder (relative to the sync folder, "NAS" or "media/Photos") with the
// server id of that folder's row, the identity of the drive's top folder,
// as platform::FolderIdentity tells one, and whether a pass found it absent
// since. They belong to the registered sync folder (see RegisteredFolder):
// kept beside its record in the settings, under the path it is registered
// at, and carried by every move of the sync folder (carry()); records for
// another path say nothing of this one.
namespace RegisteredMounts {

struct Mount {
    QString folder;   // relative to the sync folder
    QString folderId; // the row of the folder it is mounted at; empty when not known
    platform::FolderIdentity identity;
    bool missed = false;   // a pass found it absent; walked in full when back
    // Where the drive still stands, or its bare mount point while it is
    // away, after the server moved the folder it is mounted at (a mount
    // point cannot be renamed): relative to the sync folder, empty when
    // nowhere else. Nothing there is synced; the engine removes the folder,
    // empty, once the drive is mounted at the new place.
    QString leftAt;
    // The folder the drive is mounted at, itself, on the disk that holds
    // it (device and inode, see platform::placeOfFolder): the user's rename
    // or move of that folder while the drive is away finds the record's new
    // place. Invalid when not known yet (records made before it was kept).
    platform::FolderIdentity place;
    // A moment the place was seen to stand (a drive mounted over it), in
    // nanoseconds since the epoch: a folder born later is not it (see
    // platform::isFolderPlaced). 0 when not known.
    qint64 placeStoodByNs = 0;
    // The folders (relative to the sync folder) the other device moved the
    // drive's folder from, the latest last: a drive mounted at one of them
    // (an fstab line, an automounter) is the drive away from its own
    // folder, and nothing there is synced while it stays.
    QStringList formerly;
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

// Whether this version kept the drive records of the sync folder at
// syncFolder (a pass of it ran, even with none to keep). A database synced
// by an earlier version has rows of drives inside with no record of them;
// only there is a drive that holds a folder's entries exactly as recorded
// taken as the one they were synced from, and only at the first pass.
bool kept(const QString &syncFolder);
// The sync folder moved from one path to another: its records and covered
// folders go with it (each relative to the sync folder, so a drive
// mounted inside the old folder is expected at the same place inside the
// new one).
bool carry(const QString &from, const QString &to);

} // namespace RegisteredMounts
