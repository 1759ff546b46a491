#pragma once

#include "push/icommand.h"

// "PING": any parameters are ignored, so it never refuses its tokens.
class PingCommand : public ICommand
{
public:
    PingCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;
};
