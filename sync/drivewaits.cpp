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

QJsonObject toObject(const QHash<QString, QString> &folders)
{
    QJsonObject object;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QHash<QString, QString> toFolders(const QJsonObject &object)
{
    QHash<QString, QString> folders;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        folders.insert(it.key(), it.value().toString());
    return folders;
}

QStringList joined(const QStringList &a, const QStringList &b)
{
    QStringList all = a;
    for (const QString &text : b) {
        if (!all.contains(text))
            all.append(text);
    }
    return all;
}

} // namespace

QString DriveWaits::key(const QString &id, bool isFolder)
{
    return (isFolder ? QLatin1Char('d') : QLatin1Char('f')) + id;
}

void DriveWaits::keepIn(const QString &path, const QString &folder)
{
    if (path == journal && folder == syncFolder && loaded)
        return;
    journal = path;
    syncFolder = folder;
    loaded = false;
    journalState = Journal::NotRead;
    presentBefore.clear();
    recordedBefore.clear();
    endedDrives.clear();
    waits.clear();
}

void DriveWaits::load()
{
    loaded = true;
    journalState = Journal::Read;
    knewRecords = false;
    windows.clear();
    if (journal.isEmpty())
        return;
    QFile file(journal);
    if (!file.exists()) {
        journalState = Journal::Missing;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error)
                                                                    : QJsonDocument();
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        journalState = Journal::Unreadable;
        return;
    }
    const QJsonObject state = document.object();
    const QString of = state.value(QStringLiteral("syncFolder")).toString();
    if (!of.isEmpty() && of != syncFolder) {
        // Left by an earlier registration, copied from elsewhere, or not
        // carried by a move: it tells nothing of this folder's drives.
        qWarning("sync: what waits for a drive is kept for another sync folder: %s %s",
                 utf8(journal).constData(), utf8(of).constData());
        journalState = Journal::OtherFolder;
        return;
    }
    presentBefore = toList(state.value(QStringLiteral("present")).toArray());
    knewRecords = state.contains(QStringLiteral("recorded"));
    recordedBefore = toFolders(state.value(QStringLiteral("recorded")).toObject());
    endedDrives = toFolders(state.value(QStringLiteral("ended")).toObject());
    for (const QJsonValue &value : state.value(QStringLiteral("windows")).toArray()) {
        const QJsonObject entry = value.toObject();
        Window window{toList(entry.value(QStringLiteral("drives")).toArray()),
                      toList(entry.value(QStringLiteral("back")).toArray())};
        if (!window.drives.isEmpty())
            windows.append(window);
    }
    const QJsonArray list = state.value(QStringLiteral("waits")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        Wait wait;
        wait.drives = toList(entry.value(QStringLiteral("drives")).toArray());
        // A journal of a wait for one drive names it alone.
        const QString drive = entry.value(QStringLiteral("drive")).toString();
        if (wait.drives.isEmpty() && !drive.isEmpty())
            wait.drives.append(drive);
        wait.isFolder = entry.value(QStringLiteral("folder")).toBool();
        wait.fullPath = entry.value(QStringLiteral("path")).toString();
        if (knewRecords) {
            // Only a drive that was recorded can have taken anything; a
            // wait for another one would hold the user's own delete.
            for (const QString &unknown : QStringList(wait.drives)) {
                if (recordedBefore.contains(unknown) || endedDrives.contains(unknown))
                    continue;
                qWarning("sync: a wait for a drive never recorded is dropped: %s %s %s", utf8(journal).constData(),
                         utf8(unknown).constData(), utf8(wait.fullPath).constData());
                wait.drives.removeAll(unknown);
                changed = true;
            }
        }
        if (!id.isEmpty() && !wait.drives.isEmpty())
            waits.insert(key(id, wait.isFolder), wait);
    }
}

void DriveWaits::save()
{
    changed = false;
    if (journal.isEmpty())
        return;
    if (presentBefore.isEmpty() && waits.isEmpty() && recordedBefore.isEmpty() && endedDrives.isEmpty()
        && windows.isEmpty()) {
        QFile::remove(journal);
        return;
    }
    QJsonArray list;
    for (auto it = waits.cbegin(); it != waits.cend(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), it.key().mid(1));
        entry.insert(QStringLiteral("drive"), it->drives.constFirst());
        entry.insert(QStringLiteral("drives"), toArray(it->drives));
        entry.insert(QStringLiteral("folder"), it->isFolder);
        entry.insert(QStringLiteral("path"), it->fullPath);
        list.append(entry);
    }
    QJsonObject state;
    if (!syncFolder.isEmpty())
        state.insert(QStringLiteral("syncFolder"), syncFolder);
    state.insert(QStringLiteral("present"), toArray(presentBefore));
    state.insert(QStringLiteral("recorded"), toObject(recordedBefore));
    if (!endedDrives.isEmpty())
        state.insert(QStringLiteral("ended"), toObject(endedDrives));
    state.insert(QStringLiteral("waits"), list);
    if (!windows.isEmpty()) {
        QJsonArray kept;
        for (const Window &window : std::as_const(windows)) {
            QJsonObject entry;
            entry.insert(QStringLiteral("drives"), toArray(window.drives));
            entry.insert(QStringLiteral("back"), toArray(window.back));
            kept.append(entry);
        }
        state.insert(QStringLiteral("windows"), kept);
    }
    // Written whole beside and renamed over (synced first): a run that ends
    // meanwhile leaves the state before or after, never half of it.
    QSaveFile file(journal);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        qWarning("sync: failed: keep what waits for a drive %s", utf8(journal).constData());
}

void DriveWaits::startPass(const QStringList &present, const QStringList &absent,
                           const QHash<QString, QString> &folders, const QHash<QString, QString> &endedNow)
{
    driveFolders = folders;
    if (!loaded)
        load();
    unspoken = false;
    recordedNow.clear();
    if (journalState != Journal::Read && !(present.isEmpty() && absent.isEmpty() && endedNow.isEmpty())) {
        // Nothing tells which drives were here at the last pass, nor what
        // waited: what is missing now is held for every recorded drive, so
        // it waits for those away and comes back where all are here.
        const char *why = journalState == Journal::Missing      ? "is not kept"
                          : journalState == Journal::OtherFolder ? "is kept for another sync folder"
                                                                 : "cannot be read";
        qWarning("sync: what waits for a drive %s, what is missing now is held for every recorded drive: %s", why,
                 utf8(journal).constData());
        unspoken = true;
        recordedNow = joined(joined(present, absent), endedNow.keys());
        presentBefore = recordedNow;
        changed = true;
    }
    journalState = Journal::Read;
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
    // The records the check found ended are recorded ones, also where the
    // journal did not keep them.
    for (auto it = endedNow.cbegin(); it != endedNow.cend(); ++it) {
        if (!recordedBefore.contains(it.key()) && !endedDrives.contains(it.key())) {
            recordedBefore.insert(it.key(), it.value());
            changed = true;
        }
    }
    // A drive recorded at the last pass and no longer now: its record
    // ended (a record that only follows its folder keeps its key, or at
    // least its folder).
    const QStringList folderList = folders.values();
    for (auto it = recordedBefore.cbegin(); it != recordedBefore.cend(); ++it) {
        if (present.contains(it.key()) || absent.contains(it.key()) || folderList.contains(it.value())
            || endedDrives.contains(it.key()))
            continue;
        qWarning("drive's record ended, its folder and what waited for it come from the server: %s",
                 utf8(it.value()).constData());
        endedDrives.insert(it.key(), it.value());
        changed = true;
        // Found gone and ended at once (lost before any pass saw it away):
        // what vanished since the last pass may be on it as well.
        if (presentBefore.contains(it.key()))
            leftNow.append(it.key());
    }
    // A wait for a drive no longer recorded, of a journal that did not
    // know the records, ended with it as well.
    for (auto it = waits.cbegin(); it != waits.cend(); ++it) {
        for (const QString &drive : it->drives) {
            if (!present.contains(drive) && !absent.contains(drive) && !endedDrives.contains(drive)) {
                qWarning("drive's record ended, what waited for it comes from the server: %s %s",
                         utf8(drive).constData(), utf8(it->fullPath).constData());
                endedDrives.insert(drive, drive);
                changed = true;
            }
        }
    }
    if (!leftNow.isEmpty())
        openWindow(leftNow);
    findReturning();
    settlingCount = 0;
    for (const Wait &wait : std::as_const(waits)) {
        if (allBackIn(wait.drives, presentNow))
            ++settlingCount;
    }
}

void DriveWaits::openWindow(const QStringList &drives)
{
    for (Window &window : windows) {
        bool shared = false;
        for (const QString &drive : drives)
            shared = shared || window.drives.contains(drive);
        if (!shared)
            continue;
        window.drives = joined(window.drives, drives);
        for (const QString &drive : drives)
            window.back.removeAll(drive);
        changed = true;
        return;
    }
    windows.append({drives, {}});
    changed = true;
}

void DriveWaits::findReturning()
{
    returning.clear();
    for (const Window &window : std::as_const(windows)) {
        QStringList away;
        for (const QString &drive : window.drives) {
            if (!presentStart.contains(drive) && !endedDrives.contains(drive))
                away.append(drive);
        }
        if (away.isEmpty())
            continue;
        for (const QString &drive : window.drives) {
            if (presentStart.contains(drive) && !window.back.contains(drive))
                returning.insert(drive, joined(returning.value(drive), away));
        }
    }
}

QStringList DriveWaits::holdFor(const QString &fullPath) const
{
    if (unspoken)
        return recordedNow;
    QStringList drives = leftNow;
    // On a drive of a window back before the others: it may have come from
    // one of them.
    for (auto it = returning.cbegin(); it != returning.cend(); ++it) {
        const QString folder = QLatin1Char('/') + folderOf(it.key());
        if (fullPath.compare(folder, Qt::CaseInsensitive) == 0
            || fullPath.startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive))
            drives = joined(drives, it.value());
    }
    return drives;
}

bool DriveWaits::allBackIn(const QStringList &drives, const QStringList &present) const
{
    for (const QString &drive : drives) {
        if (!endedDrives.contains(drive) && !(present.contains(drive) && presentNow.contains(drive)))
            return false;
    }
    return true;
}

bool DriveWaits::idle()
{
    if (!loaded)
        load();
    return presentBefore.isEmpty() && waits.isEmpty() && recordedBefore.isEmpty() && endedDrives.isEmpty()
           && windows.isEmpty() && journalState == Journal::Read;
}

void DriveWaits::driveLeft(const QString &drive)
{
    if (!leftNow.contains(drive)) {
        qWarning("drive inside the sync folder left during the pass, what vanished waits for it: %s",
                 utf8(folderOf(drive)).constData());
        leftNow.append(drive);
        openWindow({drive});
    }
    presentNow.removeAll(drive);
}

void DriveWaits::hold(const SyncItem &row, const QStringList &drives)
{
    if (drives.isEmpty())
        return;
    Wait wait;
    wait.drives = drives;
    wait.isFolder = row.isFolder;
    wait.fullPath = row.fullPath;
    const QString rowKey = key(row.id, row.isFolder);
    const auto before = waits.constFind(rowKey);
    const bool settledBefore = before != waits.cend() && allBackIn(before->drives, presentNow);
    waits.insert(rowKey, wait);
    settlingCount += int(allBackIn(drives, presentNow)) - int(settledBefore);
    // Kept at the pass's end; a run that ends before holds again, as the
    // drives present before are kept only then.
    changed = true;
}

QStringList DriveWaits::drivesOf(const SyncItem &row) const
{
    const auto it = waits.constFind(key(row.id, row.isFolder));
    return it == waits.cend() ? QStringList() : it->drives;
}

bool DriveWaits::oneOfAt(const QStringList &drives, const QString &folder) const
{
    // Item paths compare as the server names them: without regard to case.
    for (const QString &drive : drives) {
        if (folder.compare(QLatin1Char('/') + folderOf(drive), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool DriveWaits::waiting(const SyncItem &row) const
{
    const auto it = waits.constFind(key(row.id, row.isFolder));
    if (it == waits.cend())
        return false;
    for (const QString &drive : it->drives) {
        if (absentNow.contains(drive) || (presentStart.contains(drive) && !presentNow.contains(drive)))
            return true;
    }
    return false;
}

bool DriveWaits::settling(const SyncItem &row) const
{
    if (settlingCount == 0)
        return false;
    const auto it = waits.constFind(key(row.id, row.isFolder));
    return it != waits.cend() && allBackIn(it->drives, presentNow);
}

QList<DriveWaits::RowKey> DriveWaits::settlingRows() const
{
    QList<RowKey> rows;
    if (settlingCount == 0)
        return rows;
    for (auto it = waits.cbegin(); it != waits.cend(); ++it) {
        if (allBackIn(it->drives, presentNow))
            rows.append({it.key().mid(1), it->isFolder});
    }
    return rows;
}

void DriveWaits::endPass(const QStringList &present, bool walked, const QHash<QString, QString> &recorded)
{
    if (!loaded)
        load();
    QStringList before = presentBefore;
    if (walked) {
        // Everything that waited for drives here now (or whose records
        // ended) was settled by the walk (moved, fetched back, or found).
        for (auto it = waits.begin(); it != waits.end();) {
            if (allBackIn(it->drives, present)) {
                it = waits.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (!endedDrives.isEmpty()) {
            endedDrives.clear();
            changed = true;
        }
        before = present;
        endWindows(present, recorded);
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
    // Which drives were recorded: the next pass tells from it which
    // records ended. The records of a pass that did not get through are
    // kept as well, so none ends unseen.
    QHash<QString, QString> nowRecorded = recorded;
    if (!walked) {
        for (auto it = recordedBefore.cbegin(); it != recordedBefore.cend(); ++it) {
            if (!nowRecorded.contains(it.key()) && !endedDrives.contains(it.key()))
                nowRecorded.insert(it.key(), it.value());
        }
    }
    if (nowRecorded != recordedBefore) {
        recordedBefore = nowRecorded;
        changed = true;
    }
    if (changed)
        save();
    settlingCount = 0;
}

void DriveWaits::endWindows(const QStringList &present, const QHash<QString, QString> &recorded)
{
    // A walk saw these drives here: a delete on them is the user's from now.
    for (auto it = windows.begin(); it != windows.end();) {
        bool whole = true;
        for (const QString &drive : std::as_const(it->drives)) {
            if (present.contains(drive) && presentStart.contains(drive) && !it->back.contains(drive)) {
                it->back.append(drive);
                changed = true;
            }
            whole = whole && (it->back.contains(drive) || !recorded.contains(drive));
        }
        if (whole) {
            it = windows.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
}
