/*
 * Copies the four fields as given, and any unescaping is left to the callers.
 */
#include "push/user.h"

User::User(const std::string &first, const std::string &second, const std::string &third, const std::string &fourth)
    : m_first(first), m_second(second), m_third(third), m_fourth(fourth)
{
}
