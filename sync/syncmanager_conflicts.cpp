#include "sync/syncmanager.h"
#include "sync/downloadlanding.h"
#include "sync/syncmanager_helpers.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "platform/folderlisting.h"
#include "store/diriterator.h"
#include "store/fileoperations.h"
#include "store/localfile.h"
#include "store/syncdatabase.h"

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <vector>

// Local renames and conflicts, deleting local folders removed on the
// server, and the letter-case lookup.
//
// The service treats names that differ only in letter case as one name;
// Linux does not. Every path that comes from the database or the server is
// therefore looked up on disk with findLocalEntry, which also finds an entry
// whose name differs only in case, and every folder is brought to one entry
// per letter-case group before a pass (prepareLocalRename). Wherever a
// choice between entries is made, it follows byte order of the names, never
// the order of a hash or of the directory listing, so every run chooses the
// same entry.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Files of this size or more take no part in the sync.
constexpr qint64 kLargestFile = Q_INT64_C(4294967296);

// Byte order of the names as the file system stores them (UTF-8).
bool byteOrderLess(const QString &a, const QString &b)
{
    return a.toUtf8() < b.toUtf8();
}

// A name the toolkit could not decode from the file system: it cannot be
// carried to the server unchanged, so it is never synced and never touched.
bool hasUndecodableName(const QString &name)
{
    return name.contains(QChar(QChar::ReplacementCharacter));
}

// Names the service never syncs; the engine leaves such entries alone.
bool isNeverSynced(const QString &name, bool isFolder)
{
    return isIgnoredName(name, isFolder) || hasUndecodableName(name);
}

bool isLink(const QString &path)
{
    return isReparsePoint(QFileInfo(path));
}

bool sameHash(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// One entry of a folder taking part in the letter-case grouping.
struct GroupEntry
{
    QString name;
    QFileInfo info;
    bool isFolder = false;
    bool isLink = false;
};

// Whether an entry of a group of several still takes part in it, looked at
// afresh: it is there, and a file below the size limit.
bool staysInGroup(const SyncFolderFiles &files, const GroupEntry &entry)
{
    const platform::FolderEntry now = files.lookAt(entry.info.filePath());
    if (!now.exists)
        return false;
    return entry.isFolder || now.size < kLargestFile;
}

// A download that never finished (the run was killed, or the transfer
// failed before its landing was cleared) leaves its landing folder "dl-..."
// inside ".tctemp". Between passes no transfer of this client runs, and no
// other client syncs this folder, so every landing found as a pass starts
// is a leftover, except one that keeps a part of a download cut short for
// the next download of its revision (keepsPart, see DownloadLanding; the
// pass start lists them, so that a pass that fetched everything it owed
// drops the parts no download took); anything else in ".tctemp" is left
// alone, and ".tctemp" goes only once it is empty. What else it holds is
// told in others.
void removeLeftLandings(const SyncFolderFiles &files, const QString &landingBase, QStringList *others = nullptr,
                        const std::function<bool(const QString &landing)> &keepsPart = {})
{
    std::vector<platform::FolderEntry> landings;
    files.folder().list(landingBase, platform::ListingDetail::Kinds, landings);
    for (const platform::FolderEntry &landing : landings) {
        if (!landing.exists)
            continue;
        const QString path = joinPath(landingBase, landing.name);
        if (landing.isLink || !landing.isDirectory || !landing.name.startsWith(QLatin1String("dl-"))) {
            if (others)
                others->append(path);
            continue;
        }
        if (keepsPart && keepsPart(path))
            continue;
        qWarning("remove unfinished download %s", utf8(path).constData());
        files.removeTree(path);
    }
    files.folder().removeEmptyFolder(landingBase);   // only when nothing is left in it
}

// The local file at target, asked for under relPath in another letter case,
// may be the synced copy of another server entry of the same name group
// (another device added the second name): the server holds both, only one
// of them is synced here, and the local copy is never removed for the other.
bool heldByAnotherEntry(SyncManager &engine, const SyncItem &row, const QFileInfo &target, const QString &relPath)
{
    if (row.id.isEmpty() || row.name != target.fileName() || row.name == lastName(relPath)
        || (row.status != ItemStatus::InSync && row.status != ItemStatus::LocalAhead))
        return false;
    QVariantMap answer;
    forgetAnswer(engine.protocol);
    if (!engine.protocol.metaDataQuery(row.id, answer, false)) {
        if (!engine.stopRequested && engine.protocol.httpStatus == 404)
            return false;   // gone on the server: the copy is free to go
        engine.result.set(SyncCode::ProtocolError, target.filePath(), false, SyncDirection::None);
        return true;
    }
    const SyncItem server(answer.value(QStringLiteral("metaInfo")).toMap());
    if (server.name != row.name || server.parentId != row.parentId)
        return false;
    qWarning("ignore server duplicated file name %s %s", utf8(relPath).constData(),
             utf8(target.filePath()).constData());
    // The walk of the folder syncs one entry of the group.
    engine.result.set(SyncCode::FullSyncNeeded, target.filePath(), false, SyncDirection::None);
    return true;
}

// The empty file the server walk makes for a new server file before its
// download: its row is still transferring and records empty content, and
// the file (seen through the held folder) is still empty.
bool isLeftPlaceholder(const SyncItem &row, const platform::FolderEntry &seen)
{
    return row.status == ItemStatus::Transfer && sameHash(row.hash, emptyContentHash()) && isPlainFileLook(seen)
           && seen.size == 0;
}

} // namespace

QString SyncManager::findLocalEntry(const QString &relPath) const
{
    // Every look goes through the folder the pass holds, never through the
    // path: a sync folder moved, swapped or unmounted during the pass still
    // shows its entries, so nothing looks deleted for it.
    const QString exact = reachablePath(relPath);
    if (exact.isEmpty())
        return QString();   // refused and logged by localPath
    if (localEntryPresent(exact))
        return exact;

    // Walk the cleaned path one name at a time; a name that is not there
    // exactly may be there in another letter case.
    const QString root = QDir::cleanPath(rootPath);
    const QStringList names = exact.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = root;
    for (const QString &name : names) {
        const QString candidate = joinPath(current, name);
        if (localEntryPresent(candidate)) {
            current = candidate;
            continue;
        }
        const QString key = nameKey(name);
        QString match;
        std::vector<platform::FolderEntry> listed;
        files.folder().list(current, platform::ListingDetail::Kinds, listed);
        for (const platform::FolderEntry &entry : listed) {
            // A name read with replacement characters is not the name on
            // disk, nor any name the server holds.
            if (!entry.exists || hasUndecodableName(entry.name))
                continue;
            if (nameKey(entry.name) != key || (!match.isEmpty() && !byteOrderLess(entry.name, match)))
                continue;
            // A link out of the sync folder, a named pipe, a socket or a
            // device is nobody's local copy: it is never renamed to another
            // letter case, nor taken as a conflict.
            if (entry.isSpecial || (entry.isLink && !files.leadsInside(joinPath(current, entry.name))))
                continue;
            match = entry.name;
        }
        if (match.isEmpty())
            return QString();
        current = joinPath(current, match);
    }
    return current;
}

bool SyncManager::localEntryPresent(const QString &path) const
{
    // An entry that could not come back from aside is there all the same,
    // and so is one on the way to a drive that is absent.
    return !path.isEmpty() && presence.of(path) != LocalPresence::Answer::Gone;
}

QString SyncManager::matchLetterCase(const QString &relPath)
{
    const QString exact = reachablePath(relPath);
    if (exact.isEmpty())
        return QString();
    const QString found = findLocalEntry(relPath);
    if (found.isEmpty() || found == exact)
        return found;
    // Only the last name may differ here: the folders above come from the
    // walk, which has already brought them to the server's letter case.
    const auto folderOf = [](const QString &path) { return path.left(path.lastIndexOf(QLatin1Char('/'))); };
    if (folderOf(found) != folderOf(exact))
        return found;
    qWarning("rename by server(letter case): %s %s", utf8(found).constData(), utf8(exact).constData());
    if (!files.rename(found, exact)) {
        qWarning("failed: rename by server(letter case) %s to %s", utf8(found).constData(),
                 utf8(exact).constData());
        return found;
    }
    return exact;
}

bool SyncManager::prepareLocalRename(const QString &relPath)
{
    const QString path = reachablePath(relPath);
    if (path.isEmpty())
        return true;   // refused and logged by localPath

    // Group the folder's entries by letter-case key, leaving out what the
    // service never syncs. The kinds come from the listing; sizes matter
    // only where a group holds several entries, and are read there.
    QMap<QString, QList<GroupEntry>> groups;
    std::vector<platform::FolderEntry> listed;
    files.folder().list(path, platform::ListingDetail::Kinds, listed);
    for (const platform::FolderEntry &found : listed) {
        if (stopRequested)
            break;
        if (!found.exists || found.isSpecial)
            continue;
        if (found.name == QLatin1String(".tctemp") && found.isDirectory && !found.isLink)
            removeLeftLandings(files, joinPath(path, found.name), nullptr, [this](const QString &landing) {
                if (!DownloadLanding::holdsKeptPart(files, landing, partStaleAfterMs))
                    return false;
                partsKept.append(landing);
                return true;
            });
        GroupEntry entry;
        entry.name = found.name;
        entry.info = QFileInfo(joinPath(path, found.name));
        if (found.isLink && (isInvalidLink(entry.info) || !files.leadsInside(entry.info.filePath())))
            continue;   // never synced, so in no letter-case group
        entry.isFolder = found.isDirectory;
        entry.isLink = found.isLink;
        if (isNeverSynced(entry.name, entry.isFolder))
            continue;
        if (isPathTooLong(entry.info, entry.isFolder))
            continue;
        groups[nameKey(entry.name)].append(entry);
    }
    if (stopRequested) {
        qDebug("prepare local failed: stop");
        return false;
    }

    const auto descend = [this, &relPath](const GroupEntry &entry, const QString &name) {
        const bool wasLinked = inLinkedFolder;
        if (entry.isLink)
            inLinkedFolder = true;
        const bool ok = prepareLocalRename(joinPath(relPath, name));
        inLinkedFolder = wasLinked;
        return ok;
    };

    bool ok = true;
    QMultiHash<QString, SyncItem> rows;
    bool rowsRead = false;
    for (auto group = groups.begin(); group != groups.end(); ++group) {
        QList<GroupEntry> &entries = group.value();
        if (entries.size() > 1)
            entries.removeIf([this](const GroupEntry &entry) { return !staysInGroup(files, entry); });
        if (entries.isEmpty())
            continue;
        if (entries.size() == 1) {
            if (entries.first().isFolder && !descend(entries.first(), entries.first().name))
                ok = false;
            continue;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const GroupEntry &a, const GroupEntry &b) { return byteOrderLess(a.name, b.name); });

        if (!rowsRead) {
            SyncDatabase::instance()->childItemsByPath(diskId, relPath, rows);
            rowsRead = true;
        }
        // The entry whose name its database row holds exactly stays; with
        // none (or several), the first in byte order among them.
        int keep = 0;
        for (int i = 0; i < entries.size(); ++i) {
            const auto matches = rows.values(entries.at(i).name);
            const bool exactRow = std::any_of(matches.cbegin(), matches.cend(), [&](const SyncItem &row) {
                return row.isFolder == entries.at(i).isFolder;
            });
            if (exactRow) {
                keep = i;
                break;
            }
        }

        // Conflict names carry the user id inside a shared folder; the flag
        // is decided for this folder alone.
        const bool wasShared = inSharedFolder;
        SyncItem folderRow;
        inSharedFolder = SyncDatabase::instance()->itemByPath(diskId, relPath, true, folderRow, true)
                         && (folderRow.shared != 0 || isInSharedFolder(folderRow));

        for (int i = 0; i < entries.size(); ++i) {
            const GroupEntry &entry = entries.at(i);
            if (i == keep) {
                if (entry.isFolder && !descend(entry, entry.name))
                    ok = false;
                continue;
            }
            markModified();
            const QString newName = conflictName(entry.info);
            const QString from = entry.info.filePath();
            const QString to = joinPath(entry.info.path(), newName);
            qWarning("prepare local rename %s %s", utf8(from).constData(), utf8(newName).constData());
            if (isSafeServerName(newName) && files.rename(from, to)) {
                if (entry.isFolder && !descend(entry, newName))
                    ok = false;
                continue;
            }
            if (stopRequested) {
                qDebug("prepare local failed: stop");
                inSharedFolder = wasShared;
                return false;
            }
            qWarning("prepare local failed: rename %s to %s", utf8(joinPath(relPath, entry.name)).constData(),
                     utf8(newName).constData());
            result.set(SyncCode::AccessError, from, entry.isFolder, SyncDirection::None);
            ok = false;
        }
        inSharedFolder = wasShared;
    }

    if (shellRefreshPending)
        notifyShellChange(path);
    return ok;
}

bool SyncManager::resolveConflict(const QString &relPath, const LocalState &hashed, LocalState *left)
{
    const QString targetPath = findLocalEntry(relPath);
    if (targetPath.isEmpty()) {
        if (left)
            *left = LocalState::of(files, reachablePath(relPath));
        return true;
    }
    // The empty file a drive's pull left at the name of the item it was
    // holds nobody's content: the item's bytes replace it, while it is
    // still that file (see EmptiedFiles).
    LocalState emptied;
    if (left && emptiedByPullAt(relPath, targetPath, emptied)) {
        qWarning("resolve conflict: emptied by the drive's pull, its bytes come over it %s",
                 utf8(relPath).constData());
        *left = emptied;
        return true;
    }
    // What a removal rests on: the caller's look before its hash when it
    // is of this very entry, else one taken here before the hash below. A
    // hash of another entry (the name in another letter case) says nothing
    // of this one.
    const bool hashedHere = hashed.path == targetPath;
    if (!hashed.hash.isEmpty() && !hashedHere)
        qWarning("resolve conflict: a hash of %s is not one of %s", utf8(hashed.path).constData(),
                 utf8(targetPath).constData());
    const LocalState decided = hashedHere ? hashed : LocalState::of(files, targetPath);
    QString hash = hashedHere ? hashed.hash : QString();
    // Whatever the step below does, the entry that was there has left the
    // path (removed, or renamed aside) when it ends well.
    if (left)
        *left = LocalState::absent(reachablePath(relPath));
    const QFileInfo target(targetPath);
    // The kind and size as the held folder shows them, never what another
    // folder put at the path shows.
    const platform::FolderEntry seen = files.lookAt(targetPath);
    const bool isFolder = seen.isDirectory && !seen.isLink;
    markModified();

    // The row of what is there: by its own path first, then by the path
    // asked for (the two differ only in letter case).
    const QString root = QDir::cleanPath(rootPath);
    const QString targetRel = targetPath.size() > root.size() ? targetPath.mid(root.size()) : QStringLiteral("/");
    SyncItem row;
    bool hasRow = SyncDatabase::instance()->itemByPath(diskId, targetRel, isFolder, row, true);
    if (!hasRow && targetRel != relPath)
        hasRow = SyncDatabase::instance()->itemByPath(diskId, relPath, isFolder, row, true);
    if (hasRow)
        row.fullPath = targetRel;
    if (hasRow && !isFolder && heldByAnotherEntry(*this, row, target, relPath))
        return false;
    if (hasRow && !isFolder && isLeftPlaceholder(row, seen)) {
        // Made by a run that ended before its download: nobody's content.
        qWarning("resolve conflict remove placeholder: %s", utf8(relPath).constData());
        switch (files.removeAsDecided(decided.withHash(emptyContentHash()))) {
        case SyncFolderFiles::Step::Done:
            return true;
        case SyncFolderFiles::Step::Kept:
            break;   // written since: kept under a conflict name below
        case SyncFolderFiles::Step::Failed:
            qWarning("resolve conflict failed: remove file %s", utf8(relPath).constData());
            result.set(SyncCode::AccessError, targetPath, false, SyncDirection::None);
            return false;
        }
    }

    bool rename = !hasRow;
    if (hasRow && isFolder) {
        bool kept = false;
        if (!deleteLocalFolder(row, kept)) {
            qWarning("resolveConflict failed: remove folder %s %s", utf8(row.id).constData(),
                     utf8(row.fullPath).constData());
            result.set(SyncCode::AccessError, targetPath, true, SyncDirection::None);
            return false;
        }
        if (!kept) {
            // The rows go once the removal is on the device; written at
            // once, as what follows writes rows of the same place.
            applyAfterFlush(row, 4);
            return commitLandings();
        }
        rename = true;
    } else if (hasRow) {
        if (seen.isLink || seen.size != row.size) {
            rename = true;
        } else {
            if (hash.isEmpty())
                hash = hasher.sha1Hex(targetPath, -1, 5);
            if (hash.isEmpty() && stopRequested) {
                qDebug("resolveConflict failed: stop hash");
                return false;
            }
            qWarning("resolve conflict existing file %s %s %s %s", utf8(row.id).constData(),
                     utf8(row.fullPath).constData(), utf8(row.hash).constData(), utf8(hash).constData());
            // A file that cannot be read is kept under a new name as well.
            rename = !sameHash(row.hash, hash);
        }
        if (!rename) {
            qWarning("resolve conflict remove file: %s", utf8(relPath).constData());
            switch (files.removeAsDecided(decided.withHash(hash))) {
            case SyncFolderFiles::Step::Done:
                applyAfterFlush(row, 4);
                return commitLandings();
            case SyncFolderFiles::Step::Kept:
                rename = true;   // saved since the hash: the user's, kept below
                break;
            case SyncFolderFiles::Step::Failed:
                qWarning("resolve conflict failed: remove file %s", utf8(relPath).constData());
                result.set(SyncCode::AccessError, targetPath, false, SyncDirection::None);
                return false;
            }
        }
    }

    const QString newName = conflictName(target);
    const QString to = joinPath(target.path(), newName);
    qWarning("resolve conflict: rename %s %s", utf8(targetPath).constData(), utf8(newName).constData());
    if (isSafeServerName(newName) && files.rename(targetPath, to))
        return true;
    if (stopRequested) {
        qDebug("resolve conflict failed: stop");
        return false;
    }
    qWarning("resolve conflict failed: rename %s to %s", utf8(relPath).constData(), utf8(newName).constData());
    // Only a row that exists records the failure; none is made up.
    if (hasRow)
        setItemStatus(row, ItemStatus::DownloadFailed);
    result.set(SyncCode::AccessError, targetPath, isFolder, SyncDirection::None);
    return false;
}

bool SyncManager::fileLeftWithADrive(const SyncItem &row) const
{
    SyncItem holder;
    if (!missingEntries.waitingHolder(row, holder))
        return false;
    if (driveWaits.waiting(holder))
        return true;
    for (const QString &drive : driveWaits.drivesOf(holder)) {
        const QString folder = QLatin1Char('/') + driveWaits.folderOf(drive);
        if (row.fullPath.compare(folder, Qt::CaseInsensitive) == 0
            || row.fullPath.startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

bool SyncManager::keepBesideWaitingRow(const SyncItem &row, const QString &path, QString &keptPath)
{
    const QFileInfo file(path);
    const QString newName = conflictName(file);
    keptPath = joinPath(file.path(), newName);
    qWarning("keep beside a row that waits for a drive: %s %s %s", utf8(row.id).constData(),
             utf8(row.fullPath).constData(), utf8(newName).constData());
    markModified();
    if (isSafeServerName(newName) && files.rename(path, keptPath))
        return true;
    if (stopRequested)
        return false;
    qWarning("failed: keep beside a row that waits for a drive %s", utf8(path).constData());
    result.set(SyncCode::AccessError, path, false, SyncDirection::Upload);
    return false;
}

bool SyncManager::syncServerFile(SyncItem &folder, SyncItem &serverItem, SyncItem &dbItem, QFileInfo &local)
{
    // Nothing to fetch when the row is in sync and the server's copy is the
    // one the row describes.
    if ((dbItem.status == ItemStatus::InSync || dbItem.status == ItemStatus::LocalAhead)
        && dbItem.size == serverItem.size) {
        if (serverItem.hash.size() == 40) {
            if (sameHash(serverItem.hash, dbItem.hash)) {
                if (dbItem.revisionId != serverItem.revisionId) {
                    dbItem.revisionId = serverItem.revisionId;
                    applyItem(dbItem, 0);
                }
                return true;
            }
        } else if (dbItem.revisionId == serverItem.revisionId) {
            return true;
        }
    }

    setStatusToRoot(folder, ItemStatus::Transfer);
    qDebug("syncServerFile: download file %s %s %s", utf8(serverItem.id).constData(),
           utf8(serverItem.fullPath).constData(), utf8(dbItem.hash).constData());

    // The local copy: at the server's path, or one that differs from it only
    // in letter case, which then takes the server's case.
    QString localFile = local.filePath();
    if (localFile.isEmpty() || !localEntryPresent(localFile)) {
        localFile = matchLetterCase(serverItem.fullPath);
        local = QFileInfo(localFile.isEmpty() ? reachablePath(serverItem.fullPath) : localFile);
    }

    // The state the download may replace, read before any hash: a save
    // while the file is hashed is then seen when the download lands.
    const QString target = reachablePath(serverItem.fullPath);
    LocalState decided = LocalState::of(files, target);
    if (!localFile.isEmpty()) {
        // Both sides made the same change (or a run ended after the server
        // took an upload and before its row was written): nothing to keep
        // aside, nothing to fetch.
        QString localHash;
        // Recorded as the file was before the hash, and only while it still
        // is that file (or holds those bytes); a save meanwhile is the
        // user's and kept aside below.
        const LocalState hashed = decided.path == localFile ? decided : LocalState::of(files, localFile);
        if (holdsServerVersion(localFile, serverItem, localHash) && files.stillAsDecided(hashed.withHash(localHash))) {
            qWarning("syncServerFile: the local file holds the server's version %s %s",
                     utf8(serverItem.id).constData(), utf8(serverItem.fullPath).constData());
            SyncItem item = serverItem;
            item.status = ItemStatus::InSync;
            item.modified = hashed.modified;
            applyItem(item, 1);
            return true;
        }
        if (localHash.isEmpty() && stopRequested) {
            qDebug("syncServerFile failed: stop hash");
            return false;
        }
        const platform::FolderEntry seen = files.lookAt(localFile);
        if (seen.exists && seen.size == dbItem.size && !seen.isLink && !seen.isDirectory) {
            if (localHash.isEmpty())
                localHash = hasher.sha1Hex(localFile, -1, 5);
            if (localHash.isEmpty() && stopRequested) {
                qDebug("syncServerFile failed: stop hash");
                return false;
            }
            qDebug("syncServerFile: download file(local) %s %s %s %s", utf8(serverItem.id).constData(),
                   utf8(serverItem.fullPath).constData(), utf8(dbItem.hash).constData(),
                   utf8(localHash).constData());
            // Changed since the last sync (or unreadable): keep it aside. A
            // file that holds the server's bytes (saved again since the look
            // above) is no conflict with itself: the download of the same
            // bytes replaces it only while it still holds them.
            if (!sameHash(dbItem.hash, localHash) && !sameHash(serverItem.hash, localHash)) {
                if (!resolveConflict(serverItem.fullPath, hashed.withHash(localHash), &decided))
                    return false;
            } else {
                decided.hash = localHash;   // the synced bytes, which the download replaces
            }
        } else {
            if (!resolveConflict(serverItem.fullPath, hashed, &decided))
                return false;
        }
    }

    SyncItem item = serverItem;
    download(item, dbItem.hash, &decided);
    return !downloadRefused;
}

bool SyncManager::holdsServerVersion(const QString &localFile, const SyncItem &server, QString &localHash)
{
    // Looked at and hashed through the held folder: a folder moved away
    // mid-pass still shows the file this pass has just sent.
    const platform::FolderEntry seen = files.lookAt(localFile);
    if (server.hash.size() != 40 || !isPlainFileLook(seen) || seen.size != server.size)
        return false;
    if (localHash.isEmpty())
        localHash = hasher.sha1Hex(localFile, -1, 5);
    return !localHash.isEmpty() && sameHash(localHash, server.hash);
}

bool SyncManager::deleteLocalFolder(SyncItem folder, bool &kept)
{
    const QString targetPath = findLocalEntry(folder.fullPath);
    if (targetPath.isEmpty()) {
        // A link out of the sync folder in the folder's place stays as well.
        if (isLink(joinPath(rootPath, folder.fullPath)))
            kept = true;
        return true;
    }
    // Only a real folder is emptied: a link stays with everything it leads
    // to, and a file in the folder's place is not this folder.
    if (isLink(targetPath) || !isDirectoryPath(targetPath)) {
        qWarning("delete local folder: kept %s", utf8(targetPath).constData());
        kept = true;
        return true;
    }
    // A drive mounted at the folder itself since the pass began is seen
    // before anything of it is removed: the folder is covered, and the
    // delete waits until the mount goes.
    if (!presence.confirmWriteAt(targetPath)) {
        qWarning("delete local folder: a drive is mounted there, not removed %s", utf8(targetPath).constData());
        return false;
    }
    const QString root = QDir::cleanPath(rootPath);
    folder.fullPath = targetPath.mid(root.size());

    qWarning("delete local folder: %s %s", utf8(folder.id).constData(), utf8(folder.fullPath).constData());
    markModified();
    folder.shared = 0;
    saveShareInfo(folder);

    bool ok = true;
    if (!folder.id.isEmpty()) {
        QMultiHash<QString, SyncItem> children;
        if (!SyncDatabase::instance()->childItems(diskId, folder.id, children)) {
            qWarning("delete local folder failed: query db folder %s %s", utf8(folder.id).constData(),
                     utf8(folder.fullPath).constData());
            result.set(SyncCode::LocalStateError, targetPath, true, SyncDirection::None);
            return false;
        }
        QList<SyncItem> ordered = children.values();
        std::sort(ordered.begin(), ordered.end(),
                  [](const SyncItem &a, const SyncItem &b) { return byteOrderLess(a.name, b.name); });
        for (SyncItem child : ordered) {
            child.fullPath = joinPath(folder.fullPath, child.name);
            if (child.status == ItemStatus::Disabled) {
                qWarning("delete local folder: ignored file %s %s", utf8(child.id).constData(),
                         utf8(child.fullPath).constData());
                continue;
            }
            if (child.isFolder) {
                bool childKept = false;
                if (!deleteLocalFolder(child, childKept))
                    ok = false;
                if (childKept)
                    kept = true;
                continue;
            }
            const QString localFile = findLocalEntry(child.fullPath);
            if (localFile.isEmpty()) {
                qDebug("deleteLocalFolder: file not exist %s %s", utf8(child.id).constData(),
                       utf8(child.fullPath).constData());
                continue;
            }
            // What the removal rests on, read before the hash.
            const LocalState decided = LocalState::of(files, localFile);
            const QFileInfo local(localFile);
            // What the folder walk below keeps anyway is not looked at here.
            if (isNeverSynced(local.fileName(), false) || isReparsePoint(local) || isDirectoryPath(local))
                continue;
            if (child.status == ItemStatus::LocalAhead || !decided.exists || decided.size != child.size
                || decided.modified.toMSecsSinceEpoch() != child.modified.toMSecsSinceEpoch()) {
                qWarning("delete local folder: modified file %s %s %llu %lld %d", utf8(child.id).constData(),
                         utf8(child.fullPath).constData(), static_cast<unsigned long long>(child.size),
                         static_cast<long long>(decided.size), int(statusLetter(child.status)));
                kept = true;
                continue;
            }
            const QString localHash = hasher.sha1Hex(localFile, -1, 5);
            if (localHash.isEmpty() && stopRequested) {
                qDebug("deleteLocalFolder failed: stop hash");
                return false;
            }
            qWarning("delete local folder: delete file %s %s %s %s", utf8(child.id).constData(),
                     utf8(child.fullPath).constData(), utf8(child.hash).constData(), utf8(localHash).constData());
            if (!sameHash(child.hash, localHash)) {
                kept = true;   // changed, or unreadable: never removed unseen
                continue;
            }
            switch (files.removeAsDecided(decided.withHash(localHash))) {
            case SyncFolderFiles::Step::Done:
                result.deletedFiles.add(localFile);
                break;
            case SyncFolderFiles::Step::Kept:
                kept = true;   // saved since the hash
                break;
            case SyncFolderFiles::Step::Failed:
                qWarning("delete local folder: remove file failed %s", utf8(localFile).constData());
                ok = false;
                break;
            }
        }
    }
    if (!ok)
        return false;

    // What is left: the client's markers go with the folder; anything else
    // (a kept file, an entry the database never knew, a name the service
    // never syncs, a link) keeps it.
    QStringList markers;
    std::vector<platform::FolderEntry> left;
    files.folder().list(targetPath, platform::ListingDetail::Kinds, left);
    for (const platform::FolderEntry &entry : left) {
        if (!entry.exists)
            continue;
        const QString path = joinPath(targetPath, entry.name);
        if (entry.name == QLatin1String(".tctemp") && entry.isDirectory && !entry.isLink) {
            // The download landing folder is the client's own, but only its
            // landings are: anything else in it is someone's, and comes back
            // into the folder as a conflict copy, which keeps the folder.
            QStringList others;
            removeLeftLandings(files, path, &others);
            for (const QString &other : others) {
                const QString name = conflictName(QFileInfo(joinPath(targetPath, lastName(other))));
                const QString back = joinPath(targetPath, name);
                if (isSafeServerName(name) && files.rename(other, back))
                    qWarning("delete local folder: kept %s as %s", utf8(other).constData(), utf8(back).constData());
                else
                    qWarning("delete local folder: kept %s", utf8(other).constData());
                kept = true;
            }
            continue;
        }
        if (entry.name == QLatin1String(".tcinfo") && !entry.isLink && !entry.isDirectory)
            markers.append(path);
        else
            kept = true;
    }
    if (kept)
        return true;
    // A mount point stays, with whatever the mount holds still: it is not
    // the engine's to remove, nor a failure of the pass.
    if (files.isMountPoint(targetPath)) {
        qWarning("delete local folder: kept the mount point %s", utf8(targetPath).constData());
        kept = true;
        return true;
    }

    // Remove only what was seen: the markers, then the folder, which the
    // system removes only when it is empty.
    const auto removeFolder = [&]() {
        for (const QString &marker : markers) {
            if (files.lookAt(marker).exists && !files.removeFile(marker))
                return false;
        }
        return files.removeEmptyFolder(targetPath);
    };
    if (!removeFolder()) {
        if (!wait(folderRemoveRetryMs) || !removeFolder())
            return false;
    }
    result.deletedFolders.add(targetPath);
    return true;
}
