/*
 * Answers the login server's forms: password sign-in, per-device tokens issued, checked and
 * deleted, logout, and the keep-alive pixel. loginRoute holds the mutex and begins one change for
 * the request, and a scope guard rolls back whatever is not committed by the time it returns.
 * loginAnswer hands out fresh session cookies on a 200 outcome and commits them. A per-account
 * brake counts wrong passwords and refuses password sign-ins for a pause that grows with each
 * further failure. Sessions and tokens are kept only as digests, with sessionOwners mapping each
 * session digest back to its account.
 */
#include "localcloud/localcloud.h"

#include "localcloud/cloudanswers.h"

#include <QMutexLocker>
#include <QScopeGuard>

using namespace CloudAnswers;

// --- the login server -------------------------------------------------------

// After kFreeFailures wrong passwords in a row, the account's sign-ins are
// refused, without a look at the password, for a pause that doubles with
// each further failure up to kLongestPauseMs. Refused at once rather than
// held: a held answer would tie up the server's threads.
bool LocalCloud::braked(const QString &id, QByteArray *answer)
{
    // An id with no entry, or whose pause is over on the clock, may sign in; entries below
    // kFreeFailures keep until at 0.
    const auto found = brakes.constFind(id);
    if (found == brakes.constEnd() || clock.elapsed() >= found->until)
        return false;
    *answer = "406 temporarily blocked after failed sign-ins";
    return true;
}

void LocalCloud::noteSignIn(const QString &id, bool ok)
{
    // A right password removes the whole entry, so the failure count starts again from zero.
    if (ok) {
        brakes.remove(id);
        return;
    }
    // The sweep runs only when the table is full, and it keeps every entry whose pause is still
    // running.
    if (brakes.size() >= kMaxBrakes) {
        // Ids tried once long ago make room; held ones stay.
        for (auto it = brakes.begin(); it != brakes.end();)
            it = it->until <= clock.elapsed() ? brakes.erase(it) : std::next(it);
    }
    Brake &brake = brakes[id];
    ++brake.failures;
    // Worked numbers: failure 5 gives 0 doublings and a 1000 ms pause, 6 gives 2000 ms, 10 gives
    // 32000 ms, and from 11 on (1000 << 6 = 64000) the pause is capped at 60000 ms.
    if (brake.failures >= kFreeFailures) {
        const int doublings = qMin(brake.failures - kFreeFailures, 16);
        brake.until = clock.elapsed() + qMin(kFirstPauseMs << doublings, kLongestPauseMs);
    }
}

bool LocalCloud::passwordMatches(const QString &id, const QString &password) const
{
    const auto found = accounts.constFind(id);
    // An empty id, an unknown account, an empty password or an account with no stored digest never
    // matches; otherwise the salt is put in front of the password before hashing.
    return !id.isEmpty() && found != accounts.constEnd() && !password.isEmpty() && !found->passwordDigest.isEmpty()
           && found->passwordDigest == sha256Hex(found->salt + password);
}

HttpReply LocalCloud::loginAnswer(const QByteArray &code, const QByteArray &body, const QByteArray &contentType,
                                  const QString &accountId)
{
    HttpReply reply = HttpReply::text(body, contentType);
    reply.header("X-TavoLogin-Error", code);
    // A non-200 outcome gets no cookies and no commit, so loginRoute's scope guard undoes the
    // request's change.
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
            // Sessions are appended oldest first, so past kMaxSessions the oldest digests leave
            // both the account and sessionOwners.
            while (account.sessions.size() > kMaxSessions)
                sessionOwners.remove(account.sessions.takeFirst());
        }
    }
    // The new session is answered only once it is stored; when the store refuses, commitChange has
    // already put the account back.
    if (!commitChange())
        return notSaved();
    return reply;
}

HttpReply LocalCloud::loginRoute(const HttpRequest &request)
{
    const QString &path = request.path;
    const QString id = request.formField("id");
    const QString device = request.formField("udid");
    QMutexLocker locker(&mutex);
    // The form's id may be empty or unknown; logout begins a change for the cookie's owner
    // instead.
    beginChange(id);
    // Whatever is not committed by the time of the answer is undone: a
    // refused sign-in keeps nothing.
    const auto undo = qScopeGuard([this] { rollBackChange(); });
    const bool withPassword = path == QLatin1String("/accounts/login.do")
                              || path == QLatin1String("/accounts/pccreateauthtoken.do");
    QByteArray refused;
    // The brake is checked before the password is looked at, so a braked id learns nothing about
    // it; the refusal keeps each path's body format.
    if (withPassword && !id.isEmpty() && braked(id, &refused)) {
        const bool form = path == QLatin1String("/accounts/login.do");
        return loginAnswer(refused, form ? QByteArray("<html></html>") : CloudFormat::tokenBody(QString()),
                           form ? "text/html" : "application/json; charset=utf-8", id);
    }
    if (path == QLatin1String("/accounts/login.do")) {
        const bool ok = passwordMatches(id, request.formField("pw"));
        // Every wrong password counts toward the brake, also for an id that has no account.
        noteSignIn(id, ok);
        return loginAnswer(outcome(id, ok), "<html></html>", "text/html", id);
    }
    if (path == QLatin1String("/accounts/pccreateauthtoken.do")) {
        // A sign-in without a udid counts as a failure as well.
        const bool ok = passwordMatches(id, request.formField("pw")) && !device.isEmpty();
        noteSignIn(id, ok);
        QString token;
        if (ok) {
            Account &account = accounts[id];
            // One token per device: a new sign-in of the device ends its old one.
            for (auto it = account.tokens.begin(); it != account.tokens.end();)
                it = it.value() == device ? account.tokens.erase(it) : std::next(it);
            token = randomHex(24);
            account.tokens.insert(sha256Hex(token), device);
        }
        return loginAnswer(outcome(id, ok), CloudFormat::tokenBody(token), "application/json; charset=utf-8", id);
    }
    if (path == QLatin1String("/accounts/pcauthtoken.do")) {
        const QString token = request.formField("authtoken");
        const auto found = accounts.constFind(id);
        // Checking a token needs no password and leaves the brake alone; the token is good only
        // for the device it was issued to.
        const bool ok = !id.isEmpty() && found != accounts.constEnd() && !token.isEmpty() && !device.isEmpty()
                        && found->tokens.value(sha256Hex(token)) == device;
        return loginAnswer(outcome(id, ok), CloudFormat::tokenBody(ok ? token : QString()),
                           "application/json; charset=utf-8", id);
    }
    if (path == QLatin1String("/accounts/deleteauthtoken.do")) {
        const QString token = request.formField("authtoken");
        auto found = accounts.find(id);
        // The answer is {} whether or not a token matched; only a match is removed and committed.
        if (!id.isEmpty() && found != accounts.end() && !device.isEmpty()
            && found->tokens.value(sha256Hex(token)) == device) {
            found->tokens.remove(sha256Hex(token));
            if (!commitChange())
                return notSaved();
        }
        return HttpReply::json("{}");
    }
    if (path == QLatin1String("/accounts/auth.gif")) {
        HttpReply reply = HttpReply::text(CloudFormat::keepAlivePixel(), "image/gif");
        reply.header("X-TavoLogin-Error", "200 OK");
        return reply;
    }
    if (path == QLatin1String("/accounts/logout.do")) {
        const QString cookie = request.cookie("HM_CU");
        // The session cookie, not the form's id, decides whose sessions change.
        const QString owner = sessionOwners.value(sha256Hex(cookie));
        if (!owner.isEmpty()) {
            beginChange(owner);
            sessionOwners.remove(sha256Hex(cookie));
            accounts[owner].sessions.removeAll(sha256Hex(cookie));
            if (!commitChange())
                return notSaved();
        }
        return HttpReply::text("bye");
    }
    // Any other path under /accounts/ is answered as a web page.
    return webPage(path);
}
