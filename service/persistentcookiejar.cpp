/*
 * Persists the click log's cookies in the settings store and puts every jar access behind one
 * mutex, because network managers on different threads share the jar. Cookies are loaded once, at
 * construction. save() collects the cookies under the lock, then writes and saves the settings
 * after releasing it.
 */
#include "service/persistentcookiejar.h"

#include "store/configstore.h"

#include <QMutexLocker>
#include <QNetworkCookie>

namespace {
const char *const kCookiesKey = "OstraCookies";
}

PersistentCookieJar::PersistentCookieJar()
    : QNetworkCookieJar(nullptr)
{
    const QByteArray stored = ConfigStore::instance()->value(QString::fromLatin1(kCookiesKey)).toUtf8();
    QMutexLocker locker(&mutex);
    // This reads back the newline-separated raw Set-Cookie lines that save() writes.
    setAllCookies(QNetworkCookie::parseCookies(stored));
}

PersistentCookieJar::~PersistentCookieJar() = default;

QList<QNetworkCookie> PersistentCookieJar::cookiesForUrl(const QUrl &url) const
{
    QMutexLocker locker(&mutex);
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    QMutexLocker locker(&mutex);
    return QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
}

void PersistentCookieJar::save()
{
    QByteArray raw;
    {
        QMutexLocker locker(&mutex);
        const QList<QNetworkCookie> cookies = allCookies();
        for (const QNetworkCookie &cookie : cookies) {
            // Session cookies are left out, so they last only for this run.
            if (cookie.isSessionCookie())
                continue;
            // The full raw form keeps the expiry, domain and path, so that parseCookies rebuilds
            // the same cookie.
            raw += cookie.toRawForm(QNetworkCookie::Full);
            raw += '\n';
        }
    }
    // The settings are written outside the jar's lock: saving them takes
    // the store's and the database's locks.
    const qsizetype nul = raw.indexOf('\0');
    ConfigStore *config = ConfigStore::instance();
    // Everything from the first zero byte onward is dropped before the text is stored.
    config->setValue(QString::fromLatin1(kCookiesKey), QString::fromUtf8(nul < 0 ? raw : raw.left(nul)));
    // This saves every setting, not only the cookie one.
    config->save();
}
