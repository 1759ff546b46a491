#pragma once

#include "push/inotify.h"

// ":<source> SYSMSG text...": a system message.
class SysMsgNotify : public INotify
{
public:
    SysMsgNotify(IPalvaneClient *client, const std::string &text);

    void dispatch() override;

private:
    std::string m_text;
};
