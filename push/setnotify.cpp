/*
 * Stores the source parts, key and value of a SET notification, and dispatch hands them unchanged
 * to the client's onSet.
 */
#include "push/setnotify.h"

#include "push/ipalvaneclient.h"

SetNotify::SetNotify(IPalvaneClient *client, const std::string &sourceFirst, const std::string &sourceSecond,
    const std::string &key, const std::string &value)
    : INotify(client)
    , m_sourceFirst(sourceFirst)
    , m_sourceSecond(sourceSecond)
    , m_key(key)
    , m_value(value)
{
}

void SetNotify::dispatch()
{
    m_client->onSet(m_sourceFirst, m_sourceSecond, m_key, m_value);
}
