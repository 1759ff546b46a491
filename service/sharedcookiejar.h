#pragma once

#include <QMutex>
#include <QNetworkCookieJar>

// The login session's cookie jar. Network managers on the GUI, sync and push
// threads all send through it, so every read and write of its cookies holds
// one lock. The lock is recursive because the base class's write operations
// call each other (setCookiesFromUrl -> insertCookie -> deleteCookie).
class SharedCookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit SharedCookieJar(QObject *parent = nullptr);
    ~SharedCookieJar() override;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;
    bool insertCookie(const QNetworkCookie &cookie) override;
    bool updateCookie(const QNetworkCookie &cookie) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;

    // Every cookie, copied under the lock; and the whole content replaced.
    QList<QNetworkCookie> cookies() const;
    void setCookies(const QList<QNetworkCookie> &cookies);

private:
    mutable QRecursiveMutex mutex;
};
