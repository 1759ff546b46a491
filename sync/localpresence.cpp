/*
 * Answers whether local paths in the sync folder are present, gone or unreachable. It combines
 * looks through the held sync folder with the record of drives mounted inside it. checkDrives runs
 * at a pass's start: it fixes how many drives are absent, zeroes leftInPass and restarts the
 * mount-table watch. During the pass, the confirm calls check a path before a delete or write, and
 * each drive found leaving or covered adds to leftInPass. driveFoundDuringPass compares those
 * counts.
 */
#include "sync/localpresence.h"

#include "platform/mounttablechanges.h"
#include "sync/syncfolderfiles.h"

#include <QDir>

LocalPresence::LocalPresence(const QString &rootPath, const SyncFolderFiles &files)
    : rootPath(rootPath), files(files), records(rootPath)
{
}

LocalPresence::~LocalPresence() = default;

// Checks run in order and the first that applies decides. A path at an absent drive answers
// Unknown without a look at the disk. A gone path with an absent drive below it stays Unknown as
// HoldsAbsentDrive. Only a gone path that nothing explains is Gone.
LocalPresence::Answer LocalPresence::of(const QString &path, Reason *why) const
{
    Reason reason = Reason::None;
    Answer answer = Answer::Unknown;
    // The look at the disk is the only system call, and it comes first
    // once no drive is absent: a present entry costs one look.
    if (path.isEmpty())
        reason = Reason::Refused;
    else if (absentNow().at(path))
        reason = Reason::DriveAbsent;
    else if (!files.folder().isGone(path))
        answer = Answer::Present;
    else if (files.waitsAside(path))
        reason = Reason::Aside;
    else if (absentNow().below(path))
        reason = Reason::HoldsAbsentDrive;
    else
        answer = Answer::Gone;
    if (why)
        *why = reason;
    return answer;
}

// why and where are written without a null check, so both must be given. The first failing check
// sets them: a moved sync folder, then a drive that left, then a mount over the path.
bool LocalPresence::confirmInPlace(const QString &path, Reason *why, QString *where)
{
    // The user sees the folder at the path: a delete goes out only while
    // the folder the pass looked into is still that one.
    const platform::ConfinedFolder &held = files.folder();
    if (!held.isOpen() || platform::ConfinedFolder::identityOf(rootPath) != held.identity()) {
        *why = Reason::FolderMoved;
        *where = rootPath;
        return false;
    }
    const QString drive = driveLeftUnder(path);
    if (!drive.isEmpty()) {
        *why = Reason::DriveLeft;
        *where = drive;
        return false;
    }
    const QString over = mountedOverSince(path);
    if (!over.isEmpty()) {
        *why = Reason::MountedOver;
        *where = over;
        return false;
    }
    *why = Reason::None;
    return true;
}

// Makes the same drive checks as confirmInPlace but not the folder-identity check. A drive already
// absent refuses quietly, while one found leaving or covered is logged.
bool LocalPresence::confirmWriteAt(const QString &path)
{
    if (absentNow().at(path))
        return false;
    if (!driveLeftUnder(path).isEmpty()) {
        qWarning("drive inside the sync folder left its place during the pass, not written: %s",
                 path.toUtf8().constData());
        return false;
    }
    if (!mountedOverSince(path).isEmpty()) {
        qWarning("a drive was mounted over the folder during the pass, not written: %s", path.toUtf8().constData());
        return false;
    }
    return true;
}

QString LocalPresence::mountedOverSince(const QString &path)
{
    const QString over = records.coverMountedSince(path, files);
    if (!over.isEmpty())
        ++leftInPass;
    return over;
}

// Skips the drive look entirely while no drive is recorded.
QString LocalPresence::driveLeftUnder(const QString &path)
{
    if (!records.anyRecorded())
        return QString();
    const QString drive = records.markLeftDuringPass(path);
    if (!drive.isEmpty())
        ++leftInPass;
    return drive;
}

bool LocalPresence::checkDrives(const SyncFolderFiles &held, const QString &diskId)
{
    const bool back = records.checkAtPassStart(held, diskId);
    absentAtStart = absentNow().all().size();
    leftInPass = 0;
    // Dropping the watcher makes the pass's first drivesMayHaveLeft answer true.
    mountChanges.reset();
    return back;
}

bool LocalPresence::drivesMayHaveLeft()
{
    // A drive leaves its place only with a change of the mount table (it is
    // unmounted, moved, or another is mounted over it); the first ask looks
    // at everything up to now.
    if (!mountChanges) {
        mountChanges = std::make_unique<platform::MountTableChanges>();
        return true;
    }
    return mountChanges->changedSinceLastAsk();
}

bool LocalPresence::driveFoundDuringPass() const
{
    // With 1 drive absent at the start and 1 left during the pass, 2 are expected. If only 1 is
    // absent now, a drive was found during the pass.
    return absentNow().all().size() < absentAtStart + leftInPass;
}

namespace {

// The root is cleaned before joining, and the result is cleaned again. For example,
// "/home/u/Sync/" and "/NAS/a.txt" give "/home/u/Sync/NAS/a.txt".
QString localOf(const QString &rootPath, const QString &fullPath)
{
    return QDir::cleanPath(QDir::cleanPath(rootPath) + QLatin1Char('/') + fullPath);
}

} // namespace

bool LocalPresence::serverChangeWaitsForDrive(const QString &fullPath) const
{
    if (!absentNow().any())
        return false;
    const QString path = localOf(rootPath, fullPath);
    // A change to a folder that holds an absent drive below it waits too, not just a change on the
    // drive.
    return absentNow().at(path) || absentNow().below(path);
}

bool LocalPresence::onAbsentDrive(const QString &fullPath) const
{
    return absentNow().any() && absentNow().at(localOf(rootPath, fullPath));
}

QString LocalPresence::reachable(const QString &path) const
{
    // An empty string means the path lies at or below an absent drive.
    return absentNow().at(path) ? QString() : path;
}

void LocalPresence::followFolderMove(const QString &fromPath, const QString &toPath)
{
    records.followFolderMove(fromPath, toPath);
}

void LocalPresence::adoptDriveIfMountedAt(const QString &path)
{
    // Only an absent drive can be adopted, so nothing is looked at while none is absent.
    if (absentNow().any())
        records.adoptIfMountedAt(path, files);
}

bool LocalPresence::recordSyncedFolder(const QString &path, const QString &folderId)
{
    return records.recordSyncedFolder(path, folderId, files);
}
