#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"

#include "common/utility.h"
#include "store/registeredmounts.h"
#include "store/syncdatabase.h"

#include <QDir>

// What vanished from the sync folder as a drive inside it left: the user
// may have moved it onto that drive just before, so while the drive is
// away it is no delete (see DriveWaits). The drives are named by the row
// of the folder they are mounted at, as their records follow it.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The drives recorded inside the sync folder that are at their place in
// this pass, and those absent, each by the row of its folder (by the folder
// where none is known), with its folder relative to the sync folder.
void drivesNow(const QString &rootPath, const LocalPresence &presence, QStringList &present, QStringList &absent,
               QHash<QString, QString> &folders)
{
    if (!presence.drivesRecorded())
        return;
    const QString root = QDir::cleanPath(rootPath);
    for (const RegisteredMounts::Mount &mount : RegisteredMounts::recorded(rootPath)) {
        const QString key = mount.folderId.isEmpty() ? mount.folder : mount.folderId;
        folders.insert(key, mount.folder);
        if (presence.absentNow().at(root + QLatin1Char('/') + mount.folder))
            absent.append(key);
        else
            present.append(key);
    }
}

} // namespace

void SyncManager::startDriveWaits()
{
    settlingFiles.clear();
    settlingFilesRead = false;
    driveWaits.keepIn(joinPath(appDataPath(),
                               QStringLiteral("drive-waits-%1.json").arg(QString::fromLatin1(diskId.toUtf8().toHex()))));
    if (!presence.drivesRecorded() && driveWaits.idle()) {
        driveWaits.startPass({}, {});
        return;
    }
    QStringList present, absent;
    QHash<QString, QString> folders;
    drivesNow(rootPath, presence, present, absent, folders);
    driveWaits.startPass(present, absent, folders);
}

void SyncManager::endDriveWaits(bool walked)
{
    if (!presence.drivesRecorded() && driveWaits.idle())
        return;
    QStringList present, absent;
    QHash<QString, QString> folders;
    drivesNow(rootPath, presence, present, absent, folders);
    driveWaits.endPass(present, walked);
}

bool SyncManager::folderRowsHoldFiles(const SyncItem &folderRow) const
{
    QMultiHash<QString, SyncItem> below;
    if (!SyncDatabase::instance()->childItems(diskId, folderRow.id, below))
        return true;
    for (const SyncItem &child : std::as_const(below)) {
        if (!child.isFolder || folderRowsHoldFiles(child))
            return true;
    }
    return false;
}

bool SyncManager::heldForDrive(const SyncItem &row)
{
    if (driveWaits.waiting(row)) {
        qWarning("keep server %s(waits for a drive): %s %s", row.isFolder ? "folder" : "file",
                 utf8(row.id).constData(), utf8(row.fullPath).constData());
        return true;
    }
    // A drive here at the pass's start may have left since: whatever
    // vanished in this pass may be on it.
    if (!driveWaits.holding()) {
        const QString root = QDir::cleanPath(rootPath);
        const QStringList drives = driveWaits.presentAtStart();
        for (const QString &drive : drives) {
            LocalPresence::Reason why = LocalPresence::Reason::None;
            QString where;
            if (!presence.confirmInPlace(root + QLatin1Char('/') + driveWaits.folderOf(drive), &why, &where)
                && why == LocalPresence::Reason::DriveLeft) {
                driveWaits.driveLeft(drive);
                break;
            }
        }
    }
    if (!driveWaits.holding())
        return false;
    qWarning("keep server %s(a drive left, it may be there): %s %s", row.isFolder ? "folder" : "file",
             utf8(row.id).constData(), utf8(row.fullPath).constData());
    driveWaits.hold(row);
    return true;
}

namespace {

// Every file row below the folder row, with its path's tail from the
// folder's own name on.
void collectFiles(const QString &diskId, const SyncItem &folder, const QString &tail,
                  QMultiHash<QString, SyncManager::SettlingFile> &out)
{
    QMultiHash<QString, SyncItem> children;
    if (!SyncDatabase::instance()->childItems(diskId, folder.id, children))
        return;
    for (const SyncItem &child : std::as_const(children)) {
        const QString childTail = tail + QLatin1Char('/') + child.name;
        if (child.isFolder)
            collectFiles(diskId, child, childTail, out);
        else
            out.insert(SyncManager::nameKey(child.name), {childTail, child});
    }
}

} // namespace

bool SyncManager::takeEmptiedFile(const QString &localFile, const QString &relPath, const QString &folderPath)
{
    if (!driveWaits.anySettling())
        return false;
    SyncDatabase *db = SyncDatabase::instance();
    if (!settlingFilesRead) {
        settlingFilesRead = true;
        for (const DriveWaits::RowKey &key : driveWaits.settlingRows()) {
            SyncItem row;
            if (!db->itemById(diskId, key.id, key.isFolder, row))
                continue;
            if (key.isFolder)
                collectFiles(diskId, row, row.name, settlingFiles);
            else
                settlingFiles.insert(nameKey(row.name), {row.name, row});
        }
    }
    const QString name = lastName(relPath);
    const QList<SettlingFile> named = settlingFiles.values(nameKey(name));
    for (const SettlingFile &candidate : named) {
        if (!relPath.endsWith(QLatin1Char('/') + candidate.tail, Qt::CaseInsensitive))
            continue;
        SyncItem row;
        // As the rows have it now: not moved by this scan already, not
        // found at its place, and with bytes to fetch.
        if (!db->itemById(diskId, candidate.row.id, false, row) || row.fullPath != candidate.row.fullPath
            || row.size == 0 || row.status != ItemStatus::InSync || !findLocalEntry(row.fullPath).isEmpty()
            || !heldFolderInPlace(localPath(row.fullPath)))
            continue;
        const LocalState emptied = LocalState::of(files, localFile);
        SyncItem target;
        if (!moveTargetFolder(folderPath, target))
            return false;
        qWarning("local move(emptied by the drive) from %s %s to %s", utf8(row.id).constData(),
                 utf8(row.fullPath).constData(), utf8(relPath).constData());
        forgetAnswer(protocol);
        if (row.parentId != target.id && !protocol.fileMove(target.id, row.id)) {
            qWarning("local failed: move from %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
            result.set(SyncCode::ProtocolError, localFile, false, SyncDirection::None);
            return true;
        }
        const SyncItem before = row;
        row.parentId = target.id;
        row.fullPath = relPath;
        // It records no bytes here until the server's come down.
        row.status = ItemStatus::Transfer;
        applyItem(row, 0);
        SyncItem fetched = row;
        fetched.status = ItemStatus::InSync;
        if (!download(fetched, QString(), &emptied) && !downloadNotCome) {
            // Not fetched: the row waits at its place again, where the next
            // walk finds the server's move and fetches it there.
            applyItem(before, 0);
        }
        return true;
    }
    return false;
}
