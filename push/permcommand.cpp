/*
 * Builds the PERM request from exactly three tokens that pass arePlainTokens, throwing a string
 * literal otherwise, and reports a "200" answer through onReqPerm; other statuses go to
 * unexpected.
 */
#include "push/permcommand.h"

#include "push/ipalvaneclient.h"

PermCommand::PermCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    if (tokens.size() != 3 || !arePlainTokens(tokens, 1))
        throw "PermCommand:InvalidParams";
    m_request = lineOf(tokens);
}

int PermCommand::parse(const std::vector<std::string> &tokens)
{
    if (tokens.at(0) != "200")
        return unexpected(CommandKeyword::Perm);
    m_client->onReqPerm();
    return RESULT_OK;
}
