/*
 * Declares the PERM notify, which keeps copies of the two source parts and the three arguments
 * until dispatch hands them to the client.
 */
#pragma once

#include "push/inotify.h"

// ":<from>@<from2> PERM first second third": a permission changed.
class PermNotify : public INotify
{
public:
    PermNotify(IPalvaneClient *client, const std::string &sourceFirst, const std::string &sourceSecond,
        const std::string &first, const std::string &second, const std::string &third);

    void dispatch() override;

private:
    std::string m_sourceFirst;
    std::string m_sourceSecond;
    std::string m_first;
    std::string m_second;
    std::string m_third;
};
