/*
 * These tests check SyncDatabase's check-and-repair path: a sound file is left alone, a file with
 * a corrupt index is repaired without losing rows, a file that is not a database is replaced, and
 * a file that cannot be deleted is kept. The fixture helpers damage or inspect the file through
 * their own named QSQLITE connections, and each helper removes its connection before it returns. A
 * click-event hook is installed once, in initTestCase. For each event it records the arguments and
 * whether a query from a second thread could finish while the hook ran. The tests then assert how
 * many events fired and that the database lock was free. init deletes and recreates the file and
 * clears the events before each test.
 */
#include "store/syncdatabase.h"
#include "support/logcapture.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

namespace {

// One call of the click-event hook as the test saw it: its three arguments, plus the result of the
// lock probe.
struct ClickEvent
{
    QString tag, value, nilId;
    bool databaseFree = false;   // another thread could query meanwhile
};

// Runs statements on a connection of the test's own, as a damaged file's
// history might have; the database object then reopens the file.
bool rawExec(const QStringList &statements)
{
    // ok starts true, so a failed open skips every statement. After the first statement that
    // fails, the rest are skipped too, and only that failure is logged, with the driver's error
    // text.
    bool ok = true;
    {
        // The inner scope destroys the connection handle and the query before removeDatabase runs.
        // Qt requires this, because a connection must not be removed while objects still use it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(SyncDatabase::filePath());
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : statements) {
            if (ok && !query.exec(statement)) {
                qWarning("fixture: %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    // The result is also false if SyncDatabase fails to close, so a test cannot go on with a stale
    // connection.
    return ok && SyncDatabase::instance()->close();
}

// A value of -1 means the file did not open or the query gave no row, for example because the
// table does not exist. failedRebuildChangesNothing relies on this to show that CONFIG_TEMP is
// gone.
int rowCount(const QString &table)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(SyncDatabase::filePath());
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT count(*) FROM ") + table, db);
            if (query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

// Builds an InSync file item under the parent "root", with fixed hash, size and time. Its name is
// the last path segment, so "/two.txt" gives the name "two.txt".
SyncItem file(const QString &id, const QString &fullPath)
{
    return SyncItem(fullPath.section(QLatin1Char('/'), -1), false, QStringLiteral("ab12"), id,
                    QStringLiteral("root"), 3, 0, QString(), ItemStatus::InSync,
                    QDateTime::fromMSecsSinceEpoch(1000), QStringLiteral("r"), fullPath);
}

// The index claims to cover FILENAME while its entries hold FULLPATH: the
// integrity check reports one row per file, but every table row is sound.
const QStringList kCorruptIndex = {
    QStringLiteral("PRAGMA writable_schema=ON"),
    QStringLiteral("UPDATE sqlite_master SET sql='CREATE INDEX index_DISKFILE_FULLPATH ON DISKFILE(FILENAME)' WHERE name='index_DISKFILE_FULLPATH'"),
    QStringLiteral("PRAGMA writable_schema=OFF"),
};

} // namespace

class TestSyncDatabaseRepair : public QObject
{
    Q_OBJECT

private:
    // The process-wide instance, taken once and used by every test.
    SyncDatabase *db = nullptr;
    // Filled by the hook and cleared in init, so each test sees only its own events.
    QList<ClickEvent> events;

    // Puts rows into four places (two files, one config key, one disk user) that verifyRowsKept
    // reads back after a repair.
    void addRows()
    {
        QVERIFY(db->insertItem("D", file("f1", "/one.txt")));
        QVERIFY(db->insertItem("D", file("f2", "/two.txt")));
        QVERIFY(db->saveConfig({{"TavoId", "kim"}}));
        QVERIFY(db->insertDiskUser("D", "kim", "s", "/home/kim/Tavo"));
    }

    void verifyRowsKept()
    {
        SyncItem item;
        // The row was stored as "/two.txt", so this lookup is expected to match without regard to
        // case.
        QVERIFY(db->itemByPath("D", "/TWO.txt", false, item, false));
        QCOMPARE(item.id, QStringLiteral("f2"));
        QHash<QString, QString> config;
        QVERIFY(db->loadConfig(config));
        QCOMPARE(config.value("TavoId"), QStringLiteral("kim"));
        QString diskId, syncId, histId, status, path;
        // Only the call's success is checked; the values it returns are not compared.
        QVERIFY(db->getDiskUser("kim", diskId, syncId, histId, status, path));
    }

private slots:
    void initTestCase()
    {
        db = SyncDatabase::instance();
        // The probe thread calls hasFileOfSize, which has to take the database lock. If the hook
        // runs while its caller holds that lock, the probe cannot finish, the 20-second wait times
        // out, and databaseFree is recorded as false.
        SyncDatabase::setClickEventHook([this](const QString &tag, const QString &value, const QString &nilId) {
            ClickEvent event{tag, value, nilId};
            // A query from another thread finishes only if the lock is free.
            std::unique_ptr<QThread> probe(QThread::create([this] { db->hasFileOfSize("D", 1); }));
            probe->start();
            event.databaseFree = probe->wait(QDeadlineTimer(20000));
            // Waits for the probe to end before the unique_ptr destroys the QThread; a QThread
            // must not be destroyed while it is running.
            probe->wait();
            events.append(event);
        });
    }

    // Each test starts from a new file with empty tables. removeFile and open must both succeed
    // before createTables runs.
    void init()
    {
        QVERIFY(db->removeFile());
        QVERIFY(db->open());
        db->createTables();
        events.clear();
    }

    void soundFileIsLeftAlone()
    {
        addRows();
        QCOMPARE(db->checkAndRepair(), SyncDatabase::RepairResult::Sound);
        QVERIFY(events.isEmpty());
        verifyRowsKept();
    }

    void repairableFileKeepsItsRows()
    {
        addRows();
        QVERIFY(rawExec(kCorruptIndex));
        // Confirms the index damage is really detected before repair, so the Repaired result comes
        // from a real fault. No event is expected on this path.
        QVERIFY(!db->checkIntegrity());
        QCOMPARE(db->checkAndRepair(), SyncDatabase::RepairResult::Repaired);
        QVERIFY(db->checkIntegrity());
        QVERIFY(events.isEmpty());
        verifyRowsKept();
    }

    // After the index damage, verifyIntegrity is expected to log two error lines, one for each
    // DISKFILE row. It must then report a single event whose third argument is that count as text,
    // "2".
    void failedFinalTestReportsOutsideTheLock()
    {
        addRows();
        QVERIFY(rawExec(kCorruptIndex));
        LogCapture log;
        QVERIFY(!db->verifyIntegrity());
        QCOMPARE(log.linesContaining(QStringLiteral("Integrity Error = ")).size(), 2);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].tag, QStringLiteral("sqlite"));
        QCOMPARE(events[0].value, QStringLiteral("integrity"));
        QCOMPARE(events[0].nilId, QStringLiteral("2"));   // one error row per file
        QVERIFY2(events[0].databaseFree, "the click event ran with the database lock held");
    }

    // Dropping the key lets two rows share FOLDERID "dup". After the rebuild only "single"
    // remains, so both rows of a duplicated id are removed rather than one being kept.
    void duplicateFolderRowsAreDropped()
    {
        // A FOLDER table whose key was lost, as in a damaged file.
        QVERIFY(rawExec({"DROP TABLE FOLDER",
                         "CREATE TABLE FOLDER (DISKID,FOLDERID,PFOLDERID,FOLDERNAME,SHAREYN,SHAREID,STATUS NOT NULL,LASTDTTM NOT NULL,FULLPATH)",
                         "INSERT INTO FOLDER VALUES ('D','dup','root','a',0,'',0,0,'/a')",
                         "INSERT INTO FOLDER VALUES ('D','dup','root','b',0,'',0,0,'/b')",
                         "INSERT INTO FOLDER VALUES ('D','single','root','c',0,'',0,0,'/c')"}));
        QVERIFY(db->hasDuplicateFolders());
        QVERIFY(db->rebuildFolderTable());
        QVERIFY(!db->hasDuplicateFolders());
        QCOMPARE(rowCount("FOLDER"), 1);
        SyncItem item;
        QVERIFY(db->itemById("D", "single", true, item));
        QVERIFY(!db->itemById("D", "dup", true, item));
    }

    // The fixture creates SERVERSTATUS_TEMP in advance, so the rebuild's CREATE for that name
    // fails. Six logged statements, starting with CONFIG_TEMP, mean five statements ran before the
    // failure. The error must carry SQLite's "already exists" text and code 1.
    void failedRebuildChangesNothing()
    {
        addRows();
        QVERIFY(rawExec({"CREATE TABLE SERVERSTATUS_TEMP (X)"}));   // the last CREATE fails
        LogCapture log;
        QVERIFY(!db->rebuildAllTables());
        // Each statement is logged before it runs, the failing one too.
        const QStringList recovered = log.linesContaining(QStringLiteral("Recover Query = "));
        QCOMPARE(recovered.size(), 6);
        QCOMPARE(recovered.first(), QStringLiteral("Recover Query = CREATE TABLE CONFIG_TEMP (KEY UNIQUE ON CONFLICT REPLACE,VALUE)"));
        const QStringList errors = log.linesContaining(QStringLiteral("db error: "));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^db error: .*already exists.*\\(1\\) @ CREATE TABLE SERVERSTATUS_TEMP \\(DISKID,"))
                     .match(errors.first()).hasMatch(),
                 qPrintable(errors.first()));
        // The pre-made table is dropped so that the counts below show only what the rebuild left.
        // CONFIG_TEMP giving -1 shows the earlier temporary tables were undone, and two DISKFILE
        // rows show the data is intact.
        QVERIFY(rawExec({"DROP TABLE SERVERSTATUS_TEMP"}));
        QCOMPARE(rowCount("CONFIG_TEMP"), -1);
        QCOMPARE(rowCount("DISKFILE"), 2);
        verifyRowsKept();
        QVERIFY(db->checkIntegrity());
    }

    // The file is closed before writing, so nothing holds the files. The main file gets 8192 'G'
    // bytes and each side file gets a marker text. Replacing must report one "dbDamaged" event
    // with a null third argument, and the lock must be free during it.
    void garbageFileIsReplaced()
    {
        addRows();
        QVERIFY(db->close());
        const QString path = SyncDatabase::filePath();
        const QByteArray stale("stale side file");
        for (const QString &name : {path, path + "-wal", path + "-shm", path + "-journal"}) {
            QFile garbage(name);
            QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
            garbage.write(name == path ? QByteArray(8192, 'G') : stale);
        }

        QCOMPARE(db->checkAndRepair(), SyncDatabase::RepairResult::Replaced);

        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].tag, QStringLiteral("sqlite"));
        QCOMPARE(events[0].value, QStringLiteral("dbDamaged"));
        QVERIFY(events[0].nilId.isNull());
        QVERIFY(events[0].databaseFree);
        QVERIFY(!QFileInfo::exists(path + "-journal"));
        for (const QString &side : {path + "-wal", path + "-shm"}) {
            QFile file(side);
            QVERIFY2(!file.open(QIODevice::ReadOnly) || !file.readAll().contains(stale), qPrintable(side));
        }
        // In Qt's permission flags, 0x0077 covers the read, write and execute bits for group and
        // other. The new file must grant none of them.
        QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(db->checkIntegrity());
        QVERIFY(db->insertItem("D", file("new", "/new.txt")));   // a fresh schema
        SyncItem item;
        // The new schema holds none of the old rows, so "f1" is gone.
        QVERIFY(!db->itemById("D", "f1", false, item));
    }

    // A directory that has an entry inside cannot be removed as a file, so the replacement cannot
    // happen. The result must be Damaged, with no event and the directory left in place.
    void undeletableFileIsKept()
    {
        // A folder in the file's place: no user, root included, deletes it
        // as a file.
        QVERIFY(db->close());
        const QString path = SyncDatabase::filePath();
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + "/inside"));

        const SyncDatabase::RepairResult result = db->checkAndRepair();
        const bool stillThere = QFileInfo(path).isDir();
        // Cleanup runs before the checks, because a failed QCOMPARE returns from the test at once.
        QDir(path).removeRecursively();

        QCOMPARE(result, SyncDatabase::RepairResult::Damaged);
        QVERIFY(events.isEmpty());
        QVERIFY(stillThere);
    }
};

TAVO_TEST_MAIN(TestSyncDatabaseRepair)
#include "tst_syncdatabase_repair.moc"
