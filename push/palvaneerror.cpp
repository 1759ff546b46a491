/*
 * Reports a status that is not three characters long as a parse error and maps 500 to 504 to their
 * client callbacks, returning false for every other status so the command parses it.
 */
#include "push/palvaneerror.h"

#include "push/ipalvaneclient.h"

PalvaneError::PalvaneError(IPalvaneClient *client)
    : m_client(client)
{
}

bool PalvaneError::check(const std::string &status) const
{
    if (status.size() != 3)
        m_client->onNotExpectedResponseError("PARSE_ERROR");
    else if (status == "500")
        m_client->onNotExpectedServerError();
    else if (status == "501")
        m_client->onProtocolError();
    else if (status == "502")
        m_client->onNoChannel();
    else if (status == "503")
        m_client->onNoUser();
    else if (status == "504")
        m_client->onNoAuth();
    else
        return false;
    return true;
}
