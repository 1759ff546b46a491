#pragma once

#include "store/syncitem.h"

#include <QHash>
#include <QMultiHash>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSqlQuery;
template<class T>
class QThreadStorage;

// The local SQLite metadata database "tavocloud.sqlite" in the data folder:
// synced items, the account's disk, the server's history position and the
// settings rows. One process-wide object; every query takes its recursive
// mutex for the whole call, so any thread may call it.
//
// A Qt SQL connection may only be used on the thread that opened it, so each
// thread gets its own named connection on first use. close() bumps a
// generation: every thread reopens on its next query. A thread's connection
// is removed when the thread ends.
//
// Each connection keeps one prepared statement per query text and reuses
// it (see Statement); the statements go with their connection.
//
// Lock order: the settings store's mutex before this one, never after.
class SyncDatabase
{
public:
    // Sends one click-log event. The click log lives in a higher layer, which
    // installs this. Two events come through it: ("sqlite", "integrity", the
    // count of error rows) from verifyIntegrity, an event with a nil id whose
    // answer is waited for; and ("sqlite", "dbDamaged", null nilId) from
    // checkAndRepair, a plain event sent with the install id. It is never
    // called with the database lock held.
    using ClickEventHook =
        std::function<void(const QString &tag, const QString &value, const QString &nilId)>;

    // What checkAndRepair() found and did.
    enum class RepairResult {
        Sound,      // the integrity test passed; nothing changed
        Repaired,   // the file was repaired in place
        Replaced,   // still damaged: deleted and replaced by an empty schema
        Damaged     // still damaged and the file could not be deleted
    };

    static SyncDatabase *instance();
    ~SyncDatabase();

    static void setClickEventHook(ClickEventHook hook);
    static QString filePath();   // native path of "tavocloud.sqlite"

    // Connection and schema.
    bool open();
    bool close();
    void createTables();
    void dropIndexes();
    bool beginTransaction();
    bool commitTransaction();
    bool rollbackTransaction();

    // Check and repair.
    bool checkIntegrity();
    bool vacuum();
    bool hasDuplicateFolders();
    bool rebuildFolderTable();
    bool rebuildAllTables();
    bool verifyIntegrity();
    // Closes every connection and deletes the file with its "-wal", "-shm"
    // and "-journal" files; true when the database file is gone.
    bool removeFile();
    // The whole start-up sequence: the integrity test and, when it fails, the
    // vacuum, the folder and table rebuilds, the schema, the final test, and
    // as a last resort a fresh file (with the "dbDamaged" click event).
    RepairResult checkAndRepair();

    // DISKUSER.
    bool insertDiskUser(const QString &diskId, const QString &tavoId, const QString &syncId,
                        const QString &path);
    bool getDiskUser(const QString &tavoId, QString &diskId, QString &syncId, QString &histId,
                     QString &status, QString &path);
    bool setHistId(const QString &diskId, const QString &histId);
    bool setDiskUserStatus(const QString &diskId, const QString &status);
    bool setDiskUserPath(const QString &diskId, const QString &path);

    // SERVERSTATUS.
    bool getServerStatus(const QString &diskId, QString &histId, QString &date);
    bool setServerStatus(const QString &diskId, const QString &histId, const QString &date);
    bool deleteServerStatus(const QString &diskId);

    // CONFIG: the settings store's map of current values.
    bool loadConfig(QHash<QString, QString> &values);
    bool saveConfig(const QHash<QString, QString> &values);
    bool countCredentialRows(int &count);
    bool countAtvRows(int &count);
    bool deleteCredentialRows();
    bool deleteAtvRows();

    // FOLDER, DISKFILE and IGNORED rows.
    bool insertItem(const QString &diskId, const SyncItem &item);
    bool insertTree(const QString &diskId, const SyncItem &item);
    bool insertIgnored(const QString &diskId, const SyncItem &item);
    bool deleteIgnored(const QString &diskId, const QString &folderId, const QString &fileName);
    bool setFileStatus(const QString &diskId, const QString &fileId, int status);
    bool setFolderFilesStatus(const QString &diskId, const QString &folderId, int status);
    bool deleteItem(const QString &diskId, const QString &id, bool isFolder);
    bool deleteDisk(const QString &diskId);
    bool deleteByStatus(const QString &diskId, int status);

    bool itemById(const QString &diskId, const QString &id, bool isFolder, SyncItem &item);
    bool itemByPath(const QString &diskId, const QString &fullPath, bool isFolder, SyncItem &item,
                    bool anyStatus);
    bool ignoredByPath(const QString &diskId, const QString &fullPath, SyncItem &item);
    bool ignoredItem(const QString &diskId, const QString &folderId, const QString &fileName,
                     SyncItem &item);
    bool hasFileOfSize(const QString &diskId, quint64 size);

    bool childItems(const QString &diskId, const QString &folderId,
                    QMultiHash<QString, SyncItem> &items);
    bool childItemsByPath(const QString &diskId, const QString &folderPath,
                          QMultiHash<QString, SyncItem> &items);
    // The names of the rows childItemsByPath reads, without the rows: what a
    // walk needs to tell the names the database knows from new ones.
    bool childNamesByPath(const QString &diskId, const QString &folderPath, QStringList &names);
    // The synced files of that content; withOwed adds those whose row
    // records the version here while it owes the server's newer one
    // (DownloadFailed): such a file may be moved as well.
    bool findFilesByHash(const QString &diskId, const QString &hash, quint64 size,
                         QMultiHash<QString, SyncItem> &items, bool withOwed = false);
    bool recentFiles(const QString &diskId, QStringList &paths, int limit);

    // UPLOADING: an upload under way, recorded before its request with the
    // hash and size of the bytes it sends, and forgotten once its answer is
    // in the file's row. A record a run left behind tells at the next start
    // that a server version with those bytes is this client's own.
    struct RecordedUpload
    {
        QString fullPath;
        QString hash;
        qint64 size = 0;
    };
    bool recordUpload(const QString &diskId, const QString &fullPath, const QString &hash, qint64 size);
    bool recordedUpload(const QString &diskId, const QString &fullPath, QString &hash, qint64 &size);
    // Every record of the disk, in no order.
    bool recordedUploads(const QString &diskId, QList<RecordedUpload> &records);
    bool forgetUpload(const QString &diskId, const QString &fullPath);

private:
    SyncDatabase();
    Q_DISABLE_COPY(SyncDatabase)

    class ThreadConnection;
    friend class ThreadConnection;
    static QThreadStorage<ThreadConnection *> &threadConnections();

    // The calling thread's connection, reopened when the generation moved on.
    QSqlDatabase connection();
    QSqlDatabase addConnection(const QString &name);
    void forgetConnection(const QString &name);

    // A prepared statement of the calling thread's connection for one use,
    // taken from the connection's cache (prepared on first use). Reset when
    // the use ends, so that no read stays open. A statement already in use
    // further up the same call gets a fresh one for the nested use.
    class Statement;
    friend class Statement;
    struct CachedStatement;

    bool prepare(QSqlQuery &query, const QString &sql);
    bool exec(QSqlQuery &query);
    bool exec(QSqlQuery &query, const QString &sql);
    // Prepares sql, binds values in order and runs it, under the lock.
    template <typename... Values>
    bool execBound(const QString &sql, const Values &...values);
    bool runIntegrityCheck(QSqlQuery &query);
    bool runRebuildStatements(const QStringList &statements, bool logEach);
    bool insertTreeGuarded(const QString &diskId, const SyncItem &item, QStringList &ancestors);
    bool deleteItemGuarded(const QString &diskId, const QString &id, bool isFolder,
                           QStringList &ancestors);
    bool countRows(const QString &sql, int &count);
    bool readItems(QSqlQuery &query, QMultiHash<QString, SyncItem> &items,
                   const std::function<void(SyncItem &)> &complete);
    static void sendClickEvent(const QString &tag, const QString &value, const QString &nilId);

    void releaseTransactionLock();

    QRecursiveMutex mutex;
    int heldTransactions = 0;   // begun and not yet ended; each holds mutex once
    int generation = 0;
    // Every thread's open connection by name, so close() can shut them all;
    // guarded by mutex.
    QHash<QString, QSqlDatabase> connections;
    // The prepared statements of each connection by name, then by query
    // text; guarded by mutex and dropped before their connection closes.
    QHash<QString, QHash<QString, std::shared_ptr<CachedStatement>>> statements;
};

class SyncDatabase::Statement
{
public:
    Statement(SyncDatabase &database, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // False when the statement could not be prepared (logged).
    explicit operator bool() const { return query != nullptr; }
    QSqlQuery &operator*() const { return *query; }

private:
    std::shared_ptr<CachedStatement> cached;
    std::unique_ptr<QSqlQuery> own;
    QSqlQuery *query = nullptr;
};
