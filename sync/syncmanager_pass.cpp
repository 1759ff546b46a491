#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "service/tavosession.h"
#include "store/fileoperations.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QScopeGuard>

#include <algorithm>
#include <functional>

// One sync pass: the root check, the history replay or the full walk of the
// server tree, the shared-folder check, the scan for local moves, the local
// walk, and the catch-up with the history the pass itself produced.

namespace {

// More pending history items than this are not replayed at the end of a
// pass; the next pass walks the server tree.
constexpr int kMaxCatchUpItems = 1000;

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The three log reports of a pass are never waited for; the reply goes
// once it has finished.
void dropReply(QNetworkReply *reply)
{
    if (reply)
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// A count from the account answer that something is divided or paged by: a
// missing, zero or negative value keeps the current one.
int positiveOr(const QVariant &value, int fallback)
{
    const int number = value.toInt();
    return number > 0 ? number : fallback;
}

// Whether a folder may go to the trash as a whole: never an empty or
// relative path, "/", the home folder or any folder other than the sync
// folder the account's registration records.
bool mayTrashSyncFolder(const QString &folder, const QString &diskId)
{
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        return false;
    const QString clean = QDir::cleanPath(folder);
    if (clean == QLatin1String("/") || clean == QDir::cleanPath(QDir::homePath()))
        return false;
    QString storedDisk, syncId, histId, status, recorded;
    if (!SyncDatabase::instance()->getDiskUser(TavoSession::instance()->userId(), storedDisk, syncId, histId, status,
                                               recorded))
        return false;
    if (storedDisk != diskId || recorded.isEmpty() || QDir::cleanPath(recorded) != clean)
        return false;
    // Nor another folder that took the registered one's place.
    const platform::FolderIdentity registered = RegisteredFolder::recorded(clean);
    return !registered.isValid() || registered.names(platform::ConfinedFolder::identityOf(clean));
}

} // namespace

bool SyncManager::holdRegisteredFolder()
{
    // The folder at the path, opened once: from here on every look and
    // every step of the pass goes through this descriptor, never through
    // the path, so a folder moved, swapped or unmounted meanwhile makes
    // nothing look deleted.
    const platform::FolderIdentity found = files.folder().identity();
    if (!found.isValid()) {
        qWarning("sync folder not found: %s", utf8(rootPath).constData());
        files.holdTo(platform::FolderIdentity());
        return false;
    }
    bool older = false;
    const platform::FolderIdentity registered = RegisteredFolder::recorded(rootPath, &older);
    if (registered.isValid()) {
        if (!registered.names(found)) {
            qWarning("sync folder is not the registered one: %s", utf8(rootPath).constData());
            files.holdTo(platform::FolderIdentity());
            return false;
        }
        // Recorded before the marker was kept, or where none could be
        // written then: the folder found to be the registered one is marked
        // now (only while it still stands at the path) and recorded anew.
        platform::FolderIdentity held = found;
        if (older || registered.marker.isEmpty()) {
            const platform::FolderIdentity marked = platform::markFolderAt(rootPath, &found);
            if (marked.isValid() && (older || !marked.marker.isEmpty())
                && RegisteredFolder::record(rootPath, marked)) {
                qWarning("sync folder identity carried over: %s", utf8(rootPath).constData());
                held = marked;
            }
        }
        files.holdTo(held);
        return true;
    }
    // Registered before the identity was kept: the folder is taken as the
    // registered one when it holds what the database knows.
    if (!holdsSyncedNames(files.folder())) {
        qWarning("sync folder holds none of the synced names: %s", utf8(rootPath).constData());
        files.holdTo(platform::FolderIdentity());
        return false;
    }
    const platform::FolderIdentity marked = platform::markFolderAt(rootPath, &found);
    const platform::FolderIdentity held = marked.isValid() ? marked : found;
    RegisteredFolder::record(rootPath, held);
    files.holdTo(held);
    return true;
}

bool SyncManager::holdsSyncedNames(const platform::ConfinedFolder &folder) const
{
    // The database knows nothing in it yet, or at least one of the names it
    // knows at the top is there. An empty folder in place of synced files
    // (a drive that is not mounted) is not the folder.
    QMultiHash<QString, SyncItem> children;
    if (!SyncDatabase::instance()->childItems(diskId, rootId, children) || children.isEmpty())
        return true;
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        if (folder.lookAt(joinPath(rootPath, it->name)).exists)
            return true;
    }
    return false;
}

bool SyncManager::registeredFolderAtPath() const
{
    // Opened for this look only: between passes nothing stays open on the
    // folder's drive.
    platform::ConfinedFolder folder;
    if (rootPath.isEmpty() || !folder.open(QDir::cleanPath(rootPath)))
        return false;
    const platform::FolderIdentity registered = RegisteredFolder::recorded(rootPath);
    if (registered.isValid())
        return registered.names(folder.identity());
    return holdsSyncedNames(folder);
}

bool SyncManager::heldFolderInPlace(const QString &path)
{
    LocalPresence::Reason why = LocalPresence::Reason::None;
    QString where;
    if (presence.confirmInPlace(path, &why, &where))
        return true;
    if (why == LocalPresence::Reason::FolderMoved) {
        qWarning("sync folder left its place during the pass: %s", utf8(where).constData());
        result.set(SyncCode::ChooseDirection, where, true, SyncDirection::None);
    } else {
        qWarning(why == LocalPresence::Reason::MountedOver
                     ? "a drive was mounted over a folder during the pass, covered: %s"
                     : "drive inside the sync folder left its place during the pass: %s",
                 utf8(where).constData());
        result.set(SyncCode::AccessError, where, true, SyncDirection::None);
    }
    return false;
}

void SyncManager::settleRenamesNotConfirmed()
{
    SyncDatabase *db = SyncDatabase::instance();
    const QString root = QDir::cleanPath(rootPath);
    for (const SyncFolderFiles::MadeRename &made : files.renamesNotConfirmed()) {
        const QString fromRel = made.from.mid(root.size());
        const QString toRel = made.to.mid(root.size());
        const QString from = reachablePath(fromRel);
        const QString to = reachablePath(toRel);
        // On a drive inside that is away: asked again once it is back.
        if (from.isEmpty() || to.isEmpty())
            continue;
        const platform::FolderEntry there = files.lookAt(to);
        SyncItem row;
        const bool rowAtTarget = there.exists && db->itemByPath(diskId, toRel, there.isDirectory, row, true);
        const bool rowAtOrigin = there.exists && db->itemByPath(diskId, fromRel, there.isDirectory, row, true);
        if (there.exists && !rowAtTarget && rowAtOrigin && !files.lookAt(from).exists) {
            qWarning("sync: a rename for the server's change never reached its rows, taken back: %s %s",
                     utf8(toRel).constData(), utf8(fromRel).constData());
            if (!files.rename(to, from, true))
                qWarning("sync: failed: rename back %s %s", utf8(toRel).constData(), utf8(fromRel).constData());
        }
        files.forgetRename(made.tag);
    }
}

void SyncManager::nameWhatWent()
{
    if (result.code != SyncCode::AccessError || !QDir::isAbsolutePath(result.message))
        return;
    // Not a file in use: the drive it lies on is what went.
    const QString path = QDir::cleanPath(result.message);
    for (const QString &drive : presence.absentNow().all()) {
        if (isAtOrBelow(path, drive)) {
            result.set(SyncCode::AccessError, drive, true, SyncDirection::None);
            return;
        }
    }
    if (!heldFolderInPlace(path))
        return;
    // A drive that fails a flush now was pulled or cut off: what failed on
    // it is the drive's, never a file in use.
    const QString drive = files.driveFolderOf(path);
    if (path != drive && files.driveFails(path)) {
        qWarning("the drive of %s fails: %s", utf8(path).constData(), utf8(drive).constData());
        result.set(SyncCode::AccessError, drive, true, SyncDirection::None);
    }
}

QList<SyncItem> SyncManager::deletesOwedOnAbsentDrives() const
{
    QList<SyncItem> owed;
    if (!presence.absentNow().any())
        return owed;
    SyncDatabase *db = SyncDatabase::instance();
    // A row marked deleted, and for a folder every row below it (its drop
    // takes them along), parents before their children.
    std::function<void(const QString &, bool)> collect = [&](const QString &folderId, bool deletedAbove) {
        QMultiHash<QString, SyncItem> children;
        if (!db->childItems(diskId, folderId, children))
            return;
        for (const SyncItem &child : std::as_const(children)) {
            const bool deleted = deletedAbove || child.status == ItemStatus::ServerDeleted;
            if (deleted)
                owed.append(child);
            if (child.isFolder)
                collect(child.id, deleted);
        }
    };
    const QString root = QDir::cleanPath(rootPath);
    const QStringList &drives = presence.absentNow().all();
    for (const QString &drive : drives) {
        // A drive below another absent one is walked with it.
        const bool inner = std::any_of(drives.cbegin(), drives.cend(), [&drive](const QString &other) {
            return other != drive && isAtOrBelow(drive, other);
        });
        SyncItem folder;
        if (inner || drive == root || !isAtOrBelow(drive, root)
            || !db->itemByPath(diskId, drive.mid(root.size()), true, folder, true))
            continue;
        const bool deleted = folder.status == ItemStatus::ServerDeleted;
        if (deleted)
            owed.append(folder);
        collect(folder.id, deleted);
    }
    return owed;
}

bool SyncManager::resetLocalCopy()
{
    const QString folder = QDir::cleanPath(rootPath);
    if (existsPath(folder)) {
        if (!mayTrashSyncFolder(folder, diskId)) {
            qWarning("Sync : reset refused for %s", utf8(folder).constData());
            return false;
        }
        // Only ever to the trash: a folder that cannot go there stays, with
        // its rows, and the next pass tries again.
        if (!removeAllFiles(folder, true, true)) {
            sleepMs(resetRetryMs);
            removeAllFiles(folder, true, true);
        }
        if (existsPath(folder)) {
            qWarning("Sync : reset could not move %s to the trash", utf8(folder).constData());
            return false;
        }
    }
    SyncDatabase::instance()->deleteDisk(diskId);
    const QFileInfo info(folder);
    if (!QDir(info.path()).mkdir(info.fileName()))
        qWarning("Sync : reset could not make %s again", utf8(folder).constData());
    else
        RegisteredFolder::record(folder);   // the folder made here is the registered one now
    return true;
}

bool SyncManager::sync(bool full, bool local, bool server)
{
    qWarning("sync start : f%d, l%d, s%d", full ? 1 : 0, local ? 1 : 0, server ? 1 : 0);
    if (stopRequested) {
        qWarning("sync failed: stop");
        return false;
    }

    const int previousCode = result.code;
    result.clear();
    flushFailed = false;
    refusedPlaces.clear();
    files.reopen();
    // The pass holds the folder from here to its end, whichever way it ends.
    const auto letFolderGo = qScopeGuard([this] { files.release(); });
    // Whichever way it ends, a pass that failed at a path whose drive went
    // names that drive (asked while the folder is still held).
    const auto namedWhatWent = qScopeGuard([this] { nameWhatWent(); });
    // Whichever way the pass ends, what landed is recorded once its drive
    // holds it (before the folder is let go).
    const auto landingsCommitted = qScopeGuard([this] { commitLandings(); });
    uploadPath.clear();
    uploads.load();
    hasher.forgetHashes();   // a file's hash is reused within one pass only
    modifiedSignalled = false;
    localScanRequested = local;
    keptForSending.clear();
    const bool localOnly = local && !server;
    notComeThisPass.clear();
    passIsLocalOnly = localOnly;
    // What could not come is fetched by a walk in the next pass that asks
    // for the server's side (the scheduler's retry, a notice) once some of
    // it may come: never a walk per local change, nor per retry while its
    // drive is still short.
    if (walkOwedForNotCome && !localOnly && !stopRequested) {
        if (owedMayComeNow()) {
            qWarning("sync: a walk for what could not come");
            full = true;
        }
        walkOwedForNotCome = full ? false : !filesNotCome.isEmpty();
    }

    SyncDatabase *database = SyncDatabase::instance();
    database->setDiskUserStatus(diskId, QStringLiteral("S"));
    // Every way out of a pass leaves a final letter: one that writes none of
    // its own (a reset, a refused rename, a stop, a full storage) is a
    // failed pass, never one shown as running. The disk is the one the pass
    // began with, also when the account turned out to name another.
    bool succeeded = false;
    const auto finalLetter = qScopeGuard([&succeeded, database, disk = diskId] {
        if (!succeeded)
            database->setDiskUserStatus(disk, QStringLiteral("F"));
    });

    // The root check: the row of the account's root folder, else the row of
    // "/" that a re-initialised cloud left behind.
    SyncItem root;
    if (!database->itemById(diskId, rootId, true, root)) {
        SyncItem oldRoot;
        if (database->itemByPath(diskId, QStringLiteral("/"), true, oldRoot, true)) {
            qWarning("Sync : reset %s, %s %s", utf8(diskId).constData(), utf8(rootId).constData(),
                     utf8(oldRoot.id).constData());
            if (oldRoot.id != rootId && !diskId.isEmpty() && !rootId.isEmpty() && !oldRoot.id.isEmpty()
                && resetLocalCopy()) {
                emit reset();
                result.setCode(SyncCode::CloudReset);
            } else {
                result.setCode(SyncCode::LocalStateError);
            }
            return false;
        }
        root = SyncItem(QStringLiteral("/"), true, QString(), rootId, QString(), 0, 0, QString(), ItemStatus::Unset,
                        QDateTime::currentDateTime(), QString(), QStringLiteral("/"));
        if (!histId.isEmpty()) {
            histId.clear();
            database->setHistId(diskId, histId);
        }
    }

    // Another folder at the path is as good as none: nothing of it is sent,
    // and nothing is removed on the server for what it lacks.
    if (!holdRegisteredFolder()) {
        result.setCode(SyncCode::ChooseDirection);
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        return false;
    }
    // A drive inside that a pass found absent is back: what the server
    // changed below it meanwhile comes with a walk of the server tree.
    if (presence.checkDrives(files, diskId))
        full = true;
    sendMountPointsMovedHere();
    // What vanished as a drive inside left waits for it; whichever way the
    // pass ends, what it learnt of the drives is kept.
    startDriveWaits();
    endCutRecordsHeld();
    bool localTreeWalked = false;
    const auto driveWaitsKept = qScopeGuard([this, &localTreeWalked] { endDriveWaits(localTreeWalked); });
    setFolderIcon(rootPath, 2);

    // What a guarded step had moved aside when a run ended in that moment
    // (or could not put back) goes back before anything acts on the tree;
    // only what the steps recorded, in this sync folder's own journal.
    owedRemovals.clear();
    files.recordAsidesIn(joinPath(appDataPath(), QStringLiteral("aside-%1.journal").arg(QString::fromLatin1(diskId.toUtf8().toHex()))));
    // An entry aside on a drive inside that is absent (or behind a folder
    // on the way to one) stays recorded until the drive is back.
    const auto folderInPlace = [this](const QString &folder) {
        LocalPresence::Reason why = LocalPresence::Reason::None;
        presence.of(folder, &why);
        return why != LocalPresence::Reason::DriveAbsent && why != LocalPresence::Reason::HoldsAbsentDrive;
    };
    if (files.putBackAside(folderInPlace) > 0)
        qWarning("sync: entries stay aside");
    settleRenamesNotConfirmed();

    partsKept.clear();
    const bool prepared = prepareLocalRename(QStringLiteral("/"));
    shellRefreshPending = false;
    if (!prepared)
        return false;
    transientFailure = false;

    // History or walk.
    QString currentHistId;
    bool askedServer = false;   // the history replayed, or the server tree walked
    bool walk = false;
    if (histId.isEmpty()) {
        if (fullSyncReason.isEmpty())
            fullSyncReason = QStringLiteral("FST");
        walk = true;
    } else if (!lastPassOk || full || localOnly) {
        // A local-only pass takes nothing from the server unless it is full.
        walk = true;
    } else {
        if (server) {
            if (!checkServerHistory(currentHistId)) {
                result.setCode(SyncCode::ServerError);
                database->setDiskUserStatus(diskId, QStringLiteral("F"));
                return false;
            }
        } else {
            serverAsync = true;
        }
        fullSyncReason.clear();
        forgetAnswer(protocol);
        if (syncHistory(countHistoryForFullsync)) {
            fullSyncReason.clear();
            askedServer = true;
        } else {
            qDebug("sync error(h)");
            const int code = result.code;
            const int status = protocol.httpStatus;
            const bool fatalStatus = code == SyncCode::ProtocolError
                                     && (status == 500 || status == 501 || status == 502 || status == 503
                                         || status == 550);
            if (code == SyncCode::NetworkError || code == SyncCode::AuthExpired || code == SyncCode::AuthRequired
                || fatalStatus) {
                if (code == SyncCode::ProtocolError && status == 502)
                    transientFailure = true;
                database->setDiskUserStatus(diskId, QStringLiteral("F"));
                return false;
            }
            walk = true;
        }
    }

    if (stopRequested) {
        qWarning("sync failed: stop");
        return false;
    }

    syncSharedFolder();

    inLinkedFolder = false;
    protocol.httpStatus = 0;
    if (!syncLocalFileMoveOrRename(QStringLiteral("/")) && !walk && result.code == SyncCode::ProtocolError
        && protocol.httpStatus == 421)
        return false;   // the user's storage is full
    // The moves' rows are written before the walks read them, once their
    // drives hold the moves; a drive that did not take them ends the pass.
    if (flushFailed || !commitLandings())
        return false;
    // A drive that was away turned up where its folder moved to: what the
    // server changed below it meanwhile comes with a walk of the server
    // tree in this pass, as for a drive back at its place.
    const bool foundBeforeWalk = presence.driveFoundDuringPass();
    if (foundBeforeWalk)
        full = true;

    if (stopRequested) {
        qWarning("sync failed: stop");
        return false;
    }

    if (full || (walk && !localOnly)) {
        if (!refreshAccount(currentHistId))
            return false;
        if (currentHistId == histId && !full) {
            // Nothing changed on the server since the last applied item.
            dropReply(protocol.logCheckedDeleteFiles());
        } else {
            dropReply(protocol.logFullSyncStart(fullSyncReason, histId, previousCode));
            result.setCode(SyncCode::Ok);
            inSharedFolder = false;
            if (!syncServerFolder(root)) {
                qWarning("sync failed: server");
                database->setDiskUserStatus(diskId, QStringLiteral("F"));
                lastPassOk = false;
                return false;
            }
            if (stopRequested) {
                qWarning("sync failed: stop");
                return false;
            }
            if (result.code != SyncCode::Ok) {
                qWarning("sync failed: server(download)");
                database->setDiskUserStatus(diskId, QStringLiteral("F"));
                lastPassOk = false;
                return false;
            }
            // The position moves only past what the device holds.
            if (!commitLandings()) {
                qWarning("sync failed(flush)");
                lastPassOk = false;
                return false;
            }
            histId = currentHistId;
            database->setHistId(diskId, histId);
            dropReply(protocol.logFullSyncEnd());
            askedServer = true;
        }
    }

    inLinkedFolder = false;
    if (!syncLocalFolder(root)) {
        qWarning("sync failed(local)");
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        return false;
    }
    localTreeWalked = !stopRequested;
    // Every row was met: what a lost emptied files' journal held is
    // recorded again by now (recordOwedEmptyFile).
    if (localTreeWalked && result.code == SyncCode::Ok && !presence.absentNow().any())
        emptiedRecords().everyRowMet();

    // The other device's deletes on a drive that is away are owed until the
    // drive is back: dropped now, the file there would have no row then and
    // go up again as new.
    for (const SyncItem &owed : deletesOwedOnAbsentDrives()) {
        const bool listed = std::any_of(owedRemovals.cbegin(), owedRemovals.cend(), [&owed](const SyncItem &row) {
            return row.isFolder == owed.isFolder && row.id == owed.id;
        });
        if (!listed)
            owedRemovals.append(owed);
    }
    database->deleteByStatus(diskId, ItemStatus::ServerDeleted);
    // A removal that failed is still owed: its row stays, so the next pass
    // removes the file again instead of taking it for a new one.
    for (const SyncItem &owed : std::as_const(owedRemovals))
        database->insertItem(diskId, owed);
    owedRemovals.clear();

    // A version the service refused ended only its file; the walk of the
    // server tree the pass asks for keeps both versions.
    if (result.code == SyncCode::Ok && result.refusedVersions.total > 0)
        result.set(SyncCode::FullSyncNeeded, result.refusedVersions.names.constLast(), false, SyncDirection::None);
    // Found by the local walk only, after the server tree was walked: the
    // next pass walks it.
    if (result.code == SyncCode::Ok && !foundBeforeWalk && presence.driveFoundDuringPass())
        result.set(SyncCode::FullSyncNeeded, rootPath, true, SyncDirection::None);
    // The rest synced; a drive inside that was absent is the pass's result.
    if (result.code == SyncCode::Ok && presence.absentNow().any())
        result.set(SyncCode::AccessError, presence.absentNow().all().first(), true, SyncDirection::None);
    // The rest synced; a file that could not come is the pass's result.
    if (result.code == SyncCode::Ok)
        reportNotCome();
    if (result.code != SyncCode::Ok) {
        qWarning("sync failed(error result)");
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        return false;
    }
    if (!sendKeptChanges(root))
        return false;

    if (modifiedSignalled && !catchUpHistory())
        return false;
    if (reportNotCome()) {
        qWarning("sync failed(error result)");
        return false;
    }
    if (!commitLandings()) {
        qWarning("sync failed(flush)");
        return false;
    }
    // The pass worked through the folder it holds: one taken from its path
    // meanwhile (moved, unmounted, even lazily) is no synced sync folder.
    if (!heldFolderInPlace(rootPath)) {
        qWarning("sync failed(sync folder left its place)");
        return false;
    }

    if (askedServer)
        dropLeftParts();
    database->setDiskUserStatus(diskId, QStringLiteral("G"));
    succeeded = true;
    qWarning("sync succeeded");
    lastPassOk = true;
    return true;
}

// What a server delete left in place went up with the local walk; a file
// that changed again while it was sent gets a few more walks. One that
// still is not on the server fails the pass, so the tray never shows it
// synced, and the scheduler's retry sends it later.
bool SyncManager::sendKeptChanges(SyncItem &root)
{
    QString waiting;
    for (int walk = 0; walk < keptResendWalks && keptChangesWaiting(waiting); ++walk) {
        qWarning("sync: kept changes wait to be sent %s", utf8(waiting).constData());
        inLinkedFolder = false;
        if (!syncLocalFolder(root)) {
            qWarning("sync failed(local)");
            return false;
        }
        if (result.code != SyncCode::Ok) {
            qWarning("sync failed(error result)");
            return false;
        }
        waiting.clear();
    }
    if (stopRequested) {
        qWarning("sync failed: stop");
        return false;
    }
    if (!keptChangesWaiting(waiting))
        return true;
    qWarning("sync failed: kept changes not sent %s", utf8(waiting).constData());
    result.set(SyncCode::AccessError, localPath(waiting), false, SyncDirection::Upload);
    return false;
}

bool SyncManager::refreshAccount(QString &currentHistId)
{
    SyncDatabase *database = SyncDatabase::instance();
    QVariantMap account;
    // A stopped or timed-out request must not be read by an older status.
    forgetAnswer(protocol);
    if (!protocol.accountInfo(account)) {
        qWarning("sync failed(acq): ec=%d", protocol.networkError);
        const int status = protocol.httpStatus;
        // Qt reports a proxy's 407 with a network error number below 200
        // although a status came back; a status of 400 or more counts.
        if (protocol.networkError > 199 || status >= 400) {
            qWarning("sync failed(acq) : sc=%d", status);
            if (status == 401)
                result.setCode(SyncCode::AuthExpired);
            else if (status == 402 || status == 407 || status == 410)
                result.setCode(SyncCode::AuthRequired);
            else
                result.setCode(SyncCode::ServerError);
        } else {
            qWarning("sync failed(acq): network error");
            result.setCode(SyncCode::NetworkError);
        }
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        return false;
    }

    const QString accountRoot = account.value(QStringLiteral("rootId")).toString();
    if (accountRoot != rootId) {
        // The next pass finds no row with the new id and resets the copy.
        qWarning("sync failed: root folder changed %s %s", utf8(rootId).constData(), utf8(accountRoot).constData());
        rootId = accountRoot;
        result.setCode(SyncCode::ProtocolError);
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        return false;
    }
    if (account.value(QStringLiteral("diskId")).toString() != diskId) {
        qWarning("sync failed: disk changed");
        diskId.clear();
        result.setCode(SyncCode::LocalStateError);
        return false;
    }

    pushServer = account.value(QStringLiteral("server")).toString();
    pushPort = account.value(QStringLiteral("port")).toString().toInt();
    pushChannel = account.value(QStringLiteral("channel")).toString();
    accountInfoTime = QDateTime::currentDateTime();
    // Counts the engine pages or divides by keep a usable value when the
    // answer leaves them out or gives zero.
    notiCount = qMax(1, account.value(QStringLiteral("notiCount")).toInt());
    insertDummyHistoryInterval = account.value(QStringLiteral("insert_dummy_history_interval")).toInt();
    countHistoryForFullsync = positiveOr(account.value(QStringLiteral("count_history_for_fullsync")),
                                         countHistoryForFullsync);
    syncRetryInterval = account.value(QStringLiteral("sync_retry_interval")).toInt();
    metadataPageLength = positiveOr(account.value(QStringLiteral("length_of_fetched_metadata")), metadataPageLength);

    if (currentHistId.isEmpty() || !serverAsync) {
        if (!checkServerHistory(currentHistId)) {
            result.setCode(SyncCode::ServerError);
            database->setDiskUserStatus(diskId, QStringLiteral("F"));
            return false;
        }
    }
    return true;
}

bool SyncManager::catchUpHistory()
{
    SyncDatabase *database = SyncDatabase::instance();
    // The server applies a client's changes to its history asynchronously;
    // a change made moments ago gets the rest of the wait before the count.
    const qint64 elapsed = QDateTime::currentSecsSinceEpoch() - lastModifiedTime;
    if (elapsed >= 1 && elapsed <= 9999) {
        qDebug("wait db async(%d)", int(elapsed));
        // The seconds are taken from the milliseconds as they are: the wait
        // is the full one less a few milliseconds.
        if (!wait(int(qMax<qint64>(0, qint64(historyCatchUpWaitMs) - elapsed)))) {
            qWarning("sync failed: stop");
            return false;
        }
    }

    QString current;
    if (!checkServerHistory(current)) {
        result.setCode(SyncCode::ServerError);
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        return false;
    }
    int count = 0;
    forgetAnswer(protocol);
    if (!protocol.historyCount(histId, QStringLiteral("ES"), count, serverAsync)) {
        qWarning("sync error(hc)");
        result.setCode(SyncCode::ProtocolError);
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        lastPassOk = false;
        return false;
    }
    if (count > kMaxCatchUpItems) {
        qWarning("sync error(max hc)");
        result.setCode(SyncCode::ProtocolError);
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        lastPassOk = false;
        return false;
    }
    if (count >= 1 && !syncHistory(count)) {
        qWarning("sync error(h2)");
        // A replay that gave up without a code (more items than counted
        // arrived meanwhile, or an item it could not place) still leaves
        // server changes unfetched: the pass has failed, and only a walk
        // catches up.
        if (result.code == SyncCode::Ok && !stopRequested)
            result.setCode(SyncCode::FullSyncNeeded);
        database->setDiskUserStatus(diskId, QStringLiteral("F"));
        lastPassOk = false;
        return false;
    }
    return true;
}
