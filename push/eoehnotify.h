#pragma once

#include "push/inotify.h"

// ":<source> EOEH ...": the end of the event history.
class EOEHNotify : public INotify
{
public:
    explicit EOEHNotify(IPalvaneClient *client);

    void dispatch() override;
};
