#pragma once

#include "push/icommand.h"

// "DELNMSG" with one or more parameters.
class DelNMsgCommand : public ICommand
{
public:
    DelNMsgCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;
};
