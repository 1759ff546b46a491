#include "sync/syncmanager.h"
#include "sync/syncmanager_helpers.h"
#include "sync/listingrows.h"

#include <QSet>
#include <QStringList>

// Whether a server item is still what its rows recorded: the one rule by
// which a delete on this side may go to the server. The full walk asks it
// for a synced item whose local entry is gone, the local walk for a row
// whose entry the user deleted; both must come to the same answer, or the
// two directions of one pass would disagree about the same item. A row
// that records no bytes this device held (see recordsBytesHeldHere) is never
// as recorded: the server's file comes down instead of going.

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The largest number of listing pages one folder may need; a count beyond
// it is no answer a server gives.
constexpr qint64 kMostPages = 100000;

enum class Listing { Complete, Gone, Unknown, Stopped };

// One server folder's entries, page by page as the server walk reads them.
// Entries without an id or a usable name are dropped as the walk drops
// them: no row is ever made for one.
Listing listServerFolder(SyncManager &engine, const QString &folderId, QList<SyncItem> &entries)
{
    const int pageLength = engine.metadataPageLength;
    qint64 received = 0;
    qint64 count = 0;
    for (qint64 page = 1;; ++page) {
        QVariantMap answer;
        forgetAnswer(engine.protocol);
        // A page length below 1 fetches the folder in one request.
        const QString length = pageLength > 0 ? QString::number(pageLength) : QString();
        if (!engine.protocol.metaDataQueryFolder(folderId, QString::number(page), length, answer, engine.serverAsync)) {
            if (engine.stopRequested)
                return Listing::Stopped;
            return engine.protocol.httpStatus == 404 ? Listing::Gone : Listing::Unknown;
        }
        const QVariantMap info = answer.value(QStringLiteral("metaInfo")).toMap();
        const QVariantList contents = info.value(QStringLiteral("contents")).toList();
        received += contents.size();
        for (const QVariant &value : contents) {
            const SyncItem entry(value.toMap());
            if (!entry.id.isEmpty() && !entry.name.isEmpty())
                entries.append(entry);
        }
        count = info.value(QStringLiteral("countContents")).toLongLong();
        if (pageLength < 1 || contents.isEmpty())
            break;
        const qint64 pages = (count + pageLength - 1) / pageLength;
        if (page >= pages || page >= kMostPages)
            break;
    }
    // A listing that lost entries on the way cannot tell what is there.
    return count == received ? Listing::Complete : Listing::Unknown;
}

} // namespace

bool SyncManager::recordsBytesHeldHere(const SyncItem &row)
{
    if (row.isFolder)
        return true;   // what is below it decides
    switch (row.status) {
    case ItemStatus::Transfer:
    case ItemStatus::DownloadFailed:
    case ItemStatus::Unset:
        return false;
    default:
        return true;
    }
}

bool SyncManager::fileAsRecorded(const SyncItem &server, const SyncItem &row)
{
    // A revision whose bytes never landed here is no version the user had,
    // so its file missing here is no delete of theirs.
    if (!recordsBytesHeldHere(row))
        return false;
    // The same bytes under a new revision lose nobody's work.
    return server.revisionId == row.revisionId
           || (server.hash.size() == 40 && server.hash.compare(row.hash, Qt::CaseInsensitive) == 0
               && server.size == row.size);
}

SyncManager::RecordedCheck SyncManager::serverAsRecorded(const SyncItem &item, const SyncItem &row)
{
    if (!item.isFolder) {
        if (!recordsBytesHeldHere(row))
            qWarning("keep server file(never landed here): %s %s", utf8(row.id).constData(),
                     utf8(row.fullPath).constData());
        return fileAsRecorded(item, row) ? RecordedCheck::AsRecorded : RecordedCheck::Changed;
    }
    // A folder is as recorded while everything below it is: no entry that
    // this client could have synced without a row, no file of another
    // version. A folder gone meanwhile holds nothing to keep.
    QStringList pending{item.id};
    QSet<QString> seen{item.id};
    while (!pending.isEmpty()) {
        if (stopRequested)
            return RecordedCheck::Stopped;
        const QString folderId = pending.takeFirst();
        QList<SyncItem> entries;
        switch (listServerFolder(*this, folderId, entries)) {
        case Listing::Stopped:
            return RecordedCheck::Stopped;
        case Listing::Unknown:
            qWarning("keep server folder(unknown): %s %s", utf8(item.id).constData(), utf8(folderId).constData());
            return RecordedCheck::Changed;   // never deleted unseen
        case Listing::Gone:
            continue;
        case Listing::Complete:
            break;
        }
        const ListingRows rows = listingRows(entries, diskId);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const SyncItem &entry = entries.at(i);
            if (rows.leftOut.at(i))
                continue;   // no row was ever made for it: no change seen
            if (!rows.known.at(i) || (!entry.isFolder && !fileAsRecorded(entry, rows.rows.at(i)))) {
                qWarning("keep server folder(changed): %s %s %s", utf8(item.id).constData(),
                         utf8(entry.id).constData(), utf8(entry.name).constData());
                return RecordedCheck::Changed;
            }
            if (entry.isFolder && !seen.contains(entry.id)) {
                seen.insert(entry.id);
                pending.append(entry.id);
            }
        }
    }
    return stopRequested ? RecordedCheck::Stopped : RecordedCheck::AsRecorded;
}

bool SyncManager::weighServerSide(const SyncItem &row, bool listed, SyncItem &server, MissingEntry::Server &side)
{
    if (!listed) {
        QVariantMap answer;
        forgetAnswer(protocol);
        if (!protocol.metaDataQuery(row.id, answer, false)) {
            if (stopRequested)
                return false;
            side = protocol.httpStatus == 404 ? MissingEntry::Server::Gone : MissingEntry::Server::Unknown;
            return true;
        }
        server = SyncItem(answer.value(QStringLiteral("metaInfo")).toMap(), row.fullPath);
        if (server.id.isEmpty()) {
            side = MissingEntry::Server::Gone;
            return true;
        }
        // Another device's move or rename wins over a delete here, for a
        // folder as for a file: it stays where that device put it.
        if (!server.parentId.isEmpty()
            && (server.parentId != row.parentId || server.name.compare(row.name, Qt::CaseInsensitive) != 0)) {
            side = MissingEntry::Server::Moved;
            return true;
        }
        // One id is one kind of item; the row's kind decides how it is read.
        server.isFolder = row.isFolder;
    }
    switch (serverAsRecorded(server, row)) {
    case RecordedCheck::Stopped:
        return false;
    case RecordedCheck::Changed:
        side = MissingEntry::Server::Changed;
        return true;
    case RecordedCheck::AsRecorded:
        side = MissingEntry::Server::AsRecorded;
        return true;
    }
    return true;
}
