/*
 * Keeps an in-memory index of the upload records that ended runs left in the database, keyed by
 * case-folded path. It is loaded lazily and loaded again when the engine's disk id changes. write
 * and answered serve this run's uploads. The other methods drop or move the ended runs' records as
 * walks, downloads and server moves decide, and each change to the index is made in the table too.
 */
#include "sync/uploadrecord.h"

#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "sync/syncmanager_helpers.h"

#include <QList>

void UploadRecord::load()
{
    left.clear();
    loaded = true;
    // diskId is a reference to the engine's value, so the id loaded for is kept apart to notice a
    // change.
    loadedFor = diskId;
    QList<SyncDatabase::RecordedUpload> records;
    // A failed query still counts as loaded, so it is not retried until the disk id changes.
    if (!SyncDatabase::instance()->recordedUploads(diskId, records))
        return;
    for (const SyncDatabase::RecordedUpload &record : std::as_const(records)) {
        qWarning("upload left unanswered by a run that ended: %s", record.fullPath.toUtf8().constData());
        // Two records whose paths differ only in letter case share a key, and the later one
        // replaces the earlier.
        left.insert(key(record.fullPath), {record.fullPath, record.hash, record.size});
    }
}

void UploadRecord::ensureLoaded()
{
    if (!loaded || loadedFor != diskId)
        load();
}

// The table compares paths without letter case.
QString UploadRecord::key(const QString &path)
{
    return path.toCaseFolded();
}

bool UploadRecord::write(const QString &path, const QString &hash, qint64 size)
{
    ensureLoaded();
    // Only the table gets this run's record; left holds only ended runs' records.
    return SyncDatabase::instance()->recordUpload(diskId, path, hash, size);
}

void UploadRecord::answered(const QString &path)
{
    ensureLoaded();
    left.remove(key(path));
    SyncDatabase::instance()->forgetUpload(diskId, path);
}

void UploadRecord::forget(const QString &path)
{
    ensureLoaded();
    const auto found = left.constFind(key(path));
    if (found == left.cend())
        return;
    // The table row is removed by the path as recorded, not by the spelling the caller passed.
    SyncDatabase::instance()->forgetUpload(diskId, found.value().path);
    left.erase(found);
}

void UploadRecord::followed(const QString &from, const QString &to)
{
    ensureLoaded();
    if (left.isEmpty() || from.isEmpty() || to.isEmpty())
        return;
    const QString fromKey = key(from);
    // The trailing slash keeps "/ab" from matching a move of "/a", while "/a/x" still matches.
    const QString below = fromKey.endsWith(QLatin1Char('/')) ? fromKey : fromKey + QLatin1Char('/');
    QList<Sent> moved;
    for (auto it = left.begin(); it != left.end();) {
        if (it.key() != fromKey && !it.key().startsWith(below)) {
            ++it;
            continue;
        }
        moved.append(it.value());
        it = left.erase(it);
    }
    SyncDatabase *db = SyncDatabase::instance();
    for (Sent sent : std::as_const(moved)) {
        // From "/a" to "/b", a record at "/a/x/y" becomes "/b/x/y".
        const QString path = to + sent.path.mid(from.size());
        qWarning("upload record follows its row: %s %s", sent.path.toUtf8().constData(), path.toUtf8().constData());
        db->forgetUpload(diskId, sent.path);
        // Should the new one not be written, the record is gone: the row
        // then counts as a download that never landed, as any without one.
        if (!db->recordUpload(diskId, path, sent.hash, sent.size))
            continue;
        sent.path = path;
        left.insert(key(path), sent);
    }
}

bool UploadRecord::leftAt(const QString &path)
{
    ensureLoaded();
    return left.contains(key(path));
}

bool UploadRecord::sentWhatServerHolds(const QString &path, const SyncItem &server)
{
    ensureLoaded();
    const auto found = left.constFind(key(path));
    if (found == left.cend())
        return false;
    const Sent &sent = found.value();
    // A record without a hash never matches, and neither does a server folder; hashes compare
    // without letter case.
    return !server.isFolder && !sent.hash.isEmpty() && sent.hash.compare(server.hash, Qt::CaseInsensitive) == 0
           && sent.size == server.size;
}

void UploadRecord::walkedFolder(const QString &folderPath)
{
    ensureLoaded();
    if (left.isEmpty())
        return;
    // An empty folder path means the root. Only files directly in the folder match, not those
    // deeper down.
    const QString folder = key(folderPath.isEmpty() ? QStringLiteral("/") : folderPath);
    for (auto it = left.begin(); it != left.end();) {
        if (parentPath(it.key()) != folder) {
            ++it;
            continue;
        }
        qWarning("upload record stale, its path walked: %s", it.value().path.toUtf8().constData());
        SyncDatabase::instance()->forgetUpload(diskId, it.value().path);
        it = left.erase(it);
    }
}

void UploadRecord::walkedEverything(const std::function<bool(const QString &path)> &reachable)
{
    ensureLoaded();
    for (auto it = left.begin(); it != left.end();) {
        // Records at paths the walk could not reach stay for a later pass.
        if (!reachable(it.value().path)) {
            ++it;
            continue;
        }
        qWarning("upload record stale, its folder gone: %s", it.value().path.toUtf8().constData());
        SyncDatabase::instance()->forgetUpload(diskId, it.value().path);
        it = left.erase(it);
    }
}
