#include "sync/uploadrecord.h"

#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "sync/syncmanager_helpers.h"

#include <QList>

void UploadRecord::load()
{
    left.clear();
    loaded = true;
    loadedFor = diskId;
    QList<SyncDatabase::RecordedUpload> records;
    if (!SyncDatabase::instance()->recordedUploads(diskId, records))
        return;
    for (const SyncDatabase::RecordedUpload &record : std::as_const(records)) {
        qWarning("upload left unanswered by a run that ended: %s", record.fullPath.toUtf8().constData());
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
    SyncDatabase::instance()->forgetUpload(diskId, found.value().path);
    left.erase(found);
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
    return !server.isFolder && !sent.hash.isEmpty() && sent.hash.compare(server.hash, Qt::CaseInsensitive) == 0
           && sent.size == server.size;
}

void UploadRecord::walkedFolder(const QString &folderPath)
{
    ensureLoaded();
    if (left.isEmpty())
        return;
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
        if (!reachable(it.value().path)) {
            ++it;
            continue;
        }
        qWarning("upload record stale, its folder gone: %s", it.value().path.toUtf8().constData());
        SyncDatabase::instance()->forgetUpload(diskId, it.value().path);
        it = left.erase(it);
    }
}
