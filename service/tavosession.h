#pragma once

#include "service/sharedcookiejar.h"

#include <QMutex>
#include <QObject>

class QNetworkAccessManager;

// The one login session of the client. It owns the cookie jar that every
// API and transfer client sends its requests through; other managers only
// borrow it (shareCookieJar) and never delete it.
class TavoSession : public QObject
{
    Q_OBJECT
public:
    // Made on first use (thread-safe), destroyed at exit.
    static TavoSession *instance();

    // Makes the session's jar the jar of manager, from any thread, without
    // handing the jar over: the manager never deletes it.
    void shareCookieJar(QNetworkAccessManager *manager);

    SharedCookieJar *cookies() { return &cookieJar; }

private:
    TavoSession();
    ~TavoSession() override;

    SharedCookieJar cookieJar;
    QMutex jarMutex;
};
