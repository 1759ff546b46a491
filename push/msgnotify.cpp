/*
 * Stores a MSG notify's source, kind and joined text, and passes them to the client's onMsg on
 * dispatch.
 */
#include "push/msgnotify.h"

#include "push/ipalvaneclient.h"

MsgNotify::MsgNotify(
    IPalvaneClient *client, const std::string &source, const std::string &kind, const std::string &text)
    : INotify(client)
    , m_source(source)
    , m_kind(kind)
    , m_text(text)
{
}

void MsgNotify::dispatch()
{
    m_client->onMsg(m_source, m_kind, m_text);
}
