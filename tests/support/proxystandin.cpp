#include "support/proxystandin.h"

#include <QTcpSocket>

ProxyStandIn::ProxyStandIn()
{
    connect(&server, &QTcpServer::newConnection, this, &ProxyStandIn::onConnection);
    // Port 0 lets the system choose a free port, which port() then reports.
    server.listen(QHostAddress::LocalHost, 0);
}

ProxyStandIn::~ProxyStandIn() = default;

void ProxyStandIn::setCredentials(const QString &user, const QString &password)
{
    // Checking is off only when both are empty. Otherwise the expected value is "Basic " followed
    // by the base64 of "user:password".
    if (user.isEmpty() && password.isEmpty())
        expectedAuthorization.clear();
    else
        expectedAuthorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

void ProxyStandIn::clear()
{
    received.clear();
    served = 0;
}

void ProxyStandIn::onConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ProxyStandIn::onReadyRead(QTcpSocket *socket)
{
    // Bytes left over from earlier reads come first, so a header split across reads is parsed once
    // it is complete.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // One request at a time; GET requests of the client carry no body.
    for (int end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // The block and its blank line (four bytes) are removed, so the loop moves on to any next
        // request on the same connection.
        buffer.remove(0, end + 4);
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (const QByteArray &line : lines.mid(1)) {
            const int colon = line.indexOf(':');
            // The header name is matched without regard to case; if the header appears twice, the
            // last one wins.
            if (colon > 0 && line.left(colon).trimmed().toLower() == "proxy-authorization")
                request.authorization = line.mid(colon + 1).trimmed();
        }
        // Refused requests are recorded too; only answers of 200 are counted in served.
        received.append(request);
        if (!expectedAuthorization.isEmpty() && request.authorization != expectedAuthorization) {
            socket->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"tavo\"\r\n"
                          "Content-Length: 0\r\n\r\n");
            // The connection stays open, so the client can retry with credentials on the same
            // socket.
            continue;
        }
        ++served;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nok");
    }
    // Whatever follows the last complete block waits here for the next read.
    socket->setProperty("buffer", buffer);
}
