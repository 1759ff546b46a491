/*
 * Declares the REPORT command, whose constructor throws when given other than three tokens.
 */
#pragma once

#include "push/icommand.h"

// "REPORT" with two parameters.
class ReportCommand : public ICommand
{
public:
    ReportCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;
};
