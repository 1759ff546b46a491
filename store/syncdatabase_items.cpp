// The FOLDER, DISKFILE and IGNORED rows of SyncDatabase.

#include "store/syncdatabase.h"

#include "common/utility.h"
#include "store/databasebinding.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Where each named column of a result stands; -1 when the statement has none.
struct ItemColumns
{
    // QSqlRecord::indexOf gives -1 for a name the statement does not select. For example,
    // kFolderById has no ID column, so id is -1 here, and itemFromRow leaves the id empty for
    // itemById to fill in.
    explicit ItemColumns(const QSqlRecord &record)
        : id(record.indexOf(QStringLiteral("ID"))),
          name(record.indexOf(QStringLiteral("NAME"))),
          parentId(record.indexOf(QStringLiteral("PARENTID"))),
          isFolder(record.indexOf(QStringLiteral("ISFOLDER"))),
          hash(record.indexOf(QStringLiteral("HASHADDR"))),
          size(record.indexOf(QStringLiteral("FILESIZE"))),
          shared(record.indexOf(QStringLiteral("SHAREYN"))),
          shareId(record.indexOf(QStringLiteral("SHAREID"))),
          status(record.indexOf(QStringLiteral("STATUS"))),
          modified(record.indexOf(QStringLiteral("LASTDTTM"))),
          revisionId(record.indexOf(QStringLiteral("REVISIONID"))),
          fullPath(record.indexOf(QStringLiteral("FULLPATH")))
    {
    }

    // Column positions are looked up once per result, so each row is then read by index rather
    // than by name.
    int id, name, parentId, isFolder, hash, size, shared, shareId, status, modified,
        revisionId, fullPath;
};

// A column the statement lacks reads as an empty string, so one row reader serves every query
// shape in this file.
QString textAt(const QSqlQuery &query, int column)
{
    return column < 0 ? QString() : query.value(column).toString();
}

// An empty text counts as 0, as it does for the file rows' SHAREYN.
qint64 integerAt(const QSqlQuery &query, int column)
{
    // A missing column also reads as 0. For example, IGNORED lookups select no SHAREYN, so their
    // items get shared = 0.
    return column < 0 ? 0 : query.value(column).toLongLong();
}

// Fields the query does not select stay empty or 0. Callers then set the ones their query leaves
// out from their own arguments (id, fullPath, name, parentId).
SyncItem itemFromRow(const QSqlQuery &query, const ItemColumns &columns)
{
    SyncItem item;
    item.id = textAt(query, columns.id);
    item.name = textAt(query, columns.name);
    item.parentId = textAt(query, columns.parentId);
    // ISFOLDER is the literal 'Y' or 'N' written into each SELECT, not a stored column. Queries
    // without it, such as the IGNORED lookups, give false.
    item.isFolder = textAt(query, columns.isFolder) == QLatin1String("Y");
    item.hash = textAt(query, columns.hash);
    item.size = integerAt(query, columns.size);
    // The file half of the unions selects '' AS SHAREYN, which toLongLong turns into 0.
    item.shared = int(integerAt(query, columns.shared));
    item.shareId = textAt(query, columns.shareId);
    // STATUS is read only when selected. Otherwise the SyncItem default stays, and the IGNORED
    // lookups then set Disabled themselves.
    if (columns.status >= 0)
        item.status = int(integerAt(query, columns.status));
    // In UTC: the same instant (times are compared as instants), without
    // the time-zone lookup that a local time costs for every row read.
    item.modified = QDateTime::fromMSecsSinceEpoch(integerAt(query, columns.modified), Qt::UTC);
    item.revisionId = textAt(query, columns.revisionId);
    item.fullPath = textAt(query, columns.fullPath);
    return item;
}

// LASTDTTM is NOT NULL: an item without a time is stored as 0.
qint64 storedTime(const QDateTime &time)
{
    // Reading 0 back with itemFromRow gives a valid time at the epoch in UTC, not an invalid
    // QDateTime. A time-less item therefore does not round-trip as invalid.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

// Lists a folder's files and subfolders in one result. Each half takes DISKID then the folder id,
// so four values are bound in that order. No PARENTID is selected; childItems sets it to the
// folder id it was asked for.
const char kChildItems[] =
    "SELECT FILEID AS ID, FILENAME AS NAME, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID, FULLPATH FROM DISKFILE WHERE DISKID=? AND FOLDERID=? UNION ALL SELECT FOLDERID AS ID, FOLDERNAME AS NAME, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID, FULLPATH FROM FOLDER WHERE DISKID=? AND PFOLDERID=?";

// The same union, but the parent is found by its FULLPATH through a subquery in each half. That
// makes six values: disk, disk, path, disk, disk, path. If two FOLDER rows share that path, the
// children of both come back. FULLPATH is not selected; childItemsByPath builds it.
const char kChildItemsByPath[] =
    "SELECT FILEID AS ID, FILENAME AS NAME, FOLDERID AS PARENTID, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID FROM DISKFILE WHERE DISKID=? AND FOLDERID IN (SELECT FOLDERID FROM FOLDER WHERE +DISKID=? AND FULLPATH=?) UNION ALL SELECT FOLDERID AS ID, FOLDERNAME AS NAME, PFOLDERID AS PARENTID, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID FROM FOLDER WHERE DISKID=? AND PFOLDERID IN (SELECT FOLDERID FROM FOLDER WHERE +DISKID=? AND FULLPATH=?)";

// No ID column: itemById copies the requested id into the item.
const char kFolderById[] =
    "SELECT FOLDERNAME AS NAME, PFOLDERID AS PARENTID, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID, FULLPATH FROM FOLDER WHERE DISKID=? AND FOLDERID=?";
const char kFileById[] =
    "SELECT FILENAME AS NAME, FOLDERID AS PARENTID, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID, FULLPATH FROM DISKFILE WHERE DISKID=? AND FILEID=?";
// The lookups by path name "+DISKID": the path's own index finds the row,
// never the disk's prefix of the parent-folder index, which would walk every
// row of the disk (the planner has no statistics to tell the two apart).
const char kFolderByPath[] =
    "SELECT FOLDERID AS ID, FOLDERNAME AS NAME, PFOLDERID AS PARENTID, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID FROM FOLDER WHERE +DISKID=? AND FULLPATH=?";
// Neither by-path query selects FULLPATH; itemByPath sets the path it was given.
const char kFileByPath[] =
    "SELECT FILEID AS ID, FILENAME AS NAME, FOLDERID AS PARENTID, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID FROM DISKFILE WHERE +DISKID=? AND FULLPATH=?";

// Nine placeholders. insertItem's folder branch must bind its values in exactly this column order.
const char kInsertFolder[] =
    "INSERT INTO FOLDER (DISKID, FOLDERID, PFOLDERID, FOLDERNAME, SHAREYN, SHAREID, STATUS, LASTDTTM, FULLPATH) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Ten placeholders. File rows have no SHAREYN or SHAREID columns, so shared and shareId of a file
// item are not stored.
const char kInsertFile[] =
    "INSERT INTO DISKFILE (DISKID, FILEID, FOLDERID, FILENAME, HASHADDR, FILESIZE, STATUS, LASTDTTM, REVISIONID, FULLPATH) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

} // namespace

// ---- writes -------------------------------------------------------------------

bool SyncDatabase::insertItem(const QString &diskId, const SyncItem &item)
{
    // The mutex is recursive, so insertTreeGuarded can call this while insertTree already holds
    // it.
    QMutexLocker locker(&mutex);
    // Statements are cached per query text, so folder and file inserts each reuse their own
    // prepared statement.
    Statement statement(*this, QString::fromLatin1(item.isFolder ? kInsertFolder : kInsertFile));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    // The values follow the column list of the matching constant. Reordering one without the other
    // stores values in the wrong columns.
    if (item.isFolder) {
        bindValue(query, diskId);
        bindValue(query, item.id);
        bindValue(query, item.parentId);
        bindValue(query, item.name);
        bindValue(query, item.shared);
        bindValue(query, item.shareId);
        bindValue(query, item.status);
        bindValue(query, storedTime(item.modified));
        bindValue(query, item.fullPath);
    } else {
        bindValue(query, diskId);
        bindValue(query, item.id);
        bindValue(query, item.parentId);
        bindValue(query, item.name);
        bindValue(query, item.hash);
        bindValue(query, item.size);
        bindValue(query, item.status);
        bindValue(query, storedTime(item.modified));
        bindValue(query, item.revisionId);
        bindValue(query, item.fullPath);
    }
    return exec(query);
}

// The lock is held across the whole recursive walk, so no other thread changes the rows between
// reading the children and inserting them.
bool SyncDatabase::insertTree(const QString &diskId, const SyncItem &item)
{
    QMutexLocker locker(&mutex);
    QStringList ancestors;
    return insertTreeGuarded(diskId, item, ancestors);
}

// ancestors holds the folder ids on the way down: a damaged tree may make a
// folder its own ancestor, and following it would never end.
bool SyncDatabase::insertTreeGuarded(const QString &diskId, const SyncItem &item,
                                     QStringList &ancestors)
{
    // A file is a single row, with no subtree to walk.
    if (!item.isFolder)
        return insertItem(diskId, item);
    QMultiHash<QString, SyncItem> children;
    // The children come from the rows already stored under this folder's id. childItems returns
    // true with nothing for an empty id, so a folder without a server id inserts only itself.
    if (!childItems(diskId, item.id, children))
        return false;
    ancestors.append(item.id);
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        // This guards against cycles. For example, if folder A lists a child folder whose id is A
        // itself, that child is skipped with a warning instead of recursing forever.
        if (it->isFolder && ancestors.contains(it->id)) {
            qWarning("insertTree: folder %s is its own ancestor", it->id.toUtf8().constData());
            continue;
        }
        SyncItem child = it.value();
        // The stored child path is replaced by one joined onto this folder's new fullPath, so the
        // subtree follows its parent's path.
        child.fullPath = joinPath(item.fullPath, child.name);
        // The id is popped before returning so ancestors stays balanced. Siblings not yet reached
        // are not inserted, and rows already inserted remain.
        if (!insertTreeGuarded(diskId, child, ancestors)) {
            ancestors.removeLast();
            return false;
        }
    }
    ancestors.removeLast();
    // Descendants go in first and the folder row last, so a failure below leaves the folder itself
    // unwritten.
    return insertItem(diskId, item);
}

// execBound takes the lock itself. IGNORED rows are keyed by folder id and file name and have no
// status column; the lookups report them as Disabled.
bool SyncDatabase::insertIgnored(const QString &diskId, const SyncItem &item)
{
    return execBound(QStringLiteral("INSERT INTO IGNORED (DISKID, FOLDERID, FILENAME, HASHADDR, FILESIZE, LASTDTTM, FULLPATH) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     diskId, item.parentId, item.name, item.hash, item.size, storedTime(item.modified), item.fullPath);
}

bool SyncDatabase::deleteIgnored(const QString &diskId, const QString &folderId,
                                 const QString &fileName)
{
    // The same key that ignoredItem reads by.
    return execBound(QStringLiteral("DELETE FROM IGNORED WHERE DISKID=? AND FOLDERID=? AND FILENAME=?"),
                     diskId, folderId, fileName);
}

bool SyncDatabase::setFileStatus(const QString &diskId, const QString &fileId, int status)
{
    return execBound(QStringLiteral("UPDATE DISKFILE SET STATUS=? WHERE DISKID=? AND FILEID=?"),
                     status, diskId, fileId);
}

bool SyncDatabase::setFolderFilesStatus(const QString &diskId, const QString &folderId, int status)
{
    // This touches only the folder's direct files, not its subfolders or their files.
    return execBound(QStringLiteral("UPDATE DISKFILE SET STATUS=? WHERE DISKID=? AND FOLDERID=?"),
                     status, diskId, folderId);
}

namespace {
const char kDeleteFile[] = "DELETE FROM DISKFILE WHERE DISKID=? AND FILEID=?";
const char kDeleteFolderFiles[] = "DELETE FROM DISKFILE WHERE DISKID=? AND FOLDERID=?";
const char kDeleteFolderIgnored[] = "DELETE FROM IGNORED WHERE DISKID=? AND FOLDERID=?";
const char kDeleteFolder[] = "DELETE FROM FOLDER WHERE DISKID=? AND FOLDERID=?";
} // namespace

// One lock covers the whole recursive delete. deleteByStatus calls this while holding the same
// recursive mutex.
bool SyncDatabase::deleteItem(const QString &diskId, const QString &id, bool isFolder)
{
    QMutexLocker locker(&mutex);
    QStringList ancestors;
    return deleteItemGuarded(diskId, id, isFolder, ancestors);
}

bool SyncDatabase::deleteItemGuarded(const QString &diskId, const QString &id, bool isFolder,
                                     QStringList &ancestors)
{
    // Binds DISKID then the id of this recursion level, matching the two placeholders of every
    // kDelete statement.
    auto runKeyed = [this, &diskId, &id](const char *sql) {
        Statement statement(*this, QString::fromLatin1(sql));
        if (!statement)
            return false;
        QSqlQuery &query = *statement;
        bindValue(query, diskId);
        bindValue(query, id);
        return exec(query);
    };
    // A file is one DISKFILE row, found by FILEID.
    if (!isFolder)
        return runKeyed(kDeleteFile);
    // With an empty id, the files, ignored rows and children are not touched: '' would match rows
    // under every folder that has no server id. Only the FOLDER rows whose FOLDERID is empty text
    // are then deleted.
    if (!id.isEmpty()) {
        // The folder's own files and ignored rows go before its subfolders are visited.
        if (!runKeyed(kDeleteFolderFiles) || !runKeyed(kDeleteFolderIgnored))
            return false;
        QMultiHash<QString, SyncItem> children;
        // Read after the files are gone, so mostly subfolders come back. The loop still skips
        // files.
        if (!childItems(diskId, id, children))
            return false;
        ancestors.append(id);
        for (auto it = children.cbegin(); it != children.cend(); ++it) {
            if (!it->isFolder)
                continue;
            // The same cycle guard as in insertTreeGuarded.
            if (ancestors.contains(it->id)) {
                qWarning("deleteItem: folder %s is its own ancestor", it->id.toUtf8().constData());
                continue;
            }
            // On failure, ancestors is popped and the remaining subfolders are left in place.
            if (!deleteItemGuarded(diskId, it->id, true, ancestors)) {
                ancestors.removeLast();
                return false;
            }
        }
        ancestors.removeLast();
    }
    // The folder row goes last, after its whole subtree.
    return runKeyed(kDeleteFolder);
}

// Clears the disk's rows from four tables; DISKUSER and SERVERSTATUS rows stay. There is no
// transaction here, so one failed table does not stop the others.
bool SyncDatabase::deleteDisk(const QString &diskId)
{
    QMutexLocker locker(&mutex);
    bool ok = true;
    for (const char *sql : {"DELETE FROM DISKFILE WHERE DISKID=?", "DELETE FROM FOLDER WHERE DISKID=?",
                            "DELETE FROM IGNORED WHERE DISKID=?", "DELETE FROM UPLOADING WHERE DISKID=?"}) {
        // A plain query on the thread's connection rather than a cached Statement.
        QSqlQuery query(connection());
        if (!prepare(query, QString::fromLatin1(sql)))
            continue;   // logged; only a failed execution counts against the result
        bindValue(query, diskId);
        if (!exec(query))
            ok = false;
    }
    return ok;
}

bool SyncDatabase::deleteByStatus(const QString &diskId, int status)
{
    QMutexLocker locker(&mutex);
    // Stays false if the file delete fails or cannot be prepared. The folders are still processed,
    // but the result is then false.
    bool filesDeleted = false;
    {
        // The block ends this query before the folder pass begins.
        QSqlQuery query(connection());
        if (prepare(query, QStringLiteral("DELETE FROM DISKFILE WHERE DISKID=? AND STATUS=?"))) {
            bindValue(query, diskId);
            bindValue(query, status);
            filesDeleted = exec(query);
        }
    }
    QStringList folderIds;
    {
        // The ids are collected and the statement released before any delete runs, so no read
        // stays open while deleteItem writes.
        Statement statement(*this, QStringLiteral("SELECT FOLDERID AS ID FROM FOLDER WHERE DISKID=? AND STATUS=?"));
        if (!statement)
            return false;
        QSqlQuery &query = *statement;
        bindValue(query, diskId);
        bindValue(query, status);
        if (!exec(query))
            return false;
        const int column = query.record().indexOf(QStringLiteral("ID"));
        while (query.next()) {
            const QString id = query.value(column).toString();
            // An empty id is skipped: deleteItem would then remove every FOLDER row with an empty
            // FOLDERID.
            if (!id.isEmpty())
                folderIds.append(id);
        }
    }
    bool ok = filesDeleted;
    for (const QString &id : std::as_const(folderIds)) {
        // Each folder goes with its whole subtree, including files and subfolders of any status. A
        // folder already removed as part of an earlier one's subtree finds no rows, and its
        // deletes change nothing.
        if (!deleteItem(diskId, id, true))
            ok = false;
    }
    return ok;
}

// ---- lookups of one item ---------------------------------------------------------

bool SyncDatabase::itemById(const QString &diskId, const QString &id, bool isFolder, SyncItem &item)
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, QString::fromLatin1(isFolder ? kFolderById : kFileById));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, id);
    // No row, or a failed query, returns false and leaves item as it was.
    if (!exec(query) || !query.next())
        return false;
    SyncItem found = itemFromRow(query, ItemColumns(query.record()));
    found.id = id;
    // item is assigned only on success, so a caller's item keeps its old value on false.
    item = found;
    return true;
}

bool SyncDatabase::itemByPath(const QString &diskId, const QString &fullPath, bool isFolder,
                              SyncItem &item, bool anyStatus)
{
    QMutexLocker locker(&mutex);
    // Unless anyStatus is set, rows marked ServerDeleted or Disabled count as not found.
    Statement statement(*this, QString::fromLatin1(isFolder ? kFolderByPath : kFileByPath));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, fullPath);
    if (!exec(query) || !query.next())
        return false;
    SyncItem found = itemFromRow(query, ItemColumns(query.record()));
    // A row whose id is still empty is reported as not found, as readItems leaves such rows out.
    if (found.id.isEmpty())
        return false;
    if (!anyStatus
        && (found.status == ItemStatus::ServerDeleted || found.status == ItemStatus::Disabled))
        return false;
    // The by-path queries do not select FULLPATH.
    found.fullPath = fullPath;
    item = found;
    return true;
}

bool SyncDatabase::ignoredByPath(const QString &diskId, const QString &fullPath, SyncItem &item)
{
    QMutexLocker locker(&mutex);
    // IGNORED has no id, so item.id stays empty. Status is forced to Disabled so callers can tell
    // an ignored item from a synced one.
    Statement statement(*this, QStringLiteral("SELECT FILENAME AS NAME, FOLDERID AS PARENTID, HASHADDR, FILESIZE, LASTDTTM FROM IGNORED WHERE +DISKID=? AND FULLPATH=?"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, fullPath);
    if (!exec(query) || !query.next())
        return false;
    SyncItem found = itemFromRow(query, ItemColumns(query.record()));
    found.status = ItemStatus::Disabled;
    found.fullPath = fullPath;
    item = found;
    return true;
}

bool SyncDatabase::ignoredItem(const QString &diskId, const QString &folderId,
                               const QString &fileName, SyncItem &item)
{
    QMutexLocker locker(&mutex);
    // The key fills name and parentId; FULLPATH comes from the row.
    Statement statement(*this, QStringLiteral("SELECT HASHADDR, FILESIZE, LASTDTTM, FULLPATH FROM IGNORED WHERE DISKID=? AND FOLDERID=? AND FILENAME=?"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, folderId);
    bindValue(query, fileName);
    if (!exec(query) || !query.next())
        return false;
    SyncItem found = itemFromRow(query, ItemColumns(query.record()));
    found.name = fileName;
    found.parentId = folderId;
    found.status = ItemStatus::Disabled;
    item = found;
    return true;
}

bool SyncDatabase::hasFileOfSize(const QString &diskId, quint64 size)
{
    QMutexLocker locker(&mutex);
    // Any status counts, and LIMIT 1 stops at the first match. A failed query also returns false,
    // the same as finding none.
    Statement statement(*this, QStringLiteral("SELECT FILEID FROM DISKFILE WHERE DISKID=? AND FILESIZE=? LIMIT 1"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    // The driver binds only signed 64-bit integers as numbers.
    bindValue(query, qint64(size));
    return exec(query) && query.next();
}

// ---- lookups of many items ----------------------------------------------------------

bool SyncDatabase::readItems(QSqlQuery &query, QMultiHash<QString, SyncItem> &items,
                             const std::function<void(SyncItem &)> &complete)
{
    // Runs an already bound query. Column positions are taken once, and rows with an empty id are
    // skipped.
    if (!exec(query))
        return false;
    const ItemColumns columns(query.record());
    while (query.next()) {
        SyncItem item = itemFromRow(query, columns);
        if (item.id.isEmpty())
            continue;
        // Fills in the fields the query left out, such as parentId, fullPath, hash or size, from
        // the caller's arguments.
        complete(item);
        // Keyed by name. QMultiHash keeps duplicates, so a file "a" and a folder "a" under the
        // same parent both appear under key "a". Existing entries in items are kept, not cleared.
        items.insert(item.name, item);
    }
    return true;
}

bool SyncDatabase::childItems(const QString &diskId, const QString &folderId,
                              QMultiHash<QString, SyncItem> &items)
{
    // Ids are stored as empty text, never NULL, so an empty folder id would
    // match the root folder and every row made below any folder that has no
    // server id yet. Such a folder owns no row by id.
    if (folderId.isEmpty())
        return true;
    QMutexLocker locker(&mutex);
    Statement statement(*this, QString::fromLatin1(kChildItems));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, folderId);
    bindValue(query, diskId);
    bindValue(query, folderId);
    // kChildItems selects no PARENTID, so every child gets the folder id it was looked up by.
    return readItems(query, items, [&folderId](SyncItem &item) { item.parentId = folderId; });
}

bool SyncDatabase::childItemsByPath(const QString &diskId, const QString &folderPath,
                                    QMultiHash<QString, SyncItem> &items)
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, QString::fromLatin1(kChildItemsByPath));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, diskId);
    bindValue(query, folderPath);
    bindValue(query, diskId);
    bindValue(query, diskId);
    bindValue(query, folderPath);
    // fullPath is rebuilt from the folder path and the row's name, since the query selects none.
    return readItems(query, items, [&folderPath](SyncItem &item) {
        item.fullPath = joinPath(folderPath, item.name);
    });
}

bool SyncDatabase::childNamesByPath(const QString &diskId, const QString &folderPath, QStringList &names)
{
    QMutexLocker locker(&mutex);
    // Rows without an id are left out, as readItems leaves them out.
    Statement statement(*this, QStringLiteral("SELECT FILENAME FROM DISKFILE WHERE DISKID=? AND FILEID<>'' AND FOLDERID IN (SELECT FOLDERID FROM FOLDER WHERE +DISKID=? AND FULLPATH=?) UNION ALL SELECT FOLDERNAME FROM FOLDER WHERE DISKID=? AND FOLDERID<>'' AND PFOLDERID IN (SELECT FOLDERID FROM FOLDER WHERE +DISKID=? AND FULLPATH=?)"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, diskId);
    bindValue(query, folderPath);
    bindValue(query, diskId);
    bindValue(query, diskId);
    bindValue(query, folderPath);
    // Names are appended to the caller's list. Duplicates stay, so a file and a folder of the same
    // name give the name twice.
    if (!exec(query))
        return false;
    while (query.next())
        names.append(query.value(0).toString());
    return true;
}

bool SyncDatabase::findFilesByHash(const QString &diskId, const QString &hash, quint64 size,
                                   QMultiHash<QString, SyncItem> &items, bool withOwed)
{
    QMutexLocker locker(&mutex);
    // The second STATUS placeholder lets one cached statement serve both cases.
    Statement statement(*this, QStringLiteral("SELECT FILEID AS ID, FILENAME AS NAME, FOLDERID AS PARENTID, STATUS,  LASTDTTM, REVISIONID, FULLPATH FROM DISKFILE WHERE DISKID=? AND HASHADDR=? AND FILESIZE=? AND STATUS IN (?, ?)"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, hash);
    bindValue(query, qint64(size));
    bindValue(query, int(ItemStatus::InSync));
    // For example, with withOwed false both values are InSync, so the IN list matches InSync
    // alone. With it true, DownloadFailed rows match too.
    bindValue(query, int(withOwed ? ItemStatus::DownloadFailed : ItemStatus::InSync));
    // HASHADDR and FILESIZE are filters, not selected columns, so they are copied from the
    // arguments. ISFOLDER is absent, so each item reads as a file.
    return readItems(query, items, [&hash, size](SyncItem &item) {
        item.hash = hash;
        item.size = qint64(size);
    });
}

bool SyncDatabase::recentFiles(const QString &diskId, QStringList &paths, int limit)
{
    QMutexLocker locker(&mutex);
    // Newest LASTDTTM first, so rows stored without a time (0) come last. In SQLite a negative
    // LIMIT means no upper bound.
    Statement statement(*this, QStringLiteral("SELECT FULLPATH, LASTDTTM FROM DISKFILE WHERE DISKID=? AND STATUS=? ORDER BY LASTDTTM DESC LIMIT ?"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, int(ItemStatus::InSync));
    // The paths are appended to the caller's list without clearing it.
    bindValue(query, limit);
    if (!exec(query))
        return false;
    const int column = query.record().indexOf(QStringLiteral("FULLPATH"));
    while (query.next())
        paths.append(query.value(column).toString());
    return true;
}

bool SyncDatabase::recordUpload(const QString &diskId, const QString &fullPath, const QString &hash, qint64 size)
{
    // Records the hash and size of the bytes about to be sent. forgetUpload removes the record
    // once the answer is stored.
    return execBound(QStringLiteral("INSERT INTO UPLOADING (DISKID, FULLPATH, HASHADDR, FILESIZE) VALUES (?, ?, ?, ?)"),
                     diskId, fullPath, hash, size);
}

bool SyncDatabase::recordedUpload(const QString &diskId, const QString &fullPath, QString &hash, qint64 &size)
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, QStringLiteral("SELECT HASHADDR, FILESIZE FROM UPLOADING WHERE DISKID=? AND FULLPATH=?"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    bindValue(query, fullPath);
    // Only the first matching row is read. On false, hash and size are left unchanged.
    if (!exec(query) || !query.next())
        return false;
    hash = query.value(0).toString();
    size = query.value(1).toLongLong();
    return true;
}

bool SyncDatabase::recordedUploads(const QString &diskId, QList<RecordedUpload> &records)
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, QStringLiteral("SELECT FULLPATH, HASHADDR, FILESIZE FROM UPLOADING WHERE DISKID=?"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    if (!exec(query))
        return false;
    // The records are appended to the caller's list; entries already in it stay.
    while (query.next())
        records.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong()});
    return true;
}

bool SyncDatabase::forgetUpload(const QString &diskId, const QString &fullPath)
{
    // Removes every record of that path on the disk.
    return execBound(QStringLiteral("DELETE FROM UPLOADING WHERE DISKID=? AND FULLPATH=?"), diskId, fullPath);
}
