#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"
#include "sync/localstate.h"
#include "sync/downloadlanding.h"

#include "common/utility.h"
#include "platform/fileinfo.h"
#include "service/filesyncmgr.h"
#include "store/configstore.h"
#include "store/localfile.h"
#include "store/syncdatabase.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// The item transfers of the engine: server-side deletes, the upload and the
// download of one file, and the server's metadata check of one file.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// "Already gone" only from an answer of this request, never after a stop.
bool answeredNotFound(const SyncManager &engine)
{
    return !engine.stopRequested && engine.protocol.httpStatus == 404;
}

// The host of a configured service address ("host" or "host:port").
QString configuredHost(const char *key)
{
    return QUrl(QStringLiteral("http://") + ConfigStore::instance()->value(QString::fromLatin1(key))).host();
}

// The upload address the server offers is used only when it points at one of
// the service's own hosts; anything else would receive the user's files.
QString trustedUploadBase(const QString &offered)
{
    const QUrl url(offered, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QString();
    const QStringList hosts = {configuredHost(ConfigKey::Server), configuredHost(ConfigKey::SyncServer),
                               configuredHost(ConfigKey::UploadServer), configuredHost(ConfigKey::DownloadServer),
                               QUrl(QStringLiteral("http://") + SyncProtocol::apiHost()).host()};
    for (const QString &host : hosts) {
        if (!host.isEmpty() && url.host().compare(host, Qt::CaseInsensitive) == 0)
            return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
                                | QUrl::StripTrailingSlash)
                .toString();
    }
    return QString();
}

// One upload through transfer, ended when no byte moved for limitMs: a
// stalled server never holds the engine (nor a stop) for good.
int sendFile(FileSyncMgr &transfer, int limitMs, const QString &path, const QString &folderId,
             const QString &taskId, const QString &revisionId, bool overwrite)
{
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(limitMs);
    QObject::connect(&idle, &QTimer::timeout, &transfer, [&transfer, &path]() {
        qWarning("upload stalled: %s", utf8(path).constData());
        transfer.interruptDownload();
    });
    QObject::connect(&transfer, &FileSyncMgr::uploadProgress, &idle, [&idle]() { idle.start(); });
    idle.start();
    const int transferResult = transfer.upload(path, folderId, taskId, revisionId, overwrite);
    idle.stop();
    return transferResult;
}

// The ways of an upload, which differ in how their answers are read.
enum class UploadWay { Plain, ConflictRetry, Revision, RevisionFixed };

const char *invalidResponseText(UploadWay way)
{
    switch (way) {
    case UploadWay::Revision:
        return "ufr invalid response %s, %s";
    case UploadWay::RevisionFixed:
        return "uff invalid response %s, %s";
    default:
        return "uf invalid response %s, %s";
    }
}

// The folder of the drive a local path lies on, as the user knows it: the
// mount point of a drive mounted inside the sync folder, else the sync
// folder itself.
QString driveFolderOf(const SyncFolderFiles &files, const QString &rootPath, const QString &path)
{
    const QString root = QDir::cleanPath(rootPath);
    for (QString folder = QFileInfo(path).path(); folder.startsWith(root + QLatin1Char('/'));
         folder = QFileInfo(folder).path()) {
        if (files.folder().isMountPoint(folder))
            return folder;
    }
    return root;
}

// A download writes one file: the item's, named as the server names it,
// inside the sync folder (the name may differ from the path's last part only
// in letter case).
bool isDownloadTarget(const QString &path, const QString &rootPath, const SyncItem &item)
{
    return !path.isEmpty() && path != QDir::cleanPath(rootPath) && isSafeServerName(item.name)
           && QFileInfo(path).fileName().compare(item.name, Qt::CaseInsensitive) == 0;
}

} // namespace

// ---------------------------------------------------------------- deletes

bool SyncManager::deleteServerFile(const SyncItem &item)
{
    forgetAnswer(protocol);
    if (protocol.fileOpsDeleteFile(item.id))
        return true;
    if (answeredNotFound(*this)) {
        qDebug("deleteServerFile fileOpsDeleteFile return 404 %s %s", utf8(item.id).constData(),
               utf8(item.fullPath).constData());
        return true;
    }
    qWarning("delete server file failed: delete file %s %s", utf8(item.id).constData(),
             utf8(item.fullPath).constData());
    result.set(SyncCode::ProtocolError, joinPath(rootPath, item.fullPath), false, SyncDirection::None);
    return false;
}

bool SyncManager::deleteServerFolder(const SyncItem &item)
{
    const QString path = joinPath(rootPath, item.fullPath);
    const QByteArray fullPath = utf8(item.fullPath);
    const auto failed = [&](const char *text, const QString &id) {
        qWarning(text, utf8(id).constData(), fullPath.constData());
        result.set(SyncCode::ProtocolError, path, true, SyncDirection::None);
        return false;
    };

    QString id = item.id;
    if (item.shared == 1) {
        forgetAnswer(protocol);
        if (!protocol.shareDrop(id, false)) {
            if (answeredNotFound(*this)) {
                qDebug("deleteServerFolder shareDrop return 404 %s %s", utf8(id).constData(), fullPath.constData());
                return true;
            }
            return failed("delete server folder failed: drop share %s %s", id);
        }
    } else if (item.shared == 2) {
        QVariantMap answer;
        forgetAnswer(protocol);
        if (!protocol.shareWithdraw(id, answer)) {
            if (answeredNotFound(*this)) {
                qDebug("deleteServerFolder shareWithdraw return 404 %s %s", utf8(id).constData(),
                       fullPath.constData());
                return true;
            }
            return failed("delete server folder failed: withdraw share %s %s", id);
        }
        // The folder has a new id once the share is withdrawn: under the old
        // id inside "data", or as "folderId" there.
        const QVariantMap data = answer.value(QStringLiteral("data")).toMap();
        QString newId = data.value(id).toString();
        if (newId.isEmpty())
            newId = data.value(QStringLiteral("folderId")).toString();
        if (!newId.isEmpty())
            id = newId;
    }

    forgetAnswer(protocol);
    if (protocol.fileOpsDeleteFolder(id))
        return true;
    if (answeredNotFound(*this)) {
        qDebug("deleteServerFolder fileOpsDeleteFolder return 404 %s %s", utf8(id).constData(), fullPath.constData());
        return true;
    }
    const int status = stopRequested ? 0 : protocol.httpStatus;
    if (status != 903 && status != 412)
        return failed("delete server folder failed: delete folder %s %s", id);

    // Shared folders inside: drop each share, then delete once more.
    QVariantList shared;
    forgetAnswer(protocol);
    if (!protocol.shareInfo(id, shared))
        return failed("delete server folder failed: share list %s %s", id);
    for (const QVariant &entry : shared) {
        const QString sharedId = entry.toString();
        forgetAnswer(protocol);
        if (protocol.shareDrop(sharedId, false) || answeredNotFound(*this))
            continue;
        qWarning("delete server folder failed: drop share(in list) %s(%s %s)", utf8(sharedId).constData(),
                 utf8(id).constData(), fullPath.constData());
        result.set(SyncCode::ProtocolError, path, true, SyncDirection::None);
        return false;
    }
    forgetAnswer(protocol);
    if (protocol.fileOpsDeleteFolder(id))
        return true;
    return failed("delete server folder failed: delete folder(has shared) %s %s", id);
}

// ---------------------------------------------------------------- upload

bool SyncManager::upload(SyncItem &item, QString &hash, UploadBatch &batch, bool wasIgnored, const LocalState *seen)
{
    const int oldStatus = item.status;
    uploadStatusBefore = oldStatus;

    // Size, time and hash describe the file as it was before it was sent; a
    // file that changes meanwhile is not recorded as synced.
    const QString path = reachablePath(item.fullPath);
    const LocalState before = LocalState::of(files, path);
    // A hash the walk took holds only while the file is still as the walk
    // saw it; a file changed since is hashed again, or the row would record
    // bytes that were never sent.
    // The walk's look before its hash tells more than the row: an edit that
    // keeps the size and the modification time still moves the change time,
    // and a save by a new file renamed over the name changes the file.
    const bool changedSinceSeen = seen && seen->path == path ? !seen->sameAs(before)
                                  : (!before.exists || before.size != item.size
                                     || before.modified.toMSecsSinceEpoch() != item.modified.toMSecsSinceEpoch());
    if (!hash.isEmpty() && changedSinceSeen) {
        qDebug("upload: %s changed since it was hashed", utf8(item.fullPath).constData());
        hash.clear();
    }
    if (hash.isEmpty() && before.exists && isFileLook(files.lookAt(path)))
        hash = hasher.sha1Hex(path, -1, 5);

    // The bytes this upload sends are recorded before the row shows it under
    // way and before the request: a run that ends before the answer is in
    // the row knows at its next start whether the server's version is the
    // one this upload sent (leftByEndedRun), and a row left transferring
    // with no such record for a download that did not land. The record goes
    // with the answer.
    SyncDatabase *db = SyncDatabase::instance();
    const QString recordedPath = item.fullPath;
    uploads.write(recordedPath, hash, before.size);
    auto answerRecorded = qScopeGuard([&]() { uploads.answered(recordedPath); });
    // What stands again should the drive not take the file sent.
    SyncItem previous;
    const bool hadRow = !item.id.isEmpty() && db->itemById(diskId, item.id, false, previous);
    if (!item.id.isEmpty()) {
        item.status = ItemStatus::Transfer;
        applyItem(item, 1);
    }
    qDebug("upload: %s, %s", utf8(item.id).constData(), utf8(item.fullPath).constData());

    // A version the service refuses is told by the list it lands in.
    const int refusedBefore = result.refusedVersions.total;
    const bool sent = uploadImpl(item, batch, wasIgnored);
    if (sent && uploadAnsweredHook)
        uploadAnsweredHook(path);
    uploadStatusBefore = ItemStatus::Unset;
    emit progress(OperationEnded, QString(), 0, 0, 0);

    if (sent) {
        db->deleteItem(diskId, QString(), false);
        if (item.hash.isEmpty() && !hash.isEmpty())
            item.hash = hash;
        const LocalState after = LocalState::of(files, path);
        bool unchanged = after.sameAs(before) && item.size == after.size && item.modified == after.modified;
        if (!unchanged && after.exists && after.size == item.size && !hash.isEmpty()
            && files.stillAsDecided(before.withHash(hash))) {
            // Only what leaves the bytes changed (a mode, a link, a time, an
            // identical copy saved over it): nothing new to send.
            item.modified = after.modified;
            unchanged = true;
        }
        if (unchanged) {
            item.status = ItemStatus::InSync;
        } else {
            qWarning("upload: %s changed while it was sent", utf8(item.fullPath).constData());
            item.status = ItemStatus::LocalAhead;
        }
        // The row says this device holds what was sent only once its drive
        // does: a save still in memory goes with a cut or a pulled drive,
        // and a row written before would send the loss (a delete, an empty
        // file, the older bytes) over the server's copy. The upload's record
        // stays until then, so a run that ends in between still knows it.
        files.noteSent(path);
        UnflushedRow sentRow;
        sentRow.item = item;
        sentRow.sent = true;
        sentRow.hadRow = hadRow;
        sentRow.before = previous;
        sentRow.recordedUpload = recordedPath;
        unflushedRows.append(sentRow);
        answerRecorded.dismiss();
        ++uploadsSinceNoti;
        if (uploadReplaced)
            ++batch.replacedCount;
        ++batch.uploadCount;
        if (notiCount <= uploadsSinceNoti) {
            QVariantMap answer;
            forgetAnswer(protocol);
            protocol.notiCall(item.parentId, answer);
            uploadsSinceNoti = 0;
        }
        if (!after.exists) {
            result.set(SyncCode::AccessError, path, false, SyncDirection::Upload);
            return false;
        }
        if (unflushedRows.size() >= mostUnflushedLandings)
            return commitLandings();
        return true;
    }

    qDebug("upload failed: %s %d", utf8(item.fullPath).constData(), item.status);
    if (item.status == ItemStatus::Copyrighted || item.status == ItemStatus::Disabled) {
        if (item.status == ItemStatus::Copyrighted && oldStatus != ItemStatus::Disabled) {
            qDebug("ignore copyrighted %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
            result.addRestrictedFile(joinPath(rootPath, item.fullPath));
        }
        applyItem(item, 4);
        if (!db->insertIgnored(diskId, item))
            result.set(SyncCode::LocalStateError, joinPath(rootPath, item.fullPath), false, SyncDirection::None);
        return true;
    }
    if (item.id.isEmpty()) {
        applyItem(item, 4);
        return false;
    }
    item.status = ItemStatus::LocalAhead;
    applyItem(item, 1);
    // A refused version ends only its own file: the edit stays here, ahead
    // of the server, and the rest of the pass is sent.
    return result.refusedVersions.total > refusedBefore;
}

bool SyncManager::uploadImpl(SyncItem &item, UploadBatch &batch, bool wasIgnored)
{
    uploadReplaced = false;
    FileSyncMgr transfer(transferNetwork.manager());
    transfer.files = &files;
    if (uploadPath.isEmpty()) {
        QVariantMap answer;
        forgetAnswer(protocol);
        if (protocol.uploadPathInfo(answer)) {
            const QString offered = answer.value(QStringLiteral("uploadpath")).toString();
            uploadPath = trustedUploadBase(offered);
            if (uploadPath.isEmpty() && !offered.isEmpty())
                qWarning("upload path refused: %s", utf8(offered).constData());
        }
    }
    if (!uploadPath.isEmpty())
        transfer.uploadBase = uploadPath;
    connect(this, &SyncManager::needToStop, &transfer, &FileSyncMgr::interruptDownload, Qt::QueuedConnection);

    const QString path = reachablePath(item.fullPath);
    if (stopRequested) {
        qDebug("upload failed: stop");
        result.set(SyncCode::ProtocolError, joinPath(rootPath, item.fullPath), false, SyncDirection::None);
        return false;
    }
    if (path.isEmpty() || path == QDir::cleanPath(rootPath)) {
        qWarning("upload refused: %s", utf8(item.fullPath).constData());
        result.set(SyncCode::AccessError, joinPath(rootPath, item.fullPath), false, SyncDirection::Upload);
        return false;
    }
    const LocalState sentState = LocalState::of(files, path);
    transferPath = path;
    connect(&transfer, &FileSyncMgr::uploadProgress, this, &SyncManager::onUploadProgress);

    const auto failWith = [&](int code) {
        result.set(code, path, false, SyncDirection::None);
        return false;
    };
    // The service holds a version of the file this item never synced
    // (another device's edit or rename since): the edit here is not sent
    // over it, and no failure of the service is reported. The pass asks
    // for a walk of the server tree, which keeps both versions.
    const auto refusedVersion = [&]() {
        qWarning("upload refused(the server holds another version) %s %s %s", utf8(item.id).constData(),
                 utf8(item.fullPath).constData(), utf8(item.revisionId).constData());
        result.refusedVersions.add(path);
        return false;
    };

    // The success of every way: the answer must name this file.
    const auto succeeded = [&](FileSyncMgr &from, UploadWay way) {
        if (from.fileId.isEmpty() || (!item.id.isEmpty() && item.id != from.fileId)) {
            qWarning(invalidResponseText(way), utf8(item.id).constData(), utf8(from.fileId).constData());
            return failWith(SyncCode::ProtocolError);
        }
        if (item.id.isEmpty()) {
            item.id = from.fileId;
        } else {
            uploadReplaced = true;
            batch.replacedAny = true;
        }
        item.size = sentState.size;
        item.modified = sentState.modified;
        batch.fileId = item.id;
        item.revisionId = from.revisionId;
        item.hash.clear();
        if (wasIgnored && way != UploadWay::RevisionFixed
            && !SyncDatabase::instance()->deleteIgnored(diskId, item.parentId, item.name))
            result.set(SyncCode::LocalStateError, path, false, SyncDirection::None);
        return true;
    };

    // The answer tables; 4135 on the plain way and 4195 on the revision way
    // are taken care of before this.
    const auto settle = [&](FileSyncMgr &from, int answer, UploadWay way) {
        const bool plainWay = way == UploadWay::Plain || way == UploadWay::ConflictRetry;
        switch (answer) {
        case TransferOk:
            return succeeded(from, way);
        case TransferQuotaExceeded:
            return failWith(SyncCode::QuotaExceeded);
        case TransferLocalFileError:
            result.set(SyncCode::AccessError, path, false, SyncDirection::Upload);
            return false;
        case TransferUnauthorized:
            result.setCode(SyncCode::AuthExpired);
            return false;
        case TransferRejected:
            if (!plainWay)
                break;
            item.status = ItemStatus::Disabled;
            return false;
        case TransferDiskFull:
            return failWith(SyncCode::DiskFull);
        case TransferTooManyItems:
            result.setCode(SyncCode::TooManyItems);
            return false;
        case TransferBlockedContent:
            item.status = ItemStatus::Copyrighted;
            return false;
        case TransferRevisionMismatch:
            if (!plainWay || item.id.isEmpty())
                break;
            return refusedVersion();
        default:
            break;
        }
        return failWith(SyncCode::ProtocolError);
    };

    const bool serverDeleted = item.status == ItemStatus::ServerDeleted
                               || uploadStatusBefore == ItemStatus::ServerDeleted;
    if (item.id.isEmpty() || serverDeleted || item.size <= 1024) {
        const int answer = sendFile(transfer, transferInactivityLimitMs, path, item.parentId, batch.taskId,
                                    item.revisionId, !item.id.isEmpty());
        qDebug("upload result = %x, %s, %s", answer, utf8(transfer.fileId).constData(), utf8(path).constData());
        if (answer != TransferConflict)
            return settle(transfer, answer, UploadWay::Plain);

        // The server holds a file of this name. Only a file that was ignored
        // before goes over it, and only while the server's history has not
        // moved since the last applied entry.
        if (!wasIgnored)
            return failWith(SyncCode::ProtocolError);
        QString current;
        if (!checkServerHistory(current)) {
            qDebug("upload conflict check fail(get histid)");
            return failWith(SyncCode::ProtocolError);
        }
        if (current != histId) {
            qDebug("upload conflict check fail(mismatch histid)");
            return failWith(SyncCode::ProtocolError);
        }
        FileSyncMgr retry(transferNetwork.manager());
        retry.files = &files;
        connect(this, &SyncManager::needToStop, &retry, &FileSyncMgr::interruptDownload, Qt::QueuedConnection);
        if (stopRequested)
            return failWith(SyncCode::ProtocolError);
        const int retried = sendFile(retry, transferInactivityLimitMs, path, item.parentId, batch.taskId,
                                     transfer.revisionId, true);
        return settle(retry, retried, UploadWay::ConflictRetry);
    }

    uploadReplaced = true;
    const int answer = sendFile(transfer, transferInactivityLimitMs, path, item.parentId, batch.taskId,
                                item.revisionId, true);
    qDebug("upload result = %x, %s, %s, %s", answer, utf8(transfer.fileId).constData(),
           utf8(item.revisionId).constData(), utf8(path).constData());
    if (answer != TransferRevisionMismatch)
        return settle(transfer, answer, UploadWay::Revision);

    // The server's revision is not ours: overwrite only when the server's
    // file is still the one this item last synced.
    QVariantMap meta;
    forgetAnswer(protocol);
    if (!protocol.metaDataQuery(item.id, meta, false))
        return failWith(SyncCode::ProtocolError);
    const SyncItem server(meta.value(QStringLiteral("metaInfo")).toMap(), item.fullPath);
    const bool sameName = !server.name.isEmpty() && server.name.compare(item.name, Qt::CaseInsensitive) == 0;
    const bool sameRevision = !server.revisionId.isEmpty() && server.revisionId == item.revisionId;
    const bool sameContent = !server.hash.isEmpty() && server.hash.compare(item.hash, Qt::CaseInsensitive) == 0
                             && server.size == item.size;
    if (server.id.isEmpty())
        return failWith(SyncCode::ProtocolError);
    if (!sameName || !(sameRevision || sameContent))
        return refusedVersion();
    if (stopRequested)
        return failWith(SyncCode::ProtocolError);

    uploadReplaced = true;
    const int fixed = sendFile(transfer, transferInactivityLimitMs, path, item.parentId, batch.taskId, QString(),
                               true);
    qDebug("upload result(revision fixed) = %x, %s, %s, %s", fixed, utf8(transfer.fileId).constData(),
           utf8(item.revisionId).constData(), utf8(path).constData());
    return settle(transfer, fixed, UploadWay::RevisionFixed);
}

SyncManager::LeftByEndedRun SyncManager::leftByEndedRun(const SyncItem &server, const SyncItem *row)
{
    if (server.isFolder || (row && row->isFolder))
        return LeftByEndedRun::Nothing;
    // Where this client recorded the upload: the row's place, whatever the
    // server did with the file since, else the path the server shows.
    const QString recordedPath = row ? row->fullPath : server.fullPath;
    const bool transferring = row && row->status == ItemStatus::Transfer;
    if (!uploads.leftAt(recordedPath))
        return transferring ? LeftByEndedRun::DownloadNotLanded : LeftByEndedRun::Nothing;
    // A place this pass does not sync (a drive inside that is absent) tells
    // nothing of the file here yet: the record waits.
    if (recordedPath.isEmpty() || reachablePath(recordedPath).isEmpty())
        return LeftByEndedRun::Nothing;
    // Only a row left transferring was the row of an upload under way; any
    // other row's place holds no such upload. Asked once: the record goes
    // with this answer, unless a stop leaves it to the next pass.
    const bool sent = uploads.sentWhatServerHolds(recordedPath, server);
    bool stopped = false;
    const auto asked = qScopeGuard([&]() {
        if (!stopped)
            uploads.forget(recordedPath);
    });
    if (row && !transferring)
        return LeftByEndedRun::Nothing;

    const QString local = findLocalEntry(recordedPath);
    const platform::FolderEntry look = local.isEmpty() ? platform::FolderEntry() : files.lookAt(local);
    if (!sent && row && server.hash.size() == 40) {
        // The server holds other bytes than those sent: it never took the
        // upload. The row records the version synced before it, whose bytes
        // were here, and what is at its place now is the user's change of
        // it: an edit goes up as the next version, a delete goes to the
        // server (under the check that it still holds that version).
        qWarning("upload left unanswered, not taken by the server: %s %s", utf8(row->id).constData(),
                 utf8(recordedPath).constData());
        SyncItem before = *row;
        before.status = isPlainFileLook(look) ? ItemStatus::LocalAhead : ItemStatus::InSync;
        applyItem(before, 1);
        return LeftByEndedRun::UploadNotTaken;
    }
    if (!sent || server.hash.isEmpty())
        return LeftByEndedRun::Nothing;
    // Nothing but the record says the server's file came from here: it is
    // taken for this client's own only while the file it was sent from is
    // here. Otherwise it is any other device's new file.
    if (!row && !isPlainFileLook(look))
        return LeftByEndedRun::Nothing;
    qWarning("upload answered before the restart: %s %s", utf8(server.id).constData(),
             utf8(recordedPath).constData());

    // The server's version is the one this client sent, at the place this
    // client has it (a rename or move on the server follows as any). The
    // local file is the user's as it is now: synced while it still holds
    // those bytes, ahead of them after a save since (the local walk sends
    // it), and a file deleted since leaves the row synced, so the delete
    // goes up.
    SyncItem taken = server;
    if (row) {
        taken.name = row->name;
        taken.parentId = row->parentId;
    }
    taken.fullPath = recordedPath;
    taken.status = ItemStatus::InSync;
    if (isPlainFileLook(look)) {
        const LocalState seen = LocalState::of(files, local);
        taken.modified = seen.modified;
        taken.status = ItemStatus::LocalAhead;
        if (seen.size == server.size) {
            const QString localHash = hasher.sha1Hex(local, -1, 5);
            stopped = localHash.isEmpty() && stopRequested;
            if (stopped)
                return LeftByEndedRun::Stopped;
            if (localHash.compare(server.hash, Qt::CaseInsensitive) == 0
                && files.stillAsDecided(seen.withHash(localHash)))
                taken.status = ItemStatus::InSync;
        }
    }
    applyItem(taken, 1);
    return LeftByEndedRun::UploadTaken;
}

// ---------------------------------------------------------------- download

bool SyncManager::download(SyncItem &item, const QString &hash, const LocalState *decided)
{
    const QString path = reachablePath(item.fullPath);
    if (!isDownloadTarget(path, rootPath, item)) {
        // A name the sync folder cannot hold is not this engine's to write.
        qWarning("download refused: %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        return true;
    }
    SyncItem previous;
    const bool hadRow = !item.id.isEmpty() && SyncDatabase::instance()->itemById(diskId, item.id, false, previous);

    item.hash = hash;
    item.status = ItemStatus::Transfer;
    // Until the new version lands, the row still describes what is at the
    // name: a run that ends in between finds the synced file as recorded,
    // never as a local edit of the new size.
    SyncItem underWay = item;
    if (hadRow && previous.fullPath == item.fullPath) {
        underWay.hash = previous.hash;
        underWay.size = previous.size;
        underWay.revisionId = previous.revisionId;
        underWay.modified = previous.modified;
    }
    // The download decides what the name holds: an upload recorded for it
    // by a run that ended before sending is moot, and must not make this
    // row look like an upload's should this run end too.
    uploads.forget(item.fullPath);
    applyItem(underWay, 1);
    qDebug("download: %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
    // A file that cannot come ends nothing but itself: the result stays as
    // it was, and the file is owed.
    const SyncStatus resultBefore = result;
    const SyncItem wanted = item;
    downloadNotCome = false;
    lastNotCome = FileNotCome();
    const bool done = downloadImpl(item, decided);
    emit progress(OperationEnded, QString(), 0, 0, 0);
    const bool notCome = !done && lastNotCome.code != SyncCode::Ok && !stopRequested && !item.id.isEmpty();
    if (notCome) {
        static_cast<SyncStatus &>(result) = resultBefore;
        lastNotCome.fullPath = item.fullPath;
        lastNotCome.size = item.size;
        noteNotCome(item.id, lastNotCome);
        downloadNotCome = true;
        // Asked for again by itself where the local walk meets its row; one
        // whose folder is not a folder here (gone, moved, a file in its
        // place) has no row the walk meets: only a walk of the server tree
        // brings it, once.
        const QString target = reachablePath(item.fullPath);
        const platform::FolderEntry parent = files.lookAt(QFileInfo(target).path());
        if (target.isEmpty() || !parent.exists || !parent.isDirectory || parent.isLink)
            walkOwedForNotCome = true;
    }

    if (!done) {
        // Nothing of it is at the name (a part never lands): the row goes
        // back to what it was before while that still describes what is
        // there (a placeholder's row stays transferring, so a file that
        // never landed is fetched again, never taken for a synced one), and
        // goes where nothing is there any more (a file set aside for the
        // download), so the server's file comes down as new. Nothing is
        // looked at on a drive that left: its rows stay as they were.
        const bool previousThere = hadRow
                                   && (presence.onAbsentDrive(previous.fullPath)
                                       || LocalState::of(files, reachablePath(previous.fullPath)).exists);
        const bool bytesHere = previous.status == ItemStatus::InSync || previous.status == ItemStatus::LocalAhead
                               || previous.status == ItemStatus::DownloadFailed;
        if (previousThere && notCome && !previous.isFolder && bytesHere) {
            // The version here stays, its row marked as owing the server's
            // newer one: the user's edit of it is a conflict known now (never
            // sent over the newer revision), and the mark outlives a restart.
            SyncItem kept = previous;
            kept.status = ItemStatus::DownloadFailed;
            applyItem(kept, 0);
        } else if (previousThere) {
            applyItem(previous, 0);
        } else if (notCome) {
            // Nothing is at the name: a row left transferring owes the
            // file (see recordsBytesHeldHere), with the server's size for
            // the room it needs.
            SyncItem owed = wanted;
            owed.status = ItemStatus::Transfer;
            applyItem(owed, 0);
        } else {
            applyItem(underWay, 4);
        }
        if (presence.onAbsentDrive(item.fullPath)) {
            // The drive it goes onto left during the pass: the server's
            // version is owed, fetched once the drive is back.
            qWarning("download: the drive left, waits for its return %s", utf8(item.fullPath).constData());
            return true;
        }
        qDebug("download failed: %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        return false;
    }

    filesNotCome.remove(item.id);
    emptiedRecords().forget(item.id);
    if (item.status == ItemStatus::Disabled) {
        qDebug("file is skipped");
        applyItem(item, 1);
        return true;
    }
    item.status = ItemStatus::InSync;
    // The file that landed, never what is at the name by now: a
    // save right after the landing differs from this record, so
    // the local walk sends it.
    item.modified = QDateTime::fromMSecsSinceEpoch(landedStamp.modifiedNs / 1000000);
    const platform::EntryStamp there = files.folder().stampOf(path);
    if (!landedStamp.exists) {
        item.modified = modifiedTime(files.lookAt(path));
    } else if (!there.sameFile(landedStamp)) {
        // Another file took the name since: the user's, ahead of
        // the version this row records.
        qWarning("download: %s changed right after it landed", utf8(path).constData());
        item.status = ItemStatus::LocalAhead;
        markModified();
    }
    // Written once the drive holds the file: until then the row stays
    // transferring, as it was while the file came.
    applyAfterFlush(item, 1);
    if (serverWalkIds.isEmpty() || unflushedRows.size() >= mostUnflushedLandings)
        return commitLandings();
    return true;
}

void SyncManager::applyAfterFlush(const SyncItem &item, int op)
{
    UnflushedRow row;
    row.item = item;
    row.op = op;
    unflushedRows.append(row);
}

bool SyncManager::commitLandings()
{
    if (unflushedRows.isEmpty() && !files.hasUnflushedWrites())
        return true;
    if (flushHook)
        flushHook();
    QStringList failedAt;
    if (!files.flushWritten(&failedAt)) {
        const int error = errno;
        qWarning("failed: the drive did not take what the pass wrote (%s): %lld rows stay as they were",
                 strerror(error), static_cast<long long>(unflushedRows.size()));
        flushFailed = true;
        // A sent file's row goes back to what it was before the upload, the
        // move or the copy (or none): the drive may have lost the save or
        // the file moved onto it, so the server's copy is fetched again, or
        // both are kept, never replaced by what is left here. An upload's
        // record goes: it was answered.
        const QList<UnflushedRow> rows = std::exchange(unflushedRows, {});
        bool walkNext = false;
        for (const UnflushedRow &row : rows) {
            if (!row.sent)
                continue;
            if (row.hadRow)
                applyItem(row.before, 0);
            // The drive may keep the moved file's name without its bytes:
            // an empty file found there is the item's, its bytes owed, never
            // the user's content (see EmptiedFiles).
            if (row.moved && !row.item.isFolder) {
                EmptiedFiles::Emptied cut;
                cut.id = row.item.id;
                cut.fullPath = row.item.fullPath;
                cut.found = LocalState::absent(reachablePath(row.item.fullPath));
                if (!cut.found.path.isEmpty())
                    emptiedRecords().record(cut);
            }
            if (!row.recordedUpload.isEmpty())
                uploads.answered(row.recordedUpload);
            walkNext = walkNext || row.moved;
        }
        // The walk finds the moved file where the server has it and fetches
        // it there, also after a restart.
        if (walkNext && !histId.isEmpty()) {
            histId.clear();
            SyncDatabase::instance()->setHistId(diskId, histId);
        }
        // The drive went, not a file of it.
        const QString drive = failedAt.isEmpty() || failedAt.first().isEmpty()
                                  ? QDir::cleanPath(rootPath)
                                  : files.driveFolderOf(failedAt.first());
        if (result.code == SyncCode::Ok || result.code == SyncCode::AccessError)
            result.set(SyncCode::AccessError, drive, true, SyncDirection::Download);
        return false;
    }
    const QList<UnflushedRow> rows = std::exchange(unflushedRows, {});
    if (rows.isEmpty()) {
        files.confirmRenames();
        return true;
    }
    SyncDatabase *db = SyncDatabase::instance();
    const bool together = db->beginTransaction();
    for (const UnflushedRow &row : rows) {
        applyItem(row.item, row.op);
        if (row.sent && !row.recordedUpload.isEmpty())
            uploads.answered(row.recordedUpload);
    }
    if (together && !db->commitTransaction()) {
        db->rollbackTransaction();
        result.set(SyncCode::LocalStateError, rootPath, true, SyncDirection::None);
        return false;
    }
    // The renames for the server are in their rows now: no longer only
    // the engine's record speaks for them.
    files.confirmRenames();
    return true;
}

bool SyncManager::downloadImpl(SyncItem &item, const LocalState *decidedAt)
{
    const QString target = reachablePath(item.fullPath);
    // A download keeps a manager of its own: on a kept-alive connection a
    // server that writes the head and the body of a small answer apart
    // holds each one back for the peer's delayed acknowledgement (tens of
    // milliseconds a file), which a fresh connection does not meet.
    FileSyncMgr transfer;
    transfer.files = &files;
    transfer.inactivityLimitMs = transferInactivityLimitMs;
    if (downloadSpaceCheck)
        transfer.freeSpaceCheck = downloadSpaceCheck;
    connect(this, &SyncManager::needToStop, &transfer, &FileSyncMgr::interruptDownload, Qt::QueuedConnection);
    if (stopRequested) {
        qDebug("downloadImpl failed: stop");
        result.set(SyncCode::ProtocolError, joinPath(rootPath, item.fullPath), false, SyncDirection::None);
        return false;
    }
    if (!isDownloadTarget(target, rootPath, item)) {
        qWarning("download refused: %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
        result.set(SyncCode::ProtocolError, joinPath(rootPath, item.fullPath), false, SyncDirection::None);
        return false;
    }

    // What the download may replace: the state the engine decided on, read
    // before it hashed the file (or the empty placeholder as it made it);
    // read here only where the caller carried none for this path.
    bool existed = false;
    const QString key = nameKey(item.name);
    LocalState decided = decidedAt && decidedAt->path == target ? *decidedAt : LocalState();
    if (placeholders.contains(key)) {
        placeholders.remove(key);
        const LocalState made = placeholderStates.take(key);
        if (!decidedAt && made.path == target)
            decided = made;
    } else {
        existed = localEntryPresent(target);
    }
    if (decided.path.isEmpty())
        decided = LocalState::of(files, target);

    transferPath = target;
    connect(&transfer, &FileSyncMgr::downloadProgress, this, &SyncManager::onDownloadProgress);

    downloadRefused = false;
    landedStamp = platform::EntryStamp();
    // The file lands by a rename over the decided entry, which takes no
    // write access to that entry: its mode is never touched (it may be a
    // name of a file outside as well).
    int answer = TransferOk;
    bool resumed = false;
    const QString folder = QFileInfo(target).path();
    // Onto a drive inside only while it is at its place: one that left is
    // absent from now on, and nothing is made in the folder left there.
    if (!presence.confirmWriteAt(target))
        return false;
    // A part of this revision that a download cut short left in the
    // landing goes on; nothing but a whole file ever takes the name, so the
    // user never meets a truncated file as the file.
    DownloadLanding landing(files, folder, item, partStaleAfterMs);
    if (item.revisionId.isEmpty())
        landing.dropPart();   // a continued download names the revision it goes on with
    // One room rule: the bytes still to come and the reserve, asked before
    // anything of this download is written (the landing's folders come out
    // of the reserve), and never again for bytes that are there.
    const auto roomFor = [&](qint64 toCome) { return roomForDownload(target, toCome); };
    transfer.roomAskedByCaller = true;
    // What says the part is not the file's beginning: the whole file comes.
    const auto partRefused = [](int transferred) {
        switch (transferred) {
        case TransferHashMismatch:
        case TransferSizeMismatch:
        case TransferNotFound:
        case TransferPreconditionFailed:
        case TransferRevisionMismatch:
        case TransferBadRequest:
        case TransferLocalFileError:
        case TransferUnknownStatus:
            return true;
        default:
            return false;
        }
    };
    if (!roomFor(item.size - landing.partSize())) {
        qWarning("download refused: no room for %lld bytes in %s", static_cast<long long>(item.size - landing.partSize()),
                 utf8(folder).constData());
        answer = TransferDiskFull;
        landing.keepPart();
    } else if (!landing.make()) {
        qWarning("download failed: no room to land in %s", utf8(folder).constData());
        answer = TransferLocalFileError;
    } else {
        if (landing.partSize() > 0) {
            resumed = true;
            qDebug("download: goes on from %lld bytes of %s", static_cast<long long>(landing.partSize()),
                   utf8(target).constData());
            answer = transfer.downloadContinue(landing.filePath(), item.parentId, item.id, item.revisionId, item.size,
                                               item.name);
            if (partRefused(answer) && !stopRequested) {
                qWarning("download: the part did not make the file (%x), fetched whole: %s", answer,
                         utf8(target).constData());
                landing.dropPart();
                resumed = false;
                answer = roomFor(item.size) ? TransferOk : TransferDiskFull;
            }
        }
        if (!resumed && answer == TransferOk)
            answer = transfer.download(landing.path(), item.parentId, item.id, item.size, item.name);
        // A cut, a stop, a drive without room, an answer that tells nothing
        // of the part: what came stays for the next download.
        if (answer != TransferOk && answer != TransferBlockedContent && !partRefused(answer))
            landing.keepPart();
        const QString arrived = landing.filePath();
        const platform::FolderEntry arrivedEntry = files.lookAt(arrived);
        const bool arrivedHere = arrivedEntry.exists && !arrivedEntry.isLink && !arrivedEntry.isDirectory
                                 && !arrivedEntry.isSpecial;
        // A folder on the way may have become a link out of the sync
        // folder while the file came, or the drive it goes onto may have
        // left: then nothing lands.
        if (!presence.confirmWriteAt(target)) {
            landing.keepPart();
            return false;
        }
        const bool stillInside = localPath(item.fullPath) == target;
        if (answer == TransferOk) {
            // Over the decided entry only; a save there since is kept
            // beside. The server
            // named the file otherwise: nothing of it lands.
            QString keptAs;
            if (!arrivedHere || !stillInside || !files.landAsDecided(arrived, decided, &keptAs, &landedStamp))
                answer = TransferLocalFileError;
            if (!keptAs.isEmpty()) {
                qWarning("download: %s changed while it was downloaded, kept as %s", utf8(target).constData(),
                         utf8(keptAs).constData());
                markModified();
            }
        }
    }
    item.hash = QString::fromLatin1(transfer.sha1.toHex());
    qDebug(resumed ? "download continue result = %x, %s, %s, %s" : "download result = %x, %s, %s, %s", answer,
           utf8(item.id).constData(), utf8(target).constData(), utf8(item.hash).constData());

    switch (answer) {
    case TransferOk:
        break;
    case TransferForbidden:
        downloadRefused = true;
        result.set(SyncCode::ProtocolError, target, false, SyncDirection::None);
        return false;
    case TransferLocalFileError:
        result.set(SyncCode::AccessError, target, false, SyncDirection::Download);
        lastNotCome.code = SyncCode::AccessError;
        lastNotCome.path = target;
        return false;
    case TransferUnauthorized:
        result.setCode(SyncCode::AuthExpired);
        return false;
    case TransferNetworkError:
        // A resumed download that lost the network fails as a protocol
        // error: the pass is retried, not held until the network is back.
        result.set(resumed ? SyncCode::ProtocolError : SyncCode::NetworkError, target, false, SyncDirection::None);
        return false;
    case TransferDiskFull: {
        // Named by the drive that has no room: the one the file goes onto,
        // beside every other drive that refused a file in this pass.
        const QString drive = driveFolderOf(files, rootPath, target);
        qWarning("download failed: no room on the drive at %s for %s (%lld bytes)", utf8(drive).constData(),
                 utf8(target).constData(), static_cast<long long>(item.size));
        result.set(SyncCode::DiskFull, drive, true, SyncDirection::None);
        lastNotCome.code = SyncCode::DiskFull;
        lastNotCome.path = drive;
        return false;
    }
    case TransferBlockedContent:
        item.status = ItemStatus::Disabled;
        return true;
    default:
        result.set(SyncCode::ProtocolError, target, false, SyncDirection::None);
        return false;
    }

    if (!localEntryPresent(target)) {
        qWarning("download file not exists %s %s", utf8(item.id).constData(), utf8(target).constData());
        result.set(SyncCode::AccessError, target, false, SyncDirection::None);
        return false;
    }
    // A resumed download asked for the item's own revision by name.
    if (!resumed && item.revisionId != transfer.revisionId) {
        item.revisionId = transfer.revisionId;
        item.modified = transfer.modifiedTime;
    }
    if (existed)
        result.modifiedFiles.add(target);
    else
        result.addedFiles.add(target);
    return true;
}

bool SyncManager::roomForDownload(const QString &target, qint64 toCome) const
{
    const QString folder = QFileInfo(target).path();
    const qint64 bytes = qMax<qint64>(toCome, 0) + FileSyncMgr::kFreeSpaceMargin;
    return downloadSpaceCheck ? downloadSpaceCheck(folder, bytes) : hasFreeSpace(folder, bytes);
}

void SyncManager::noteNotCome(const QString &id, const FileNotCome &what)
{
    filesNotCome.insert(id, what);
    if (!notComeThisPass.contains(id))
        notComeThisPass.append(id);
    if (what.code == SyncCode::DiskFull && !result.fullDrives.contains(what.path))
        result.fullDrives.append(what.path);
    if (what.code == SyncCode::DiskFull && !result.refusedFiles.contains(what.fullPath))
        result.refusedFiles.append(what.fullPath);
    qWarning("download owed: %s %s (code %d, %s)", utf8(id).constData(), utf8(what.fullPath).constData(), what.code,
             utf8(what.path).constData());
}

bool SyncManager::mayFetchOwed(const SyncItem &row)
{
    const auto owed = filesNotCome.constFind(row.id);
    if (owed == filesNotCome.cend())
        return true;
    FileNotCome still = owed.value();
    // A row of the version here (marked owing the newer one) records that
    // version's size; the room is the server's.
    const qint64 size = row.status == ItemStatus::DownloadFailed ? still.size : row.size;
    if (still.code == SyncCode::DiskFull) {
        // The room is asked before anything else: a drive still short
        // costs no request.
        const QString target = reachablePath(row.fullPath);
        if (target.isEmpty() || roomForDownload(target, size))
            return true;
        still.path = driveFolderOf(files, rootPath, target);
    } else if (!passIsLocalOnly) {
        // A file that could not be written is tried again by a pass not
        // started by a local change only: each try may cost the whole file.
        return true;
    }
    still.fullPath = row.fullPath;
    still.size = size;
    noteNotCome(row.id, still);
    return false;
}

bool SyncManager::fetchOwedHere(SyncItem &folder, const SyncItem &row)
{
    recordOwedEmptyFile(row, reachablePath(row.fullPath));
    const bool known = filesNotCome.contains(row.id);
    // A drive still short, or a local change only: noted as owed again,
    // nothing asked (mayFetchOwed). A row marked owing after a restart is
    // tried as an unwritable one is, by a pass that asks the server's side.
    if (known ? !mayFetchOwed(row) : passIsLocalOnly) {
        if (!known && row.status == ItemStatus::Transfer)
            owedRoomKnownHere(row);
        return true;
    }
    const auto stillOwed = [this, &row, known] {
        if (known)
            noteNotCome(row.id, filesNotCome.value(row.id));
        return true;
    };
    QVariantMap answer;
    forgetAnswer(protocol);
    if (!protocol.metaDataQuery(row.id, answer, false)) {
        if (stopRequested)
            return false;
        if (protocol.httpStatus != 404) {
            qWarning("owed file: no metadata %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
            return stillOwed();
        }
        // Gone on the server: what is here is the user's, sent as new.
        qWarning("owed file: gone on the server %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
        filesNotCome.remove(row.id);
        emptiedRecords().forget(row.id);
        applyItem(row, 4);
        return true;
    }
    SyncItem server(answer.value(QStringLiteral("metaInfo")).toMap(), row.fullPath);
    const bool moved = server.isFolder || (!server.parentId.isEmpty() && server.parentId != row.parentId)
                       || (!server.name.isEmpty() && server.name != row.name);
    if (moved) {
        // Only a walk of the server tree finds where it went; one is owed.
        qWarning("owed file: moved on the server %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
        walkOwedForNotCome = true;
        return stillOwed();
    }
    const QString target = reachablePath(row.fullPath);
    if (target.isEmpty())
        return true;
    // The room before the conflict rule sets the user's file aside: nothing
    // moves at the name while the server's version cannot land there.
    if (noRoomNoted(row, target, server.size))
        return true;
    qWarning("owed file: fetched by itself %s %s", utf8(row.id).constData(), utf8(row.fullPath).constData());
    server.id = row.id;
    server.name = row.name;
    server.parentId = row.parentId;
    server.fullPath = row.fullPath;
    server.status = row.status;
    SyncItem recorded = row;
    QFileInfo local(target);
    return syncServerFile(folder, server, recorded, local) || !stopRequested;
}

void SyncManager::owedRoomKnownHere(const SyncItem &row)
{
    // A row left transferring records the size of the file it owes: a
    // drive short of room for it is known without a request, also after a
    // restart, which forgot the refusal.
    const QString target = reachablePath(row.fullPath);
    if (!target.isEmpty())
        noRoomNoted(row, target, row.size);
}

bool SyncManager::noRoomNoted(const SyncItem &row, const QString &target, qint64 size)
{
    if (roomForDownload(target, size))
        return false;
    FileNotCome what;
    what.code = SyncCode::DiskFull;
    what.path = driveFolderOf(files, rootPath, target);
    what.fullPath = row.fullPath;
    what.size = size;
    noteNotCome(row.id, what);
    return true;
}

bool SyncManager::owedMayComeNow() const
{
    for (const FileNotCome &owed : filesNotCome) {
        // Whether a folder can be written again only a try tells.
        if (owed.code != SyncCode::DiskFull)
            return true;
        const QString target = reachablePath(owed.fullPath);
        if (target.isEmpty() || roomForDownload(target, owed.size))
            return true;
    }
    return false;
}

bool SyncManager::reportNotCome()
{
    if (notComeThisPass.isEmpty())
        return false;
    // A drive short of room first: every such drive is named in
    // fullDrives, and the message names the first.
    const FileNotCome *shown = nullptr;
    for (const QString &id : std::as_const(notComeThisPass)) {
        const auto found = filesNotCome.constFind(id);
        if (found == filesNotCome.cend())
            continue;
        if (!shown || (found->code == SyncCode::DiskFull && shown->code != SyncCode::DiskFull))
            shown = &found.value();
    }
    if (!shown)
        return false;
    if (shown->code == SyncCode::DiskFull)
        result.set(SyncCode::DiskFull, shown->path, true, SyncDirection::None);
    else
        result.set(SyncCode::AccessError, shown->path, false, SyncDirection::Download);
    return true;
}

void SyncManager::dropLeftParts()
{
    for (const QString &landing : std::exchange(partsKept, {})) {
        const platform::FolderEntry entry = files.lookAt(landing);
        if (!entry.exists || entry.isLink || !entry.isDirectory)
            continue;   // taken by its download
        // A part on a drive that is away now waits with that drive.
        const QString relPath = landing.mid(QDir::cleanPath(rootPath).size());
        if (presence.onAbsentDrive(relPath))
            continue;
        qWarning("remove a part no download took %s", utf8(landing).constData());
        files.removeTree(landing);
        files.folder().removeEmptyFolder(QFileInfo(landing).path());
    }
}

bool SyncManager::downloadRenamedIgnored(int actionCode, SyncItem &item, const QString &newPath,
                                         const QString &newName, const QString &logText)
{
    if (item.status != ItemStatus::Disabled)
        return true;
    const QString target = reachablePath(newPath);
    if (target.isEmpty() || !isSafeServerName(newName)) {
        qWarning("h: refused new name %s %s", utf8(item.id).constData(), utf8(newPath).constData());
        return true;
    }
    const QFileInfo targetInfo(target);
    if (isPathTooLong(targetInfo, item.isFolder)) {
        qDebug("h: ignore long file name %s %s", utf8(item.id).constData(), utf8(newPath).constData());
        item.name = newName;
        item.fullPath = newPath;
        applyItem(item, 0);
        return true;
    }
    if (localEntryPresent(target)) {
        qDebug("syncHistoryItem failed: file exists %s", utf8(item.fullPath).constData());
        result.set(SyncCode::AccessError, target, item.isFolder, SyncDirection::Download);
        return false;
    }
    SyncItem parent;
    if (!SyncDatabase::instance()->itemById(diskId, item.parentId, true, parent)) {
        qDebug("h: failed: parent id %d %s %s", actionCode, utf8(logText).constData(), utf8(newName).constData());
        result.set(SyncCode::FullSyncNeeded, newName, false, SyncDirection::None);
        return false;
    }
    qDebug("h: rename long file name download %s, %s", utf8(item.id).constData(), utf8(newPath).constData());
    setStatusToRoot(parent, ItemStatus::Transfer);
    // The copy goes where the checks above looked: under its new name.
    SyncItem copy = item;
    copy.name = newName;
    copy.fullPath = newPath;
    // Decided on an empty place: what is there by the time it lands is the user's.
    const LocalState none = LocalState::absent(target);
    const bool downloaded = download(copy, QString(), &none);
    setStatusToRoot(parent, ItemStatus::InSync);
    return downloaded || downloadNotCome;
}

// ---------------------------------------------------------------- metadata

bool SyncManager::checkCopyrighted(SyncItem &item, const QFileInfo &local)
{
    QVariantMap answer;
    forgetAnswer(protocol);
    if (!protocol.metaDataQuery(item.id, answer, false))
        return false;
    const SyncItem server(answer.value(QStringLiteral("metaInfo")).toMap());
    if (server.status != ItemStatus::Disabled)
        return false;
    qDebug("ignore copyrighted file %s %s", utf8(item.id).constData(), utf8(item.fullPath).constData());
    if (item.status != ItemStatus::Disabled)
        result.addRestrictedFile(local.filePath());
    item.status = ItemStatus::Disabled;
    applyItem(item, 1);
    return true;
}
