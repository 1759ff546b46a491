/*
 * Sends GET with exactly one plain key, and keeps the key so the answer callback can name it.
 */
#include "push/getcommand.h"

#include "push/ipalvaneclient.h"

GetCommand::GetCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    if (tokens.size() != 2 || !arePlainTokens(tokens, 1))
        throw "GetCommand:InvalidParams";
    m_key = tokens[1];
    m_request = lineOf(tokens);
}

int GetCommand::parse(const std::vector<std::string> &tokens)
{
    // A success answer has exactly three tokens: "200" and the two values passed on.
    if (tokens.at(0) != "200" || tokens.size() != 3)
        return unexpected(CommandKeyword::Get);
    m_client->onReqGet(m_key, tokens[1], tokens[2]);
    return RESULT_OK;
}
