#pragma once

#include "localcloud/clouddisk.h"
#include "localcloud/cloudstore.h"
#include "localcloud/crashreports.h"
#include "localcloud/httpserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <tuple>

class PushHub;

// The service's servers in one process on 127.0.0.1: the sync API, the
// download and upload servers, the web host's pages, the open counter and
// the click log on one HTTP port, next to them the login server's forms
// (plain HTTP, loopback only), and the push server on a port of its own.
//
// Each account has a disk of its own. The sync API and the file servers
// answer only a session that the login forms handed out (the "HM_CU"
// cookie), and only about that session's own disk; anything else gets the
// answer of an expired sign-in. The data folder (0700, its files 0600):
//
//     <data>/state.db        the accounts (passwords, tokens and sessions
//                            only as salted SHA-256 digests) and their disks,
//                            in SQLite (see CloudStore)
//     <data>/blobs/<sha1>    one file per distinct content
//     <data>/incoming/       uploads while they arrive
//     <data>/instance        this cloud's random id, also served at
//                            /localcloud/instance
//     <data>/crashreports/   the crash reports the crash reporter sent, one
//                            folder each with its dump (see CrashReports)
//
// A change is in state.db before the request that made it is answered, so
// what a client was told is kept survives a kill, and a restart finds the
// data as the clients left it. A data folder of the earlier whole-file
// format (state.json) is moved into state.db once, at start.
class LocalCloud : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString dataFolder;
        quint16 httpPort = 0;   // 0: any free port
        quint16 pushPort = 0;
        // Accounts added, or their passwords replaced: (id, password). An
        // id with an empty password must exist already.
        QList<QPair<QString, QString>> accounts;
        // How long a request head may take, and how long connections may
        // be silent.
        HttpServer::Limits limits;
        // How long a change waits for the state file while another program
        // holds its write lock, before it is refused.
        int storeWaitMs = 10000;
    };

    explicit LocalCloud(QObject *parent = nullptr);
    ~LocalCloud() override;

    // Opens the data folder and the ports. On failure errorText() says why
    // and exitCode() gives the program's exit code.
    bool start(const Options &options);
    QString errorText() const { return error; }
    int exitCode() const { return exit; }

    quint16 httpPort() const;
    quint16 pushPort() const;
    QString origin() const;     // "http://127.0.0.1:port"
    QString instanceId() const { return instance; }

    // The "default.cfg" lines that point a client at this cloud, or at one
    // that serves HTTP on httpPort.
    QString defaultConfig() const { return defaultConfig(httpPort()); }
    static QString defaultConfig(quint16 httpPort);

    // Stops listening, lets the requests under way end (an upload still
    // arriving is cut) and closes the store. Every change answered before
    // is already on disk.
    void stop();

private:
    struct Account
    {
        QString salt;
        QString passwordDigest;
        QHash<QString, QString> tokens;   // token digest -> device id
        QStringList sessions;             // session cookie digests, oldest first
        std::shared_ptr<CloudDisk> disk;
        QByteArray written;               // the account's row as last written
    };
    friend class UploadSink;

    bool openDataFolder();
    bool load();
    bool loadFormerState(QFile &file);
    bool addAccounts();
    void dropUnusedBlobs();
    bool writeInstanceFile();
    QString newDiskId() const;
    static QJsonObject loginJson(const Account &account);
    static Account accountFromJson(const QJsonObject &object);
    // Writes what changed in the account and its disk since the last time
    // (lock held); false when the store refused it.
    bool persist(const QString &accountId);
    bool persistAll(const QList<QPair<QString, QString>> &values = {});
    // One request's change of an account (lock held). beginChange() marks
    // the account, its sessions and its disk as they are; commitChange()
    // writes what changed since and tells the push members of the new
    // history. When the store refuses the write, it puts the account and
    // its disk back as they were, in memory as in the store, and tells no
    // one: a change answered with an error is never kept later.
    // rollBackChange() does the same for a request the cloud refuses
    // itself, whatever it changed before it refused.
    void beginChange(const QString &accountId);
    bool commitChange();
    void rollBackChange();
    void endChange();

    // The HTTP server's two steps (on its threads).
    std::optional<HttpReply> head(const HttpRequest &request, std::unique_ptr<HttpBodySink> &sink);
    HttpReply answer(const HttpRequest &request);
    // Whether the request may change what the store keeps: such requests
    // wait for the store, on the server's answer lane. A path not known as
    // a read counts as a change.
    static bool mayChange(const HttpRequest &request);
    // An answer that refuses what was asked (an error status, or a file
    // server's error code).
    static bool refuses(const HttpReply &reply);

    HttpReply loginRoute(const HttpRequest &request);
    HttpReply loginAnswer(const QByteArray &code, const QByteArray &body, const QByteArray &contentType,
                          const QString &account);
    bool passwordMatches(const QString &id, const QString &password) const;
    // The sign-in brake (lock held): whether id's sign-ins are refused for
    // now, with the answer; and the outcome of a sign-in with a password.
    bool braked(const QString &id, QByteArray *answer);
    void noteSignIn(const QString &id, bool ok);
    // The account of the request's session, empty when it has none (lock held).
    QString sessionAccount(const HttpRequest &request) const;

    HttpReply diskRoute(const HttpRequest &request, const QString &account);
    HttpReply download(const HttpRequest &request, CloudDisk &disk);
    // The upload's checks: on its head, to refuse early what it can, and
    // again once the body is in, since the tree may have changed meanwhile.
    std::optional<HttpReply> checkUpload(const HttpRequest &request, CloudDisk &disk);
    HttpReply commitUpload(const HttpRequest &request, const QString &account, const QString &tempPath,
                           const QString &hash, qint64 bytes);
    void historyChanged(const CloudDisk &disk, const QString &histId, const HttpRequest &request);

    QString blobPath(const QString &hash) const;

    Options options;
    int lockFd = -1;            // held while this cloud owns the data folder
    QString error;
    int exit = 0;
    QString instance;
    std::unique_ptr<HttpServer> http;
    PushHub *push = nullptr;
    std::unique_ptr<CloudStore> store;
    std::unique_ptr<CrashReports> crashReports;

    mutable QMutex mutex;
    QMap<QString, Account> accounts;           // guarded by mutex
    QHash<QString, QString> sessionOwners;      // cookie digest -> account; guarded by mutex
    struct Change
    {
        QString account;
        std::optional<Account> before;           // none: the account did not exist
        QHash<QString, QString> sessionOwners;
        // (disk id, history id, session cookie) of the entries written, told
        // to the push members once they are in the store.
        QList<std::tuple<QString, QString, QString>> announcements;
    };
    std::optional<Change> change;               // guarded by mutex
    struct Brake
    {
        int failures = 0;
        qint64 until = 0;                        // on clock
    };
    QHash<QString, Brake> brakes;               // by account id; guarded by mutex
    QElapsedTimer clock;
    static constexpr int kFreeFailures = 5;
    static constexpr qint64 kFirstPauseMs = 1000;
    static constexpr qint64 kLongestPauseMs = 60000;
    static constexpr int kMaxBrakes = 10000;
    QVariantMap versionInfo;
};
