#pragma once

#include "support/defaultconfig.h"
#include "support/httpstandin.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A stand-in of the login service: the login server over TLS (issued by the
// test authority) with its three login forms, the token deletion and the
// keep-alive image, and the second, plain-HTTP host that serves the logout.
//
//     LoginStandIn login;
//     HttpStandIn::trustTestAuthority();
//     writeDefaultConfig(login.configEntries());
//     login.addAccount("user", "pass");
//     ... TavoSession::instance()->tokenLogin("user", "pass", true) ...
//     QCOMPARE(login.issuedToken("user"), ...);
//
// Every login answers in the header "X-TavoLogin-Error" ("200 OK", "203 ...",
// "404 ...", "406 ...") and sets the cookies TS, HTS, HM_CU, PROF and ALID on
// success; the token forms answer {"authToken": "..."} on success and a JSON
// object without a token otherwise. Routes added on http() go first.
class LoginStandIn
{
public:
    LoginStandIn();
    ~LoginStandIn();
    LoginStandIn(const LoginStandIn &) = delete;
    LoginStandIn &operator=(const LoginStandIn &) = delete;

    HttpStandIn &http() { return server; }
    HttpStandIn &logoutHttp() { return logoutServer; }
    QString origin() const;        // "https://127.0.0.1:port"
    QString logoutOrigin() const;  // "http://127.0.0.1:port"
    // Every server address at loopback, the login and logout hosts at us.
    ConfigEntries configEntries();
    // The same with every other server at hostAndPort ("127.0.0.1:port"),
    // e.g. a sync API stand-in's.
    ConfigEntries configEntries(const QString &hostAndPort);

    void addAccount(const QString &id, const QString &password);
    // Every login of the account answers 406 (blocked after failed logins).
    void blockAccount(const QString &id);
    // Every login answers 203 (maintenance), with no token.
    void setMaintenance(bool on);
    // Replaces the error header of every login answer, whatever the outcome
    // (std::nullopt: the usual header; an empty text: no header at all). The
    // rest of the answer, the token included, stays as the account gives it.
    void forceErrorHeader(std::optional<QByteArray> header);
    // The error header of the keep-alive image; empty: none.
    void setKeepAliveHeader(const QByteArray &header);
    // Runs on the stand-in's thread before each sign-in with a stored token
    // is answered (empty: none): a test places the client's other actions
    // at its wait for that answer.
    void setBeforeTokenLogin(std::function<void()> hook);

    // The token the account holds now (empty after a deletion), the device
    // it was issued to, and every token deleted so far.
    QString issuedToken(const QString &id) const;
    QString tokenDevice(const QString &id) const;
    QStringList deletedTokens() const;
    // Every token handed out so far, in order.
    QStringList issuedTokens() const;
    // Gives the account a token as if an earlier run had asked for it.
    void setToken(const QString &id, const QString &token, const QString &device);

    // The value the stand-in gives cookie name ("TS", "HTS", "HM_CU",
    // "PROF", "ALID") on a successful login.
    static QByteArray cookieValue(const QByteArray &name);

private:
    struct Account
    {
        QString password;
        QString token;
        QString device;
        bool blocked = false;
    };

    StandInReply login(const StandInRequest &request);
    StandInReply createToken(const StandInRequest &request);
    StandInReply tokenLogin(const StandInRequest &request);
    StandInReply deleteToken(const StandInRequest &request);
    StandInReply keepAlive(const StandInRequest &request);
    // The code of a login with these credentials, before any forcing.
    QByteArray outcome(const QString &id, bool credentialsOk) const;
    StandInReply answer(const QByteArray &code, const QByteArray &body,
                        const QByteArray &contentType = "application/json; charset=utf-8") const;

    HttpStandIn server {HttpStandIn::Mode::Tls};
    HttpStandIn logoutServer;
    mutable QMutex mutex;
    QHash<QString, Account> accounts;
    QStringList deleted;
    QStringList issued;
    bool maintenance = false;
    std::optional<QByteArray> forcedHeader;
    QByteArray keepAliveHeader = "200 OK";
    int tokenCounter = 0;
    std::function<void()> beforeTokenLogin;
};
