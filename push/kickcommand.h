#pragma once

#include "push/icommand.h"

// "KICK" with two parameters (the flag already turned into "TRUE" or "FALSE").
class KickCommand : public ICommand
{
public:
    KickCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;
};
