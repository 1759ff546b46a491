#pragma once

#include "localcloud/clouddisk.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// The local cloud's state in one SQLite file (WAL): the accounts with their
// disk's counters, the disks' items and their history entries. A change is
// one transaction of the rows it touched, so a change costs the same on a
// disk of ten files as on one of ten thousand, and once write() returns it
// survives a kill of the process.
//
// Each thread that calls it gets a connection of its own (the SQL module's
// rule); callers serialize writes under their own lock.
class CloudStore
{
public:
    // One account's row and its disk.
    struct Account
    {
        QString id;
        QJsonObject login;    // the sign-in data the cloud keeps (digests only)
        std::shared_ptr<CloudDisk> disk;
    };

    // waitMs: how long a write waits while another connection holds the
    // file's write lock.
    explicit CloudStore(QString path, int waitMs = 10000);
    ~CloudStore();
    CloudStore(const CloudStore &) = delete;
    CloudStore &operator=(const CloudStore &) = delete;

    QString path() const { return file; }
    QString errorText() const { return error; }

    // Opens the file, making it and its tables when missing.
    bool open();
    bool readValue(const QString &key, QString *value);
    bool load(QList<Account> *accounts);

    // The file's write lock, taken for the calling thread ahead of its next
    // write(), which then writes in it and lets it go. Taking it waits up to
    // waitMs while another program holds the file; taken before the
    // caller's own lock, that wait keeps no one else waiting. Not held: the
    // file stayed busy, and errorText() says so. A lock no write() used is
    // let go with the object.
    class WriteLock
    {
    public:
        explicit WriteLock(CloudStore &store);
        ~WriteLock();
        WriteLock(const WriteLock &) = delete;
        WriteLock &operator=(const WriteLock &) = delete;
        bool held() const { return taken; }

    private:
        CloudStore &store;
        bool taken = false;
    };

    // Writes the rows of the accounts' changes (taken from their disks) in
    // one transaction, and these values; false leaves the file as it was
    // and the changes pending. dropped gets the contents the changes stopped
    // using.
    bool write(const QList<Account> &accounts, const QList<QPair<QString, QString>> &values = {},
               QSet<QString> *dropped = nullptr);
    // Of these contents, the ones no item of any account uses any more.
    QStringList unused(const QSet<QString> &hashes);

private:
    QSqlDatabase connection();
    bool writeAccount(QSqlDatabase &db, const Account &account, const CloudDisk::Changes &changes);
    bool fail(const QString &what, const QString &why);

    QString file;
    int waitMs;
    // The thread whose connection holds the write lock ahead of its write.
    std::atomic<Qt::HANDLE> lockedBy{nullptr};
    QString error;
    QMutex namesMutex;
    QStringList connections;   // guarded by namesMutex
};
