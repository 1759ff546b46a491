#pragma once

#include "support/syncapistandin.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <memory>

class PushHub;

// The service's servers in one process on 127.0.0.1, built on the sync API
// stand-in: the sync API, the download and upload servers, the web host's
// pages, the open counter and the click log on one HTTP port, next to them
// the login server's forms (plain HTTP, loopback only), and the push server
// on a port of its own. Accounts, the tree with every file's content, the
// history and the device live in a data folder:
//
//     <data>/state.json      the model and the accounts (passwords and
//                            tokens only as salted SHA-256 digests)
//     <data>/blobs/<sha1>    one file per distinct content
//
// Every change is written back shortly after it happens (and at the end),
// so a restart, even after a kill, finds the data as the clients left it.
class LocalCloud : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString dataFolder;
        quint16 httpPort = 0;   // 0: any free port
        quint16 pushPort = 0;
        QString account;        // added, or its password replaced, when password is set
        QString password;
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
    SyncApiStandIn &api() { return *model; }

    // The "default.cfg" lines that point a client at this cloud, or at one
    // that serves HTTP on httpPort.
    QString defaultConfig() const { return defaultConfig(httpPort()); }
    static QString defaultConfig(quint16 httpPort);

    // Writes the data folder now; false when it cannot be written.
    bool save();

    // How long a change may wait before it is written.
    int saveDelayMs = 200;

private:
    struct Login
    {
        QString salt;
        QString passwordDigest;
        QHash<QString, QString> tokens;   // token digest -> device id
    };

    bool openDataFolder();
    bool load();
    void installRoutes();
    void markChanged();

    StandInReply login(const StandInRequest &request);
    StandInReply createToken(const StandInRequest &request);
    StandInReply tokenLogin(const StandInRequest &request);
    StandInReply deleteToken(const StandInRequest &request);
    StandInReply loginAnswer(const QByteArray &code, const QByteArray &body, const QByteArray &contentType);
    StandInReply deviceRequest(const StandInRequest &request);
    bool passwordMatches(const QString &id, const QString &password) const;

    Options options;
    QString error;
    int exit = 0;
    std::unique_ptr<SyncApiStandIn> model;
    PushHub *push = nullptr;
    QTimer saveTimer;
    QTimer trimTimer;
    std::atomic_bool changed {false};
    QMutex changerMutex;
    QString changer;                   // HM_CU of the request being answered
    mutable QMutex loginMutex;
    QHash<QString, Login> logins;      // guarded by loginMutex
    // Every PC registered with the disk, by device id: "id", "name",
    // "status". Guarded by loginMutex.
    QHash<QString, QVariantMap> devices;
    int nextDevice = 1;
};
