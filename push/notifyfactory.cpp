/*
 * Turns a received notify line into a notify object: create splits it at spaces into source,
 * keyword and arguments, and createFor picks the notify by keyword and argument count, converting
 * numbers and unescaping free-text fields on the way. A line matching no rule yields null, which
 * the session reports as an uninitialised notify.
 */
#include "push/notifyfactory.h"

#include "push/delnmsgnotify.h"
#include "push/eoehnotify.h"
#include "push/joinnotify.h"
#include "push/kicknotify.h"
#include "push/msgnotify.h"
#include "push/nmsgnotify.h"
#include "push/partnotify.h"
#include "push/permnotify.h"
#include "push/reportnotify.h"
#include "push/setnotify.h"
#include "push/sysmsgnotify.h"
#include "push/stringutil.h"

#include <climits>

namespace {

// A decimal number at the start of the text, as the server writes it; a
// text that does not begin with one reads as 0, and an overlong one is held
// at the limits of int instead of overflowing.
int leadingNumber(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing and still lets "-2147483648"
        // become INT_MIN; "99999999999" stops at 2147483648 and is then clamped to INT_MAX.
        if (value > 1LL + INT_MAX) {
            value = 1LL + INT_MAX;
            break;
        }
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return int(value);
}

// "name@part2@rest" -> name and part2; a source without "@" has an empty
// second part.
std::pair<std::string, std::string> sourceParts(const std::string &source)
{
    std::vector<std::string> parts;
    StringUtil::instance().split(source, '@', parts);
    return {parts[0], parts.size() > 1 ? parts[1] : std::string()};
}

std::string joined(const std::vector<std::string> &arguments, int from)
{
    return StringUtil::instance().join(arguments, " ", from);
}

std::string unescaped(const std::string &text)
{
    return StringUtil::instance().unescape(text);
}

} // namespace

NotifyFactory::NotifyFactory(IPalvaneClient *client)
    : m_client(client)
{
}

std::unique_ptr<INotify> NotifyFactory::create(const std::string &line) const
{
    Fields fields;
    StringUtil::instance().split(line, ' ', fields);
    // Fewer than two fields leaves no keyword, so the line yields no notify.
    if (fields.size() < 2)
        return nullptr;
    // Arguments start after source and keyword; for "alice MSG chat hi there" they are chat, hi
    // and there.
    const Fields arguments(fields.begin() + 2, fields.end());
    return createFor(fields[0], fields[1], arguments);
}

std::unique_ptr<INotify> NotifyFactory::createFor(const std::string &source, const std::string &keyword,
                                                  const Fields &args) const
{
    namespace K = NotifyKeyword;
    const std::size_t count = args.size();
    if (keyword == K::Set && count >= 2) {
        const auto [first, second] = sourceParts(source);
        // Only nickname and title values are unescaped; other SET values are passed on as
        // received.
        const bool freeText = args[0] == "NICKNAME" || args[0] == "TITLE";
        return std::make_unique<SetNotify>(m_client, first, second, args[0], freeText ? unescaped(args[1]) : args[1]);
    }
    if (keyword == K::Msg && count >= 1)
        return std::make_unique<MsgNotify>(m_client, source, args[0], joined(args, 1));
    if (keyword == K::NMsg && count >= 2)
        return std::make_unique<NMsgNotify>(m_client, source, leadingNumber(args[0]), args[1], joined(args, 2));
    if (keyword == K::DelNMsg && count >= 1)
        return std::make_unique<DelNMsgNotify>(m_client, source, args);
    // Exactly five arguments; the flag is true only for the exact lowercase "true", so "TRUE"
    // reads as false.
    if (keyword == K::Join && count == 5)
        return std::make_unique<JoinNotify>(m_client, leadingNumber(args[0]), source, unescaped(args[1]),
                                            args[2], args[3], args[4] == "true");
    if (keyword == K::Perm && count == 3) {
        const auto [first, second] = sourceParts(source);
        return std::make_unique<PermNotify>(m_client, first, second, args[0], unescaped(args[1]), args[2]);
    }
    // Arguments from the fourth on become the report's item list, so at least one item is
    // required.
    if (keyword == K::Report && count >= 4) {
        const auto [first, second] = sourceParts(source);
        return std::make_unique<ReportNotify>(m_client, first, second, args[0], unescaped(args[1]), args[2],
                                              Fields(args.begin() + 3, args.end()));
    }
    if (keyword == K::Part && count == 1)
        return std::make_unique<PartNotify>(m_client, leadingNumber(args[0]), source);
    if (keyword == K::Kick && count == 2)
        return std::make_unique<KickNotify>(m_client, source, args[0], unescaped(args[1]));
    // SYSMSG and EOEH accept any argument count, even none.
    if (keyword == K::SysMsg)
        return std::make_unique<SysMsgNotify>(m_client, joined(args, 0));
    if (keyword == K::EOEH)
        return std::make_unique<EOEHNotify>(m_client);
    return nullptr;
}
