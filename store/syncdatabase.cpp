/*
 * Keeps the local SQLite file of sync state behind one process-wide SyncDatabase: disks, folders,
 * files, ignored entries, server status, uploads and settings. Each thread gets its own named Qt
 * connection, made on demand by connection() and tied to a generation counter, so close() can
 * invalidate all of them at once. One mutex guards the connection table, the statement cache and
 * the queries. The methods lock it again while already holding it (the constructor, then open()),
 * so it must allow re-entry by the same thread. checkAndRepair escalates from an integrity check
 * through rebuilds to replacing the file.
 */
#include "store/syncdatabase.h"

#include "common/utility.h"
#include "store/databasebinding.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadStorage>

#include <atomic>

namespace {

const char kDriver[] = "QSQLITE";
const char kFileName[] = "tavocloud.sqlite";
// Side files SQLite may keep next to the database; a fresh file must never
// inherit one of them.
const char *const kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// createTables runs these in order on every open, and IF NOT EXISTS makes each one a no-op when
// its object is present. ON CONFLICT REPLACE on the keys turns an insert with an existing key into
// a replacement of that row. setServerStatus, for one, uses a plain INSERT as an upsert.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS DISKUSER (DISKID,TAVOID UNIQUE ON CONFLICT REPLACE,SYNCID,HISTID,STATUS,PATH,PRIMARY KEY (DISKID) ON CONFLICT REPLACE)",
    "CREATE TABLE IF NOT EXISTS FOLDER (DISKID,FOLDERID,PFOLDERID,FOLDERNAME COLLATE NOCASE,SHAREYN,SHAREID,STATUS NOT NULL,LASTDTTM NOT NULL,FULLPATH COLLATE NOCASE,PRIMARY KEY (DISKID, FOLDERID) ON CONFLICT REPLACE)",
    "CREATE TABLE IF NOT EXISTS DISKFILE (DISKID,FILEID,FOLDERID,FILENAME COLLATE NOCASE,HASHADDR COLLATE NOCASE,FILESIZE INTEGER DEFAULT 0 NOT NULL,STATUS NOT NULL,LASTDTTM NOT NULL,REVISIONID,FULLPATH COLLATE NOCASE,PRIMARY KEY (DISKID, FILEID) ON CONFLICT REPLACE)",
    "CREATE TABLE IF NOT EXISTS IGNORED (DISKID,FOLDERID,FILENAME COLLATE NOCASE,HASHADDR COLLATE NOCASE,FILESIZE INTEGER DEFAULT 0 NOT NULL,LASTDTTM NOT NULL,FULLPATH COLLATE NOCASE, PRIMARY KEY (DISKID, FOLDERID, FILENAME) ON CONFLICT REPLACE)",
    "CREATE TABLE IF NOT EXISTS CONFIG (KEY UNIQUE ON CONFLICT REPLACE,VALUE)",
    "CREATE INDEX IF NOT EXISTS index_FOLDER_FULLPATH ON FOLDER(FULLPATH)",
    "CREATE INDEX IF NOT EXISTS index_DISKFILE_FULLPATH ON DISKFILE(FULLPATH)",
    "CREATE INDEX IF NOT EXISTS index_IGNORED_FULLPATH ON IGNORED(FULLPATH)",
    // The rows of one folder: every walk lists them folder by folder. A file
    // made before these existed gets them when it is opened.
    "CREATE INDEX IF NOT EXISTS index_FOLDER_PFOLDERID ON FOLDER(DISKID, PFOLDERID)",
    "CREATE INDEX IF NOT EXISTS index_DISKFILE_FOLDERID ON DISKFILE(DISKID, FOLDERID)",
    // The rows with one content: every new local file asks whether it is a
    // moved one, which without this reads the whole table each time.
    "CREATE INDEX IF NOT EXISTS index_DISKFILE_HASHADDR ON DISKFILE(HASHADDR)",
    "CREATE TABLE IF NOT EXISTS SERVERSTATUS (DISKID,HISTID,DATE,PRIMARY KEY (DISKID) ON CONFLICT REPLACE)",
    // The uploads under way: the bytes each one sends, recorded before its
    // request. A file made before this existed gets it when it is opened.
    "CREATE TABLE IF NOT EXISTS UPLOADING (DISKID,FULLPATH COLLATE NOCASE,HASHADDR COLLATE NOCASE,FILESIZE INTEGER DEFAULT 0 NOT NULL,PRIMARY KEY (DISKID, FULLPATH) ON CONFLICT REPLACE)",
};

// Run by dropIndexes. DROP INDEX without IF EXISTS fails on an absent index, and that failure is
// only logged.
const char *const kDropIndexes[] = {
    "DROP INDEX index_FOLDER_FULLPATH",
    "DROP INDEX index_DISKFILE_FULLPATH",
    "DROP INDEX index_IGNORED_FULLPATH",
    "DROP INDEX index_FOLDER_PFOLDERID",
    "DROP INDEX index_DISKFILE_FOLDERID",
    "DROP INDEX index_DISKFILE_HASHADDR",
};

// Groups by FOLDERID alone, across disks, so a FOLDERID found in more than one row counts as
// duplicated. The grouped DISKID is taken from one row of each group, and the join brings back the
// matching rows.
const char kDuplicateFolders[] =
    "select distinct a.FOLDERID, a.DISKID from FOLDER a, ( select DISKID, FOLDERID from FOLDER group by FOLDERID having count(FOLDERID) > 1 ) b where a.DISKID = b.DISKID and a.FOLDERID = b.FOLDERID";

// Copies every row the duplicate query does not pick out into a fresh table and swaps it in. Rows
// of a duplicated folder are dropped, not merged, and DROP TABLE takes FOLDER's indexes with it.
const char *const kRebuildFolder[] = {
    "CREATE TABLE FOLDER_TEMP (DISKID,FOLDERID,PFOLDERID,FOLDERNAME COLLATE NOCASE,SHAREYN,SHAREID,STATUS NOT NULL,LASTDTTM NOT NULL,FULLPATH COLLATE NOCASE,PRIMARY KEY (DISKID, FOLDERID) ON CONFLICT REPLACE)",
    "insert into FOLDER_TEMP select * from FOLDER c WHERE NOT EXISTS (select null from FOLDER a, ( select DISKID, FOLDERID from FOLDER group by FOLDERID having count(FOLDERID) > 1 ) b where a.DISKID = b.DISKID and a.FOLDERID = b.FOLDERID and a.DISKID = c.DISKID and a.FOLDERID = c.FOLDERID)",
    "DROP TABLE FOLDER",
    "ALTER TABLE FOLDER_TEMP RENAME TO FOLDER",
};

// Each table is copied into a fresh one with the same key. USING folds the key columns into the
// left table's, so SELECT * returns each table's own columns in order, and duplicates of a key
// collapse to one row through ON CONFLICT REPLACE. UPLOADING is not in this list.
const char *const kRebuildAll[] = {
    "CREATE TABLE CONFIG_TEMP (KEY UNIQUE ON CONFLICT REPLACE,VALUE)",
    "CREATE TABLE DISKFILE_TEMP (DISKID,FILEID,FOLDERID,FILENAME COLLATE NOCASE,HASHADDR COLLATE NOCASE,FILESIZE INTEGER DEFAULT 0 NOT NULL,STATUS NOT NULL,LASTDTTM NOT NULL,REVISIONID,FULLPATH COLLATE NOCASE,PRIMARY KEY (DISKID, FILEID) ON CONFLICT REPLACE)",
    "CREATE TABLE DISKUSER_TEMP (DISKID,TAVOID UNIQUE ON CONFLICT REPLACE,SYNCID,HISTID,STATUS,PATH,PRIMARY KEY (DISKID) ON CONFLICT REPLACE)",
    "CREATE TABLE FOLDER_TEMP (DISKID,FOLDERID,PFOLDERID,FOLDERNAME COLLATE NOCASE,SHAREYN,SHAREID,STATUS NOT NULL,LASTDTTM NOT NULL,FULLPATH COLLATE NOCASE,PRIMARY KEY (DISKID, FOLDERID) ON CONFLICT REPLACE)",
    "CREATE TABLE IGNORED_TEMP (DISKID,FOLDERID,FILENAME COLLATE NOCASE,HASHADDR COLLATE NOCASE,FILESIZE INTEGER DEFAULT 0 NOT NULL,LASTDTTM NOT NULL,FULLPATH COLLATE NOCASE, PRIMARY KEY (DISKID, FOLDERID, FILENAME) ON CONFLICT REPLACE)",
    "CREATE TABLE SERVERSTATUS_TEMP (DISKID,HISTID,DATE,PRIMARY KEY (DISKID) ON CONFLICT REPLACE)",
    "INSERT INTO CONFIG_TEMP SELECT * FROM CONFIG JOIN (SELECT DISTINCT KEY FROM CONFIG) USING (KEY)",
    "INSERT INTO DISKFILE_TEMP SELECT * FROM DISKFILE JOIN (SELECT DISTINCT DISKID, FILEID FROM DISKFILE) USING (DISKID, FILEID)",
    "INSERT INTO DISKUSER_TEMP SELECT * FROM DISKUSER JOIN (SELECT DISTINCT DISKID FROM DISKUSER) USING (DISKID)",
    "INSERT INTO FOLDER_TEMP SELECT * FROM FOLDER JOIN (SELECT DISTINCT DISKID, FOLDERID FROM FOLDER) USING (DISKID, FOLDERID)",
    "INSERT INTO IGNORED_TEMP SELECT * FROM IGNORED JOIN (SELECT DISTINCT DISKID, FOLDERID, FILENAME FROM IGNORED) USING (DISKID, FOLDERID, FILENAME)",
    "INSERT INTO SERVERSTATUS_TEMP SELECT * FROM SERVERSTATUS JOIN (SELECT DISTINCT DISKID FROM SERVERSTATUS) USING (DISKID)",
    "DROP TABLE CONFIG",
    "DROP TABLE DISKFILE",
    "DROP TABLE DISKUSER",
    "DROP TABLE FOLDER",
    "DROP TABLE IGNORED",
    "DROP TABLE SERVERSTATUS",
    "ALTER TABLE CONFIG_TEMP RENAME TO CONFIG",
    "ALTER TABLE DISKFILE_TEMP RENAME TO DISKFILE",
    "ALTER TABLE DISKUSER_TEMP RENAME TO DISKUSER",
    "ALTER TABLE FOLDER_TEMP RENAME TO FOLDER",
    "ALTER TABLE IGNORED_TEMP RENAME TO IGNORED",
    "ALTER TABLE SERVERSTATUS_TEMP RENAME TO SERVERSTATUS",
};

// Turns one of the statement arrays into a list for runRebuildStatements. N comes from the array,
// so no count is kept by hand.
template<size_t N>
QStringList toStringList(const char *const (&statements)[N])
{
    QStringList list;
    for (const char *statement : statements)
        list.append(QString::fromLatin1(statement));
    return list;
}

// Logs the driver's message, its native code as a number, and what was being run.
void logError(const QSqlError &error, const QString &what)
{
    qWarning("db error: %s(%d) @ %s", error.text().toUtf8().constData(),
             error.nativeErrorCode().toInt(), what.toUtf8().constData());
}

// The file holds the credential parts: create it private before SQLite
// does (SQLite gives its side files the same mode as the database file).
void makePrivateFile(const QString &path)
{
    QFile file(path);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileInfo info(path);
    // A missing file is created with NewOnly and owner-only permissions, so it never exists with
    // wider ones. If another process creates it first, the open fails and that file is left as it
    // is.
    if (!info.exists()) {
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
            file.close();
        return;
    }
    if (!info.isFile())
        return;   // not ours to change; opening it fails and is logged
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // An existing file is changed only when it has group or other bits, and it is then set to
    // exactly owner read and write; for example 0644 becomes 0600.
    if (file.permissions() & others)
        file.setPermissions(ownerOnly);
}

// Set for as long as the singleton lives. The ThreadConnection destructor reads it to learn
// whether the connection table is still there.
std::atomic<SyncDatabase *> liveDatabase{nullptr};
// Numbers connection names across all threads. Relaxed ordering is enough, since only uniqueness
// matters.
QAtomicInt connectionSerial;

// A function-local static, built on first use, so the hook's lock stays apart from the database
// mutex.
QMutex &hookMutex()
{
    static QMutex mutex;
    return mutex;
}

SyncDatabase::ClickEventHook &clickEventHook()
{
    static SyncDatabase::ClickEventHook hook;
    return hook;
}

} // namespace

// One thread's connection name; deleted by Qt when the thread ends, which
// takes the thread's connection away with it.
class SyncDatabase::ThreadConnection
{
public:
    explicit ThreadConnection(const QString &name) : name(name) {}
    ~ThreadConnection()
    {
        // At process exit the database object (and with it Qt's connection
        // table) may already be gone.
        SyncDatabase *database = liveDatabase.load();
        if (!database)
            return;
        // Takes the database mutex because forgetConnection edits the shared tables.
        QMutexLocker locker(&database->mutex);
        database->forgetConnection(name);
    }

    const QString name;
    // connection() rebuilds this thread's connection whenever this value differs from the
    // database's generation.
    int generation = -1;
};

// QThreadStorage owns each pointer and deletes it when its thread ends, which runs the destructor
// above.
QThreadStorage<SyncDatabase::ThreadConnection *> &SyncDatabase::threadConnections()
{
    static QThreadStorage<ThreadConnection *> storage;
    return storage;
}

SyncDatabase *SyncDatabase::instance()
{
    // Constructed once on first call, as the language guarantees for function-local statics.
    static SyncDatabase database;
    return &database;
}

SyncDatabase::SyncDatabase()
{
    QMutexLocker locker(&mutex);
    // Published before open(), because open() registers a ThreadConnection whose destructor looks
    // for it.
    liveDatabase.store(this);
    if (open())
        createTables();
}

SyncDatabase::~SyncDatabase()
{
    // Cleared first, so a thread that ends afterwards no longer touches the connection table.
    liveDatabase.store(nullptr);
}

void SyncDatabase::setClickEventHook(ClickEventHook hook)
{
    // Swapped under its own mutex, so sendClickEvent on another thread sees either the old hook or
    // the new one.
    QMutexLocker locker(&hookMutex());
    clickEventHook() = std::move(hook);
}

void SyncDatabase::sendClickEvent(const QString &tag, const QString &value, const QString &nilId)
{
    // Copied under the lock and called after the lock is released, so a hook that blocks, or that
    // sets a new hook, never runs while hookMutex is held.
    ClickEventHook hook;
    {
        QMutexLocker locker(&hookMutex());
        hook = clickEventHook();
    }
    if (hook)
        hook(tag, value, nilId);
}

QString SyncDatabase::filePath()
{
    return QDir::toNativeSeparators(joinPath(appDataPath(), QString::fromLatin1(kFileName)));
}

// ---- connections -----------------------------------------------------------

QSqlDatabase SyncDatabase::addConnection(const QString &name)
{
    // An invalid handle is returned without being stored, and openConnection then refuses it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(kDriver), name);
    if (!db.isValid()) {
        qWarning("db error : addDatabase");
        return db;
    }
    db.setDatabaseName(filePath());
    // Kept by name so that close() can reach every thread's connection.
    connections.insert(name, db);
    return db;
}

void SyncDatabase::forgetConnection(const QString &name)
{
    // The statements go first, because their queries belong to the connection being removed.
    statements.remove(name);
    connections.remove(name);
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
}

namespace {
bool openConnection(QSqlDatabase &db)
{
    if (!db.isValid())
        return false;
    // Runs before db.open(), so SQLite opens a file that has already been made private.
    makePrivateFile(db.databaseName());
    if (!db.open()) {
        logError(db.lastError(), QStringLiteral("open"));
        return false;
    }
    // Every statement commits on its own; WAL makes those small commits
    // cheap, and with WAL, NORMAL still survives a crash of the program.
    QSqlQuery query(db);
    for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
        if (!query.exec(QString::fromLatin1(pragma)))
            logError(query.lastError(), QString::fromLatin1(pragma));
    }
    return true;
}
} // namespace

// Callers hold the mutex, because this reads and edits the shared tables. A thread's first call
// names its connection with the next connectionSerial value, so names follow the order in which
// threads first ask.
QSqlDatabase SyncDatabase::connection()
{
    QThreadStorage<ThreadConnection *> &storage = threadConnections();
    ThreadConnection *mine = storage.localData();
    if (!mine) {
        mine = new ThreadConnection(QStringLiteral("tavocloud-%1").arg(connectionSerial.fetchAndAddRelaxed(1)));
        storage.setLocalData(mine);
    }
    // A generation behind the current one means close() ran since this connection was made. The
    // old connection is dropped and a new one is opened on whatever file now stands at the path.
    if (mine->generation != generation || !connections.contains(mine->name)) {
        forgetConnection(mine->name);
        mine->generation = generation;
        QSqlDatabase db = addConnection(mine->name);
        openConnection(db);
        return db;
    }
    QSqlDatabase db = connections.value(mine->name);
    // A connection found closed is reopened in place, under the same name.
    if (!db.isOpen())
        openConnection(db);
    return db;
}

bool SyncDatabase::open()
{
    QMutexLocker locker(&mutex);
    QThreadStorage<ThreadConnection *> &storage = threadConnections();
    if (storage.hasLocalData()) {
        // Re-register this thread's connection as a first query would.
        forgetConnection(storage.localData()->name);
        storage.localData()->generation = -1;
    }
    // True only when both the driver handle and the file open succeeded.
    QSqlDatabase db = connection();
    return db.isValid() && db.isOpen();
}

bool SyncDatabase::close()
{
    QMutexLocker locker(&mutex);
    // Every thread's connection is shut here, not just this thread's: an old
    // connection closed later would checkpoint into, and delete, the side
    // files of whatever file then stands at the same path. Their prepared
    // statements go first.
    statements.clear();
    for (auto it = connections.begin(); it != connections.end(); ++it)
        it.value().close();
    // Raising the generation makes every other thread rebuild its connection on its next call;
    // this thread's connection is forgotten right away.
    ++generation;
    QThreadStorage<ThreadConnection *> &storage = threadConnections();
    if (storage.hasLocalData())
        forgetConnection(storage.localData()->name);
    // Reports false only when the SQLite driver is unavailable; the closes themselves are not
    // checked.
    if (!QSqlDatabase::isDriverAvailable(QString::fromLatin1(kDriver))) {
        qWarning("db error : addDatabase");
        return false;
    }
    return true;
}

// ---- statements --------------------------------------------------------------

bool SyncDatabase::prepare(QSqlQuery &query, const QString &sql)
{
    if (query.prepare(sql))
        return true;
    logError(query.lastError(), sql);
    return false;
}

// One prepared query held by the statement cache. busy marks it as taken by a live Statement, so a
// nested use of the same SQL on the same thread gets a query of its own.
struct SyncDatabase::CachedStatement
{
    explicit CachedStatement(const QSqlDatabase &db) : query(db) {}
    QSqlQuery query;
    bool busy = false;
};

SyncDatabase::Statement::Statement(SyncDatabase &database, const QString &sql)
{
    // The connection first: reopening it drops its cache.
    const QSqlDatabase db = database.connection();
    // The cache is kept per connection name, so forgetConnection drops a whole connection's
    // statements at once.
    QHash<QString, std::shared_ptr<CachedStatement>> &cache = database.statements[db.connectionName()];
    std::shared_ptr<CachedStatement> &slot = cache[sql];
    if (!slot) {
        auto fresh = std::make_shared<CachedStatement>(db);
        // Rows are read once, front to back: no copy of them is kept.
        fresh->query.setForwardOnly(true);
        if (!database.prepare(fresh->query, sql)) {
            // A failed prepare leaves no empty slot in the cache, and query stays unset for the
            // caller to test.
            cache.remove(sql);
            return;
        }
        slot = fresh;
    }
    // A free cached query is taken and marked busy until the destructor releases it.
    if (!slot->busy) {
        cached = slot;
        cached->busy = true;
        query = &cached->query;
        return;
    }
    // The cached query is in use, for example by a loop over its rows that runs the same SQL
    // again. A private query is prepared instead and freed with the Statement.
    own = std::make_unique<QSqlQuery>(db);
    own->setForwardOnly(true);
    if (database.prepare(*own, sql))
        query = own.get();
}

SyncDatabase::Statement::~Statement()
{
    if (!query)
        return;
    // Ends a read left open (a lookup takes its first row only), so the
    // connection does not keep an old snapshot of the file.
    query->finish();
    // Only the cache slot is released; own is freed with the Statement.
    if (cached)
        cached->busy = false;
}

bool SyncDatabase::exec(QSqlQuery &query)
{
    if (query.exec())
        return true;
    logError(query.lastError(), query.lastQuery());
    return false;
}

bool SyncDatabase::exec(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    logError(query.lastError(), sql);
    return false;
}

void SyncDatabase::createTables()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    // Every statement runs even when an earlier one fails, and each failure is logged.
    for (const char *statement : kSchema)
        exec(query, QString::fromLatin1(statement));
}

void SyncDatabase::dropIndexes()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    for (const char *statement : kDropIndexes)
        exec(query, QString::fromLatin1(statement));
}

namespace {
bool runPlain(QSqlQuery &query, const char *sql)
{
    // Prepares and then executes, logging either failure with the SQL text.
    const QString text = QString::fromLatin1(sql);
    if (!query.prepare(text)) {
        logError(query.lastError(), text);
        return false;
    }
    if (!query.exec()) {
        logError(query.lastError(), text);
        return false;
    }
    return true;
}
} // namespace

// A transaction keeps the lock from BEGIN to its end: the thread's
// connection is in use between its calls, and a close() from another thread
// in between would end the transaction under it (its first writes lost, the
// rest committed one by one on a fresh connection).
bool SyncDatabase::beginTransaction()
{
    // Locked without a guard, so the lock stays held after return until commit or rollback
    // releases it. It is held once more for each open transaction.
    mutex.lock();
    QSqlQuery query(connection());
    if (!runPlain(query, "BEGIN")) {
        mutex.unlock();
        return false;
    }
    // Counted so that releaseTransactionLock unlocks once per successful BEGIN; a failed BEGIN has
    // already unlocked.
    ++heldTransactions;
    return true;
}

void SyncDatabase::releaseTransactionLock()
{
    // With no transaction counted nothing is unlocked. For example, the caller's ROLLBACK after a
    // failed COMMIT finds the count at 0 and leaves only its own guard to release.
    if (heldTransactions > 0) {
        --heldTransactions;
        mutex.unlock();
    }
}

bool SyncDatabase::commitTransaction()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    const bool committed = runPlain(query, "COMMIT");
    // A failed COMMIT is followed by the caller's ROLLBACK, which then takes
    // the lock as any call does.
    releaseTransactionLock();
    return committed;
}

bool SyncDatabase::rollbackTransaction()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    const bool rolledBack = runPlain(query, "ROLLBACK");
    releaseTransactionLock();
    return rolledBack;
}

// ---- check and repair ---------------------------------------------------------

bool SyncDatabase::runIntegrityCheck(QSqlQuery &query)
{
    return prepare(query, QStringLiteral("PRAGMA integrity_check")) && exec(query);
}

bool SyncDatabase::checkIntegrity()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    if (!runIntegrityCheck(query))
        return false;
    // The column is found by name, and every row must read "ok", ignoring case.
    const int column = query.record().indexOf(QStringLiteral("integrity_check"));
    while (query.next()) {
        if (query.value(column).toString().compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

bool SyncDatabase::vacuum()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    // VACUUM rewrites the whole file. It cannot run inside an open transaction, so it is executed
    // as a statement of its own.
    return prepare(query, QStringLiteral("VACUUM")) && exec(query);
}

bool SyncDatabase::hasDuplicateFolders()
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, QString::fromLatin1(kDuplicateFolders));
    if (!statement || !exec(*statement))
        return false;
    // True as soon as the query yields any row.
    return (*statement).next();
}

bool SyncDatabase::runRebuildStatements(const QStringList &statements, bool logEach)
{
    // All statements run in one transaction. The first failure stops the loop and everything is
    // rolled back, leaving the tables as they were.
    if (!beginTransaction())
        return false;
    bool ok = true;
    {
        // Scoped so this query is destroyed before COMMIT, leaving no query of the connection
        // still active.
        QSqlQuery query(connection());
        for (const QString &statement : statements) {
            if (logEach)
                qWarning("Recover Query = %s", statement.toUtf8().constData());
            if (!prepare(query, statement) || !exec(query)) {
                ok = false;
                break;
            }
        }
    }
    if (ok && commitTransaction())
        return true;
    // Reached after either a failed statement or a failed COMMIT.
    rollbackTransaction();
    return false;
}

bool SyncDatabase::rebuildFolderTable()
{
    QMutexLocker locker(&mutex);
    // The outer lock keeps other calls out for the whole rebuild; beginTransaction locks again and
    // holds its own count.
    return runRebuildStatements(toStringList(kRebuildFolder), false);
}

bool SyncDatabase::rebuildAllTables()
{
    QMutexLocker locker(&mutex);
    return runRebuildStatements(toStringList(kRebuildAll), true);
}

bool SyncDatabase::verifyIntegrity()
{
    int errorRows = 0;
    {
        QMutexLocker locker(&mutex);
        QSqlQuery query(connection());
        if (!runIntegrityCheck(query))
            return false;
        const int column = query.record().indexOf(QStringLiteral("integrity_check"));
        // Unlike checkIntegrity, this answers true as soon as any row reads "ok", which for a
        // sound file is the first row. Each other row is logged and counted.
        while (query.next()) {
            const QString text = query.value(column).toString();
            if (text.compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0)
                return true;
            qWarning("Integrity Error = %s", text.toUtf8().constData());
            ++errorRows;
        }
    }
    // Outside the lock: the click log may wait for its answer, and it sits
    // above the settings store in the lock order.
    sendClickEvent(QStringLiteral("sqlite"), QStringLiteral("integrity"), QString::number(errorRows));
    return false;
}

bool SyncDatabase::removeFile()
{
    QMutexLocker locker(&mutex);
    // close() shuts every thread's connection first, so none of them later writes or removes side
    // files next to the new file.
    close();
    const QString path = filePath();
    // Side files go before the main file, so a new file never inherits one. A failure to remove
    // one is only logged.
    for (const char *suffix : kSideFileSuffixes) {
        const QString side = path + QString::fromLatin1(suffix);
        if (QFile::exists(side) && !QFile::remove(side))
            qWarning("remove failed: %s", side.toUtf8().constData());
    }
    qWarning("remove: %s", path.toUtf8().constData());
    if (QFile::exists(path) && !QFile::remove(path)) {
        qWarning("remove failed: %s", path.toUtf8().constData());
        return false;
    }
    return true;
}

// Escalates step by step: a sound file is left alone; otherwise it is vacuumed, duplicated folders
// are dropped, every table is rebuilt, the indexes are restored and the file is checked again.
// Only when that still fails is the file deleted and a fresh empty one made. Damaged means even
// the deletion failed.
SyncDatabase::RepairResult SyncDatabase::checkAndRepair()
{
    if (checkIntegrity())
        return RepairResult::Sound;
    vacuum();
    if (hasDuplicateFolders())
        rebuildFolderTable();
    rebuildAllTables();
    createTables();   // puts back the indexes the rebuilds dropped
    if (verifyIntegrity())
        return RepairResult::Repaired;
    if (!removeFile())
        return RepairResult::Damaged;
    sendClickEvent(QStringLiteral("sqlite"), QStringLiteral("dbDamaged"), QString());
    // close() raised the generation, so this opens a new connection on the new file.
    if (open())
        createTables();
    return RepairResult::Replaced;
}

// ---- DISKUSER ---------------------------------------------------------------

bool SyncDatabase::insertDiskUser(const QString &diskId, const QString &tavoId,
                                  const QString &syncId, const QString &path)
{
    // HISTID starts empty and STATUS starts at 'X'. A row with the same DISKID or TAVOID is
    // replaced through the table's conflict clauses.
    return execBound(QStringLiteral("INSERT INTO DISKUSER (DISKID, TAVOID, SYNCID, HISTID,STATUS, PATH) VALUES (?, ?, ?, '', 'X', ?)"),
                     diskId, tavoId, syncId, path);
}

bool SyncDatabase::getDiskUser(const QString &tavoId, QString &diskId, QString &syncId,
                               QString &histId, QString &status, QString &path)
{
    QMutexLocker locker(&mutex);
    // TAVOID is unique, so at most one row matches.
    Statement statement(*this, QStringLiteral("SELECT DISKID, SYNCID, HISTID, STATUS, PATH FROM DISKUSER WHERE TAVOID=?"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, tavoId);
    // False both on a query error and when no row exists; in either case the outputs are left
    // untouched.
    if (!exec(query) || !query.next())
        return false;
    diskId = query.value(0).toString();
    syncId = query.value(1).toString();
    histId = query.value(2).toString();
    status = query.value(3).toString();
    path = query.value(4).toString();
    return true;
}

bool SyncDatabase::setHistId(const QString &diskId, const QString &histId)
{
    return execBound(QStringLiteral("UPDATE DISKUSER SET HISTID=? WHERE DISKID=?"), histId, diskId);
}

bool SyncDatabase::setDiskUserStatus(const QString &diskId, const QString &status)
{
    return execBound(QStringLiteral("UPDATE DISKUSER SET STATUS=? WHERE DISKID=?"), status, diskId);
}

bool SyncDatabase::setDiskUserPath(const QString &diskId, const QString &path)
{
    return execBound(QStringLiteral("UPDATE DISKUSER SET PATH=? WHERE DISKID=?"), path, diskId);
}

// ---- SERVERSTATUS -------------------------------------------------------------

bool SyncDatabase::getServerStatus(const QString &diskId, QString &histId, QString &date)
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, QStringLiteral("SELECT DISKID, HISTID, DATE FROM SERVERSTATUS WHERE DISKID=?"));
    if (!statement)
        return false;
    QSqlQuery &query = *statement;
    bindValue(query, diskId);
    if (!exec(query) || !query.next())
        return false;
    // Columns are read by position; DISKID at 0 is selected but not returned.
    histId = query.value(1).toString();
    date = query.value(2).toString();
    return true;
}

bool SyncDatabase::setServerStatus(const QString &diskId, const QString &histId, const QString &date)
{
    // DISKID is the key with ON CONFLICT REPLACE, so this inserts the disk's status or overwrites
    // it.
    return execBound(QStringLiteral("INSERT INTO SERVERSTATUS (DISKID, HISTID, DATE) VALUES (?, ?, ?)"),
                     diskId, histId, date);
}

bool SyncDatabase::deleteServerStatus(const QString &diskId)
{
    return execBound(QStringLiteral("DELETE FROM SERVERSTATUS WHERE DISKID=?"), diskId);
}

// ---- CONFIG ---------------------------------------------------------------------

bool SyncDatabase::loadConfig(QHash<QString, QString> &values)
{
    QMutexLocker locker(&mutex);
    Statement statement(*this, QStringLiteral("SELECT * FROM CONFIG"));
    if (!statement || !exec(*statement))
        return false;
    QSqlQuery &query = *statement;
    const QSqlRecord record = query.record();
    const int keyColumn = record.indexOf(QStringLiteral("KEY"));
    const int valueColumn = record.indexOf(QStringLiteral("VALUE"));
    // Rows are added to values, so keys already present are overwritten and all others are kept.
    while (query.next())
        values.insert(query.value(keyColumn).toString(), query.value(valueColumn).toString());
    return true;
}

bool SyncDatabase::saveConfig(const QHash<QString, QString> &values)
{
    QMutexLocker locker(&mutex);
    const QHash<QString, QString> snapshot = values;
    bool ok = true;
    // Each pair is its own statement and its own commit. A failed pair sets ok to false, and the
    // remaining pairs are still written.
    for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
        QSqlQuery query(connection());
        if (!prepare(query, QStringLiteral("INSERT INTO CONFIG (KEY, VALUE) VALUES (?, ?)"))) {
            ok = false;
            continue;
        }
        bindValue(query, it.key());
        bindValue(query, it.value());
        if (!exec(query))
            ok = false;
    }
    return ok;
}

bool SyncDatabase::countRows(const QString &sql, int &count)
{
    count = 0;
    QMutexLocker locker(&mutex);
    Statement statement(*this, sql);
    if (!statement || !exec(*statement) || !(*statement).next())
        return false;
    QSqlQuery &query = *statement;
    // The count is read from the column named credcnt, so every SQL passed here must alias its
    // count that way.
    count = query.value(query.record().indexOf(QStringLiteral("credcnt"))).toInt();
    return true;
}

bool SyncDatabase::countCredentialRows(int &count)
{
    // SQLite's LIKE ignores case for ASCII, so keys starting with "CRED" are counted too.
    return countRows(QStringLiteral("SELECT count(*) as credcnt FROM CONFIG WHERE KEY like 'cred%'"), count);
}

bool SyncDatabase::countAtvRows(int &count)
{
    return countRows(QStringLiteral("SELECT count(*) as credcnt FROM CONFIG WHERE KEY like 'ATV%'"), count);
}

bool SyncDatabase::deleteCredentialRows()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    // The same case-insensitive match as the count, so it deletes exactly the rows
    // countCredentialRows counts.
    return prepare(query, QStringLiteral("DELETE FROM CONFIG WHERE KEY like 'cred%'")) && exec(query);
}

bool SyncDatabase::deleteAtvRows()
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(connection());
    return prepare(query, QStringLiteral("DELETE FROM CONFIG WHERE KEY like 'ATV%'")) && exec(query);
}
