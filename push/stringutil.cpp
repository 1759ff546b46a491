/*
 * Implements the shared text helpers: a singleton built on first use, an escape that turns tab,
 * newline, carriage return, space and backslash into two-character sequences, its reverse, and
 * splitting and joining fields.
 */
#include "push/stringutil.h"

StringUtil &StringUtil::instance()
{
    // A function-local static is built on the first call, and C++11 makes that initialisation
    // thread-safe.
    static StringUtil util;
    return util;
}

std::string StringUtil::escape(const std::string &text) const
{
    std::string out;
    // This is only a lower bound, since each escaped character adds one byte.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += "\\s"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string StringUtil::unescape(const std::string &text) const
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A lone backslash at the very end has nothing to pair with and is copied as is, so "a\"
        // stays "a\".
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        // An unknown sequence is dropped whole, as the server does.
        switch (text[++i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 's': out += ' '; break;
        case 't': out += '\t'; break;
        default: break;
        }
    }
    return out;
}

void StringUtil::split(const std::string &text, char separator, std::vector<std::string> &fields) const
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            // With no separator left, the rest becomes the last field, so empty text gives one
            // empty field and "a,,b" gives "a", "" and "b".
            fields.push_back(text.substr(start));
            return;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string StringUtil::join(const std::vector<std::string> &fields, const std::string &separator, int skip) const
{
    std::string out;
    // A negative skip counts as zero, and a skip past the end gives an empty string.
    for (std::size_t i = skip > 0 ? std::size_t(skip) : 0; i < fields.size(); ++i) {
        out += fields[i];
        out += separator;
    }
    // This drops the trailing separator, for example "a, b, " becomes "a, b". When no field was
    // added, out is empty and is left as it is.
    if (out.size() >= separator.size())
        out.resize(out.size() - separator.size());
    return out;
}
