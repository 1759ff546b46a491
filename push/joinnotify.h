#pragma once

#include "push/inotify.h"

// ":<source> JOIN number first second third flag": a member joined.
class JoinNotify : public INotify
{
public:
    JoinNotify(IPalvaneClient *client, int number, const std::string &source, const std::string &first,
        const std::string &second, const std::string &third, bool flag);

    void dispatch() override;

private:
    int m_number;
    std::string m_source;
    std::string m_first;
    std::string m_second;
    std::string m_third;
    bool m_flag;
};
