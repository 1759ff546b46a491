/*
 * Keeps, by item id, the records of emptied files whose bytes are still owed, mirrored into a JSON
 * journal. Every public call loads the journal on first use after keepIn sets a path, and each
 * change writes the whole table back. record reads the journal again after writing, so it answers
 * true only once the entry is on disk. The lost flag is stored in the journal itself, so after a
 * restart it stays set until everyRowMet clears it.
 */
#include "sync/emptiedfiles.h"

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

} // namespace

// Setting the same path again keeps the loaded records; a new path drops them and leaves the
// reading to the next call. With an empty path the records live only in memory.
void EmptiedFiles::keepIn(const QString &path)
{
    if (path == journal)
        return;
    journal = path;
    loaded = false;
    records.clear();
}

// Resets records and lost before reading, so a failed read leaves an empty table. A missing file
// and an unreadable file both set lost. A readable journal takes lost from its own stored flag.
void EmptiedFiles::load()
{
    loaded = true;
    records.clear();
    lost = false;
    if (journal.isEmpty())
        return;
    QFile file(journal);
    if (!file.exists()) {
        lost = true;
        qWarning("sync: the files a drive's pull emptied: no journal (lost, or none kept yet) %s",
                 utf8(journal).constData());
        return;
    }
    QJsonParseError error;
    // A file that cannot be opened gives a null document and is then treated as unreadable.
    const QJsonDocument document = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error)
                                                                  : QJsonDocument();
    const QJsonValue listed = document.object().value(QStringLiteral("emptied"));
    if (document.isNull() || !listed.isArray()) {
        lost = true;
        qWarning("sync: the files a drive's pull emptied: the journal cannot be read %s", utf8(journal).constData());
        return;
    }
    lost = document.object().value(QStringLiteral("lost")).toBool();
    const QJsonArray list = listed.toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        Emptied emptied;
        emptied.id = entry.value(QStringLiteral("id")).toString();
        emptied.fullPath = entry.value(QStringLiteral("path")).toString();
        LocalState &found = emptied.found;
        found.path = entry.value(QStringLiteral("local")).toString();
        // "cut": a move the drive did not take, no file found yet.
        found.exists = !entry.value(QStringLiteral("cut")).toBool();
        // Numbers come back from text, and bad or missing text gives 0; for example "size":"12"
        // gives 12 and no "size" key gives 0.
        found.size = entry.value(QStringLiteral("size")).toString().toLongLong();
        found.modified = QDateTime::fromMSecsSinceEpoch(entry.value(QStringLiteral("modified")).toString().toLongLong());
        found.changedNs = entry.value(QStringLiteral("changed")).toString().toLongLong();
        found.inode = entry.value(QStringLiteral("inode")).toString().toULongLong();
        found.device = entry.value(QStringLiteral("device")).toString().toULongLong();
        found.hash = entry.value(QStringLiteral("hash")).toString();
        // Entries without an id, an item path or a local path are dropped. A repeated id keeps the
        // later entry, because insert replaces the earlier one.
        if (!emptied.id.isEmpty() && !emptied.fullPath.isEmpty() && !found.path.isEmpty())
            records.insert(emptied.id, emptied);
    }
}

void EmptiedFiles::save()
{
    if (journal.isEmpty())
        return;
    // Kept with no records too: a journal that is missing is a lost one.
    QJsonArray list;
    // Entries are written in hash order, so their order in the file carries no meaning.
    for (const Emptied &emptied : std::as_const(records)) {
        const LocalState &found = emptied.found;
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), emptied.id);
        entry.insert(QStringLiteral("path"), emptied.fullPath);
        entry.insert(QStringLiteral("local"), found.path);
        // "cut" is written only when it is true; load reads a missing key as an existing file.
        if (!found.exists)
            entry.insert(QStringLiteral("cut"), true);
        // Numbers as text: a JSON number is a double, too short for an
        // inode or a time in nanoseconds.
        entry.insert(QStringLiteral("size"), QString::number(found.size));
        entry.insert(QStringLiteral("modified"), QString::number(found.modified.toMSecsSinceEpoch()));
        entry.insert(QStringLiteral("changed"), QString::number(found.changedNs));
        entry.insert(QStringLiteral("inode"), QString::number(found.inode));
        entry.insert(QStringLiteral("device"), QString::number(found.device));
        entry.insert(QStringLiteral("hash"), found.hash);
        list.append(entry);
    }
    QJsonObject state;
    state.insert(QStringLiteral("emptied"), list);
    // Written only when set, because load reads a missing key as false.
    if (lost)
        state.insert(QStringLiteral("lost"), true);
    // Written whole beside and renamed over (synced first): a run that ends
    // meanwhile leaves the records before or after, never half of them.
    QSaveFile file(journal);
    // A failure only warns. Callers learn of it only through record's read-back.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        qWarning("sync: failed: keep the files a drive's pull emptied %s", utf8(journal).constData());
}

// Loads first so that save writes this record beside the ones already kept, not over them. With no
// journal the record is kept in memory and always counts as written.
bool EmptiedFiles::record(const Emptied &emptied)
{
    if (!loaded)
        load();
    records.insert(emptied.id, emptied);
    save();
    if (journal.isEmpty())
        return true;
    // Read back: only a record on the disk may let the server move the item.
    QHash<QString, Emptied> kept = records;
    load();
    const bool written = records.contains(emptied.id);
    records = kept;
    // A record that failed to reach the disk is dropped from memory too, so at() and of() never
    // return it.
    if (!written)
        records.remove(emptied.id);
    return written;
}

// Scans every record and compares case-folded paths; "/NAS/A.txt" finds "/nas/a.txt". The pointer
// points into the table and holds only until the next record, forget or reload.
const EmptiedFiles::Emptied *EmptiedFiles::at(const QString &fullPath)
{
    if (!loaded)
        load();
    const QString wanted = key(fullPath);
    for (const Emptied &emptied : std::as_const(records)) {
        if (key(emptied.fullPath) == wanted)
            return &emptied;
    }
    return nullptr;
}

const EmptiedFiles::Emptied *EmptiedFiles::of(const QString &id)
{
    if (!loaded)
        load();
    // The same pointer rule as at() applies.
    const auto found = records.constFind(id);
    return found == records.cend() ? nullptr : &found.value();
}

void EmptiedFiles::forget(const QString &id)
{
    if (!loaded)
        load();
    // Writes only when a record was actually removed; an unknown id leaves the journal untouched.
    if (records.remove(id) > 0)
        save();
}

bool EmptiedFiles::any()
{
    if (!loaded)
        load();
    return !records.isEmpty();
}

QList<EmptiedFiles::Emptied> EmptiedFiles::all()
{
    if (!loaded)
        load();
    return records.values();
}

bool EmptiedFiles::speaks()
{
    if (!loaded)
        load();
    return !lost;
}

void EmptiedFiles::everyRowMet()
{
    if (!loaded)
        load();
    // With nothing lost there is nothing to clear and no write. Otherwise the save stores a
    // journal without the lost flag.
    if (!lost)
        return;
    lost = false;
    save();
}
