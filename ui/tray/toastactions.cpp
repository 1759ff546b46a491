/*
 * Supplies the default actions behind toast links: the user id comes from the session singleton
 * and the sync folder from the sync database, web links open through the session's cookie login
 * and local paths through QDesktopServices, while the updater and sign-in only log a warning until
 * an installed object overrides them.
 */
#include "ui/tray/toastactions.h"

#include "service/tavosession.h"
#include "store/syncdatabase.h"

#include <QDebug>
#include <QDesktopServices>

namespace {
ToastActions *installedActions = nullptr;
}

QString ToastActions::userId() const
{
    return TavoSession::instance()->userId();
}

QString ToastActions::syncFolder() const
{
    const QString user = userId();
    QString diskId, syncId, histId, status, path;
    // An empty user skips the lookup; a failed lookup also yields an empty folder.
    if (user.isEmpty() || !SyncDatabase::instance()->getDiskUser(user, diskId, syncId, histId, status, path))
        return QString();
    return path;
}

void ToastActions::openWebWithLogin(const QString &address)
{
    TavoSession::instance()->openWithCookieLogin(address);
}

void ToastActions::openLocal(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void ToastActions::runUpdater()
{
    qWarning("toast: no updater to run");
}

void ToastActions::showAuth(const QString &)
{
    qWarning("toast: no sign-in page to show");
}

ToastActions *ToastActions::current()
{
    static ToastActions defaults;
    // Installing nullptr returns to the defaults, which live until the program ends.
    return installedActions ? installedActions : &defaults;
}

void ToastActions::install(ToastActions *actions)
{
    installedActions = actions;
}
