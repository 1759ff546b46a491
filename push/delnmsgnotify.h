#pragma once

#include "push/inotify.h"

#include <vector>

// ":<source> DELNMSG item...": numbered messages were deleted.
class DelNMsgNotify : public INotify
{
public:
    DelNMsgNotify(IPalvaneClient *client, const std::string &source, const std::vector<std::string> &items);

    void dispatch() override;

private:
    std::string m_source;
    std::vector<std::string> m_items;
};
