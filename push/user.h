#pragma once

#include <string>

// One channel member as a "211" or "200" answer line lists it: the four
// fields after the status, the second one already unescaped.
class User
{
public:
    User() = default;
    User(const std::string &first, const std::string &second, const std::string &third, const std::string &fourth);
    User(const User &) = default;
    User &operator=(const User &) = default;
    virtual ~User() = default;

    const std::string &first() const { return m_first; }
    const std::string &second() const { return m_second; }
    const std::string &third() const { return m_third; }
    const std::string &fourth() const { return m_fourth; }

private:
    std::string m_first;
    std::string m_second;
    std::string m_third;
    std::string m_fourth;
};
