/*
 * Runs one push session on its own thread. The constructor moves the object and its three timers
 * onto that thread, and run() builds the session, connects, sends the login and sits in the event
 * loop until quitLoop ends it; then it tears everything down on that same thread. The session's
 * client calls the on* methods on the push thread. onMessage sorts each notify by its kind,
 * ignoring letter case, and the handle* methods check field counts and the target before they
 * emit. The connection fields must be filled before start(), because run() reads them without a
 * lock.
 */
#include "control/synctavoonthread.h"

#include "common/utility.h"
#include "control/syncengine.h"
#include "control/synctavoonclient.h"
#include "push/palvaneqtlock.h"
#include "push/palvaneqtsocket.h"
#include "push/palvaneservice.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "platform/threadsignalstack.h"

#include <QMutexLocker>
#include <QTimer>

namespace {

// The login session's cookie that makes part of this PC's push user id.
QString sessionCookieValue()
{
    // A slash is appended to the configured web root before the cookie is looked up for it.
    const QString webRoot = ConfigStore::instance()->value(QLatin1String(ConfigKey::WebRootUrl)) + QLatin1Char('/');
    return cookieValue(TavoSession::instance()->cookies(), webRoot, QStringLiteral("HM_CU"));
}

bool isOurTarget(const QString &target)
{
    // A notice is for this client only when its target is "PCW" or "all" in any letter case: "pcw"
    // matches, "PC" does not.
    return target.compare(QLatin1String("PCW"), Qt::CaseInsensitive) == 0
           || target.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0;
}

std::string eightBit(const QString &text)
{
    // Encodes as UTF-8, so non-ASCII characters in the server, ids or channel reach the session as
    // multi-byte sequences.
    return text.toUtf8().toStdString();
}

} // namespace

SyncTavoOnThread::SyncTavoOnThread(QObject *parent)
    : QThread(parent), syncTimer(new QTimer), connectTimer(new QTimer), pingTimer(new QTimer)
{
    // Single-shot because ping() restarts it after each ping; once the session is gone, ping()
    // returns without restarting it, so the pinging stops.
    pingTimer->setSingleShot(true);
    moveToThread(this);
    // The timers have no parent, so they do not follow the object and must each be moved, or their
    // timeouts would not run on the push thread.
    syncTimer->moveToThread(this);
    connectTimer->moveToThread(this);
    pingTimer->moveToThread(this);
    connect(syncTimer, &QTimer::timeout, this, &SyncTavoOnThread::syncTimeout);
    connect(connectTimer, &QTimer::timeout, this, &SyncTavoOnThread::connectTimeout);
    connect(pingTimer, &QTimer::timeout, this, &SyncTavoOnThread::ping);
}

// The owner waits for the thread before it deletes the object; the timers
// were stopped on the push thread when the body ended.
SyncTavoOnThread::~SyncTavoOnThread()
{
    // Without the quit, a running loop would never end and wait() would block forever.
    if (isRunning())
        quitLoop();
    wait();
    delete syncTimer;
    delete connectTimer;
    delete pingTimer;
}

void SyncTavoOnThread::setConnectInfo(const SyncEngine &engine)
{
    server = engine.pushServer();
    port = engine.pushPort();
    channel = engine.pushChannel();
    sessionCookie = sessionCookieValue();
    syncId = engine.syncId();
    diskId = engine.diskId();
}

bool SyncTavoOnThread::fetchConnectInfo(const QString &sync)
{
    SyncProtocol protocol;
    {
        QMutexLocker locker(&fetchMutex);
        if (fetchCancelled)
            return false;
        fetchProtocol = &protocol;
    }
    QVariantMap account;
    // Blocks until the reply or an interrupt. The protocol lives on this stack, so fetchProtocol
    // is cleared under the lock before it goes out of scope, and a cancel that came meanwhile
    // discards the result.
    const bool ok = protocol.accountInfo(account);
    {
        QMutexLocker locker(&fetchMutex);
        fetchProtocol = nullptr;
        if (fetchCancelled)
            return false;
    }
    if (!ok)
        return false;
    bool isNumber = false;
    // The port is parsed as decimal text: "8080" gives 8080, while a value that is not a number
    // gives 0, which run() rejects before connecting.
    const int number = account.value(QStringLiteral("port")).toString().toInt(&isNumber, 10);
    server = account.value(QStringLiteral("server")).toString();
    port = isNumber ? number : 0;
    channel = account.value(QStringLiteral("channel")).toString();
    sessionCookie = sessionCookieValue();
    diskId = account.value(QStringLiteral("diskId")).toString();
    syncId = sync;
    return true;
}

void SyncTavoOnThread::cancelFetch()
{
    QMutexLocker locker(&fetchMutex);
    fetchCancelled = true;
    // Queued: the request's wait runs on the fetching thread, and a posted
    // call to an object that is gone by then is dropped with it.
    if (fetchProtocol)
        QMetaObject::invokeMethod(fetchProtocol, &SyncProtocol::interrupt, Qt::QueuedConnection);
}

void SyncTavoOnThread::quitLoop()
{
    // A quit() that comes before exec() is forgotten by it; a posted quit
    // waits in the thread's queue until the loop runs.
    QMetaObject::invokeMethod(this, &QThread::quit, Qt::QueuedConnection);
    // The direct call ends a loop that already runs; the posted one covers a loop that has not
    // started yet.
    quit();
}

QByteArray SyncTavoOnThread::masked(const QByteArray &text) const
{
    if (sessionCookie.isEmpty())
        return text;
    QByteArray out = text;
    return out.replace(sessionCookie.toUtf8(), QByteArrayLiteral("<cookie>"));
}

void SyncTavoOnThread::run()
{
    const platform::ThreadSignalStack signalStack;   // the crash handler runs on it
    closing = false;
    session = new PalvaneService(new SyncTavoOnClient(this), new PalvaneQtSocket, new PalvaneQtLock);
    qDebug("connect TavoOn %s:%d", server.toUtf8().constData(), port);
    // A port out of range would wrap to another one.
    const bool portValid = port > 0 && port <= 65535;
    // On a failed or refused connect, disconnected is emitted without entering the loop, and the
    // teardown below still runs.
    if (!portValid || !session->connect(eightBit(server), port)) {
        qWarning("TavoOn error : can't connect");
        Q_EMIT disconnected();
    } else {
        qDebug("TavoOn service start");
        // Unless onConnected stops it first, this timer reports a disconnect once loginLimitMs has
        // passed, so a login that is never answered is reported.
        connectTimer->start(loginLimitMs);
        // The user id is "pc_", then the cookie, "_" and the sync id: cookie "abc" with sync id
        // "7" gives "pc_abc_7".
        session->user(eightBit(QStringLiteral("pc_") + sessionCookie + QLatin1Char('_') + syncId), std::string(),
                      eightBit(diskId), eightBit(channel), "disk", "disk_profile");
        pingTimer->start(pingIntervalMs);
        exec();
        // Set before the session's own disconnect so that onDisconnected and onError stay silent
        // about a close this thread asked for.
        closing = true;
        session->disconnect();
    }
    closing = true;
    // Stopped here because a QTimer can only be stopped from the thread it lives on.
    syncTimer->stop();
    connectTimer->stop();
    pingTimer->stop();
    delete session;
    session = nullptr;
}

void SyncTavoOnThread::ping()
{
    if (!session)
        return;
    session->ping();
    pingTimer->start(pingIntervalMs);
}

void SyncTavoOnThread::syncTimeout()
{
    // The timer repeats, so stopping it gives one notify per window.
    syncTimer->stop();
    Q_EMIT notify();
}

void SyncTavoOnThread::connectTimeout()
{
    qDebug("TavoOn connection timeout");
    // The timer repeats; stopping it reports the timeout only once.
    connectTimer->stop();
    Q_EMIT disconnected();
}

void SyncTavoOnThread::onConnected()
{
    qDebug("TavoOn connected");
    connectTimer->stop();
    Q_EMIT connected();
}

void SyncTavoOnThread::onDisconnected()
{
    if (closing)
        return;
    qDebug("TavoOn disconnected");
    Q_EMIT disconnected();
}

void SyncTavoOnThread::onError(int code)
{
    if (closing)
        return;
    qDebug("TavoOn error: %d", code);
    Q_EMIT error(code);
}

void SyncTavoOnThread::onMessage(const QByteArray &source, const QByteArray &kind, const QByteArray &text)
{
    qDebug("TavoOn msg %s %s %s", masked(source).constData(), kind.constData(), text.constData());
    const QString kindText = QString::fromUtf8(kind);
    const QString body = QString::fromUtf8(text);
    const auto is = [&kindText](const char *word) {
        return kindText.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    if (is("HIST")) {
        Q_EMIT sync();
        // Only the first HIST of a burst starts the window. With the default window, HISTs at 0 s,
        // 3 s and 8 s give three sync signals and one notify at 10 s.
        if (!syncTimer->isActive())
            syncTimer->start(historyWindowMs);
    } else if (is("NOTI")) {
        handleNoti(body);
    } else if (is("SYNC")) {
        handleSync(body);
    } else if (is("ALERT")) {
        handleAlert(body);
    } else if (is("ALERT_N_STOP")) {
        handleAlertAndStop(body);
    }
}

void SyncTavoOnThread::handleNoti(const QString &text)
{
    // Split on single blanks into id, target and URL: "42 PCW x" passes, but two blanks in a row
    // make an empty field and the count no longer matches.
    const QStringList fields = text.split(QLatin1Char(' '));
    if (fields.size() != 3) {
        qWarning("TavoOn invalid parameter(Noti)");
        return;
    }
    if (!isOurTarget(fields.at(1)))
        return;
    const QString lastId = ConfigStore::instance()->value(QStringLiteral("LastNotiId"));
    // A notice whose id equals the stored "LastNotiId" is not shown again.
    if (lastId.compare(fields.at(0), Qt::CaseInsensitive) == 0)
        return;
    Q_EMIT showNotification(fields.at(0), fields.at(2));
}

void SyncTavoOnThread::handleSync(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char(' '));
    if (fields.size() != 2) {
        qWarning("TavoOn invalid parameter(Sync)");
        return;
    }
    if (!isOurTarget(fields.at(1)))
        return;
    // "H" asks for a pass without a full scan and "F" for one with it: "F all" gives
    // requestSync(true).
    if (fields.at(0).compare(QLatin1String("H"), Qt::CaseInsensitive) == 0)
        Q_EMIT requestSync(false);
    else if (fields.at(0).compare(QLatin1String("F"), Qt::CaseInsensitive) == 0)
        Q_EMIT requestSync(true);
    else
        qWarning("TavoOn invalid sync parameter");
}

QString SyncTavoOnThread::decodeAlert(const QString &text)
{
    QString spaced = text;
    // '+' becomes "%20" before percent-decoding, so "a+b%21" gives "a b!"; a literal plus has to
    // arrive as "%2B".
    spaced.replace(QLatin1Char('+'), QLatin1String("%20"));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(spaced.toUtf8()));
}

void SyncTavoOnThread::handleAlert(const QString &text)
{
    Q_EMIT showCustomToast(decodeAlert(text));
}

// The unsync keeps the local files: nothing a push message says removes
// anything from the sync folder.
void SyncTavoOnThread::handleAlertAndStop(const QString &text)
{
    Q_EMIT showCustomToast(decodeAlert(text));
    Q_EMIT requestUnSync(false);
}
