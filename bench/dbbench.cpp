// Writes, looks up and lists synced-item rows through SyncDatabase the way the
// sync engine does, and prints the same work as a script for the sqlite3
// command, so that bench/run can run both on the same schema and data.
//
//     tavo_bench_db path                 the database file of $XDG_DATA_HOME
//     tavo_bench_db schema               creates the file with its schema
//     tavo_bench_db insert|lookup|list N one insertItem per row; one itemByPath
//                                        per row; one childItems per folder
//     tavo_bench_db make N               only makes the records, for the share
//                                        of the time that is not the database's
//     tavo_bench_db sql insert|lookup|list N
//                                        the same statements for sqlite3
//
// A measuring mode prints "rows=<rows> seconds=<seconds> folders=<folders>":
// the rows written or found, the time of the work from the first query to the
// closed file (each record is made just before it is used; the program's
// start and the folder records are outside the clock) and the folders of the
// tree.

#include "common/utility.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMultiHash>
#include <QString>
#include <QVector>

#include <cstdio>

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
    "SELECT FOLDERID AS ID, FOLDERNAME AS NAME, PFOLDERID AS PARENTID, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID FROM FOLDER WHERE +DISKID=%1 AND FULLPATH=%2;";
const char kFileByPath[] =
    "SELECT FILEID AS ID, FILENAME AS NAME, FOLDERID AS PARENTID, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID FROM DISKFILE WHERE +DISKID=%1 AND FULLPATH=%2;";
const char kChildItems[] =
    "SELECT FILEID AS ID, FILENAME AS NAME, 'N' AS ISFOLDER, HASHADDR, FILESIZE, '' AS SHAREYN, '' AS SHAREID, STATUS,  LASTDTTM, REVISIONID, FULLPATH FROM DISKFILE WHERE DISKID=%1 AND FOLDERID=%2 UNION ALL SELECT FOLDERID AS ID, FOLDERNAME AS NAME, 'Y' AS ISFOLDER, '' AS HASHADDR , 0 AS FILESIZE, SHAREYN, SHAREID, STATUS, LASTDTTM, '' AS REVISIONID, FULLPATH FROM FOLDER WHERE DISKID=%1 AND PFOLDERID=%2;";
// Each connection of SyncDatabase asks for this; WAL stays in the file.
const char kConnectionPragma[] = "PRAGMA synchronous=NORMAL;";

// The rows of a synced tree of `count` entries: the root folder, then the
// other folders (each below an earlier one), then the files spread over
// the folders, in the order an engine walking the tree writes them. Only
// the folders are kept; a row is made when it is asked for, so that the
// records take no memory of their own during a measurement.
class ItemTree
{
public:
    explicit ItemTree(int count) : count(count)
    {
        const int folderCount = qMax(1, count / kRowsPerFolder);
        folders.reserve(folderCount);
        for (int i = 0; i < folderCount; ++i)
            folders.append(makeFolder(i));
    }

    int size() const { return count; }
    int folderCount() const { return int(folders.size()); }
    const SyncItem &folder(int i) const { return folders.at(i); }

    SyncItem item(int i) const
    {
        return i < folderCount() ? folders.at(i) : makeFile(i - folderCount(), i);
    }

private:
    static SyncItem baseItem(int row)
    {
        SyncItem item;
        item.status = ItemStatus::InSync;
        item.modified = QDateTime::fromMSecsSinceEpoch(kFirstModified + qint64(row) * 1000, Qt::UTC);
        return item;
    }

    SyncItem makeFolder(int i) const
    {
        SyncItem item = baseItem(i);
        item.isFolder = true;
        if (i == 0) {
            item.id = QStringLiteral("D00000000");
            item.fullPath = QStringLiteral("/");
            return item;
        }
        const SyncItem &parent = folders.at((i - 1) / kFoldersPerParent);
        item.id = QStringLiteral("D%1").arg(i, 8, 10, QLatin1Char('0'));
        item.parentId = parent.id;
        item.name = QStringLiteral("문서 %1").arg(i, 4, 10, QLatin1Char('0'));
        item.fullPath = joinPath(parent.fullPath, item.name);
        return item;
    }

    SyncItem makeFile(int file, int row) const
    {
        SyncItem item = baseItem(row);
        const SyncItem &parent = folders.at(file % folderCount());
        item.id = QStringLiteral("F%1").arg(file, 8, 10, QLatin1Char('0'));
        item.parentId = parent.id;
        item.name = QStringLiteral("Document %1.txt").arg(file, 6, 10, QLatin1Char('0'));
        item.hash = QString::fromLatin1(
            QCryptographicHash::hash(item.id.toLatin1(), QCryptographicHash::Sha1).toHex());
        item.size = (qint64(file) * 7919) % 10000000;
        item.revisionId = QStringLiteral("R%1").arg(file, 8, 10, QLatin1Char('0'));
        item.fullPath = joinPath(parent.fullPath, item.name);
        return item;
    }

    int count;
    QVector<SyncItem> folders;
};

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

int printScript(const QString &kind, const ItemTree &tree)
{
    if (kind != QLatin1String("insert") && kind != QLatin1String("lookup") && kind != QLatin1String("list"))
        return 2;
    std::printf("%s\n", kConnectionPragma);
    const bool list = kind == QLatin1String("list");
    const int rows = list ? tree.folderCount() : tree.size();
    for (int i = 0; i < rows; ++i) {
        const SyncItem item = tree.item(i);
        const QString statement = list ? listStatement(item)
                                       : kind == QLatin1String("insert") ? insertStatement(item)
                                                                          : lookupStatement(item);
        std::printf("%s\n", statement.toUtf8().constData());
    }
    return 0;
}

qint64 insertRows(SyncDatabase &db, const ItemTree &tree)
{
    const QString disk = QString::fromLatin1(kDiskId);
    qint64 written = 0;
    for (int i = 0; i < tree.size(); ++i)
        written += db.insertItem(disk, tree.item(i)) ? 1 : 0;
    return written;
}

qint64 lookUpRows(SyncDatabase &db, const ItemTree &tree)
{
    const QString disk = QString::fromLatin1(kDiskId);
    qint64 found = 0;
    for (int i = 0; i < tree.size(); ++i) {
        const SyncItem item = tree.item(i);
        SyncItem row;
        found += db.itemByPath(disk, item.fullPath, item.isFolder, row, true) ? 1 : 0;
    }
    return found;
}

qint64 listRows(SyncDatabase &db, const ItemTree &tree)
{
    const QString disk = QString::fromLatin1(kDiskId);
    qint64 listed = 0;
    for (int i = 0; i < tree.folderCount(); ++i) {
        QMultiHash<QString, SyncItem> children;
        if (db.childItems(disk, tree.folder(i).id, children))
            listed += children.size();
    }
    return listed;
}

// Making the records alone, for the share of the measured time that is
// not the database's.
qint64 makeRows(SyncDatabase &, const ItemTree &tree)
{
    qint64 made = 0;
    for (int i = 0; i < tree.size(); ++i)
        made += tree.item(i).fullPath.isEmpty() ? 0 : 1;
    return made;
}

int measure(const QString &kind, const ItemTree &tree)
{
    qint64 (*work)(SyncDatabase &, const ItemTree &) = nullptr;
    if (kind == QLatin1String("insert"))
        work = insertRows;
    else if (kind == QLatin1String("lookup"))
        work = lookUpRows;
    else if (kind == QLatin1String("list"))
        work = listRows;
    else if (kind == QLatin1String("make"))
        work = makeRows;
    else
        return 2;

    QElapsedTimer clock;
    clock.start();
    SyncDatabase *db = SyncDatabase::instance();
    const qint64 rows = work(*db, tree);
    // Closing ends the write-ahead log the way the last connection of a
    // program does, so the file's size is comparable.
    db->close();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("rows=%lld seconds=%.6f folders=%d\n", static_cast<long long>(rows), seconds,
                tree.folderCount());
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: tavo_bench_db path | schema | insert|lookup|list|make N | sql insert|lookup|list N\n");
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
    const ItemTree tree(count);
    const int status = script ? printScript(kind, tree) : measure(kind, tree);
    return status == 2 ? usage() : status;
}
