#pragma once

#include "push/inotify.h"

// ":<source> MSG kind text...": a message; the kind tells the application what to do.
class MsgNotify : public INotify
{
public:
    MsgNotify(
        IPalvaneClient *client, const std::string &source, const std::string &kind, const std::string &text);

    void dispatch() override;

private:
    std::string m_source;
    std::string m_kind;
    std::string m_text;
};
