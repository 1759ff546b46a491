/*
 * Declares the PERM command, whose constructor throws on tokens it refuses.
 */
#pragma once

#include "push/icommand.h"

// "PERM" with two parameters.
class PermCommand : public ICommand
{
public:
    PermCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;
};
