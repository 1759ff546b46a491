/*
 * Sends WHO with its single parameter escaped. parse turns each five-token "211" line into a User
 * with its second field unescaped, and on "200" hands the whole list to onReqWho.
 */
#include "push/whocommand.h"

#include "push/ipalvaneclient.h"
#include "push/stringutil.h"

WhoCommand::WhoCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    // Exactly one parameter is allowed, and escaping lets it contain blanks.
    if (tokens.size() != 2 || !hasNoNul(tokens[1]))
        throw "WhoCommand:InvalidParams";
    m_request = lineOf({tokens[0], StringUtil::instance().escape(tokens[1])});
}

int WhoCommand::parse(const std::vector<std::string> &tokens)
{
    const std::string &status = tokens.at(0);
    if (status == "211" && tokens.size() == 5) {
        m_users.emplace_back(tokens[1], StringUtil::instance().unescape(tokens[2]), tokens[3], tokens[4]);
        return RESULT_MORE;
    }
    // "200" closes the answer at any token count, while a "211" line must have exactly five
    // tokens.
    if (status == "200") {
        m_client->onReqWho(m_users);
        return RESULT_OK;
    }
    return unexpected(CommandKeyword::Who);
}
