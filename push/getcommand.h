#pragma once

#include "push/icommand.h"

// "GET" key; answered by "200" and two values.
class GetCommand : public ICommand
{
public:
    GetCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;

private:
    std::string m_key;
};
