#pragma once

#include "support/httpstandin.h"

#include <QMutex>
#include <QPointer>
#include <QTcpServer>

class QFile;
class QTcpSocket;
class QTimer;

// Internals of HttpStandIn; lives on the stand-in's own thread.
class StandInServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit StandInServer(HttpStandIn::Mode mode);

    struct Route {
        QByteArray method;
        QString path;
        StandInHandler handler;
    };

    // Shared with the test thread, guarded by mutex.
    mutable QMutex mutex;
    QList<Route> routes;
    QList<Route> onceReplies;
    QList<StandInRequest> recorded;
    qint64 recordBodyLimit = 64 * 1024 * 1024;
    quint16 listenPort = 0;   // 0: any free port

    StandInReply replyFor(const StandInRequest &request);
    void record(const StandInRequest &request);

public Q_SLOTS:
    bool start();
    void dropAll();
    void shutdown();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    HttpStandIn::Mode mode;
};

// One client connection: reads requests one after the other and answers each
// as its reply says (delay, stall, drip, close mid-body, stream from a file).
class StandInConnection : public QObject
{
    Q_OBJECT
public:
    StandInConnection(StandInServer *server, QTcpSocket *socket);

private:
    void onReadyRead();
    bool parseHead();
    bool parseBody();
    void keepBody(const QByteArray &piece);
    void takeBodyFromSocket();
    void makeRoomForBody();
    void startReply(const StandInReply &reply);
    void sendHead();
    void pump();
    void finishReply();
    qint64 bodyLength() const;

    StandInServer *server;
    QTcpSocket *socket;
    QByteArray buffer;

    // Request being read.
    StandInRequest request;
    bool headDone = false;
    bool chunked = false;
    qint64 contentLength = 0;
    QByteArray body;
    qint64 bodyReceived = 0;
    qint64 recordLimit = 0;
    bool closeRequested = false;

    // Reply being sent.
    bool replying = false;
    StandInReply reply;
    std::unique_ptr<QFile> file;
    qint64 sent = 0;
    QTimer *dripTimer = nullptr;
};
