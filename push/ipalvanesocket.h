#pragma once

#include <QObject>

#include <string>

class PalvaneService;

// The push session's transport: connects for one session and reports every
// received line, a lost connection and each error to it (PalvaneService's
// onLine, onSocketDisconnected and onSocketError). Built without a parent;
// the session owns it.
class IPalvaneSocket : public QObject
{
public:
    virtual bool connect(const std::string &host, quint16 port, PalvaneService *session) = 0;
    virtual void close() = 0;
    virtual bool isConnected() = 0;
    virtual void write(const std::string &line) = 0;
    virtual std::string readLine() = 0;
};
