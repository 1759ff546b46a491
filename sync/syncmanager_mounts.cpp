#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"

#include "common/utility.h"
#include "store/syncdatabase.h"
#include "sync/localstate.h"


// Server moves across the edge of a mount inside the sync folder (a drive
// or a bind mount below it): one rename cannot carry the entry there.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The item path of name in the folder at the item path folder ("/" or "/P").
QString joinItemPath(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

} // namespace

bool SyncManager::moveFileAcrossMount(const SyncItem &row, const QString &oldFile, SyncItem moved)
{
    const QString newFile = reachablePath(moved.fullPath);
    if (!refusedPlaces.contains(oldFile)) {
        refusedPlaces.insert(oldFile);
        qWarning("rename across a mount: %s to %s, moved by download", utf8(oldFile).constData(),
                 utf8(newFile).constData());
    }
    // The copy here goes only while it is what was synced; a copy changed
    // locally stays and is sent as a new file.
    const LocalState decided = LocalState::of(files, oldFile);
    const QString localHash = hasher.sha1Hex(oldFile, -1, 5);
    if (localHash.isEmpty() && stopRequested) {
        qDebug("move across a mount failed: stop hash");
        return false;
    }
    const bool synced = !localHash.isEmpty() && localHash.compare(row.hash, Qt::CaseInsensitive) == 0;

    // The row stays (at the old place) until the copy has landed at the new
    // one: a download that fails leaves the move owed, and the copy here
    // is never taken for a new file and sent up a second time.
    const LocalState target = LocalState::of(files, newFile);
    const bool fetched = download(moved, QString(), &target);
    if (!fetched || !LocalState::of(files, newFile).exists) {
        qWarning("move across a mount: not downloaded, the move stays owed %s", utf8(newFile).constData());
        applyItem(row, 0);
        return fetched;   // a refused or skipped item is done; a failure says why in its code
    }
    if (!synced) {
        qWarning("move across a mount: kept the changed copy %s", utf8(oldFile).constData());
        return true;
    }
    switch (files.removeAsDecided(decided.withHash(localHash))) {
    case SyncFolderFiles::Step::Done:
        break;
    case SyncFolderFiles::Step::Kept:
        qWarning("move across a mount: kept the copy changed since %s", utf8(oldFile).constData());
        break;
    case SyncFolderFiles::Step::Failed:
        qWarning("move across a mount: old copy not removed %s", utf8(oldFile).constData());
        break;
    }
    return true;
}

bool SyncManager::moveFolderAcrossMount(const SyncItem &row, const QString &oldFolder, SyncItem moved,
                                        bool walkNow)
{
    const QString newFolder = reachablePath(moved.fullPath);
    if (!refusedPlaces.contains(oldFolder)) {
        refusedPlaces.insert(oldFolder);
        qWarning("rename across a mount: %s to %s, moved by download", utf8(oldFolder).constData(),
                 utf8(newFolder).constData());
    }
    // Left in place with its rows, the copy here would be taken for a
    // folder deleted on the server by the next walk of its old parent.
    SyncItem old = row;
    bool kept = false;
    if (!deleteLocalFolder(old, kept)) {
        if (!stopRequested && result.code == SyncCode::Ok)
            result.set(SyncCode::AccessError, oldFolder, true, SyncDirection::None);
        return false;
    }
    SyncDatabase::instance()->deleteItem(diskId, row.id, true);
    if (walkNow)
        return syncServerFolder(moved);
    result.set(SyncCode::FullSyncNeeded, newFolder, true, SyncDirection::None);
    return false;
}

bool SyncManager::leaveDriveBehind(const SyncItem &moved, const QString &oldFolder, const QString &newFolder)
{
    // A mount point is never renamed, nor its drive moved by download: the
    // drive keeps its files where it is mounted, and its folder's empty
    // mount point is made at the new place, where the drive is expected.
    const platform::FolderEntry there = files.lookAt(newFolder);
    if (!(there.exists && there.isDirectory && !there.isLink)
        && (!presence.confirmWriteAt(newFolder) || !files.makeFolder(newFolder))) {
        qWarning("drive's folder moved on the server, its new place not made: %s", utf8(newFolder).constData());
        result.set(SyncCode::AccessError, newFolder, true, SyncDirection::None);
        return false;
    }
    const QString madeEarlier = presence.leaveDriveBehind(oldFolder, newFolder);
    // A bare folder the engine made for an earlier move, never the drive's
    // place: left, it would be taken for a new folder of the user's.
    if (!madeEarlier.isEmpty() && files.lookAt(madeEarlier).exists && !files.removeEmptyFolder(madeEarlier))
        qWarning("drive's earlier expected place kept, not empty: %s", utf8(madeEarlier).constData());
    applyAfterFlush(moved, 2);
    return true;
}

bool SyncManager::awayDrivesFolderGoesBack(const SyncItem &item) const
{
    SyncItem row;
    if (!item.isFolder || !presence.drivesRecorded()
        || !SyncDatabase::instance()->itemById(diskId, item.id, true, row) || row.fullPath == item.fullPath)
        return false;
    const QString from = localPath(row.fullPath);
    const QString to = localPath(item.fullPath);
    return !from.isEmpty() && !to.isEmpty() && presence.movesBackWhereLeft(from, to);
}

bool SyncManager::followAwayDrivesFolder(const SyncItem &row, const SyncItem &moved, bool &done)
{
    const QString oldFolder = localPath(row.fullPath);
    const QString newFolder = localPath(moved.fullPath);
    if (!row.isFolder || row.fullPath == moved.fullPath || oldFolder.isEmpty() || newFolder.isEmpty()
        || !presence.driveAwayAt(oldFolder))
        return false;
    // Back to where the drive was left (mounted there still, or its bare
    // mount point): the record goes home.
    const bool back = presence.movesBackWhereLeft(oldFolder, newFolder);
    if (!back && presence.onAbsentDrive(moved.fullPath))
        return false;
    // Something of the user's at the new place: the move waits for the
    // drive's return, as any move on it.
    const platform::FolderEntry there = files.lookAt(newFolder);
    if (there.exists && !back) {
        std::vector<platform::FolderEntry> inside;
        if (!there.isDirectory || there.isLink
            || !files.folder().list(newFolder, platform::ListingDetail::Kinds, inside) || !inside.empty())
            return false;
    }
    SyncItem followed = row;
    followed.parentId = moved.parentId;
    followed.name = moved.name;
    followed.fullPath = moved.fullPath;
    done = leaveDriveBehind(followed, oldFolder, newFolder);
    return true;
}

void SyncManager::sendMountPointsMovedHere()
{
    SyncDatabase *db = SyncDatabase::instance();
    // A copy: the records change below.
    const QList<DriveRecords::MountPointMove> moves = presence.mountPointsMovedHere();
    if (moves.isEmpty())
        return;
    // Each folder's row follows every step the server takes, so that
    // whichever step it refuses, the row is where the server has the
    // folder.
    struct Sending
    {
        DriveRecords::MountPointMove move;
        SyncItem row;
    };
    QList<Sending> pending;
    QList<Sending> sent;
    QList<Sending> unsent;
    for (const DriveRecords::MountPointMove &move : moves) {
        SyncItem row;
        if (db->itemById(diskId, move.folderId, true, row) && row.fullPath != QLatin1Char('/') + move.to)
            pending.append({move, row});
    }
    const auto heldBy = [&](const QString &path, const Sending *self) -> const QList<Sending> * {
        for (const QList<Sending> *list : {&pending, &sent, &unsent}) {
            for (const Sending &other : *list) {
                if (&other != self && other.row.fullPath == path)
                    return list;
            }
        }
        return nullptr;
    };
    const auto rename = [&](Sending &sending, const QString &name) {
        if (!protocol.folderRename(sending.row.id, name))
            return false;
        sending.row.name = name;
        sending.row.fullPath = joinItemPath(parentPath(sending.row.fullPath), name);
        applyItem(sending.row, 2);
        return true;
    };
    const auto send = [&](Sending &sending) {
        // The user's move of the folder the drive is mounted at goes to the
        // server as a move, so that its rows (what was synced on the drive,
        // and what the other device deleted there meanwhile) follow it.
        const QString toPath = QLatin1Char('/') + sending.move.to;
        const QString toParent = parentPath(toPath);
        SyncItem parent;
        if (!db->itemByPath(diskId, toParent, true, parent, true) || parent.id.isEmpty())
            return false;
        if (parent.id != sending.row.parentId) {
            if (!protocol.folderMove(parent.id, sending.row.id))
                return false;
            sending.row.parentId = parent.id;
            sending.row.fullPath = joinItemPath(toParent, sending.row.name);
            applyItem(sending.row, 2);
        }
        const QString name = toPath.section(QLatin1Char('/'), -1);
        return name == sending.row.name || rename(sending, name);
    };

    presence.holdDriveFolderMoves(true);
    while (!pending.isEmpty()) {
        qsizetype next = -1;
        qsizetype blocked = -1;
        for (qsizetype i = 0; i < pending.size() && next < 0; ++i) {
            const QList<Sending> *holder = heldBy(QLatin1Char('/') + pending.at(i).move.to, &pending.at(i));
            if (!holder)
                next = i;
            else if (holder != &pending)
                blocked = i;   // a folder that stays (or went) there first
        }
        if (next < 0 && blocked >= 0) {
            unsent.append(pending.takeAt(blocked));
            continue;
        }
        if (next < 0) {
            // Every folder left moves to where another one of them stands
            // (mount points swapped, or moved round a ring): one of a ring
            // steps aside to a name of its own first, which frees its place.
            qsizetype inRing = 0;
            QList<qsizetype> way;
            while (!way.contains(inRing)) {
                way.append(inRing);
                const QString to = QLatin1Char('/') + pending.at(inRing).move.to;
                for (qsizetype j = 0; j < pending.size(); ++j) {
                    if (j != inRing && pending.at(j).row.fullPath == to) {
                        inRing = j;
                        break;
                    }
                }
            }
            Sending &aside = pending[inRing];
            if (!rename(aside, QStringLiteral("%1.moving-%2").arg(aside.row.name, aside.row.id.left(8))))
                unsent.append(pending.takeAt(inRing));
            continue;
        }
        Sending sending = pending.takeAt(next);
        if (!send(sending)) {
            unsent.append(sending);
            continue;
        }
        qWarning("drive's mount point moved here, sent: %s to %s", utf8(sending.move.from).constData(),
                 utf8(sending.move.to).constData());
        sent.append(sending);
    }
    for (const Sending &sending : unsent) {
        // Neither place is synced in this pass: the old one is no delete,
        // the new one no new folder. The row stays where the server has the
        // folder (a name of the engine's, when it stepped aside: a rename
        // back would be one more request to refuse, and the history would
        // carry it back and forth), and the record with it: the next pass
        // finds the mount point again and sends the move from there.
        qWarning("drive's mount point moved here, not sent: %s to %s, the folder stays at %s",
                 utf8(sending.move.from).constData(), utf8(sending.move.to).constData(),
                 utf8(sending.row.fullPath).constData());
        presence.mountPointMoveNotSent(sending.move.folderId, sending.row.fullPath.mid(1), sending.move.to);
        result.set(SyncCode::AccessError, localPath(QLatin1Char('/') + sending.move.to), true, SyncDirection::None);
    }
    presence.holdDriveFolderMoves(false);
}
