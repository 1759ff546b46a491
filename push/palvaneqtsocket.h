#pragma once

#include "push/ipalvanesocket.h"

#include <QAbstractSocket>
#include <QTcpSocket>

// The line transport over TCP. Lives on the thread that creates it: the
// received lines are read from that thread's event loop and handed to the
// session there. Reports failures through the session, never by throwing.
class PalvaneQtSocket : public IPalvaneSocket
{
    Q_OBJECT
public:
    // The longest line one read returns; a longer one comes in pieces, cut
    // as its bytes arrive. Of one line only MaxLineTotalBytes reach the
    // session; the rest, up to its line feed, is dropped.
    static constexpr int MaxLineBytes = 1023;
    static constexpr int MaxLineTotalBytes = 64 * 1024;
    static constexpr int ConnectWaitMs = 3000;

    PalvaneQtSocket();
    ~PalvaneQtSocket() override;

    bool connect(const std::string &host, quint16 port, PalvaneService *session) override;
    void close() override;
    bool isConnected() override;
    void write(const std::string &line) override;
    std::string readLine() override;

private Q_SLOTS:
    void onReadyRead();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);

private:
    // The next line or piece of the bytes received, without taking it.
    bool nextPiece(qsizetype &length) const;
    std::string takePiece(qsizetype length);

    QTcpSocket m_socket;
    QByteArray m_pending;           // received, not yet handed on; from m_pendingStart
    qsizetype m_pendingStart = 0;
    qsizetype m_lineBytes = 0;      // of the current line already handed on or dropped
    bool m_droppingLine = false;
    PalvaneService *m_session = nullptr;   // not owned
};
