#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"

#include "store/syncdatabase.h"

// A file the pull of a drive left without its bytes: the names reached the
// stick, the bytes did not. Found by the moves scan on a drive back in this
// pass, it is the file that waited for the drive (see DriveWaits), moved on
// the server and fetched over the empty one, never sent empty.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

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
