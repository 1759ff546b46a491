// Writes, looks up and lists synced-item rows through SyncDatabase the way the
// sync engine does, and prints the same work as a script for the sqlite3
// command, so that bench/run can run both on the same schema and data.
//
//     tavo_bench_db path                 the database file of $XDG_DATA_HOME
//     tavo_bench_db schema               creates the file with its schema
//     tavo_bench_db insert|lookup|list N one insertItem per row; one itemByPath
//                                        per row; one childItems per folder
//     tavo_bench_db sql insert|lookup|list N
//                                        the same statements for sqlite3
//
// A measuring mode prints "rows=<rows> seconds=<seconds> folders=<folders>":
// the rows written or found, the time of the work alone (the records are
// built before the clock starts) and the folders of the tree.

#include "common/utility.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMultiHash>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char kDiskId[] = "bench-disk";
// About a thousand entries a folder, folders ten to a parent. DISKFILE has
// no index on FOLDERID, so each listing reads the whole table: more, smaller
// folders make the listing slower for SyncDatabase and sqlite3 alike.
const int kRowsPerFolder = 1000;
const int kFoldersPerParent = 10;
const qint64 kFirstModified = 1767225600000;   // 2026-01-01 00:00 UTC

// The statements of SyncDatabase, with the values written in.
const char kInsertFolder[] =
    "INSERT INTO FOLDER (DISKID, FOLDERID, PFOLDERID, FOLDERNAME, SHAREYN, SHAREID, STATUS, LASTDTTM, FULLPATH) VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9);";
const char kInsertFile[] =
    "INSERT INTO DISKFILE (DISKID, FILEID, FOLDERID, FILENAME, HASHADDR, FILESIZE, STATUS, LASTDTTM, REVISIONID, FULLPATH) VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9, %10);";
const char kFolderByPath[] =
    "SELECT FOLDERID AS ID, FOLDERNAME AS NAME, PFOLDERID AS PARENTID, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID FROM FOLDER WHERE DISKID=%1 AND FULLPATH=%2;";
const char kFileByPath[] =
    "SELECT FILEID AS ID, FILENAME AS NAME, FOLDERID AS PARENTID, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID FROM DISKFILE WHERE DISKID=%1 AND FULLPATH=%2;";
const char kChildItems[] =
    "SELECT FILEID AS ID, FILENAME AS NAME, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID, FULLPATH FROM DISKFILE WHERE DISKID=%1 AND FOLDERID=%2 UNION ALL SELECT FOLDERID AS ID, FOLDERNAME AS NAME, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID, FULLPATH FROM FOLDER WHERE DISKID=%1 AND PFOLDERID=%2;";
// Each connection of SyncDatabase asks for this; WAL stays in the file.
const char kConnectionPragma[] = "PRAGMA synchronous=NORMAL;";

// The rows of a synced tree of `count` entries: the root folder, then the
// other folders (each below an earlier one), then the files spread over
// the folders, in the order an engine walking the tree writes them.
QVector<SyncItem> makeItems(int count)
{
    const int folders = qMax(1, count / kRowsPerFolder);
    QVector<SyncItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        SyncItem item;
        item.status = ItemStatus::InSync;
        item.modified = QDateTime::fromMSecsSinceEpoch(kFirstModified + qint64(i) * 1000, Qt::UTC);
        if (i == 0) {
            item.isFolder = true;
            item.id = QStringLiteral("D00000000");
            item.fullPath = QStringLiteral("/");
        } else if (i < folders) {
            const SyncItem &parent = items.at((i - 1) / kFoldersPerParent);
            item.isFolder = true;
            item.id = QStringLiteral("D%1").arg(i, 8, 10, QLatin1Char('0'));
            item.parentId = parent.id;
            item.name = QStringLiteral("문서 %1").arg(i, 4, 10, QLatin1Char('0'));
            item.fullPath = joinPath(parent.fullPath, item.name);
        } else {
            const int file = i - folders;
            const SyncItem &parent = items.at(file % folders);
            item.id = QStringLiteral("F%1").arg(file, 8, 10, QLatin1Char('0'));
            item.parentId = parent.id;
            item.name = QStringLiteral("Document %1.txt").arg(file, 6, 10, QLatin1Char('0'));
            item.hash = QString::fromLatin1(
                QCryptographicHash::hash(item.id.toLatin1(), QCryptographicHash::Sha1).toHex());
            item.size = (qint64(file) * 7919) % 10000000;
            item.revisionId = QStringLiteral("R%1").arg(file, 8, 10, QLatin1Char('0'));
            item.fullPath = joinPath(parent.fullPath, item.name);
        }
        items.append(item);
    }
    return items;
}

QString literal(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString literal(qint64 value)
{
    return QString::number(value);
}

QString insertStatement(const SyncItem &item)
{
    const QString disk = literal(QString::fromLatin1(kDiskId));
    const qint64 time = item.modified.toMSecsSinceEpoch();
    if (item.isFolder) {
        return QString::fromLatin1(kInsertFolder)
            .arg(disk, literal(item.id), literal(item.parentId), literal(item.name),
                 literal(item.shared), literal(item.shareId), literal(item.status), literal(time),
                 literal(item.fullPath));
    }
    return QString::fromLatin1(kInsertFile)
        .arg(disk, literal(item.id), literal(item.parentId), literal(item.name), literal(item.hash),
             literal(item.size), literal(item.status), literal(time), literal(item.revisionId),
             literal(item.fullPath));
}

QString lookupStatement(const SyncItem &item)
{
    return QString::fromLatin1(item.isFolder ? kFolderByPath : kFileByPath)
        .arg(literal(QString::fromLatin1(kDiskId)), literal(item.fullPath));
}

QString listStatement(const SyncItem &folder)
{
    return QString::fromLatin1(kChildItems).arg(literal(QString::fromLatin1(kDiskId)), literal(folder.id));
}

int printScript(const QString &kind, const QVector<SyncItem> &items)
{
    std::printf("%s\n", kConnectionPragma);
    for (const SyncItem &item : items) {
        QString statement;
        if (kind == QLatin1String("insert"))
            statement = insertStatement(item);
        else if (kind == QLatin1String("lookup"))
            statement = lookupStatement(item);
        else if (kind == QLatin1String("list") && item.isFolder)
            statement = listStatement(item);
        else if (kind != QLatin1String("list"))
            return 2;
        if (!statement.isEmpty())
            std::printf("%s\n", statement.toUtf8().constData());
    }
    return 0;
}

qint64 insertRows(SyncDatabase &db, const QVector<SyncItem> &items)
{
    const QString disk = QString::fromLatin1(kDiskId);
    qint64 written = 0;
    for (const SyncItem &item : items)
        written += db.insertItem(disk, item) ? 1 : 0;
    return written;
}

qint64 lookUpRows(SyncDatabase &db, const QVector<SyncItem> &items)
{
    const QString disk = QString::fromLatin1(kDiskId);
    qint64 found = 0;
    for (const SyncItem &item : items) {
        SyncItem row;
        found += db.itemByPath(disk, item.fullPath, item.isFolder, row, true) ? 1 : 0;
    }
    return found;
}

qint64 listRows(SyncDatabase &db, const QVector<SyncItem> &items)
{
    const QString disk = QString::fromLatin1(kDiskId);
    qint64 listed = 0;
    for (const SyncItem &item : items) {
        if (!item.isFolder)
            continue;
        QMultiHash<QString, SyncItem> children;
        if (db.childItems(disk, item.id, children))
            listed += children.size();
    }
    return listed;
}

int measure(const QString &kind, const QVector<SyncItem> &items)
{
    qint64 (*work)(SyncDatabase &, const QVector<SyncItem> &) = nullptr;
    if (kind == QLatin1String("insert"))
        work = insertRows;
    else if (kind == QLatin1String("lookup"))
        work = lookUpRows;
    else if (kind == QLatin1String("list"))
        work = listRows;
    else
        return 2;

    QElapsedTimer clock;
    clock.start();
    SyncDatabase *db = SyncDatabase::instance();
    const qint64 rows = work(*db, items);
    // Closing ends the write-ahead log the way the last connection of a
    // program does, so the file's size is comparable.
    db->close();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const auto folders = std::count_if(items.cbegin(), items.cend(),
                                       [](const SyncItem &item) { return item.isFolder; });
    std::printf("rows=%lld seconds=%.6f folders=%lld\n", static_cast<long long>(rows), seconds,
                static_cast<long long>(folders));
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: tavo_bench_db path | schema | insert|lookup|list N | sql insert|lookup|list N\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("path")) {
        std::printf("%s\n", SyncDatabase::filePath().toUtf8().constData());
        return 0;
    }
    if (args.value(0) == QLatin1String("schema"))
        return SyncDatabase::instance()->close() ? 0 : 1;

    const bool script = args.value(0) == QLatin1String("sql");
    const QString kind = args.value(script ? 1 : 0);
    bool numeric = false;
    const int count = args.value(script ? 2 : 1).toInt(&numeric);
    if (!numeric || count < 1)
        return usage();
    const QVector<SyncItem> items = makeItems(count);
    const int status = script ? printScript(kind, items) : measure(kind, items);
    return status == 2 ? usage() : status;
}
