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
