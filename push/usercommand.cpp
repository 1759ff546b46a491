/*
 * Checks the seven USER tokens and builds the login line "keyword id[:key]@channel[:key]
 * escapedText last". parse then reads the answer line by line. "210" restarts the member list and
 * each "211" adds a member. "200" gives this connection's own user and calls onReqUser. Each known
 * refusal code calls its own client callback and returns RESULT_FAILED.
 */
#include "push/usercommand.h"

#include "push/ipalvaneclient.h"
#include "push/stringutil.h"

UserCommand::UserCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    // Anything other than exactly seven tokens is refused, so the fixed indexes below are in
    // range.
    if (tokens.size() != 7)
        throw "UserCommand:InvalidParams";
    const std::string &userId = tokens[1];
    const std::string &userKey = tokens[2];
    const std::string &channel = tokens[3];
    const std::string &channelKey = tokens[4];
    // ':' and '@' separate the parts of "id:key@channel:key"; inside a part
    // they would reshape the token as blanks would reshape the line.
    const auto isPart = [](const std::string &part) {
        return isPlainToken(part) && part.find_first_of(":@") == std::string::npos;
    };
    // Only the free-text field may hold blanks, because it is escaped below. The last field must
    // be a plain token.
    if (!isPart(userId) || !isPart(userKey) || !isPart(channel) || !isPart(channelKey)
        || !hasNoNul(tokens[5]) || !isPlainToken(tokens[6]))
        throw "UserCommand:InvalidParams";

    std::string line = tokens[0] + ' ';
    // An empty user id is sent as "guest", so {"USER","","","lobby","","hi there","x"} gives "USER
    // guest@lobby hi\sthere x\n".
    line += userId.empty() ? std::string("guest") : userId;
    // A key and its ':' appear only when the key is non-empty. The same holds for the channel key.
    if (!userKey.empty())
        line += ':' + userKey;
    line += '@' + channel;
    if (!channelKey.empty())
        line += ':' + channelKey;
    line += ' ' + StringUtil::instance().escape(tokens[5]);
    line += ' ' + tokens[6];
    line += '\n';
    m_request = line;
}

User UserCommand::userOf(const std::vector<std::string> &tokens)
{
    // This indexes without checks, which relies on the callers having confirmed five tokens.
    return User(tokens[1], StringUtil::instance().unescape(tokens[2]), tokens[3], tokens[4]);
}

int UserCommand::parse(const std::vector<std::string> &tokens)
{
    const std::string &status = tokens.at(0);
    if (status == "210" && tokens.size() == 3) {
        // The list is cleared here, so a repeated "210" starts it afresh.
        m_users.clear();
        return RESULT_MORE;
    }
    if (status == "211" && tokens.size() == 5) {
        m_users.push_back(userOf(tokens));
        return RESULT_MORE;
    }
    if (status == "200" && tokens.size() == 5) {
        m_user = userOf(tokens);
        m_client->onReqUser(m_user, m_channel, m_users);
        return RESULT_OK;
    }
    if (status == "511")
        m_client->onReqUserDuplicate();
    else if (status == "513")
        m_client->onReqUserNotMatchCHKey();
    else if (status == "514")
        m_client->onReqUserNotMatchUserKey();
    else if (status == "515")
        m_client->onReqUserKicked();
    else if (status == "411")
        m_client->onReqUserTempServerError();
    else if (status == "412")
        m_client->onReqUserOverCount();
    else
        return unexpected(CommandKeyword::User);
    return RESULT_FAILED;
}
