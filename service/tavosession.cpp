/*
 * Runs the client's login session. Each login builds a percent-encoded form, posts it through the
 * session's own manager, blocks in a nested wait, and turns the reply's network error and
 * X-TavoLogin-Error header into a result and a text for the user. readReplyStatus records those
 * values and applyOutcome maps them. A successful token login stores the new token as "ATV", drops
 * legacy credential rows, stamps the update time and starts the keep-alive timer. The session is
 * one process-wide object whose cookie jar other managers borrow; its manager is released together
 * with the application object.
 */
#include "service/tavosession.h"

#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "service/basestoreqt.h"
#include "service/credentialstore.h"
#include "store/configstore.h"
#include "store/jsonreader.h"
#include "store/syncdatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QThread>
#include <QNetworkReply>
#include <QUuid>
#include <QVariantMap>

namespace {

// The first three characters of this header are read as the numeric login code; the full value
// appears in the unknown-error text.
const char kErrorHeader[] = "X-TavoLogin-Error";

// Texts for the user; the wizard and the start-up controller show them.
const char kNotLoggedIn[] = "로그인 안됨";
const char kNoNetworkCode[] = "인터넷이 연결되지 않았습니다. (%1)";
const char kNoNetwork[] = "인터넷이 연결되지 않았습니다.";
const char kMaintenance[] = "로그인 시스템 점검 중 입니다.";
const char kWrongCredentials[] = "아이디 또는 비밀번호를 확인하세요.";
const char kBlocked[] = "로그인 실패로 임시 차단되었습니다.";
const char kUnknown[] = "알 수 없는 오류가 발생하였습니다.( %1, %2 )";
const char kEnterCredentials[] = "아이디 또는 비밀번호를 입력하세요.";
const char kNoUuid[] = "UUID값 생성에 실패 하였습니다.";
const char kDamagedCredential[] = "인증 정보 값이 손상 되었습니다.";
const char kNoAnswer[] = "로그인 서버의 응답이 없습니다.";
const char kBadToken[] = "올바른 인증 토큰 값이 아닙니다.";

// The texts are UTF-8 source bytes, so they must be read with fromUtf8.
QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// Qt's network errors below 200 are connection and proxy failures; from 200
// on they come from an HTTP status, and then the error header decides.
bool isConnectionError(int error) { return error >= 1 && error <= 199; }

// Lets releaseNetwork, a static post routine without an object, reach the single session; the
// destructor clears it.
TavoSession *liveSession = nullptr;

} // namespace

TavoSession::TavoSession()
    : sessionManager(std::make_unique<QNetworkAccessManager>()),
      lastErrorText(text(kNotLoggedIn))
{
    // setCookieJar gives the manager ownership of the jar; clearing the parent right after keeps
    // the jar a plain member, so resetting the manager does not delete it.
    sessionManager->setCookieJar(&cookieJar);
    cookieJar.setParent(nullptr);
    connect(sessionManager.get(), &QNetworkAccessManager::sslErrors, this, &TavoSession::sslErrors);
    liveSession = this;
    // Without an application object no post routine is registered, and the manager is released
    // only by the destructor.
    if (QCoreApplication::instance())
        qAddPostRoutine(&TavoSession::releaseNetwork);
}

TavoSession::~TavoSession()
{
    releaseNetwork();
    liveSession = nullptr;
}

// The session belongs to the application's thread when there is one: its
// keep-alive timer and queued restarts need that thread's event loop, and
// the first caller may be the sync or push thread.
TavoSession *TavoSession::instance()
{
    // A function-local static: the language makes its construction thread-safe, and the lambda
    // below runs once after it.
    static TavoSession session;
    static const bool placed = [] {
        QThread *main = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
        // The manager and the jar have no parent link to the session, so each is moved on its own;
        // otherwise they would stay on the first caller's thread.
        if (main && session.thread() != main) {
            session.moveToThread(main);
            session.sessionManager->moveToThread(main);
            session.cookieJar.moveToThread(main);
        }
        return true;
    }();
    Q_UNUSED(placed);
    return &session;
}

// Runs from the application object's destructor; afterwards every request
// of the session fails as one that got no reply.
void TavoSession::releaseNetwork()
{
    if (!liveSession)
        return;
    // The timer stops first so that no keep-alive fires without a manager; afterwards postForm
    // returns null, which sendLoginForm reports with the no-network text.
    liveSession->keepAliveTimer.stop();
    liveSession->sessionManager.reset();
}

void TavoSession::shareCookieJar(QNetworkAccessManager *manager)
{
    if (!manager)
        return;
    // Callers may be on any thread; the lock keeps each attach-and-reparent step whole.
    QMutexLocker locker(&jarMutex);
    manager->setCookieJar(&cookieJar);
    // The manager adopts a jar of its own thread; take it back so that the
    // manager's destruction leaves the session's jar alone.
    if (cookieJar.parent() == manager)
        cookieJar.setParent(nullptr);
}

void TavoSession::setStartupControl(StartupControl *control)
{
    startupControl = control;
}

void TavoSession::setLimits(const Limits &newLimits)
{
    limits = newLimits;
    // A running timer restarts so that the new interval applies at once; a stopped timer stays
    // stopped until startKeepAlive.
    if (keepAliveTimer.isActive())
        keepAliveTimer.start(limits.keepAliveMs, this);
}

// The login server's certificate is checked as any other: the errors are
// logged and the request fails. A session on an unverified connection would
// hand the password and the token to whoever answers.
void TavoSession::sslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    QString running;
    for (const QSslError &error : errors) {
        if (!running.isEmpty())
            running += QStringLiteral(", ");
        running += error.errorString();
        qWarning("TavoSession sslErrors (%s)", running.toUtf8().constData());
    }
}

QByteArray TavoSession::encode(const QString &value)
{
    // Percent-encodes the UTF-8 bytes, so a '&' or '=' inside a value cannot split the form; e.g.
    // "a&b" becomes "a%26b".
    return value.toUtf8().toPercentEncoding();
}

QString TavoSession::loginServerUrl(const QString &path) const
{
    return ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::LoginServerUrl)) + path;
}

QNetworkReply *TavoSession::postForm(const QString &url, const FormFields &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        if (!body.isEmpty())
            body += '&';
        // Names are joined as they are; the values arrive already encoded.
        body += field.first + '=' + field.second;
    }
    QNetworkRequest request = makeNetworkRequest(QUrl(url));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = sessionManager ? sessionManager->post(request, body) : nullptr;
    // The form body is zeroed once post has been called, as sendLoginForm does with the fields.
    body.fill('\0');
    return reply;
}

// Posts a login form and waits for the answer. The form's secrets are wiped
// as soon as they are sent; null (with the user's text set) when nothing came.
QNetworkReply *TavoSession::sendLoginForm(const QString &path, FormFields &fields)
{
    QNetworkReply *reply = postForm(loginServerUrl(path), fields);
    for (auto &field : fields)
        field.second.fill('\0');
    if (!reply) {
        lastErrorText = text(kNoNetwork);
        return nullptr;
    }
    // On a timeout the reply is aborted and scheduled for deletion, so a caller never receives an
    // unfinished reply.
    if (!waitForReply(reply, limits.loginMs)) {
        release(reply);
        lastErrorText = text(kNoAnswer);
        return nullptr;
    }
    return reply;
}

bool TavoSession::waitForReply(QNetworkReply *reply, int limitMs)
{
    // The count drops again whether or not the reply finished.
    ++activeWaits;
    NetworkReplyWait wait(reply);
    const bool finished = wait.wait(limitMs);
    --activeWaits;
    return finished;
}

void TavoSession::release(QNetworkReply *reply)
{
    if (!reply)
        return;
    // An unfinished reply is aborted first; deleteLater then leaves its deletion to the event
    // loop.
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

bool TavoSession::ensureDeviceId(QString &deviceId, bool &isNew)
{
    ConfigStore *settings = ConfigStore::instance();
    // The device id is made once and kept in the settings; isNew makes tokenLogin ask for a new
    // token instead of sending a stored one.
    deviceId = settings->value(QStringLiteral("UUID"));
    isNew = false;
    if (!deviceId.isEmpty())
        return true;
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull()) {
        qWarning("Can't create UUID");
        lastErrorText = text(kNoUuid);
        return false;
    }
    deviceId = uuid.toString(QUuid::WithoutBraces);
    settings->setValue(QStringLiteral("UUID"), deviceId);
    // The id is saved at once, so a later start reuses it even if this login fails.
    settings->save();
    isNew = true;
    return true;
}

void TavoSession::readReplyStatus(QNetworkReply *reply, QByteArray &errorHeader)
{
    lastNetworkError = int(reply->error());
    // Without the header, lastLoginErrorCode keeps its earlier value, which both logins reset to
    // 0; e.g. a header "406 ..." gives 406.
    errorHeader = reply->rawHeader(kErrorHeader);
    if (!errorHeader.isEmpty())
        lastLoginErrorCode = errorHeader.left(3).toInt();
}

bool TavoSession::applyOutcome(const QByteArray &errorHeader)
{
    const int code = lastLoginErrorCode;
    // Connection errors outrank any code; e.g. network error 3 gives the no-network text ending
    // "(3)".
    if (isConnectionError(lastNetworkError)) {
        lastErrorText = text(kNoNetworkCode).arg(lastNetworkError);
        return false;
    }
    // Only 200 succeeds; a reply without the header keeps code 0 and gets the unknown-error text
    // with the network error and an empty header.
    if (code == 200) {
        lastErrorText.clear();
        return true;
    }
    if (code == 203)
        lastErrorText = text(kMaintenance);
    else if (code == 400 || code == 404 || code == 405)
        lastErrorText = text(kWrongCredentials);
    else if (code == 406 || code == 407 || code == 408)
        lastErrorText = text(kBlocked);
    else
        lastErrorText = text(kUnknown).arg(lastNetworkError).arg(QString::fromUtf8(errorHeader));
    return false;
}

void TavoSession::startKeepAlive()
{
    keepAliveTimer.start(limits.keepAliveMs, this);
}

bool TavoSession::tokenLogin(const QString &id, const QString &password, bool ipSecurity)
{
    QString deviceId;
    bool newDevice = false;
    if (!ensureDeviceId(deviceId, newDevice))
        return false;
    lastNetworkError = 0;
    lastLoginErrorCode = 0;
    lastErrorText.clear();

    // A password always creates a token, and so does a device id made just now, which then takes
    // its password from the stored login credential.
    const bool createToken = !password.isEmpty() || newDevice;
    FormFields fields {{"id", encode(id)}};
    if (createToken) {
        QString secret = password;
        if (secret.isEmpty()) {
            lastErrorText = text(kDamagedCredential);
            qWarning("password is empty");
            QString storedId;
            // If the stored credential cannot be read, the login ends with false.
            if (!loadLoginCredential(storedId, secret))
                return false;
        }
        fields.append({"pw", encode(secret)});
        // Local copies are zeroed once encoded; sendLoginForm wipes the encoded values in fields.
        secret.fill(QChar(0));
    } else {
        QString token;
        if (!loadToken(token)) {
            lastErrorText = text(kDamagedCredential);
            qWarning("Decrypt fail auth token");
            return false;
        }
        fields.append({"authtoken", encode(token)});
        token.fill(QChar(0));
    }
    fields.append({"udid", encode(deviceId)});
    fields.append({"url", ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::LoginReturnUrl)).toLatin1()});
    // slogin sends the ipSecurity choice as "2" when set and "1" otherwise.
    fields.append({QByteArray("slogin"), QByteArray(ipSecurity ? "2" : "1")});

    // createToken picks the endpoint as well as the pw or authtoken field.
    const QString path = createToken ? QStringLiteral("/accounts/pccreateauthtoken.do")
                                     : QStringLiteral("/accounts/pcauthtoken.do");
    QNetworkReply *reply = sendLoginForm(path, fields);
    if (!reply)
        return false;
    QByteArray errorHeader;
    readReplyStatus(reply, errorHeader);
    // The first row of the outcome table goes before the body is read: a
    // login that never reached the server has no body, and the user must
    // hear about the network, not about a wrong password.
    if (isConnectionError(lastNetworkError)) {
        release(reply);
        return applyOutcome(errorHeader);
    }

    QByteArray body = reply->readAll();
    release(reply);
    // The body is cut at its first NUL byte before parsing.
    const int end = body.indexOf('\0');
    bool parsed = false;
    const QVariant json = JsonReader::parse(QString::fromUtf8(end < 0 ? body : body.left(end)), parsed);
    body.fill('\0');
    if (!parsed) {
        lastErrorText = text(kBadToken);
        return false;
    }
    // A parsed body without an authToken counts as wrong credentials before the header is
    // consulted.
    QString token = json.toMap().value(QStringLiteral("authToken")).toString();
    if (token.isEmpty()) {
        lastErrorText = text(kWrongCredentials);
        return false;
    }
    // The header decides last: a token in a reply whose code is not 200 still fails with that
    // code's text.
    const bool ok = applyOutcome(errorHeader);
    if (ok)
        finishTokenLogin(id, token);
    token.fill(QChar(0));
    return ok;
}

void TavoSession::finishTokenLogin(const QString &id, const QString &token)
{
    startKeepAlive();
    lastErrorText.clear();
    loggedInUserId = id;

    QByteArray plain = token.toUtf8();
    BaseStoreQt store;
    // The token goes to protect with the store and the entry name "ATV", the entry that loadToken
    // reads back.
    protect(reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()), &store, "ATV", nullptr);
    plain.fill('\0');

    ConfigStore *settings = ConfigStore::instance();
    SyncDatabase *database = SyncDatabase::instance();
    int legacyRows = 0;
    // Legacy credential rows are deleted only when some exist, and "cred" is removed from the
    // settings only when that deletion succeeds.
    if (database->countCredentialRows(legacyRows) && legacyRows > 0 && database->deleteCredentialRows()) {
        settings->remove(QStringLiteral("cred"));
        settings->save();
    }
    // Records the time of this token update as epoch milliseconds.
    settings->setValue(QStringLiteral("TimeUpdateToken"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    settings->save();
}

bool TavoSession::login(const QString &id, const QString &password, bool ipSecurity)
{
    lastNetworkError = 0;
    lastLoginErrorCode = 0;
    // Both values must be present, or no request is sent.
    if (id.isEmpty() || password.isEmpty()) {
        lastErrorText = text(kEnterCredentials);
        return false;
    }
    lastErrorText.clear();
    FormFields fields {
        {"id", encode(id)},
        {"pw", encode(password)},
        {"url", ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::LoginReturnUrl)).toLatin1()},
        {"slogin", QByteArray(ipSecurity ? "2" : "1")},
    };
    QNetworkReply *reply = sendLoginForm(QStringLiteral("/accounts/login.do"), fields);
    if (!reply)
        return false;
    QByteArray errorHeader;
    readReplyStatus(reply, errorHeader);
    // The body is never read here; only the network error and the header decide.
    release(reply);
    if (!applyOutcome(errorHeader))
        return false;
    // Starts the same keep-alive as a token login but stores no token and no credential.
    startKeepAlive();
    lastErrorText.clear();
    loggedInUserId = id;
    return true;
}
