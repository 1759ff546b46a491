/*
 * Stores a system message's text, and dispatch passes it to onSysmsg.
 */
#include "push/sysmsgnotify.h"

#include "push/ipalvaneclient.h"

SysMsgNotify::SysMsgNotify(IPalvaneClient *client, const std::string &text)
    : INotify(client), m_text(text)
{
}

void SysMsgNotify::dispatch()
{
    m_client->onSysmsg(m_text);
}
