#include "push/palvaneqtsocket.h"

#include "push/palvaneservice.h"

#include <cstring>

namespace {
// Blanks around a received line, its line end included.
const std::string trimSet = " \f\n\r\t\v";
// What the socket may hold before we read it; the rest waits in the system.
constexpr qint64 kReadBufferBytes = 64 * 1024;
}

PalvaneQtSocket::PalvaneQtSocket()
{
    // Queued, so lines are read and dispatched from the event loop and never
    // from inside the socket's own emission.
    QObject::connect(&m_socket, &QTcpSocket::readyRead, this, &PalvaneQtSocket::onReadyRead,
                     Qt::QueuedConnection);
    QObject::connect(&m_socket, &QTcpSocket::disconnected, this, &PalvaneQtSocket::onDisconnected);
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, this, &PalvaneQtSocket::onError);
    m_socket.setReadBufferSize(kReadBufferBytes);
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
    m_pending.clear();
    m_pendingStart = 0;
    m_lineBytes = 0;
    m_droppingLine = false;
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

// A whole line within MaxLineBytes, or a piece of MaxLineBytes of a longer
// one; a shorter part without its line feed waits for more.
bool PalvaneQtSocket::nextPiece(qsizetype &length) const
{
    const qsizetype available = m_pending.size() - m_pendingStart;
    const char *begin = m_pending.constData() + m_pendingStart;
    const void *feed = std::memchr(begin, '\n', size_t(qMin<qsizetype>(available, MaxLineBytes)));
    if (feed) {
        length = static_cast<const char *>(feed) - begin + 1;
        return true;
    }
    if (available >= MaxLineBytes) {
        length = MaxLineBytes;
        return true;
    }
    return false;
}

std::string PalvaneQtSocket::takePiece(qsizetype length)
{
    const char *begin = m_pending.constData() + m_pendingStart;
    // Read as a C string: a NUL ends the line.
    std::string line(begin, qstrnlen(begin, uint(length)));
    m_pendingStart += length;
    const std::size_t last = line.find_last_not_of(trimSet);
    line.erase(last == std::string::npos ? 0 : last + 1);
    line.erase(0, line.find_first_not_of(trimSet));
    return line;
}

std::string PalvaneQtSocket::readLine()
{
    qsizetype length = 0;
    return nextPiece(length) ? takePiece(length) : std::string();
}

// Each byte is looked at once: pieces are cut from an offset into what
// arrived, and the handed-on front is dropped once per read.
void PalvaneQtSocket::onReadyRead()
{
    while (m_session && m_socket.bytesAvailable() > 0) {
        m_pending += m_socket.read(kReadBufferBytes);
        qsizetype length = 0;
        while (m_session && nextPiece(length)) {
            const bool lineEnds = m_pending.at(m_pendingStart + length - 1) == '\n';
            const bool handOn = m_lineBytes < MaxLineTotalBytes;
            m_lineBytes = lineEnds ? 0 : m_lineBytes + length;
            if (handOn) {
                m_session->onLine(takePiece(length));
            } else {
                m_pendingStart += length;
                if (!m_droppingLine)
                    qWarning("push line longer than %d bytes: the rest is dropped", MaxLineTotalBytes);
                m_droppingLine = !lineEnds;
            }
        }
        m_pending.remove(0, m_pendingStart);
        m_pendingStart = 0;
    }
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
