/*
 * Checks the tokens of a SET request and builds its line in the constructor; parse takes the
 * one-line answer and, on "200", reports the key to the client.
 */
#include "push/setcommand.h"

#include "push/ipalvaneclient.h"
#include "push/stringutil.h"

SetCommand::SetCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    // The request needs at least a keyword, a key and a value.
    if (tokens.size() < 3)
        throw "SetCommand:InvalidParams";
    m_key = tokens[1];
    // The value is escaped in a copy, so the caller's tokens stay unchanged.
    std::vector<std::string> fields = tokens;
    const bool freeText = m_key == "NICKNAME" || m_key == "TITLE";
    if (freeText) {
        if (!hasNoNul(fields[2]))
            throw "SetCommand:InvalidParams";
        // Escaping keeps free text as one field, for example "a b" becomes "a\sb".
        fields[2] = StringUtil::instance().escape(fields[2]);
    } else if (!isPlainToken(fields[2])) {
        throw "SetCommand:InvalidParams";
    }
    // Fields from index 3 onward, and the key itself, must be plain tokens too.
    if (!isPlainToken(m_key) || !arePlainTokens(fields, 3))
        throw "SetCommand:InvalidParams";
    m_request = lineOf(fields);
}

int SetCommand::parse(const std::vector<std::string> &tokens)
{
    // at() throws std::out_of_range on an empty answer instead of reading past the end.
    if (tokens.at(0) != "200")
        return unexpected(CommandKeyword::Set);
    m_client->onReqSet(m_key);
    return RESULT_OK;
}
