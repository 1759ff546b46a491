#pragma once

#include "store/registeredmounts.h"
#include "sync/absentdrives.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class SyncFolderFiles;

// The records of the drives mounted inside the sync folder: kept across
// passes (saved with RegisteredMounts), each following its folder's row. A
// folder is recorded as a drive when a pass syncs it while it is a mount
// point, with the row of that folder: wherever the engine moves the folder
// (or one above it), here or from the server, the drive is expected at the
// new place. At each later pass's start, the folder at that place is
// compared with the record: the parent's file system there (the drive is
// not mounted) or another drive makes it absent for the pass, and nothing
// at or below it is then synced either way, while its rows stay. A drive
// below an absent one, or whose way is missing a folder, is absent too. A
// record goes only when the mount point folder itself is gone (removed by
// the user, or moved out of the sync folder) while the folder above it is
// present; it is then handled as any folder. A mount point the user moved
// or renamed inside takes the record along, found by the drive mounted at
// the new place or, while the drive is away, by the folder's own place on
// its disk (RegisteredMounts::Mount::place). Which drives are absent in the pass is the
// separate answer absentNow() gives.
//
// A drive is a folder's own only by its record. A folder that holds synced
// entries and becomes a mount point with no record of that drive at that
// place (a share or disk mounted over it by mistake, between passes or
// during one) is covered, whatever names, files or folders the drive
// holds: the drive hides the folder's entries of the outer disk, so their
// rows prove no delete, and nothing of the drive is sent in their place;
// an exact copy of the folder (a backup with its times kept) is covered as
// well. Only at the first pass of a database an earlier version synced,
// which kept no records of drives, is a drive that holds every synced entry
// below the folder exactly as its row records it (kind, size, modification
// time) taken as the one they were synced from. A covered folder found
// plain once the mount went, holding none of the entries its rows name, is
// the covering drive away (its rows described the drive): recorded as that
// drive, absent, never read as the user's delete of everything. The covered state is kept (saved with RegisteredMounts,
// with the folder's row, which it follows as a drive's record does) and is
// not decided anew: whatever is done on the drive, it ends only when the
// folder is no mount point any more. A covered folder counts as an absent
// drive for the pass (nothing at or below it is synced either way) and is
// never recorded as a drive; once the mount goes, its entries are seen
// again and the next pass walks the server tree.
class DriveRecords
{
public:
    // A drive's mount point the user moved or renamed here while the drive
    // was away, found by the drive mounted at its new place or by the
    // folder's own place on its disk (the drive still away): the folders
    // relative to the sync folder, and the row of the folder.
    struct MountPointMove
    {
        QString folderId;
        QString from;
        QString to;
    };

    explicit DriveRecords(const QString &rootPath) : rootPath(rootPath) {}

    // At a pass's start, once the sync folder is held; diskId names the
    // rows the records follow and the rows a covered folder holds. True
    // when a drive absent at an earlier pass is back, its record went while
    // it was away, or a folder covered at an earlier pass is not any more:
    // what the server changed around it meanwhile comes with a walk of the
    // server tree.
    bool checkAtPassStart(const SyncFolderFiles &files, const QString &diskId);
    // The mount points the pass's start found moved here by the user (the
    // drive mounted at the new place, the old place gone while the folder
    // above it stands): each record went with its folder, and the folder's
    // row is to follow (the user's move, sent to the server), so that what
    // the rows say of the drive, owed deletes included, stays true.
    const QList<MountPointMove> &mountPointsMovedHere() const { return movedHere; }
    // The records the pass's start ended (the mount point gone for good):
    // by the row of their folder (by the folder where none is known), with
    // the folder relative to the sync folder.
    const QHash<QString, QString> &recordsEndedAtStart() const { return endedHere; }
    // Nothing at the local path is synced in this pass (a mount point's
    // move that could not be sent).
    void keepAway(const QString &path);
    // The server refused to take the mount point's move (folderId: its
    // row) to the folder to: the record stays with the row, where the
    // server has the folder (rowFolder), away there until the move is sent
    // at a later pass; nothing at to is synced in this pass.
    void mountPointMoveNotSent(const QString &folderId, const QString &rowFolder, const QString &to);
    // The drives absent in this pass, covered folders included.
    const AbsentDrives &absentNow() const { return absent; }
    bool anyRecorded() const { return !mounts.isEmpty() || !absentMounts.isEmpty() || !covered.isEmpty(); }
    // A folder the pass syncs (folderId: its row): recorded when it is a
    // mount point, or taken as the new place of an absent drive found there.
    // False when it is a mount point over synced entries with no record of
    // the drive there, or the drive of a covered folder moved here with the
    // folder above (covered from now on): nothing in it is to be synced.
    bool recordSyncedFolder(const QString &path, const QString &folderId, const SyncFolderFiles &files);
    // A folder the pass looks into before it syncs it: when it is the mount
    // point of a drive absent at its recorded place, the drive is here now
    // (the user moved the folder it is mounted at, or mounted it here).
    void adoptIfMountedAt(const QString &path, const SyncFolderFiles &files);
    // The engine moved the folder at fromPath to toPath (item paths, "/P"):
    // every drive and covered folder at or below it is expected at the new
    // place.
    void followFolderMove(const QString &fromPath, const QString &toPath);
    // While the moves the pass's start found are sent: the records are at
    // their new places already, and a row stepping aside on the way (two
    // mount points swapped) is no move of a drive's folder.
    void holdFolderMoves(bool hold) { holdingMoves = hold; }
    // Whether a drive recorded and present in this pass is mounted at the
    // local path itself.
    bool driveMountedAt(const QString &path) const;
    // The server moved the folder a present drive is mounted at, from the
    // local path from to to: a mount point is never renamed (nor its drive
    // moved by download), so the drive stays mounted at from, where nothing
    // is synced while it stays, and its record follows the row to to, where
    // it is away until mounted there. The same for a drive away at from:
    // its record follows, its bare mount point stays at from until the
    // drive is mounted at to. The local path of a bare folder the engine
    // made at from for an earlier move, to remove; empty when none.
    // The record notes the folder it left (see Mount::formerly) and the
    // place of the folder at to (made bare by the engine).
    QString leaveDriveBehind(const QString &from, const QString &to, const SyncFolderFiles &files);
    // Whether the server moves the folder of a drive away at from back to
    // to, where the drive was left (still mounted, or its bare mount point).
    bool movesBackWhereLeft(const QString &from, const QString &to) const;
    // Whether a drive recorded at the local path itself is away in this
    // pass (a covered folder is not).
    bool driveAwayAt(const QString &path) const;
    // Looks whether each drive that path lies under still is at its place,
    // by path as the user sees it; one that left during the pass is marked
    // absent from then on. The local path of the first that left, empty
    // when none.
    QString markLeftDuringPass(const QString &path);
    // Looks whether a drive was mounted since the pass's check on the way
    // to path (at the folder the entry lies in, or above it), at a place no
    // record names: that folder is covered from then on. Its local path,
    // empty when none. One look at the folder's mount where nothing new is
    // mounted; the mount table only where something is.
    QString coverMountedSince(const QString &path, const SyncFolderFiles &files);

private:
    QString placeOf(const RegisteredMounts::Mount &mount) const;
    // The local path of a mount point inside that no record names, where
    // the drive of identity is mounted; empty when none.
    QString mountedElsewhere(const SyncFolderFiles &files, const platform::FolderIdentity &identity,
                             const QList<RegisteredMounts::Mount> &recorded) const;
    struct PlacedElsewhere
    {
        QString path;           // local; empty when not found
        bool complete = false;  // a whole search: not found is nowhere
    };
    // The folder inside that is the bare mount point of mount itself
    // (moved or renamed by the user while the drive is away), looked for
    // by its place on the drive it lies on; not complete when the place is
    // not known or the search could not look everywhere.
    PlacedElsewhere placedElsewhere(const SyncFolderFiles &files, const RegisteredMounts::Mount &mount) const;
    // The place of the folder beneath the drive mounted at mount's folder,
    // and that it stood now; false when it cannot be read.
    bool notePlaceMounted(const SyncFolderFiles &files, RegisteredMounts::Mount &mount) const;
    void notePlaceMade(const SyncFolderFiles &files, RegisteredMounts::Mount &mount) const;
    // The other device moves mount's folder to movedTo: the place it
    // leaves is one the drive may be mounted at again.
    static void noteFormerPlace(RegisteredMounts::Mount &mount, const QString &movedTo);
    // An away drive mounted at a former place of its folder: that place
    // (and the bare folders made on the way to it) absent in this pass.
    void keepFormerPlacesAway(const SyncFolderFiles &files, const RegisteredMounts::Mount &mount);
    void markAbsent(RegisteredMounts::Mount mount);
    bool checkRecorded(const SyncFolderFiles &files, const QString &diskId);
    bool takeAbsentAt(const QString &path, const QString &folderId, const SyncFolderFiles &files);
    bool recordedAt(const QString &path) const;
    // Whether the local path lies at or below a covered folder.
    bool coveredAt(const QString &path) const;
    bool checkCovered(const SyncFolderFiles &files);
    // Whether the mount point at path covers the folder: the folder's rows
    // (folderId, else the row at its path, which this then names) name
    // entries, and the drive does not hold every one of them as recorded.
    bool coversSyncedEntries(const SyncFolderFiles &files, const QString &path, QString &folderId) const;
    bool holdsAsRecorded(const SyncFolderFiles &files, const QString &path, const QString &folderId) const;
    // Whether the folder at path is there and holds none of the entries
    // its rows name (and they name one): what a drive's bare mount point
    // looks like.
    bool holdsNoneOfItsRows(const SyncFolderFiles &files, const QString &path, const QString &folderId) const;
    // The drive that covers a folder whose place is missing (the folder
    // above it moved, with the mount): whether identity is its.
    bool coversElsewhere(const platform::FolderIdentity &identity) const;
    void findCovered(const SyncFolderFiles &files);
    void cover(const QString &path, const QString &folderId, const platform::FolderIdentity &identity);
    void rebuildAbsent();
    void save();
    void saveCovered();

    const QString &rootPath;
    QList<RegisteredMounts::Mount> mounts;   // the recorded ones present in this pass
    QList<RegisteredMounts::Mount> absentMounts;
    AbsentDrives absent;   // their local paths, then the covered ones
    QList<RegisteredMounts::Mount> covered;   // the covered folders' records
    QList<MountPointMove> movedHere;
    QHash<QString, QString> endedHere;
    QStringList keptAway;   // local paths, in this pass (see keepAway)
    // Local paths where the drive of a covered folder whose place is
    // missing stands in this pass: covered as well, not recorded.
    QStringList coveredHere;
    // Local paths of the mount points the pass's start found covering
    // nothing (a new drive, or one taken as the folder's own), not recorded
    // yet: not mounted since the pass began.
    QStringList mountedAtStart;
    QString diskId;       // of the rows, as the last check() named it
    // Only during the pass start's check of a database this version kept
    // no drive records for.
    bool adoptExactCopies = false;
    bool holdingMoves = false;
    quint64 rootMount = 0;   // the mount the sync folder lies on, at the pass's start
    // Folders a search for a moved mount point passed by (it may not open
    // them), named in the log already.
    mutable QSet<QString> passedByNamed;
};
