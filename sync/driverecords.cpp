#include "sync/driverecords.h"

#include "platform/mounttable.h"
#include "platform/mountpointplace.h"
#include "store/syncdatabase.h"
#include "sync/syncfolderfiles.h"
#include "sync/syncmanager_helpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The drive's top folder beneath the sync folder (no link on the way leads
// out), as a descriptor; invalid when there is no folder there.
platform::FolderIdentity identityBeneath(const SyncFolderFiles &files, const QString &folder, bool mark)
{
    const int fd = files.folder().openFolder(QFile::encodeName(folder));
    if (fd < 0)
        return platform::FolderIdentity();
    if (mark)
        platform::markFolder(fd);
    const platform::FolderIdentity identity = platform::identityOfFolder(fd);
    ::close(fd);
    return identity;
}

// The folder itself at the local path (a mount over it looked through), as
// the disk that holds it knows it; invalid when no folder is there.
platform::FolderIdentity placeBeneath(const SyncFolderFiles &files, const QString &path)
{
    QByteArray name;
    const platform::HeldFolder parent = files.folder().holdParent(path, name);
    return parent.isOpen() ? platform::placeOfFolder(parent.descriptor(), name) : platform::FolderIdentity();
}

// Whether the folder at the local path is the mount point mount records
// (see platform::isFolderPlaced).
bool placedAt(const SyncFolderFiles &files, const QString &path, const RegisteredMounts::Mount &mount,
              bool bareAndEmpty)
{
    QByteArray name;
    const platform::HeldFolder parent = files.folder().holdParent(path, name);
    return parent.isOpen()
           && platform::isFolderPlaced(parent.descriptor(), name, mount.place, mount.placeStoodByNs, bareAndEmpty);
}

// The folder (relative to the sync folder) of the row the record follows;
// empty when the record names none or the row is gone.
QString folderOfRow(const QString &diskId, const QString &folderId)
{
    if (folderId.isEmpty())
        return QString();
    SyncItem row;
    if (!SyncDatabase::instance()->itemById(diskId, folderId, true, row))
        return QString();
    const QString path = QDir::cleanPath(row.fullPath);
    return path.startsWith(QLatin1Char('/')) && path.size() > 1 ? path.mid(1) : QString();
}

// Each record at the place its folder's row is now (logText names the
// move), the outer ones first; true when one moved.
bool followRowsOuterFirst(QList<RegisteredMounts::Mount> &records, const QString &diskId, const char *logText)
{
    bool changed = false;
    for (RegisteredMounts::Mount &record : records) {
        const QString moved = folderOfRow(diskId, record.folderId);
        if (!moved.isEmpty() && moved != record.folder) {
            qWarning(logText, utf8(record.folder).constData(), utf8(moved).constData());
            record.folder = moved;
            changed = true;
        }
    }
    std::stable_sort(records.begin(), records.end(), [](const auto &a, const auto &b) {
        return a.folder.count(QLatin1Char('/')) < b.folder.count(QLatin1Char('/'));
    });
    return changed;
}

// The folder above path is there: a mount point missing below it was
// removed or moved by the user itself.
bool folderAbovePresent(const SyncFolderFiles &files, const QString &path, const QString &root)
{
    const QString above = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (above == root)
        return true;
    const platform::FolderEntry entry = files.lookAt(above);
    return entry.exists && entry.isDirectory && !entry.isLink;
}

// As the local walk compares a row's time with a file's: a row that keeps
// whole seconds matches any time within that second.
bool sameModifiedTime(const QDateTime &row, const platform::FolderEntry &file)
{
    if (!row.isValid() || !file.examined)
        return false;
    const qint64 rowMs = row.toMSecsSinceEpoch();
    return rowMs == file.modifiedMs || (rowMs % 1000 == 0 && file.modifiedMs / 1000 == rowMs / 1000 && file.modifiedMs >= 0);
}

} // namespace

QString DriveRecords::placeOf(const RegisteredMounts::Mount &mount) const
{
    return QDir::cleanPath(rootPath) + QLatin1Char('/') + mount.folder;
}

void DriveRecords::markAbsent(RegisteredMounts::Mount mount)
{
    mount.missed = true;
    absent.add(placeOf(mount));
    absentMounts.append(mount);
}

bool DriveRecords::checkAtPassStart(const SyncFolderFiles &files, const QString &diskId)
{
    mounts.clear();
    absentMounts.clear();
    absent.clear();
    covered.clear();
    coveredHere.clear();
    mountedAtStart.clear();
    movedHere.clear();
    endedHere.clear();
    keptAway.clear();
    this->diskId = diskId;
    rootMount = platform::mountIdOf(QDir::cleanPath(rootPath));
    // Rows of a database an earlier version synced may describe a drive
    // it kept no record of: only at its first pass here is a drive that
    // holds a folder's entries exactly as recorded taken as theirs.
    const bool kept = RegisteredMounts::kept(rootPath);
    adoptExactCopies = !kept;
    bool back = checkRecorded(files, diskId);
    back = checkCovered(files) || back;
    findCovered(files);
    if (!kept)
        save();
    adoptExactCopies = false;
    return back;
}

bool DriveRecords::checkRecorded(const SyncFolderFiles &files, const QString &diskId)
{
    QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(rootPath);
    if (recorded.isEmpty())
        return false;
    bool back = false;
    // Each drive is expected where its folder's row is now; the outer ones
    // first: one absent makes those below it absent too.
    bool changed = followRowsOuterFirst(recorded, diskId,
                                        "drive inside the sync folder expected at its folder's new place: %s to %s");
    const QString root = QDir::cleanPath(rootPath);
    for (RegisteredMounts::Mount &mount : recorded) {
        if (!mount.leftAt.isEmpty() && !(identityBeneath(files, mount.leftAt, false) == mount.identity)
            && identityBeneath(files, mount.folder, false) == mount.identity) {
            // The drive is mounted where the server moved its folder to: the
            // bare mount point at the old place is the engine's to remove
            // (kept until then: the drive may still be mounted there).
            const QString left = root + QLatin1Char('/') + mount.leftAt;
            qWarning("drive inside the sync folder left its former place: %s", utf8(left).constData());
            if (files.lookAt(left).exists && !files.removeEmptyFolder(left))
                qWarning("drive's former mount point kept, not empty: %s", utf8(left).constData());
            mount.leftAt.clear();
            changed = true;
        }
    }
    for (RegisteredMounts::Mount &mount : recorded) {
        const QString path = placeOf(mount);
        // (At its place itself is another record's mount point, moved
        // there: this one's is looked for below.)
        if (absent.at(path.left(path.lastIndexOf(QLatin1Char('/'))))) {
            qWarning("drive inside the sync folder is absent below an absent one: %s", utf8(path).constData());
            changed = changed || !mount.missed;
            markAbsent(mount);
            continue;
        }
        // The mount point itself removed or moved (or a file or link put in
        // its place) while the folder above it stands: as any folder, once
        // a whole search found it nowhere. With a folder on the way missing
        // (moved here, or not there yet), or a look that fails for another
        // reason, the drive is absent, never gone.
        const platform::FolderEntry entry = files.lookAt(path);
        const bool gone = files.folder().isGone(path) || (entry.exists && (entry.isLink || !entry.isDirectory));
        if (gone && !folderAbovePresent(files, path, root)) {
            qWarning("drive inside the sync folder is absent, a folder on its way is missing: %s",
                     utf8(path).constData());
            changed = changed || !mount.missed;
            markAbsent(mount);
            continue;
        }
        if (!gone && identityBeneath(files, mount.folder, false) == mount.identity) {
            RegisteredMounts::Mount present = mount;
            // What stands beneath the drive is its mount point: its place,
            // for a record made before places were kept.
            if (!present.place.isValid() || present.placeStoodByNs == 0)
                changed = notePlaceMounted(files, present) || changed;
            if (present.missed) {
                qWarning("drive inside the sync folder is back: %s", utf8(path).constData());
                back = true;
                present.missed = false;
                changed = true;
            }
            mounts.append(present);
            continue;
        }
        // The user moved its bare mount point (the drive away) and mounted
        // the drive there: the record goes with the folder.
        const QString there = !gone || mount.folderId.isEmpty() || entry.exists
                                  ? QString()
                                  : mountedElsewhere(files, mount.identity, recorded);
        if (!there.isEmpty()) {
            RegisteredMounts::Mount moved = mount;
            moved.folder = there.mid(root.size() + 1);
            moved.missed = false;
            qWarning("drive's mount point inside the sync folder was moved here, its record goes with it: %s to %s",
                     utf8(path).constData(), utf8(there).constData());
            movedHere.append({mount.folderId, mount.folder, moved.folder});
            mounts.append(moved);
            changed = true;
            back = true;
            continue;
        }
        // The drive away: its bare mount point, moved or renamed by the
        // user, found by the folder's own place. Looked for when the place
        // is gone, or holds another folder (two mount points swapped).
        if (gone || (mount.place.isValid() && !placedAt(files, path, mount, false))) {
            const PlacedElsewhere search = placedElsewhere(files, mount);
            if (!search.path.isEmpty()) {
                RegisteredMounts::Mount moved = mount;
                moved.folder = search.path.mid(root.size() + 1);
                moved.formerly.removeAll(moved.folder);
                qWarning("drive's mount point inside the sync folder was moved here while the drive is away, "
                         "its record goes with it: %s to %s",
                         utf8(path).constData(), utf8(search.path).constData());
                if (!mount.folderId.isEmpty())
                    movedHere.append({mount.folderId, mount.folder, moved.folder});
                changed = true;
                markAbsent(moved);
                continue;
            }
            // Nowhere on its disk: the user removed it. A folder standing at
            // its name (no drive mounted there) was made since, the user's
            // own, never the drive's place.
            if (search.complete && (gone || !files.isMountPoint(path))) {
                qWarning("drive's folder inside the sync folder is gone: %s", utf8(path).constData());
                changed = true;
                endedHere.insert(mount.folderId.isEmpty() ? mount.folder : mount.folderId, mount.folder);
                // What the server did around it while it was away waited for
                // it; a walk of the server tree settles that now.
                back = back || mount.missed;
                continue;
            }
            if (gone) {
                // Not seen removed: it may stand where no search could
                // look. The drive stays away with its rows, as unplugged.
                qWarning("drive's mount point inside the sync folder not found, %s: the drive stays away: %s",
                         mount.place.isValid() ? "the search could not look everywhere" : "its place is not known",
                         utf8(path).constData());
            }
        }
        // Not mounted (the parent's file system shows) or another drive:
        // nothing below it is sent, removed or written this pass.
        qWarning("drive inside the sync folder is absent, not synced: %s", utf8(path).constData());
        changed = changed || !mount.missed;
        markAbsent(mount);
        keepFormerPlacesAway(files, mount);
    }
    for (const RegisteredMounts::Mount &mount : std::as_const(absentMounts)) {
        if (!mount.leftAt.isEmpty())
            absent.add(root + QLatin1Char('/') + mount.leftAt);
    }
    if (changed)
        save();
    return back;
}

QString DriveRecords::mountedElsewhere(const SyncFolderFiles &files, const platform::FolderIdentity &identity,
                                       const QList<RegisteredMounts::Mount> &recorded) const
{
    const QString root = QDir::cleanPath(rootPath);
    for (const QString &point : platform::mountPointsBelow(root)) {
        const bool named = std::any_of(recorded.begin(), recorded.end(),
                                       [&](const RegisteredMounts::Mount &mount) { return placeOf(mount) == point; });
        if (!named && files.isMountPoint(point) && identityBeneath(files, point.mid(root.size() + 1), false) == identity)
            return point;
    }
    return QString();
}

DriveRecords::PlacedElsewhere DriveRecords::placedElsewhere(const SyncFolderFiles &files,
                                                           const RegisteredMounts::Mount &mount) const
{
    PlacedElsewhere search;
    if (!mount.place.isValid())
        return search;
    // A rename or move keeps a folder on its disk: the search looks on the
    // drive the mount point lies on (a drive inside a drive), from its top.
    const QString root = QDir::cleanPath(rootPath);
    const QString path = placeOf(mount);
    QString top = root;
    for (const RegisteredMounts::Mount &outer : std::as_const(mounts)) {
        const QString place = placeOf(outer);
        if (place != path && isAtOrBelow(path, place) && place.size() > top.size())
            top = place;
    }
    const QByteArray relative = top == root ? QByteArray(".") : QFile::encodeName(top.mid(root.size() + 1));
    const int fd = files.folder().openFolder(relative);
    if (fd < 0)
        return search;
    const platform::PlacedFolderSearch found = platform::findFolderPlaced(fd, mount.place, mount.placeStoodByNs);
    ::close(fd);
    // Named once a run: the same folders are passed by at every search.
    for (const QByteArray &name : found.passedBy) {
        const QString passed = top + QLatin1Char('/') + QFile::decodeName(name);
        if (!passedByNamed.contains(passed)) {
            passedByNamed.insert(passed);
            qWarning("search for a moved mount point passed by a folder it may not open: %s", utf8(passed).constData());
        }
    }
    // Named at every search: the drive stays away for as long as they stand.
    for (const QByteArray &name : found.unopened) {
        qWarning("search for a moved mount point could not look in a folder it may not open, changed since the "
                 "mount point stood: %s",
                 utf8(top + QLatin1Char('/') + QFile::decodeName(name)).constData());
    }
    search.complete = found.complete;
    if (!found.path.isEmpty())
        search.path = top + QLatin1Char('/') + QFile::decodeName(found.path);
    return search;
}

namespace {

// The moment a place is seen standing, never before the birth time the
// file system gave a folder made just now: file times come from a clock
// that lags the real one by up to a tick, and a time cut to milliseconds
// could fall before them.
qint64 standingNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool DriveRecords::notePlaceMounted(const SyncFolderFiles &files, RegisteredMounts::Mount &mount) const
{
    const platform::FolderIdentity place = placeBeneath(files, placeOf(mount));
    if (!place.isValid())
        return false;
    mount.place = place;
    mount.placeStoodByNs = standingNowNs();
    return true;
}

void DriveRecords::keepFormerPlacesAway(const SyncFolderFiles &files, const RegisteredMounts::Mount &mount)
{
    const QString root = QDir::cleanPath(rootPath);
    for (const QString &former : mount.formerly) {
        const QString path = root + QLatin1Char('/') + former;
        if (former == mount.folder || absent.at(path) || !(identityBeneath(files, former, false) == mount.identity))
            continue;
        // Mounted where its folder was before the other device moved it:
        // the drive is away from its folder, and neither it nor the
        // folders made on the way to it (no row names them, nothing else
        // is in them) are the user's to sync.
        qWarning("drive inside the sync folder is mounted at a place its folder left, not synced: %s",
                 utf8(path).constData());
        QString kept = path;
        SyncDatabase *db = SyncDatabase::instance();
        for (QString above = parentPath(kept); above != root && isAtOrBelow(above, root); above = parentPath(above)) {
            SyncItem row;
            std::vector<platform::FolderEntry> inside;
            if (db->itemByPath(diskId, above.mid(root.size()), true, row, true)
                || !files.folder().list(above, platform::ListingDetail::Kinds, inside) || inside.size() != 1)
                break;
            kept = above;
        }
        absent.add(kept);
    }
}

bool DriveRecords::driveMountedAt(const QString &path) const
{
    for (const RegisteredMounts::Mount &mount : mounts) {
        if (placeOf(mount) == path)
            return true;
    }
    return false;
}

QString DriveRecords::leaveDriveBehind(const QString &from, const QString &to, const SyncFolderFiles &files)
{
    const QString root = QDir::cleanPath(rootPath);
    const QString toFolder = QDir::cleanPath(to).mid(root.size() + 1);
    for (RegisteredMounts::Mount &mount : absentMounts) {
        if (placeOf(mount) != from)
            continue;
        // Away: its bare mount point stays at the old place (where the
        // drive may be mounted still) until the drive is mounted at the new
        // one. One the engine made for an earlier move is not the drive's
        // place and goes.
        qWarning("drive inside the sync folder is away, expected at its folder's new place: %s to %s",
                 utf8(from).constData(), utf8(to).constData());
        QString made;
        if (mount.leftAt.isEmpty())
            mount.leftAt = mount.folder;
        else
            made = from;
        noteFormerPlace(mount, toFolder);
        mount.folder = toFolder;
        // Back where it stands: nowhere else to leave.
        if (mount.leftAt == mount.folder)
            mount.leftAt.clear();
        notePlaceMade(files, mount);
        rebuildAbsent();
        save();
        return made;
    }
    for (qsizetype i = 0; i < mounts.size(); ++i) {
        if (placeOf(mounts.at(i)) != from)
            continue;
        RegisteredMounts::Mount mount = mounts.takeAt(i);
        qWarning("drive inside the sync folder stays where it is mounted, expected at its folder's new place: %s to %s",
                 utf8(from).constData(), utf8(to).constData());
        mount.leftAt = mount.folder;
        noteFormerPlace(mount, toFolder);
        mount.folder = toFolder;
        notePlaceMade(files, mount);
        markAbsent(mount);
        absent.add(from);
        save();
        return QString();
    }
    return QString();
}

bool DriveRecords::movesBackWhereLeft(const QString &from, const QString &to) const
{
    const QString root = QDir::cleanPath(rootPath);
    for (const RegisteredMounts::Mount &mount : absentMounts) {
        if (placeOf(mount) == from && !mount.leftAt.isEmpty() && root + QLatin1Char('/') + mount.leftAt == to)
            return true;
    }
    return false;
}

void DriveRecords::noteFormerPlace(RegisteredMounts::Mount &mount, const QString &movedTo)
{
    // A handful is plenty: an fstab line or an automounter names one.
    constexpr qsizetype kFormerPlacesKept = 8;
    mount.formerly.removeAll(mount.folder);
    mount.formerly.removeAll(movedTo);
    mount.formerly.append(mount.folder);
    while (mount.formerly.size() > kFormerPlacesKept)
        mount.formerly.removeFirst();
}

void DriveRecords::notePlaceMade(const SyncFolderFiles &files, RegisteredMounts::Mount &mount) const
{
    // The folder at the new place, which the engine made or found empty
    // for it: looked at now, bare, never again from the path.
    mount.place = placeBeneath(files, placeOf(mount));
    mount.placeStoodByNs = mount.place.isValid() ? standingNowNs() : 0;
}

bool DriveRecords::driveAwayAt(const QString &path) const
{
    for (const RegisteredMounts::Mount &mount : absentMounts) {
        if (placeOf(mount) == path)
            return !coveredAt(path);
    }
    return false;
}

bool DriveRecords::recordedAt(const QString &path) const
{
    for (const QList<RegisteredMounts::Mount> *list : {&mounts, &absentMounts}) {
        for (const RegisteredMounts::Mount &mount : *list) {
            if (placeOf(mount) == path)
                return true;
        }
    }
    return false;
}

bool DriveRecords::takeAbsentAt(const QString &path, const QString &folderId, const SyncFolderFiles &files)
{
    // A place with a record of its own keeps it: the same drive mounted at
    // two places is two drives, and one of them absent is not the other
    // one moved.
    if (absentMounts.isEmpty() || absent.at(path) || recordedAt(path))
        return false;
    const QString root = QDir::cleanPath(rootPath);
    const platform::FolderIdentity identity = identityBeneath(files, path.mid(root.size() + 1), false);
    if (!identity.isValid())
        return false;
    for (qsizetype i = 0; i < absentMounts.size(); ++i) {
        if (!(absentMounts.at(i).identity == identity))
            continue;
        // Mounted where its folder was before the other device moved it:
        // away from its folder, nothing here synced while it stays.
        if (absentMounts.at(i).formerly.contains(path.mid(root.size() + 1))) {
            qWarning("drive inside the sync folder is mounted at a place its folder left, not synced: %s",
                     utf8(path).constData());
            absent.add(path);
            return false;
        }
        // Its own mount point still stands at the recorded place (the rows
        // there describe the drive): the drive mounted here is another
        // drive of its own, and the rows there stay the away drive's.
        if (placedAt(files, placeOf(absentMounts.at(i)), absentMounts.at(i), false)) {
            qWarning("drive inside the sync folder mounted at another place while its mount point stands: %s, %s",
                     utf8(absentMounts.at(i).folder).constData(), utf8(path).constData());
            return false;
        }
        absent.remove(placeOf(absentMounts.at(i)));
        RegisteredMounts::Mount found = absentMounts.takeAt(i);
        qWarning("drive inside the sync folder found at another place: %s to %s", utf8(found.folder).constData(),
                 utf8(path).constData());
        found.folder = path.mid(root.size() + 1);
        found.folderId = folderId;
        found.missed = false;
        found.formerly.removeAll(found.folder);
        notePlaceMounted(files, found);
        mounts.append(found);
        save();
        return true;
    }
    return false;
}

void DriveRecords::adoptIfMountedAt(const QString &path, const SyncFolderFiles &files)
{
    const QString root = QDir::cleanPath(rootPath);
    if (absentMounts.isEmpty() || path == root || !isAtOrBelow(path, root) || !files.isMountPoint(path))
        return;
    takeAbsentAt(path, QString(), files);
}

bool DriveRecords::recordSyncedFolder(const QString &path, const QString &folderId, const SyncFolderFiles &files)
{
    const QString root = QDir::cleanPath(rootPath);
    if (path == root || !isAtOrBelow(path, root) || !files.isMountPoint(path))
        return true;
    if (coveredAt(path))
        return false;
    const QString folder = path.mid(root.size() + 1);
    for (RegisteredMounts::Mount &known : mounts) {
        if (known.folder != folder)
            continue;
        // A record made before rows were kept, or a folder the server made
        // anew: it follows this row from now on.
        if (!folderId.isEmpty() && known.folderId != folderId) {
            known.folderId = folderId;
            save();
        }
        return true;
    }
    // Mounted over the folder since the pass began.
    QString rowId = folderId;
    const platform::FolderIdentity identity = identityBeneath(files, folder, false);
    // A mount the pass's start found covering nothing was judged there
    // (the one time an exact copy may be taken as the folder's own).
    if (!mountedAtStart.contains(path) && coversSyncedEntries(files, path, rowId)) {
        cover(path, rowId, identity);
        return false;
    }
    // The drive of a covered folder, moved here with the folder above it.
    if (identity.isValid() && coversElsewhere(identity)) {
        qWarning("the drive over a covered folder is here now, not synced: %s", utf8(path).constData());
        coveredHere.append(path);
        absent.add(path);
        return false;
    }
    if (takeAbsentAt(path, folderId, files))
        return true;
    if (absent.at(path))
        return false;
    RegisteredMounts::Mount mount;
    mount.folder = folder;
    mount.folderId = folderId;
    mount.identity = identityBeneath(files, folder, true);
    if (!mount.identity.isValid())
        return true;
    notePlaceMounted(files, mount);
    qWarning("drive inside the sync folder recorded: %s", utf8(path).constData());
    mounts.append(mount);
    save();
    return true;
}

bool DriveRecords::coversSyncedEntries(const SyncFolderFiles &files, const QString &path, QString &folderId) const
{
    SyncDatabase *db = SyncDatabase::instance();
    if (folderId.isEmpty()) {
        SyncItem row;
        if (!db->itemByPath(diskId, path.mid(QDir::cleanPath(rootPath).size()), true, row, true))
            return false;
        folderId = row.id;
    }
    QMultiHash<QString, SyncItem> children;
    if (folderId.isEmpty() || !db->childItems(diskId, folderId, children) || children.isEmpty())
        return false;
    // Names in common decide nothing: a camera card holds the same names
    // as the last one, a backup disk the folder's own, and so does an exact
    // copy (a backup made with its times kept) for a folder this version
    // synced as a plain folder.
    if (adoptExactCopies && holdsAsRecorded(files, path, folderId)) {
        qWarning("a drive mounted over a folder holds every synced entry as recorded, taken as its own: %s",
                 utf8(path).constData());
        return false;
    }
    return true;
}

bool DriveRecords::holdsAsRecorded(const SyncFolderFiles &files, const QString &path, const QString &folderId) const
{
    QMultiHash<QString, SyncItem> children;
    if (!SyncDatabase::instance()->childItems(diskId, folderId, children))
        return false;
    for (const SyncItem &child : std::as_const(children)) {
        // What never was synced here says nothing of the drive.
        if (child.status == ItemStatus::Disabled || child.status == ItemStatus::ServerDeleted
            || (child.status == ItemStatus::Transfer && !child.isFolder))
            continue;
        const QString childPath = path + QLatin1Char('/') + child.name;
        const platform::FolderEntry seen = files.lookAt(childPath);
        if (!seen.exists || seen.isLink || seen.isDirectory != child.isFolder)
            return false;
        if (child.isFolder) {
            if (!holdsAsRecorded(files, childPath, child.id))
                return false;
        } else if (!seen.examined || seen.size != child.size || !sameModifiedTime(child.modified, seen)) {
            return false;
        }
    }
    return true;
}

bool DriveRecords::holdsNoneOfItsRows(const SyncFolderFiles &files, const QString &path, const QString &folderId) const
{
    const platform::FolderEntry at = files.lookAt(path);
    if (!at.exists || !at.isDirectory || at.isLink)
        return false;
    QMultiHash<QString, SyncItem> children;
    if (folderId.isEmpty() || !SyncDatabase::instance()->childItems(diskId, folderId, children))
        return false;
    bool named = false;
    for (const SyncItem &child : std::as_const(children)) {
        if (child.status == ItemStatus::Disabled || child.status == ItemStatus::ServerDeleted
            || (child.status == ItemStatus::Transfer && !child.isFolder))
            continue;
        named = true;
        if (files.lookAt(path + QLatin1Char('/') + child.name).exists)
            return false;
    }
    return named;
}

bool DriveRecords::coversElsewhere(const platform::FolderIdentity &identity) const
{
    for (const RegisteredMounts::Mount &folder : covered) {
        if (folder.identity.isValid() && folder.identity == identity)
            return true;
    }
    return false;
}

bool DriveRecords::coveredAt(const QString &path) const
{
    for (const RegisteredMounts::Mount &folder : covered) {
        if (isAtOrBelow(path, placeOf(folder)))
            return true;
    }
    for (const QString &place : coveredHere) {
        if (isAtOrBelow(path, place))
            return true;
    }
    return false;
}

bool DriveRecords::checkCovered(const SyncFolderFiles &files)
{
    QList<RegisteredMounts::Mount> before = RegisteredMounts::covered(rootPath);
    if (before.isEmpty())
        return false;
    bool back = false;
    bool changed = followRowsOuterFirst(before, diskId, "covered folder inside the sync folder follows its row: %s to %s");
    const QString root = QDir::cleanPath(rootPath);
    QStringList points;
    bool pointsRead = false;
    for (const RegisteredMounts::Mount &folder : std::as_const(before)) {
        const QString path = placeOf(folder);
        // Whatever the drive holds now, and below an absent drive as well:
        // covered until the mount goes.
        if (absent.at(path) || files.isMountPoint(path)) {
            qWarning("a drive is mounted over a folder that holds synced entries, not synced: %s",
                     utf8(path).constData());
            covered.append(folder);
            absent.add(path);
            continue;
        }
        // Its place is missing (the folder above it moved, the mount with
        // it): covered while its drive is mounted elsewhere inside, and
        // there too.
        QString elsewhere;
        if (folder.identity.isValid() && !files.lookAt(path).exists) {
            if (!pointsRead) {
                points = platform::mountPointsBelow(root);
                pointsRead = true;
            }
            for (const QString &point : std::as_const(points)) {
                if (!recordedAt(point) && files.isMountPoint(point)
                    && identityBeneath(files, point.mid(root.size() + 1), false) == folder.identity) {
                    elsewhere = point;
                    break;
                }
            }
        }
        if (!elsewhere.isEmpty()) {
            qWarning("the drive over a covered folder is at another place, neither synced: %s %s",
                     utf8(path).constData(), utf8(elsewhere).constData());
            covered.append(folder);
            coveredHere.append(elsewhere);
            absent.add(elsewhere);
            absent.add(path);
            continue;
        }
        // The mount went and the folder holds none of what its rows name:
        // the rows described the drive (synced as the folder's own by a
        // version that kept no records), which is away now, never deleted.
        if (folder.identity.isValid() && holdsNoneOfItsRows(files, path, folder.folderId)) {
            qWarning("the drive over a covered folder is away, its rows kept as a drive's: %s", utf8(path).constData());
            RegisteredMounts::Mount drive = folder;
            drive.missed = true;
            markAbsent(drive);
            save();
            changed = true;
            continue;
        }
        // Its entries are seen again; what the server did there meanwhile
        // waited for them.
        qWarning("folder inside the sync folder no longer covered by a mount: %s", utf8(path).constData());
        changed = true;
        back = true;
    }
    if (changed)
        saveCovered();
    return back;
}

void DriveRecords::findCovered(const SyncFolderFiles &files)
{
    // One read of the mount table a pass; a folder is looked at only where
    // something is mounted that no record names.
    QStringList points = platform::mountPointsBelow(rootPath);
    std::stable_sort(points.begin(), points.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
    });
    const QString root = QDir::cleanPath(rootPath);
    for (const QString &point : std::as_const(points)) {
        if (absent.at(point) || recordedAt(point) || !files.isMountPoint(point))
            continue;
        QString rowId;
        if (coversSyncedEntries(files, point, rowId))
            cover(point, rowId, identityBeneath(files, point.mid(root.size() + 1), false));
        else
            mountedAtStart.append(point);
    }
}

QString DriveRecords::coverMountedSince(const QString &path, const SyncFolderFiles &files)
{
    const QString root = QDir::cleanPath(rootPath);
    if (path == root || !isAtOrBelow(path, root))
        return QString();
    // The entry's folder lies on the mount of the drive it is recorded on,
    // or of the sync folder: nothing is mounted on its way since.
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    QString drive = root;
    for (const RegisteredMounts::Mount &mount : std::as_const(mounts)) {
        const QString place = placeOf(mount);
        if (isAtOrBelow(folder, place) && place.size() > drive.size())
            drive = place;
    }
    const quint64 expected = drive == root ? rootMount : platform::mountIdOf(drive);
    if (expected != 0 && platform::mountIdOf(folder) == expected) {
        // The entry itself may be a folder a drive was mounted at since (the
        // engine is about to remove, rename or move it for the other
        // device): seen before anything of the drive is touched.
        if (absent.at(path) || recordedAt(path) || mountedAtStart.contains(path) || !files.isMountPoint(path))
            return QString();
        SyncItem row;
        const QString rowId = SyncDatabase::instance()->itemByPath(diskId, path.mid(root.size()), true, row, true)
                                  ? row.id
                                  : QString();
        qWarning("a drive was mounted at a folder during the pass: %s", utf8(path).constData());
        cover(path, rowId, identityBeneath(files, path.mid(root.size() + 1), false));
        return path;
    }
    QStringList points = platform::mountPointsBelow(root);
    std::stable_sort(points.begin(), points.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
    });
    for (const QString &point : std::as_const(points)) {
        if (!isAtOrBelow(path, point) || absent.at(point) || recordedAt(point) || mountedAtStart.contains(point)
            || !files.isMountPoint(point))
            continue;
        QString rowId;
        SyncItem row;
        if (SyncDatabase::instance()->itemByPath(diskId, point.mid(root.size()), true, row, true))
            rowId = row.id;
        qWarning("a drive was mounted over a folder during the pass: %s", utf8(point).constData());
        cover(point, rowId, identityBeneath(files, point.mid(root.size() + 1), false));
        return point;
    }
    return QString();
}

void DriveRecords::cover(const QString &path, const QString &folderId, const platform::FolderIdentity &identity)
{
    qWarning("a drive is mounted over a folder that holds synced entries, not synced: %s", utf8(path).constData());
    RegisteredMounts::Mount folder;
    folder.folder = path.mid(QDir::cleanPath(rootPath).size() + 1);
    folder.folderId = folderId;
    folder.identity = identity;
    covered.append(folder);
    absent.add(path);
    saveCovered();
}

void DriveRecords::followFolderMove(const QString &fromPath, const QString &toPath)
{
    const QString from = QDir::cleanPath(fromPath).mid(1);
    const QString to = QDir::cleanPath(toPath).mid(1);
    if (from.isEmpty() || to.isEmpty() || from == to || holdingMoves)
        return;
    bool changed = false;
    bool coveredChanged = false;
    const QString root = QDir::cleanPath(rootPath);
    for (QStringList *paths : {&coveredHere, &mountedAtStart}) {
        for (QString &path : *paths) {
            const QString folder = path.mid(root.size() + 1);
            if (isAtOrBelow(folder, from))
                path = root + QLatin1Char('/') + to + folder.mid(from.size());
        }
    }
    for (QList<RegisteredMounts::Mount> *list : {&mounts, &absentMounts, &covered}) {
        for (RegisteredMounts::Mount &mount : *list) {
            // The place a drive stayed at moves only with a folder above it.
            if (!mount.leftAt.isEmpty() && mount.leftAt != from && isAtOrBelow(mount.leftAt, from)) {
                mount.leftAt = to + mount.leftAt.mid(from.size());
                changed = true;
            }
            if (!isAtOrBelow(mount.folder, from))
                continue;
            const QString moved = to + mount.folder.mid(from.size());
            qWarning("%s inside the sync folder follows its folder: %s to %s",
                     list == &covered ? "covered folder" : "drive", utf8(mount.folder).constData(),
                     utf8(moved).constData());
            if (list != &covered)
                noteFormerPlace(mount, moved);
            mount.folder = moved;
            (list == &covered ? coveredChanged : changed) = true;
        }
    }
    rebuildAbsent();
    if (changed)
        save();
    if (coveredChanged)
        saveCovered();
}

void DriveRecords::rebuildAbsent()
{
    absent.clear();
    for (const RegisteredMounts::Mount &mount : std::as_const(absentMounts)) {
        absent.add(placeOf(mount));
        if (!mount.leftAt.isEmpty())
            absent.add(QDir::cleanPath(rootPath) + QLatin1Char('/') + mount.leftAt);
    }
    for (const QString &path : std::as_const(coveredHere))
        absent.add(path);
    for (const RegisteredMounts::Mount &folder : std::as_const(covered))
        absent.add(placeOf(folder));
    for (const QString &path : std::as_const(keptAway))
        absent.add(path);
}

void DriveRecords::keepAway(const QString &path)
{
    // Kept through every later rebuild of the pass's answer: a record that
    // moves later in the pass takes nothing of this along.
    keptAway.append(path);
    absent.add(path);
}

void DriveRecords::mountPointMoveNotSent(const QString &folderId, const QString &rowFolder, const QString &to)
{
    const QString root = QDir::cleanPath(rootPath);
    const QString from = rowFolder.isEmpty() ? QString() : root + QLatin1Char('/') + rowFolder;
    for (QList<RegisteredMounts::Mount> *list : {&mounts, &absentMounts}) {
        for (qsizetype i = 0; i < list->size(); ++i) {
            if (list->at(i).folderId != folderId || folderId.isEmpty())
                continue;
            RegisteredMounts::Mount mount = list->takeAt(i);
            qWarning("drive's mount point move not taken by the server, its record stays with its folder: %s at %s",
                     utf8(mount.folder).constData(), utf8(rowFolder).constData());
            // Where the server has the folder, nothing stands of the drive
            // (its mount point is at to): away there, as a drive whose
            // mount point was moved, until the move goes through.
            if (!rowFolder.isEmpty())
                mount.folder = rowFolder;
            markAbsent(mount);
            rebuildAbsent();
            keepAway(root + QLatin1Char('/') + to);
            if (!from.isEmpty())
                keepAway(from);
            save();
            return;
        }
    }
    keepAway(root + QLatin1Char('/') + to);
    if (!from.isEmpty())
        keepAway(from);
}

QString DriveRecords::markLeftDuringPass(const QString &path)
{
    for (qsizetype i = 0; i < mounts.size(); ++i) {
        const QString folder = placeOf(mounts.at(i));
        if (!isAtOrBelow(path, folder) || platform::identityOfPath(folder) == mounts.at(i).identity)
            continue;
        markAbsent(mounts.takeAt(i));
        save();
        return folder;
    }
    return QString();
}

void DriveRecords::save()
{
    RegisteredMounts::record(rootPath, mounts + absentMounts);
}

void DriveRecords::saveCovered()
{
    RegisteredMounts::recordCovered(rootPath, covered);
}
