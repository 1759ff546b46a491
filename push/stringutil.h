#pragma once

#include <string>
#include <vector>

// Text operations the whole push library shares: the escaping that lets free
// text stand as one field of a space-separated line, its reverse, and
// splitting and joining fields. Reached through the one process-wide instance.
class StringUtil
{
public:
    virtual ~StringUtil() = default;

    static StringUtil &instance();

    std::string escape(const std::string &text) const;
    std::string unescape(const std::string &text) const;
    // Appends the fields of text to fields (not cleared first); n separators
    // always give n + 1 fields, empty ones included.
    void split(const std::string &text, char separator, std::vector<std::string> &fields) const;
    // The elements after the first skip ones, separator between them.
    std::string join(const std::vector<std::string> &fields, const std::string &separator, int skip) const;

private:
    StringUtil() = default;
};
