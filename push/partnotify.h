#pragma once

#include "push/inotify.h"

// ":<source> PART number": a member left.
class PartNotify : public INotify
{
public:
    PartNotify(IPalvaneClient *client, int number, const std::string &source);

    void dispatch() override;

private:
    int m_number;
    std::string m_source;
};
