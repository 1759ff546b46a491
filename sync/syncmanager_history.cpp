#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"
#include "sync/clientownname.h"

#include "common/utility.h"
#include "store/fileoperations.h"
#include "store/localfile.h"
#include "store/syncdatabase.h"

#include <QFileInfo>

// The server history replay: syncHistory asks for the items the server
// recorded since histId and applies them one by one, oldest first, with
// syncHistoryItem; histId follows every applied item, in memory and in the
// DISKUSER row, so a failure or a stop leaves it at the last item applied.
// What an item changed on disk (a file fetched, an entry renamed, moved or
// removed) is flushed before the rows that record it and before histId
// moves past it: a cut in between leaves the item to be applied again.
//
// Names from the server become paths only after the name check (no
// separator, not "." or "..", valid here, not one of the client's own marker
// files) and after localPath() has found the result inside the sync folder.
// A name that fails is not applicable: logged, counted as applied, never
// written to disk. Paths from the database or the server are looked up on
// disk with findLocalEntry, so an entry that differs only in letter case is
// the same entry.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Reads one key of a history item as text. A missing key is added to the
// caller's map as an empty value.
QString readKey(QVariantMap &item, const char *key)
{
    return item[QLatin1String(key)].toString();
}

QString fileNameOf(const QString &filename, const QString &extension)
{
    return extension.isEmpty() ? filename : filename + QLatin1Char('.') + extension;
}

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A name from the server that may become one entry of a local folder; a
// replay never creates or replaces one of the client's own files.
bool isUsableServerName(const QString &name)
{
    return isSafeServerName(name) && isValidFileName(name) && !isClientOwnName(name);
}

bool isDeletedOnServer(const QVariantMap &metaInfo)
{
    const QString status = metaInfo.value(QStringLiteral("status")).toString();
    return sameText(status, QStringLiteral("D")) || sameText(status, QStringLiteral("X"));
}

// The action numbers of historyActionCode that this file switches on.
enum HistoryAction : int {
    FetchNew = 0,
    FetchChanged = 1,
    FetchCopied = 2,
    FileMoved = 3,
    FileRemoved = 4,
    FetchRestored = 5,
    FileRenamed = 6,
    FolderCreated = 7,
    FolderCreatedAgain = 8,
    FolderCopied = 9,
    FolderMoved = 10,
    FolderRemoved = 11,
    FolderRenamed = 12,
    RecycleBin = 13,
    FolderShared = 14,
    SharedFolderAdded = 15,
    FolderNotShared = 16,
    ShareMovedOrWithdrawn = 17,
    FolderRenamedOnDisk = 18,
    ShareChanged = 19,
    Dummy = 20,
    FileBlocked = 21,
    FolderFilesBlocked = 22
};

// The server blocks the content of a row with this status (EFZ, EDZ).
constexpr int kBlockedByServer = 4;

// The actions of one history item on the engine's folder and database.
class HistoryItemActions
{
public:
    explicit HistoryItemActions(SyncManager &engine)
        : engine(engine), database(SyncDatabase::instance()), wasShared(engine.inSharedFolder)
    {
    }
    // The shared-folder flag set for one item's conflict names goes back to
    // what it was: nothing after the item (the local walk) acts on it.
    ~HistoryItemActions() { engine.inSharedFolder = wasShared; }
    HistoryItemActions(const HistoryItemActions &) = delete;
    HistoryItemActions &operator=(const HistoryItemActions &) = delete;

    bool fetchFile(int action, QVariantMap &item);
    bool moveFile(QVariantMap &item);
    bool renameFile(QVariantMap &item);
    bool removeFile(QVariantMap &item);
    bool onAbsentDrive(const SyncItem &row) const;
    bool onItsDrives(const SyncItem &row, const QString &newPath) const;
    bool blockFile(QVariantMap &item);
    bool blockFolderFiles(QVariantMap &item);

    bool createFolder(int action, QVariantMap &item);
    bool moveFolder(QVariantMap &item);
    bool renameFolder(int action, QVariantMap &item);
    bool removeFolder(QVariantMap &item);
    bool markShared(int action, QVariantMap &item);
    bool moveShare(QVariantMap &item);

private:
    bool fetchNewFile(SyncItem &parent, SyncItem &server);
    bool fetchKnownFile(SyncItem &parent, SyncItem &server, SyncItem &row, bool notLanded);
    bool mergeFile(SyncItem &server, const LocalState &hashed, const QString &localPath);
    bool download(SyncItem &parent, SyncItem &server, const QString &localHash, const LocalState *decided = nullptr);
    bool placeFile(int action, SyncItem &row, const QString &newPath, const QString &newName,
                   const QString &newParentId);
    bool placeFolder(int action, SyncItem &row, const QString &newPath, const QString &newName,
                     const QString &newParentId);
    bool dropInvalidName(SyncItem &row, const QString &newName);
    void setSharedFlag(const SyncItem &parent);

    SyncManager &engine;
    SyncDatabase *database;
    const bool wasShared;
};

// Conflict names made from here on carry the user id inside a shared folder.
void HistoryItemActions::setSharedFlag(const SyncItem &parent)
{
    engine.inSharedFolder = parent.shared != 0 || engine.isInSharedFolder(parent);
}

// --- file actions ------------------------------------------------------------

bool HistoryItemActions::fetchFile(int action, QVariantMap &item)
{
    const QString fileId = readKey(item, "fileid");
    const QString extension = readKey(item, "extension");
    const QString fileName = readKey(item, "filename");
    qWarning("h: %d, %s, %s, %s", action, utf8(fileId).constData(), utf8(fileName).constData(),
             utf8(extension).constData());
    const QString name = fileNameOf(fileName, extension);

    QVariantMap answer;
    // A stopped or timed-out request leaves the previous answer's status.
    forgetAnswer(engine.protocol);
    if (!engine.protocol.metaDataQuery(fileId, answer, engine.serverAsync)) {
        if (engine.protocol.httpStatus == 404)
            return true;   // the file no longer exists
        qWarning("h: failed: metadata %d %s %s", action, utf8(fileId).constData(), utf8(name).constData());
        engine.result.set(SyncCode::ProtocolError, name, false, SyncDirection::None);
        return false;
    }
    const QVariantMap metaInfo = answer.value(QStringLiteral("metaInfo")).toMap();
    SyncItem server(metaInfo);

    SyncItem parent;
    if (!database->itemById(engine.diskId, server.parentId, true, parent)) {
        qWarning("h: failed: parent id %d %s %s", action, utf8(fileId).constData(), utf8(name).constData());
        engine.result.set(SyncCode::FullSyncNeeded, name, false, SyncDirection::None);
        return false;
    }
    if (parent.status == ItemStatus::ServerDeleted || parent.status == ItemStatus::Disabled) {
        qWarning("h: no parent");
        return true;
    }
    if (server.id.isEmpty()) {
        qWarning("h: failed: metadata result %d %s %s", action, utf8(fileId).constData(), utf8(name).constData());
        engine.result.set(SyncCode::FullSyncNeeded, name, false, SyncDirection::None);
        return false;
    }
    // The item record empties a name that could leave its folder; such an
    // entry never becomes a path or a row.
    if (server.name.isEmpty()) {
        qWarning("h: ignore invalid file name %s %s", utf8(server.id).constData(), utf8(name).constData());
        return true;
    }
    server.fullPath = joinPath(parent.fullPath, server.name);
    if (isDeletedOnServer(metaInfo)) {
        server.status = ItemStatus::ServerDeleted;
        engine.applyItem(server, 0);
        return true;
    }
    SyncItem row;
    const bool hasRow = database->itemById(engine.diskId, server.id, false, row);
    // A row a run that ended left transferring: an upload the server took
    // is this client's own version, taken at the row's place before the
    // names are weighed (a rename or move the other device made since
    // follows with its own item), or a download that never landed.
    bool notLanded = false;
    if (hasRow && server.status != ItemStatus::Disabled) {
        switch (engine.leftByEndedRun(server, &row)) {
        case SyncManager::LeftByEndedRun::UploadTaken:
            return true;
        case SyncManager::LeftByEndedRun::Stopped:
            return false;
        case SyncManager::LeftByEndedRun::UploadNotTaken:
            // The row is the version synced before the upload again.
            if (!database->itemById(engine.diskId, server.id, false, row))
                return true;
            break;
        case SyncManager::LeftByEndedRun::DownloadNotLanded:
            notLanded = true;
            break;
        case SyncManager::LeftByEndedRun::Nothing:
            break;
        }
    }
    if (!sameText(server.name, name)) {
        // The history is older than the server's state: only a walk can tell.
        engine.result.set(SyncCode::FullSyncNeeded, server.fullPath, false, SyncDirection::None);
        return false;
    }
    const QString localPath = engine.reachablePath(server.fullPath);
    if (!isUsableServerName(server.name) || localPath.isEmpty()) {
        qWarning("h: ignore invalid file name %s %s", utf8(server.id).constData(),
                 utf8(server.fullPath).constData());
        return true;
    }

    if (server.status == ItemStatus::Disabled) {
        qWarning("ignore copyrighted file %s %s", utf8(server.id).constData(), utf8(server.fullPath).constData());
        if (!hasRow || row.status != ItemStatus::Disabled)
            engine.result.addRestrictedFile(localPath);
        engine.applyItem(server, 1);
        return true;
    }
    if (engine.isPathTooLong(QFileInfo(localPath), server.isFolder)) {
        qWarning("h: ignore long file name %s %s", utf8(server.id).constData(), utf8(server.fullPath).constData());
        if (!hasRow || row.status != ItemStatus::Disabled)
            engine.result.addLongNameFile(localPath);
        server.status = ItemStatus::Disabled;
        engine.applyItem(server, 0);
        return true;
    }
    return hasRow ? fetchKnownFile(parent, server, row, notLanded) : fetchNewFile(parent, server);
}

// A file without a row: downloaded, or taken as it is when the local file
// already holds the server's content, or downloaded after the local file
// was moved out of the way.
bool HistoryItemActions::fetchNewFile(SyncItem &parent, SyncItem &server)
{
    // This client's own new file, whose answer a run that ended never
    // recorded: the local file is its source, never a conflict.
    switch (engine.leftByEndedRun(server, nullptr)) {
    case SyncManager::LeftByEndedRun::UploadTaken:
        return true;
    case SyncManager::LeftByEndedRun::Stopped:
        return false;
    default:
        break;
    }
    const QString target = engine.reachablePath(server.fullPath);
    LocalState decided = LocalState::of(engine.files, target);
    const QString existing = engine.findLocalEntry(server.fullPath);
    if (existing.isEmpty())
        return download(parent, server, QString(), &decided);

    QString localHash;
    // Looked at through the folder the pass holds.
    const platform::FolderEntry existingLook = engine.files.lookAt(existing);
    // The merge below rests on the file as it is before the hash.
    const LocalState hashed = existing == target ? decided : LocalState::of(engine.files, existing);
    if (server.hash.size() == 40 && isPlainFileLook(existingLook) && existingLook.size == server.size) {
        localHash = engine.hasher.sha1Hex(existing, -1, 5);
        if (localHash.isEmpty()) {
            qDebug("syncHistoryItem failed: stop hash");
            return false;
        }
        if (sameText(localHash, server.hash) && engine.files.stillAsDecided(hashed.withHash(localHash)))
            return mergeFile(server, hashed, engine.reachablePath(server.fullPath));
    }
    setSharedFlag(parent);
    if (!engine.resolveConflict(server.fullPath, hashed.withHash(localHash), &decided))
        return false;
    return download(parent, server, QString(), &decided);
}

bool HistoryItemActions::fetchKnownFile(SyncItem &parent, SyncItem &server, SyncItem &row, bool notLanded)
{
    if (row.revisionId == server.revisionId && row.status == ItemStatus::InSync)
        return true;   // this version is already here
    // The server holds the version this client sent, and the local file
    // changed since (an edit while it was sent): the local walk sends the
    // edit; nothing came from the server to weigh it against.
    if (row.revisionId == server.revisionId && row.status == ItemStatus::LocalAhead)
        return true;

    QString localHash = row.hash;
    // What the download may replace, read before the file is hashed: a save
    // while it is hashed is then seen when the download lands.
    const QString target = engine.reachablePath(server.fullPath);
    LocalState decided = LocalState::of(engine.files, target);
    const QString oldFile = engine.findLocalEntry(row.fullPath);
    if (oldFile.isEmpty()) {
        // An edit on the server wins over a local delete: the new version
        // comes down, so the local walk never deletes it on the server. A
        // download that a run ending left unlanded, or that failed, recorded
        // no file here at all: the file comes down whole.
        if (notLanded || !SyncManager::recordsBytesHeldHere(row))
            return download(parent, server, QString(), &decided);
        if (row.revisionId == server.revisionId)
            return true;
        // The newer version of a file that waits for a drive away waits
        // with it: its copy there is this item once the drive is back,
        // brought to the newer version then.
        bool fetchBack = false;
        if (engine.waitsForDrive(row, fetchBack, "h")) {
            qWarning("h: newer version waits with its file for a drive %s %s", utf8(row.id).constData(),
                     utf8(row.fullPath).constData());
            return true;
        }
        return download(parent, server, QString(), &decided);
    }

    const platform::FolderEntry oldLook = engine.files.lookAt(oldFile);
    // A merge below rests on the file as it is before the hash.
    const LocalState hashed = oldFile == target ? decided : LocalState::of(engine.files, oldFile);
    bool changedLocally = true;
    QString newHash;
    if (isPlainFileLook(oldLook) && oldLook.size == row.size) {
        newHash = engine.hasher.sha1Hex(oldFile, -1, 5);
        if (newHash.isEmpty()) {
            qDebug("syncHistoryItem failed: stop hash");
            return false;
        }
        qWarning("h: existing file %s %s %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData(),
                 utf8(row.hash).constData(), utf8(newHash).constData());
        localHash = newHash;
        changedLocally = !sameText(newHash, row.hash);
    }
    setSharedFlag(parent);
    // Changed here to what the server now holds (the same edit on both
    // sides, or a run that ended after the server took an upload and before
    // its row was written): no conflict, the file is taken as it is.
    if (changedLocally && isPlainFileLook(oldLook) && engine.findLocalEntry(server.fullPath) == oldFile) {
        if (engine.holdsServerVersion(oldFile, server, newHash) && engine.files.stillAsDecided(hashed.withHash(newHash)))
            return mergeFile(server, hashed, engine.reachablePath(server.fullPath));
        if (newHash.isEmpty() && engine.stopRequested) {
            qDebug("syncHistoryItem failed: stop hash");
            return false;
        }
    }
    if (changedLocally) {
        if (!engine.resolveConflict(server.fullPath, hashed.withHash(localHash), &decided))
            return false;
        return download(parent, server, localHash, &decided);
    }
    // The local file holds the row's bytes: those the download replaces.
    if (oldFile == target)
        decided.hash = localHash;

    if (row.status != ItemStatus::InSync && row.status != kBlockedByServer)
        return download(parent, server, localHash, &decided);
    if (row.revisionId == server.revisionId)
        return true;
    if (sameText(server.hash, row.hash) && server.size == row.size) {
        row.revisionId = server.revisionId;   // only the revision changed
        engine.applyItem(row, 0);
        return true;
    }
    return download(parent, server, localHash, &decided);
}

// A local file without a row that already holds the server's content becomes
// the synced copy; a name that differs only in letter case takes the
// server's.
bool HistoryItemActions::mergeFile(SyncItem &server, const LocalState &hashed, const QString &localPath)
{
    qDebug("syncServerFolderImpl: merge file %s %s %s", utf8(server.id).constData(),
           utf8(server.fullPath).constData(), utf8(server.hash).constData());
    // Recorded as the file was before the hash; the callers checked that it
    // still is that file (or holds those bytes): a save while it was hashed
    // is the user's, kept aside as a conflict instead.
    const QString &existing = hashed.path;
    if (existing != localPath && !engine.renameLocal(existing, localPath)) {
        qWarning("h: failed: rename %s %s", utf8(existing).constData(), utf8(server.fullPath).constData());
        engine.result.set(SyncCode::AccessError, existing, false, SyncDirection::None);
        return false;
    }
    server.status = ItemStatus::InSync;
    server.modified = hashed.modified;
    if (existing != localPath)
        engine.applyAfterFlush(server, 1);   // the rename first on the device
    else
        engine.applyItem(server, 1);
    return true;
}

// The folders above a downloading file show it as in progress.
bool HistoryItemActions::download(SyncItem &parent, SyncItem &server, const QString &localHash,
                                  const LocalState *decided)
{
    engine.setStatusToRoot(parent, ItemStatus::Transfer);
    const bool downloaded = engine.download(server, localHash, decided);
    engine.setStatusToRoot(parent, ItemStatus::InSync);
    // A file that cannot come is owed; the replay goes on past it.
    return downloaded || engine.downloadNotCome;
}

bool HistoryItemActions::moveFile(QVariantMap &item)
{
    const QString fileId = readKey(item, "fileid");
    const QString extension = readKey(item, "extension");
    const QString fileName = readKey(item, "filename");
    const QString targetId = readKey(item, "tofolderid");
    qWarning("h: %d, %s, %s, %s, %s", int(FileMoved), utf8(fileId).constData(), utf8(fileName).constData(),
             utf8(extension).constData(), utf8(targetId).constData());
    const QString newName = fileNameOf(fileName, extension);

    SyncItem row;
    if (!database->itemById(engine.diskId, fileId, false, row)) {
        qWarning("h: failed: query file id %d %s %s", int(FileMoved), utf8(fileId).constData(),
                 utf8(newName).constData());
        engine.result.set(SyncCode::FullSyncNeeded, newName, false, SyncDirection::None);
        return false;
    }
    if (row.status == ItemStatus::ServerDeleted || sameText(row.parentId, targetId))
        return true;
    SyncItem target;
    if (!database->itemById(engine.diskId, targetId, true, target)) {
        qWarning("h: failed: query parent id %d %s %s", int(FileMoved), utf8(fileId).constData(),
                 utf8(row.fullPath).constData());
        engine.result.set(SyncCode::FullSyncNeeded, joinPath(engine.rootPath, row.fullPath), false,
                          SyncDirection::None);
        return false;
    }
    // A move names no new name of its own to check here; one that cannot
    // be a path at all is refused.
    if (!isSafeServerName(newName) || isClientOwnName(newName))
        return dropInvalidName(row, newName);
    return placeFile(FileMoved, row, joinPath(target.fullPath, newName), newName, targetId);
}

bool HistoryItemActions::renameFile(QVariantMap &item)
{
    const QString fileId = readKey(item, "fileid");
    const QString extension = readKey(item, "extension");
    const QString fileName = readKey(item, "filename");
    qWarning("h: %d %s, %s, %s", int(FileRenamed), utf8(fileId).constData(), utf8(fileName).constData(),
             utf8(extension).constData());
    const QString newName = fileNameOf(fileName, extension);

    SyncItem row;
    if (!database->itemById(engine.diskId, fileId, false, row)) {
        qWarning("h: failed: query file id %s %s", utf8(fileId).constData(), utf8(newName).constData());
        engine.result.set(SyncCode::FullSyncNeeded, newName, false, SyncDirection::None);
        return false;
    }
    // Compared with letter case: a change of case only is a rename too.
    if (row.status == ItemStatus::ServerDeleted || row.name == newName)
        return true;
    if (!isUsableServerName(newName))
        return dropInvalidName(row, newName);
    return placeFile(FileRenamed, row, joinPath(parentPath(row.fullPath), newName), newName, row.parentId);
}

// A new name the client cannot use here. One that could leave its folder or
// that names the client's own files is not applicable: the row and the
// local copy stay as they are. One that is only not valid here makes the
// row count as deleted on the server; nothing is written to disk.
bool HistoryItemActions::dropInvalidName(SyncItem &row, const QString &newName)
{
    if (!isSafeServerName(newName) || isClientOwnName(newName)) {
        qWarning(row.isFolder ? "h: refused folder name %s %s %s" : "h: refused file name %s %s %s",
                 utf8(row.id).constData(), utf8(row.fullPath).constData(), utf8(newName).constData());
        return true;
    }
    qWarning(row.isFolder ? "h: delete invalid folder name %s %s %s" : "h: delete invalid file name %s %s %s",
             utf8(row.id).constData(), utf8(row.fullPath).constData(), utf8(newName).constData());
    row.status = ItemStatus::ServerDeleted;
    engine.applyItem(row, 0);
    return true;
}

// Brings the local copy of a file row to newPath, where the server already
// has it: the common part of a move (action 3) and a rename (action 6).
bool HistoryItemActions::placeFile(int action, SyncItem &row, const QString &newPath, const QString &newName,
                                   const QString &newParentId)
{
    const bool isMove = action == FileMoved;
    const QString newFile = engine.reachablePath(newPath);
    if (newFile.isEmpty() || engine.reachablePath(row.fullPath).isEmpty())
        return true;   // refused and logged by localPath: not applicable
    if (!onItsDrives(row, newFile))
        return true;

    // The row takes the server's new place; nothing moves here.
    const auto followInRow = [&] {
        if (isMove)
            row.parentId = newParentId;
        row.name = newName;
        row.fullPath = newPath;
        engine.applyItem(row, 0);
    };
    const QString oldFile = engine.findLocalEntry(row.fullPath);
    if (oldFile.isEmpty() && row.status == ItemStatus::InSync) {
        // The file the row records is already at the new place: the
        // user's own move the row never learnt of (a run ended after the
        // server took it). The row follows; nothing comes down.
        const QString there = engine.findLocalEntry(newPath);
        if (!there.isEmpty() && engine.holdsRowBytes(there, row)) {
            qWarning("h: found moved file here %s %s", utf8(row.id).constData(), utf8(newPath).constData());
            followInRow();
            return true;
        }
        if (engine.stopRequested)
            return false;
    }
    if (oldFile.isEmpty() && row.status == ItemStatus::InSync) {
        // A file that waits for a drive away follows in its row only:
        // nothing comes while the drive is away, and once it is back its
        // copy there is this item (see MissingEntry).
        bool fetchBack = false;
        if (engine.waitsForDrive(row, fetchBack, "h")) {
            qWarning("h: moved file waits for a drive, followed in the row %s %s", utf8(row.id).constData(),
                     utf8(newPath).constData());
            engine.noteRenamedWhileWaiting(row, newName);
            followInRow();
            return true;
        }
    }
    if (oldFile.isEmpty() || engine.files.lookAt(oldFile).isDirectory) {
        // Nothing to move; a file ignored for its long path may now fit.
        SyncItem moved = row;
        moved.parentId = newParentId;
        moved.name = newName;
        moved.fullPath = newPath;
        return engine.downloadRenamedIgnored(action, moved, newPath, newName, row.id);
    }

    if (engine.isPathTooLong(QFileInfo(newFile), row.isFolder)) {
        qWarning("h: ignore long file name %s %s", utf8(row.id).constData(), utf8(newPath).constData());
        if (row.status != ItemStatus::Disabled)
            engine.result.addLongNameFile(newFile);
        const QString storedHash = row.hash;
        row.status = ItemStatus::Disabled;
        row.parentId = newParentId;
        row.name = newName;
        row.fullPath = newPath;
        // Written when the item ends, after the removal below (if any) is
        // on the device.
        engine.applyAfterFlush(row, 0);
        // The removal below rests on the file as it is before the hash.
        const LocalState decided = LocalState::of(engine.files, oldFile);
        const QString newHash = engine.hasher.sha1Hex(oldFile, -1, 5);
        if (newHash.isEmpty()) {
            qDebug("syncHistoryItem failed: stop hash");
            return false;
        }
        if (isMove)
            qWarning("h: old file %s %s %s %s", utf8(row.id).constData(), utf8(newPath).constData(),
                     utf8(storedHash).constData(), utf8(newHash).constData());
        else
            qWarning("h: old file %s %s", utf8(row.id).constData(), utf8(newPath).constData());
        // The synced copy goes for good; a copy changed locally (also while
        // it was hashed) stays.
        if (sameText(newHash, storedHash)
            && engine.files.removeAsDecided(decided.withHash(newHash)) == SyncFolderFiles::Step::Failed) {
            qWarning("h: failed: remove file %s", utf8(newPath).constData());
            engine.result.set(SyncCode::AccessError, oldFile, false, SyncDirection::None);
            return false;
        }
        return true;
    }

    // Names that differ only in letter case are one name: an entry of the
    // new name in any case is in the way, except the file itself.
    const QString inTheWay = engine.findLocalEntry(newPath);
    if (!inTheWay.isEmpty() && inTheWay != oldFile) {
        if (isMove)
            qWarning("h: failed: file exists %s", utf8(row.fullPath).constData());
        else
            qDebug("syncHistoryItem failed: file exists %s", utf8(row.fullPath).constData());
        return false;
    }
    const bool renamed = isMove ? engine.renameLocal(oldFile, newFile)
                                : engine.files.rename(oldFile, newFile, true);
    if (!renamed) {
        if (engine.files.lastRenameCrossedMount()) {
            SyncItem moved = row;
            moved.parentId = isMove ? newParentId : row.parentId;
            moved.name = newName;
            moved.fullPath = newPath;
            return engine.moveFileAcrossMount(row, oldFile, moved);
        }
        if (engine.stopRequested) {
            qDebug("h failed: stop");
            return false;
        }
        if (isMove)
            qWarning("h: failed : rename %s %s", utf8(row.fullPath).constData(), utf8(newPath).constData());
        else
            qWarning("h: failed: rename %s %s", utf8(row.fullPath).constData(), utf8(newName).constData());
        engine.result.set(SyncCode::AccessError, oldFile, false, SyncDirection::None);
        return false;
    }
    // The rows follow once the rename is on the device: a cut before that
    // brings back the old name, which the old row still describes.
    if (isMove) {
        engine.result.addedFiles.add(newFile);
        engine.applyAfterFlush(row, 4);
        row.parentId = newParentId;
    } else {
        engine.result.renamedFiles.add(oldFile);
        engine.result.renamedFiles.add(newFile);
    }
    // An upload a run that ended left unanswered speaks for this row, now
    // at its new place.
    engine.uploads.followed(row.fullPath, newPath);
    row.name = newName;
    row.fullPath = newPath;
    engine.applyAfterFlush(row, 0);
    return true;
}

// An item on a drive inside the sync folder that is absent in this pass, or
// a folder on the way to one, keeps its row: the delete is owed, and the
// walk of the server tree that follows the drive's return applies it.
bool HistoryItemActions::onAbsentDrive(const SyncItem &row) const
{
    // One that left during the pass is absent from the moment it is found
    // gone, right before its entry would be removed.
    const QString path = engine.localPath(row.fullPath);
    if (!engine.presence.serverChangeWaitsForDrive(row.fullPath) && (path.isEmpty() || engine.presence.confirmWriteAt(path)))
        return false;
    qWarning("h: on a drive that is absent, left for its return %s", utf8(row.fullPath).constData());
    return true;
}

// A move or rename of an entry on a drive inside, or onto one, goes only
// while that drive is at its place; one that left during the pass is absent
// from then on, and the row stays where it was: the walk of the server tree
// after the drive's return follows the server.
bool HistoryItemActions::onItsDrives(const SyncItem &row, const QString &newPath) const
{
    if (engine.presence.confirmWriteAt(engine.localPath(row.fullPath)) && engine.presence.confirmWriteAt(newPath))
        return true;
    qWarning("h: on a drive that left, left for its return %s", utf8(row.fullPath).constData());
    return false;
}

bool HistoryItemActions::removeFile(QVariantMap &item)
{
    const QString fileId = readKey(item, "fileid");
    qWarning("h: %d %s", int(FileRemoved), utf8(fileId).constData());
    SyncItem row;
    if (database->itemById(engine.diskId, fileId, false, row)) {
        qWarning("h: %s", utf8(row.fullPath).constData());
        if (onAbsentDrive(row))
            return true;
        // The local walk deals with the file; the pass drops the row at its end.
        row.status = ItemStatus::ServerDeleted;
        engine.applyItem(row, 0);
    }
    return true;
}

bool HistoryItemActions::blockFile(QVariantMap &item)
{
    const QString fileId = readKey(item, "fileid");
    return fileId.isEmpty() || database->setFileStatus(engine.diskId, fileId, kBlockedByServer);
}

bool HistoryItemActions::blockFolderFiles(QVariantMap &item)
{
    const QString folderId = readKey(item, "folderid");
    return folderId.isEmpty() || database->setFolderFilesStatus(engine.diskId, folderId, kBlockedByServer);
}

// --- folder and share actions ----------------------------------------------

bool HistoryItemActions::createFolder(int action, QVariantMap &item)
{
    if (action == SharedFolderAdded && readKey(item, "diskid") != engine.diskId)
        return true;   // a share of another disk
    const QString folderId = readKey(item, "folderid");
    const QString folderName = readKey(item, "foldername");
    qWarning("h: %d, %s, %s", action, utf8(folderId).constData(), utf8(folderName).constData());
    if (!isUsableServerName(folderName)) {
        qWarning("h: create folder ignore invalid file name %s %s", utf8(folderId).constData(),
                 utf8(folderName).constData());
        return true;
    }
    return engine.createFolderFromHistory(folderId, folderName);
}

bool HistoryItemActions::moveFolder(QVariantMap &item)
{
    const QString folderId = readKey(item, "folderid");
    const QString folderName = readKey(item, "foldername");
    const QString targetId = readKey(item, "tofolderid");
    qWarning("h: %d %s, %s, %s", int(FolderMoved), utf8(folderId).constData(), utf8(folderName).constData(),
             utf8(targetId).constData());

    SyncItem row;
    if (!database->itemById(engine.diskId, folderId, true, row)) {
        qWarning("h: failed: query parent id %d %s %s", int(FolderMoved), utf8(folderId).constData(),
                 utf8(folderName).constData());
        engine.result.set(SyncCode::FullSyncNeeded, folderName, true, SyncDirection::None);
        return false;
    }
    if (row.status == ItemStatus::ServerDeleted || sameText(row.parentId, targetId))
        return true;
    SyncItem target;
    if (!database->itemById(engine.diskId, targetId, true, target)) {
        qWarning("h: failed: query to folder id %s %s", utf8(targetId).constData(), utf8(row.fullPath).constData());
        engine.result.set(SyncCode::FullSyncNeeded, joinPath(engine.rootPath, row.fullPath), true,
                          SyncDirection::None);
        return false;
    }
    if (!isSafeServerName(folderName) || isClientOwnName(folderName))
        return dropInvalidName(row, folderName);
    return placeFolder(FolderMoved, row, joinPath(target.fullPath, folderName), folderName, targetId);
}

bool HistoryItemActions::renameFolder(int action, QVariantMap &item)
{
    if (action == FolderRenamedOnDisk && readKey(item, "diskid") != engine.diskId)
        return true;   // a folder of another disk
    const QString folderId = readKey(item, "folderid");
    const QString folderName = readKey(item, "foldername");
    qWarning("h: %d %s, %s", action, utf8(folderId).constData(), utf8(folderName).constData());

    SyncItem row;
    if (!database->itemById(engine.diskId, folderId, true, row)) {
        qWarning("h: failed: query folder id %s %s", utf8(folderId).constData(), utf8(folderName).constData());
        engine.result.set(SyncCode::FullSyncNeeded, folderName, true, SyncDirection::None);
        return false;
    }
    if (row.status == ItemStatus::ServerDeleted || row.name == folderName)
        return true;
    if (!isUsableServerName(folderName))
        return dropInvalidName(row, folderName);
    return placeFolder(action, row, joinPath(parentPath(row.fullPath), folderName), folderName, row.parentId);
}

// Brings a local folder to newPath, where the server already has it: the
// common part of a move (action 10) and a rename (actions 12 and 18).
bool HistoryItemActions::placeFolder(int action, SyncItem &row, const QString &newPath, const QString &newName,
                                     const QString &newParentId)
{
    const bool isMove = action == FolderMoved;
    SyncItem moved = row;
    moved.parentId = newParentId;
    moved.name = newName;
    moved.fullPath = newPath;
    bool followed = false;
    if (engine.followAwayDrivesFolder(row, moved, followed))
        return followed;
    const QString oldPath = engine.reachablePath(row.fullPath);
    const QString newFolder = engine.reachablePath(newPath);
    // The sync folder itself is never moved or renamed by a history item.
    if (oldPath.isEmpty() || newFolder.isEmpty() || parentPath(row.fullPath) == row.fullPath
        || row.fullPath.isEmpty()) {
        qWarning("h: refused folder %s %s", utf8(row.id).constData(), utf8(newPath).constData());
        return true;
    }
    if (!onItsDrives(row, newFolder))
        return true;
    const QString oldFolder = engine.findLocalEntry(row.fullPath);
    if (oldFolder.isEmpty() || !engine.files.lookAt(oldFolder).isDirectory)
        return true;   // the walks deal with it

    if (engine.isPathTooLong(QFileInfo(newFolder), true)) {
        qWarning("h: ignore long file name %s %s", utf8(row.id).constData(), utf8(newPath).constData());
        if (row.status != ItemStatus::Disabled)
            engine.result.addLongNameFolder(newFolder);
        bool keptFiles = false;
        if (!engine.deleteLocalFolder(row, keptFiles)) {
            if (isMove)
                qWarning("h: failed: delete %s %s", utf8(row.fullPath).constData(), utf8(newPath).constData());
            else
                qWarning("h: %s %s", utf8(row.id).constData(), utf8(newPath).constData());
            engine.result.set(SyncCode::AccessError, oldFolder, true, SyncDirection::None);
            return false;
        }
        // The rows below go with the local copies: left under their old
        // paths, they would describe files that are no longer here (and a
        // local file of the same content would be taken for one of them
        // moved). What was kept is new to the local walk. Written once the
        // removals are on the device.
        engine.applyAfterFlush(row, 4);
        row.status = ItemStatus::Disabled;
        row.parentId = newParentId;
        row.name = newName;
        row.fullPath = newPath;
        engine.applyAfterFlush(row, 0);
        return true;
    }

    const QString inTheWay = engine.findLocalEntry(newPath);
    if (!inTheWay.isEmpty() && inTheWay != oldFolder) {
        qWarning("h: failed: file exists %s", utf8(row.fullPath).constData());
        return false;
    }
    if (engine.presence.driveMountedAt(oldFolder)) {
        row.parentId = newParentId;
        row.name = newName;
        row.fullPath = newPath;
        return engine.leaveDriveBehind(row, oldFolder, newFolder);
    }
    const bool renamed = isMove ? engine.renameLocal(oldFolder, newFolder)
                                : engine.files.rename(oldFolder, newFolder, true);
    if (!renamed) {
        if (engine.files.lastRenameCrossedMount()) {
            SyncItem moved = row;
            moved.parentId = newParentId;
            moved.name = newName;
            moved.fullPath = newPath;
            return engine.moveFolderAcrossMount(row, oldFolder, moved, false);
        }
        if (engine.stopRequested) {
            qDebug("h failed: stop");
            return false;
        }
        if (isMove)
            qWarning("h: %s %s", utf8(row.fullPath).constData(), utf8(newPath).constData());
        else
            qWarning("h: %s to %s", utf8(row.fullPath).constData(), utf8(newName).constData());
        engine.result.set(SyncCode::AccessError, oldFolder, true, SyncDirection::None);
        return false;
    }
    if (isMove) {
        engine.result.addedFolders.add(newFolder);
    } else {
        engine.result.renamedFolders.add(oldFolder);
        engine.result.renamedFolders.add(newFolder);
    }
    // The records of uploads left unanswered below follow their rows.
    engine.uploads.followed(row.fullPath, newPath);
    row.parentId = newParentId;
    row.name = newName;
    row.fullPath = newPath;
    engine.applyAfterFlush(row, 2);   // the rows below follow, once the rename is on the device
    return true;
}

bool HistoryItemActions::removeFolder(QVariantMap &item)
{
    const QString folderId = readKey(item, "folderid");
    qWarning("h: %d %s", int(FolderRemoved), utf8(folderId).constData());
    SyncItem row;
    if (database->itemById(engine.diskId, folderId, true, row)) {
        qWarning("h: %s", utf8(row.fullPath).constData());
        if (onAbsentDrive(row))
            return true;
        // The local folder is left to the walks of the pass.
        row.shared = 0;
        row.status = ItemStatus::ServerDeleted;
        engine.applyItem(row, 0);
        engine.saveShareInfo(row);
    }
    return true;
}

bool HistoryItemActions::markShared(int action, QVariantMap &item)
{
    const QString folderId = readKey(item, "folderid");
    const QString folderName = readKey(item, "foldername");
    qWarning("h: %d, %s, %s", action, utf8(folderId).constData(), utf8(folderName).constData());
    SyncItem row;
    if (!database->itemById(engine.diskId, folderId, true, row) || row.status == ItemStatus::ServerDeleted)
        return true;
    row.shared = action == FolderShared ? 1 : 0;
    engine.applyItem(row, 0);
    const QString localFolder = engine.reachablePath(row.fullPath);
    if (!localFolder.isEmpty() && engine.files.lookAt(localFolder).isDirectory)
        return engine.saveShareInfo(row);
    return true;
}

bool HistoryItemActions::moveShare(QVariantMap &item)
{
    const QString fromId = readKey(item, "fromfolderid");
    const QString targetId = readKey(item, "tofolderid");
    const QString folderName = readKey(item, "foldername");
    qWarning("h: %d, %s, %s, %s", int(ShareMovedOrWithdrawn), utf8(fromId).constData(),
             utf8(targetId).constData(), utf8(folderName).constData());

    if (!targetId.isEmpty()) {
        // The shared folder lives on under a new id: the rows of the old id
        // go, and the folder is made again under the new one (its local
        // copy is not touched before that).
        engine.markModified();
        // An item without the old id names no rows; nothing is deleted.
        if (!fromId.isEmpty() && !database->deleteItem(engine.diskId, fromId, true)) {
            qWarning("h: delete db failed %s", utf8(fromId).constData());
            engine.result.setCode(SyncCode::LocalStateError);
            return false;
        }
        if (!isUsableServerName(folderName)) {
            qWarning("h: create folder ignore invalid file name %s %s", utf8(targetId).constData(),
                     utf8(folderName).constData());
            return true;
        }
        return engine.createFolderFromHistory(targetId, folderName);
    }

    SyncItem row;
    if (database->itemById(engine.diskId, fromId, true, row)) {
        qDebug("syncHistoryItem share withdraw deleted %s", utf8(row.fullPath).constData());
        row.shared = 0;
        row.status = ItemStatus::ServerDeleted;
        engine.applyItem(row, 0);
        engine.saveShareInfo(row);
    }
    return true;
}

} // namespace

bool SyncManager::syncHistory(int max)
{
    QVariantMap answer;
    // A stopped or timed-out request leaves the previous answer's status.
    forgetAnswer(protocol);
    if (!protocol.historyList(QStringLiteral("ES"), histId, max, answer, serverAsync)) {
        qWarning("Sync failed(hq): ec=%d", protocol.networkError);
        // Qt reports a proxy's 407 with a network error number below 200,
        // although the status came back; a status of 400 or more counts.
        if (protocol.networkError < 200 && protocol.httpStatus < 400) {
            qWarning("sync failed(hq): network error");
            result.setCode(SyncCode::NetworkError);
            return false;
        }
        qWarning("sync failed(hq): sc=%d", protocol.httpStatus);
        switch (protocol.httpStatus) {
        case 401:
            result.setCode(SyncCode::AuthExpired);
            break;
        case 402:
        case 407:
        case 410:
            result.setCode(SyncCode::AuthRequired);
            break;
        case 518:
            result.setCode(SyncCode::FullSyncNeeded);
            break;
        default:
            result.setCode(SyncCode::ProtocolError);
            break;
        }
        return false;
    }

    const int total = answer.value(QStringLiteral("totalCnt")).toInt();
    if (max < total) {
        fullSyncReason = QStringLiteral("FCO");   // a full walk is cheaper
        return false;
    }
    if (total == 0)
        return true;
    const QVariantList list = answer.value(QStringLiteral("list")).toList();
    if (list.isEmpty())
        return true;
    if (stopRequested) {
        qDebug("syncHistory failed: stop");
        return false;
    }
    // The server lists the newest item first; the oldest is applied first.
    for (qsizetype index = list.size() - 1; index >= 0; --index) {
        QVariantMap item = list.at(index).toMap();
        const bool applied = syncHistoryItem(item);
        // What the item changed on disk is on the device before its rows
        // and before the position passes it; the next item reads those rows.
        if (!commitLandings() || !applied)
            return false;
        histId = item.value(QStringLiteral("histid")).toString();
        SyncDatabase::instance()->setHistId(diskId, histId);
        if (index > 0 && stopRequested) {
            qDebug("syncHistory failed: stop");
            return false;
        }
    }
    return true;
}

bool SyncManager::syncHistoryItem(QVariantMap &item)
{
    const QString histid = readKey(item, "histid");
    const QString acttype = readKey(item, "acttype");
    const QString taskyn = readKey(item, "taskyn");
    qWarning("h: %s, %s, %s", utf8(histid).constData(), utf8(acttype).constData(), utf8(taskyn).constData());
    if (!sameText(taskyn, QStringLiteral("N")))
        return true;   // not for the client to apply

    const int action = historyActionCode(acttype);
    // A full walk that follows a failure of this item reports it.
    fullSyncReason = acttype;
    HistoryItemActions actions(*this);
    switch (action) {
    case FetchNew:
    case FetchChanged:
    case FetchCopied:
    case FetchRestored:
        return actions.fetchFile(action, item);
    case FileMoved:
        return actions.moveFile(item);
    case FileRemoved:
        return actions.removeFile(item);
    case FileRenamed:
        return actions.renameFile(item);
    case FolderCreated:
    case FolderCreatedAgain:
    case FolderCopied:
    case SharedFolderAdded:
        return actions.createFolder(action, item);
    case FolderMoved:
        return actions.moveFolder(item);
    case FolderRemoved:
        return actions.removeFolder(item);
    case FolderRenamed:
    case FolderRenamedOnDisk:
        return actions.renameFolder(action, item);
    case RecycleBin:
        qDebug("syncHistoryItem recyclebin is ignored");
        return true;
    case FolderShared:
    case FolderNotShared:
        return actions.markShared(action, item);
    case ShareMovedOrWithdrawn:
        return actions.moveShare(item);
    case ShareChanged:
        qDebug("syncHistoryItem this share is ignored");
        return true;
    case Dummy:
        qDebug("syncHistoryItem dummy is ignored");
        return true;
    case FileBlocked:
        return actions.blockFile(item);
    case FolderFilesBlocked:
        return actions.blockFolderFiles(item);
    default:
        qWarning("h: unknown");
        result.setCode(SyncCode::ProtocolError);
        return false;
    }
}
