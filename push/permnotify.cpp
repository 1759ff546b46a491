/*
 * Stores a PERM notify's source, split at "@" into two parts, with its three values, and passes
 * all five to the client's onPerm on dispatch.
 */
#include "push/permnotify.h"

#include "push/ipalvaneclient.h"

PermNotify::PermNotify(IPalvaneClient *client, const std::string &sourceFirst,
    const std::string &sourceSecond, const std::string &first, const std::string &second,
    const std::string &third)
    : INotify(client)
    , m_sourceFirst(sourceFirst)
    , m_sourceSecond(sourceSecond)
    , m_first(first)
    , m_second(second)
    , m_third(third)
{
}

void PermNotify::dispatch()
{
    m_client->onPerm(m_sourceFirst, m_sourceSecond, m_first, m_second, m_third);
}
