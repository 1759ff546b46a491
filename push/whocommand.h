#pragma once

#include "push/icommand.h"
#include "push/user.h"

// "WHO" with one escaped parameter; answered by one "211" line per user and
// a closing "200".
class WhoCommand : public ICommand
{
public:
    WhoCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;

private:
    std::vector<User> m_users;
};
