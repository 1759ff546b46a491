/*
 * Keeps a map from item id to a name and persists it as JSON of the form {"names": {id: name}} at
 * a journal path. The map is read lazily on first use and rewritten whole after each change.
 * keepIn switches journals and drops the map held in memory, so the next use reads the new file.
 */
#include "sync/waitednames.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

void WaitedNames::keepIn(const QString &path)
{
    // Naming the same journal again keeps the map already loaded, without reading the file again.
    if (path == journal)
        return;
    journal = path;
    loaded = false;
    names.clear();
}

void WaitedNames::load()
{
    loaded = true;
    names.clear();
    // Without a journal the names live only in memory, since save also does nothing.
    if (journal.isEmpty())
        return;
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A missing object or malformed JSON gives no names; entries with an empty id or an empty or
    // non-string name are dropped.
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("names")).toObject();
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it) {
        const QString name = it.value().toString();
        if (!it.key().isEmpty() && !name.isEmpty())
            names.insert(it.key(), name);
    }
}

void WaitedNames::save()
{
    if (journal.isEmpty())
        return;
    if (names.isEmpty()) {
        // An empty map removes the file instead of writing an empty object.
        QFile::remove(journal);
        return;
    }
    QJsonObject kept;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        kept.insert(it.key(), it.value());
    QJsonObject state;
    state.insert(QStringLiteral("names"), kept);
    // Written whole beside and renamed over: a run that ends meanwhile
    // leaves the names before or after, never half of them.
    QSaveFile file(journal);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        qWarning("sync: failed: keep the names of files renamed while they waited %s", journal.toUtf8().constData());
}

void WaitedNames::renamedWhileWaiting(const QString &id, const QString &name)
{
    if (!loaded)
        load();
    // The first name recorded for an id wins, so later renames of the same id change nothing here.
    if (id.isEmpty() || name.isEmpty() || names.contains(id))
        return;
    names.insert(id, name);
    save();
}

QString WaitedNames::nameBefore(const QString &id)
{
    if (!loaded)
        load();
    return names.value(id);
}

void WaitedNames::forget(const QString &id)
{
    if (!loaded)
        load();
    // The file is rewritten only when an entry was actually removed.
    if (names.remove(id) > 0)
        save();
}

bool WaitedNames::any()
{
    if (!loaded)
        load();
    return !names.isEmpty();
}

QList<QString> WaitedNames::ids()
{
    if (!loaded)
        load();
    return names.keys();
}
