#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"

#include "common/utility.h"
#include "platform/folderlisting.h"
#include "store/fileoperations.h"
#include "store/syncdatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>

#include <algorithm>
#include <functional>
#include <vector>

// The local tree walk: one folder's entries on disk against its database
// rows. What changed locally goes to the server (new and changed files, new
// folders, local deletions, letter-case renames), server deletions still
// pending on the local side are carried out, and every sub-folder is walked
// the same way, depth first. A folder's uploads run after its sub-folders.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The service takes files below 4 GiB only; larger ones are left alone.
constexpr qint64 kLargestFileSize = Q_INT64_C(0xFFFFFFFF);

bool sameHash(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray isoTime(const QDateTime &time)
{
    return time.toString(Qt::ISODate).toUtf8();
}

// The database keeps milliseconds. A row written from the file itself holds
// the file's milliseconds; one written from a server time (whole seconds)
// matches a file whose time was set from it, which then has no fraction.
// Both count as the same time, so an unchanged file is never sent again.
// The file's time in milliseconds, as listed: no time-zone work per file.
bool sameModifiedTime(const QDateTime &row, const platform::FolderEntry &file)
{
    if (!row.isValid() || !file.examined)
        return false;
    const qint64 rowMs = row.toMSecsSinceEpoch();
    const qint64 fileMs = file.modifiedMs;
    if (rowMs == fileMs)
        return true;
    return rowMs % 1000 == 0 && fileMs / 1000 == rowMs / 1000 && fileMs >= 0;
}

// A row without a real time: never set, or stored as nothing (0).
bool hasRealTime(const QDateTime &time)
{
    return time.isValid() && time.toMSecsSinceEpoch() > 0 && time.date().year() >= 1900;
}

using platform::FolderEntry;

// The comparison of one folder that exists on the server: its scan, the
// comparison of each scanned entry with its row, the rows that lost their
// local entry, and the uploads.
//
// The scan looks at every entry once (its kind, size and time through the
// open folder) and the folder's rows come in one query. While nothing has
// happened since, an entry that the rows show unchanged is settled from
// that one look. Anything else is looked at afresh and found by its own
// path, as is every entry once the walk has done something that takes
// time or changes rows (a sub-folder's walk, a hash, a request): the
// listing may be old by then.
class LocalFolderWalk
{
public:
    LocalFolderWalk(SyncManager &engine, SyncItem &folder, const QString &localDir)
        : engine(engine), folder(folder), localDir(localDir), db(SyncDatabase::instance())
    {
    }

    bool scan();
    bool compare(UploadBatch &batch);
    bool removeLocallyDeleted();
    bool uploadQueued(UploadBatch &batch);

private:
    bool stopped(const char *where) const;
    bool hashFailed(const QString &path, bool stopsFolder);
    void readRows();
    bool listedRow(const FolderEntry &entry, const QString &relPath, SyncItem &row) const;
    bool listedInAnyCase(const QString &name);
    bool settledFile(const FolderEntry &entry, const SyncItem &row) const;
    QString pathOf(const FolderEntry &entry) const { return joinPath(localDir, entry.name); }
    bool compareNew(const FolderEntry &entry, const QString &relPath, bool isFolder, UploadBatch &batch);
    bool compareFolderRow(const FolderEntry &entry, SyncItem row, UploadBatch &batch);
    bool sendKeptFolder(const FolderEntry &entry, const SyncItem &row, UploadBatch &batch);
    void sendKeptFile(const QString &path, const SyncItem &row, UploadBatch &batch);
    bool compareFileRow(const FolderEntry &entry, SyncItem row, UploadBatch &batch);
    bool newFileAtWaitingName(const FolderEntry &entry, SyncItem row, UploadBatch &batch);
    bool followLetterCase(SyncItem &row, const QString &name, const QString &relPath);
    bool serverStillAsRecorded(const SyncItem &row, bool &keepRow, bool fetchBack);
    bool removeDeletedFolder(const SyncItem &row, const QString &rowPath);
    bool followMovedOnServer(const SyncItem &row, SyncItem server);
    bool settleTransferring(SyncItem &row, bool &settled);
    SyncItem newFileItem(const FolderEntry &entry, const QString &relPath) const;
    void logChange(const SyncItem &row, const FolderEntry &entry) const;

    SyncManager &engine;
    SyncItem &folder;
    const QString localDir;
    SyncDatabase *db;
    std::vector<FolderEntry> entries;
    // The folder's rows by databaseCaseKey of their name, files and folders
    // apart; a key that more than one row holds maps to no row.
    QHash<QString, SyncItem> fileRows;
    QHash<QString, SyncItem> folderRows;
    // The folder's rows as readRows read them, kept for removeLocallyDeleted
    // while the walk has changed none of them.
    QMultiHash<QString, SyncItem> children;
    bool rowsRead = false;
    bool listingFresh = true;
    // The name keys of everything the folder held when it was listed, the
    // entries the scan drops included.
    QSet<QString> listedKeys;
    bool listedAgain = false;
};

bool LocalFolderWalk::stopped(const char *where) const
{
    if (!engine.stopRequested)
        return false;
    qDebug("%s failed: stop", where);
    return true;
}

// An empty hash: the hasher was cancelled by a stop, or the file could not
// be read. A stop ends the walk; an unreadable file is an access error.
bool LocalFolderWalk::hashFailed(const QString &path, bool stopsFolder)
{
    if (engine.stopRequested) {
        qDebug("syncLocalFolderImpl failed: stop hash");
        return false;
    }
    qWarning("failed: read to hash %s", utf8(path).constData());
    engine.result.set(SyncCode::AccessError, path, false, SyncDirection::Upload);
    return !stopsFolder;
}

bool LocalFolderWalk::scan()
{
    // A folder that cannot be read lists what it could, as before.
    std::vector<FolderEntry> listed;
    engine.files.folder().list(localDir, platform::ListingDetail::Sizes, listed);
    entries.reserve(listed.size());
    for (FolderEntry &entry : listed) {
        if (engine.stopRequested)
            break;
        if (!entry.exists)
            continue;
        listedKeys.insert(SyncManager::nameKey(entry.name));
        if (entry.isLink) {
            const QFileInfo link(pathOf(entry));
            if (engine.isInvalidLink(link))
                continue;
            // Nothing outside the sync folder is sent through a link that leaves it.
            if (!engine.files.leadsInside(link.filePath())) {
                qDebug("syncLocalFolderImpl: link out of the sync folder %s", utf8(link.filePath()).constData());
                continue;
            }
        }
        // Named pipes, sockets and devices hold nothing the service keeps:
        // left where they are, never sent.
        if (entry.isSpecial) {
            qWarning("syncLocalFolderImpl: not a file %s", utf8(pathOf(entry)).constData());
            continue;
        }
        const bool isFolder = entry.isDirectory;
        if (isIgnoredName(entry.name, isFolder))
            continue;
        if (!isFolder && entry.size > kLargestFileSize)
            continue;
        if (engine.isPathTooLong(QFileInfo(pathOf(entry)), isFolder))
            continue;
        entries.push_back(std::move(entry));
    }
    return !stopped("syncLocalFolderImpl");
}

void LocalFolderWalk::readRows()
{
    rowsRead = db->childItems(engine.diskId, folder.id, children);
    if (!rowsRead)
        return;   // every entry is then found by its path
    QSet<QString> shared;
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        QHash<QString, SyncItem> &rows = it->isFolder ? folderRows : fileRows;
        const QString key = databaseCaseKey(it->name);
        if (rows.contains(key))
            shared.insert((it->isFolder ? QLatin1Char('D') : QLatin1Char('F')) + key);
        rows.insert(key, *it);
    }
    for (const QString &key : std::as_const(shared))
        (key.startsWith(QLatin1Char('D')) ? folderRows : fileRows).remove(key.mid(1));
}

// The row that itemByPath would give for relPath, from the folder's rows:
// false when they hold none (or several) under that path, which leaves the
// question to the database.
bool LocalFolderWalk::listedRow(const FolderEntry &entry, const QString &relPath, SyncItem &row) const
{
    const QHash<QString, SyncItem> &rows = entry.isDirectory ? folderRows : fileRows;
    const auto found = rows.constFind(databaseCaseKey(entry.name));
    if (found == rows.cend() || databaseCaseKey(found->fullPath) != databaseCaseKey(relPath))
        return false;
    row = *found;
    row.fullPath = relPath;
    return true;
}

// Whether the folder holds an entry of this name in any letter case. The
// scan's listing tells while nothing has happened since; after that the
// folder is listed once more, once for all the names asked about.
bool LocalFolderWalk::listedInAnyCase(const QString &name)
{
    if (!listingFresh && !listedAgain) {
        listedAgain = true;
        listedKeys.clear();
        std::vector<FolderEntry> now;
        engine.files.folder().list(localDir, platform::ListingDetail::Kinds, now);
        for (const FolderEntry &entry : now) {
            if (entry.exists)
                listedKeys.insert(SyncManager::nameKey(entry.name));
        }
    }
    return listedKeys.contains(SyncManager::nameKey(name));
}

// A file that compareFileRow would leave as it is, decided from the listing.
bool LocalFolderWalk::settledFile(const FolderEntry &entry, const SyncItem &row) const
{
    if (row.status == ItemStatus::Disabled)
        return true;
    if (row.name != entry.name || row.status == ItemStatus::LocalAhead || row.status == ItemStatus::DownloadFailed
        || row.status == ItemStatus::ServerDeleted)
        return false;
    return entry.examined && entry.size == row.size
           && (!engine.localScanRequested || sameModifiedTime(row.modified, entry));
}

bool LocalFolderWalk::compare(UploadBatch &batch)
{
    readRows();
    for (const FolderEntry &scanned : std::as_const(entries)) {
        if (stopped("syncLocalFolderImpl"))
            return false;
        if (listingFresh) {
            const QString relPath = joinPath(folder.fullPath, scanned.name);
            SyncItem row;
            if (listedRow(scanned, relPath, row)) {
                if (!scanned.isDirectory && settledFile(scanned, row))
                    continue;
                if (scanned.isDirectory && row.name == scanned.name && row.status != ItemStatus::Disabled
                    && row.status != ItemStatus::ServerDeleted) {
                    listingFresh = false;
                    if (!compareFolderRow(scanned, row, batch))
                        return false;
                    continue;
                }
            }
        }
        // This entry needs work, which may take time or change rows: from
        // here on the listing and the rows read with it may be old. The
        // entry itself is looked at again right before the work, so that a
        // hash or an upload sees the file as it is now.
        listingFresh = false;
        FolderEntry entry = engine.files.lookAt(pathOf(scanned));
        if (!entry.exists || entry.isSpecial)
            continue;
        entry.name = scanned.name;
        const QString &name = entry.name;
        const bool isFolder = entry.isDirectory;
        const QString relPath = joinPath(folder.fullPath, name);

        SyncItem row;
        if (!db->itemByPath(engine.diskId, relPath, isFolder, row, true)) {
            if (!compareNew(entry, relPath, isFolder, batch))
                return false;
            continue;
        }
        if (row.status == ItemStatus::Disabled)
            continue;
        if (!followLetterCase(row, name, relPath))
            continue;
        if (isFolder ? !compareFolderRow(entry, row, batch) : !compareFileRow(entry, row, batch))
            return false;
    }
    return true;
}

// The row was found without regard to letter case. When the local name
// differs from it only in case, the user renamed the entry: the server gets
// the same rename. False when the rename was refused (the entry waits for
// the next pass).
bool LocalFolderWalk::followLetterCase(SyncItem &row, const QString &name, const QString &relPath)
{
    if (row.name == name || row.name.isEmpty() || row.status == ItemStatus::ServerDeleted)
        return true;
    qWarning("local rename(letter case) %s %s %s", utf8(row.id).constData(), utf8(row.name).constData(),
             utf8(name).constData());
    forgetAnswer(engine.protocol);
    const bool renamed = row.isFolder ? engine.protocol.folderRename(row.id, name)
                                      : engine.protocol.fileRename(row.id, name);
    if (!renamed) {
        if (engine.stopRequested)
            return false;
        qWarning("local failed: rename(letter case) %s %s", utf8(row.id).constData(), utf8(relPath).constData());
        engine.result.set(SyncCode::ProtocolError, engine.localPath(relPath), row.isFolder, SyncDirection::None);
        return false;
    }
    row.name = name;
    row.fullPath = relPath;
    // A folder's rows below take the new path as well.
    engine.applyItem(row, row.isFolder ? 3 : 1);
    return true;
}

bool LocalFolderWalk::compareNew(const FolderEntry &entry, const QString &relPath, bool isFolder,
                                 UploadBatch &batch)
{
    const QString &name = entry.name;
    bool wasIgnored = false;
    SyncItem ignored;
    if (db->ignoredItem(engine.diskId, folder.id, name, ignored)) {
        if (entry.size == ignored.size && sameModifiedTime(ignored.modified, entry)
            && engine.inSharedFolder)
            return true;
        wasIgnored = true;
    }
    engine.setStatusToRoot(folder, ItemStatus::Transfer);

    if (isFolder) {
        qWarning("sync new local folder %s", utf8(relPath).constData());
        SyncItem item(name, true, QString(), QString(), folder.id, 0, 0, QString(), ItemStatus::Transfer,
                      QDateTime::currentDateTime(), QString(), relPath);
        const bool linked = entry.isLink;
        if (linked) {
            qDebug("syncLocalFolderImpl: symbolic link %s", utf8(pathOf(entry)).constData());
            engine.inLinkedFolder = true;
        }
        const bool ok = engine.syncLocalFolder(item);
        if (linked)
            engine.inLinkedFolder = false;
        return ok;
    }

    const QString path = pathOf(entry);
    const qint64 size = entry.size;
    QString hash;
    // A file of a size that a synced file has may be that file moved or
    // copied: the server then moves, renames or copies instead.
    if (size > 0 && db->hasFileOfSize(engine.diskId, quint64(size))) {
        if (!engine.files.canRead(path)) {
            qWarning("failed: access to open new %s", utf8(path).constData());
            engine.result.set(SyncCode::AccessError, path, false, SyncDirection::Upload);
            return false;
        }
        // The move scan may have hashed it in this pass already.
        hash = engine.hasher.sha1HexOnce(path, 5);
        if (hash.isEmpty())
            return hashFailed(path, true);
        QMultiHash<QString, SyncItem> found;
        if (db->findFilesByHash(engine.diskId, hash, quint64(size), found) && !found.isEmpty()) {
            qWarning("found file %s", utf8(relPath).constData());
            // Its row is written before this walk reads the folder's rows
            // for what the user deleted.
            if (engine.syncMovedFile(QFileInfo(path), relPath, folder.fullPath, found))
                return engine.commitLandings();
            const int code = engine.result.code;
            if (code == SyncCode::QuotaExceeded
                || (code == SyncCode::ProtocolError && engine.protocol.httpStatus == 421))
                return false;
        }
    }
    qWarning("upload file(new) %s", utf8(relPath).constData());
    batch.add(hash, newFileItem(entry, relPath), wasIgnored, LocalState::from(path, entry));
    return true;
}

SyncItem LocalFolderWalk::newFileItem(const FolderEntry &entry, const QString &relPath) const
{
    return SyncItem(entry.name, false, QString(), QString(), folder.id, entry.size, 0, QString(),
                    ItemStatus::Transfer, modifiedTime(entry), QString(), relPath);
}

bool LocalFolderWalk::compareFolderRow(const FolderEntry &entry, SyncItem row, UploadBatch &batch)
{
    if (row.status == ItemStatus::ServerDeleted) {
        engine.setStatusToRoot(folder, ItemStatus::Transfer);
        bool kept = false;
        if (!engine.deleteLocalFolder(row, kept)) {
            if (engine.stopRequested)
                return false;
            qWarning("failed: remove local folder %s", utf8(pathOf(entry)).constData());
            engine.result.set(SyncCode::AccessError, pathOf(entry), false, SyncDirection::None);
            return false;
        }
        return !kept || sendKeptFolder(entry, row, batch);
    }
    const bool linked = entry.isLink;
    if (linked) {
        qDebug("syncLocalFolderImpl: symbolic link %s", utf8(pathOf(entry)).constData());
        engine.inLinkedFolder = true;
    }
    const bool ok = engine.syncLocalFolder(row);
    if (linked)
        engine.inLinkedFolder = false;
    return ok;
}

// What the server delete left of a folder is the user's: the folder is made
// again on the server and everything in it goes up as new, in this walk.
// The rows of the deleted folder name items the server no longer has; they
// go first, so that nothing kept is sent under one of those ids or taken
// for a moved copy of a file recorded there.
bool LocalFolderWalk::sendKeptFolder(const FolderEntry &entry, const SyncItem &row, UploadBatch &batch)
{
    const QString relPath = joinPath(folder.fullPath, entry.name);
    qWarning("upload folder(deleted, kept) %s %s", utf8(row.id).constData(), utf8(relPath).constData());
    engine.applyItem(row, 4);
    engine.keptForSending.append(relPath);
    FolderEntry now = engine.files.lookAt(pathOf(entry));
    if (!now.exists || !now.isDirectory)
        return true;   // gone or replaced since: the next walk sees what is there
    now.name = entry.name;
    return compareNew(now, relPath, true, batch);
}

// A file the server deleted that was saved here since the look the removal
// rested on: it goes up as new, as an edited one does.
void LocalFolderWalk::sendKeptFile(const QString &path, const SyncItem &row, UploadBatch &batch)
{
    FolderEntry now = engine.files.lookAt(path);
    if (!now.exists || now.isDirectory || now.isSpecial)
        return;
    now.name = lastName(row.fullPath);
    qWarning("upload file(deleted, saved since) %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
    engine.keptForSending.append(row.fullPath);
    batch.add(QString(), newFileItem(now, row.fullPath), false, LocalState::from(path, now));
}

void LocalFolderWalk::logChange(const SyncItem &row, const FolderEntry &entry) const
{
    qWarning(" %lld %lld %s %s", static_cast<long long>(row.size), static_cast<long long>(entry.size),
             isoTime(row.modified).constData(), isoTime(modifiedTime(entry)).constData());
}

bool LocalFolderWalk::compareFileRow(const FolderEntry &entry, SyncItem row, UploadBatch &batch)
{
    const QString path = pathOf(entry);
    const QByteArray id = utf8(row.id);
    const QByteArray fullPath = utf8(row.fullPath);

    // The row's file left with a drive: what stands at its name now is
    // another file (a folder and its default file made again), never the
    // waiting item's next version. A row the server deleted takes the file
    // as new below in any case.
    if (row.status != ItemStatus::ServerDeleted && engine.fileLeftWithADrive(row))
        return newFileAtWaitingName(entry, row, batch);

    if (row.status == ItemStatus::LocalAhead) {
        qWarning("upload file(updated) %s %s", id.constData(), fullPath.constData());
        engine.setStatusToRoot(folder, ItemStatus::Transfer);
        batch.add(QString(), row, false);
        return true;
    }
    if (row.status == ItemStatus::DownloadFailed)
        return engine.fetchOwedHere(folder, row);

    QString hash;
    if (entry.size == row.size) {
        if (row.status != ItemStatus::ServerDeleted
            && (!engine.localScanRequested || sameModifiedTime(row.modified, entry)))
            return true;
        if (!engine.files.canRead(path)) {
            qWarning("failed: access to open updated %s %s", id.constData(), fullPath.constData());
            engine.result.set(SyncCode::AccessError, path, false, SyncDirection::Upload);
            return true;
        }
        if (row.status == ItemStatus::ServerDeleted) {
            hash = engine.hasher.sha1Hex(path, -1, 5);
            if (hash.isEmpty())
                return hashFailed(path, false);
            if (sameHash(hash, row.hash)) {
                // The local copy is the one the server deleted: removed only
                // while it is still the file the listing saw and the hash read.
                engine.setStatusToRoot(folder, ItemStatus::Transfer);
                qWarning("delete local file: %s", fullPath.constData());
                switch (engine.files.removeAsDecided(LocalState::from(path, entry).withHash(hash))) {
                case SyncFolderFiles::Step::Done:
                    engine.result.deletedFiles.add(path);
                    // With the folder's batch, once the removal is on the
                    // device: a cut before brings the file back, which the
                    // row still names as deleted on the server.
                    engine.applyAfterFlush(row, 4);
                    break;
                case SyncFolderFiles::Step::Kept:
                    sendKeptFile(path, row, batch);
                    break;
                case SyncFolderFiles::Step::Failed:
                    qWarning("failed: remove local file %s", utf8(path).constData());
                    engine.result.set(SyncCode::AccessError, path, false, SyncDirection::None);
                    engine.owedRemovals.append(row);
                    break;
                }
                return true;
            }
        } else if (!hasRealTime(row.modified)) {
            hash = engine.hasher.sha1Hex(path, -1, 5);
            if (hash.isEmpty())
                return hashFailed(path, false);
            if (sameHash(hash, row.hash)) {
                row.modified = modifiedTime(entry);
                engine.applyItem(row, 0);
                return true;
            }
        }
    }

    // Changed.
    if (row.status == ItemStatus::ServerDeleted) {
        // Edited here after the server deleted it: it goes up as a new file;
        // the old row stays until the pass removes the deleted rows.
        qWarning("upload file(deleted) %s %s", id.constData(), fullPath.constData());
        logChange(row, entry);
        engine.setStatusToRoot(folder, ItemStatus::Transfer);
        engine.keptForSending.append(row.fullPath);
        batch.add(hash, newFileItem(entry, row.fullPath), false, LocalState::from(path, entry));
        return true;
    }
    // The user's file at the name of one owed here is a conflict known now.
    // A row left transferring with no upload recorded at its place is a
    // download that never landed (refused, failed, or cut by the end of a
    // run): owed as well, whatever this run remembers of it, and never sent
    // over the server's version.
    if (row.status == ItemStatus::Transfer
        && (engine.filesNotCome.contains(row.id) || !engine.uploads.leftAt(row.fullPath)))
        return engine.fetchOwedHere(folder, row);
    if (row.status == ItemStatus::Transfer) {
        qWarning("upload file(transferring) %s %s", id.constData(), fullPath.constData());
        QVariantMap answer;
        forgetAnswer(engine.protocol);
        if (!engine.protocol.metaDataQuery(row.id, answer, false)) {
            if (stopped("syncLocalFolderImpl"))
                return false;
            qWarning("skip upload file(metadata fail) %s %s", id.constData(), fullPath.constData());
            engine.result.set(SyncCode::ProtocolError, engine.localPath(row.fullPath), false, SyncDirection::None);
            return true;
        }
        const SyncItem server(answer.value(QStringLiteral("metaInfo")).toMap(), row.fullPath);
        // The server took this client's own upload before a run ended
        // without its answer: the row takes it, and a save since goes up.
        switch (engine.leftByEndedRun(server, &row)) {
        case SyncManager::LeftByEndedRun::Stopped:
            return !stopped("syncLocalFolderImpl");
        case SyncManager::LeftByEndedRun::UploadTaken:
        case SyncManager::LeftByEndedRun::UploadNotTaken:
            if (!db->itemById(engine.diskId, row.id, false, row) || row.status != ItemStatus::LocalAhead)
                return true;
            engine.setStatusToRoot(folder, ItemStatus::Transfer);
            batch.add(QString(), row, false);
            return true;
        case SyncManager::LeftByEndedRun::DownloadNotLanded:
        case SyncManager::LeftByEndedRun::Nothing:
            break;
        }
        if (!sameHash(server.hash, row.hash) || server.size != row.size) {
            qWarning("skip upload file(downloading) %s %s %s %s %lld %lld %s %s", id.constData(),
                     fullPath.constData(), utf8(server.hash).constData(), utf8(row.hash).constData(),
                     static_cast<long long>(server.size), static_cast<long long>(row.size),
                     utf8(server.revisionId).constData(), utf8(row.revisionId).constData());
            engine.result.set(SyncCode::ProtocolError, engine.localPath(row.fullPath), false, SyncDirection::None);
            return true;
        }
    }
    qWarning("upload file(updated) %s %s", id.constData(), fullPath.constData());
    logChange(row, entry);
    engine.setStatusToRoot(folder, ItemStatus::Transfer);
    batch.add(hash, row, false, LocalState::from(path, entry));
    return true;
}

// A file at the name of a row whose file waits for a drive away. Holding
// the row's bytes, it is a copy of that file: nothing to send. Otherwise it
// goes up as a new item: at its name where the server moved the waiting
// item away since (the row follows the server, as it does while it waits),
// else under a conflict name beside the waiting item, which keeps its name,
// id and bytes in the cloud until its drive is back.
bool LocalFolderWalk::newFileAtWaitingName(const FolderEntry &entry, SyncItem row, UploadBatch &batch)
{
    const QString path = pathOf(entry);
    const QString relPath = joinPath(folder.fullPath, entry.name);
    if (entry.size == row.size) {
        const QString hash = engine.hasher.sha1Hex(path, -1, 5);
        if (hash.isEmpty())
            return hashFailed(path, false);
        if (sameHash(hash, row.hash))
            return true;
    }
    SyncItem server;
    MissingEntry::Server side = MissingEntry::Server::AsRecorded;
    if (!engine.weighServerSide(row, false, server, side))
        return !stopped("syncLocalFolderImpl");
    if (side == MissingEntry::Server::Unknown) {
        qWarning("skip upload file(metadata fail) %s %s", utf8(row.id).constData(), utf8(relPath).constData());
        engine.result.set(SyncCode::ProtocolError, path, false, SyncDirection::None);
        return true;
    }
    SyncItem parent;
    if (side == MissingEntry::Server::Moved && db->itemById(engine.diskId, server.parentId, true, parent)) {
        server.fullPath = joinPath(parent.fullPath, server.name);
        if (engine.waitsForMovedRow(row, server)) {
            qWarning("upload file(new, the waiting item moved away) %s", utf8(relPath).constData());
            engine.setStatusToRoot(folder, ItemStatus::Transfer);
            batch.add(QString(), newFileItem(entry, relPath), false, LocalState::from(path, entry));
            return true;
        }
    }
    QString kept;
    if (!engine.keepBesideWaitingRow(row, path, kept))
        return !engine.stopRequested;
    FolderEntry now = engine.files.lookAt(kept);
    if (!now.exists || now.isDirectory || now.isSpecial)
        return true;   // gone or replaced since: the next walk sees what is there
    now.name = lastName(kept);
    const QString keptRel = joinPath(folder.fullPath, now.name);
    qWarning("upload file(new, beside a row that waits for a drive) %s", utf8(keptRel).constData());
    engine.setStatusToRoot(folder, ItemStatus::Transfer);
    batch.add(QString(), newFileItem(now, keptRel), false, LocalState::from(kept, now));
    return true;
}

// An edit elsewhere wins over a delete here: a locally deleted file is
// deleted on the server only while the server still has the revision the
// row records, at the row's place. A changed server copy comes down again
// instead, and one the server moved since the row (another device's move,
// or this client's own whose row a run that ended never wrote) is
// followed. fetchBack: the file waited for a drive that is back without
// it; the server's copy comes down whatever it is. keepRow is set when the
// row must stay (the server copy came down, or the server could not be
// asked).
bool LocalFolderWalk::serverStillAsRecorded(const SyncItem &row, bool &keepRow, bool fetchBack)
{
    keepRow = false;
    SyncItem server;
    MissingEntry::Server side = MissingEntry::Server::AsRecorded;
    if (!engine.weighServerSide(row, false, server, side))
        return false;
    const MissingEntry::Answer weighed = MissingEntry::weigh(side, fetchBack);
    switch (weighed.verdict) {
    case MissingEntry::Verdict::UsersDelete:
        return true;
    case MissingEntry::Verdict::Settled:
        if (side == MissingEntry::Server::Gone)
            return true;   // already gone there; the delete below finds it so
        qWarning("skip delete server file(metadata fail) %s %s", utf8(row.id).constData(),
                 utf8(row.fullPath).constData());
        engine.result.set(SyncCode::ProtocolError, engine.localPath(row.fullPath), false, SyncDirection::None);
        keepRow = true;
        return true;
    case MissingEntry::Verdict::FollowServer:
        keepRow = true;
        return followMovedOnServer(row, server);
    case MissingEntry::Verdict::WaitsForDrive:
    case MissingEntry::Verdict::FetchBack:
        break;
    }
    if (side == MissingEntry::Server::AsRecorded)
        qWarning("download file(not on the drive it waited for): %s %s", utf8(row.id).constData(),
                 utf8(row.fullPath).constData());
    else
        qWarning("keep server file(changed): %s %s %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData(),
                 utf8(server.revisionId).constData(), utf8(row.revisionId).constData());
    keepRow = true;
    // It comes back where the user had it; a move or rename on the server
    // follows with the history.
    server.name = row.name;
    server.parentId = row.parentId;
    server.isFolder = false;
    // The decision rests on there being no local file.
    const LocalState none = LocalState::absent(engine.reachablePath(row.fullPath));
    if (!engine.download(server, QString(), &none) && engine.stopRequested)
        return false;
    return true;
}

// A missing file the server moved or renamed since its row: the row
// follows the server's item. A file there with the row's bytes is that
// file (nothing comes down); with nothing there, the server's copy comes
// down at its new place; with another file there, the row goes and the
// next walk of the server tree keeps both.
bool LocalFolderWalk::followMovedOnServer(const SyncItem &row, SyncItem server)
{
    SyncItem parent;
    const bool parentKnown = db->itemById(engine.diskId, server.parentId, true, parent);
    SyncItem moved = row;
    moved.parentId = server.parentId;
    moved.name = server.name;
    moved.fullPath = joinPath(parent.fullPath, server.name);
    const QString target = parentKnown ? engine.localPath(moved.fullPath) : QString();
    qWarning("keep server file(moved there): %s %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData(),
             utf8(parentKnown ? moved.fullPath : server.parentId).constData());
    if (!target.isEmpty() && engine.reachablePath(moved.fullPath).isEmpty())
        return true;   // onto a drive that is away: the row waits at its place
    if (target.isEmpty()) {
        engine.applyItem(row, 4);
        engine.result.set(SyncCode::FullSyncNeeded, engine.localPath(row.fullPath), false, SyncDirection::None);
        return true;
    }
    const QString there = engine.findLocalEntry(moved.fullPath);
    if (!there.isEmpty()) {
        const platform::FolderEntry look = engine.files.lookAt(there);
        if (!look.isDirectory && look.size == row.size && SyncManager::fileAsRecorded(server, row)) {
            const QString hash = engine.hasher.sha1Hex(there, -1, 5);
            if (hash.isEmpty() && engine.stopRequested)
                return false;
            if (sameHash(hash, row.hash)) {
                qWarning("found moved file: %s %s", utf8(row.id).constData(), utf8(moved.fullPath).constData());
                engine.applyItem(moved, 0);
                return true;
            }
        }
        engine.applyItem(row, 4);
        engine.result.set(SyncCode::FullSyncNeeded, there, false, SyncDirection::None);
        return true;
    }
    qWarning("download moved server file(missing here) %s %s", utf8(row.id).constData(),
             utf8(moved.fullPath).constData());
    engine.applyItem(row, 4);
    server.isFolder = false;
    server.fullPath = moved.fullPath;
    const LocalState none = LocalState::absent(engine.reachablePath(moved.fullPath));
    if (!engine.download(server, QString(), &none) && engine.stopRequested)
        return false;
    return true;
}

bool LocalFolderWalk::removeLocallyDeleted()
{
    if (!rowsRead || !listingFresh) {
        children.clear();
        rowsRead = db->childItems(engine.diskId, folder.id, children);
    }
    if (!rowsRead) {
        qWarning("failed: query db folder files id %s", utf8(folder.fullPath).constData());
        engine.result.set(SyncCode::LocalStateError, localDir, true, SyncDirection::None);
        return false;
    }
    QList<SyncItem> rows = children.values();
    std::sort(rows.begin(), rows.end(), [](const SyncItem &a, const SyncItem &b) { return a.fullPath < b.fullPath; });

    QSet<QString> scannedNames;
    for (const FolderEntry &entry : std::as_const(entries))
        scannedNames.insert(SyncManager::nameKey(entry.name));

    for (const SyncItem &row : std::as_const(rows)) {
        if (stopped("syncLocalFolderImpl"))
            return false;
        // A file whose upload was left unfinished (LocalAhead, or a run
        // ended while it was under way) and that is gone now was deleted as
        // well; it goes like a synced one, under the same check that the
        // server still holds what its row records. A row left transferring
        // by a download that did not land is no synced file: it comes down,
        // as does one whose download failed (the check below never takes a
        // row of bytes that never landed here for the server's version).
        const bool transferring = row.status == ItemStatus::Transfer && !row.isFolder;
        const bool downloadFailed = row.status == ItemStatus::DownloadFailed && !row.isFolder;
        if (row.status != ItemStatus::InSync && !(row.status == ItemStatus::LocalAhead && !row.isFolder)
            && !transferring && !downloadFailed)
            continue;
        if (scannedNames.contains(SyncManager::nameKey(lastName(row.fullPath))))
            continue;
        const QString rowPath = engine.reachablePath(row.fullPath);
        if (rowPath.isEmpty())
            continue;   // refused and logged by localPath: not applicable
        // Looked at through the folder the pass holds, never by the path.
        const QString parent = rowPath.left(rowPath.lastIndexOf(QLatin1Char('/')));
        if (!engine.localEntryPresent(parent)) {
            qWarning("syncLocalFolderImpl failed(path not exist) : %s", utf8(parent).constData());
            engine.result.set(SyncCode::ProtocolError, rowPath, row.isFolder, SyncDirection::None);
            return false;
        }
        // Dropped by the scan but still there (a never-synced name, a link,
        // a file too large or a path too long), maybe in another case.
        if (engine.localEntryPresent(rowPath) || listedInAnyCase(lastName(row.fullPath)))
            continue;

        // What may have left with a drive inside waits for it; what
        // waited for drives that are back (or whose records ended) and is
        // not on them comes back (see MissingEntry).
        bool fetchBack = false;
        if (engine.waitsForDrive(row, fetchBack, "local"))
            continue;
        engine.setStatusToRoot(folder, ItemStatus::Transfer);
        if (row.isFolder && fetchBack) {
            SyncItem item = row;
            if (!engine.fetchWaitedBack(folder, item, row, rowPath) || !engine.commitLandings())
                return false;
            continue;
        }
        if (row.isFolder) {
            if (!removeDeletedFolder(row, rowPath))
                return false;
            continue;
        }
        SyncItem file = row;
        if (transferring) {
            bool settled = false;
            if (!settleTransferring(file, settled))
                return false;
            if (settled)
                continue;
        }
        bool keepRow = false;
        if (!serverStillAsRecorded(file, keepRow, fetchBack))
            return false;
        if (keepRow)
            continue;
        qWarning("delete server file(local): %s %s", utf8(file.id).constData(), utf8(file.fullPath).constData());
        if (!engine.heldFolderInPlace(rowPath) || !engine.deleteServerFile(file))
            return false;
        engine.applyItem(file, 4);
    }
    return true;
}

// A synced folder the user deleted goes on the server only while the
// server's folder is still what its rows recorded, at their place (weighed
// as a file is). One changed or moved there since stays, and comes down
// again with the next full walk, which this result asks for; its rows go,
// so that walk takes it for new.
bool LocalFolderWalk::removeDeletedFolder(const SyncItem &row, const QString &rowPath)
{
    SyncItem server;
    MissingEntry::Server side = MissingEntry::Server::AsRecorded;
    if (!engine.weighServerSide(row, false, server, side))
        return false;
    const MissingEntry::Answer weighed = MissingEntry::weigh(side, false);
    switch (weighed.verdict) {
    case MissingEntry::Verdict::UsersDelete:
        break;
    case MissingEntry::Verdict::Settled:
        if (side == MissingEntry::Server::Gone) {
            qWarning("server folder gone already: %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
            engine.applyItem(row, 4);
            return true;
        }
        qWarning("skip delete server folder(metadata fail) %s %s", utf8(row.id).constData(),
                 utf8(row.fullPath).constData());
        engine.result.set(SyncCode::ProtocolError, rowPath, true, SyncDirection::None);
        return true;
    case MissingEntry::Verdict::FollowServer:
    case MissingEntry::Verdict::FetchBack:
    case MissingEntry::Verdict::WaitsForDrive:
        qWarning("keep server folder(%s): %s %s", utf8(weighed.reason).constData(), utf8(row.id).constData(),
                 utf8(row.fullPath).constData());
        if (!engine.heldFolderInPlace(rowPath))
            return false;
        engine.applyItem(row, 4);
        engine.result.set(SyncCode::FullSyncNeeded, rowPath, true, SyncDirection::None);
        return true;
    }
    qWarning("delete server folder(local): %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
    if (!engine.heldFolderInPlace(rowPath) || !engine.deleteServerFolder(row))
        return false;
    engine.applyItem(row, 4);
    return true;
}

// A file row left transferring when a run ended, whose file is not here.
// A download that did not land recorded no file: the server's comes down
// whole (a file gone there takes its row along). An upload the server took
// before the run ended makes the row the server's version, which the user
// deleted since. settled is set when nothing more is to be done for the
// row; otherwise row is what the delete on the server is decided on.
bool LocalFolderWalk::settleTransferring(SyncItem &row, bool &settled)
{
    settled = false;
    // A file that could not come is asked for only when it may come now.
    if (!engine.mayFetchOwed(row)) {
        settled = true;
        return true;
    }
    QVariantMap answer;
    forgetAnswer(engine.protocol);
    if (!engine.protocol.metaDataQuery(row.id, answer, false)) {
        if (engine.stopRequested)
            return false;
        if (engine.protocol.httpStatus == 404) {
            qWarning("transfer left unfinished, gone on the server: %s %s", utf8(row.id).constData(),
                     utf8(row.fullPath).constData());
            engine.applyItem(row, 4);
            engine.uploads.forget(row.fullPath);
            engine.filesNotCome.remove(row.id);
        } else {
            qWarning("skip transferring file(metadata fail) %s %s", utf8(row.id).constData(),
                     utf8(row.fullPath).constData());
            engine.result.set(SyncCode::ProtocolError, engine.localPath(row.fullPath), false, SyncDirection::None);
        }
        settled = true;
        return true;
    }
    SyncItem server(answer.value(QStringLiteral("metaInfo")).toMap(), row.fullPath);
    const SyncManager::LeftByEndedRun left = engine.leftByEndedRun(server, &row);
    if (left == SyncManager::LeftByEndedRun::DownloadNotLanded) {
        settled = true;
        if (server.id.isEmpty())
            return true;
        qWarning("download file(not landed) %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
        // Where the row has it, under the name the user knows; a move on
        // the server follows with the history.
        server.name = row.name;
        server.parentId = row.parentId;
        server.isFolder = false;
        const LocalState none = LocalState::absent(engine.reachablePath(row.fullPath));
        return engine.download(server, QString(), &none) || !engine.stopRequested;
    }
    switch (left) {
    case SyncManager::LeftByEndedRun::Stopped:
        return false;
    case SyncManager::LeftByEndedRun::UploadTaken:
    case SyncManager::LeftByEndedRun::UploadNotTaken:
        if (!db->itemById(engine.diskId, row.id, false, row))
            settled = true;
        return true;
    case SyncManager::LeftByEndedRun::DownloadNotLanded:
    case SyncManager::LeftByEndedRun::Nothing:
        return true;
    }
    return true;
}

bool LocalFolderWalk::uploadQueued(UploadBatch &batch)
{
    if (stopped("syncLocalFolderImpl"))
        return false;
    if (batch.entries.size() > 1)
        batch.fetchTaskId();
    const QList<UploadEntry> queued = batch.entries;
    // What goes up is on the device before its request: a run that ends
    // (a power cut) after the server's answer and before the rows finds
    // the bytes it sent still here, never an older version to send over
    // them. One flush for the folder's batch, whose files share a drive.
    if (!queued.isEmpty()) {
        const QString first = engine.reachablePath(queued.first().item.fullPath);
        if (!first.isEmpty())
            engine.files.noteSent(first);
        if (!engine.commitLandings())
            return false;
    }
    for (const UploadEntry &entry : queued) {
        if (engine.stopRequested)
            break;
        SyncItem item = entry.item;
        QString hash = entry.hash;
        const LocalState *seen = entry.seen.path.isEmpty() ? nullptr : &entry.seen;
        // A file that could not be read does not stop the others; a drive
        // that did not take what was sent does.
        if (!engine.upload(item, hash, batch, entry.wasIgnored, seen)
            && (engine.result.code != SyncCode::AccessError || engine.flushFailed))
            break;
    }
    if (engine.stopRequested)
        qDebug("syncLocalFolderImpl failed: stop");
    if (engine.uploadsSinceNoti > 0) {
        QVariantMap answer;
        forgetAnswer(engine.protocol);
        engine.protocol.notiCall(folder.id, answer);
        engine.uploadsSinceNoti = 0;
    }
    if (stopped("syncLocalFolderImpl"))
        return false;
    return engine.result.code == SyncCode::Ok || engine.result.code == SyncCode::AccessError;
}

} // namespace

bool SyncManager::syncLocalFolder(SyncItem &folder)
{
    const QString localDir = reachablePath(folder.fullPath);
    if (localDir.isEmpty())
        return true;   // refused and logged by localPath: not applicable
    if (stopRequested) {
        qDebug("syncLocalFolder failed: stop");
        return false;
    }

    if (folder.id.isEmpty() || folder.status == ItemStatus::ServerDeleted) {
        setStatusToRoot(folder, ItemStatus::Transfer);
        QVariantMap answer;
        forgetAnswer(protocol);
        if (!protocol.fileOpsCreateFolder(folder.parentId, folder.name, answer)) {
            if (stopRequested) {
                qDebug("syncLocalFolder failed: stop");
                return false;
            }
            if (protocol.httpStatus == 411) {
                qWarning("ignore local %s", utf8(folder.fullPath).constData());
                folder.status = ItemStatus::Disabled;
                applyItem(folder, 0);
                return true;
            }
            qWarning("failed: create server folder %s", utf8(folder.fullPath).constData());
            result.set(SyncCode::ProtocolError, localDir, true, SyncDirection::None);
            return false;
        }
        SyncItem created(answer.value(QStringLiteral("folder")).toMap(), folder.fullPath);
        if (created.id.isEmpty()) {
            qWarning("failed: create server folder result %s", utf8(folder.fullPath).constData());
            result.set(SyncCode::ProtocolError, localDir, true, SyncDirection::None);
            return false;
        }
        // What was asked for is this folder under its parent, whatever the
        // answer leaves out.
        created.isFolder = true;
        if (created.name.isEmpty())
            created.name = folder.name;
        if (created.parentId.isEmpty())
            created.parentId = folder.parentId;
        // The row is there at once, so the walk below finds its parent.
        created.status = ItemStatus::Transfer;
        folder = created;
        qWarning("create server folder: %s %s", utf8(folder.id).constData(), utf8(folder.fullPath).constData());
        applyItem(folder, 1);
        // Synced once its walk is done, which flushes first: the folder's
        // entry is on the device by then, not only the files inside.
        files.noteSent(localDir);
    }

    // Set for the walk of a shared folder and everything below it; a shared
    // folder inside another one leaves the flag as it found it.
    const bool wasInShared = inSharedFolder;
    if (folder.shared != 0)
        inSharedFolder = true;
    const bool ok = syncLocalFolderImpl(folder);
    inSharedFolder = wasInShared;
    // Work below marks this folder as in progress through a row of its own
    // (a change in a sub-folder marks every folder above it): the status to
    // settle is the one the row holds now, not the one read before the walk.
    SyncItem stored;
    if (!folder.id.isEmpty() && SyncDatabase::instance()->itemById(diskId, folder.id, true, stored))
        folder.status = stored.status;
    if (ok) {
        setItemStatus(folder, ItemStatus::InSync);
        return true;
    }
    if (stopRequested) {
        qDebug("syncLocalFolder failed: stop");
        return false;
    }
    qWarning("failed(local): %s", utf8(folder.fullPath).constData());
    const bool rootKeepsStatus = folder.parentId.isEmpty()
                                 && (result.code == SyncCode::ProtocolError || result.code == SyncCode::AccessError);
    // A folder the server never made has no row to mark.
    if (!rootKeepsStatus && !folder.id.isEmpty())
        setItemStatus(folder, ItemStatus::DownloadFailed);
    return false;
}

bool SyncManager::syncLocalFolderImpl(SyncItem &folder)
{
    const QString localDir = reachablePath(folder.fullPath);
    if (localDir.isEmpty())
        return true;   // refused and logged by localPath: not applicable
    // A drive mounted over the folder since the pass began hides the
    // entries its rows name: they are no delete, and nothing of the drive
    // goes up in their place.
    if (!presence.recordSyncedFolder(localDir, folder.id))
        return true;
    LocalFolderWalk walk(*this, folder, localDir);
    if (!walk.scan())
        return false;

    UploadBatch batch(protocol);
    batch.folderId = folder.id;
    const bool ok = walk.compare(batch) && walk.removeLocallyDeleted() && walk.uploadQueued(batch)
                    && commitLandings();
    // The report of what this folder's uploads did goes on every way out.
    batch.finish();
    // What a run that ended recorded for a file here and this walk did not
    // send again speaks for nothing now: the file is gone, renamed, or no
    // longer what was sent. Once the whole tree is walked, so does a record
    // in a folder that is gone.
    if (ok && !stopRequested) {
        uploads.walkedFolder(folder.fullPath);
        if (folder.parentId.isEmpty())
            uploads.walkedEverything(
                [this](const QString &path) { return !reachablePath(path).isEmpty(); });
    }
    return ok;
}

bool SyncManager::keptChangesWaiting(QString &waiting) const
{
    SyncDatabase *db = SyncDatabase::instance();
    // A row that still waits for its upload (or records none) is not on the
    // server; a file the server refuses is ignored, never waiting.
    const auto fileWaits = [&](const SyncItem &row) {
        return row.id.isEmpty() || row.status == ItemStatus::Transfer || row.status == ItemStatus::LocalAhead
               || row.status == ItemStatus::ServerDeleted;
    };
    std::function<bool(const SyncItem &)> folderWaits = [&](const SyncItem &row) {
        if (row.id.isEmpty() || row.status != ItemStatus::InSync) {
            waiting = row.fullPath;
            return true;
        }
        QMultiHash<QString, SyncItem> children;
        if (!db->childItems(diskId, row.id, children)) {
            waiting = row.fullPath;
            return true;
        }
        for (const SyncItem &child : std::as_const(children)) {
            if (child.isFolder ? folderWaits(child) : fileWaits(child)) {
                if (!child.isFolder)
                    waiting = child.fullPath;
                return true;
            }
        }
        return false;
    };
    for (const QString &relPath : keptForSending) {
        const QString local = findLocalEntry(relPath);
        if (local.isEmpty())
            continue;   // removed since: nothing is left to send
        const bool isFolder = files.lookAt(local).isDirectory;
        SyncItem row;
        if (!db->itemByPath(diskId, relPath, isFolder, row, true)) {
            SyncItem ignored;
            if (!isFolder && db->ignoredByPath(diskId, relPath, ignored))
                continue;
            waiting = relPath;
            return true;
        }
        if (isFolder ? folderWaits(row) : fileWaits(row)) {
            if (!isFolder)
                waiting = relPath;
            return true;
        }
    }
    return false;
}
