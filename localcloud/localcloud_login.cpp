#include "localcloud/localcloud.h"

#include "localcloud/cloudanswers.h"

#include <QMutexLocker>

using namespace CloudAnswers;

// --- the login server -------------------------------------------------------

bool LocalCloud::passwordMatches(const QString &id, const QString &password) const
{
    const auto found = accounts.constFind(id);
    return !id.isEmpty() && found != accounts.constEnd() && !password.isEmpty() && !found->passwordDigest.isEmpty()
           && found->passwordDigest == sha256Hex(found->salt + password);
}

HttpReply LocalCloud::loginAnswer(const QByteArray &code, const QByteArray &body, const QByteArray &contentType,
                                  const QString &accountId)
{
    HttpReply reply = HttpReply::text(body, contentType);
    reply.header("X-TavoLogin-Error", code);
    if (!code.startsWith("200"))
        return reply;
    // A session of its own for every sign-in: the sync API and the file
    // servers know the account by it, the push server the client.
    for (const QByteArray name : {"TS", "HTS", "HM_CU", "PROF", "ALID"}) {
        const QString value = randomHex(16);
        reply.header("Set-Cookie", name + '=' + value.toLatin1() + "; Path=/; HttpOnly");
        if (name == "HM_CU") {
            Account &account = accounts[accountId];
            const QString digest = sha256Hex(value);
            account.sessions.append(digest);
            sessionOwners.insert(digest, accountId);
            while (account.sessions.size() > kMaxSessions)
                sessionOwners.remove(account.sessions.takeFirst());
        }
    }
    markChanged();
    return reply;
}

HttpReply LocalCloud::loginRoute(const HttpRequest &request)
{
    const QString &path = request.path;
    const QString id = request.formField("id");
    const QString device = request.formField("udid");
    QMutexLocker locker(&mutex);
    if (path == QLatin1String("/accounts/login.do")) {
        const bool ok = passwordMatches(id, request.formField("pw"));
        return loginAnswer(outcome(id, ok), "<html></html>", "text/html", id);
    }
    if (path == QLatin1String("/accounts/pccreateauthtoken.do")) {
        const bool ok = passwordMatches(id, request.formField("pw")) && !device.isEmpty();
        QString token;
        if (ok) {
            Account &account = accounts[id];
            // One token per device: a new sign-in of the device ends its old one.
            for (auto it = account.tokens.begin(); it != account.tokens.end();)
                it = it.value() == device ? account.tokens.erase(it) : std::next(it);
            token = randomHex(24);
            account.tokens.insert(sha256Hex(token), device);
            markChanged();
        }
        return loginAnswer(outcome(id, ok), tokenBody(token), "application/json; charset=utf-8", id);
    }
    if (path == QLatin1String("/accounts/pcauthtoken.do")) {
        const QString token = request.formField("authtoken");
        const auto found = accounts.constFind(id);
        const bool ok = !id.isEmpty() && found != accounts.constEnd() && !token.isEmpty() && !device.isEmpty()
                        && found->tokens.value(sha256Hex(token)) == device;
        return loginAnswer(outcome(id, ok), tokenBody(ok ? token : QString()), "application/json; charset=utf-8", id);
    }
    if (path == QLatin1String("/accounts/deleteauthtoken.do")) {
        const QString token = request.formField("authtoken");
        auto found = accounts.find(id);
        if (!id.isEmpty() && found != accounts.end() && !device.isEmpty()
            && found->tokens.value(sha256Hex(token)) == device) {
            found->tokens.remove(sha256Hex(token));
            markChanged();
        }
        return HttpReply::json("{}");
    }
    if (path == QLatin1String("/accounts/auth.gif")) {
        HttpReply reply = HttpReply::text(pixel(), "image/gif");
        reply.header("X-TavoLogin-Error", "200 OK");
        return reply;
    }
    if (path == QLatin1String("/accounts/logout.do")) {
        const QString cookie = request.cookie("HM_CU");
        const QString owner = sessionOwners.take(sha256Hex(cookie));
        if (!owner.isEmpty()) {
            accounts[owner].sessions.removeAll(sha256Hex(cookie));
            markChanged();
        }
        return HttpReply::text("bye");
    }
    return webPage(path);
}
