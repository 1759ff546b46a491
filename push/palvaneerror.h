#pragma once

#include <string>

class IPalvaneClient;

// The status check every answer line passes before a command sees it: a
// malformed status and the generic errors 500 to 504 end the waiting command
// here, whatever it was.
class PalvaneError
{
public:
    explicit PalvaneError(IPalvaneClient *client);
    virtual ~PalvaneError() = default;

    // True when the status was handled (and reported) here.
    bool check(const std::string &status) const;

private:
    IPalvaneClient *m_client;   // not owned
};
