#pragma once

#include "push/channel.h"
#include "push/icommand.h"
#include "push/user.h"

// "USER": logs the connection in to a channel. Tokens: keyword, user id,
// user key, channel, channel key, a free-text field (sent escaped) and a
// last field. The answer is "210", one "211" per member, then "200" with
// this connection's own user; a refusal is one line.
class UserCommand : public ICommand
{
public:
    UserCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;

private:
    static User userOf(const std::vector<std::string> &tokens);

    User m_user;
    Channel m_channel;   // the answer never describes it; passed on unfilled
    std::vector<User> m_users;
};
