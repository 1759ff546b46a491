/*
 * Scripts the login service on two HttpStandIn servers. Handlers registered in the constructor run
 * on the server's thread. They read and change the accounts, the token lists and the switches
 * under one mutex, and the test-side setters and getters take that same mutex. Each login form
 * asks outcome() for its code. answer() then builds the reply with the error header and, on a 200,
 * the cookies. Token creation, token login and deletion keep one token and one device per account,
 * and record every token issued or deleted.
 */
#include "support/loginstandin.h"

#include "localcloud/cloudformat.h"
#include "store/configstore.h"

#include <QMutexLocker>

namespace {

QString field(const StandInRequest &request, const QString &name)
{
    // Fields come from the url-encoded request body, fully decoded. A missing field reads as an
    // empty string.
    return request.form().queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

LoginStandIn::LoginStandIn()
{
    // Each handler captures this, and the handlers reach the account state through it.
    server.on("POST", QStringLiteral("/accounts/login.do"),
              [this](const StandInRequest &request) { return login(request); });
    server.on("POST", QStringLiteral("/accounts/pccreateauthtoken.do"),
              [this](const StandInRequest &request) { return createToken(request); });
    server.on("POST", QStringLiteral("/accounts/pcauthtoken.do"),
              [this](const StandInRequest &request) { return tokenLogin(request); });
    server.on("POST", QStringLiteral("/accounts/deleteauthtoken.do"),
              [this](const StandInRequest &request) { return deleteToken(request); });
    server.on("GET", QStringLiteral("/accounts/auth.gif"),
              [this](const StandInRequest &request) { return keepAlive(request); });
    // The logout host has one fixed reply.
    logoutServer.on("GET", QStringLiteral("/accounts/logout.do"), StandInReply::text("bye"));
}

LoginStandIn::~LoginStandIn() = default;

QString LoginStandIn::origin() const
{
    return QStringLiteral("https://") + server.hostAndPort();
}

QString LoginStandIn::logoutOrigin() const
{
    return QStringLiteral("http://") + logoutServer.hostAndPort();
}

void LoginStandIn::addAccount(const QString &id, const QString &password)
{
    QMutexLocker locker(&mutex);
    // operator[] creates the account when it is new. Re-adding an id changes only its password and
    // keeps its token and blocked flag.
    accounts[id].password = password;
}

void LoginStandIn::blockAccount(const QString &id)
{
    QMutexLocker locker(&mutex);
    // Blocking an unknown id creates it with an empty password. Its logins still answer 406,
    // because outcome() checks blocked before the credentials.
    accounts[id].blocked = true;
}

void LoginStandIn::setMaintenance(bool on)
{
    QMutexLocker locker(&mutex);
    maintenance = on;
}

void LoginStandIn::forceErrorHeader(std::optional<QByteArray> header)
{
    QMutexLocker locker(&mutex);
    forcedHeader = std::move(header);
}

void LoginStandIn::setKeepAliveHeader(const QByteArray &header)
{
    QMutexLocker locker(&mutex);
    keepAliveHeader = header;
}

QString LoginStandIn::issuedToken(const QString &id) const
{
    QMutexLocker locker(&mutex);
    // An unknown id yields a default Account, so the result is an empty string.
    return accounts.value(id).token;
}

QString LoginStandIn::tokenDevice(const QString &id) const
{
    QMutexLocker locker(&mutex);
    return accounts.value(id).device;
}

QStringList LoginStandIn::deletedTokens() const
{
    QMutexLocker locker(&mutex);
    return deleted;
}

QStringList LoginStandIn::issuedTokens() const
{
    QMutexLocker locker(&mutex);
    return issued;
}

void LoginStandIn::setToken(const QString &id, const QString &token, const QString &device)
{
    QMutexLocker locker(&mutex);
    accounts[id].token = token;
    accounts[id].device = device;
}

QByteArray LoginStandIn::cookieValue(const QByteArray &name)
{
    // Example: "TS" gives "cookie-ts-value", and "HM_CU" gives "cookie-hm_cu-value".
    return "cookie-" + name.toLower() + "-value";
}

// The checks run in this order: maintenance, then empty id, then blocked, then credentials. A
// blocked account with the right password therefore gets 406. During maintenance even an empty id
// gets 203. Callers hold the mutex.
QByteArray LoginStandIn::outcome(const QString &id, bool credentialsOk) const
{
    if (maintenance)
        return "203 login system maintenance";
    if (id.isEmpty())
        return "400 no id";
    if (accounts.value(id).blocked)
        return "406 blocked after failed logins";
    return credentialsOk ? QByteArray("200 OK") : QByteArray("404 wrong id or password");
}

StandInReply LoginStandIn::answer(const QByteArray &code, const QByteArray &body, const QByteArray &contentType) const
{
    StandInReply reply = StandInReply::text(body, contentType);
    // A forced header replaces the outcome's code only in the header. An empty forced value means
    // no header at all.
    const QByteArray header = forcedHeader.value_or(code);
    if (!header.isEmpty())
        reply.header("X-TavoLogin-Error", header);
    // Cookies depend on the real code, not on the forced header. A forced "404" on a good login
    // still sets all five cookies.
    if (code.startsWith("200")) {
        // Each name gets its own Set-Cookie line, e.g. "TS=cookie-ts-value; Path=/".
        for (const QByteArray name : {"TS", "HTS", "HM_CU", "PROF", "ALID"})
            reply.header("Set-Cookie", name + '=' + cookieValue(name) + "; Path=/");
    }
    return reply;
}

StandInReply LoginStandIn::login(const StandInRequest &request)
{
    QMutexLocker locker(&mutex);
    const QString id = field(request, QStringLiteral("id"));
    const auto account = accounts.constFind(id);
    // An unknown id fails the credentials. outcome() then answers 400 when the id is empty and 404
    // when it is not.
    const bool ok = account != accounts.constEnd()
                    && account->password == field(request, QStringLiteral("pw"));
    return answer(outcome(id, ok), "<html></html>", "text/html");
}

StandInReply LoginStandIn::createToken(const StandInRequest &request)
{
    QMutexLocker locker(&mutex);
    const QString id = field(request, QStringLiteral("id"));
    const QString device = field(request, QStringLiteral("udid"));
    const auto account = accounts.find(id);
    // An empty udid fails the credentials even with the right password, which gives 404.
    const bool ok = account != accounts.end() && account->password == field(request, QStringLiteral("pw"))
                    && !device.isEmpty();
    const QByteArray code = outcome(id, ok);
    QString token;
    // A 200 code requires ok, and ok requires that account points at an entry, so the dereferences
    // below rely on this check. The counter is shared by all accounts: the second token ever
    // issued, for "user", is "token-2-user". A new token replaces the old one without recording it
    // as deleted.
    if (code.startsWith("200")) {
        account->token = QStringLiteral("token-%1-%2").arg(++tokenCounter).arg(id);
        account->device = device;
        token = account->token;
        issued.append(token);
    }
    // On failure the token passed is empty.
    return answer(code, CloudFormat::tokenBody(token));
}

void LoginStandIn::setBeforeTokenLogin(std::function<void()> hook)
{
    QMutexLocker locker(&mutex);
    beforeTokenLogin = std::move(hook);
}

StandInReply LoginStandIn::tokenLogin(const StandInRequest &request)
{
    std::function<void()> hook;
    {
        QMutexLocker locker(&mutex);
        // The hook is copied so it can run after the lock is released. A setBeforeTokenLogin call
        // during the hook does not change the running call.
        hook = beforeTokenLogin;
    }
    if (hook)
        hook();   // without the lock: the hook may wait for the client
    // The lock is taken again after the hook, so the check sees anything the hook's wait let the
    // client change.
    QMutexLocker locker(&mutex);
    const QString id = field(request, QStringLiteral("id"));
    const auto account = accounts.constFind(id);
    // The stored token must be non-empty. After a deletion, a request with an empty authtoken
    // therefore does not match.
    const bool ok = account != accounts.constEnd() && !account->token.isEmpty()
                    && account->token == field(request, QStringLiteral("authtoken"))
                    && account->device == field(request, QStringLiteral("udid"));
    const QByteArray code = outcome(id, ok);
    // account is dereferenced only on a 200, which implies ok and so an existing entry.
    return answer(code, CloudFormat::tokenBody(code.startsWith("200") ? account->token : QString()));
}

StandInReply LoginStandIn::deleteToken(const StandInRequest &request)
{
    QMutexLocker locker(&mutex);
    const QString id = field(request, QStringLiteral("id"));
    const QString token = field(request, QStringLiteral("authtoken"));
    auto account = accounts.find(id);
    // A deletion needs id, token and device to match. Otherwise nothing changes, and the reply is
    // the same "{}" without any error header.
    if (account != accounts.end() && account->token == token
        && account->device == field(request, QStringLiteral("udid"))) {
        deleted.append(token);
        account->token.clear();
    }
    return StandInReply::json("{}");
}

StandInReply LoginStandIn::keepAlive(const StandInRequest &)
{
    QMutexLocker locker(&mutex);
    // This reply ignores maintenance and forceErrorHeader. Its header defaults to "200 OK" through
    // the member's initializer.
    StandInReply reply = StandInReply::text(CloudFormat::keepAlivePixel(), "image/gif");
    if (!keepAliveHeader.isEmpty())
        reply.header("X-TavoLogin-Error", keepAliveHeader);
    return reply;
}

ConfigEntries LoginStandIn::configEntries()
{
    // The login server's own address stands in for every other server.
    return configEntries(server.hostAndPort());
}

ConfigEntries LoginStandIn::configEntries(const QString &hostAndPort)
{
    ConfigEntries entries = loopbackServers(hostAndPort);
    entries.append({QString::fromLatin1(ConfigKey::LoginServerUrl), origin()});
    entries.append({QString::fromLatin1(ConfigKey::LogoutServerUrl), logoutOrigin()});
    return entries;
}
