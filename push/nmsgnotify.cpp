/*
 * Stores a numbered message's source, number, kind and text, handing all four to the client's
 * onNmsg when dispatched.
 */
#include "push/nmsgnotify.h"

#include "push/ipalvaneclient.h"

NMsgNotify::NMsgNotify(IPalvaneClient *client, const std::string &source, int number, const std::string &kind,
    const std::string &text)
    : INotify(client)
    , m_source(source)
    , m_number(number)
    , m_kind(kind)
    , m_text(text)
{
}

void NMsgNotify::dispatch()
{
    m_client->onNmsg(m_source, m_number, m_kind, m_text);
}
