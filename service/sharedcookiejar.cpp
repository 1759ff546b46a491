/*
 * Serialises the base jar: each read and write, and the whole-list copy and replace, takes the one
 * recursive lock and then hands the work to QNetworkCookieJar unchanged.
 */
#include "service/sharedcookiejar.h"

#include <QMutexLocker>
#include <QNetworkCookie>

SharedCookieJar::SharedCookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

SharedCookieJar::~SharedCookieJar() = default;

QList<QNetworkCookie> SharedCookieJar::cookiesForUrl(const QUrl &url) const
{
    // The lock is held until the result list is returned, so a writer on another thread cannot
    // change the cookies in the middle of a lookup.
    QMutexLocker locker(&mutex);
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool SharedCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    QMutexLocker locker(&mutex);
    return QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
}

bool SharedCookieJar::insertCookie(const QNetworkCookie &cookie)
{
    QMutexLocker locker(&mutex);
    return QNetworkCookieJar::insertCookie(cookie);
}

bool SharedCookieJar::updateCookie(const QNetworkCookie &cookie)
{
    QMutexLocker locker(&mutex);
    return QNetworkCookieJar::updateCookie(cookie);
}

bool SharedCookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    QMutexLocker locker(&mutex);
    return QNetworkCookieJar::deleteCookie(cookie);
}

QList<QNetworkCookie> SharedCookieJar::cookies() const
{
    // allCookies is protected in the base class; this method exposes its copy while the lock is
    // held.
    QMutexLocker locker(&mutex);
    return allCookies();
}

void SharedCookieJar::setCookies(const QList<QNetworkCookie> &cookies)
{
    QMutexLocker locker(&mutex);
    setAllCookies(cookies);
}
