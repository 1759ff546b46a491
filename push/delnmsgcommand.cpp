/*
 * Builds the DELNMSG request, which needs at least one parameter with no blank, line break or NUL.
 * Any answer whose first token is "200" counts as success.
 */
#include "push/delnmsgcommand.h"

#include "push/ipalvaneclient.h"

DelNMsgCommand::DelNMsgCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    if (tokens.size() < 2 || !arePlainTokens(tokens, 1))
        throw "DelNMsgCommand:InvalidParams";
    m_request = lineOf(tokens);
}

int DelNMsgCommand::parse(const std::vector<std::string> &tokens)
{
    if (tokens.at(0) != "200")
        return unexpected(CommandKeyword::DelNMsg);
    m_client->onReqDelNMsg();
    return RESULT_OK;
}
