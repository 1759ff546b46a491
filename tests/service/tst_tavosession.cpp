/*
 * Drives the TavoSession singleton through token and password logins against a local LoginStandIn
 * server, and checks the result, error text, error code and network error for each outcome. Every
 * slot shares one session, one config store, one machine and one server, so order matters.
 * firstStartWithoutCredentials is declared first and relies on no device id existing yet. Later
 * slots rely on the machine properties being put back after they change them. init resets the
 * server's forced header, its maintenance flag, its request log and the configured login URL
 * before every slot. Each password, cookie value, machine property and issued token is gathered in
 * secrets, and cleanupTestCase fails if any of them shows up in the captured log.
 */
#include "service/basestoreqt.h"
#include "service/credentialstore.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/logcapture.h"
#include "support/testenvironment.h"

#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTcpServer>

// Token and password logins against the login server stand-in: the outcome
// table, the forms on the wire, the device id, the stored token and the
// legacy password, and what never reaches the log.

namespace {

const QString kUser = QStringLiteral("user01");
// Holds an ampersand, a space, an equals sign and a non-ASCII letter, so the form encoding is
// exercised: on the wire it must read pa%26ss%20w%C3%B6rd%3D1.
const QString kPassword = QStringLiteral("pa&ss wörd=1");

// Reads the shared ConfigStore instance, the same one the session writes, so values not yet saved
// to disk are seen too.
QString setting(const QString &key) { return ConfigStore::instance()->value(key); }

// A port with nothing listening on it.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port. The server closes when this function
    // returns, so a later connection to that port is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Writes plain under name through protect with a fresh BaseStoreQt.
// newDeviceFallsBackToLegacyPassword uses it to plant the "cred" entry that the token login may
// fall back to.
void storeEntry(const char *name, const QByteArray &plain)
{
    BaseStoreQt store;
    protect(reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()), &store, name, nullptr);
}

} // namespace

class TestTavoSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void firstStartWithoutCredentials();
    void outcomeTable_data();
    void outcomeTable();
    void tokenLoginFailures_data();
    void tokenLoginFailures();
    void untrustedCertificate();
    void tokenLoginStoresToken();
    void storedTokenLogin();
    void newDeviceFallsBackToLegacyPassword();
    void passwordLoginNeedsBoth_data();
    void passwordLoginNeedsBoth();

private:
    // Calls tokenLogin or login for kUser with the same password and a third argument of true, so
    // one table row can cover both forms.
    bool runLogin(bool tokenForm, const QString &password);

    // Built in initTestCase: QTest installs its own log handler when the
    // run starts, and the capture must sit in front of it.
    std::unique_ptr<LogCapture> log;
    // Supplies the machine properties that reading the stored token depends on. Changing any of
    // them can leave the token unreadable, as storedTokenLogin shows.
    FakeMachine machine;
    LoginStandIn server;
    // Every value that must never reach the log. initTestCase fills it, some tests add to it, and
    // cleanupTestCase checks it.
    QStringList secrets;
};

void TestTavoSession::initTestCase()
{
    log = std::make_unique<LogCapture>();
    // Makes the test authority trusted so the HTTPS server's certificate verifies.
    // untrustedCertificate removes it again for one request.
    HttpStandIn::trustTestAuthority();
    // The config must exist, with the server's entries, before the session is first used below.
    QVERIFY(writeDefaultConfig(server.configEntries()));
    machine.install();
    server.addAccount(kUser, kPassword);
    TavoSession::Limits limits;
    limits.loginMs = 60000;   // a test of the limit itself shortens it
    TavoSession::instance()->setLimits(limits);
    // The password is listed both raw and percent-encoded, since the form carries the encoded
    // text. legacy-secret is the password newDeviceFallsBackToLegacyPassword plants.
    secrets << kPassword << QString::fromLatin1(QUrl::toPercentEncoding(kPassword)) << QStringLiteral("legacy-secret");
    for (const char *cookie : {"TS", "HTS", "HM_CU", "PROF", "ALID"})
        secrets << QString::fromLatin1(LoginStandIn::cookieValue(cookie));
    // Machine properties 0 to 6: the same range that storedTokenLogin and forgetAccount change.
    for (int j = 0; j < 7; ++j)
        secrets << QString::fromLatin1(machine.text(j));
}

void TestTavoSession::init()
{
    server.http().clearRequests();
    // Drops any header forced by an outcomeTable row, so the server answers with its own header
    // again.
    server.forceErrorHeader(std::nullopt);
    server.setMaintenance(false);
    // outcomeTable and untrustedCertificate point the session elsewhere; this points it back at
    // this server.
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl), server.origin());
}

// Nothing of a secret may reach the log over the whole run.
void TestTavoSession::cleanupTestCase()
{
    // The capture hands logging back while QTest's handler still exists,
    // also when a check below fails; ended later, it would reinstall a
    // handler that is gone.
    const auto endCapture = qScopeGuard([this] { log.reset(); });
    // Issued tokens are only known once every login has run, so they are added here rather than in
    // initTestCase.
    secrets << server.issuedTokens();
    for (const QString &secret : std::as_const(secrets)) {
        const QStringList lines = log->linesContaining(secret);
        // Puts the first offending line in the failure message; value(0) gives an empty string
        // when nothing matched.
        QVERIFY2(lines.isEmpty(), qPrintable(QStringLiteral("logged: ") + lines.value(0)));
    }
}

bool TestTavoSession::runLogin(bool tokenForm, const QString &password)
{
    TavoSession *session = TavoSession::instance();
    return tokenForm ? session->tokenLogin(kUser, password, true) : session->login(kUser, password, true);
}

// Runs first: no device id yet, no password and no legacy credential.
void TestTavoSession::firstStartWithoutCredentials()
{
    // The device id does not exist before the first token login; the failed login below creates
    // it.
    QVERIFY(setting(QStringLiteral("UUID")).isEmpty());
    // Before any login attempt, lastError already holds a text rather than being empty.
    QCOMPARE(TavoSession::instance()->lastError(), QStringLiteral("로그인 안됨"));
    // With no password, no stored token and no legacy credential, the login fails before sending
    // anything; the request count of zero confirms this.
    QVERIFY(!TavoSession::instance()->tokenLogin(kUser, QString(), true));
    QCOMPARE(TavoSession::instance()->lastError(), QStringLiteral("인증 정보 값이 손상 되었습니다."));
    QCOMPARE(server.http().requestCount(), 0);

    const QString device = setting(QStringLiteral("UUID"));
    // 36 characters is a UUID in text form, 32 hex digits and four hyphens. The check below shows
    // the braces QUuid::toString would add are removed.
    QCOMPARE(device.size(), 36);
    QVERIFY(!device.contains(QLatin1Char('{')) && !device.contains(QLatin1Char('}')));
    // A new ConfigStore reads from disk, so this shows the id was saved and not only held in
    // memory.
    QCOMPARE(ConfigStore().value(QStringLiteral("UUID")), device);   // saved
    QVERIFY(!TavoSession::instance()->isKeepAliveActive());
}

// Each case is added once per form, giving names such as "token: 203 maintenance". forcedHeader
// replaces the server's X-TavoLogin-Error answer. code is the number the session takes from the
// start of that header, e.g. "405 x" gives 405 and "" gives 0.
void TestTavoSession::outcomeTable_data()
{
    QTest::addColumn<bool>("tokenForm");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("forcedHeader");   // "-": the server's own
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("code");

    const QString wrong = QStringLiteral("아이디 또는 비밀번호를 확인하세요.");
    for (bool tokenForm : {false, true}) {
        const char *form = tokenForm ? "token" : "password";
        auto row = [form](const char *name) -> QTestData & { return QTest::addRow("%s: %s", form, name); };
        // With the right password and the server's own header, the login succeeds with code 200
        // and an empty error.
        row("200") << tokenForm << kPassword << QByteArray("-") << false << true << QString() << 200;
        row("203 maintenance") << tokenForm << kPassword << QByteArray("203 maintenance") << false << false
                               << QStringLiteral("로그인 시스템 점검 중 입니다.") << 203;
        // A wrong password with the server's own header gives code 404 and the same text as row
        // 405.
        row("wrong password") << tokenForm << QStringLiteral("nope") << QByteArray("-") << false << false << wrong
                              << 404;
        row("405") << tokenForm << kPassword << QByteArray("405 x") << false << false << wrong << 405;
        // 406 and 408 share one text; a bare number with no reason after it is enough, as the 408
        // row shows.
        row("blocked 406") << tokenForm << kPassword << QByteArray("406 blocked") << false << false
                           << QStringLiteral("로그인 실패로 임시 차단되었습니다.") << 406;
        row("blocked 408") << tokenForm << kPassword << QByteArray("408") << false << false
                           << QStringLiteral("로그인 실패로 임시 차단되었습니다.") << 408;
        // An empty header gives code 0 and the generic text with nothing after the comma. An
        // unknown code such as 999 keeps its code but echoes the whole header in the text.
        row("missing header") << tokenForm << kPassword << QByteArray("") << false << false
                              << QStringLiteral("알 수 없는 오류가 발생하였습니다.( 0,  )") << 0;
        row("other code") << tokenForm << kPassword << QByteArray("999 odd answer") << false << false
                          << QStringLiteral("알 수 없는 오류가 발생하였습니다.( 0, 999 odd answer )") << 999;
        // outcomeTable points this row at a closed port. The session then reports network error 1
        // and code 0, and reaches no server at all.
        row("connection refused") << tokenForm << kPassword << QByteArray("-") << true << false
                                  << QStringLiteral("인터넷이 연결되지 않았습니다. (1)") << 0;
    }
}

void TestTavoSession::outcomeTable()
{
    QFETCH(bool, tokenForm);
    QFETCH(QString, password);
    QFETCH(QByteArray, forcedHeader);
    QFETCH(bool, refused);
    QFETCH(bool, result);
    QFETCH(QString, error);
    QFETCH(int, code);
    // "-" leaves the server answering with its own header.
    if (forcedHeader != "-")
        server.forceErrorHeader(forcedHeader);
    if (refused) {
        // Set after init has already restored the server URL, so only this row goes to the closed
        // port.
        ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl),
                                          QStringLiteral("https://127.0.0.1:%1").arg(closedPort()));
    }
    TavoSession *session = TavoSession::instance();
    QCOMPARE(runLogin(tokenForm, password), result);
    QCOMPARE(session->lastError(), error);
    QCOMPARE(session->loginErrorCode(), code);
    // Every other row reaches the server, so its network error must stay 0.
    QCOMPARE(session->networkError(), refused ? 1 : 0);
    if (result) {
        QCOMPARE(session->userId(), kUser);
        // A successful login of either form starts the keep-alive.
        QVERIFY(session->isKeepAliveActive());
    }
}

void TestTavoSession::tokenLoginFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("stall");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    // A reply without an authToken fails as a wrong password, even when the header says 200 OK.
    QTest::newRow("no token, whatever the header") << 200 << QByteArray("200 OK") << QByteArray("{\"result\":1}")
                                                   << false << false
                                                   << QStringLiteral("아이디 또는 비밀번호를 확인하세요.");
    QTest::newRow("not JSON") << 200 << QByteArray("200 OK") << QByteArray("<html>") << false << false
                              << QStringLiteral("올바른 인증 토큰 값이 아닙니다.");
    // A stalled reply with no header. tokenLoginFailures shortens the login limit to 500 ms for
    // this row only.
    QTest::newRow("no answer in time") << 200 << QByteArray() << QByteArray() << true << false
                                       << QStringLiteral("로그인 서버의 응답이 없습니다.");
    // Status 500 with a 200 OK header and a token still succeeds: the header decides, not the HTTP
    // status.
    QTest::newRow("HTTP error status, the header decides")
        << 500 << QByteArray("200 OK") << QByteArray("{\"authToken\":\"token-from-500\"}") << false << true
        << QString();
}

void TestTavoSession::tokenLoginFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(bool, stall);
    QFETCH(bool, result);
    QFETCH(QString, error);
    StandInReply reply = stall ? StandInReply::stalled() : StandInReply::json(body);
    reply.status = status;
    if (!header.isEmpty())
        reply.header("X-TavoLogin-Error", header);
    // Queues this reply for the next POST to the path that creates a token.
    server.http().once("POST", QStringLiteral("/accounts/pccreateauthtoken.do"), reply);
    // Listed so cleanupTestCase checks that the token from the 500 row never reaches the log.
    secrets << QStringLiteral("token-from-500");

    TavoSession *session = TavoSession::instance();
    TavoSession::Limits limits = session->currentLimits();
    const TavoSession::Limits saved = limits;
    // Only the stall row shortens the limit, from 60 s to 500 ms. The saved limits are put back
    // right after the call, whatever its result, so later tests keep 60 s.
    if (stall)
        limits.loginMs = 500;
    session->setLimits(limits);
    const bool ok = session->tokenLogin(kUser, kPassword, false);
    session->setLimits(saved);
    // Closes the stalled connection so it does not linger into the next test.
    server.http().dropConnections();
    QCOMPARE(ok, result);
    QCOMPARE(session->lastError(), error);
}

// The client checks the login server's certificate as any other; the test
// authority is taken away for one request to a fresh server.
void TestTavoSession::untrustedCertificate()
{
    LoginStandIn stranger;
    stranger.addAccount(kUser, kPassword);
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::LoginServerUrl), stranger.origin());
    const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    QSslConfiguration plain = trusting;
    // Keeps only the system CA certificates, which drops the test authority from the default
    // configuration that new connections take.
    plain.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(plain);
    // Clears the log so the sslErrors line checked below can only come from this login.
    log->clear();
    const bool ok = TavoSession::instance()->login(kUser, kPassword, false);
    // The trusting configuration is restored before any check, so a failing check cannot leave
    // later tests without the test authority.
    QSslConfiguration::setDefaultConfiguration(trusting);

    QVERIFY(!ok);
    // A certificate that cannot be verified shows as network error 6, with the same text pattern
    // as error 1.
    QCOMPARE(TavoSession::instance()->networkError(), 6);
    QCOMPARE(TavoSession::instance()->lastError(), QStringLiteral("인터넷이 연결되지 않았습니다. (6)"));
    QVERIFY(!log->linesContaining(QStringLiteral("TavoSession sslErrors (")).isEmpty());
    QVERIFY2(stranger.http().requests().isEmpty(), "no form may reach an unverified server");
}

void TestTavoSession::tokenLoginStoresToken()
{
    // Lower bound for the TimeUpdateToken check below, which is in milliseconds since the epoch.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    TavoSession *session = TavoSession::instance();
    QVERIFY(session->tokenLogin(kUser, kPassword, false));
    QCOMPARE(session->lastError(), QString());
    QVERIFY(session->isKeepAliveActive());
    // After a token login the keep-alive period is 600000 ms, ten minutes.
    QCOMPARE(session->currentLimits().keepAliveMs, 600000);

    const StandInRequest request = server.http().lastRequest();
    QCOMPARE(request.path, QStringLiteral("/accounts/pccreateauthtoken.do"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(request.header("User-Agent").startsWith("TavoCloud/"));
    // The whole body must match byte for byte, in this order: id, percent-encoded pw, the device
    // id as udid, the configured return URL, and slogin=1.
    const QByteArray expected = "id=user01&pw=" + QUrl::toPercentEncoding(kPassword) + "&udid="
                                + setting(QStringLiteral("UUID")).toLatin1() + "&url="
                                + setting(QString::fromLatin1(ConfigKey::LoginReturnUrl)).toLatin1() + "&slogin=1";
    QCOMPARE(request.body, expected);
    // Checks that the expected body itself holds the encoded password: & as %26, space as %20, ö
    // as its UTF-8 bytes %C3%B6, and = as %3D.
    QVERIFY(expected.contains("pw=pa%26ss%20w%C3%B6rd%3D1"));

    const QString token = server.issuedToken(kUser);
    QString stored;
    QVERIFY(session->loadToken(stored));
    QCOMPARE(stored, token);
    // The stored ATV entry must not contain the token's hex form.
    QVERIFY(!setting(QStringLiteral("ATV")).contains(QString::fromLatin1(token.toUtf8().toHex())));
    const qint64 updated = setting(QStringLiteral("TimeUpdateToken")).toLongLong();
    QVERIFY(updated >= before && updated <= QDateTime::currentMSecsSinceEpoch());
    // A fresh store reads from disk, showing both the time and the ATV_KS6 entry were saved.
    ConfigStore reloaded;
    QCOMPARE(reloaded.value(QStringLiteral("TimeUpdateToken")), QString::number(updated));
    QVERIFY(!reloaded.value(QStringLiteral("ATV_KS6")).isEmpty());
}

void TestTavoSession::storedTokenLogin()
{
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, false));
    server.http().clearRequests();
    // With an empty password the session uses its stored token on pcauthtoken.do with slogin=2,
    // and sends no pw field.
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, QString(), true));
    const StandInRequest request = server.http().lastRequest();
    QCOMPARE(request.path, QStringLiteral("/accounts/pcauthtoken.do"));
    const QUrlQuery form = request.form();
    QCOMPARE(form.queryItemValue(QStringLiteral("authtoken")), server.issuedToken(kUser));
    QCOMPARE(form.queryItemValue(QStringLiteral("slogin")), QStringLiteral("2"));
    QVERIFY(!form.hasQueryItem(QStringLiteral("pw")));

    // Three machine properties changed: the token cannot be read back.
    machine.set(2, "16 GiB more");
    machine.set(4, "another system");
    machine.set(5, "another adapter");
    server.http().clearRequests();
    // With the token unreadable, this fails before any request, giving the same error as the first
    // start without credentials.
    QVERIFY(!TavoSession::instance()->tokenLogin(kUser, QString(), true));
    QCOMPARE(TavoSession::instance()->lastError(), QStringLiteral("인증 정보 값이 손상 되었습니다."));
    QCOMPARE(server.http().requestCount(), 0);
    // Puts properties 2, 4 and 5 back to their "machine property N" values so later tests can read
    // the token again.
    for (int j : {2, 4, 5})
        machine.set(j, "machine property " + QByteArray::number(j));
}

// Only a new device id makes the token login reach for the password that
// earlier releases stored; a success then removes it for good.
void TestTavoSession::newDeviceFallsBackToLegacyPassword()
{
    server.addAccount(QStringLiteral("legacy"), QStringLiteral("legacy-secret"));
    // Plants the legacy password under "cred". Clearing the device id below makes the next token
    // login see a new device.
    storeEntry("cred", "legacy-secret");
    ConfigStore::instance()->setValue(QStringLiteral("UUID"), QString());
    QVERIFY(ConfigStore::instance()->save());
    int rows = 0;
    QVERIFY(SyncDatabase::instance()->countCredentialRows(rows));
    // Storing the legacy entry leaves 15 credential rows in the sync database.
    QCOMPARE(rows, 15);

    // The account is "legacy" and the password is empty, so the only password available is the
    // planted one.
    QVERIFY(TavoSession::instance()->tokenLogin(QStringLiteral("legacy"), QString(), false));
    QCOMPARE(server.http().lastRequest().path, QStringLiteral("/accounts/pccreateauthtoken.do"));
    // The legacy password goes out as pw in a create-token request.
    QCOMPARE(server.http().lastRequest().form().queryItemValue(QStringLiteral("pw")), QStringLiteral("legacy-secret"));
    QVERIFY(SyncDatabase::instance()->countCredentialRows(rows));
    // After the success, the credential rows and both the "cred" and "cred_KS0" settings are gone.
    QCOMPARE(rows, 0);
    QVERIFY(setting(QStringLiteral("cred")).isEmpty());
    QVERIFY(setting(QStringLiteral("cred_KS0")).isEmpty());
    secrets << server.issuedToken(QStringLiteral("legacy"));
}

void TestTavoSession::passwordLoginNeedsBoth_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("password");
    QTest::newRow("no password") << kUser << QString();
    QTest::newRow("no id") << QString() << kPassword;
}

void TestTavoSession::passwordLoginNeedsBoth()
{
    QFETCH(QString, id);
    QFETCH(QString, password);
    // An empty id or an empty password fails with one text before any request is sent.
    QVERIFY(!TavoSession::instance()->login(id, password, true));
    QCOMPARE(TavoSession::instance()->lastError(), QStringLiteral("아이디 또는 비밀번호를 입력하세요."));
    QCOMPARE(server.http().requestCount(), 0);
}

TAVO_TEST_MAIN(TestTavoSession)
#include "tst_tavosession.moc"
