#include "support/signedindesktop.h"

#include "service/tavosession.h"
#include "support/defaultconfig.h"
#include "support/httpstandin.h"
#include "support/testenvironment.h"

bool SignedInDesktop::signIn(const QString &user, const QString &password)
{
    api = std::make_unique<SyncApiStandIn>();
    login = std::make_unique<LoginStandIn>();
    HttpStandIn::trustTestAuthority();
    if (!writeDefaultConfig(login->configEntries(api->hostAndPort())))
        return false;
    login->addAccount(user, password);
    // The sign-in counts only when the session then reports this same user.
    if (!TavoSession::instance()->login(user, password, true) || TavoSession::instance()->userId() != user)
        return false;
    catcher.install();
    syncFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("sync"));
    // An empty path means the folder could not be made.
    return !syncFolder.isEmpty();
}
