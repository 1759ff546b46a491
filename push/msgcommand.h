#pragma once

#include "push/icommand.h"

// "MSG" with three parameters; "511" means too many messages.
class MsgCommand : public ICommand
{
public:
    MsgCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;
};
