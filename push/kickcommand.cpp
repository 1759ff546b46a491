/*
 * Builds the KICK request from exactly three tokens that pass arePlainTokens, throwing a string
 * literal otherwise, and turns a "200" answer into onReqKick; other statuses go to unexpected.
 */
#include "push/kickcommand.h"

#include "push/ipalvaneclient.h"

KickCommand::KickCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    if (tokens.size() != 3 || !arePlainTokens(tokens, 1))
        throw "KickCommand:InvalidParams";
    m_request = lineOf(tokens);
}

int KickCommand::parse(const std::vector<std::string> &tokens)
{
    if (tokens.at(0) != "200")
        return unexpected(CommandKeyword::Kick);
    m_client->onReqKick();
    return RESULT_OK;
}
