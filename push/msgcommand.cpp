/*
 * Builds the MSG request from exactly four tokens that pass arePlainTokens, throwing otherwise,
 * and maps its answer: "200" reports success, "511" reports the over-count failure, anything else
 * goes to unexpected.
 */
#include "push/msgcommand.h"

#include "push/ipalvaneclient.h"

MsgCommand::MsgCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    if (tokens.size() != 4 || !arePlainTokens(tokens, 1))
        throw "MsgCommand:InvalidParams";
    m_request = lineOf(tokens);
}

int MsgCommand::parse(const std::vector<std::string> &tokens)
{
    const std::string &status = tokens.at(0);
    if (status == "200") {
        m_client->onReqMsg();
        return RESULT_OK;
    }
    if (status == "511") {
        m_client->onReqMsgOverCount();
        return RESULT_FAILED;
    }
    return unexpected(CommandKeyword::Msg);
}
