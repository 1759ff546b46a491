#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// The push server of the local cloud: a line protocol over TCP on 127.0.0.1.
// A client logs in with "USER <pc_cookie_syncid>@<disk>[:<channel>] disk
// disk_profile" and is then a member of its disk's channel; "PING" and every
// other request are answered "200". When a disk's history grows, every
// member of that disk except the one that made the change gets
// ":tavo MSG HIST <histid>".
class PushHub : public QTcpServer
{
    Q_OBJECT
public:
    explicit PushHub(QObject *parent = nullptr);

    bool start(quint16 port);

    // Members logged in to disk now.
    int memberCount(const QString &disk) const;

    // Whether the session cookie inside a user id belongs to the disk the
    // login names; a login it refuses gets "513". Unset: every login counts.
    std::function<bool(const QString &cookie, const QString &disk)> admits;

public Q_SLOTS:
    // changerCookie: the session cookie of the client that made the change,
    // empty when unknown (then every member hears of it).
    void historyChanged(const QString &disk, const QString &histId, const QString &changerCookie);

private:
    struct Member
    {
        QString disk;       // empty until logged in
        QString cookie;     // the session cookie inside the user id
        QByteArray buffer;
    };

    void accept();
    void readLines(QTcpSocket *socket);
    QByteArray answer(QTcpSocket *socket, const QByteArray &line);

    QHash<QTcpSocket *, Member> members;
};
