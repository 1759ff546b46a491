#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"
#include "sync/clientownname.h"
#include "sync/linklook.h"
#include "sync/listingrows.h"

#include "platform/regularfile.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "store/fileoperations.h"
#include "store/syncdatabase.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>

// The server tree walk: one server folder at a time, depth first, from the
// server's listing to the local folder; and the creation of a folder that a
// history item names.
//
// Names are one name regardless of letter case (as the service has them):
// duplicates, row matches and local lookups compare by nameKey, local
// entries are found with findLocalEntry, and an entry that differs from the
// server's name only in case takes the server's case. Entries are visited
// in listing order, never in the order of a hash.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// A value the server writes either at the top of a folder answer or inside
// its "metaInfo"; both forms are accepted.
QVariant folderValue(const QVariantMap &answer, const char *key)
{
    const QVariantMap info = answer.value(QStringLiteral("metaInfo")).toMap();
    const QString name = QString::fromLatin1(key);
    return info.contains(name) ? info.value(name) : answer.value(name);
}

// The largest number of listing pages one folder may need; a count beyond
// it is no answer a server gives.
constexpr qint64 kMostPages = 100000;

// The row of a listed entry lies elsewhere: the server moved or renamed the
// item. A row the walk of its old folder marked as deleted on the server in
// this pass (its name left that listing) counts too, since the same id is
// listed here.
bool movedAway(const SyncItem &row, const SyncItem &item)
{
    return !row.fullPath.isEmpty() && row.fullPath.compare(item.fullPath, Qt::CaseInsensitive) != 0;
}

// A file row a run that ended left transferring for an upload, whose file
// the server now holds in another folder (the other device moved it since):
// the walk of that folder weighs the upload and follows the move. Marked
// deleted here, the row would lose what the upload left, and the user's save
// would be weighed against the version before it.
bool uploadMovedAway(SyncManager &engine, const SyncItem &row)
{
    if (row.isFolder || row.status != ItemStatus::Transfer || !engine.uploads.leftAt(row.fullPath))
        return false;
    QVariantMap answer;
    forgetAnswer(engine.protocol);
    if (!engine.protocol.metaDataQuery(row.id, answer, false))
        return engine.stopRequested;
    const QVariantMap metaInfo = answer.value(QStringLiteral("metaInfo")).toMap();
    const QString status = metaInfo.value(QStringLiteral("status")).toString();
    const SyncItem server(metaInfo);
    return !server.id.isEmpty() && status.compare(QLatin1String("D"), Qt::CaseInsensitive) != 0
           && status.compare(QLatin1String("X"), Qt::CaseInsensitive) != 0
           && server.parentId.compare(row.parentId, Qt::CaseInsensitive) != 0;
}

// The local entry at oldPath could not follow the server's rename of row to
// item. After a stop that is no failure of the item.
void reportFailedServerRename(SyncManager &engine, const SyncItem &row, const SyncItem &item, const QString &oldPath)
{
    if (engine.stopRequested) {
        qDebug("syncServerFolderImpl failed: stop");
        return;
    }
    qWarning("failed: rename by server %s to %s", utf8(row.fullPath).constData(), utf8(item.fullPath).constData());
    engine.result.set(SyncCode::AccessError, oldPath, item.isFolder, SyncDirection::None);
}

// Names that differ only in letter case (or one name listed twice) are one
// name here, as on the service: one entry of each group is synced and the
// others are left alone, logged. The entry the database knows stays, since
// its local copy is the synced one (by its exact name first), else the
// first in byte order (then by id). Never dropping the whole group keeps the rows of
// the synced copy from being taken for deleted on the server.
void keepOnePerName(QList<SyncItem> &entries, const QString &diskId)
{
    SyncDatabase *db = SyncDatabase::instance();
    const auto rank = [&](const SyncItem &item) {
        SyncItem row;
        if (!db->itemById(diskId, item.id, item.isFolder, row) || row.fullPath.isEmpty())
            return 0;
        return row.name == item.name ? 2 : 1;
    };
    QHash<QString, qsizetype> keeper;   // nameKey -> index in entries
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString key = SyncManager::nameKey(entries.at(i).name);
        const auto found = keeper.constFind(key);
        if (found == keeper.cend()) {
            keeper.insert(key, i);
            continue;
        }
        const SyncItem &kept = entries.at(found.value());
        const SyncItem &other = entries.at(i);
        const int keptRank = rank(kept);
        const int otherRank = rank(other);
        // Equal names fall back on the ids, so every pass keeps the same one
        // whatever order the listing comes in.
        const QByteArray keptName = kept.name.toUtf8();
        const QByteArray otherName = other.name.toUtf8();
        if (otherRank > keptRank
            || (otherRank == keptRank && (otherName < keptName || (otherName == keptName && other.id < kept.id))))
            keeper[key] = i;
    }
    QList<SyncItem> kept;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const SyncItem &item = entries.at(i);
        if (keeper.value(SyncManager::nameKey(item.name)) == i) {
            kept.append(item);
            continue;
        }
        qWarning("ignore server duplicated file name %s %s", utf8(item.id).constData(),
                 utf8(item.fullPath).constData());
    }
    entries = kept;
}

// The ids a listing of folder may never name as a child: the folder itself,
// the root, and every folder above it, from the walk and from the rows.
QSet<QString> enclosingIds(const SyncManager &engine, const SyncItem &folder)
{
    QSet<QString> ids{folder.id, engine.rootId};
    for (const QString &id : engine.serverWalkIds)
        ids.insert(id);
    QString parentId = folder.parentId;
    while (!parentId.isEmpty() && !ids.contains(parentId)) {
        ids.insert(parentId);
        SyncItem parent;
        if (!SyncDatabase::instance()->itemById(engine.diskId, parentId, true, parent))
            break;
        parentId = parent.parentId;
    }
    ids.remove(QString());
    return ids;
}

} // namespace

bool SyncManager::syncServerFolder(SyncItem folder)
{
    const QString path = reachablePath(folder.fullPath);
    if (path.isEmpty()) {
        qWarning("syncServerFolder: refused %s %s", utf8(folder.id).constData(), utf8(folder.fullPath).constData());
        return true;   // not applicable; logged
    }

    QString local = matchLetterCase(folder.fullPath);
    if (!local.isEmpty() && (!files.lookAt(local).isDirectory || local != path)) {
        // A file (or an entry the letter case could not be given to) stands
        // where the folder goes: keep it under a conflict name.
        const LocalState noHash;
        if (!resolveConflict(folder.fullPath, noHash))
            return false;
        local = findLocalEntry(folder.fullPath);
    }
    // A drive mounted over the folder since the pass began hides the
    // entries its rows name: as in the local walk, nothing below it is
    // taken for deleted, and nothing lands on the drive in their place.
    if (!local.isEmpty() && !presence.recordSyncedFolder(path, folder.id))
        return true;
    if (local.isEmpty()) {
        // Not made in the folder a drive inside left in its place: the
        // drive is absent from now on, and the folder comes with it back.
        if (!presence.confirmWriteAt(path))
            return true;
        setStatusToRoot(folder, ItemStatus::Transfer);
        if (!files.makeFolder(path)) {
            qWarning("failed: mkdir %s", utf8(path).constData());
            result.set(SyncCode::AccessError, path, true, SyncDirection::None);
            return false;
        }
        qWarning("create local folder : %s", utf8(path).constData());
        result.addedFolders.add(path);
    }

    // The folder (made here, or by the walk above) is on the device before
    // anything in it is set aside or lands: a record of an entry set aside
    // never outlives the folder it names.
    if (files.hasUnflushedWrites() && !commitLandings())
        return false;
    if (!folder.parentId.isEmpty() && !saveShareInfo(folder))
        return false;
    const bool wasShared = inSharedFolder;
    if (folder.shared != 0)
        inSharedFolder = true;

    placeholders.clear();
    placeholderStates.clear();
    emit progress(ServerFolderStarted, folder.name, 0, 0, 0);
    const bool ok = syncServerFolderImpl(folder);

    // Placeholders whose download never started; one that is no longer
    // empty was written by someone else and stays.
    for (auto it = placeholders.cbegin(); it != placeholders.cend(); ++it) {
        const QString placeholder = reachablePath(it->fullPath);
        if (placeholder.isEmpty())
            continue;
        const platform::FolderEntry seen = files.lookAt(placeholder);
        if (seen.exists && (seen.isLink || seen.size != 0))
            continue;
        const LocalState made = placeholderStates.value(it.key());
        const LocalState decided = made.path == placeholder ? made : LocalState::of(files, placeholder);
        if (files.removeAsDecided(decided.withHash(emptyContentHash())) == SyncFolderFiles::Step::Done)
            applyAfterFlush(it.value(), 4);
    }
    placeholders.clear();
    placeholderStates.clear();
    inSharedFolder = wasShared;

    // The walk writes the folder's status through its own copy.
    SyncItem stored;
    if (!folder.id.isEmpty() && SyncDatabase::instance()->itemById(diskId, folder.id, true, stored))
        folder.status = stored.status;
    if (ok) {
        // Synced only once its drive holds it and what landed in it.
        if (!commitLandings())
            return false;
        setItemStatus(folder, ItemStatus::InSync);
        return true;
    }
    // What the walk did before it failed is recorded as well, once the
    // drive holds it.
    commitLandings();
    if (stopRequested) {
        qDebug("syncServerFolder failed: stop");
    } else {
        qWarning("failed server folder: %s", utf8(folder.fullPath).constData());
        const bool rootKeeps = folder.parentId.isEmpty()
                               && (result.code == SyncCode::ProtocolError || result.code == SyncCode::AccessError);
        if (!rootKeeps)
            setItemStatus(folder, ItemStatus::DownloadFailed);
    }
    return false;
}

bool SyncManager::syncServerFolderImpl(SyncItem folder)
{
    const auto stop = [] {
        qDebug("syncServerFolderImpl failed: stop");
        return false;
    };
    const QString folderPath = reachablePath(folder.fullPath);
    serverWalkIds.append(folder.id);
    const auto leave = qScopeGuard([this] { serverWalkIds.removeLast(); });

    // A. The server's pacing.
    if (syncRequestInterval > 0 && !wait(syncRequestInterval))
        return stop();

    // B. The listing, page by page, in the server's order.
    QList<SyncItem> listing;
    qint64 received = 0;
    qint64 count = 0;
    const int pageLength = metadataPageLength;
    for (qint64 page = 1;; ++page) {
        if (stopRequested)
            return stop();
        QVariantMap answer;
        // A page length below 1 fetches the folder in one request.
        const QString length = pageLength > 0 ? QString::number(pageLength) : QString();
        if (!protocol.metaDataQueryFolder(folder.id, QString::number(page), length, answer, serverAsync)) {
            qDebug("syncServerFolderImpl failed: metaDataQueryFolder %s", utf8(folder.id).constData());
            result.set(SyncCode::ProtocolError, folderPath, true, SyncDirection::None);
            return false;
        }
        const QVariantMap info = answer.value(QStringLiteral("metaInfo")).toMap();
        const QVariantList contents = info.value(QStringLiteral("contents")).toList();
        received += contents.size();
        for (const QVariant &entry : contents) {
            SyncItem item(entry.toMap());
            if (item.id.isEmpty() || item.name.isEmpty())
                continue;   // no usable id or a name that could leave its folder; logged
            item.fullPath = joinPath(folder.fullPath, item.name);
            listing.append(item);
        }
        count = info.value(QStringLiteral("countContents")).toLongLong();
        syncRequestInterval = answer.value(QStringLiteral("sync_request_interval")).toInt();
        if (pageLength < 1 || contents.isEmpty())
            break;
        const qint64 pages = (count + pageLength - 1) / pageLength;
        if (page >= pages || page >= kMostPages)
            break;
    }
    if (count != received) {
        qDebug("syncServerFolderImpl failed: mismatch file count %s", utf8(folder.id).constData());
        result.set(SyncCode::ProtocolError, folderPath, true, SyncDirection::None);
        return false;
    }

    // C. Filter: what can never be synced leaves the listing.
    SyncDatabase *db = SyncDatabase::instance();
    QSet<QString> behindLinks;   // names whose local path leads out through a link
    const QSet<QString> enclosing = enclosingIds(*this, folder);
    QList<SyncItem> entries;
    for (SyncItem &item : listing) {
        if (stopRequested)
            return stop();
        const QString path = reachablePath(item.fullPath);
        SyncItem row;
        const auto rowIgnored = [&]() {
            return db->itemById(diskId, item.id, item.isFolder, row) && row.status == ItemStatus::Disabled;
        };
        bool drop = true;
        if (path.isEmpty() && awayDrivesFolderGoesBack(item)) {
            drop = false;
        } else if (path.isEmpty() && isSafeServerName(item.name)) {
            // A link out of the sync folder stands at the name (logged by
            // localPath): not applicable while it stands, and its row stays.
            behindLinks.insert(nameKey(item.name));
        } else if (path.isEmpty()) {
            qWarning("ignore server invalid file name %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        } else if (item.isFolder && enclosing.contains(item.id)) {
            // A folder listed inside itself or below: walked, it would move
            // the tree into itself.
            qWarning("ignore server folder inside itself %s %s", utf8(item.id).constData(),
                     utf8(item.fullPath).constData());
        } else if (item.status == ItemStatus::Disabled) {
            if (!rowIgnored()) {
                qWarning("ignore copyrighted %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
                result.addRestrictedFile(path);
            }
            applyItem(item, 0);
        } else if (isPathTooLong(QFileInfo(path), item.isFolder)) {
            if (!rowIgnored()) {
                qWarning("ignore server long file name %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
                if (item.isFolder)
                    result.addLongNameFolder(path);
                else
                    result.addLongNameFile(path);
            }
            item.status = ItemStatus::Disabled;
            applyItem(item, 0);
        } else if (!isValidFileName(item.name) || isClientOwnName(item.name)) {
            qWarning("ignore server invalid file name %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        } else {
            drop = false;
        }
        if (!drop)
            entries.append(item);
    }
    keepOnePerName(entries, diskId);

    // D. New entries: placeholders for files, folders made at once.
    bool foundNew = false;
    for (SyncItem &item : entries) {
        if (stopRequested)
            break;
        SyncItem row;
        if (db->itemById(diskId, item.id, item.isFolder, row) && !row.fullPath.isEmpty()
            && (row.status != ItemStatus::ServerDeleted || movedAway(row, item)))
            continue;
        if (item.isFolder) {
            SyncItem old;
            if (db->itemByPath(diskId, item.fullPath, true, old, true)) {
                qWarning("delete local folder(old folder exists): %s %s", utf8(old.id).constData(),
                         utf8(old.fullPath).constData());
                bool kept = false;
                if (!deleteLocalFolder(old, kept)) {
                    qWarning("failded : delete local folder(old folder exists): %s %ss",
                             utf8(old.fullPath).constData(), utf8(old.fullPath).constData());
                    result.set(SyncCode::AccessError, old.fullPath, true, SyncDirection::None);
                    return false;
                }
                // Its rows go once the removal is on the device.
                if (!commitLandings())
                    return false;
                db->deleteItem(diskId, old.id, true);
            }
        }
        qDebug("syncServerFolderImpl: new %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        const QString path = reachablePath(item.fullPath);
        // Nothing new is made on a drive inside that left: its entries come
        // once the drive is back.
        if (path.isEmpty() || !presence.confirmWriteAt(path))
            continue;
        if (matchLetterCase(item.fullPath).isEmpty()) {
            if (!item.isFolder && !roomForDownload(path, item.size)) {
                // Nothing is made at the name of a file whose room is not
                // there: its download is refused below, before any write.
                qDebug("syncServerFolderImpl: no placeholder without room %s %s", utf8(item.id).constData(),
                       utf8(item.fullPath).constData());
            } else if (!item.isFolder) {
                qDebug("syncServerFolderImpl: create new file %s %s", utf8(item.id).constData(),
                       utf8(item.fullPath).constData());
                // The row goes before the file: a run that ends between
                // the two leaves a row still transferring, which the next
                // run fetches, never an empty file nobody knows, which it
                // would keep as the user's own.
                SyncItem made = item;
                made.hash = emptyContentHash();
                made.size = 0;
                made.status = ItemStatus::Transfer;
                made.modified = QDateTime::currentDateTime();
                // Nothing is at the name: the download decides what it
                // holds, whatever an upload a run that ended recorded there.
                uploads.forget(made.fullPath);
                applyItem(made, 0);
                // Made new, never opening what someone put there meanwhile.
                platform::closeDescriptor(
                    files.openForWriting(path, platform::FileAccess::WriteMode::CreateNew));
                if (const platform::FolderEntry placed = files.lookAt(path); placed.exists) {
                    made.modified = modifiedTime(placed);
                    placeholders.insert(nameKey(made.name), made);
                    placeholderStates.insert(nameKey(made.name),
                                             LocalState::of(files, path).withHash(emptyContentHash()));
                }
            } else {
                qDebug("syncServerFolderImpl: create new folder %s %s", utf8(item.id).constData(),
                       utf8(item.fullPath).constData());
                if (files.makeFolder(path)) {
                    SyncItem made = item;
                    made.status = ItemStatus::Transfer;
                    applyItem(made, 0);
                    result.addedFolders.add(path);
                    if (!made.parentId.isEmpty() && !saveShareInfo(made))
                        return false;
                }
            }
        }
        foundNew = true;
    }
    if (foundNew) {
        if (folder.status == ItemStatus::Transfer)
            notifyShellChange(folderPath);
        else
            setStatusToRoot(folder, ItemStatus::Transfer);
    }
    if (stopRequested)
        return stop();

    // E. Reconciliation: every file first, then every folder.
    for (const bool folders : {false, true}) {
        for (SyncItem item : std::as_const(entries)) {
            if (stopRequested)
                break;
            if (item.isFolder != folders)
                continue;
            if (!reconcileServerEntry(folder, item))
                return false;
        }
    }
    if (stopRequested)
        return stop();

    // F. Rows whose server entry is gone or was replaced.
    QMultiHash<QString, SyncItem> children;
    if (!db->childItems(diskId, folder.id, children)) {
        qWarning("failed: query db folder files path %s", utf8(folder.fullPath).constData());
        result.set(SyncCode::LocalStateError, folderPath, true, SyncDirection::None);
        return false;
    }
    QHash<QString, QString> listed;   // nameKey -> id
    for (const SyncItem &item : std::as_const(entries))
        listed.insert(nameKey(item.name), item.id);
    QList<SyncItem> rows = children.values();
    std::sort(rows.begin(), rows.end(), [](const SyncItem &a, const SyncItem &b) {
        return a.name.toUtf8() < b.name.toUtf8();
    });
    for (SyncItem child : rows) {
        if (child.status == ItemStatus::Disabled || behindLinks.contains(nameKey(child.name)))
            continue;
        // What the server did at or above a drive that is absent is owed:
        // the rows stay, and the walk after the drive's return applies it.
        if (presence.serverChangeWaitsForDrive(child.fullPath))
            continue;
        const auto found = listed.constFind(nameKey(child.name));
        if (found == listed.cend()) {
            if (child.status == ItemStatus::ServerDeleted || uploadMovedAway(*this, child))
                continue;
            // The server moved it elsewhere and its copy there could not
            // come: the copy here stays with its row until it has.
            const auto owed = filesNotCome.constFind(child.id);
            if (!child.isFolder && owed != filesNotCome.cend() && owed->fullPath != child.fullPath)
                continue;
            // Its removal here waits for a drive that left meanwhile.
            const QString path = reachablePath(child.fullPath);
            if (!path.isEmpty() && !presence.confirmWriteAt(path))
                continue;
            qWarning("set server deleted %s %s", utf8(child.id).constData(), utf8(child.fullPath).constData());
            child.status = ItemStatus::ServerDeleted;
            applyItem(child, 0);
        } else if (found.value() != child.id) {
            qWarning("delete old server file/folder %s %s", utf8(child.id).constData(), utf8(child.fullPath).constData());
            db->deleteItem(diskId, child.id, child.isFolder);
        }
    }
    return true;
}

bool SyncManager::reconcileServerEntry(SyncItem &folder, SyncItem &item)
{
    SyncDatabase *db = SyncDatabase::instance();
    const QString path = reachablePath(item.fullPath);
    // On a drive inside that left during the walk: what the server holds
    // there waits for its return, with the rows as they are.
    if (path.isEmpty() && presence.onAbsentDrive(item.fullPath) && !awayDrivesFolderGoesBack(item)) {
        qWarning("kept: on a drive that is absent %s", utf8(item.fullPath).constData());
        return true;
    }
    SyncItem row;
    const bool hasRow = db->itemById(diskId, item.id, item.isFolder, row);
    // A row a run that ended left transferring for an upload the server
    // took: the row becomes the server's version at its place, and a rename
    // or move the server made since follows below as any.
    const QString key = nameKey(item.name);
    const bool placeholder = placeholders.contains(key) && placeholders.value(key).id == item.id;
    if (hasRow && !item.isFolder && !placeholder && row.status == ItemStatus::Transfer) {
        switch (leftByEndedRun(item, &row)) {
        case LeftByEndedRun::Stopped:
            return false;
        case LeftByEndedRun::UploadTaken:
            if (!db->itemById(diskId, item.id, false, row) || !movedAway(row, item))
                return true;
            break;
        case LeftByEndedRun::UploadNotTaken:
            // The version synced before the upload, as the history replay
            // takes it: weighed below as any synced row.
            if (!db->itemById(diskId, item.id, false, row))
                return true;
            break;
        default:
            break;
        }
    }
    const bool moved = hasRow && movedAway(row, item);
    // A folder row a run that ended left in progress is still the folder
    // this client has: a rename or move on the server follows as any.
    const bool synced = hasRow && (row.status != ItemStatus::Transfer || (item.isFolder && moved))
                        && row.status != ItemStatus::Disabled
                        && !row.fullPath.isEmpty() && (row.status != ItemStatus::ServerDeleted || moved);

    if (synced && moved) {
        // Moved away from an absent drive: the copy there follows once the
        // drive is back (the walk after its return); until then the row
        // stays where it was, and nothing is fetched at the new place. The
        // folder of a drive away is followed by its record at once.
        bool followed = false;
        if (item.isFolder && followAwayDrivesFolder(row, item, followed)) {
            setStatusToRoot(folder, ItemStatus::Transfer);
            return followed;
        }
        if (presence.onAbsentDrive(row.fullPath)) {
            qWarning("server move from an absent drive waits for it: %s %s", utf8(row.fullPath).constData(),
                     utf8(item.fullPath).constData());
            return true;
        }
        if (row.status == ItemStatus::ServerDeleted)
            row.status = ItemStatus::InSync;
        // A row whose entry waits for a drive away follows the server's
        // move in the row only: nothing is fetched while the drive is
        // away, and once it is back its copy is that item.
        if (findLocalEntry(row.fullPath).isEmpty() && findLocalEntry(item.fullPath).isEmpty()
            && waitsForMovedRow(row, item))
            return true;
        return followServerMove(folder, item, row);
    }

    if (synced) {
        if (row.fullPath != item.fullPath && !followLetterCase(item, row))
            return false;
        // 1b: the same place, looked at through the folder the pass holds.
        if (!localEntryPresent(path.left(path.lastIndexOf(QLatin1Char('/'))))) {
            result.set(SyncCode::AccessError, path, false, SyncDirection::None);
            return false;
        }
        const QString local = findLocalEntry(item.fullPath);
        const platform::FolderEntry seen = local.isEmpty() ? platform::FolderEntry{} : files.lookAt(local);
        LocalPresence::Reason why = LocalPresence::Reason::None;
        if ((local.isEmpty() || !seen.exists) && presence.of(path, &why) != LocalPresence::Answer::Gone) {
            // Not gone: a step left it aside and it could not come back yet,
            // or a drive below it is absent (the folder moved here, or not
            // there yet). Its rows stay.
            qWarning(why == LocalPresence::Reason::Aside ? "kept: waits aside %s" : "kept: not known to be gone %s",
                     utf8(path).constData());
            return true;
        }
        const bool missing = local.isEmpty() || !seen.exists;
        // What may have left with a drive inside waits for it; what waited
        // for drives that are back (or whose records ended) and is not on
        // them comes back (see MissingEntry).
        bool fetchBack = false;
        if (missing && waitsForDrive(row, fetchBack, "server"))
            return true;
        if (fetchBack) {
            setStatusToRoot(folder, ItemStatus::Transfer);
            return fetchWaitedBack(folder, item, row, path);
        }
        if (local.isEmpty() || !seen.exists || seen.isDirectory != item.isFolder) {
            setStatusToRoot(folder, ItemStatus::Transfer);
            // An edit wins over a delete: only a server item that still is
            // what the row recorded goes (weighed as the local walk does).
            MissingEntry::Server side = MissingEntry::Server::AsRecorded;
            if (!weighServerSide(row, true, item, side))
                return false;
            if (MissingEntry::weigh(side, false).verdict != MissingEntry::Verdict::UsersDelete) {
                qWarning("restore server %s(changed since) %s %s", item.isFolder ? "folder" : "file",
                         utf8(item.id).constData(), utf8(item.fullPath).constData());
                const LocalState noHash;
                // Decided on no local file, or on the one resolveConflict left.
                LocalState left = LocalState::absent(path);
                if (!local.isEmpty() && !resolveConflict(item.fullPath, noHash, &left))
                    return false;
                return fetchServerEntry(folder, item, QString(), &left);
            }
            if (item.isFolder)
                qWarning(local.isEmpty() ? "delete server folder(not exists): %s %s"
                                         : "delete server folder(file exists): %s %s",
                         utf8(item.id).constData(), utf8(item.fullPath).constData());
            else
                qWarning(local.isEmpty() ? "delete server file(not exists): %s %s"
                                         : "delete server file(folder exists): %s %s",
                         utf8(item.id).constData(), utf8(item.fullPath).constData());
            // Only while the folder at the path is still the one looked at.
            if (!heldFolderInPlace(path))
                return false;
            const bool deleted = item.isFolder ? deleteServerFolder(item) : deleteServerFile(item);
            if (!deleted)
                return false;
            applyItem(item, 4);
            return true;
        }
        item.status = row.status;
        if (item.isFolder)
            return syncServerFolder(item);
        QFileInfo info(local);
        return syncServerFile(folder, item, row, info);
    }

    // 2: new, unfinished or back again.
    setStatusToRoot(folder, ItemStatus::Transfer);
    if (item.isFolder) {
        qWarning("sync new server folder %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        return syncServerFolder(item);
    }
    // This client's new file, whose upload's answer a run that ended never
    // recorded.
    if (!placeholder && !hasRow) {
        switch (leftByEndedRun(item, nullptr)) {
        case LeftByEndedRun::Stopped:
            return false;
        case LeftByEndedRun::UploadTaken:
            return true;
        default:
            break;
        }
    }
    QString localHash;
    // What the download may replace, read before any hash (a placeholder
    // carries the state it was made with).
    const QString target = reachablePath(item.fullPath);
    LocalState decided = LocalState::of(files, target);
    if (!placeholder) {
        const QString local = findLocalEntry(item.fullPath);
        if (!local.isEmpty()) {
            const platform::FolderEntry seen = files.lookAt(local);
            // Recorded as the file was before the hash, and only while
            // it still is that file (or holds those bytes); a save
            // meanwhile is the user's and kept aside below.
            const LocalState hashed = local == target ? decided : LocalState::from(local, seen);
            if (item.hash.size() == 40 && seen.exists && seen.size == item.size && !seen.isDirectory
                && !seen.isLink) {
                localHash = hasher.sha1Hex(local, -1, 5);
                if (localHash.isEmpty() && stopRequested) {
                    qDebug("syncServerFolderImpl z: stop hash");
                    return false;
                }
                if (!localHash.isEmpty() && localHash.compare(item.hash, Qt::CaseInsensitive) == 0
                    && files.stillAsDecided(hashed.withHash(localHash))) {
                    qDebug("syncServerFolderImpl: merge file %s %s %s", utf8(item.id).constData(),
                           utf8(item.fullPath).constData(), utf8(localHash).constData());
                    item.status = ItemStatus::InSync;
                    item.modified = hashed.modified;
                    applyItem(item, 1);
                    return true;
                }
            }
            // Only a hash of the local file itself may tell resolveConflict
            // that the file is the synced one.
            if (!resolveConflict(item.fullPath, hashed.withHash(localHash), &decided))
                return false;
        }
    }
    return fetchServerEntry(folder, item, localHash.isEmpty() && hasRow ? row.hash : localHash,
                            placeholder ? nullptr : &decided);
}

bool SyncManager::fetchServerEntry(SyncItem &folder, SyncItem &item, const QString &hash, const LocalState *decided)
{
    if (item.isFolder)
        return syncServerFolder(item);
    setStatusToRoot(folder, ItemStatus::Transfer);
    qWarning("download new server file %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
    const QString key = nameKey(item.name);
    const bool placeholder = placeholders.contains(key) && placeholders.value(key).id == item.id;
    SyncItem copy = item;
    const bool fetched = download(copy, hash, decided);
    if (placeholder && item.size > 0 && (stopRequested || !fetched)) {
        // Nothing arrived (stopped, failed, refused for want of room): the
        // empty placeholder goes, so only the whole file takes the name.
        const QString path = reachablePath(item.fullPath);
        const LocalState seen = LocalState::of(files, path);
        if (!path.isEmpty() && seen.exists && seen.size == 0 && !files.lookAt(path).isLink
            && files.removeAsDecided(seen.withHash(emptyContentHash())) == SyncFolderFiles::Step::Done) {
            if (downloadNotCome) {
                // Owed: the row stays transferring (see download()).
                SyncItem owed = item;
                owed.status = ItemStatus::Transfer;
                applyItem(owed, 0);
            } else {
                applyItem(item, 4);
            }
        }
    }
    return !downloadRefused;
}

bool SyncManager::followServerMove(SyncItem &folder, SyncItem &item, SyncItem &row)
{
    setStatusToRoot(folder, ItemStatus::Transfer);
    qDebug("syncServerFolderImpl changed path %s %s %s", utf8(item.id).constData(), utf8(row.fullPath).constData(),
           utf8(item.fullPath).constData());
    // A drive inside the entry lies on, or goes onto, that left: the row
    // stays, and the move is followed once the drive is back.
    if (!presence.confirmWriteAt(reachablePath(row.fullPath))
        || !presence.confirmWriteAt(reachablePath(item.fullPath))
        || presence.onAbsentDrive(item.fullPath)) {
        qWarning("server move on a drive that left waits for it: %s %s", utf8(row.fullPath).constData(),
                 utf8(item.fullPath).constData());
        return true;
    }
    // The file the row records, found where the server moved it, while
    // its old place is empty: the user's move the row never learnt of (a
    // run ended after the server took it), or the same move made on both
    // sides. The row follows; nothing comes down, no copy is kept aside.
    if (!item.isFolder && row.status == ItemStatus::InSync && fileAsRecorded(item, row)
        && findLocalEntry(row.fullPath).isEmpty()) {
        const QString there = findLocalEntry(item.fullPath);
        if (!there.isEmpty() && holdsRowBytes(there, row)) {
            qWarning("found server moved file here: %s %s %s", utf8(item.id).constData(),
                     utf8(row.fullPath).constData(), utf8(item.fullPath).constData());
            row.parentId = item.parentId;
            row.name = item.name;
            row.fullPath = item.fullPath;
            applyItem(row, 0);
            return true;
        }
        if (stopRequested)
            return false;
    }
    const LocalState noHash;
    LocalState left;
    if (!resolveConflict(item.fullPath, noHash, &left))
        return false;

    const QString oldPath = findLocalEntry(row.fullPath);
    const QString newPath = reachablePath(item.fullPath);
    bool renamed = false;
    if (!oldPath.isEmpty() && item.isFolder && presence.driveMountedAt(oldPath)) {
        row.parentId = item.parentId;
        row.name = item.name;
        row.fullPath = item.fullPath;
        return leaveDriveBehind(row, oldPath, newPath);
    }
    if (!oldPath.isEmpty()) {
        qWarning("rename by server: %s %s", utf8(row.fullPath).constData(), utf8(item.fullPath).constData());
        if (!renameLocal(oldPath, newPath)) {
            if (files.lastRenameCrossedMount()) {
                if (item.isFolder)
                    return moveFolderAcrossMount(row, oldPath, item, true);
                setStatusToRoot(folder, ItemStatus::Transfer);
                // As any download of the walk: a failed one ends the walk
                // only when refused or stopped; its code fails the pass, and
                // the next walk finds the move still owed.
                return moveFileAcrossMount(row, oldPath, item) || (!downloadRefused && !stopRequested);
            }
            reportFailedServerRename(*this, row, item, oldPath);
            return false;
        }
        // Written with the folder's batch, once the rename is on the
        // device: a cut before brings back the old name, which the old row
        // still describes.
        if (!item.isFolder)
            applyAfterFlush(row, 4);
        // The records of uploads a run that ended left below a folder
        // follow their rows (a file's was asked at its old place already).
        if (item.isFolder)
            uploads.followed(row.fullPath, item.fullPath);
        row.parentId = item.parentId;
        row.name = item.name;
        row.fullPath = item.fullPath;
        applyAfterFlush(row, 2);
        SyncResultList &list = item.isFolder ? result.renamedFolders : result.renamedFiles;
        list.add(oldPath);
        list.add(newPath);
        renamed = true;
        // A file whose content changed too is fetched over its row at once:
        // that row is written first.
        const bool sameVersion = row.status == ItemStatus::InSync && row.revisionId == item.revisionId;
        if (!item.isFolder && !sameVersion && !commitLandings())
            return false;
    }

    if (item.isFolder) {
        qWarning("sync server renamed folder %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        return syncServerFolder(item);
    }
    if (renamed) {
        qWarning("sync server renamed file %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        QFileInfo info(newPath);
        return syncServerFile(folder, item, row, info);
    }
    SyncDatabase::instance()->deleteItem(diskId, row.id, false);
    setStatusToRoot(folder, ItemStatus::Transfer);
    qWarning("download moved server file %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
    SyncItem copy = item;
    download(copy, QString(), &left);
    return !downloadRefused;
}

bool SyncManager::waitsForMovedRow(SyncItem &row, const SyncItem &item)
{
    bool fetchBack = false;
    if (!waitsForDrive(row, fetchBack, "server move"))
        return false;
    qWarning("server move of a row that waits for a drive, followed in the row: %s %s %s",
             utf8(row.id).constData(), utf8(row.fullPath).constData(), utf8(item.fullPath).constData());
    noteRenamedWhileWaiting(row, item.name);
    row.parentId = item.parentId;
    row.name = item.name;
    row.fullPath = item.fullPath;
    applyItem(row, row.isFolder ? 3 : 0);
    return true;
}

bool SyncManager::fetchWaitedBack(SyncItem &folder, SyncItem &item, const SyncItem &row, const QString &path)
{
    qWarning("download server %s(not on the drive it waited for): %s %s", item.isFolder ? "folder" : "file",
             utf8(item.id).constData(), utf8(item.fullPath).constData());
    if (!item.isFolder) {
        const LocalState none = LocalState::absent(path);
        return fetchServerEntry(folder, item, QString(), &none) || (!downloadRefused && !stopRequested);
    }
    if (!heldFolderInPlace(path))
        return false;
    // The rows below go, so that the walk of the server's folder takes
    // what it holds for new and fetches it; the folder's own row stays in
    // progress until the walk of it here.
    applyItem(row, 4);
    SyncItem again = item;
    again.status = ItemStatus::Transfer;
    applyItem(again, 0);
    return syncServerFolder(again);
}

bool SyncManager::holdsRowBytes(const QString &localFile, const SyncItem &row)
{
    const platform::FolderEntry look = files.lookAt(localFile);
    if (!look.exists || look.isDirectory || look.isLink || look.size != row.size || row.hash.isEmpty())
        return false;
    const QString hash = hasher.sha1Hex(localFile, -1, 5);
    return !hash.isEmpty() && hash.compare(row.hash, Qt::CaseInsensitive) == 0;
}

bool SyncManager::followLetterCase(SyncItem &item, SyncItem &row)
{
    // The server changed only the letter case: the local entry follows.
    const QString oldPath = findLocalEntry(row.fullPath);
    const QString newPath = matchLetterCase(item.fullPath);
    if (!oldPath.isEmpty() && newPath != reachablePath(item.fullPath)) {
        reportFailedServerRename(*this, row, item, oldPath);
        return false;
    }
    row.name = item.name;
    row.fullPath = item.fullPath;
    if (!oldPath.isEmpty() && oldPath != newPath) {
        SyncResultList &list = item.isFolder ? result.renamedFolders : result.renamedFiles;
        list.add(oldPath);
        list.add(newPath);
    }
    // Once the new case is on the device; at once, as the walk goes on
    // with this row (a case-only rename is rare).
    applyAfterFlush(row, 2);
    return commitLandings();
}

bool SyncManager::createFolderFromHistory(const QString &folderId, const QString &folderName)
{
    const auto deletedOnServer = [&]() {
        SyncItem gone(folderName, true, QString(), folderId, QString(), 0, 0, QString(), ItemStatus::ServerDeleted,
                      QDateTime(), QString(), QString());
        applyItem(gone, 0);
        return true;
    };

    QVariantMap answer;
    // A stopped request leaves the last status behind; it is never this
    // request's answer.
    protocol.httpStatus = 0;
    if (!protocol.metaDataQueryFolder(folderId, QStringLiteral("1"), QStringLiteral("1"), answer, serverAsync)) {
        if (!stopRequested && protocol.httpStatus == 404)
            return deletedOnServer();
        qWarning("h: create folder failed: metadata %s %s", utf8(folderId).constData(), utf8(folderName).constData());
        result.set(SyncCode::ProtocolError, folderName, true, SyncDirection::None);
        return false;
    }
    const QString status = folderValue(answer, "status").toString();
    if (status.compare(QLatin1String("D"), Qt::CaseInsensitive) == 0
        || status.compare(QLatin1String("X"), Qt::CaseInsensitive) == 0)
        return deletedOnServer();

    const QString parentId = folderValue(answer, "parentId").toString();
    SyncItem parent;
    if (parentId.isEmpty() || !SyncDatabase::instance()->itemById(diskId, parentId, true, parent)) {
        qWarning("h: create folder failed: metadata %s %s", utf8(folderId).constData(), utf8(folderName).constData());
        result.set(SyncCode::FullSyncNeeded, folderName, true, SyncDirection::None);
        return false;
    }
    if (parent.status == ItemStatus::ServerDeleted || parent.status == ItemStatus::Disabled) {
        qWarning("h: no parent");
        return true;
    }

    SyncItem item(answer.value(QStringLiteral("metaInfo")).toMap());
    if (item.id.isEmpty()) {
        qWarning("h: create folder failed: query parent id %s %s", utf8(folderId).constData(),
                 utf8(folderName).constData());
        result.set(SyncCode::FullSyncNeeded, folderName, true, SyncDirection::None);
        return false;
    }
    item.isFolder = true;
    item.parentId = parentId;
    item.name = folderName;
    item.fullPath = joinPath(parent.fullPath, folderName);
    if (!isValidFileName(folderName) || !isSafeServerName(folderName)) {
        qWarning("h: create folder ignore invalid file name %s %s", utf8(item.id).constData(),
                 utf8(item.fullPath).constData());
        return true;
    }
    const QString path = reachablePath(item.fullPath);
    if (path.isEmpty())
        return true;   // refused and logged by localPath
    if (isPathTooLong(QFileInfo(path), true)) {
        qWarning("h: create folder ignore long file name %s %s", utf8(item.id).constData(),
                 utf8(item.fullPath).constData());
        SyncItem row;
        if (!SyncDatabase::instance()->itemById(diskId, item.id, true, row))
            result.addLongNameFolder(path);
        return true;
    }

    // Not made in the folder a drive inside left in its place.
    if (!presence.confirmWriteAt(path))
        return true;
    const auto makeFolder = [&]() {
        if (!files.makeFolder(path)) {
            qWarning("h: create folder failed: mkdir %s", utf8(item.fullPath).constData());
            result.set(SyncCode::AccessError, path, true, SyncDirection::None);
            return false;
        }
        result.addedFolders.add(path);
        return true;
    };
    const QString local = matchLetterCase(item.fullPath);
    const platform::FolderEntry seen = local.isEmpty() ? platform::FolderEntry() : files.lookAt(local);
    if (local.isEmpty()) {
        if (!makeFolder())
            return false;
    } else if (seen.isLink) {
        // A link of the tree (localPath found it leading inside): a folder
        // link the walks follow is the folder itself, often the one this
        // pass sent; any other link stays, and the folder is not applicable.
        if (local != path || !seen.isDirectory || isInvalidLinkIn(files.folder(), false, local)) {
            qWarning("h: create folder ignore link %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
            return true;
        }
    } else if (!seen.isDirectory || local != path) {
        inSharedFolder = parent.shared != 0 || isInSharedFolder(parent);
        const LocalState noHash;
        if (!resolveConflict(item.fullPath, noHash))
            return false;
        if (!makeFolder())
            return false;
    }
    return syncServerFolder(item);
}
