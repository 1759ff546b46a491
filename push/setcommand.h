#pragma once

#include "push/icommand.h"

// "SET" key value [further...]; the value travels escaped for the keys
// "NICKNAME" and "TITLE", which hold free text.
class SetCommand : public ICommand
{
public:
    SetCommand(IPalvaneClient *client, const std::vector<std::string> &tokens);

    int parse(const std::vector<std::string> &tokens) override;

private:
    std::string m_key;
};
