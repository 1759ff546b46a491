/*
 * Carries no data: dispatch only tells the client the history ended.
 */
#include "push/eoehnotify.h"

#include "push/ipalvaneclient.h"

EOEHNotify::EOEHNotify(IPalvaneClient *client)
    : INotify(client)
{
}

void EOEHNotify::dispatch()
{
    m_client->onEOEH();
}
