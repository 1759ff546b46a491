/*
 * Holds a parsed JOIN notify's six values and, on dispatch, passes them unchanged and in the same
 * order to the client's onJoin.
 */
#include "push/joinnotify.h"

#include "push/ipalvaneclient.h"

JoinNotify::JoinNotify(IPalvaneClient *client, int number, const std::string &source,
    const std::string &first, const std::string &second, const std::string &third, bool flag)
    : INotify(client)
    , m_number(number)
    , m_source(source)
    , m_first(first)
    , m_second(second)
    , m_third(third)
    , m_flag(flag)
{
}

void JoinNotify::dispatch()
{
    m_client->onJoin(m_number, m_source, m_first, m_second, m_third, m_flag);
}
