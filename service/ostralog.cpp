#include "service/ostralog.h"

#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "platform/installid.h"
#include "service/persistentcookiejar.h"
#include "store/configstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>
#include <QUuid>

namespace {

QMutex installIdMutex;
QString installIdText;

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QUrl eventUrl(const QString &url)
{
    return QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode);
}

QString withoutBraces(QString id)
{
    id.remove(QLatin1Char('{'));
    id.remove(QLatin1Char('}'));
    return id;
}

} // namespace

OstraLog::OstraLog()
    : jar(std::make_unique<PersistentCookieJar>()),
      sendManager(std::make_unique<QNetworkAccessManager>()),
      waitManager(std::make_unique<QNetworkAccessManager>())
{
    for (QNetworkAccessManager *manager : {sendManager.get(), waitManager.get()}) {
        manager->setCookieJar(jar.get());
        jar->setParent(nullptr);
    }
    connect(sendManager.get(), &QNetworkAccessManager::finished, this, &OstraLog::onFinished);
}

// The managers go before the jar they use; the jar is not saved here.
OstraLog::~OstraLog() = default;

// The instance lives on the application's thread when there is one: its
// queued events need a thread that runs an event loop, and the first caller
// may be a thread without one.
OstraLog *OstraLog::instance()
{
    static OstraLog log;
    static const bool placed = [] {
        QThread *main = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
        if (main && log.thread() != main) {
            log.moveToThread(main);
            log.sendManager->moveToThread(main);
            log.waitManager->moveToThread(main);
            log.jar->moveToThread(main);
        }
        // The managers go while the application still runs: an event still
        // on its way at the end is dropped with them, where it would
        // otherwise be left half made in the network thread.
        if (main)
            qAddPostRoutine(&OstraLog::releaseNetwork);
        return true;
    }();
    Q_UNUSED(placed);
    return &log;
}

void OstraLog::releaseNetwork()
{
    OstraLog *log = instance();
    std::unique_ptr<QNetworkAccessManager> sending;
    std::unique_ptr<QNetworkAccessManager> waiting;
    {
        QMutexLocker locker(&log->networkMutex);
        log->ended = true;
        sending = std::move(log->sendManager);
        waiting = std::move(log->waitManager);
    }
    // The managers go here, outside the lock: their replies end with them.
}

bool OstraLog::networkEnded()
{
    QMutexLocker locker(&networkMutex);
    return ended;
}

QString OstraLog::clickAddress()
{
    ConfigStore *config = ConfigStore::instance();
    const QString referer = config->value(QString::fromLatin1(ConfigKey::AppSiteUrl)) + QStringLiteral("/tavocloud/");
    return config->value(QString::fromLatin1(ConfigKey::ClickServerUrl))
           + QStringLiteral("/ostra.front/front/click/?referer=") + encoded(referer)
           + QStringLiteral("&url=") + config->value(QString::fromLatin1(ConfigKey::ProductSiteUrl))
           + QStringLiteral("/?t__nil_");
}

// Tag, value and nil id are encoded: a file suffix in a value must not be
// able to add query items of its own.
bool OstraLog::sendClick(const QString &tag, const QString &value, bool wait)
{
    const QString url = QStringLiteral("%1%2=%3&nil_no=1.1.0.45").arg(clickAddress(), encoded(tag), encoded(value));
    return sendWithInstallId(url, wait);
}

bool OstraLog::sendClickWithNilId(const QString &tag, const QString &value, const QString &nilId, bool wait)
{
    const QString url = QStringLiteral("%1%2=%3&nil_id=%4&nil_no=1.1.0.45")
                            .arg(clickAddress(), encoded(tag), encoded(value), encoded(nilId));
    return sendWithInstallId(url, wait);
}

bool OstraLog::sendDaily(const char *key, const QString &tag, const QString &value)
{
    ConfigStore *config = ConfigStore::instance();
    const qint64 last = config->value(QString::fromLatin1(key)).toLongLong();
    if (QDateTime::fromMSecsSinceEpoch(last).date() == QDate::currentDate())
        return false;
    const bool ok = sendClick(tag, value, true);
    if (ok) {
        config->setValue(QString::fromLatin1(key), QString::number(QDateTime::currentMSecsSinceEpoch()));
        saveCookies();
    }
    return ok;
}

void OstraLog::saveCookies()
{
    jar->save();
}

QString OstraLog::installIdParam()
{
    QMutexLocker locker(&installIdMutex);
    if (installIdText.isEmpty())
        installIdText = loadInstallIdParam();
    return installIdText;
}

QString OstraLog::loadInstallIdParam()
{
    QString guid = platform::readInstallId();
    if (!guid.isEmpty()) {
        if (guid.contains(QLatin1Char('{')) || guid.contains(QLatin1Char('}'))) {
            guid = withoutBraces(guid);
            platform::writeInstallId(guid);
        }
        return QStringLiteral("&param1=%1").arg(guid);
    }
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull())
        return QString();
    guid = withoutBraces(uuid.toString());
    // A failed write keeps the id for this run only.
    platform::writeInstallId(guid);
    return QStringLiteral("&param1=%1").arg(guid);
}

bool OstraLog::sendWithInstallId(const QString &url, bool wait)
{
    return send(url + installIdParam(), wait);
}

bool OstraLog::send(const QString &url, bool wait)
{
    if (networkEnded())
        return !wait;   // dropped: nobody waits for an unwaited event
    const bool ownThread = QThread::currentThread() == thread();
    if (!wait) {
        if (ownThread)
            sendQueued(url);
        else
            QMetaObject::invokeMethod(this, [this, url] { sendQueued(url); }, Qt::QueuedConnection);
        return true;
    }
    return ownThread ? sendWaitedHere(url) : sendWaitedElsewhere(url);
}

void OstraLog::sendQueued(const QString &url)
{
    QMutexLocker locker(&networkMutex);
    if (sendManager)
        sendManager->get(makeNetworkRequest(eventUrl(url)));
}

bool OstraLog::sendWaitedHere(const QString &url)
{
    QNetworkReply *reply = nullptr;
    {
        QMutexLocker locker(&networkMutex);
        if (waitManager)
            reply = waitManager->get(makeNetworkRequest(eventUrl(url), false));
    }
    return reply && waitForReply(reply);
}

// The managers belong to the instance's thread, which may be the one
// waiting for us: a waited event of another thread gets a manager of that
// thread, borrowing the jar.
bool OstraLog::sendWaitedElsewhere(const QString &url)
{
    QNetworkAccessManager manager;
    manager.setCookieJar(jar.get());
    if (jar->parent() == &manager)
        jar->setParent(nullptr);
    QNetworkReply *reply = manager.get(makeNetworkRequest(eventUrl(url), false));
    return reply && waitForReply(reply);
}

bool OstraLog::waitForReply(QNetworkReply *reply)
{
    NetworkReplyWait waiter(reply);
    if (!waiter.wait(waitMs, QEventLoop::ExcludeUserInputEvents)) {
        reply->abort();
        reply->deleteLater();
        return false;
    }
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    delete reply;
    return ok;
}

void OstraLog::onFinished(QNetworkReply *pReply)
{
    pReply->deleteLater();
}

bool sendClickLogEvent(const QString &tag, const QString &value, const QString &nilId)
{
    OstraLog *log = OstraLog::instance();
    if (nilId.isEmpty())
        return log->sendClick(tag, value, true);
    return log->sendClickWithNilId(tag, value, nilId, true);
}
