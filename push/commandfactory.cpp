/*
 * Turns a token list into a command object. The first token picks a builder from a fixed table by
 * exact keyword match, and that builder constructs the command class with the client and the whole
 * list. An empty list, an unknown keyword or a constructor that throws each yield null.
 */
#include "push/commandfactory.h"

#include "push/delnmsgcommand.h"
#include "push/getcommand.h"
#include "push/kickcommand.h"
#include "push/msgcommand.h"
#include "push/permcommand.h"
#include "push/pingcommand.h"
#include "push/reportcommand.h"
#include "push/setcommand.h"
#include "push/usercommand.h"
#include "push/whocommand.h"

namespace {

template<typename Command>
std::unique_ptr<ICommand> build(IPalvaneClient *client, const std::vector<std::string> &tokens)
{
    return std::make_unique<Command>(client, tokens);
}

using Builder = std::unique_ptr<ICommand> (*)(IPalvaneClient *, const std::vector<std::string> &);

Builder builderFor(const std::string &keyword)
{
    // The table holds pointers, not copies: the keyword strings are defined in another file, and
    // their text is only read at lookup time.
    static const std::pair<const std::string *, Builder> builders[] = {
        {&CommandKeyword::User, build<UserCommand>},
        {&CommandKeyword::Set, build<SetCommand>},
        {&CommandKeyword::Get, build<GetCommand>},
        {&CommandKeyword::Msg, build<MsgCommand>},
        {&CommandKeyword::Who, build<WhoCommand>},
        {&CommandKeyword::Kick, build<KickCommand>},
        {&CommandKeyword::DelNMsg, build<DelNMsgCommand>},
        {&CommandKeyword::Ping, build<PingCommand>},
        {&CommandKeyword::Perm, build<PermCommand>},
        {&CommandKeyword::Report, build<ReportCommand>},
    };
    for (const auto &entry : builders) {
        if (*entry.first == keyword)
            return entry.second;
    }
    return nullptr;
}

} // namespace

CommandFactory::CommandFactory(IPalvaneClient *client)
    : m_client(client)
{
}

std::unique_ptr<ICommand> CommandFactory::create(const std::vector<std::string> &tokens) const
{
    // An empty list has no keyword to look up.
    if (tokens.empty())
        return nullptr;
    const Builder builder = builderFor(tokens[0]);
    if (!builder)
        return nullptr;
    // The catch-all also takes the thrown string literals, for example the GET constructor
    // refusing a list of three tokens.
    try {
        return builder(m_client, tokens);
    } catch (...) {
        // The constructors refuse bad tokens with their ":InvalidParams" text.
        return nullptr;
    }
}
