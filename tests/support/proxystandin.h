#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A loopback HTTP proxy stand-in on 127.0.0.1, port 0. It forwards nothing:
// every request that reaches it is answered by the proxy itself with
// 200 and a short body, so a test page that only exists "behind" the proxy
// proves the client went through it. With credentials set it first answers
// 407 with a Basic challenge until a request carries them. It lives on the
// thread that builds it; the client's waits keep that thread's events
// running.
class ProxyStandIn : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;          // the absolute address the client asked for
        QByteArray authorization;   // the Proxy-Authorization header, as sent
    };

    ProxyStandIn();
    ~ProxyStandIn() override;

    quint16 port() const { return server.serverPort(); }
    // Both empty: no authentication.
    void setCredentials(const QString &user, const QString &password);

    QList<Request> requests() const { return received; }
    // Requests answered with 200.
    int servedCount() const { return served; }
    void clear();

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer server;
    QByteArray expectedAuthorization;
    QList<Request> received;
    int served = 0;
};
