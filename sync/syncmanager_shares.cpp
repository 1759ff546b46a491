#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"
#include "sync/syncmanager_shares.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "platform/folderlisting.h"
#include "platform/regularfile.h"
#include "store/fileoperations.h"
#include "store/syncdatabase.h"

#include <QFile>

#include <vector>

// Shared folders: every shared folder carries its server id in ".tcinfo", so
// a shared folder the user moved or renamed locally can be found and the
// change repeated on the server, where shares follow rules of their own.

namespace {

const QString kShareInfoName = QStringLiteral(".tcinfo");

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The new id a withdraw gives the folder: under the old id inside "data"; the
// service has also been seen to answer it as "folderId".
QString withdrawnId(const QVariantMap &answer, const QString &oldId)
{
    const QVariantMap data = answer.value(QStringLiteral("data")).toMap();
    QString id = data.value(oldId).toString();
    if (id.isEmpty())
        id = data.value(QStringLiteral("folderId")).toString();
    return id;
}

// A folder whose marker no longer names a share becomes an ordinary folder.
void makeOrdinaryFolder(const SyncFolderFiles &files, const QString &path)
{
    if (path.isEmpty())
        return;
    setFolderIcon(path, 0);
    const QString marker = joinPath(path, kShareInfoName);
    const platform::FolderEntry entry = files.lookAt(marker);
    if (entry.exists && (entry.isLink || (!entry.isDirectory && !entry.isSpecial)))
        files.removeFile(marker);
}

} // namespace

bool readShareMarker(const platform::FileAccess &files, const QString &markerPath, QString &id, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    const int fd = files.openForReading(markerPath, false);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        platform::closeDescriptor(fd);
        return false;
    }
    // One byte more than a marker may hold tells a larger file apart
    // without reading it.
    const QByteArray text = file.read(kShareMarkerMostBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return false;
    if (text.size() > kShareMarkerMostBytes) {
        if (tooLarge)
            *tooLarge = true;
        return false;
    }
    id = QString::fromUtf8(text);
    return true;
}

bool writeShareMarker(const platform::FileAccess &files, const QString &markerPath, const QString &id)
{
    const int fd = files.openForWriting(markerPath, platform::FileAccess::WriteMode::Truncate);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        platform::closeDescriptor(fd);
        return false;
    }
    const QByteArray text = id.toUtf8();
    if (file.write(text) != text.size() || !file.flush())
        return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}

bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

bool SyncManager::collectShareInfos(const QString &relPath, QMultiHash<QString, QString> &out)
{
    const QString folderPath = reachablePath(relPath);
    if (folderPath.isEmpty())
        return true;
    // The kinds come from the listing: only the marker and links to folders
    // are looked at further.
    std::vector<platform::FolderEntry> entries;
    files.folder().list(folderPath, platform::ListingDetail::Kinds, entries);
    for (const platform::FolderEntry &entry : entries) {
        if (stopRequested)
            break;
        const QString &name = entry.name;
        if (!entry.exists)
            continue;
        // Only a plain file is a marker: a link named so is never followed.
        if (name == kShareInfoName) {
            const QString marker = joinPath(folderPath, name);
            if (isPlainFile(marker)) {
                QString id;
                bool tooLarge = false;
                const bool read = readShareMarker(files, marker, id, &tooLarge);
                if (tooLarge) {
                    // Not a marker of this client's: the user's file stays.
                    qWarning("share marker too large, left alone: %s", utf8(relPath).constData());
                    continue;
                }
                if (!read) {
                    qWarning("share failed: get shared folder id %s", utf8(relPath).constData());
                    result.set(SyncCode::AccessError, folderPath, true, SyncDirection::None);
                    return false;
                }
                out.insert(id, relPath);
                continue;
            }
        }
        if (!entry.isDirectory || (entry.isLink && isInvalidLink(QFileInfo(joinPath(folderPath, name))))
            || isIgnoredName(name, true))
            continue;
        const bool linked = entry.isLink;
        if (linked)
            inLinkedFolder = true;
        const bool collected = collectShareInfos(joinPath(relPath, name), out);
        if (linked)
            inLinkedFolder = false;
        if (!collected)
            return false;
    }
    return true;
}

bool SyncManager::syncSharedFolder()
{
    inLinkedFolder = false;
    QMultiHash<QString, QString> shares;
    if (!collectShareInfos(QStringLiteral("/"), shares))
        return false;

    bool allMoved = true;
    // Each id once: the paths found under it are all looked at together.
    const QList<QString> ids = shares.uniqueKeys();
    for (const QString &id : ids) {
        // values() lists the path stored last first.
        const QStringList paths = shares.values(id);
        SyncItem row;
        if (id.isEmpty() || !SyncDatabase::instance()->itemById(diskId, id, true, row)) {
            qWarning("unknown share folder id %s", utf8(id).constData());
            for (const QString &path : paths) {
                markModified();
                makeOrdinaryFolder(files, reachablePath(path));
            }
            continue;
        }
        if (row.status == ItemStatus::ServerDeleted) {
            qWarning("deleted share folder %s %s", utf8(id).constData(), utf8(row.fullPath).constData());
            markModified();
            row.status = ItemStatus::InSync;
            saveShareInfo(row);
            continue;
        }

        QString chosen = paths.first();
        if (paths.size() > 1) {
            for (auto path = paths.crbegin(); path != paths.crend(); ++path) {
                if (path->compare(row.fullPath, Qt::CaseInsensitive) == 0) {
                    chosen = *path;
                    break;
                }
            }
            for (const QString &path : paths) {
                if (path == chosen)
                    continue;
                markModified();
                qDebug("syncSharedFolder: normal %s", utf8(path).constData());
                makeOrdinaryFolder(files, reachablePath(path));
            }
        }
        if (chosen.compare(row.fullPath, Qt::CaseInsensitive) == 0)
            continue;
        // The marker found elsewhere is the folder moved only while its own
        // place is known to be empty: on a drive that is away (or that left
        // during the pass) the folder is still there, and what was found is
        // a copy; the share stays with it.
        if (presence.onAbsentDrive(row.fullPath)) {
            qWarning("share folder on a drive that is away, not moved to %s %s", utf8(chosen).constData(),
                     utf8(row.fullPath).constData());
            continue;
        }
        const QString place = reachablePath(row.fullPath);
        if (!place.isEmpty() && !heldFolderInPlace(place)) {
            allMoved = false;
            continue;
        }
        if (!moveSharedFolder(row, chosen))
            allMoved = false;
    }
    return allMoved;
}

bool SyncManager::moveSharedFolder(SyncItem folder, const QString &newRelPath)
{
    markModified();
    const QString newLocal = joinPath(rootPath, newRelPath);
    const QString newName = lastName(newRelPath);
    const QString oldPath = folder.fullPath;

    const auto renamedTo = [&]() {
        folder.name = newName;
        folder.fullPath = newRelPath;
        applyItem(folder, 3);
        return true;
    };
    const auto renameFailed = [&]() {
        qWarning("share failed: rename folder %s %s %s", utf8(folder.id).constData(), utf8(oldPath).constData(),
                 utf8(newRelPath).constData());
        result.set(SyncCode::ProtocolError, newLocal, true, SyncDirection::None);
        return false;
    };

    if (parentPath(oldPath) == parentPath(newRelPath)) {
        forgetAnswer(protocol);
        return protocol.folderRename(folder.id, newName) ? renamedTo() : renameFailed();
    }

    SyncItem parent;
    if (!getFolder(parentPath(newRelPath), parent, true)) {
        qWarning("share failed: get folder %s", utf8(parentPath(newRelPath)).constData());
        result.set(SyncCode::ProtocolError, newLocal, true, SyncDirection::None);
        return false;
    }

    // Ends the sharing where the server requires it. The marker goes at the
    // old place and at the new one, where the user put the folder: left
    // there, it would name an id the folder no longer has.
    const auto shareEnded = [&]() {
        folder.shared = 0;
        saveShareInfo(folder);
        SyncItem moved = folder;
        moved.fullPath = newRelPath;
        saveShareInfo(moved);
    };
    bool changed = false;
    if (folder.shared == 2) {
        QVariantMap answer;
        forgetAnswer(protocol);
        if (!protocol.shareWithdraw(folder.id, answer)) {
            qWarning("share failed: draw share %s %s", utf8(folder.id).constData(), utf8(oldPath).constData());
            result.set(SyncCode::ProtocolError, newLocal, true, SyncDirection::None);
            return false;
        }
        const QString newId = withdrawnId(answer, folder.id);
        if (!newId.isEmpty())
            folder.id = newId;
        shareEnded();
        changed = true;
    } else if (folder.shared == 1 && (parent.shared != 0 || isInSharedFolder(parent))) {
        forgetAnswer(protocol);
        if (!protocol.shareDrop(folder.id, false)) {
            qWarning("share failed: drop share %s %s", utf8(folder.id).constData(), utf8(oldPath).constData());
            result.set(SyncCode::ProtocolError, newLocal, true, SyncDirection::None);
            return false;
        }
        shareEnded();
        changed = true;
    }

    emit progress(RenameStarted, newLocal, 0, 0, 0);
    forgetAnswer(protocol);
    const bool moved = protocol.folderMove(parent.id, folder.id);
    emit progress(OperationEnded, QString(), 0, 0, 0);
    if (!moved) {
        const int status = stopRequested ? 0 : protocol.httpStatus;
        if (status == 516 || status == 517) {
            qWarning("local failed: move folder(max) %s %s to %s %s", utf8(folder.id).constData(),
                     utf8(oldPath).constData(), utf8(parent.id).constData(), utf8(newRelPath).constData());
            result.set(SyncCode::TooManyItems, newLocal, true, SyncDirection::None);
        } else {
            qWarning("share failed: move folder %s %s to %s %s", utf8(folder.id).constData(),
                     utf8(oldPath).constData(), utf8(parent.id).constData(), utf8(newRelPath).constData());
            result.set(SyncCode::ProtocolError, newLocal, true, SyncDirection::None);
        }
        if (changed)
            applyItem(folder, 0);
        return false;
    }

    folder.parentId = parent.id;
    if (folder.name.compare(newName, Qt::CaseInsensitive) == 0)
        return renamedTo();
    forgetAnswer(protocol);
    if (protocol.folderRename(folder.id, newName))
        return renamedTo();
    folder.fullPath = joinPath(parentPath(newRelPath), folder.name);
    applyItem(folder, 2);
    return renameFailed();
}

bool SyncManager::getFolder(const QString &relPath, SyncItem &out, bool create)
{
    if (SyncDatabase::instance()->itemByPath(diskId, relPath, true, out, false))
        return true;
    if (!create) {
        qWarning("get folder: unknown %s", utf8(relPath).constData());
        return false;
    }
    markModified();
    if (relPath.isEmpty() || relPath == QLatin1String("/")) {
        qWarning("get folder: unknown folder %s", utf8(relPath).constData());
        result.set(SyncCode::LocalStateError, rootPath, true, SyncDirection::None);
        return false;
    }
    SyncItem parent;
    if (!getFolder(parentPath(relPath), parent, true))
        return false;

    QVariantMap answer;
    forgetAnswer(protocol);
    if (!protocol.fileOpsCreateFolder(parent.id, lastName(relPath), answer)) {
        qWarning("get folder failed: create folder %s in %s %s", utf8(relPath).constData(),
                 utf8(parent.id).constData(), utf8(parent.fullPath).constData());
        result.set(SyncCode::ProtocolError, joinPath(rootPath, relPath), true, SyncDirection::None);
        return false;
    }
    out = SyncItem(answer.value(QStringLiteral("folder")).toMap(), relPath);
    // What was asked for is a folder under parent, whatever the answer leaves out.
    out.isFolder = true;
    if (out.parentId.isEmpty())
        out.parentId = parent.id;
    if (out.name.isEmpty())
        out.name = lastName(relPath);
    if (out.id.isEmpty()) {
        qWarning("get folder failed: create folder result %s in %s %s", utf8(relPath).constData(),
                 utf8(parent.id).constData(), utf8(parent.fullPath).constData());
        result.set(SyncCode::ProtocolError, joinPath(rootPath, relPath), true, SyncDirection::None);
        return false;
    }
    qDebug("getFolder fileOpsCreateFolder: %s %s", utf8(out.id).constData(), utf8(out.fullPath).constData());
    out.status = ItemStatus::InSync;
    applyItem(out, 1);
    return true;
}
