#pragma once

#include "sync/driverecords.h"

#include <QString>

#include <memory>

class SyncFolderFiles;

namespace platform {
class MountTableChanges;
}

// The one judge of whether an entry the engine knows is still here, asked
// by every decision that may take a missing entry as deleted locally (the
// local walk, the full walk, the history replay, the scan for moved files)
// and before every delete that goes to the server. It looks through the
// folder the pass holds, never through the path, and it holds what makes a
// missing entry no proof of a delete: the drives mounted inside the sync
// folder (one absent, one that left during the pass, one below a missing
// folder), the folders a drive mounted over them covers (see DriveRecords)
// and the entries a guarded step left aside. A new case is one
// branch of of() and one row of its table test. The engine reaches the
// records of the drives (DriveRecords) and the pass's answer of which are
// absent (AbsentDrives) only through it.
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
        MountedOver,        // a drive was mounted over its folder during the pass
    };

    LocalPresence(const QString &rootPath, const SyncFolderFiles &files);
    ~LocalPresence();

    // The entry at the local path (absolute, as localPath gives it).
    Answer of(const QString &path, Reason *why = nullptr) const;
    // Right before a delete goes to the server for what the pass found
    // gone: confirms that the folder it holds still stands at its path,
    // that every drive the path lies on still is at its place, and that no
    // drive was mounted on its way since the pass's start; marks one that
    // left absent from then on, and a folder a drive was mounted over
    // covered. False with the reason and the folder concerned. One look at
    // the mount of the entry's folder where nothing changed.
    bool confirmInPlace(const QString &path, Reason *why, QString *where);
    // Right before the engine writes at the local path (a landing, a folder
    // it makes, a removal or rename the server's change asks for): false
    // when the path lies on a drive inside that is absent, or that left its
    // place during the pass, which this marks absent from then on (its rows
    // stay, and the server's change waits for its return), or below a folder
    // a drive was mounted over since the pass's start, covered from then
    // on. One look at each drive the path lies on, and one at the mount of
    // the path's folder.
    bool confirmWriteAt(const QString &path);
    // At a pass's start, once the sync folder is held: the drives inside
    // are checked (see DriveRecords::checkAtPassStart); true when one
    // absent at an earlier pass is back at its place.
    bool checkDrives(const SyncFolderFiles &held, const QString &diskId);
    // Whether a drive present at the pass's start may have left since this
    // was last asked in the pass: true at the first ask, then only after the
    // mount table changed (one poll, no look at any drive).
    bool drivesMayHaveLeft();
    // Whether a drive absent at the pass's start was found during the pass
    // (mounted where its folder moved to): what the server changed below it
    // while it was away is owed, and comes with a walk of the server tree.
    bool driveFoundDuringPass() const;
    // Whether what the server did at an item path ("/NAS/a.txt") waits for
    // an absent drive: the path lies at or below one, or on the way to one.
    // Such a delete or move is owed, applied once the drive is back. (Of a
    // path, in this pass; whether a missing row waits is MissingEntry's.)
    bool serverChangeWaitsForDrive(const QString &fullPath) const;
    // Whether an item path lies at or below an absent drive: its local copy
    // cannot follow a move the server made, so the move waits as well (a
    // folder on the way to the drive moves with the drive's mount point).
    bool onAbsentDrive(const QString &fullPath) const;

    // The local path (as localPath gives it) where the engine may look or
    // act in this pass; empty when it lies at or below a drive absent in
    // this pass (logged when the pass found it absent), whose rows stay.
    // Answered from memory.
    QString reachable(const QString &path) const;
    // The drives absent in this pass, as the pass start's check and the
    // looks since found them.
    const AbsentDrives &absentNow() const { return records.absentNow(); }
    bool drivesRecorded() const { return records.anyRecorded(); }

    // The engine moved the folder at fromPath to toPath (item paths): the
    // records of the drives at or below it follow.
    void followFolderMove(const QString &fromPath, const QString &toPath);
    // Whether a drive recorded and present in this pass is mounted at the
    // local path itself (see DriveRecords::leaveDriveBehind).
    bool driveMountedAt(const QString &path) const { return records.driveMountedAt(path); }
    // The server moved the folder a present drive is mounted at (local
    // paths): the drive stays, its record follows to the new place; the
    // same for a drive away there (see DriveRecords::leaveDriveBehind).
    QString leaveDriveBehind(const QString &from, const QString &to) { return records.leaveDriveBehind(from, to, files); }
    bool movesBackWhereLeft(const QString &from, const QString &to) const { return records.movesBackWhereLeft(from, to); }
    bool driveAwayAt(const QString &path) const { return records.driveAwayAt(path); }
    // See DriveRecords::mountPointsMovedHere and keepAway.
    const QList<DriveRecords::MountPointMove> &mountPointsMovedHere() const { return records.mountPointsMovedHere(); }
    const QHash<QString, QString> &recordsEndedAtStart() const { return records.recordsEndedAtStart(); }
    void keepAway(const QString &path) { records.keepAway(path); }
    void mountPointMoveNotSent(const QString &folderId, const QString &rowFolder, const QString &to)
    {
        records.mountPointMoveNotSent(folderId, rowFolder, to);
    }
    void holdDriveFolderMoves(bool hold) { records.holdFolderMoves(hold); }
    // A folder the pass looks into (local path): a drive absent at its
    // recorded place and mounted here is taken as moved here.
    void adoptDriveIfMountedAt(const QString &path);
    // A folder the pass syncs (folderId: its row): recorded as a drive when
    // it is a mount point. False when the mount covers synced entries:
    // nothing in it is to be synced.
    bool recordSyncedFolder(const QString &path, const QString &folderId);

private:
    // Marks the first drive that path lies on and that left its place
    // absent; its local path, empty when none left.
    QString driveLeftUnder(const QString &path);
    // Covers a folder on the way to path that a drive was mounted over
    // since the pass's start; its local path, empty when none.
    QString mountedOverSince(const QString &path);

    const QString &rootPath;
    const SyncFolderFiles &files;
    DriveRecords records;
    // The drives absent when the pass's check was made, and those found
    // gone since: fewer absent now means one was found at a new place.
    qsizetype absentAtStart = 0;
    qsizetype leftInPass = 0;
    // Made at the pass's first ask of drivesMayHaveLeft.
    std::unique_ptr<platform::MountTableChanges> mountChanges;
};
