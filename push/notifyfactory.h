#pragma once

#include <memory>
#include <string>
#include <vector>

class INotify;
class IPalvaneClient;

// Parses one notify line (its leading ":" already removed) into the notify
// it describes: source, keyword, then the arguments, split at every single
// space. A line it does not accept gives no notify; nothing else is refused.
class NotifyFactory
{
public:
    explicit NotifyFactory(IPalvaneClient *client);
    virtual ~NotifyFactory() = default;

    std::unique_ptr<INotify> create(const std::string &line) const;

private:
    using Fields = std::vector<std::string>;

    std::unique_ptr<INotify> createFor(const std::string &source, const std::string &keyword,
                                       const Fields &arguments) const;

    IPalvaneClient *m_client;   // not owned
};
