/*
 * Always builds a bare PING request, ignoring its tokens, and reports a "200" answer through
 * onReqPing; any other status goes to unexpected.
 */
#include "push/pingcommand.h"

#include "push/ipalvaneclient.h"

PingCommand::PingCommand(IPalvaneClient *client, const std::vector<std::string> &)
    : ICommand(client)
{
    m_request = lineOf({CommandKeyword::Ping});
}

int PingCommand::parse(const std::vector<std::string> &tokens)
{
    if (tokens.at(0) != "200")
        return unexpected(CommandKeyword::Ping);
    m_client->onReqPing();
    return RESULT_OK;
}
