#include "sync/syncjournals.h"

#include "common/utility.h"

#include <QDir>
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

QString journalOf(const QString &dataFolder, const QString &form, const QString &diskId)
{
    return joinPath(dataFolder, form.arg(QString::fromLatin1(diskId.toUtf8().toHex())));
}

enum class Journal { Missing, Unreadable, Read };

Journal readJournal(const QString &path, QJsonObject &state)
{
    QFile file(path);
    if (!file.exists())
        return Journal::Missing;
    QJsonParseError error{};
    const QJsonDocument document = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error)
                                                                    : QJsonDocument();
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning("sync folder moved, a journal that cannot be read stays as it is: %s", utf8(path).constData());
        return Journal::Unreadable;
    }
    state = document.object();
    return Journal::Read;
}

// Written whole beside and renamed over, as the engine writes it: a run
// that ends meanwhile leaves the journal before or after, never half of it.
bool writeJournal(const QString &path, const QJsonObject &state)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) >= 0
        && file.commit())
        return true;
    qWarning("sync folder moved, failed: carry the journal %s", utf8(path).constData());
    return false;
}

// The local path at its place in the moved folder; empty when it does not
// lie in the folder (another folder's whose name only begins the same).
QString carriedPath(const QString &path, const QString &from, const QString &to)
{
    const QString clean = QDir::cleanPath(path);
    if (clean == from)
        return to;
    const QString top = from.endsWith(QLatin1Char('/')) ? from : from + QLatin1Char('/');
    if (!clean.startsWith(top))
        return QString();
    return joinPath(to, clean.mid(top.size()));
}

// The journal names the sync folder it was kept for; the engine reads one
// of another folder as speaking for nothing.
bool carryDriveWaits(const QString &path, const QString &from, const QString &to)
{
    QJsonObject state;
    if (readJournal(path, state) != Journal::Read)
        return true;
    const QString kept = state.value(QStringLiteral("syncFolder")).toString();
    if (kept.isEmpty() || QDir::cleanPath(kept) != from)
        return true;
    state.insert(QStringLiteral("syncFolder"), to);
    return writeJournal(path, state);
}

// Each record keeps the emptied file's local path beside its item path.
bool carryEmptiedFiles(const QString &path, const QString &from, const QString &to)
{
    QJsonObject state;
    if (readJournal(path, state) != Journal::Read)
        return true;
    QJsonArray records = state.value(QStringLiteral("emptied")).toArray();
    bool carried = false;
    for (qsizetype i = 0; i < records.size(); ++i) {
        QJsonObject record = records.at(i).toObject();
        const QString moved = carriedPath(record.value(QStringLiteral("local")).toString(), from, to);
        if (moved.isEmpty())
            continue;
        record.insert(QStringLiteral("local"), moved);
        records.replace(i, record);
        carried = true;
    }
    if (!carried)
        return true;
    state.insert(QStringLiteral("emptied"), records);
    return writeJournal(path, state);
}

} // namespace

namespace SyncJournals {

QString driveWaitsFile(const QString &dataFolder, const QString &diskId)
{
    return journalOf(dataFolder, QStringLiteral("drive-waits-%1.json"), diskId);
}

QString emptiedFilesFile(const QString &dataFolder, const QString &diskId)
{
    return journalOf(dataFolder, QStringLiteral("emptied-%1.json"), diskId);
}

QString waitedNamesFile(const QString &dataFolder, const QString &diskId)
{
    return journalOf(dataFolder, QStringLiteral("waited-names-%1.json"), diskId);
}

bool carry(const QString &dataFolder, const QString &diskId, const QString &from, const QString &to)
{
    // The engine names its folder cleaned; a path from the settings may end
    // in a separator.
    const QString cleanFrom = QDir::cleanPath(from);
    const QString cleanTo = QDir::cleanPath(to);
    const bool waitsCarried = carryDriveWaits(driveWaitsFile(dataFolder, diskId), cleanFrom, cleanTo);
    const bool emptiedCarried = carryEmptiedFiles(emptiedFilesFile(dataFolder, diskId), cleanFrom, cleanTo);
    return waitsCarried && emptiedCarried;
}

} // namespace SyncJournals
