#pragma once

#include "push/inotify.h"

// ":<source> KICK first second": a member was kicked.
class KickNotify : public INotify
{
public:
    KickNotify(IPalvaneClient *client, const std::string &source, const std::string &first,
        const std::string &second);

    void dispatch() override;

private:
    std::string m_source;
    std::string m_first;
    std::string m_second;
};
