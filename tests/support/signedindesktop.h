#pragma once

#include "support/desktopurlcatcher.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"

#include <QString>

#include <memory>

// What the tray's window tests start from: the sync API and login
// stand-ins, the configuration pointing at them, one signed-in account, a
// catcher for the addresses the windows open and an empty sync folder.
class SignedInDesktop
{
public:
    // False when a step failed (the configuration could not be written or
    // the sign-in was refused).
    bool signIn(const QString &user, const QString &password);
    // Lets desktop addresses through again.
    void signOff() { catcher.uninstall(); }

protected:
    std::unique_ptr<SyncApiStandIn> api;
    std::unique_ptr<LoginStandIn> login;
    DesktopUrlCatcher catcher;
    QString syncFolder;
};
