#include "localcloud/pushhub.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// A line longer than this is no request of the protocol.
const int kMaxLine = 64 * 1024;

} // namespace

PushHub::PushHub(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &PushHub::accept);
}

bool PushHub::start(quint16 port)
{
    // Port 0 lets the system pick a free port.
    return listen(QHostAddress::LocalHost, port);
}

int PushHub::memberCount(const QString &disk) const
{
    // A linear scan over all connections. It includes the connection logging in now, because
    // answer sets its disk first, so a second login to "d" hears "210 d 2".
    int count = 0;
    for (const Member &member : members)
        count += member.disk == disk ? 1 : 0;
    return count;
}

void PushHub::accept()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket *socket = nextPendingConnection()) {
        members.insert(socket, Member());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readLines(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Deletion is deferred because this runs inside the socket's own signal.
            members.remove(socket);
            socket->deleteLater();
        });
    }
}

void PushHub::readLines(QTcpSocket *socket)
{
    // A socket whose entry is already gone is ignored.
    auto member = members.find(socket);
    if (member == members.end())
        return;
    member->buffer += socket->readAll();
    qsizetype end;
    while ((end = member->buffer.indexOf('\n')) >= 0) {
        QByteArray line = member->buffer.left(end);
        member->buffer.remove(0, end + 1);
        // Accepts both "\r\n" and "\n" line ends.
        while (line.endsWith('\r'))
            line.chop(1);
        const QByteArray reply = answer(socket, line);
        if (!reply.isEmpty())
            socket->write(reply);
        // answer writes into members, so the iterator is looked up anew before it is reused.
        member = members.find(socket);
        if (member == members.end())
            return;
    }
    // Only the rest without a line end is measured, after every whole line has been taken out.
    if (member->buffer.size() > kMaxLine) {
        qWarning("push: a line without an end from a client, connection closed");
        socket->abort();
    }
}

QByteArray PushHub::answer(QTcpSocket *socket, const QByteArray &line)
{
    const QList<QByteArray> words = line.split(' ');
    // The keyword is upper-cased so that "ping" and "PING" match alike; an empty line gets no
    // reply at all.
    const QByteArray keyword = words.value(0).toUpper();
    if (keyword.isEmpty())
        return QByteArray();
    if (keyword != "USER")
        return "200\r\n";

    // "pc_<cookie>_<syncid>@<disk>[:<channel>]"
    const QString user = QString::fromUtf8(words.value(1));
    // The last '@' splits the id, so any '@' in the name part stays in the name. A result of 0 or
    // less means there is no '@' or the name is empty.
    const qsizetype at = user.lastIndexOf(QLatin1Char('@'));
    if (words.size() < 2 || at <= 0)
        return "513\r\n";
    const QString name = user.left(at);
    const QString disk = user.mid(at + 1).section(QLatin1Char(':'), 0, 0);
    if (disk.isEmpty())
        return "513\r\n";
    // For "pc_ab_cd_42@d7:main", the name is "pc_ab_cd_42" and the disk is "d7". The cookie is
    // "ab_cd": everything after "pc_" up to the last '_', so a cookie may itself hold underscores.
    const QString cookie = name.startsWith(QLatin1String("pc_")) ? name.mid(3).section(QLatin1Char('_'), 0, -2)
                                                                 : QString();
    if (admits && !admits(cookie, disk))
        return "513\r\n";
    Member &member = members[socket];
    member.disk = disk;
    member.cookie = cookie;
    const QByteArray self = name.toUtf8();
    // Two reply lines: the disk with its member count, then the user name echoed back.
    return "210 " + disk.toUtf8() + " " + QByteArray::number(memberCount(disk)) + "\r\n"
           + "200 " + self + " pc disk disk_profile\r\n";
}

void PushHub::historyChanged(const QString &disk, const QString &histId, const QString &changerCookie)
{
    const QByteArray line = ":tavo MSG HIST " + histId.toUtf8() + "\r\n";
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->disk != disk)
            continue;
        // Only a known cookie excludes anything, and every member holding that cookie is skipped.
        if (!changerCookie.isEmpty() && it->cookie == changerCookie)
            continue;
        it.key()->write(line);
    }
}
