#pragma once

#include <memory>
#include <string>
#include <vector>

class ICommand;
class IPalvaneClient;

// Builds the command for a request token list (keyword first). A keyword no
// command has, or tokens the command refuses, give no command and no report:
// no exception leaves here.
class CommandFactory
{
public:
    explicit CommandFactory(IPalvaneClient *client);
    virtual ~CommandFactory() = default;

    std::unique_ptr<ICommand> create(const std::vector<std::string> &tokens) const;

private:
    IPalvaneClient *m_client;   // not owned
};
