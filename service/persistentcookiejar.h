#pragma once

#include <QMutex>
#include <QNetworkCookieJar>

// The click log's cookie jar. It starts with the cookies stored in the
// setting "OstraCookies" and save() writes back those that have an expiry
// (session cookies are never stored), one raw Set-Cookie line each.
class PersistentCookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    PersistentCookieJar();
    ~PersistentCookieJar() override;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    // Stores the cookies and saves every setting.
    void save();

private:
    mutable QMutex mutex;
};
