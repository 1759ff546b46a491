/*
 * Sends API requests through a network manager owned by each object, which shares the session's
 * cookie jar, and then waits for and classifies each reply. get and post build requests from the
 * process-wide API host plus a path. checkReply waits in a nested event loop until the reply
 * finishes, the timeout passes or interrupt() fires. It then records the network error and HTTP
 * status, and turns a 550 into a serviceUnavailable signal. readJson and readJsonMap add body
 * reading and JSON parsing on top. The host and its prefix are statics guarded by one mutex.
 */
#include "service/syncprotocol.h"

#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "service/runcel.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/jsonreader.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>

// The core of the client: URLs, sending, the reply check and JSON. The
// request catalogue lives in syncprotocol_*.cpp.

namespace {

// Guards both process-wide strings; the constructor also holds it, so its empty check and its fill
// from settings happen as one step.
QMutex hostMutex;

QString &apiHostValue()
{
    static QString value;
    return value;
}

QString &hostPrefixValue()
{
    static QString value;
    return value;
}

// Text that does not match the twelve-digit pattern gives an invalid QDateTime, which is passed on
// in the signal as it is.
QDateTime maintenanceTime(const QByteArray &text)
{
    return QDateTime::fromString(QString::fromUtf8(text), QStringLiteral("yyyyMMddHHmm"));
}

} // namespace

QString SyncProtocol::apiHost()
{
    QMutexLocker locker(&hostMutex);
    return apiHostValue();
}

void SyncProtocol::setApiHost(const QString &host)
{
    QMutexLocker locker(&hostMutex);
    apiHostValue() = host;
}

QString SyncProtocol::hostPrefix()
{
    QMutexLocker locker(&hostMutex);
    return hostPrefixValue();
}

void SyncProtocol::setHostPrefix(const QString &prefix)
{
    QMutexLocker locker(&hostMutex);
    hostPrefixValue() = prefix;
}

SyncProtocol::SyncProtocol()
    : manager(std::make_unique<QNetworkAccessManager>())
{
    // The jar is attached before any request can be sent, so every call carries the login
    // session's cookies.
    TavoSession::instance()->shareCookieJar(manager.get());
    connect(manager.get(), &QNetworkAccessManager::sslErrors, this, &SyncProtocol::sslErrors);
    QMutexLocker locker(&hostMutex);
    if (apiHostValue().isEmpty())
        apiHostValue() = ConfigStore::instance()->value(QStringLiteral("Server"));
}

// The manager goes first and takes every reply it still owns with it.
SyncProtocol::~SyncProtocol() = default;

QString SyncProtocol::apiUrl(const QString &path) const
{
    return QStringLiteral("http://") + apiHost() + path;
}

QString SyncProtocol::encodeName(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QUrl SyncProtocol::plainUrl(const QString &pathAndQuery) const
{
    return QUrl(apiUrl(pathAndQuery), QUrl::TolerantMode);
}

// A URL that carries an encoded name is taken as already encoded, so the
// name's escapes reach the server exactly as written.
QUrl SyncProtocol::encodedUrl(const QString &pathAndQuery) const
{
    return QUrl::fromEncoded(apiUrl(pathAndQuery).toUtf8(), QUrl::StrictMode);
}

// Every listed field is sent, empty or not; a request with an optional field
// lists it only when it has a value.
QByteArray SyncProtocol::formBody(const FormFields &fields)
{
    // Values are joined as given, with no escaping; callers encode names with encodeName
    // beforehand. For example, {{"a","1"},{"b",""}} gives "a=1&b=".
    QStringList pairs;
    for (const auto &field : fields)
        pairs.append(field.first + QLatin1Char('=') + field.second);
    return pairs.join(QLatin1Char('&')).toUtf8();
}

QNetworkReply *SyncProtocol::get(const QUrl &url)
{
    qDebug("SyncProtocol get %s", url.toString().toUtf8().constData());
    // Once interrupted, the object sends nothing and returns null, which checkReply then reports
    // as a failure.
    if (isInterrupted)
        return nullptr;
    return manager->get(makeNetworkRequest(url));
}

QNetworkReply *SyncProtocol::post(const QUrl &url, const QByteArray &body)
{
    qDebug("SyncProtocol post %s %s", url.toString().toUtf8().constData(), body.constData());
    if (isInterrupted)
        return nullptr;
    QNetworkRequest request = makeNetworkRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return manager->post(request, body);
}

bool SyncProtocol::checkReply(QNetworkReply *reply, bool deleteReply)
{
    if (!reply) {
        // An interrupted object sends nothing, so its calls end up here.
        if (isInterrupted)
            qDebug("Sync protocol result is interrupted");
        else
            qDebug("Sync protocol null reply");
        return false;
    }
    // A reply that has already finished skips the wait and goes straight to classification.
    if (reply->isRunning()) {
        NetworkReplyWait waiter(reply);
        // The connection lets interrupt() end the nested loop early; it lasts only as long as the
        // waiter does.
        connect(this, &SyncProtocol::interrupted, &waiter, &NetworkReplyWait::interrupt);
        bool finished = false;
        if (isInterrupted) {
            qDebug("Sync protocol result is interrupted");
        } else {
            // User input is excluded, so clicks cannot re-enter GUI code during the nested wait;
            // other events, including the interrupt signal, still run.
            finished = waiter.wait(timeoutMs, QEventLoop::ExcludeUserInputEvents);
            if (!finished)
                qDebug("Sync protocol result waiting is failed");
        }
        if (!finished) {
            // After a failed wait the reply may still be running, so it is aborted before deletion
            // is scheduled; without deleteReply, the caller must dispose of it.
            if (deleteReply) {
                reply->abort();
                reply->deleteLater();
            }
            return false;
        }
    }
    networkError = reply->error();
    httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Every 4xx is counted under a name built from its code, for example "API_404".
    if (httpStatus >= 400 && httpStatus <= 499) {
        Runcel counter;
        counter.send(QStringLiteral("API_") + QString::number(httpStatus));
    }
    if (httpStatus == 550) {
        // The maintenance headers are read here, before the reply can be deleted below.
        reportMaintenance(reply);
        if (deleteReply)
            delete reply;
        return false;
    }
    if (deleteReply)
        delete reply;
    // Only 200 passes here; callers that accept a 206 or a 302 check httpStatus themselves after a
    // false result.
    if (httpStatus == 200)
        return true;
    qDebug("Sync protocol network error = %d, %d", networkError, httpStatus);
    return false;
}

void SyncProtocol::reportMaintenance(QNetworkReply *reply)
{
    const QByteArray start = reply->rawHeader("X-STARTTIME");
    const QByteArray end = reply->rawHeader("X-ENDTIME");
    const QByteArray adminUrl = reply->rawHeader("X-ADMINURL");
    Q_EMIT serviceUnavailable(maintenanceTime(start), maintenanceTime(end), QString::fromUtf8(adminUrl));
    qDebug("Sync protocol network temporary suspended = %s - %s : %s",
           start.constData(), end.constData(), adminUrl.constData());
}

bool SyncProtocol::parseJson(const QByteArray &body, QVariant &out)
{
    // The body is cut at the first NUL byte, so "{}" followed by a NUL and more bytes parses as
    // "{}".
    const qsizetype nul = body.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    bool ok = true;
    out = JsonReader::parse(text, ok);
    if (!ok) {
        qDebug("Sync protocol an error occurred during parsing");
        return false;
    }
    return true;
}

bool SyncProtocol::readJson(QNetworkReply *reply, QVariant &out)
{
    // The reply is kept so its body can be read; a failed reply, whether finished or not, goes
    // through discard.
    if (!checkReply(reply, false)) {
        discard(reply);
        return false;
    }
    // The raw body stays in replyBody, so callers can still see it after parsing.
    replyBody = reply->readAll();
    delete reply;
    return parseJson(replyBody, out);
}

// A reply that may still be running (a failed wait) is aborted first.
void SyncProtocol::discard(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->abort();
    reply->deleteLater();
}

bool SyncProtocol::readJsonMap(QNetworkReply *reply, QVariantMap &out)
{
    QVariant value;
    if (!readJson(reply, value))
        return false;
    // A JSON value that is not an object gives an empty map, yet the call still returns true.
    out = value.toMap();
    return true;
}

void SyncProtocol::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // TLS errors are never ignored: the request fails with them.
    QString text;
    // The text grows with each error, and each pass logs everything gathered so far.
    for (const QSslError &error : errors) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += error.errorString();
        qDebug("SyncProtocol sslErrors (%s)", text.toUtf8().constData());
    }
    Q_UNUSED(reply);
}

void SyncProtocol::interrupt()
{
    qDebug("interrupt protocol");
    // The flag is set before the signal, so a wait ended by the signal and any later get or post
    // both see the object as interrupted.
    isInterrupted = true;
    Q_EMIT interrupted();
}
