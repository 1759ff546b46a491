#pragma once

#include "service/sharedcookiejar.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QSslError>
#include <QString>

#include <memory>

class QNetworkReply;
class StartupControl;

// A text that the application thread writes while the sync and push
// threads read it.
class GuardedText
{
public:
    explicit GuardedText(const QString &text = QString()) : value(text) {}
    GuardedText &operator=(const QString &text)
    {
        QMutexLocker locker(&mutex);
        value = text;
        return *this;
    }
    QString get() const
    {
        QMutexLocker locker(&mutex);
        return value;
    }
    void clear() { *this = QString(); }

private:
    mutable QMutex mutex;
    QString value;
};

// The one login session of the client. It logs in at the login server (a
// token login with the device's stored token, or a password login), keeps
// the session cookies in the jar that every API and transfer client sends
// its requests through (other managers only borrow it: shareCookieJar, and
// never delete it), keeps the session alive, and reads and writes the
// encrypted credentials "ATV", "cred" and "proxy".
//
// The session lives on the application's thread, whichever thread used it
// first; everything but shareCookieJar, userId and lastError (which the sync
// and push threads read) runs there. Each request blocks its caller in a
// nested event loop. Passwords, tokens and cookie values never reach the log.
class TavoSession : public QObject
{
    Q_OBJECT
public:
    // Waits and timers; tests shorten them.
    struct Limits
    {
        int loginMs = 30000;
        int probeMs = 10000;        // keep-alive, token deletion, logout
        int keepAliveMs = 600000;
    };

    // Made on first use (thread-safe), destroyed at exit.
    static TavoSession *instance();

    // Makes the session's jar the jar of manager, from any thread, without
    // handing the jar over: the manager never deletes it.
    void shareCookieJar(QNetworkAccessManager *manager);

    SharedCookieJar *cookies() { return &cookieJar; }

    // --- logins ---
    // With a password: asks for a new token for this device. Without one:
    // logs in with the stored token ("ATV").
    bool tokenLogin(const QString &id, const QString &password, bool ipSecurity);
    // A login with id and password that stores nothing.
    bool login(const QString &id, const QString &password, bool ipSecurity);

    QString lastError() const { return lastErrorText.get(); }
    QString userId() const { return loggedInUserId.get(); }
    int networkError() const { return lastNetworkError; }
    int loginErrorCode() const { return lastLoginErrorCode; }

    // --- keep-alive, logout, token deletion, account ---
    // One keep-alive probe; a session-lost answer restarts the sync.
    void loginUpdate();
    bool isKeepAliveActive() const { return keepAliveTimer.isActive(); }
    void logout();
    bool deleteToken();
    // Deletes the token at the server and wipes the stored account.
    void forgetAccount();
    // Opens target in the browser, logged in through the cookie login when
    // web login is on.
    bool openWithCookieLogin(const QString &target);

    // --- stored credentials ---
    void saveProxyCredential(const QString &user, const QString &password);
    bool loadProxyCredential(QString &user, QString &password);
    bool loadLoginCredential(QString &id, QString &password);
    bool loadToken(QString &token);
    // Lets the proxy settings take the stored proxy password.
    static void installProxyPasswordReader();

    // The start-up controller (a higher layer) installs itself here; without
    // it a lost session is only logged.
    void setStartupControl(StartupControl *control);
    void setLimits(const Limits &limits);
    Limits currentLimits() const { return limits; }

public Q_SLOTS:
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    using FormFields = QList<QPair<QByteArray, QByteArray>>;   // values already encoded

    TavoSession();
    ~TavoSession() override;

    static void releaseNetwork();
    static QByteArray encode(const QString &text);
    QString loginServerUrl(const QString &path) const;
    QNetworkReply *postForm(const QString &url, const FormFields &fields);
    // Waits for reply within limitMs; false when it did not finish in time.
    bool waitForReply(QNetworkReply *reply, int limitMs);
    QNetworkReply *sendLoginForm(const QString &path, FormFields &fields);
    static void release(QNetworkReply *reply);

    bool ensureDeviceId(QString &deviceId, bool &isNew);
    bool applyOutcome(const QByteArray &errorHeader);
    void readReplyStatus(QNetworkReply *reply, QByteArray &errorHeader);
    void finishTokenLogin(const QString &id, const QString &token);
    void startKeepAlive();

    void endKeepAlive();
    void postStartupRestart();
    void restartStartup();

    bool loadCredential(const char *entry, int bufferLength, QString &text);

    // Made with the session, released when the application object goes:
    // a network manager must not outlive the event machinery it runs on,
    // and the session itself lives until the process exits.
    std::unique_ptr<QNetworkAccessManager> sessionManager;
    SharedCookieJar cookieJar;
    QMutex jarMutex;
    QBasicTimer keepAliveTimer;
    int lastNetworkError = 0;
    int lastLoginErrorCode = 0;
    GuardedText lastErrorText;
    GuardedText loggedInUserId;

    Limits limits;
    StartupControl *startupControl = nullptr;
    int activeWaits = 0;            // nested waits of the session itself
    bool restartPending = false;    // posted or deferred, not yet run
    bool restartRunning = false;
};
