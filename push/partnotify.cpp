/*
 * Carries a PART notify's number and source to the client's onPart on dispatch.
 */
#include "push/partnotify.h"

#include "push/ipalvaneclient.h"

PartNotify::PartNotify(IPalvaneClient *client, int number, const std::string &source)
    : INotify(client), m_number(number), m_source(source)
{
}

void PartNotify::dispatch()
{
    m_client->onPart(m_number, m_source);
}
