/*
 * Stores a REPORT notify's two source parts, three values and its list of remaining items, and
 * hands all six to the client's onReport when dispatched, the items kept in arrival order.
 */
#include "push/reportnotify.h"

#include "push/ipalvaneclient.h"

ReportNotify::ReportNotify(IPalvaneClient *client, const std::string &sourceFirst,
    const std::string &sourceSecond, const std::string &first, const std::string &second,
    const std::string &third, const std::vector<std::string> &items)
    : INotify(client)
    , m_sourceFirst(sourceFirst)
    , m_sourceSecond(sourceSecond)
    , m_first(first)
    , m_second(second)
    , m_third(third)
    , m_items(items)
{
}

void ReportNotify::dispatch()
{
    m_client->onReport(m_sourceFirst, m_sourceSecond, m_first, m_second, m_third, m_items);
}
