/*
 * Tests how SyncDatabase handles item rows (folders, files and ignored entries) for one disk
 * against a second disk. init deletes both disks and writes the fixture again before every test,
 * so each test starts from the tree described above the class. The tests cover field round trips,
 * lookups by id and by path, letter case and status filtering, child listing, size and hash
 * lookups, status updates and recent files. They also cover moving and deleting subtrees, folders
 * with an empty id, and loops in a damaged tree. The folder and file helpers fix every field apart
 * from id, parent, path, status, size and hash.
 */
#include "store/syncdatabase.h"
#include "support/testenvironment.h"

#include <QTest>

namespace {

const QString kDisk = QStringLiteral("D1");
const QString kOtherDisk = QStringLiteral("D2");
const QDateTime kTime = QDateTime::fromMSecsSinceEpoch(1700000000123);

// Each folder has no hash, size 0, shared value 2 and share id "share-" plus its id, which
// roundTripKeepsEveryField and childItems check.
SyncItem folder(const QString &id, const QString &parentId, const QString &fullPath,
                int status = ItemStatus::InSync)
{
    return SyncItem(fullPath.section(QLatin1Char('/'), -1), true, QString(), id, parentId, 0,
                    2, QStringLiteral("share-") + id, status, kTime, QString(), fullPath);
}

// Each file has size 10 by default and a 40-character lowercase hex hash. Its revision is "rev-"
// plus its id.
SyncItem file(const QString &id, const QString &parentId, const QString &fullPath,
              int status = ItemStatus::InSync, qint64 size = 10,
              const QString &hash = QStringLiteral("aaaabbbbccccddddeeeeffff0000111122223333"))
{
    return SyncItem(fullPath.section(QLatin1Char('/'), -1), false, hash, id, parentId, size, 0,
                    QString(), status, kTime, QStringLiteral("rev-") + id, fullPath);
}

// A QMultiHash has no fixed order, so the ids are sorted before they are compared.
QStringList sortedIds(const QMultiHash<QString, SyncItem> &items)
{
    QStringList ids;
    for (const SyncItem &item : items)
        ids << item.id;
    ids.sort();
    return ids;
}

} // namespace

// One fixture for every test: disk D1 holds
//   /                root
//   /Docs            f1     (folder)
//   /Docs/a.txt      a      status 0, size 10
//   /Docs/Same       s      a file ...
//   /Docs/Same       f3     ... and a folder of the same name
//   /Docs/Sub        f2     status 3
//   /Docs/Sub/b.txt  b      status 0
//   /Docs/Mine.txt   m      status 5
//   /Docs/Ünï.txt    u
//   /Empty           f4
//   IGNORED: /Docs/Skip.iso in f1
// and disk D2 one folder and one file of its own.
class TestSyncDatabaseItems : public QObject
{
    Q_OBJECT

private:
    SyncDatabase *db = nullptr;

    // The isFolder flag picks whether the lookup goes to the folder rows or the file rows. The
    // same id can exist in both, and on both disks.
    bool exists(const QString &id, bool isFolder, const QString &disk = kDisk)
    {
        SyncItem item;
        return db->itemById(disk, id, isFolder, item);
    }

private slots:
    void initTestCase()
    {
        db = SyncDatabase::instance();
    }

    void init()
    {
        // Deleting both disks first clears whatever an earlier test added, moved or removed.
        QVERIFY(db->deleteDisk(kDisk));
        QVERIFY(db->deleteDisk(kOtherDisk));
        const QList<SyncItem> rows = {
            folder("root", "", "/"),
            folder("f1", "root", "/Docs"),
            file("a", "f1", "/Docs/a.txt"),
            file("s", "f1", "/Docs/Same"),
            folder("f3", "f1", "/Docs/Same"),
            folder("f2", "f1", "/Docs/Sub", ItemStatus::ServerDeleted),
            file("b", "f2", "/Docs/Sub/b.txt"),
            file("m", "f1", "/Docs/Mine.txt", ItemStatus::Disabled),
            file("u", "f1", QString::fromUtf8("/Docs/\xc3\x9cn\xc3\xaf.txt")),
            folder("f4", "root", "/Empty"),
        };
        for (const SyncItem &row : rows)
            QVERIFY(db->insertItem(kDisk, row));
        // The ignored entry has an empty id and is inserted with status 0, but ignoredRows reads
        // it back as Disabled.
        QVERIFY(db->insertIgnored(kDisk, file(QString(), "f1", "/Docs/Skip.iso", 0, 700)));
        // D2 reuses the ids f1 and a and the same paths, so any operation that leaks across disks
        // shows up in the tests.
        QVERIFY(db->insertItem(kOtherDisk, folder("f1", "root", "/Docs")));
        QVERIFY(db->insertItem(kOtherDisk, file("a", "f1", "/Docs/a.txt")));
    }

    void roundTripKeepsEveryField()
    {
        // LocalAhead and a size above 32 bits check that status and size come back exactly as
        // written.
        SyncItem written = file("big", "f1", "/Docs/big.bin", ItemStatus::LocalAhead, 5'000'000'000LL);
        QVERIFY(db->insertItem(kDisk, written));
        SyncItem read;
        QVERIFY(db->itemById(kDisk, "big", false, read));
        QCOMPARE(read.name, written.name);
        QCOMPARE(read.parentId, written.parentId);
        QCOMPARE(read.hash, written.hash);
        QCOMPARE(read.size, written.size);
        QCOMPARE(read.status, written.status);
        QCOMPARE(read.modified, written.modified);
        QCOMPARE(read.revisionId, written.revisionId);
        QCOMPARE(read.fullPath, written.fullPath);
        QVERIFY(!read.isFolder);

        // This folder row must come back with its flag, shared value and share id.
        QVERIFY(db->itemById(kDisk, "f1", true, read));
        QVERIFY(read.isFolder);
        QCOMPARE(read.shared, 2);
        QCOMPARE(read.shareId, QStringLiteral("share-f1"));

        // The same key again replaces the row.
        written.hash = QStringLiteral("ffff");
        QVERIFY(db->insertItem(kDisk, written));
        QVERIFY(db->itemById(kDisk, "big", false, read));
        QCOMPARE(read.hash, QStringLiteral("ffff"));
    }

    void itemByPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("anyStatus");
        QTest::addColumn<QString>("expectedId");   // empty: not found

        QTest::newRow("exact file") << "/Docs/a.txt" << false << false << "a";
        // Path lookups ignore ASCII letter case only. A lowercase ü does not match the stored Ü,
        // so that row expects no match.
        QTest::newRow("ASCII case differs") << "/DOCS/A.TXT" << false << false << "a";
        QTest::newRow("non-ASCII case differs") << QString::fromUtf8("/Docs/\xc3\xbcn\xc3\xaf.txt") << false << false << "";
        // Rows with status 3 (ServerDeleted) or status 5 (Disabled) are found only when anyStatus
        // is true.
        QTest::newRow("status 3 hidden") << "/Docs/Sub" << true << false << "";
        QTest::newRow("status 3 with anyStatus") << "/Docs/Sub" << true << true << "f2";
        QTest::newRow("status 5 hidden") << "/Docs/Mine.txt" << false << false << "";
        QTest::newRow("status 5 with anyStatus") << "/Docs/Mine.txt" << false << true << "m";
        // A file and a folder share "/Docs/Same", and the isFolder flag decides which one is
        // returned.
        QTest::newRow("same name as folder") << "/Docs/Same" << true << false << "f3";
        QTest::newRow("same name as file") << "/Docs/Same" << false << false << "s";
        QTest::newRow("missing") << "/Docs/none" << false << true << "";
    }

    void itemByPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, isFolder);
        QFETCH(bool, anyStatus);
        QFETCH(QString, expectedId);
        SyncItem item;
        // The sentinel name shows that a miss leaves the item unchanged.
        item.name = QStringLiteral("untouched");
        const bool found = db->itemByPath(kDisk, path, isFolder, item, anyStatus);
        QCOMPARE(found, !expectedId.isEmpty());
        if (found) {
            QCOMPARE(item.id, expectedId);
            QCOMPARE(item.fullPath, path);   // the caller's spelling
            QCOMPARE(item.isFolder, isFolder);
        } else {
            QCOMPARE(item.name, QStringLiteral("untouched"));
        }
    }

    void ignoredRows()
    {
        SyncItem item;
        // The ignored lookup by path ignores case. The row comes back as a non-folder with status
        // Disabled, an empty id and the stored size.
        QVERIFY(db->ignoredByPath(kDisk, "/docs/skip.ISO", item));
        QCOMPARE(item.name, QStringLiteral("Skip.iso"));
        QCOMPARE(item.parentId, QStringLiteral("f1"));
        QCOMPARE(item.size, qint64(700));
        QCOMPARE(item.status, int(ItemStatus::Disabled));
        QVERIFY(!item.isFolder);
        QVERIFY(item.id.isEmpty());

        SyncItem byName;
        QVERIFY(db->ignoredItem(kDisk, "f1", "SKIP.iso", byName));
        QCOMPARE(byName.name, QStringLiteral("SKIP.iso"));   // the caller's name
        QCOMPARE(byName.fullPath, QStringLiteral("/Docs/Skip.iso"));
        QCOMPARE(byName.status, int(ItemStatus::Disabled));
        QCOMPARE(byName.modified, kTime);

        // Deleting an ignored row by name also ignores case.
        QVERIFY(db->deleteIgnored(kDisk, "f1", "skip.iso"));
        QVERIFY(!db->ignoredItem(kDisk, "f1", "Skip.iso", byName));
    }

    void childItems()
    {
        QMultiHash<QString, SyncItem> children;
        children.insert(QStringLiteral("kept"), SyncItem());   // never cleared
        QVERIFY(db->childItems(kDisk, "f1", children));
        // "Same" appears twice, once for the file s and once for the folder f3.
        QCOMPARE(children.count(QStringLiteral("Same")), 2);
        // QMultiHash::value returns the value inserted last under a key, so getting the folder
        // here means the folder was added after the file.
        QVERIFY(children.value(QStringLiteral("Same")).isFolder);   // files come first
        QCOMPARE(children.value(QStringLiteral("a.txt")).parentId, QStringLiteral("f1"));
        QCOMPARE(children.value(QStringLiteral("a.txt")).revisionId, QStringLiteral("rev-a"));
        QCOMPARE(children.value(QStringLiteral("Sub")).shareId, QStringLiteral("share-f2"));
        // The 7 entries are a, s, f3, f2, m and u, plus "kept". b sits one level down, and the
        // ignored Skip.iso is not listed. Rows with status 3 and 5 are still included.
        QCOMPARE(children.size(), 7);

        QMultiHash<QString, SyncItem> none;
        QVERIFY(db->childItems(kDisk, "f4", none));
        QVERIFY(none.isEmpty());

        QMultiHash<QString, SyncItem> byPath;
        // Looking up children by path ignores case. The full paths returned are built from the
        // caller's spelling: "/docs/sub" plus "b.txt".
        QVERIFY(db->childItemsByPath(kDisk, "/docs/sub", byPath));
        QCOMPARE(sortedIds(byPath), QStringList{"b"});
        QCOMPARE(byPath.value("b.txt").fullPath, QStringLiteral("/docs/sub/b.txt"));
    }

    void sizeAndHashLookups()
    {
        // Only a file of exactly the given size counts.
        QVERIFY(db->hasFileOfSize(kDisk, 10));
        QVERIFY(!db->hasFileOfSize(kDisk, 11));

        QVERIFY(db->setFileStatus(kDisk, "b", ItemStatus::Transfer));
        QMultiHash<QString, SyncItem> found;
        // The uppercase hash matches the lowercase stored hash, and the returned rows carry the
        // caller's uppercase spelling.
        QVERIFY(db->findFilesByHash(kDisk, "AAAABBBBCCCCDDDDEEEEFFFF0000111122223333", 10, found));
        // m (status 5) and b (now 1) are left out.
        QCOMPARE(sortedIds(found), QStringList({"a", "s", "u"}));
        QCOMPARE(found.value("a.txt").hash, QStringLiteral("AAAABBBBCCCCDDDDEEEEFFFF0000111122223333"));
        QCOMPARE(found.value("a.txt").size, qint64(10));
    }

    void statusUpdates()
    {
        // Only files sitting directly in f1 on this disk change status. Files in sub-folders and
        // the other disk's files stay as they were.
        QVERIFY(db->setFolderFilesStatus(kDisk, "f1", ItemStatus::LocalAhead));
        SyncItem item;
        QVERIFY(db->itemById(kDisk, "a", false, item));
        QCOMPARE(item.status, int(ItemStatus::LocalAhead));
        QVERIFY(db->itemById(kDisk, "b", false, item));   // in a sub-folder: untouched
        QCOMPARE(item.status, int(ItemStatus::InSync));
        QVERIFY(db->itemById(kOtherDisk, "a", false, item));
        QCOMPARE(item.status, int(ItemStatus::InSync));
    }

    void recentFiles()
    {
        for (int i = 0; i < 20; ++i) {
            SyncItem row = file(QStringLiteral("r%1").arg(i), "f4", QStringLiteral("/Empty/r%1").arg(i));
            // r0 to r19 are modified one second apart and all later than the fixture's kTime, so
            // r19 is the newest.
            row.modified = QDateTime::fromMSecsSinceEpoch(1800000000000 + i * 1000);
            QVERIFY(db->insertItem(kDisk, row));
        }
        QVERIFY(db->setFileStatus(kDisk, "r19", ItemStatus::Transfer));
        QStringList paths{"kept"};
        // r19 is left out because of its Transfer status. The 15 newest remaining files, r18 down
        // to r4 with the newest first, are appended after "kept", which gives 16 entries.
        QVERIFY(db->recentFiles(kDisk, paths, 15));
        QCOMPARE(paths.size(), 16);
        QCOMPARE(paths.at(1), QStringLiteral("/Empty/r18"));
        QCOMPARE(paths.last(), QStringLiteral("/Empty/r4"));
    }

    void insertTreeRewritesPaths()
    {
        SyncItem moved = folder("f1", "f4", "/Empty/Moved");
        // Moving f1 under f4 as "/Empty/Moved" rewrites the path of every row below it. Hashes,
        // parents and statuses do not change, and D2 is not touched.
        QVERIFY(db->insertTree(kDisk, moved));
        SyncItem item;
        QVERIFY(db->itemById(kDisk, "b", false, item));
        QCOMPARE(item.fullPath, QStringLiteral("/Empty/Moved/Sub/b.txt"));
        QCOMPARE(item.hash, QStringLiteral("aaaabbbbccccddddeeeeffff0000111122223333"));
        QCOMPARE(item.parentId, QStringLiteral("f2"));
        QVERIFY(db->itemById(kDisk, "f2", true, item));
        QCOMPARE(item.fullPath, QStringLiteral("/Empty/Moved/Sub"));
        QCOMPARE(item.status, int(ItemStatus::ServerDeleted));
        QVERIFY(db->itemById(kDisk, "f1", true, item));
        QCOMPARE(item.parentId, QStringLiteral("f4"));
        QVERIFY(db->itemById(kOtherDisk, "a", false, item));
        QCOMPARE(item.fullPath, QStringLiteral("/Docs/a.txt"));
    }

    void deleteItemRemovesSubtree()
    {
        // Deleting a folder removes every file, sub-folder and ignored entry below it. Its
        // siblings, the root and D2's rows stay.
        QVERIFY(db->deleteItem(kDisk, "f1", true));
        for (const char *id : {"a", "s", "b", "m", "u"})
            QVERIFY2(!exists(id, false), id);
        for (const char *id : {"f1", "f2", "f3"})
            QVERIFY2(!exists(id, true), id);
        SyncItem item;
        QVERIFY(!db->ignoredItem(kDisk, "f1", "Skip.iso", item));
        QVERIFY(exists("root", true));
        QVERIFY(exists("f4", true));
        QVERIFY(exists("f1", true, kOtherDisk));
        // Deleting an id that no longer exists still returns true.
        QVERIFY(db->deleteItem(kDisk, "a", false));   // already gone: still true
    }

    void deleteItemWithEmptyId()
    {
        // The folder and the file both have an empty id, and the file also has an empty parent.
        QVERIFY(db->insertItem(kDisk, folder(QString(), "f4", "/Empty/new")));
        QVERIFY(db->insertItem(kDisk, file(QString(), "", "/Empty/new/x")));
        QVERIFY(db->deleteItem(kDisk, QString(), true));
        SyncItem item;
        QVERIFY(!db->itemByPath(kDisk, "/Empty/new", true, item, true));
        // Only the FOLDER rows went; DISKFILE rows with an empty id are a file delete's.
        QVERIFY(db->itemById(kDisk, QString(), false, item));
        QVERIFY(db->deleteItem(kDisk, QString(), false));
        QVERIFY(!db->itemById(kDisk, QString(), false, item));
    }

    // The root folder and every row made below a folder that has no server
    // id yet share the empty parent id; a folder without an id owns none of
    // them, and a new name for it must not move them.
    void folderWithoutIdHasNoChildren()
    {
        // The loose file has an empty parent id, just as the root does.
        QVERIFY(db->insertItem(kDisk, file("loose", QString(), "/Empty/new/x")));
        QMultiHash<QString, SyncItem> children;
        // Listing the children of the empty id returns nothing, not the root or the loose file.
        QVERIFY(db->childItems(kDisk, QString(), children));
        QCOMPARE(sortedIds(children), QStringList());

        // Renaming the folder with the empty id changes only its own path. The root, b and the
        // loose file keep their paths.
        QVERIFY(db->insertTree(kDisk, folder(QString(), "f4", "/Empty/renamed")));
        SyncItem item;
        QVERIFY(db->itemById(kDisk, QString(), true, item));
        QCOMPARE(item.fullPath, QStringLiteral("/Empty/renamed"));
        QVERIFY(db->itemById(kDisk, "root", true, item));
        QCOMPARE(item.fullPath, QStringLiteral("/"));
        QVERIFY(db->itemById(kDisk, "b", false, item));
        QCOMPARE(item.fullPath, QStringLiteral("/Docs/Sub/b.txt"));
        QVERIFY(db->itemById(kDisk, "loose", false, item));
        QCOMPARE(item.fullPath, QStringLiteral("/Empty/new/x"));
    }

    void deleteByStatus()
    {
        QVERIFY(db->insertItem(kDisk, file("gone", "f4", "/Empty/gone", ItemStatus::ServerDeleted)));
        QVERIFY(db->insertItem(kOtherDisk, file("other", "f1", "/Docs/other", ItemStatus::ServerDeleted)));
        // Every row with the status goes, together with everything below a folder that has it. b
        // has status 0 but lies inside f2, so it goes too. D2's row with the same status stays.
        QVERIFY(db->deleteByStatus(kDisk, ItemStatus::ServerDeleted));
        QVERIFY(!exists("gone", false));
        QVERIFY(!exists("f2", true));
        QVERIFY(!exists("b", false));   // status 0, but inside the deleted folder
        QVERIFY(exists("a", false));
        QVERIFY(exists("f1", true));
        QVERIFY(exists("other", false, kOtherDisk));
    }

    void deleteDiskKeepsAccountRows()
    {
        QVERIFY(db->insertDiskUser(kDisk, "lee", "sync", "/home/lee"));
        QVERIFY(db->setServerStatus(kDisk, "5", "20260101"));
        // deleteDisk removes the disk's items and ignored rows but keeps its DISKUSER and
        // SERVERSTATUS rows.
        QVERIFY(db->deleteDisk(kDisk));
        QVERIFY(!exists("root", true));
        QVERIFY(!exists("a", false));
        SyncItem item;
        QVERIFY(!db->ignoredByPath(kDisk, "/Docs/Skip.iso", item));
        QVERIFY(exists("a", false, kOtherDisk));
        QString diskId, syncId, histId, status, path, date;
        QVERIFY(db->getDiskUser("lee", diskId, syncId, histId, status, path));
        QVERIFY(db->getServerStatus(kDisk, histId, date));
    }

    // A damaged tree may hold a folder that is its own parent, or a longer
    // loop; no tree operation may follow it for ever.
    void loopsInTheTreeEnd_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("insertTree") << "insertTree";
        QTest::newRow("deleteItem") << "deleteItem";
        QTest::newRow("deleteByStatus") << "deleteByStatus";
    }

    void loopsInTheTreeEnd()
    {
        QFETCH(QString, operation);
        // self is its own parent. loopA and loopB are each other's parents. self and loopA have
        // status 3, so deleteByStatus starts from them.
        QVERIFY(db->insertItem(kDisk, folder("self", "self", "/Self", ItemStatus::ServerDeleted)));
        QVERIFY(db->insertItem(kDisk, file("inSelf", "self", "/Self/x")));
        QVERIFY(db->insertItem(kDisk, folder("loopA", "loopB", "/A", ItemStatus::ServerDeleted)));
        QVERIFY(db->insertItem(kDisk, folder("loopB", "loopA", "/A/B")));

        if (operation == QLatin1String("insertTree")) {
            // Renaming self rewrites its child's path once and stops. Renaming loopA carries loopB
            // to "/A2/B" without following the loop any further.
            QVERIFY(db->insertTree(kDisk, folder("self", "self", "/Renamed")));
            QVERIFY(db->insertTree(kDisk, folder("loopA", "loopB", "/A2")));
            SyncItem item;
            QVERIFY(db->itemById(kDisk, "inSelf", false, item));
            QCOMPARE(item.fullPath, QStringLiteral("/Renamed/x"));
            QVERIFY(db->itemById(kDisk, "loopB", true, item));
            QCOMPARE(item.fullPath, QStringLiteral("/A2/B"));
        } else if (operation == QLatin1String("deleteItem")) {
            QVERIFY(db->deleteItem(kDisk, "self", true));
            QVERIFY(db->deleteItem(kDisk, "loopA", true));
        } else {
            QVERIFY(db->deleteByStatus(kDisk, ItemStatus::ServerDeleted));
        }
        // After either kind of delete, every folder in both loops and the file inside self are
        // gone.
        if (operation != QLatin1String("insertTree")) {
            for (const char *id : {"self", "loopA", "loopB"})
                QVERIFY2(!exists(id, true), id);
            QVERIFY(!exists("inSelf", false));
        }
    }
};

TAVO_TEST_MAIN(TestSyncDatabaseItems)
#include "tst_syncdatabase_items.moc"
