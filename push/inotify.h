#pragma once

#include <string>

class IPalvaneClient;

// The notify keywords, compared byte for byte (kept apart from the request
// keywords even where the texts are the same).
namespace NotifyKeyword {
extern const std::string Set;
extern const std::string Msg;
extern const std::string NMsg;
extern const std::string DelNMsg;
extern const std::string Join;
extern const std::string Perm;
extern const std::string Report;
extern const std::string Part;
extern const std::string Kick;
extern const std::string SysMsg;
extern const std::string EOEH;
}

// One parsed notify line; dispatch() makes its one client callback.
class INotify
{
public:
    explicit INotify(IPalvaneClient *client) : m_client(client) {}
    virtual ~INotify() = default;
    INotify(const INotify &) = delete;
    INotify &operator=(const INotify &) = delete;

    virtual void dispatch() = 0;

protected:
    IPalvaneClient *m_client;   // not owned
};
