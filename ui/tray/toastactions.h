#pragma once

#include <QString>
#include <QUrl>

// What a click on a toast link does outside the toast window. The toast item
// checks every link first (see NotifyTextWnd::onAnchorClicked) and then hands
// it here. The defaults open web pages through the login session's cookie
// login and local paths in the desktop's file manager; the updater and the
// sign-in page belong to higher parts of the client, so the tray installs an
// object of its own that overrides runUpdater() and showAuth(). Tests install
// a recorder.
class ToastActions
{
public:
    virtual ~ToastActions() = default;

    // The signed-in user, whose sync folder bounds the local links.
    virtual QString userId() const;
    // That user's sync folder as the database records it; empty when the
    // user has none.
    QString syncFolder() const;
    // A page of the service's web host, opened signed in.
    virtual void openWebWithLogin(const QString &address);
    // A local folder or file inside the sync folder.
    virtual void openLocal(const QUrl &url);
    // Starts the updater (which quits the client).
    virtual void runUpdater();
    // Opens the wizard's sign-in again for userId.
    virtual void showAuth(const QString &userId);

    // The installed actions (not owned), else the defaults.
    static ToastActions *current();
    static void install(ToastActions *actions);
};
