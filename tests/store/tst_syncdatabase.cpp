/*
 * Tests the SyncDatabase singleton against the one database file it keeps in the test
 * environment's app data folder. It covers the file's private permissions and schema, values
 * passed as bound parameters, account, server status, upload and config rows, and reopening after
 * a close. It also covers a close that waits for another thread's transaction, and several threads
 * sharing the file while it is replaced under them. QtTest runs the slots in the order they are
 * declared, all on the same file, so rows and schema changes left by one test are still there in
 * the next. The inspect helper reads and writes the file through a connection of its own. Worker
 * runs batches of writes and reads on whichever thread owns it.
 */
#include "store/syncdatabase.h"
#include "support/testenvironment.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Reads the file through a connection of the test's own, as another program would.
QStringList inspect(const QString &sql)
{
    // The inner scope destroys the QSqlDatabase handle and the query before removeDatabase runs;
    // if they still lived, Qt would warn that the connection is still in use. If the file fails to
    // open, the result is an empty list. The helper is also used for DROP and INSERT statements,
    // which return no rows.
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(SyncDatabase::filePath());
        if (db.open()) {
            QSqlQuery query(sql, db);
            while (query.next())
                rows << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return rows;
}

QStringList schemaObjects()
{
    // Each entry reads "type:name", for example "table:CONFIG", and the list is sorted on that
    // text so it compares against a fixed list.
    QStringList names = inspect(QStringLiteral("SELECT type || ':' || name FROM sqlite_master ORDER BY 1"));
    // SQLite makes the sqlite_autoindex entries itself for UNIQUE and PRIMARY KEY constraints, so
    // they are left out and only explicitly created tables and indexes are compared.
    names.removeIf([](const QString &name) { return name.contains(QLatin1String("sqlite_autoindex")); });
    return names;
}

SyncItem fileItem(const QString &id, const QString &parentId, const QString &fullPath)
{
    // The name is the last path segment, so "/threads/w1-b2-3" gets the name "w1-b2-3". Every item
    // gets size 42, which lookupLeavesNoReadOpen relies on through hasFileOfSize.
    return SyncItem(fullPath.section(QLatin1Char('/'), -1), false, QStringLiteral("0123abcd"), id,
                    parentId, 42, 0, QString(), ItemStatus::InSync,
                    QDateTime::fromMSecsSinceEpoch(1700000000000), QStringLiteral("r1"), fullPath);
}

// A thread that keeps running between batches, so that its connection
// outlives a close and a replaced file.
class Worker : public QObject
{
public:
    // The number goes into every id the worker writes, so no two workers collide; the GUI thread's
    // worker uses 0.
    explicit Worker(int number) : number(number) {}

    // Writes and reads back rows of its own; counts every failed call.
    void runBatch(int batch)
    {
        SyncDatabase *db = SyncDatabase::instance();
        // Each batch writes 40 items; worker 3 in batch 2 writes "w3-b2-0" to "w3-b2-39", and
        // threadsShareTheDatabase looks for the last of these afterwards.
        for (int i = 0; i < 40; ++i) {
            const QString id = QStringLiteral("w%1-b%2-%3").arg(number).arg(batch).arg(i);
            const QString path = QStringLiteral("/threads/") + id;
            SyncItem found;
            QMultiHash<QString, SyncItem> children;
            // The || chain stops at the first failing call, so each item adds at most one failure.
            // The read-back must also return the path that was written.
            if (!db->insertItem(QStringLiteral("D"), fileItem(id, QStringLiteral("threads"), path))
                || !db->itemById(QStringLiteral("D"), id, false, found) || found.fullPath != path
                || !db->itemByPath(QStringLiteral("D"), path, false, found, true)
                || !db->childItems(QStringLiteral("D"), QStringLiteral("threads"), children))
                failures.fetchAndAddRelaxed(1);
        }
    }

    const int number;
    // Only the owning thread increments it; the main thread reads it after the batch semaphore has
    // been released.
    QAtomicInt failures;
};

} // namespace

class TestSyncDatabase : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesPrivateFileWithSchema()
    {
        SyncDatabase *db = SyncDatabase::instance();
        const QString path = SyncDatabase::filePath();
        // The file must sit directly in the app data folder that TestEnvironment sets up.
        QCOMPARE(QFileInfo(path).absolutePath(), TestEnvironment::instance()->appDataFolder());
        QVERIFY(QFileInfo::exists(path));
        // 0x0077 masks the group and other bits of QFileDevice::Permissions, so both the file and
        // its folder must be readable and writable by the owner alone.
        QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
        const QFileInfo folder(QFileInfo(path).absolutePath());
        QCOMPARE(folder.permissions() & 0x0077, QFileDevice::Permissions());

        const QStringList expected = {
            "index:index_DISKFILE_FOLDERID", "index:index_DISKFILE_FULLPATH", "index:index_DISKFILE_HASHADDR",
            "index:index_FOLDER_FULLPATH",
            "index:index_FOLDER_PFOLDERID", "index:index_IGNORED_FULLPATH", "table:CONFIG", "table:DISKFILE", "table:DISKUSER",
            "table:FOLDER", "table:IGNORED", "table:SERVERSTATUS", "table:UPLOADING"};
        QCOMPARE(schemaObjects(), expected);
        // The journal mode is read through a fresh connection, so WAL has to be set in the file
        // itself and not only on the instance's own connection.
        QCOMPARE(inspect(QStringLiteral("PRAGMA journal_mode")), QStringList{"wal"});

        // Calling createTables again on an existing file must add or change nothing.
        db->createTables();   // a second start changes nothing
        QCOMPARE(schemaObjects(), expected);
    }

    void valuesAreBoundNotPasted()
    {
        SyncDatabase *db = SyncDatabase::instance();
        // If this text were pasted into the SQL, the statement would fail or drop DISKUSER.
        // Reading it back unchanged shows it went in as a bound value.
        const QString hostile = QStringLiteral("x'); DROP TABLE DISKUSER; --");
        // The arguments are disk id, user, sync id and path, as in diskUserRows; the hostile text
        // fills the disk id, the sync id and the path.
        QVERIFY(db->insertDiskUser(hostile, QStringLiteral("quote'user"), hostile, hostile));
        QString diskId, syncId, histId, status, path;
        QVERIFY(db->getDiskUser(QStringLiteral("quote'user"), diskId, syncId, histId, status, path));
        QCOMPARE(diskId, hostile);
        QCOMPARE(path, hostile);
    }

    void diskUserRows()
    {
        SyncDatabase *db = SyncDatabase::instance();
        QString diskId = "untouched", syncId = "untouched", histId = "untouched",
                status = "untouched", path = "untouched";
        // A user with no row returns false and leaves every out-parameter as it was.
        QVERIFY(!db->getDiskUser(QStringLiteral("nobody"), diskId, syncId, histId, status, path));
        QCOMPARE(diskId + syncId + histId + status + path, QStringLiteral("untouched").repeated(5));

        QVERIFY(db->insertDiskUser(QStringLiteral("disk1"), QStringLiteral("kim"), QStringLiteral("s1"), QStringLiteral("/home/kim/A")));
        QVERIFY(db->setHistId(QStringLiteral("disk1"), QStringLiteral("h9")));
        QVERIFY(db->setDiskUserStatus(QStringLiteral("disk1"), QStringLiteral("G")));
        // Setting up the same user on another disk replaces the earlier row.
        QVERIFY(db->insertDiskUser(QStringLiteral("disk2"), QStringLiteral("kim"), QStringLiteral("s2"), QStringLiteral("/home/kim/B")));
        QVERIFY(db->getDiskUser(QStringLiteral("kim"), diskId, syncId, histId, status, path));
        // Only one row is kept per user. The disk2 row carries an empty history id and status "X",
        // not the h9 and "G" that were set on disk1.
        QCOMPARE(QStringList({diskId, syncId, histId, status, path}),
                 QStringList({"disk2", "s2", "", "X", "/home/kim/B"}));
        QVERIFY(db->setHistId(QStringLiteral("disk1"), QStringLiteral("h1")));   // no row: still true
        QVERIFY(db->setDiskUserPath(QStringLiteral("disk2"), QStringLiteral("/home/kim/C")));
        QVERIFY(db->getDiskUser(QStringLiteral("kim"), diskId, syncId, histId, status, path));
        QCOMPARE(path, QStringLiteral("/home/kim/C"));
        // The h1 went to disk1, which no longer has a row, so the history id stays empty.
        QCOMPARE(histId, QString());
    }

    void serverStatusRows()
    {
        SyncDatabase *db = SyncDatabase::instance();
        QString histId = "untouched", date = "untouched";
        // A miss returns false and leaves both outputs unchanged.
        QVERIFY(!db->getServerStatus(QStringLiteral("disk9"), histId, date));
        QCOMPARE(histId + date, QStringLiteral("untoucheduntouched"));
        QVERIFY(db->setServerStatus(QStringLiteral("disk9"), QStringLiteral("100"), QStringLiteral("20260101")));
        // A second set on the same disk overwrites the first set's values instead of adding a row.
        QVERIFY(db->setServerStatus(QStringLiteral("disk9"), QStringLiteral("101"), QStringLiteral("20260102")));
        QVERIFY(db->getServerStatus(QStringLiteral("disk9"), histId, date));
        QCOMPARE(histId + QLatin1Char(' ') + date, QStringLiteral("101 20260102"));
        QVERIFY(db->deleteServerStatus(QStringLiteral("disk9")));
        // After the delete the disk reads as missing again.
        QVERIFY(!db->getServerStatus(QStringLiteral("disk9"), histId, date));
    }

    // The record of an upload under way: one per path of a disk, whatever
    // the letter case, until it is forgotten or the disk's rows go. A file
    // made before the table existed gets it at the next start.
    void uploadRecords()
    {
        SyncDatabase *db = SyncDatabase::instance();
        // The table is dropped through the test's own connection, which makes the file look like
        // one made before UPLOADING existed.
        inspect(QStringLiteral("DROP TABLE UPLOADING"));
        // After the close the instance opens the file again on its next use. createTables then has
        // to add the missing table back.
        QVERIFY(db->close());
        db->createTables();

        QString hash = QStringLiteral("untouched");
        qint64 size = -1;
        // A path with no record returns false and leaves the hash unchanged.
        QVERIFY(!db->recordedUpload(QStringLiteral("up"), QStringLiteral("/a/s.txt"), hash, size));
        QCOMPARE(hash, QStringLiteral("untouched"));
        QVERIFY(db->recordUpload(QStringLiteral("up"), QStringLiteral("/a/s.txt"), QStringLiteral("aa11"), 3));
        // This path differs from "/a/s.txt" only in letter case, so it replaces that record. The
        // size needs more than 32 bits.
        QVERIFY(db->recordUpload(QStringLiteral("up"), QStringLiteral("/A/S.txt"), QStringLiteral("bb22"),
                                 5'000'000'000LL));
        // The same path on another disk is a separate record.
        QVERIFY(db->recordUpload(QStringLiteral("other"), QStringLiteral("/a/s.txt"), QStringLiteral("cc33"), 1));
        QVERIFY(db->recordedUpload(QStringLiteral("up"), QStringLiteral("/a/s.txt"), hash, size));
        QCOMPARE(hash + QLatin1Char(' ') + QString::number(size), QStringLiteral("bb22 5000000000"));
        // Every record of one disk at once, as a run that ended left them
        // (a row as an earlier version wrote it is read the same way).
        inspect(QStringLiteral("INSERT INTO UPLOADING (DISKID, FULLPATH, HASHADDR) VALUES ('up', '/b.txt', 'dd44')"));
        QList<SyncDatabase::RecordedUpload> records;
        QVERIFY(db->recordedUploads(QStringLiteral("up"), records));
        QStringList listed;
        for (const SyncDatabase::RecordedUpload &record : std::as_const(records))
            listed << record.fullPath + QLatin1Char(' ') + record.hash + QLatin1Char(' ') + QString::number(record.size);
        listed.sort();
        QCOMPARE(listed, QStringList({"/A/S.txt bb22 5000000000", "/b.txt dd44 0"}));
        QVERIFY(db->forgetUpload(QStringLiteral("up"), QStringLiteral("/b.txt")));

        // Forgetting also matches the path without regard to case.
        QVERIFY(db->forgetUpload(QStringLiteral("up"), QStringLiteral("/a/S.TXT")));
        QVERIFY(!db->recordedUpload(QStringLiteral("up"), QStringLiteral("/a/s.txt"), hash, size));
        QVERIFY(db->recordedUpload(QStringLiteral("other"), QStringLiteral("/a/s.txt"), hash, size));
        // deleteDisk also removes the disk's upload records.
        QVERIFY(db->deleteDisk(QStringLiteral("other")));
        QVERIFY(!db->recordedUpload(QStringLiteral("other"), QStringLiteral("/a/s.txt"), hash, size));
    }

    void credentialRows()
    {
        SyncDatabase *db = SyncDatabase::instance();
        int count = -1;
        // The count starts at zero only because no earlier test saved a credential key.
        QVERIFY(db->countCredentialRows(count));
        QCOMPARE(count, 0);

        // "cred", "cred_KS0" and "CRED_FP0" count as credential rows, and "ATV" and "ATV_KS0"
        // count as ATV rows. "other" counts as neither.
        QHash<QString, QString> values = {{"cred", "1"}, {"cred_KS0", "2"}, {"CRED_FP0", "3"},
                                          {"ATV", "4"}, {"ATV_KS0", "5"}, {"other", "6"}};
        QVERIFY(db->saveConfig(values));
        QVERIFY(db->countCredentialRows(count));
        QCOMPARE(count, 3);   // LIKE ignores ASCII case
        QVERIFY(db->countAtvRows(count));
        QCOMPARE(count, 2);

        // Deleting the credential rows leaves the ATV rows in place.
        QVERIFY(db->deleteCredentialRows());
        QVERIFY(db->countCredentialRows(count));
        QCOMPARE(count, 0);
        QVERIFY(db->countAtvRows(count));
        QCOMPARE(count, 2);
        QVERIFY(db->deleteAtvRows());

        // Saving a map without a key keeps that key's row.
        QVERIFY(db->saveConfig({{"other", "7"}}));
        // loadConfig adds to the map it is given and does not clear it, so the "unrelated" entry
        // survives.
        QHash<QString, QString> loaded = {{"unrelated", "kept"}};
        QVERIFY(db->loadConfig(loaded));
        QCOMPARE(loaded.value("other"), QStringLiteral("7"));
        QCOMPARE(loaded.value("unrelated"), QStringLiteral("kept"));
        // The credential and ATV rows deleted above no longer load.
        QVERIFY(!loaded.contains("cred") && !loaded.contains("ATV"));
    }

    void queryAfterCloseReopens()
    {
        SyncDatabase *db = SyncDatabase::instance();
        QVERIFY(db->setServerStatus(QStringLiteral("closed"), QStringLiteral("1"), QStringLiteral("20260101")));
        // The next call must open the file again by itself, and the row written before the close
        // must still be there.
        QVERIFY(db->close());
        QString histId, date;
        QVERIFY(db->getServerStatus(QStringLiteral("closed"), histId, date));
        QCOMPARE(histId, QStringLiteral("1"));
    }

    // The statements are kept prepared between calls; a lookup that reads
    // only its first row must still end its read, or this thread would go
    // on seeing the file as it was and miss another thread's writes.
    void lookupLeavesNoReadOpen()
    {
        SyncDatabase *db = SyncDatabase::instance();
        QVERIFY(db->insertItem(QStringLiteral("R"), fileItem("r1", "rf", "/rf/1")));
        QVERIFY(db->insertItem(QStringLiteral("R"), fileItem("r2", "rf", "/rf/2")));
        SyncItem item;
        // These calls cover three kinds of read: a first-row lookup, an existence check and a
        // lookup that misses. Each one must end its read.
        QVERIFY(db->itemByPath(QStringLiteral("R"), QStringLiteral("/rf/1"), false, item, false));
        QVERIFY(db->hasFileOfSize(QStringLiteral("R"), 42));
        QVERIFY(!db->itemByPath(QStringLiteral("R"), QStringLiteral("/rf/3"), false, item, false));

        std::atomic_bool written{false};
        // The write runs on a new thread, so it goes through a different connection from the one
        // this thread's reads used.
        QThread *writer = QThread::create([&] {
            written = db->insertItem(QStringLiteral("R"), fileItem("r3", "rf", "/rf/3"));
        });
        writer->start();
        QVERIFY(writer->wait(60000));
        delete writer;
        QVERIFY(written);
        // This thread sees r3 only if none of its earlier reads left a snapshot of the file open.
        QVERIFY(db->itemByPath(QStringLiteral("R"), QStringLiteral("/rf/3"), false, item, false));
        QCOMPARE(item.id, QStringLiteral("r3"));
        QMultiHash<QString, SyncItem> children;
        QVERIFY(db->childItems(QStringLiteral("R"), QStringLiteral("rf"), children));
        // The three children are r1, r2 and r3.
        QCOMPARE(children.size(), 3);
    }

    // Another thread closes the file while a transaction runs: the close
    // waits for the transaction's end instead of ending it under its thread.
    void closeWaitsForAnotherThreadsTransaction()
    {
        SyncDatabase *db = SyncDatabase::instance();
        db->createTables();
        // begun is released once the transaction holds its first row, and only then does the
        // closer call close. goOn holds the writer until the test has seen that close is blocked.
        // closed is released when close returns.
        QSemaphore begun, goOn, closed;
        std::atomic_bool ok{true};
        QThread *writer = QThread::create([&] {
            ok = db->beginTransaction() && db->insertItem(QStringLiteral("T"), fileItem("t1", "tx", "/tx/1"));
            begun.release();
            goOn.acquire();
            ok = ok && db->insertItem(QStringLiteral("T"), fileItem("t2", "tx", "/tx/2")) && db->commitTransaction();
        });
        QThread *closer = QThread::create([&] {
            begun.acquire();
            db->close();
            closed.release();
        });
        writer->start();
        closer->start();
        // For 200 ms close must not return while the transaction is still open.
        QVERIFY(!closed.tryAcquire(1, 200));   // held by the running transaction
        goOn.release();
        QVERIFY(closed.tryAcquire(1, 60000));
        QVERIFY(writer->wait(60000) && closer->wait(60000));
        delete writer;
        delete closer;
        QVERIFY(ok);
        SyncItem item;
        // Both rows exist, so the close neither rolled back nor cut short the transaction.
        QVERIFY(db->itemById(QStringLiteral("T"), QStringLiteral("t1"), false, item));
        QVERIFY(db->itemById(QStringLiteral("T"), QStringLiteral("t2"), false, item));
    }

    // The GUI thread and three other threads at once; then the file is
    // closed and replaced under the threads, which must reopen it.
    void threadsShareTheDatabase()
    {
        SyncDatabase *db = SyncDatabase::instance();
        // The connection count is taken here and compared again after the threads end.
        const int connectionsBefore = QSqlDatabase::connectionNames().size();
        std::vector<std::unique_ptr<QThread>> threads;
        std::vector<std::unique_ptr<Worker>> workers;
        for (int n = 1; n <= 3; ++n) {
            // Each QThread runs its own event loop. Moving a worker onto a thread makes the queued
            // call below run on that thread.
            threads.push_back(std::make_unique<QThread>());
            workers.push_back(std::make_unique<Worker>(n));
            workers.back()->moveToThread(threads.back().get());
            threads.back()->start();
        }
        Worker mainWorker(0);
        // The batch is queued to each worker thread while the GUI thread runs its own batch at the
        // same time. The function waits for one semaphore release per worker.
        auto runEverywhere = [&](int batch) {
            QSemaphore done;
            for (auto &worker : workers) {
                Worker *w = worker.get();
                QMetaObject::invokeMethod(w, [w, batch, &done] { w->runBatch(batch); done.release(); },
                                          Qt::QueuedConnection);
            }
            mainWorker.runBatch(batch);
            done.acquire(int(workers.size()));
        };

        runEverywhere(1);
        // The worker threads still hold their connections when the file is removed and made again.
        // In batch 2 those connections must reach the new file.
        QVERIFY(db->removeFile());
        QVERIFY(!QFileInfo::exists(SyncDatabase::filePath()));
        QVERIFY(db->open());
        db->createTables();
        runEverywhere(2);

        for (auto &worker : workers)
            QCOMPARE(worker->failures.loadRelaxed(), 0);
        QCOMPARE(mainWorker.failures.loadRelaxed(), 0);
        SyncItem item;
        // A batch 1 id is missing, which shows the new file started empty.
        QVERIFY(!db->itemById(QStringLiteral("D"), QStringLiteral("w1-b1-0"), false, item));   // old file gone
        QVERIFY(db->itemById(QStringLiteral("D"), QStringLiteral("w3-b2-39"), false, item));
        QMultiHash<QString, SyncItem> children;
        QVERIFY(db->childItems(QStringLiteral("D"), QStringLiteral("threads"), children));
        // Four workers with 40 items each give 160 children, all from batch 2.
        QCOMPARE(children.size(), 4 * 40);

        // An ended thread takes its connection with it.
        QVERIFY(QSqlDatabase::connectionNames().size() > connectionsBefore);
        for (auto &thread : threads) {
            // Quitting ends the event loop. Once the thread has finished, its connection is gone
            // and the count is back to where it started.
            thread->quit();
            QVERIFY(thread->wait(30000));
        }
        QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore);
    }
};

TAVO_TEST_MAIN(TestSyncDatabase)
#include "tst_syncdatabase.moc"
