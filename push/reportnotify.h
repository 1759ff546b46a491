/*
 * Holds a parsed REPORT notification until it is dispatched to the client: the two source parts,
 * three fixed fields and the trailing items, kept in their order.
 */
#pragma once

#include "push/inotify.h"

#include <vector>

// ":<from>@<from2> REPORT first second third item...": a report.
class ReportNotify : public INotify
{
public:
    ReportNotify(IPalvaneClient *client, const std::string &sourceFirst, const std::string &sourceSecond,
        const std::string &first, const std::string &second, const std::string &third,
        const std::vector<std::string> &items);

    void dispatch() override;

private:
    std::string m_sourceFirst;
    std::string m_sourceSecond;
    std::string m_first;
    std::string m_second;
    std::string m_third;
    std::vector<std::string> m_items;
};
