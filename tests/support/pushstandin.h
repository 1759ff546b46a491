#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QThread;
class PushStandInServer;

// A push server on 127.0.0.1 (port 0) speaking the line protocol, running on
// its own thread so the code under test may block its thread while it waits.
//
//     PushStandIn server;
//     server.answer("USER", {"210 a b", "211 u1 nick x y", "200 me nick x y"});
//     ... connect to server.port(), send "USER ..." ...
//     server.sendLine(":disk@1 MSG HIST 42");
//     QVERIFY(server.waitForLines(2));
//
// Each received line (without its line end) is recorded; when its first word
// has scripted answer lines, they go back at once in one write, each ended by
// CR LF. "PING" is answered "200" unless scripted otherwise; an empty list
// stays silent for that word, and unscripted words get no answer.
class PushStandIn
{
public:
    PushStandIn();
    ~PushStandIn();
    PushStandIn(const PushStandIn &) = delete;
    PushStandIn &operator=(const PushStandIn &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const;

    void answer(const QByteArray &keyword, const QList<QByteArray> &lines);
    // No answer to anything while set; lines are still recorded.
    void setSilent(bool silent);
    // While set, every new connection is closed as soon as it is accepted.
    void setRefuseConnections(bool refuse);

    // Raw bytes to every open connection: partial lines, NULs, anything.
    void send(const QByteArray &bytes);
    void sendLine(const QByteArray &line) { send(line + "\r\n"); }
    // Closes every open connection from the server's side.
    void dropConnections();
    // Stops listening: the port becomes a closed one.
    void stopListening();

    QList<QByteArray> lines() const;
    int connectionCount() const;   // connections accepted so far
    // Spin the caller's event loop until the count is reached.
    bool waitForLines(int count, int timeoutMs = 5000) const;
    bool waitForConnections(int count, int timeoutMs = 5000) const;

private:
    std::unique_ptr<QThread> thread;
    PushStandInServer *server = nullptr;   // lives on thread
};
