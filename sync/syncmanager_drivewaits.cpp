#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"

#include "common/utility.h"
#include "store/registeredmounts.h"
#include "store/syncdatabase.h"
#include "sync/syncjournals.h"

#include <QDir>
#include <QSet>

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
    driveWaits.keepIn(SyncJournals::driveWaitsFile(appDataPath(), diskId), QDir::cleanPath(rootPath));
    if (!presence.drivesRecorded() && presence.recordsEndedAtStart().isEmpty() && driveWaits.idle()) {
        driveWaits.startPass({}, {});
        return;
    }
    QStringList present, absent;
    QHash<QString, QString> folders;
    drivesNow(rootPath, presence, present, absent, folders);
    driveWaits.startPass(present, absent, folders, presence.recordsEndedAtStart());
}

void SyncManager::endDriveWaits(bool walked)
{
    if (!presence.drivesRecorded() && driveWaits.idle())
        return;
    QStringList present, absent;
    QHash<QString, QString> folders;
    drivesNow(rootPath, presence, present, absent, folders);
    driveWaits.endPass(present, walked, folders);
}

bool SyncManager::folderRowById(const QString &id, SyncItem &folder) const
{
    return SyncDatabase::instance()->itemById(diskId, id, true, folder);
}

void SyncManager::visitRowsBelow(const SyncItem &folderRow, const std::function<bool(const SyncItem &)> &visit) const
{
    // By the folders' rows, one query a folder; a loop in damaged rows
    // ends the visit.
    QStringList folders{folderRow.id};
    QSet<QString> seen{folderRow.id};
    while (!folders.isEmpty()) {
        QMultiHash<QString, SyncItem> below;
        if (!SyncDatabase::instance()->childItems(diskId, folders.takeLast(), below))
            continue;
        for (const SyncItem &child : std::as_const(below)) {
            if (!visit(child))
                return;
            if (child.isFolder && !seen.contains(child.id)) {
                seen.insert(child.id);
                folders.append(child.id);
            }
        }
    }
}

bool SyncManager::rowBytesWereHere(const SyncItem &row)
{
    if (row.isFolder)
        return true;
    switch (row.status) {
    case ItemStatus::InSync:
    case ItemStatus::LocalAhead:
        return true;
    case ItemStatus::DownloadFailed:
        // The version here of a row owing the server's newer one (or a
        // file a conflict could not set aside): its bytes are here.
        return true;
    case ItemStatus::Transfer:
        // A new file refused or failed this run, or a download a run that
        // ended left: never here. An upload of the user's file: here.
        return !filesNotCome.contains(row.id) && uploads.leftAt(row.fullPath);
    default:
        return false;
    }
}

MissingEntry::Answer SyncManager::judgeMissing(const SyncItem &row, const char *where)
{
    // A drive here at the pass's start may have left since: whatever
    // vanished in this pass may be on it. The drives are looked at again
    // only once the mount table changed, not for every missing row.
    if (!driveWaits.holding() && !driveWaits.presentAtStart().isEmpty() && presence.drivesMayHaveLeft()) {
        const QString root = QDir::cleanPath(rootPath);
        const QStringList drives = driveWaits.presentAtStart();
        for (const QString &drive : drives) {
            LocalPresence::Reason why = LocalPresence::Reason::None;
            QString at;
            if (!presence.confirmInPlace(root + QLatin1Char('/') + driveWaits.folderOf(drive), &why, &at)
                && why == LocalPresence::Reason::DriveLeft) {
                driveWaits.driveLeft(drive);
                break;
            }
        }
    }
    const MissingEntry::Answer answer = missingEntries.judge(row);
    if (answer.hold)
        driveWaits.hold(row, answer.drives);
    if (answer.verdict != MissingEntry::Verdict::UsersDelete)
        qWarning("%s: missing %s(%s, %s): %s %s %s", where, row.isFolder ? "folder" : "file",
                 MissingEntry::name(answer.verdict), utf8(answer.reason).constData(), utf8(row.id).constData(),
                 utf8(row.fullPath).constData(), utf8(answer.drives.join(QLatin1Char(','))).constData());
    return answer;
}

bool SyncManager::waitsForDrive(const SyncItem &row, bool &fetchBack, const char *where)
{
    fetchBack = false;
    // Nothing waits, nothing ended, no journal to distrust and no drive is
    // recorded: the common case costs nothing.
    if (!driveWaits.any() && !driveWaits.anyEnded() && !driveWaits.holding()
        && driveWaits.presentAtStart().isEmpty())
        return false;
    const MissingEntry::Answer answer = judgeMissing(row, where);
    switch (answer.verdict) {
    case MissingEntry::Verdict::WaitsForDrive:
        return true;
    case MissingEntry::Verdict::FetchBack:
        fetchBack = true;
        return false;
    default:
        return false;
    }
}
