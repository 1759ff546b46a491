/*
 * Holds the source and the deleted item list copied from the notify, and hands both to the client
 * on dispatch.
 */
#include "push/delnmsgnotify.h"

#include "push/ipalvaneclient.h"

DelNMsgNotify::DelNMsgNotify(
    IPalvaneClient *client, const std::string &source, const std::vector<std::string> &items)
    : INotify(client)
    , m_source(source)
    , m_items(items)
{
}

void DelNMsgNotify::dispatch()
{
    m_client->onDelNmsg(m_source, m_items);
}
