#pragma once

#include "push/inotify.h"

// ":<from>@<from2> SET key value": a setting of a member changed.
class SetNotify : public INotify
{
public:
    SetNotify(IPalvaneClient *client, const std::string &sourceFirst, const std::string &sourceSecond,
        const std::string &key, const std::string &value);

    void dispatch() override;

private:
    std::string m_sourceFirst;
    std::string m_sourceSecond;
    std::string m_key;
    std::string m_value;
};
