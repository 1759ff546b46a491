#pragma once

#include "push/inotify.h"

// ":<source> NMSG number kind text...": a numbered message.
class NMsgNotify : public INotify
{
public:
    NMsgNotify(IPalvaneClient *client, const std::string &source, int number, const std::string &kind,
        const std::string &text);

    void dispatch() override;

private:
    std::string m_source;
    int m_number;
    std::string m_kind;
    std::string m_text;
};
