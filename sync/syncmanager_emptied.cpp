#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"

#include "common/utility.h"
#include "store/syncdatabase.h"
#include "sync/syncjournals.h"

#include <QDir>

// An empty file the moves scan finds on a drive back in this pass, of the
// name (and, below a folder that waited, of the path within that folder)
// of a file that waited for the drive, whose place is empty. It is that
// file: moved there by the user before the drive left.
//  - The row records no bytes either: an empty file moved as any file, sent
//    as a move.
//  - The row records bytes: the pull left the name without them. The item
//    moves on the server and its bytes are fetched over the empty file,
//    which is never sent (see EmptiedFiles: the file is recorded before the
//    server's move, so a fetch refused, failed or cut by the end of the run
//    leaves the bytes owed there, never the empty file taken for the
//    user's).
// Only on the drive that came back: an empty file elsewhere in the sync
// folder is the user's, whatever its name.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Every file row below the folder row, with its path's tail from the
// folder's own name on.
void collectFiles(const QString &diskId, const SyncItem &folder, const QString &tail, const QStringList &drives,
                  QMultiHash<QString, SyncManager::SettlingFile> &out)
{
    QMultiHash<QString, SyncItem> children;
    if (!SyncDatabase::instance()->childItems(diskId, folder.id, children))
        return;
    for (const SyncItem &child : std::as_const(children)) {
        const QString childTail = tail + QLatin1Char('/') + child.name;
        if (child.isFolder)
            collectFiles(diskId, child, childTail, drives, out);
        else
            out.insert(SyncManager::nameKey(child.name), {childTail, child, drives});
    }
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether item path lies at or below folder (item paths).
bool liesBelow(const QString &path, const QString &folder)
{
    return sameName(path, folder) || path.startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive);
}

} // namespace

EmptiedFiles &SyncManager::emptiedRecords()
{
    // Asked after every download: the data folder is looked up (and made)
    // once; like every process-wide path it is fixed at its first use.
    static const QString folder = appDataPath();
    emptiedFiles.keepIn(SyncJournals::emptiedFilesFile(folder, diskId));
    return emptiedFiles;
}

QString SyncManager::driveBackAt(const QString &localFile) const
{
    const QString root = QDir::cleanPath(rootPath);
    const QString drive = files.driveFolderOf(QFileInfo(localFile).path());
    if (drive.size() <= root.size())
        return QString();
    const QString folder = drive.mid(root.size() + 1);
    for (const QString &present : driveWaits.presentAtStart()) {
        if (driveWaits.folderOf(present) == folder)
            return QLatin1Char('/') + folder;
    }
    return QString();
}

bool SyncManager::takeEmptiedFile(const QString &localFile, const QString &relPath, const QString &folderPath)
{
    if (!driveWaits.anySettling())
        return false;
    const QString drive = driveBackAt(localFile);
    if (drive.isEmpty())
        return false;
    SyncDatabase *db = SyncDatabase::instance();
    if (!settlingFilesRead) {
        settlingFilesRead = true;
        for (const DriveWaits::RowKey &key : driveWaits.settlingRows()) {
            SyncItem row;
            if (!db->itemById(diskId, key.id, key.isFolder, row))
                continue;
            const QStringList drives = driveWaits.drivesOf(row);
            if (key.isFolder)
                collectFiles(diskId, row, row.name, drives, settlingFiles);
            else
                settlingFiles.insert(nameKey(row.name), {row.name, row, drives});
        }
    }
    const QList<SettlingFile> named = settlingFiles.values(nameKey(lastName(relPath)));
    for (const SettlingFile &candidate : named) {
        // Only on a drive it waited for, where the user put it: the tail
        // below that drive's folder.
        if (!driveWaits.oneOfAt(candidate.drives, drive) || !relPath.endsWith(QLatin1Char('/') + candidate.tail, Qt::CaseInsensitive)
            || !liesBelow(relPath.left(relPath.size() - candidate.tail.size() - 1), drive))
            continue;
        SyncItem row;
        // As the rows have it now: not moved by this scan already, not
        // found at its place.
        if (!db->itemById(diskId, candidate.row.id, false, row) || row.fullPath != candidate.row.fullPath
            || row.status != ItemStatus::InSync || !findLocalEntry(row.fullPath).isEmpty()
            || !heldFolderInPlace(localPath(row.fullPath)))
            continue;
        // Moved by this scan a moment ago: its row waits for the flush.
        QMultiHash<QString, SyncItem> one;
        one.insert(row.id, row);
        if (rowsWaitFor(one))
            continue;
        if (row.size == 0) {
            qWarning("local found file(empty, waited for the drive) %s", utf8(relPath).constData());
            syncMovedFile(QFileInfo(localFile), relPath, folderPath, one);
            return true;
        }
        return takeEmptiedRow(row, localFile, relPath, folderPath);
    }
    return false;
}

bool SyncManager::takeEmptiedRow(SyncItem row, const QString &localFile, const QString &relPath,
                                 const QString &folderPath)
{
    // Only the version the row records may be taken for what the pull
    // emptied: the server's newer one, or its move, is the other device's.
    QVariantMap answer;
    forgetAnswer(protocol);
    if (!protocol.metaDataQuery(row.id, answer, false)) {
        if (!stopRequested)
            qWarning("local move(emptied by the drive) not taken, no metadata %s %s", utf8(row.id).constData(),
                     utf8(row.fullPath).constData());
        return false;
    }
    const SyncItem server(answer.value(QStringLiteral("metaInfo")).toMap(), row.fullPath);
    const QString name = lastName(relPath);
    const bool atItsPlace = server.parentId == row.parentId && sameName(server.name, row.name);
    const EmptiedFiles::Emptied *recorded = emptiedRecords().of(row.id);
    if (!fileAsRecorded(server, row) || (!atItsPlace && !recorded)) {
        qWarning("local move(emptied by the drive) not taken, the server's item changed %s %s",
                 utf8(row.id).constData(), utf8(row.fullPath).constData());
        return false;
    }
    SyncItem target;
    if (!moveTargetFolder(folderPath, target))
        return false;
    // This client's own move, whose row a run that ended never wrote.
    const bool movedByUs = !atItsPlace && sameName(recorded->fullPath, relPath) && server.parentId == target.id
                           && sameName(server.name, name);
    if (!atItsPlace && !movedByUs) {
        qWarning("local move(emptied by the drive) not taken, the server's item moved %s %s",
                 utf8(row.id).constData(), utf8(row.fullPath).constData());
        return false;
    }
    // Recorded before the server moves the item: from then on the empty
    // file is the item's, whose bytes are owed.
    EmptiedFiles::Emptied emptied;
    emptied.id = row.id;
    emptied.fullPath = relPath;
    emptied.found = LocalState::of(files, localFile).withHash(emptyContentHash());
    if (!emptied.found.exists || emptied.found.size != 0 || !emptiedRecords().record(emptied)) {
        qWarning("local move(emptied by the drive) not taken, not recorded %s", utf8(relPath).constData());
        return true;
    }
    qWarning("local move(emptied by the drive) from %s %s to %s", utf8(row.id).constData(),
             utf8(row.fullPath).constData(), utf8(relPath).constData());
    if (!movedByUs && row.parentId != target.id) {
        forgetAnswer(protocol);
        if (!protocol.fileMove(target.id, row.id)) {
            qWarning("local failed: move from %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
            emptiedRecords().forget(row.id);
            result.set(SyncCode::ProtocolError, localFile, false, SyncDirection::None);
            return true;
        }
    }
    row.parentId = target.id;
    row.fullPath = relPath;
    // It records no bytes here until the server's come down; a fetch that
    // does not land leaves it so, owed (see fetchOwedHere).
    row.status = ItemStatus::Transfer;
    applyItem(row, 0);
    SyncItem fetched = row;
    fetched.status = ItemStatus::InSync;
    download(fetched, QString(), &emptied.found);
    return true;
}

bool SyncManager::recordOwedEmptyFile(const SyncItem &row, const QString &targetPath)
{
    EmptiedFiles &records = emptiedRecords();
    // An upload's row is left transferring too: its file is the user's.
    if (records.speaks() || row.isFolder || row.status != ItemStatus::Transfer || row.size <= 0
        || targetPath.isEmpty() || records.of(row.id) || uploads.leftAt(row.fullPath))
        return false;
    const platform::FolderEntry look = files.lookAt(targetPath);
    if (!isPlainFileLook(look) || look.size != 0)
        return false;
    // A download that never landed, at the name of a file that is empty:
    // the pull's empty file whose record went with the journal, as likely
    // as the user's. Nothing of it is lost by its bytes coming over it;
    // sent up, it would stand as a conflict copy on every device.
    qWarning("emptied files' journal lost: %s is empty where the bytes of %s are owed, taken for the item's",
             utf8(targetPath).constData(), utf8(row.id).constData());
    EmptiedFiles::Emptied emptied;
    emptied.id = row.id;
    emptied.fullPath = row.fullPath;
    emptied.found = LocalState::of(files, targetPath).withHash(emptyContentHash());
    if (!emptied.found.exists || emptied.found.size != 0 || !records.record(emptied)) {
        qWarning("emptied files' journal lost: %s not recorded", utf8(targetPath).constData());
        return false;
    }
    return true;
}

void SyncManager::endCutRecordsHeld()
{
    for (const EmptiedFiles::Emptied &recorded : emptiedRecords().all()) {
        if (recorded.found.exists || presence.onAbsentDrive(recorded.fullPath))
            continue;
        const QString target = reachablePath(recorded.fullPath);
        if (target.isEmpty())
            continue;
        // Bytes at the place: the drive kept the move whole after all (or
        // the user wrote there since). An empty file there from now on is
        // the user's own save, never the cut's.
        const platform::FolderEntry look = files.lookAt(target);
        if (!isPlainFileLook(look) || look.size == 0)
            continue;
        qWarning("emptied by the cut, bytes found at its place: %s", utf8(recorded.fullPath).constData());
        emptiedFiles.forget(recorded.id);
    }
}

bool SyncManager::emptiedByPullAt(const QString &relPath, const QString &targetPath, LocalState &found)
{
    if (!emptiedRecords().any() && emptiedFiles.speaks())
        return false;
    const EmptiedFiles::Emptied *recorded = emptiedFiles.at(relPath);
    if (!recorded) {
        SyncItem row;
        if (!SyncDatabase::instance()->itemByPath(diskId, relPath, false, row, true)
            || !recordOwedEmptyFile(row, targetPath))
            return false;
        recorded = emptiedFiles.of(row.id);
    }
    LocalState now = LocalState::of(files, targetPath);
    // A move the drive did not take: the file its cut left there is empty.
    const bool leftByTheCut = !recorded->found.exists && now.exists && now.size == 0
                              && !files.lookAt(targetPath).isDirectory;
    if (!now.exists || (!leftByTheCut && !now.sameAs(recorded->found))) {
        // Written into, replaced or gone: what is there is the user's.
        qWarning("emptied by the drive, no longer as found: %s", utf8(relPath).constData());
        const QString id = recorded->id;
        emptiedFiles.forget(id);
        return false;
    }
    found = now.withHash(emptyContentHash());
    return true;
}
