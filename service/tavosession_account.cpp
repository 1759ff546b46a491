#include "service/tavosession.h"

#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "common/shellintegration.h"
#include "common/utility.h"
#include "service/basestoreqt.h"
#include "service/credentialstore.h"
#include "service/startupcontrol.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <cstring>
#include <vector>

namespace {

const char kErrorHeader[] = "X-TavoLogin-Error";
const char kDamagedCredential[] = "인증 정보 값이 손상 되었습니다.";

// Answers of the keep-alive that mean the login server dropped the session.
bool isSessionLost(int code)
{
    switch (code) {
    case 401: case 402: case 407: case 410: case 411: case 413: case 500:
        return true;
    default:
        return false;
    }
}

// The application's own event loop; deeper levels are nested waits.
const int kMainLoopLevel = 1;
const int kRestartRetryMs = 200;

const int kPasswordBuffer = 128;   // stored passwords: 127 bytes at most
const int kTokenBuffer = 256;

QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

// Drops entry from the settings once its CONFIG rows are gone. Without
// rows the entry may still sit unsaved in the current values, so it goes
// then as well; a failing deletion keeps both, as they still agree.
void removeStoredEntry(const QString &entry, bool (SyncDatabase::*count)(int &), bool (SyncDatabase::*remove)())
{
    SyncDatabase *database = SyncDatabase::instance();
    int rows = 0;
    if (!(database->*count)(rows))
        return;
    if (rows > 0 && !(database->*remove)())
        return;
    ConfigStore::instance()->remove(entry);
}

} // namespace

void TavoSession::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer.timerId())
        loginUpdate();
}

void TavoSession::loginUpdate()
{
    const QUrl url(loginServerUrl(QStringLiteral("/accounts/auth.gif")));
    QNetworkReply *reply = sessionManager ? sessionManager->get(makeNetworkRequest(url)) : nullptr;
    if (!reply) {
        qWarning("TavoSession loginUpdate no reply error");
        return;
    }
    waitForReply(reply, limits.probeMs);
    if (!reply->isFinished())
        reply->abort();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("TavoSession loginUpdate error(%d, %s)", int(reply->error()),
                 reply->errorString().toUtf8().constData());
    } else {
        const QByteArray header = reply->rawHeader(kErrorHeader);
        if (!header.isEmpty() && isSessionLost(header.left(3).toInt()))
            postStartupRestart();
        qDebug("TavoSession loginUpdate succeeded");
    }
    release(reply);
}

// The restart runs the start-up controller's whole start, with its own
// waits and a new login: it must not run inside the probe's wait or any
// other wait of the session, and never twice at once. It is posted to run
// once the current event is done; a second lost session before then joins
// the one already coming.
void TavoSession::postStartupRestart()
{
    if (restartRunning || restartPending)
        return;   // the restart under way, or the one already coming, logs in anew
    restartPending = true;
    QMetaObject::invokeMethod(this, &TavoSession::restartStartup, Qt::QueuedConnection);
}

void TavoSession::restartStartup()
{
    if (!restartPending || restartRunning)
        return;
    // Inside a wait of the session, or any nested loop above the main one
    // (another request's wait, a modal dialog), the restart would run in
    // the middle of someone else's work: try again a little later.
    if (activeWaits > 0 || QThread::currentThread()->loopLevel() > kMainLoopLevel) {
        QTimer::singleShot(kRestartRetryMs, this, &TavoSession::restartStartup);
        return;
    }
    restartPending = false;
    if (!startupControl) {
        qWarning("TavoSession session lost without a start-up controller");
        return;
    }
    restartRunning = true;
    startupControl->stop(true);
    startupControl->start(true);
    restartRunning = false;
}

// The session is over: no more probes, and a restart that a probe posted
// during the last wait must not bring the sync back for a session that the
// user has just ended.
void TavoSession::endKeepAlive()
{
    keepAliveTimer.stop();
    restartPending = false;
}

void TavoSession::logout()
{
    const QString url = setting(ConfigKey::LogoutServerUrl) + QStringLiteral("/accounts/logout.do");
    QNetworkReply *reply = sessionManager ? sessionManager->get(makeNetworkRequest(QUrl(url))) : nullptr;
    if (!reply)
        return;
    waitForReply(reply, limits.probeMs);
    release(reply);
    endKeepAlive();
}

bool TavoSession::deleteToken()
{
    QString token;
    if (!loadToken(token)) {
        lastErrorText = QString::fromUtf8(kDamagedCredential);
        qWarning("Decrypt fail auth token");
        return false;
    }
    FormFields fields {
        {"id", encode(setting("TavoId"))},
        {"authtoken", encode(token)},
        {"url", setting(ConfigKey::LoginReturnUrl).toLatin1()},
        {"udid", encode(setting("UUID"))},
    };
    token.fill(QChar(0));
    QNetworkReply *reply = postForm(loginServerUrl(QStringLiteral("/accounts/deleteauthtoken.do")), fields);
    for (auto &field : fields)
        field.second.fill('\0');
    if (reply)
        waitForReply(reply, limits.probeMs);
    release(reply);
    endKeepAlive();
    return true;
}

void TavoSession::forgetAccount()
{
    // A token that cannot be read is not deleted at the server, but the
    // session ends all the same: no probe and no restart for a gone account.
    deleteToken();
    endKeepAlive();
    removeStoredEntry(QStringLiteral("cred"), &SyncDatabase::countCredentialRows, &SyncDatabase::deleteCredentialRows);
    removeStoredEntry(QStringLiteral("ATV"), &SyncDatabase::countAtvRows, &SyncDatabase::deleteAtvRows);
    loggedInUserId.clear();
    ConfigStore *settings = ConfigStore::instance();
    settings->setValue(QStringLiteral("TavoId"), QString());
    settings->setValue(QStringLiteral("SyncState"), QStringLiteral("false"));
    settings->save();
}

bool TavoSession::openWithCookieLogin(const QString &target)
{
    if (setting("UseWebLogin").compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return openInBrowser(target);

    const QString webRoot = setting(ConfigKey::WebRootUrl) + QLatin1Char('/');
    const QString loginRoot = setting(ConfigKey::LoginServerUrl) + QLatin1Char('/');
    const struct { const char *parameter; const char *cookie; const QString &root; } parameters[] = {
        {"&TS=", "TS", webRoot},
        {"&HTS=", "HTS", webRoot},
        {"&HM_CU=", "HM_CU", webRoot},
        {"&PROF=", "PROF", webRoot},
        {"&ALID=", "ALID", loginRoot},
    };
    QString address = loginServerUrl(QStringLiteral("/accounts/cookielogin.do")) + QStringLiteral("?url=")
                      + QString::fromLatin1(encode(target));
    for (const auto &parameter : parameters) {
        const QString value = cookieValue(&cookieJar, parameter.root, QString::fromLatin1(parameter.cookie));
        address += QString::fromLatin1(parameter.parameter) + QString::fromLatin1(encode(value));
    }
    return openInBrowser(address);
}

bool TavoSession::loadCredential(const char *entry, int bufferLength, QString &plain)
{
    std::vector<unsigned char> buffer(size_t(bufferLength), 0);
    int length = bufferLength;
    BaseStoreQt store;
    const int result = unprotect(buffer.data(), &length, &store, entry, nullptr);
    if (result == CredentialCode::Ok)
        plain = QString::fromUtf8(reinterpret_cast<const char *>(buffer.data()));
    std::memset(buffer.data(), 0, buffer.size());
    return result == CredentialCode::Ok;
}

void TavoSession::saveProxyCredential(const QString &user, const QString &password)
{
    qDebug("save proxyinfo info");
    QByteArray plain = password.toUtf8();
    BaseStoreQt store;
    qDebug("save proxyinfo info 2");
    protect(reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()), &store, "proxy", nullptr);
    plain.fill('\0');
    ConfigStore *settings = ConfigStore::instance();
    settings->setValue(QStringLiteral("ProxyId"), user);
    settings->save();
}

bool TavoSession::loadProxyCredential(QString &user, QString &password)
{
    user = setting("ProxyId");
    if (!loadCredential("proxy", kPasswordBuffer, password)) {
        qWarning("proxy lost credential");
        return false;
    }
    return true;
}

bool TavoSession::loadLoginCredential(QString &id, QString &password)
{
    id = setting("TavoId");
    if (!loadCredential("cred", kPasswordBuffer, password)) {
        qWarning("login lost credential");
        return false;
    }
    return true;
}

bool TavoSession::loadToken(QString &token)
{
    if (setting("UUID").isEmpty())
        return false;
    if (!loadCredential("ATV", kTokenBuffer, token)) {
        qWarning("Token lost credential");
        return false;
    }
    return !token.isEmpty();
}

void TavoSession::installProxyPasswordReader()
{
    setStoredProxyPasswordReader([]() -> std::optional<QString> {
        QString user;
        QString password;
        if (!instance()->loadProxyCredential(user, password))
            return std::nullopt;
        return password;
    });
}
