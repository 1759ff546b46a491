/*
 * Defines the request keywords and the shared helpers that derived commands use to check tokens,
 * build the request line and report unexpected answers.
 */
#include "push/icommand.h"

#include "push/ipalvaneclient.h"

namespace CommandKeyword {
const std::string User = "USER";
const std::string Set = "SET";
const std::string Get = "GET";
const std::string Msg = "MSG";
const std::string Who = "WHO";
const std::string Kick = "KICK";
const std::string DelNMsg = "DELNMSG";
const std::string Ping = "PING";
const std::string Perm = "PERM";
const std::string Report = "REPORT";
}

ICommand::ICommand(IPalvaneClient *client)
    : m_client(client)
{
}

bool ICommand::isPlainToken(const std::string &token)
{
    // The length 5 matters: built from the C string alone, the set would stop at the embedded NUL
    // and never check for it.
    return token.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos;
}

bool ICommand::hasNoNul(const std::string &token)
{
    return token.find('\0') == std::string::npos;
}

bool ICommand::arePlainTokens(const std::vector<std::string> &tokens, std::size_t from)
{
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (!isPlainToken(tokens[i]))
            return false;
    }
    return true;
}

std::string ICommand::lineOf(const std::vector<std::string> &tokens)
{
    std::string line;
    // For example, {"GET","k"} becomes "GET k\n", and an empty list gives just "\n".
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += tokens[i];
    }
    line += '\n';
    return line;
}

int ICommand::unexpected(const std::string &keyword)
{
    // The callback is made first, so parse can return this call directly as its RESULT_UNEXPECTED.
    m_client->onNotExpectedResponseError(keyword);
    return RESULT_UNEXPECTED;
}
