#include "service/tavosession.h"

#include <QMutexLocker>
#include <QNetworkAccessManager>

TavoSession::TavoSession() = default;

TavoSession::~TavoSession() = default;

TavoSession *TavoSession::instance()
{
    static TavoSession session;
    return &session;
}

void TavoSession::shareCookieJar(QNetworkAccessManager *manager)
{
    if (!manager)
        return;
    QMutexLocker locker(&jarMutex);
    manager->setCookieJar(&cookieJar);
    // The manager adopts a jar of its own thread; take it back so that the
    // manager's destruction leaves the session's jar alone.
    if (cookieJar.parent() == manager)
        cookieJar.setParent(nullptr);
}
