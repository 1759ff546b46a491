/*
 * Logs the TavoSession singleton in against a local LoginStandIn server and checks what the
 * session does afterwards. That covers keep-alive probes to /accounts/auth.gif and the
 * stop-then-start restart they post, logout, token deletion, forgetting the account, cookie login
 * and the stored proxy password. initTestCase installs a RecordingStartup as the session's startup
 * control and a BrowserRecorder as the handler for http and https addresses. init resets the
 * recorder, both request logs, the keep-alive header and the login URL before every slot. Each
 * secret is gathered, and cleanupTestCase fails if any appears in the captured log.
 */
#include "service/basestoreqt.h"
#include "service/credentialstore.h"
#include "service/startupcontrol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/logcapture.h"
#include "support/testenvironment.h"

#include <QScopeGuard>
#include <QDesktopServices>
#include <QNetworkCookie>
#include <QTcpServer>
#include <QThread>

// What the session does once logged in: the keep-alive and the restart of
// the sync it asks for, logout, token deletion, forgetting the account, the
// cookie login and the stored proxy password.

namespace {

const QString kUser = QStringLiteral("keeper");
const QString kPassword = QStringLiteral("keep-secret-pw");

QString setting(const QString &key) { return ConfigStore::instance()->value(key); }

// Listening on port 0 takes a free port, which is closed again on return, so a later connection
// there is refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Records the start-up controller's calls and the event-loop depth at which
// they came.
class RecordingStartup : public StartupControl
{
public:
    // Records the argument as 0 or 1, the event-loop depth, and whether a test had marked a login
    // as running.
    void stop(bool refreshIcon) override
    {
        calls << QStringLiteral("stop(%1)").arg(refreshIcon);
        // A level above 1 means stop was called inside a nested event loop, such as one a login
        // waits in.
        levels << QThread::currentThread()->loopLevel();
        duringLogin << loginRunning;
    }
    // Records the call, then runs onStart if it is set, so a test can change the server the moment
    // the restart happens.
    void start(bool checkUpdate) override
    {
        calls << QStringLiteral("start(%1)").arg(checkUpdate);
        if (onStart)
            onStart();
    }
    QStringList calls;
    QList<int> levels;
    QList<bool> duringLogin;
    // Set by a test around a login call so stop can record whether it ran during that login.
    bool loginRunning = false;
    std::function<void()> onStart;
};

// Takes the addresses handed to the desktop's browser.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // setUrlHandler calls the slot by the name "open", so this must stay a slot with one QUrl
    // argument.
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class TestTavoSessionKeepAlive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sessionLostRestartsOnce_data();
    void sessionLostRestartsOnce();
    void probeNetworkErrorKeepsRunning();
    void restartWaitsForTheLoginsWait();
    void logoutStopsKeepAlive();
    void endedSessionDropsAComingRestart_data();
    void endedSessionDropsAComingRestart();
    void deleteToken();
    void forgetAccount_data();
    void forgetAccount();
    void cookieLogin_data();
    void cookieLogin();
    void proxyCredential_data();
    void proxyCredential();
    void loadTokenWithoutDevice();

private:
    void loginOk();

    // Built in initTestCase: QTest installs its own log handler when the
    // run starts, and the capture must sit in front of it.
    std::unique_ptr<LogCapture> log;
    FakeMachine machine;
    LoginStandIn server;
    // The session holds this object's address for the whole run, so init resets it by assignment
    // rather than replacing it.
    RecordingStartup startup;
    BrowserRecorder browser;
    QStringList secrets;
};

void TestTavoSessionKeepAlive::initTestCase()
{
    log = std::make_unique<LogCapture>();
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(server.configEntries()));
    machine.install();
    server.addAccount(kUser, kPassword);
    // Undone in cleanupTestCase, before this object is destroyed.
    TavoSession::instance()->setStartupControl(&startup);
    TavoSession::Limits limits;
    limits.loginMs = 60000;   // a test of a limit itself shortens it
    // Both limits are long; tests that need a short limit set it and then restore it.
    limits.probeMs = 60000;
    TavoSession::instance()->setLimits(limits);
    // http and https addresses go to browser.open instead of a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    secrets << kPassword;
    for (const char *cookie : {"TS", "HTS", "HM_CU", "PROF", "ALID"})
        secrets << QString::fromLatin1(LoginStandIn::cookieValue(cookie));
    for (int j = 0; j < 7; ++j)
        secrets << QString::fromLatin1(machine.text(j));
}

void TestTavoSessionKeepAlive::init()
{
    server.http().clearRequests();
    server.logoutHttp().clearRequests();
    // Probes find the session alive unless a test says otherwise.
    server.setKeepAliveHeader("200 OK");
    // Assignment keeps the address the session holds and clears calls, levels, loginRunning and
    // onStart.
    startup = RecordingStartup();
    browser.opened.clear();
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl), server.origin());
}

void TestTavoSessionKeepAlive::cleanupTestCase()
{
    // The capture hands logging back while QTest's handler still exists,
    // also when a check below fails; ended later, it would reinstall a
    // handler that is gone.
    const auto endCapture = qScopeGuard([this] { log.reset(); });
    // The handlers and the startup pointer are removed before the objects they point to are
    // destroyed with the test object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    TavoSession::instance()->setStartupControl(nullptr);
    secrets << server.issuedTokens();
    for (const QString &secret : std::as_const(secrets)) {
        const QStringList lines = log->linesContaining(secret);
        QVERIFY2(lines.isEmpty(), qPrintable(QStringLiteral("logged: ") + lines.value(0)));
    }
}

// A failing QVERIFY only returns from this helper; the calling test then carries on.
void TestTavoSessionKeepAlive::loginOk()
{
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, false));
}

void TestTavoSessionKeepAlive::sessionLostRestartsOnce_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("probes");
    QTest::addColumn<bool>("restart");
    // 410, 401 and 500 count as a lost session; 200, no header and 406 do not.
    QTest::newRow("410 lost") << QByteArray("410 session expired") << 1 << true;
    // Two probes that both find the session lost still give a single stop and start.
    QTest::newRow("401 lost, twice before the restart ran") << QByteArray("401") << 2 << true;
    QTest::newRow("500 lost") << QByteArray("500 server") << 1 << true;
    QTest::newRow("200 alive") << QByteArray("200 OK") << 1 << false;
    QTest::newRow("no header") << QByteArray() << 1 << false;
    QTest::newRow("406 is not a lost session") << QByteArray("406") << 1 << false;
}

void TestTavoSessionKeepAlive::sessionLostRestartsOnce()
{
    QFETCH(QByteArray, header);
    QFETCH(int, probes);
    QFETCH(bool, restart);
    server.setKeepAliveHeader(header);
    log->clear();
    // Each loginUpdate sends one probe, whose reply is back by the time it returns, as the count
    // below shows.
    for (int i = 0; i < probes; ++i)
        TavoSession::instance()->loginUpdate();
    QCOMPARE(server.http().requests(QStringLiteral("/accounts/auth.gif")).size(), probes);
    // Right after the probes, nothing has run: the restart is posted to the event loop.
    QVERIFY2(startup.calls.isEmpty(), "the restart is posted, never run inside the probe");
    const QStringList expected = restart ? QStringList {QStringLiteral("stop(1)"), QStringLiteral("start(1)")}
                                         : QStringList();
    // QTRY_COMPARE spins the event loop until the posted restart has run or the timeout passes.
    QTRY_COMPARE(startup.calls, expected);
    QTest::qWait(400);   // nothing more comes
    QCOMPARE(startup.calls, expected);
    // The success line counts completed probes, including those whose header reports a lost
    // session.
    QCOMPARE(log->linesContaining(QStringLiteral("TavoSession loginUpdate succeeded")).size(), probes);
    const StandInRequest request = server.http().lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QVERIFY(request.header("User-Agent").startsWith("TavoCloud/"));
}

void TestTavoSessionKeepAlive::probeNetworkErrorKeepsRunning()
{
    loginOk();
    // The header would mean a lost session, but the closed port means no answer is read: network
    // error 1, no restart, and the keep-alive stays on.
    server.setKeepAliveHeader("410");
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl),
                                      QStringLiteral("https://127.0.0.1:%1").arg(closedPort()));
    log->clear();
    TavoSession::instance()->loginUpdate();
    QTest::qWait(100);
    QVERIFY(startup.calls.isEmpty());
    QCOMPARE(log->linesContaining(QStringLiteral("TavoSession loginUpdate error(1, ")).size(), 1);
    QVERIFY(TavoSession::instance()->isKeepAliveActive());
}

// The keep-alive timer fires while a login waits for its slow answer: the
// probes run there, but the restart they ask for waits until the login is
// done, and runs once.
void TestTavoSessionKeepAlive::restartWaitsForTheLoginsWait()
{
    TavoSession *session = TavoSession::instance();
    loginOk();
    const TavoSession::Limits saved = session->currentLimits();
    TavoSession::Limits fast = saved;
    // 50 ms between probes, so several fire during the 3 s delay of the login's answer.
    fast.keepAliveMs = 50;
    session->setLimits(fast);
    server.setKeepAliveHeader("410 lost");
    // Once the restart runs, probes find the session alive, so no second restart follows.
    startup.onStart = [this] { server.setKeepAliveHeader("200 OK"); };
    StandInReply slow = StandInReply::json("{}").header("X-TavoLogin-Error", "200 OK");
    slow.delayMs = 3000;   // room for several probes on a slow machine
    server.http().once("POST", QStringLiteral("/accounts/login.do"), slow);

    // Marks the login so the recorder can see whether stop came during it.
    startup.loginRunning = true;
    QVERIFY(session->login(kUser, kPassword, false));
    startup.loginRunning = false;
    QVERIFY2(server.http().requests(QStringLiteral("/accounts/auth.gif")).size() >= 2, "probes ran during the wait");
    QTRY_COMPARE(startup.calls.size(), 2);
    QTest::qWait(300);
    // Put back before the checks, so a failure cannot leave 50 ms probes running into later tests.
    session->setLimits(saved);
    QCOMPARE(startup.calls, QStringList({QStringLiteral("stop(1)"), QStringLiteral("start(1)")}));
    // A single stop, and it ran after login returned.
    QCOMPARE(startup.duringLogin, QList<bool> {false});
    QVERIFY2(startup.levels.value(0) <= 1, "the restart ran inside a nested wait");
}

void TestTavoSessionKeepAlive::logoutStopsKeepAlive()
{
    loginOk();
    TavoSession::instance()->logout();
    // The logout request goes to the server's separate logout listener, not to http().
    QCOMPARE(server.logoutHttp().requests(QStringLiteral("/accounts/logout.do")).size(), 1);
    QVERIFY(server.logoutHttp().lastRequest().header("User-Agent").startsWith("TavoCloud/"));
    QVERIFY(!TavoSession::instance()->isKeepAliveActive());
}

void TestTavoSessionKeepAlive::endedSessionDropsAComingRestart_data()
{
    QTest::addColumn<bool>("byLogout");
    QTest::newRow("logout") << true;
    QTest::newRow("token deletion") << false;
}

// A probe found the session lost and posted a restart; the user ends the
// session before it ran. Bringing the sync back now would undo the user's
// own logout or unlink.
void TestTavoSessionKeepAlive::endedSessionDropsAComingRestart()
{
    QFETCH(bool, byLogout);
    ConfigStore::instance()->setValue(QStringLiteral("TavoId"), kUser);
    loginOk();
    server.setKeepAliveHeader("410 lost");
    // This probe finds the session lost and posts a restart, which the logout or token deletion
    // must cancel.
    TavoSession::instance()->loginUpdate();
    if (byLogout)
        TavoSession::instance()->logout();
    else
        QVERIFY(TavoSession::instance()->deleteToken());
    // Gives the posted restart time to arrive; neither stop nor start may be recorded.
    QTest::qWait(500);
    QCOMPARE(startup.calls, QStringList());
}

void TestTavoSessionKeepAlive::deleteToken()
{
    ConfigStore::instance()->setValue(QStringLiteral("TavoId"), kUser);
    loginOk();
    const QString token = server.issuedToken(kUser);
    server.http().clearRequests();
    QVERIFY(TavoSession::instance()->deleteToken());
    QVERIFY(!TavoSession::instance()->isKeepAliveActive());
    // The server records the token the session sent for deletion.
    QCOMPARE(server.deletedTokens().last(), token);
    const StandInRequest request = server.http().lastRequest();
    QCOMPARE(request.path, QStringLiteral("/accounts/deleteauthtoken.do"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Field order here is id, authtoken, return URL, then udid, unlike the create-token form,
    // where udid comes before url.
    QCOMPARE(request.body, "id=" + kUser.toLatin1() + "&authtoken=" + token.toLatin1() + "&url="
                               + setting(QString::fromLatin1(ConfigKey::LoginReturnUrl)).toLatin1()
                               + "&udid=" + setting(QStringLiteral("UUID")).toLatin1());

    // Without the ATV entry the token cannot be read. deleteToken then fails, logs one decrypt
    // failure and sends nothing.
    ConfigStore::instance()->remove(QStringLiteral("ATV"));
    log->clear();
    server.http().clearRequests();
    QVERIFY(!TavoSession::instance()->deleteToken());
    QCOMPARE(TavoSession::instance()->lastError(), QStringLiteral("인증 정보 값이 손상 되었습니다."));
    QCOMPARE(log->linesContaining(QStringLiteral("Decrypt fail auth token")).size(), 1);
    QCOMPARE(server.http().requestCount(), 0);
}

void TestTavoSessionKeepAlive::forgetAccount_data()
{
    QTest::addColumn<bool>("machineChanged");
    QTest::newRow("token readable") << false;
    QTest::newRow("token lost with the machine") << true;
}

void TestTavoSessionKeepAlive::forgetAccount()
{
    QFETCH(bool, machineChanged);
    ConfigStore *settings = ConfigStore::instance();
    settings->setValue(QStringLiteral("TavoId"), kUser);
    settings->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    loginOk();
    const QByteArray legacy("old-password");
    BaseStoreQt store;
    // Plants a legacy "cred" entry alongside the token, so forgetting the account must remove
    // both.
    protect(reinterpret_cast<const unsigned char *>(legacy.constData()), int(legacy.size()), &store, "cred", nullptr);
    // The proxy credential must survive forgetting the account, as checked near the end.
    TavoSession::instance()->saveProxyCredential(QStringLiteral("proxy-user"), QStringLiteral("proxy-pw"));
    QVERIFY(settings->save());
    secrets << QString::fromLatin1(legacy) << QStringLiteral("proxy-pw");
    // Changing properties 0 to 2 leaves the token unreadable, so no deleteauthtoken request can go
    // out.
    if (machineChanged) {
        for (int j : {0, 1, 2})
            machine.set(j, "changed " + QByteArray::number(j));
    }
    server.http().clearRequests();
    // A probe found the session lost just before: its restart is posted.
    server.setKeepAliveHeader("410 lost");
    // Posts a restart that forgetAccount must cancel.
    TavoSession::instance()->loginUpdate();

    TavoSession::instance()->forgetAccount();
    QVERIFY(!TavoSession::instance()->isKeepAliveActive());
    QTest::qWait(300);
    QCOMPARE(startup.calls, QStringList());

    QCOMPARE(server.http().requests(QStringLiteral("/accounts/deleteauthtoken.do")).size(), machineChanged ? 0 : 1);
    QCOMPARE(TavoSession::instance()->userId(), QString());
    int rows = -1;
    QVERIFY(SyncDatabase::instance()->countAtvRows(rows));
    QCOMPARE(rows, 0);
    QVERIFY(SyncDatabase::instance()->countCredentialRows(rows));
    QCOMPARE(rows, 0);
    ConfigStore reloaded;
    // Checks each entry's plain key and its _KS0 to _KS6 and _FP0 to _FP6 keys, both in memory and
    // on disk.
    for (const QString &entry : {QStringLiteral("ATV"), QStringLiteral("cred")}) {
        QStringList keys {entry};
        for (int j = 0; j < 7; ++j)
            keys << entry + QStringLiteral("_KS%1").arg(j) << entry + QStringLiteral("_FP%1").arg(j);
        for (const QString &key : keys) {
            QVERIFY2(settings->value(key).isEmpty(), qPrintable(key));
            QVERIFY2(reloaded.value(key).isEmpty(), qPrintable(key));
        }
    }
    QCOMPARE(reloaded.value(QStringLiteral("TavoId")), QString());
    // TavoId is cleared and SyncState is turned to "false". The proxy entry and the device id
    // stay.
    QCOMPARE(reloaded.value(QStringLiteral("SyncState")), QStringLiteral("false"));
    QVERIFY(!reloaded.value(QStringLiteral("proxy_KS0")).isEmpty());
    QVERIFY(!reloaded.value(QStringLiteral("UUID")).isEmpty());
    // Puts properties 0 to 2 back so later tests can read the token.
    for (int j : {0, 1, 2})
        machine.set(j, "machine property " + QByteArray::number(j));
}

void TestTavoSessionKeepAlive::cookieLogin_data()
{
    QTest::addColumn<QString>("useWebLogin");
    QTest::addColumn<bool>("dropProf");
    QTest::addColumn<bool>("cookieForm");
    // UseWebLogin is compared without regard to letter case, so "FaLsE" turns the cookie form off.
    QTest::newRow("web login off, any letter case") << QStringLiteral("FaLsE") << false << false;
    QTest::newRow("web login on") << QStringLiteral("true") << false << true;
    // With PROF deleted from the jar, the cookie form still carries PROF, but with an empty value.
    QTest::newRow("missing PROF cookie") << QStringLiteral("true") << true << true;
}

void TestTavoSessionKeepAlive::cookieLogin()
{
    QFETCH(QString, useWebLogin);
    QFETCH(bool, dropProf);
    QFETCH(bool, cookieForm);
    loginOk();
    ConfigStore::instance()->setValue(QStringLiteral("UseWebLogin"), useWebLogin);
    SharedCookieJar *jar = TavoSession::instance()->cookies();
    if (dropProf) {
        for (const QNetworkCookie &cookie : jar->cookies()) {
            if (cookie.name() == "PROF")
                jar->deleteCookie(cookie);
        }
    }
    // The target has a query, an ampersand and a space, to show how it is encoded into the url
    // parameter.
    const QString target = QStringLiteral("http://cloud.example/page?a=1&b=2 c");
    QVERIFY(TavoSession::instance()->openWithCookieLogin(target));
    QCOMPARE(browser.opened.size(), 1);
    const QString opened = browser.opened.first().toString(QUrl::FullyEncoded);
    if (!cookieForm) {
        // With web login off, the target opens as QUrl::fromUserInput makes it, with no login
        // page.
        QCOMPARE(browser.opened.first(), QUrl::fromUserInput(target));
        return;
    }
    // The target is fully percent-encoded as url, followed by the five cookies in a fixed order:
    // TS, HTS, HM_CU, PROF, ALID.
    const QString expected = server.origin() + QStringLiteral("/accounts/cookielogin.do?url=")
                             + QStringLiteral("http%3A%2F%2Fcloud.example%2Fpage%3Fa%3D1%26b%3D2%20c")
                             + QStringLiteral("&TS=cookie-ts-value&HTS=cookie-hts-value&HM_CU=cookie-hm_cu-value")
                             + (dropProf ? QStringLiteral("&PROF=") : QStringLiteral("&PROF=cookie-prof-value"))
                             + QStringLiteral("&ALID=cookie-alid-value");
    QCOMPARE(opened, expected);
}

void TestTavoSessionKeepAlive::proxyCredential_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("readable");
    QTest::newRow("empty") << 0 << true;
    QTest::newRow("127 bytes") << 127 << true;
    // 127 bytes still read back; 128 bytes are saved but cannot be read, and the load logs a lost
    // credential.
    QTest::newRow("128 bytes") << 128 << false;
}

void TestTavoSessionKeepAlive::proxyCredential()
{
    QFETCH(int, length);
    QFETCH(bool, readable);
    const QString password = QString(length, QLatin1Char('p'));
    TavoSession *session = TavoSession::instance();
    session->saveProxyCredential(QStringLiteral("proxy-user"), password);
    // A fresh store reads from disk, so the proxy id was saved.
    QCOMPARE(ConfigStore().value(QStringLiteral("ProxyId")), QStringLiteral("proxy-user"));
    log->clear();
    QString user;
    // Preset so a failed load that leaves read unchanged is not taken for success; read is only
    // compared when readable.
    QString read = QStringLiteral("left over");
    QCOMPARE(session->loadProxyCredential(user, read), readable);
    // The user name comes back even when the password cannot be read.
    QCOMPARE(user, QStringLiteral("proxy-user"));
    if (readable)
        QCOMPARE(read, password);
    QCOMPARE(log->linesContaining(QStringLiteral("proxy lost credential")).size(), readable ? 0 : 1);
}

void TestTavoSessionKeepAlive::loadTokenWithoutDevice()
{
    loginOk();
    const QString device = setting(QStringLiteral("UUID"));
    // Clears the device id while the token is still stored. The id is put back at the end so later
    // tests keep it.
    ConfigStore::instance()->setValue(QStringLiteral("UUID"), QString());
    log->clear();
    QString token;
    QVERIFY(!TavoSession::instance()->loadToken(token));
    // Failing for lack of a device id writes no log line at all.
    QVERIFY(log->lines().isEmpty());
    ConfigStore::instance()->setValue(QStringLiteral("UUID"), device);
}

TAVO_TEST_MAIN(TestTavoSessionKeepAlive)
#include "tst_tavosession_keepalive.moc"
