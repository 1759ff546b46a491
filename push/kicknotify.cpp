/*
 * Keeps a KICK notify's source and two values and hands them to the client's onKick on dispatch.
 */
#include "push/kicknotify.h"

#include "push/ipalvaneclient.h"

KickNotify::KickNotify(
    IPalvaneClient *client, const std::string &source, const std::string &first, const std::string &second)
    : INotify(client)
    , m_source(source)
    , m_first(first)
    , m_second(second)
{
}

void KickNotify::dispatch()
{
    m_client->onKick(m_source, m_first, m_second);
}
