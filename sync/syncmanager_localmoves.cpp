#include "sync/syncmanager.h"
#include "sync/syncjournals.h"
#include "sync/syncmanager_helpers.h"

#include "common/utility.h"
#include "platform/folderlisting.h"
#include "store/fileoperations.h"
#include "store/syncdatabase.h"

#include <QFileInfo>
#include <QList>
#include <QSet>

#include <vector>

// Local moves, renames and copies: a file at a path the database does not
// know whose size and SHA-1 are those of a synced file. Rather than sending
// it again, the server renames, moves or copies the file it already has,
// and the row follows once the drive the file lies on now holds it: a move
// between two drives is a copy onto the target and an unlink of the
// source, and a row written before the target's flush would take a copy
// the drive lost (pulled, a power cut) for the user's delete. The rows wait
// in the flush queue like a sent file's (see commitLandings()), committed
// at the end of each folder the scan walks, or once a batch is full.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

bool sameFolder(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool folderLimitStatus(int status)
{
    return status == 516 || status == 517;
}

// Moves row's item into the server folder target; a refusal is logged and
// ends the pass's result on localFile (a full folder as such).
bool sendMoveInto(SyncManager &engine, const SyncItem &row, const SyncItem &target, const QString &localFile)
{
    forgetAnswer(engine.protocol);
    if (engine.protocol.fileMove(target.id, row.id))
        return true;
    const bool full = !engine.stopRequested && folderLimitStatus(engine.protocol.httpStatus);
    qWarning(full ? "local failed: move from(max) %s %s to %s %s" : "local failed: move from %s %s to %s %s",
             row.id.toUtf8().constData(), row.fullPath.toUtf8().constData(), target.id.toUtf8().constData(),
             target.fullPath.toUtf8().constData());
    engine.result.set(full ? SyncCode::TooManyItems : SyncCode::ProtocolError, localFile, false,
                      SyncDirection::None);
    return false;
}

// The id of a copy: under the source id's key, or as the id of the "file"
// or "metaInfo" object; the service answers in either form.
QString copiedId(const QVariantMap &answer, const QString &sourceId)
{
    const QVariant keyed = answer.value(sourceId);
    QString id = keyed.typeId() == QMetaType::QVariantMap ? keyed.toMap().value(QStringLiteral("id")).toString()
                                                          : keyed.toString();
    for (const char *key : {"file", "metaInfo"}) {
        if (!id.isEmpty())
            break;
        id = answer.value(QLatin1String(key)).toMap().value(QStringLiteral("id")).toString();
    }
    return id;
}

} // namespace

// The scan looks only at files the database does not know. Whether it
// knows one is first asked of the folder's rows, read in one query when the
// folder holds a file; a name they do not hold is asked by its path, as the
// rows may name the folder in another letter case. Nothing but such a file
// is ever examined beyond its kind from the listing.
bool SyncManager::syncLocalFileMoveOrRename(const QString &relPath)
{
    const QString localDir = reachablePath(relPath);
    if (localDir.isEmpty())
        return true;   // refused and logged by localPath: not applicable
    // A drive absent at its recorded place may be mounted here now.
    presence.adoptDriveIfMountedAt(localDir);

    // The whole listing first; nothing is sent while the folder is read.
    std::vector<platform::FolderEntry> listed;
    files.folder().list(localDir, platform::ListingDetail::Kinds, listed);
    std::vector<platform::FolderEntry> entries;
    entries.reserve(listed.size());
    bool holdsFiles = false;
    for (platform::FolderEntry &entry : listed) {
        if (stopRequested)
            break;
        if (!entry.exists)
            continue;
        if (entry.isLink) {
            const QFileInfo link(joinPath(localDir, entry.name));
            if (isInvalidLink(link))
                continue;
            if (!files.leadsInside(link.filePath()))
                continue;
        }
        if (isIgnoredName(entry.name, entry.isDirectory))
            continue;
        holdsFiles = holdsFiles || !entry.isDirectory;
        entries.push_back(std::move(entry));
    }

    SyncDatabase *db = SyncDatabase::instance();
    QSet<QString> knownNames;
    if (holdsFiles && !stopRequested) {
        QStringList names;
        if (db->childNamesByPath(diskId, relPath, names)) {
            for (const QString &name : std::as_const(names))
                knownNames.insert(databaseCaseKey(name));
        }
    }

    const bool wholeScan = relPath == QLatin1String("/");
    if (wholeScan)
        foundOnDrives.clear();
    bool ok = true;
    for (const platform::FolderEntry &entry : std::as_const(entries)) {
        if (stopRequested) {
            qDebug("syncLocalFileMoveOrRename failed: stop");
            return false;
        }
        // A drive that did not take the moves ends the scan.
        if (flushFailed)
            return false;
        if (!ok && result.code == SyncCode::QuotaExceeded) {
            qWarning("lfmv: quota is over");
            return false;
        }
        const QString entryPath = joinPath(relPath, entry.name);
        if (entry.isDirectory) {
            const bool linked = entry.isLink;
            if (linked)
                inLinkedFolder = true;
            if (!syncLocalFileMoveOrRename(entryPath))
                ok = false;
            if (linked)
                inLinkedFolder = false;
            continue;
        }
        if (knownNames.contains(databaseCaseKey(entry.name)))
            continue;
        const QString filePath = joinPath(localDir, entry.name);
        // Examined only now, as what came before may have taken a while,
        // through the folder the pass holds.
        const platform::FolderEntry look = files.lookAt(filePath);
        if (!look.exists || look.isDirectory || (look.size == 0 && !driveWaits.anySettling()))
            continue;
        const QFileInfo file(filePath);
        SyncItem known;
        if (db->itemByPath(diskId, entryPath, false, known, true) || db->itemByPath(diskId, entryPath, true, known, true))
            continue;
        if (look.size == 0) {
            // A file whose bytes the drive it waited for lost.
            takeEmptiedFile(filePath, entryPath, relPath);
            continue;
        }
        if (!db->hasFileOfSize(diskId, quint64(look.size))) {
            noteFoundOnDrive(filePath, entryPath, relPath);
            continue;
        }
        // Kept for the local walk, which looks at the same new file next.
        const QString hash = hasher.sha1HexOnce(file.filePath(), 5);
        if (hash.isEmpty()) {
            if (stopRequested) {
                qDebug("syncLocalFileMoveOrRename failed: stop hash");
                return false;
            }
            // Unreadable now; the local walk reports it when it gets there.
            qWarning("lfmv: cannot read %s", utf8(file.filePath()).constData());
            continue;
        }
        QMultiHash<QString, SyncItem> candidates;
        if (!db->findFilesByHash(diskId, hash, quint64(look.size), candidates, true) || candidates.isEmpty()) {
            noteFoundOnDrive(filePath, entryPath, relPath);
            continue;
        }
        qWarning("local found file %s", utf8(entryPath).constData());
        if (!syncMovedFile(file, entryPath, relPath, candidates))
            ok = false;
    }
    // What was edited on a drive while it was away is known only once the
    // whole scan saw what else of its name the drive holds.
    if (wholeScan && ok && !stopRequested && !flushFailed && !takeFilesEditedOnDrives())
        ok = false;
    // The folder's moves are on their drives before their rows.
    return commitLandings() && ok;
}

bool SyncManager::rowsWaitFor(const QMultiHash<QString, SyncItem> &candidates) const
{
    for (const UnflushedRow &row : unflushedRows) {
        for (const SyncItem &candidate : candidates) {
            if (candidate.id == row.item.id)
                return true;
        }
    }
    return false;
}

bool SyncManager::moveTargetFolder(const QString &folderPath, SyncItem &target)
{
    SyncDatabase *db = SyncDatabase::instance();
    if (db->itemByPath(diskId, folderPath, true, target, false))
        return true;
    // The folders the server gets for the move: in progress until the
    // local walk has been through them, which is after the flush of what
    // moved into them. A drive that loses such a folder before leaves a
    // row no walk takes for the user's delete of the folder.
    QStringList made;
    SyncItem above;
    for (QString path = folderPath; path != QLatin1String("/") && !db->itemByPath(diskId, path, true, above, false);
         path = parentPath(path))
        made << path;
    if (!getFolder(folderPath, target, true))
        return false;
    for (const QString &path : std::as_const(made)) {
        SyncItem row;
        if (db->itemByPath(diskId, path, true, row, false) && row.status == ItemStatus::InSync) {
            row.status = ItemStatus::Transfer;
            applyItem(row, 0);
        }
    }
    target.status = ItemStatus::Transfer;
    return true;
}

bool SyncManager::applyAfterMoveFlush(const SyncItem &row, const SyncItem *before, const QString &localFile)
{
    files.noteSent(localFile);
    UnflushedRow queued;
    queued.item = row;
    queued.sent = true;
    queued.moved = true;
    queued.hadRow = before != nullptr;
    if (before)
        queued.before = *before;
    unflushedRows.append(queued);
    return unflushedRows.size() < mostUnflushedLandings || commitLandings();
}

bool SyncManager::syncMovedFile(const QFileInfo &local, const QString &relPath, const QString &folderPath,
                                const QMultiHash<QString, SyncItem> &candidates)
{
    markModified();
    const QString localFile = local.filePath();
    const QString name = local.fileName();
    const QDateTime modified = modifiedTime(files.lookAt(localFile));
    QList<SyncItem> rows = candidates.values();
    // A candidate moved a moment ago is where its waiting row says, not
    // where the database still has it: those rows are written first.
    if (rowsWaitFor(candidates)) {
        if (!commitLandings())
            return false;
        QMultiHash<QString, SyncItem> found;
        const SyncItem &any = rows.constFirst();
        if (!SyncDatabase::instance()->findFilesByHash(diskId, any.hash, quint64(any.size), found, true)
            || found.isEmpty())
            return false;
        rows = found.values();
    }

    // Also when only the letter case of the old path differs on disk: the
    // service sees one name there.
    // A file on a drive that is absent is not known to be gone: a file of
    // its content here is a copy, never the drive's file moved away. The
    // judge is asked before a file found gone moves on the server, as before
    // a delete: a drive that left during the pass is absent from then on,
    // and its file stays where it is on the server.
    const auto oldFileExists = [this](const SyncItem &candidate) {
        if (presence.serverChangeWaitsForDrive(candidate.fullPath) || !findLocalEntry(candidate.fullPath).isEmpty())
            return true;
        if (heldFolderInPlace(localPath(candidate.fullPath)))
            return false;
        qWarning("lfmv: not moved, its place is not known to be empty %s", utf8(candidate.fullPath).constData());
        return true;
    };
    const auto failed = [&](int code) {
        result.set(code, localFile, false, SyncDirection::None);
        return false;
    };

    // 0. Moved by the user onto the drive it waited for, renamed by the
    // other device meanwhile: both stand.
    for (const SyncItem &candidate : rows) {
        if (oldFileExists(candidate))
            continue;
        bool sent = false;
        if (sendMoveUnderServerName(local, folderPath, candidate, sent))
            return sent;
    }

    // 1. Renamed in its folder.
    for (SyncItem candidate : rows) {
        if (!sameFolder(parentPath(candidate.fullPath), folderPath) || oldFileExists(candidate))
            continue;
        qWarning("local rename from %s %s", utf8(candidate.id).constData(), utf8(candidate.fullPath).constData());
        forgetAnswer(protocol);
        if (!protocol.fileRename(candidate.id, name)) {
            qWarning("local failed: rename from %s %s", utf8(candidate.id).constData(),
                     utf8(candidate.fullPath).constData());
            return failed(SyncCode::ProtocolError);
        }
        const SyncItem before = candidate;
        candidate.name = name;
        candidate.modified = modified;
        candidate.fullPath = relPath;
        return applyAfterMoveFlush(candidate, &before, localFile);
    }

    // 2. Moved under its name; 3. moved under another name.
    for (const bool renamed : {false, true}) {
        for (SyncItem candidate : rows) {
            if ((candidate.name != name) != renamed || sameFolder(parentPath(candidate.fullPath), folderPath)
                || oldFileExists(candidate))
                continue;
            const QByteArray id = utf8(candidate.id);
            const QByteArray oldPath = utf8(candidate.fullPath);
            qWarning(renamed ? "local move & rename from %s %s" : "local move from %s %s", id.constData(),
                     oldPath.constData());
            SyncItem target;
            if (!moveTargetFolder(folderPath, target))
                continue;
            const SyncItem before = candidate;
            forgetAnswer(protocol);
            if (!protocol.fileMove(target.id, candidate.id)) {
                const bool full = !stopRequested && folderLimitStatus(protocol.httpStatus);
                const char *text = renamed ? (full ? "local failed: move & rename from(max) %s %s to %s %s"
                                                   : "local failed: move & rename from %s %s to %s %s")
                                           : (full ? "local failed: move from(max) %s %s to %s %s"
                                                   : "local failed: move from %s %s to %s %s");
                qWarning(text, id.constData(), oldPath.constData(), utf8(target.id).constData(),
                         utf8(target.fullPath).constData());
                return failed(full ? SyncCode::TooManyItems : SyncCode::ProtocolError);
            }
            candidate.parentId = target.id;
            candidate.modified = modified;
            if (!renamed) {
                candidate.fullPath = joinPath(folderPath, candidate.name);
                return checkCopyrighted(candidate, local) || applyAfterMoveFlush(candidate, &before, localFile);
            }
            forgetAnswer(protocol);
            if (protocol.fileRename(candidate.id, name)) {
                candidate.name = name;
                candidate.fullPath = relPath;
                return checkCopyrighted(candidate, local) || applyAfterMoveFlush(candidate, &before, localFile);
            }
            // The server holds the file in the new folder under its old
            // name; the row follows it there.
            candidate.fullPath = joinPath(folderPath, candidate.name);
            if (checkCopyrighted(candidate, local))
                return true;
            if (!applyAfterMoveFlush(candidate, &before, localFile))
                return false;
            qWarning("local failed: move & rename from(rename) %s %s", id.constData(),
                     utf8(candidate.fullPath).constData());
            return failed(SyncCode::ProtocolError);
        }
    }

    // 4. With the storage full a copy cannot succeed; with the sync folder
    // gone from its path nothing more is sent.
    if (result.code == SyncCode::QuotaExceeded || result.code == SyncCode::ChooseDirection)
        return false;

    // 5. Copied: the source is still in place. A row owing the server's
    // newer version is no source of a copy: the server would copy the newer
    // bytes for the older ones here.
    for (const SyncItem &candidate : rows) {
        if (candidate.status != ItemStatus::InSync || !oldFileExists(candidate))
            continue;
        const QByteArray id = utf8(candidate.id);
        const QByteArray oldPath = utf8(candidate.fullPath);
        qWarning("local copy from %s %s", id.constData(), oldPath.constData());
        SyncItem target;
        if (!moveTargetFolder(folderPath, target))
            continue;

        QVariantMap answer;
        forgetAnswer(protocol);
        if (!protocol.fileCopy(candidate.id, target.id, name, answer)) {
            const int status = stopRequested ? 0 : protocol.httpStatus;
            if (status == 507) {
                qWarning("local failed: copy from(quota) %s %s", id.constData(), oldPath.constData());
                return failed(SyncCode::QuotaExceeded);
            }
            if (folderLimitStatus(status)) {
                qWarning("local failed: copy from(max) %s %s", id.constData(), oldPath.constData());
                return failed(SyncCode::TooManyItems);
            }
            qWarning("local failed: copy from %s %s", id.constData(), oldPath.constData());
            return failed(SyncCode::ProtocolError);
        }
        const QString newId = copiedId(answer, candidate.id);
        if (newId.isEmpty()) {
            qWarning("local failed: copy from(no id) %s %s", id.constData(), oldPath.constData());
            return failed(SyncCode::ProtocolError);
        }
        answer.clear();
        forgetAnswer(protocol);
        if (!protocol.metaDataQuery(newId, answer, false)) {
            qWarning("local failed: copy from(no meta) %s %s to %s", id.constData(), oldPath.constData(),
                     utf8(newId).constData());
            return failed(SyncCode::ProtocolError);
        }
        SyncItem copy(answer.value(QStringLiteral("metaInfo")).toMap());
        // A name the server sends that could leave its folder comes back
        // empty and never becomes a path.
        if (copy.id.isEmpty() || copy.name.isEmpty()) {
            qWarning("local failed: copy from(meta result) %s %s to %s", id.constData(), oldPath.constData(),
                     utf8(newId).constData());
            return failed(SyncCode::ProtocolError);
        }
        copy.isFolder = false;
        copy.hash = candidate.hash;
        copy.size = candidate.size;
        copy.modified = modified;
        copy.fullPath = joinPath(target.fullPath, copy.name);
        if (copy.parentId.isEmpty())
            copy.parentId = target.id;
        if (copy.status == ItemStatus::Disabled) {
            qWarning("ignore copyrighted file(copy) %s %s", utf8(copy.id).constData(),
                     utf8(copy.fullPath).constData());
            result.addRestrictedFile(localFile);
            applyItem(copy, 1);
            return true;
        }
        // No row stands for the copy should the flush fail: the server's
        // copy comes down with the next pass.
        copy.status = ItemStatus::InSync;
        return applyAfterMoveFlush(copy, nullptr, localFile);
    }
    return false;
}

// --- what changed of a file that waited for a drive ---------------------

WaitedNames &SyncManager::waitedNameRecords()
{
    // As the emptied files' journal: the data folder is looked up once.
    static const QString folder = appDataPath();
    waitedNames.keepIn(SyncJournals::waitedNamesFile(folder, diskId));
    return waitedNames;
}

void SyncManager::noteRenamedWhileWaiting(const SyncItem &row, const QString &newName)
{
    // A file below a folder that waits goes with its folder, under the
    // names the drive holds.
    if (row.isFolder || row.name == newName || !driveWaits.has(row))
        return;
    waitedNameRecords().renamedWhileWaiting(row.id, row.name);
}

void SyncManager::forgetNamesNoLongerWaiting()
{
    if (!waitedNameRecords().any())
        return;
    for (const QString &id : waitedNames.ids()) {
        SyncItem row;
        row.id = id;
        row.isFolder = false;
        if (!driveWaits.has(row))
            waitedNames.forget(id);
    }
}

bool SyncManager::sendMoveUnderServerName(const QFileInfo &local, const QString &folderPath, SyncItem candidate,
                                          bool &sent)
{
    const QString name = local.fileName();
    if (candidate.name == name || !waitedNameRecords().any())
        return false;
    const QString before = waitedNames.nameBefore(candidate.id);
    if (before.isEmpty() || before.compare(name, Qt::CaseInsensitive) != 0 || !driveWaits.settling(candidate))
        return false;
    // On a drive it waited for, back now: where the user had moved it.
    const QString drive = driveBackAt(local.filePath());
    if (drive.isEmpty() || !driveWaits.oneOfAt(driveWaits.drivesOf(candidate), drive))
        return false;
    const QString target = joinPath(folderPath, candidate.name);
    const QString targetFile = reachablePath(target);
    if (targetFile.isEmpty() || !findLocalEntry(target).isEmpty() || isPathTooLong(QFileInfo(targetFile), false)) {
        qWarning("lfmv: the server's name of a file that waited is taken here, the local name stays %s %s",
                 utf8(candidate.id).constData(), utf8(target).constData());
        return false;
    }
    const QByteArray id = utf8(candidate.id);
    qWarning("local move(renamed by the server while it waited) from %s %s to %s", id.constData(),
             utf8(candidate.fullPath).constData(), utf8(target).constData());
    sent = false;
    // The file takes the server's name before the server moves the item: a
    // move refused or never sent leaves a file of the row's name, which the
    // next scan sends as a move under its name.
    if (!renameLocal(local.filePath(), targetFile)) {
        if (!stopRequested)
            result.set(SyncCode::AccessError, local.filePath(), false, SyncDirection::None);
        return true;
    }
    result.renamedFiles.add(local.filePath());
    result.renamedFiles.add(targetFile);
    const SyncItem moved = candidate;
    if (!sameFolder(parentPath(candidate.fullPath), folderPath)) {
        SyncItem folder;
        if (!moveTargetFolder(folderPath, folder) || !sendMoveInto(*this, candidate, folder, targetFile))
            return true;
        candidate.parentId = folder.id;
    }
    waitedNames.forget(candidate.id);
    candidate.modified = modifiedTime(files.lookAt(targetFile));
    candidate.fullPath = target;
    sent = checkCopyrighted(candidate, QFileInfo(targetFile)) || applyAfterMoveFlush(candidate, &moved, targetFile);
    return true;
}

void SyncManager::noteFoundOnDrive(const QString &localFile, const QString &relPath, const QString &folderPath)
{
    if (!driveWaits.anySettling())
        return;
    const QString drive = driveBackAt(localFile);
    if (!drive.isEmpty())
        foundOnDrives.append({localFile, relPath, folderPath, drive});
}

bool SyncManager::takeFilesEditedOnDrives()
{
    forgetNamesNoLongerWaiting();
    if (foundOnDrives.isEmpty())
        return true;
    const QList<FoundOnDrive> found = std::exchange(foundOnDrives, {});
    // The files that waited themselves (not below a folder that waited),
    // for drives that are back, by name.
    SyncDatabase *db = SyncDatabase::instance();
    QMultiHash<QString, SyncItem> waited;
    for (const DriveWaits::RowKey &key : driveWaits.settlingRows()) {
        SyncItem row;
        if (!key.isFolder && db->itemById(diskId, key.id, false, row))
            waited.insert(nameKey(row.name), row);
    }
    if (waited.isEmpty())
        return true;
    // One of a name on a drive, and one that waited for it of that name:
    // anything more is the user's own files, sent as new.
    const auto sameNameOnDrive = [&found](const FoundOnDrive &one) {
        int count = 0;
        for (const FoundOnDrive &other : found)
            count += other.drive == one.drive && nameKey(lastName(other.relPath)) == nameKey(lastName(one.relPath));
        return count;
    };
    bool ok = true;
    for (const FoundOnDrive &one : found) {
        if (stopRequested)
            return false;
        QList<SyncItem> rows;
        for (const SyncItem &row : waited.values(nameKey(lastName(one.relPath)))) {
            if (driveWaits.oneOfAt(driveWaits.drivesOf(row), one.drive))
                rows.append(row);
        }
        if (rows.size() != 1 || sameNameOnDrive(one) != 1)
            continue;
        if (!takeEditedFile(rows.constFirst(), one))
            ok = false;
    }
    return ok;
}

bool SyncManager::takeEditedFile(SyncItem row, const FoundOnDrive &found)
{
    SyncDatabase *db = SyncDatabase::instance();
    // As the rows have it now: not moved by this scan, nothing at its place.
    SyncItem now;
    if (!db->itemById(diskId, row.id, false, now) || now.fullPath != row.fullPath || now.status != ItemStatus::InSync
        || !findLocalEntry(row.fullPath).isEmpty() || !heldFolderInPlace(localPath(row.fullPath)))
        return true;
    QMultiHash<QString, SyncItem> one;
    one.insert(row.id, row);
    if (rowsWaitFor(one))
        return true;
    const platform::FolderEntry look = files.lookAt(found.localFile);
    if (!look.exists || look.isDirectory || look.isLink)
        return true;
    // The edit is the next version of the one the row records only: over
    // the other device's newer one it would lose that, so both are kept
    // then (the server's comes back, the drive's goes up as new).
    QVariantMap answer;
    forgetAnswer(protocol);
    if (!protocol.metaDataQuery(row.id, answer, false)) {
        if (stopRequested)
            return false;
        qWarning("local move(edited on the drive) not taken, no metadata %s %s", utf8(row.id).constData(),
                 utf8(row.fullPath).constData());
        return true;
    }
    const SyncItem server(answer.value(QStringLiteral("metaInfo")).toMap(), row.fullPath);
    if (server.id != row.id || !fileAsRecorded(server, row)) {
        qWarning("local move(edited on the drive) not taken, the server's item changed %s %s",
                 utf8(row.id).constData(), utf8(row.fullPath).constData());
        return true;
    }
    const QByteArray id = utf8(row.id);
    const QByteArray oldPath = utf8(row.fullPath);
    qWarning("local move(edited on the drive it waited for) from %s %s to %s", id.constData(), oldPath.constData(),
             utf8(found.relPath).constData());
    SyncItem target;
    if (!moveTargetFolder(found.folderPath, target))
        return false;
    const SyncItem before = row;
    if (!sameFolder(parentPath(row.fullPath), found.folderPath) && !sendMoveInto(*this, row, target, found.localFile))
        return false;
    // Only the letter case can differ: the service's name follows the file.
    const QString name = lastName(found.relPath);
    if (name != row.name) {
        forgetAnswer(protocol);
        if (!protocol.fileRename(row.id, name)) {
            qWarning("local failed: move & rename from(rename) %s %s", id.constData(), oldPath.constData());
            row.parentId = target.id;
            row.fullPath = joinPath(found.folderPath, row.name);
            applyItem(row, 0);
            result.set(SyncCode::ProtocolError, found.localFile, false, SyncDirection::None);
            return false;
        }
    }
    row.parentId = target.id;
    row.name = name;
    row.fullPath = found.relPath;
    // The row still records the version the server has; the drive's bytes
    // go up as the item's next one with the local walk.
    row.status = ItemStatus::LocalAhead;
    return applyAfterMoveFlush(row, &before, found.localFile);
}
