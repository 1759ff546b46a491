#include "push/palvaneqtsocket.h"

#include "push/palvaneservice.h"

#include <cstring>

namespace {
// Blanks around a received line, its line end included.
const std::string trimSet = " \f\n\r\t\v";
}

PalvaneQtSocket::PalvaneQtSocket()
{
    // Queued, so lines are read and dispatched from the event loop and never
    // from inside the socket's own emission.
    QObject::connect(&m_socket, &QTcpSocket::readyRead, this, &PalvaneQtSocket::onReadyRead,
                     Qt::QueuedConnection);
    QObject::connect(&m_socket, &QTcpSocket::disconnected, this, &PalvaneQtSocket::onDisconnected);
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, this, &PalvaneQtSocket::onError);
}

PalvaneQtSocket::~PalvaneQtSocket()
{
    // The session may already have deleted its client; whatever the socket
    // reports while it is torn down must not reach it.
    m_session = nullptr;
    m_socket.disconnect(this);
}

bool PalvaneQtSocket::connect(const std::string &host, quint16 port, PalvaneService *session)
{
    m_session = session;
    m_socket.connectToHost(QString::fromUtf8(host.c_str()), port, QIODevice::ReadWrite);
    return m_socket.waitForConnected(ConnectWaitMs);
}

void PalvaneQtSocket::close()
{
    m_socket.disconnectFromHost();
    m_socket.close();
}

bool PalvaneQtSocket::isConnected()
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void PalvaneQtSocket::write(const std::string &line)
{
    m_socket.write(line.c_str(), qint64(std::strlen(line.c_str())));
    m_socket.flush();
}

std::string PalvaneQtSocket::readLine()
{
    const QByteArray bytes = m_socket.readLine(MaxLineBytes + 1);
    // Read as a C string: a NUL ends the line.
    std::string line(bytes.constData(), qstrnlen(bytes.constData(), uint(bytes.size())));
    const std::size_t last = line.find_last_not_of(trimSet);
    line.erase(last == std::string::npos ? 0 : last + 1);
    line.erase(0, line.find_first_not_of(trimSet));
    return line;
}

void PalvaneQtSocket::onReadyRead()
{
    while (m_session && m_socket.canReadLine())
        m_session->onLine(readLine());
}

void PalvaneQtSocket::onDisconnected()
{
    if (m_session)
        m_session->onSocketDisconnected();
}

void PalvaneQtSocket::onError(QAbstractSocket::SocketError error)
{
    if (m_session)
        m_session->onSocketError(int(error));
}
