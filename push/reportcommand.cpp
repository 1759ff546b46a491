/*
 * Builds the REPORT request from exactly three tokens that pass arePlainTokens, throwing a string
 * literal otherwise; a "200" answer is reported through onReqReport and anything else goes to
 * unexpected.
 */
#include "push/reportcommand.h"

#include "push/ipalvaneclient.h"

ReportCommand::ReportCommand(IPalvaneClient *client, const std::vector<std::string> &tokens)
    : ICommand(client)
{
    if (tokens.size() != 3 || !arePlainTokens(tokens, 1))
        throw "ReportCommand:InvalidParams";
    m_request = lineOf(tokens);
}

int ReportCommand::parse(const std::vector<std::string> &tokens)
{
    if (tokens.at(0) != "200")
        return unexpected(CommandKeyword::Report);
    m_client->onReqReport();
    return RESULT_OK;
}
