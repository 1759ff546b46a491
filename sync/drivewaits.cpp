#include "sync/drivewaits.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

QJsonArray toArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &text : list)
        array.append(text);
    return array;
}

QStringList toList(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array)
        list.append(value.toString());
    return list;
}

} // namespace

QString DriveWaits::key(const QString &id, bool isFolder)
{
    return (isFolder ? QLatin1Char('d') : QLatin1Char('f')) + id;
}

void DriveWaits::keepIn(const QString &path)
{
    if (path == journal && loaded)
        return;
    journal = path;
    loaded = false;
    presentBefore.clear();
    waits.clear();
}

void DriveWaits::load()
{
    loaded = true;
    if (journal.isEmpty())
        return;
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    presentBefore = toList(state.value(QStringLiteral("present")).toArray());
    const QJsonArray list = state.value(QStringLiteral("waits")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        Wait wait;
        wait.drive = entry.value(QStringLiteral("drive")).toString();
        wait.isFolder = entry.value(QStringLiteral("folder")).toBool();
        wait.fullPath = entry.value(QStringLiteral("path")).toString();
        if (!id.isEmpty() && !wait.drive.isEmpty())
            waits.insert(key(id, wait.isFolder), wait);
    }
}

void DriveWaits::save()
{
    changed = false;
    if (journal.isEmpty())
        return;
    if (presentBefore.isEmpty() && waits.isEmpty()) {
        QFile::remove(journal);
        return;
    }
    QJsonArray list;
    for (auto it = waits.cbegin(); it != waits.cend(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), it.key().mid(1));
        entry.insert(QStringLiteral("drive"), it->drive);
        entry.insert(QStringLiteral("folder"), it->isFolder);
        entry.insert(QStringLiteral("path"), it->fullPath);
        list.append(entry);
    }
    QJsonObject state;
    state.insert(QStringLiteral("present"), toArray(presentBefore));
    state.insert(QStringLiteral("waits"), list);
    // Written whole beside and renamed over (synced first): a run that ends
    // meanwhile leaves the state before or after, never half of it.
    QSaveFile file(journal);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        qWarning("sync: failed: keep what waits for a drive %s", utf8(journal).constData());
}

void DriveWaits::startPass(const QStringList &present, const QStringList &absent,
                           const QHash<QString, QString> &folders)
{
    driveFolders = folders;
    if (!loaded)
        load();
    presentStart = present;
    presentNow = present;
    absentNow = absent;
    leftNow.clear();
    for (const QString &drive : absent) {
        if (presentBefore.contains(drive)) {
            qWarning("drive inside the sync folder left since the last pass, what vanished waits for it: %s",
                     utf8(folderOf(drive)).constData());
            leftNow.append(drive);
        }
    }
    settlingCount = 0;
    for (auto it = waits.begin(); it != waits.end();) {
        if (present.contains(it->drive)) {
            ++settlingCount;
        } else if (!absent.contains(it->drive)) {
            // The drive's record ended (its mount point removed): so does
            // the wait, and the rows are as any other.
            qWarning("drive's record ended, its wait too: %s %s", utf8(it->drive).constData(),
                     utf8(it->fullPath).constData());
            it = waits.erase(it);
            changed = true;
            continue;
        }
        ++it;
    }
}

bool DriveWaits::idle()
{
    if (!loaded)
        load();
    return presentBefore.isEmpty() && waits.isEmpty();
}

void DriveWaits::driveLeft(const QString &drive)
{
    if (!leftNow.contains(drive)) {
        qWarning("drive inside the sync folder left during the pass, what vanished waits for it: %s",
                 utf8(folderOf(drive)).constData());
        leftNow.append(drive);
    }
    presentNow.removeAll(drive);
}

void DriveWaits::hold(const SyncItem &row)
{
    if (leftNow.isEmpty())
        return;
    Wait wait;
    wait.drive = leftNow.constFirst();
    wait.isFolder = row.isFolder;
    wait.fullPath = row.fullPath;
    waits.insert(key(row.id, row.isFolder), wait);
    // Kept at the pass's end; a run that ends before holds again, as the
    // drives present before are kept only then.
    changed = true;
}

bool DriveWaits::waiting(const SyncItem &row) const
{
    const auto it = waits.constFind(key(row.id, row.isFolder));
    return it != waits.cend() && absentNow.contains(it->drive);
}

bool DriveWaits::settling(const SyncItem &row) const
{
    if (settlingCount == 0)
        return false;
    const auto it = waits.constFind(key(row.id, row.isFolder));
    return it != waits.cend() && presentNow.contains(it->drive);
}

QList<DriveWaits::RowKey> DriveWaits::settlingRows() const
{
    QList<RowKey> rows;
    if (settlingCount == 0)
        return rows;
    for (auto it = waits.cbegin(); it != waits.cend(); ++it) {
        if (presentNow.contains(it->drive))
            rows.append({it.key().mid(1), it->isFolder});
    }
    return rows;
}

void DriveWaits::endPass(const QStringList &present, bool walked)
{
    if (!loaded)
        load();
    QStringList before = presentBefore;
    if (walked) {
        // Everything that waited for a drive here now was settled by the
        // walk (moved, fetched back, or found).
        for (auto it = waits.begin(); it != waits.end();) {
            if (present.contains(it->drive) && presentNow.contains(it->drive)) {
                it = waits.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        before = present;
    } else {
        // The walk did not get through: what vanished since a drive here
        // at this pass's start left is still to be held by the next.
        for (const QString &drive : present + presentStart) {
            if (!before.contains(drive))
                before.append(drive);
        }
    }
    before.sort();
    if (before != presentBefore) {
        presentBefore = before;
        changed = true;
    }
    if (changed)
        save();
    settlingCount = 0;
}
