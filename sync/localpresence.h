#pragma once

#include "sync/innermounts.h"

#include <QString>

class SyncFolderFiles;

// The one judge of whether an entry the engine knows is still here, asked
// by every decision that may take a missing entry as deleted locally (the
// local walk, the full walk, the history replay, the scan for moved files)
// and before every delete that goes to the server. It looks through the
// folder the pass holds, never through the path, and it holds what makes a
// missing entry no proof of a delete: the drives mounted inside the sync
// folder (one absent, one that left during the pass, one below a missing
// folder) and the entries a guarded step left aside. A new case is one
// branch of of() and one row of its table test.
class LocalPresence
{
public:
    enum class Answer {
        Present,   // something stands there
        Gone,      // nothing stands there, and nothing says it may be elsewhere
        Unknown,   // nothing is seen, but that proves no delete (see Reason)
    };
    enum class Reason {
        None,
        Refused,            // no local path (outside, through a link, a pipe)
        DriveAbsent,        // at or below a drive inside that is absent
        HoldsAbsentDrive,   // a folder on the way to an absent drive
        Aside,              // a guarded step left it aside; it is the user's still
        FolderMoved,        // the folder the pass holds left its path
        DriveLeft,          // the drive it lies on left during the pass
    };

    LocalPresence(const QString &rootPath, const SyncFolderFiles &files);

    // The entry at the local path (absolute, as localPath gives it).
    Answer of(const QString &path, Reason *why = nullptr) const;
    // Asked right before a delete goes to the server for what the pass
    // found gone: whether the folder it holds still stands at its path and
    // every drive the path lies on still is at its place (one that left is
    // absent from then on). False with the reason and the folder concerned.
    bool stillInPlace(const QString &path, Reason *why, QString *where);
    // Whether what the server did at an item path ("/NAS/a.txt") waits for
    // an absent drive: the path lies at or below one, or on the way to one.
    // Such a delete or move is owed, applied once the drive is back.
    bool waitsForDrive(const QString &fullPath) const;
    // Whether an item path lies at or below an absent drive: its local copy
    // cannot follow a move the server made, so the move waits as well (a
    // folder on the way to the drive moves with the drive's mount point).
    bool onAbsentDrive(const QString &fullPath) const;

    InnerMounts &drives() { return mounts; }
    const InnerMounts &drives() const { return mounts; }

private:
    const QString &rootPath;
    const SyncFolderFiles &files;
    InnerMounts mounts;
};
