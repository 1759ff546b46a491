#include "sync/driverecords.h"

#include "platform/mounttable.h"
#include "store/syncdatabase.h"
#include "sync/syncfolderfiles.h"
#include "sync/syncmanager_helpers.h"

#include <QDir>
#include <QFile>

#include <algorithm>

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
    this->diskId = diskId;
    bool back = checkRecorded(files, diskId);
    findCovered(files);
    const QStringList now = coveredFolders();
    const QStringList before = RegisteredMounts::covered(rootPath);
    for (const QString &folder : before) {
        if (now.contains(folder))
            continue;
        // Its entries are seen again; what the server did there meanwhile
        // waited for them.
        qWarning("folder inside the sync folder no longer covered by a mount: %s", utf8(folder).constData());
        back = true;
    }
    if (now != before)
        RegisteredMounts::recordCovered(rootPath, now);
    return back;
}

bool DriveRecords::checkRecorded(const SyncFolderFiles &files, const QString &diskId)
{
    QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(rootPath);
    if (recorded.isEmpty())
        return false;
    bool back = false;
    bool changed = false;
    // Each drive is expected where its folder's row is now.
    for (RegisteredMounts::Mount &mount : recorded) {
        const QString moved = folderOfRow(diskId, mount.folderId);
        if (!moved.isEmpty() && moved != mount.folder) {
            qWarning("drive inside the sync folder expected at its folder's new place: %s to %s",
                     utf8(mount.folder).constData(), utf8(moved).constData());
            mount.folder = moved;
            changed = true;
        }
    }
    // The outer ones first: one absent makes those below it absent too.
    std::stable_sort(recorded.begin(), recorded.end(), [](const auto &a, const auto &b) {
        return a.folder.count(QLatin1Char('/')) < b.folder.count(QLatin1Char('/'));
    });
    const QString root = QDir::cleanPath(rootPath);
    for (const RegisteredMounts::Mount &mount : std::as_const(recorded)) {
        const QString path = placeOf(mount);
        if (absent.at(path)) {
            qWarning("drive inside the sync folder is absent below an absent one: %s", utf8(path).constData());
            changed = changed || !mount.missed;
            markAbsent(mount);
            continue;
        }
        // The mount point itself removed or moved (or a file or link put in
        // its place) while the folder above it stands: as any folder. With a
        // folder on the way missing (moved here, or not there yet), or a
        // look that fails for another reason, the drive is absent, never gone.
        const platform::FolderEntry entry = files.lookAt(path);
        if (files.folder().isGone(path) || (entry.exists && (entry.isLink || !entry.isDirectory))) {
            if (folderAbovePresent(files, path, root)) {
                qWarning("drive's folder inside the sync folder is gone: %s", utf8(path).constData());
                changed = true;
                // What the server did around it while it was away waited for
                // it; a walk of the server tree settles that now.
                back = back || mount.missed;
                continue;
            }
            qWarning("drive inside the sync folder is absent, a folder on its way is missing: %s",
                     utf8(path).constData());
            changed = changed || !mount.missed;
            markAbsent(mount);
            continue;
        }
        if (identityBeneath(files, mount.folder, false) == mount.identity) {
            RegisteredMounts::Mount present = mount;
            if (present.missed) {
                qWarning("drive inside the sync folder is back: %s", utf8(path).constData());
                back = true;
                present.missed = false;
                changed = true;
            }
            mounts.append(present);
            continue;
        }
        // Not mounted (the parent's file system shows) or another drive:
        // nothing below it is sent, removed or written this pass.
        qWarning("drive inside the sync folder is absent, not synced: %s", utf8(path).constData());
        changed = changed || !mount.missed;
        markAbsent(mount);
    }
    if (changed)
        save();
    return back;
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
        absent.remove(placeOf(absentMounts.at(i)));
        RegisteredMounts::Mount found = absentMounts.takeAt(i);
        qWarning("drive inside the sync folder found at another place: %s to %s", utf8(found.folder).constData(),
                 utf8(path).constData());
        found.folder = path.mid(root.size() + 1);
        found.folderId = folderId;
        found.missed = false;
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
    if (hidesSyncedEntries(files, path, folderId)) {
        cover(path);
        RegisteredMounts::recordCovered(rootPath, coveredFolders());
        return false;
    }
    if (takeAbsentAt(path, folderId, files))
        return true;
    RegisteredMounts::Mount mount;
    mount.folder = folder;
    mount.folderId = folderId;
    mount.identity = identityBeneath(files, folder, true);
    if (!mount.identity.isValid())
        return true;
    qWarning("drive inside the sync folder recorded: %s", utf8(path).constData());
    mounts.append(mount);
    save();
    return true;
}

bool DriveRecords::hidesSyncedEntries(const SyncFolderFiles &files, const QString &path, QString folderId) const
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
    for (const SyncItem &child : std::as_const(children)) {
        if (files.lookAt(path + QLatin1Char('/') + child.name).exists)
            return false;
    }
    return true;
}

void DriveRecords::findCovered(const SyncFolderFiles &files)
{
    // One read of the mount table a pass; a folder is looked at only where
    // something is mounted that no record names.
    QStringList points = platform::mountPointsBelow(rootPath);
    std::stable_sort(points.begin(), points.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
    });
    for (const QString &point : std::as_const(points)) {
        if (absent.at(point) || recordedAt(point) || !files.isMountPoint(point))
            continue;
        if (hidesSyncedEntries(files, point, QString()))
            cover(point);
    }
}

void DriveRecords::cover(const QString &path)
{
    qWarning("a drive is mounted over a folder that holds synced entries, not synced: %s", utf8(path).constData());
    covered.append(path);
    absent.add(path);
}

QStringList DriveRecords::coveredFolders() const
{
    const qsizetype start = QDir::cleanPath(rootPath).size() + 1;
    QStringList folders;
    for (const QString &path : covered)
        folders.append(path.mid(start));
    return folders;
}

void DriveRecords::followFolderMove(const QString &fromPath, const QString &toPath)
{
    const QString from = QDir::cleanPath(fromPath).mid(1);
    const QString to = QDir::cleanPath(toPath).mid(1);
    if (from.isEmpty() || to.isEmpty() || from == to)
        return;
    bool changed = false;
    const QString root = QDir::cleanPath(rootPath);
    for (QString &path : covered) {
        const QString folder = path.mid(root.size() + 1);
        if (isAtOrBelow(folder, from))
            path = root + QLatin1Char('/') + to + folder.mid(from.size());
    }
    for (QList<RegisteredMounts::Mount> *list : {&mounts, &absentMounts}) {
        for (RegisteredMounts::Mount &mount : *list) {
            if (!isAtOrBelow(mount.folder, from))
                continue;
            const QString moved = to + mount.folder.mid(from.size());
            qWarning("drive inside the sync folder follows its folder: %s to %s", utf8(mount.folder).constData(),
                     utf8(moved).constData());
            mount.folder = moved;
            changed = true;
        }
    }
    absent.clear();
    for (const RegisteredMounts::Mount &mount : std::as_const(absentMounts))
        absent.add(placeOf(mount));
    for (const QString &path : std::as_const(covered))
        absent.add(path);
    if (changed)
        save();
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
