/*
 * Keeps every account's disk in one SQLite file: a row per account with its login and disk header,
 * a row per item, a row per history entry, and a key-value table. load() rebuilds the disks in
 * three passes. write() stores only what each disk's takeChanges() reports, commits all accounts
 * together and hands the changes back on failure. Each thread gets its own connection, named by
 * store and thread. A WriteLock taken first lets a later write() in the same thread join its
 * transaction instead of starting one.
 */
#include "localcloud/cloudstore.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace {

// Each statement is IF NOT EXISTS, so open() can run them on every start without disturbing a file
// that already has the tables. The items columns are in the order writeAccount() binds them.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, login TEXT NOT NULL, disk TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS items (account TEXT NOT NULL, id TEXT NOT NULL, parent TEXT NOT NULL,"
    " name TEXT NOT NULL, isdir INTEGER NOT NULL, bytes INTEGER NOT NULL, hash TEXT NOT NULL,"
    " revision TEXT NOT NULL, modified TEXT NOT NULL, sharerootyn TEXT NOT NULL, shareyn TEXT NOT NULL,"
    " shareid TEXT NOT NULL, disable INTEGER NOT NULL, PRIMARY KEY (account, id))",
    "CREATE INDEX IF NOT EXISTS items_hash ON items (hash)",
    "CREATE TABLE IF NOT EXISTS history (account TEXT NOT NULL, hmode TEXT NOT NULL, histid INTEGER NOT NULL,"
    " entry TEXT NOT NULL, PRIMARY KEY (account, hmode, histid))",
};

// A null text would be bound as NULL.
QVariant text(const QString &value)
{
    // The columns are NOT NULL, so a null QString goes in as an empty one.
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject parse(const QVariant &text)
{
    // Text that is not a JSON object yields an empty object, which the callers then judge.
    return QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

} // namespace

CloudStore::CloudStore(QString path, int givenWaitMs)
    : file(std::move(path))
    , waitMs(givenWaitMs)
{
}

CloudStore::~CloudStore()
{
    // The mutex guards connections, which connection() appends to from any thread.
    QMutexLocker locker(&namesMutex);
    // Closes each connection, also those of threads that have ended.
    for (const QString &name : std::as_const(connections))
        QSqlDatabase::removeDatabase(name);
}

bool CloudStore::fail(const QString &what, const QString &why)
{
    // Keeps the message, with the file's path, for the caller to read and logs it. It returns
    // false so callers can return fail(...) directly.
    error = QStringLiteral("%1: %2 (%3)").arg(file, what, why);
    qWarning("%s", qPrintable(error));
    return false;
}

QSqlDatabase CloudStore::connection()
{
    // One connection per store and thread, because a Qt database connection may only be used in
    // the thread that made it. The two pointer values keep apart the names of different stores and
    // different threads.
    const QString name = QStringLiteral("localcloud-%1-%2")
                             .arg(quintptr(this))
                             .arg(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name, false);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    // The busy timeout makes SQLite wait up to waitMs for another connection's lock before
    // failing. A negative wait becomes 0.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qMax(0, waitMs)));
    if (db.open()) {
        QSqlQuery pragma(db);
        // WAL: a commit appends to the log instead of rewriting pages. With
        // NORMAL, a commit is in the file (the kernel's cache) once it
        // returns, which a killed or crashed process cannot undo.
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    QMutexLocker locker(&namesMutex);
    // The name is listed even when the open failed, so the destructor removes that connection too.
    connections.append(name);
    return db;
}

bool CloudStore::open()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return fail(QStringLiteral("cannot open"), db.lastError().text());
    QSqlQuery query(db);
    for (const char *statement : kSchema) {
        if (!query.exec(QString::fromLatin1(statement)))
            return fail(QStringLiteral("cannot make its tables"), query.lastError().text());
    }
    return true;
}

bool CloudStore::readValue(const QString &key, QString *value)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    query.addBindValue(key);
    if (!query.exec())
        return fail(QStringLiteral("cannot read"), query.lastError().text());
    *value = query.next() ? query.value(0).toString() : QString();
    return true;
}

bool CloudStore::load(QList<Account> *accounts)
{
    QSqlDatabase db = connection();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, login, disk FROM accounts ORDER BY id")))
        return fail(QStringLiteral("cannot read the accounts"), query.lastError().text());
    QHash<QString, std::shared_ptr<CloudDisk>> disks;
    while (query.next()) {
        Account account{query.value(0).toString(), parse(query.value(1)), std::make_shared<CloudDisk>()};
        // One damaged header fails the whole load, with the accounts read so far already appended
        // to accounts.
        if (!account.disk->fromHeaderJson(parse(query.value(2))))
            return fail(QStringLiteral("the disk of %1 has no counters").arg(account.id), QStringLiteral("damaged"));
        disks.insert(account.id, account.disk);
        accounts->append(account);
    }
    if (!query.exec(QStringLiteral("SELECT account, id, parent, name, isdir, bytes, hash, revision, modified,"
                                   " sharerootyn, shareyn, shareid, disable FROM items")))
        return fail(QStringLiteral("cannot read the items"), query.lastError().text());
    while (query.next()) {
        // Rows of an account that the first pass did not read are skipped.
        CloudDisk *disk = disks.value(query.value(0).toString()).get();
        if (!disk)
            continue;
        CloudDisk::Item item;
        item.id = query.value(1).toString();
        item.parentId = query.value(2).toString();
        item.name = query.value(3).toString();
        item.isDir = query.value(4).toBool();
        item.bytes = query.value(5).toLongLong();
        item.hash = query.value(6).toString();
        item.revision = query.value(7).toString();
        // The time was written in UTC with its offset, so it reads back as the same moment.
        item.modified = QDateTime::fromString(query.value(8).toString(), Qt::ISODateWithMs);
        item.shareRootYn = query.value(9).toString();
        item.shareyn = query.value(10).toString();
        item.shareid = query.value(11).toString();
        item.disable = query.value(12).toBool();
        disk->loadItem(item);
    }
    // Sorting by histid within each list means loadEntry() receives each list in ascending histid.
    if (!query.exec(QStringLiteral("SELECT account, hmode, entry FROM history ORDER BY account, hmode, histid")))
        return fail(QStringLiteral("cannot read the history"), query.lastError().text());
    while (query.next()) {
        if (CloudDisk *disk = disks.value(query.value(0).toString()).get())
            disk->loadEntry(query.value(1).toString(), parse(query.value(2)).toVariantMap());
    }
    // This is checked only after every item is loaded, because rows come in no set order and a
    // child may arrive before its parent.
    for (const Account &account : std::as_const(*accounts)) {
        if (!account.disk->treeIsWhole())
            return fail(QStringLiteral("the disk of %1 is not one tree").arg(account.id), QStringLiteral("damaged"));
    }
    return true;
}

CloudStore::WriteLock::WriteLock(CloudStore &givenStore)
    : store(givenStore)
{
    QSqlDatabase db = store.connection();
    QSqlQuery begin(db);
    // IMMEDIATE: the lock now, not at the first row written.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        // Past the busy timeout the lock is not taken and taken stays false, so the destructor
        // does nothing.
        store.fail(QStringLiteral("cannot write"), begin.lastError().text());
        return;
    }
    taken = true;
    // write() in this thread sees this and joins the open transaction instead of starting its own.
    store.lockedBy = QThread::currentThreadId();
}

CloudStore::WriteLock::~WriteLock()
{
    if (!taken || store.lockedBy != QThread::currentThreadId())
        return;   // a write() used it and let it go
    store.lockedBy = nullptr;
    QSqlDatabase db = store.connection();
    // The lock was taken but no write() ran, so the empty transaction is rolled back to release
    // it.
    db.rollback();
}

bool CloudStore::writeAccount(QSqlDatabase &db, const Account &account, const CloudDisk::Changes &changes)
{
    QSqlQuery query(db);
    // The account row, whose header holds the disk's counters, account and devices, is rewritten
    // on every write.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO accounts (id, login, disk) VALUES (?, ?, ?)"));
    query.addBindValue(text(account.id));
    query.addBindValue(compact(account.login));
    query.addBindValue(compact(account.disk->headerJson()));
    if (!query.exec())
        return fail(QStringLiteral("cannot write"), query.lastError().text());

    QSqlQuery put(db);
    put.prepare(QStringLiteral("INSERT OR REPLACE INTO items VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery drop(db);
    drop.prepare(QStringLiteral("DELETE FROM items WHERE account = ? AND id = ?"));
    // An id still on the disk is written whole. An id gone from the disk was removed, so its row
    // is deleted.
    for (const QString &id : changes.items) {
        const CloudDisk::Item *item = account.disk->find(id);
        QSqlQuery &statement = item ? put : drop;
        statement.addBindValue(text(account.id));
        statement.addBindValue(id);
        if (item) {
            // These are bound in the order of the items table's columns, which the INSERT relies
            // on because it names none.
            for (const QVariant &value : {text(item->parentId), text(item->name), QVariant(item->isDir),
                                          QVariant(item->bytes), text(item->hash), text(item->revision),
                                          text(item->modified.toUTC().toString(Qt::ISODateWithMs)),
                                          text(item->shareRootYn), text(item->shareyn), text(item->shareid),
                                          QVariant(item->disable)})
                put.addBindValue(value);
        }
        if (!statement.exec())
            return fail(QStringLiteral("cannot write"), statement.lastError().text());
    }
    QSqlQuery entry(db);
    // OR REPLACE lets entries handed back by restoreChanges() and written again replace their own
    // rows, keyed by account, hmode and histid.
    entry.prepare(QStringLiteral("INSERT OR REPLACE INTO history (account, hmode, histid, entry) VALUES (?, ?, ?, ?)"));
    for (const auto &appended : changes.entries) {
        entry.addBindValue(text(account.id));
        entry.addBindValue(appended.first);
        entry.addBindValue(appended.second.value(QStringLiteral("histid")).toLongLong());
        entry.addBindValue(compact(QJsonObject::fromVariantMap(appended.second)));
        if (!entry.exec())
            return fail(QStringLiteral("cannot write"), entry.lastError().text());
    }
    return true;
}

bool CloudStore::write(const QList<Account> &accounts, const QList<QPair<QString, QString>> &values,
                       QSet<QString> *dropped)
{
    QSqlDatabase db = connection();
    // In the lock this thread took ahead, or in a transaction of its own;
    // either ends here.
    const bool locked = lockedBy == QThread::currentThreadId();
    if (locked)
        lockedBy = nullptr;
    if (!locked && !db.transaction())
        return fail(QStringLiteral("cannot write"), db.lastError().text());
    QList<CloudDisk::Changes> taken;
    bool ok = true;
    for (const Account &account : accounts) {
        // takeChanges() runs for every account even after a failure, so taken lines up with
        // accounts index by index for the restore below.
        taken.append(account.disk->takeChanges());
        ok = ok && writeAccount(db, account, taken.last());
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    for (const auto &value : values) {
        if (!ok)
            break;
        query.addBindValue(value.first);
        query.addBindValue(text(value.second));
        // fail() returns false, so a failed statement records why and sets ok to false.
        ok = query.exec() || fail(QStringLiteral("cannot write"), query.lastError().text());
    }
    if (ok && db.commit()) {
        // Dropped hashes are reported only after a commit, and unused() can then check which of
        // them no row still uses.
        for (const CloudDisk::Changes &changes : std::as_const(taken)) {
            if (dropped)
                dropped->unite(changes.droppedHashes);
        }
        return true;
    }
    if (ok)
        fail(QStringLiteral("cannot commit"), db.lastError().text());
    // This undoes the rows written for every account, whether the transaction was this call's own
    // or the WriteLock's.
    db.rollback();
    // The changes stay pending, for the next write to try again.
    for (qsizetype i = 0; i < accounts.size(); ++i)
        accounts.at(i).disk->restoreChanges(taken.at(i));
    return false;
}

QStringList CloudStore::unused(const QSet<QString> &hashes)
{
    QStringList list;
    QSqlQuery query(connection());
    // One prepared query is reused for each hash, and LIMIT 1 stops at the first matching row.
    query.prepare(QStringLiteral("SELECT 1 FROM items WHERE hash = ? LIMIT 1"));
    for (const QString &hash : hashes) {
        query.addBindValue(hash);
        // A hash is listed only when its query ran and found no row, so a failed query leaves that
        // hash out.
        if (query.exec() && !query.next())
            list.append(hash);
    }
    return list;
}
