/*
 * Sends one open-counter report as a GET with "service" and "key" query items. It blocks the
 * calling thread until the reply finishes or waitMs passes, and aborts the request on timeout. The
 * reply's content is never read. The reply is scheduled for deletion either way, and any reply
 * that is still pending goes with the manager.
 */
#include "service/runcel.h"

#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "store/configstore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

Runcel::Runcel(QObject *parent)
    : QObject(parent), manager(std::make_unique<QNetworkAccessManager>())
{
}

// The manager takes any reply it still holds with it.
Runcel::~Runcel() = default;

QString Runcel::endpoint()
{
    return ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::OpenCounterServerUrl))
           + QStringLiteral("/runcel/opencounter/Open.do");
}

void Runcel::send(const QString &key)
{
    qWarning("Runcel %s", key.toUtf8().constData());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("service"), QStringLiteral("cloud_ap"));
    query.addQueryItem(QStringLiteral("key"), key);
    const QString text = endpoint() + QLatin1Char('?') + query.toString();
    // The assembled URL is parsed tolerantly.
    QNetworkReply *reply = manager->get(makeNetworkRequest(QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode)));
    NetworkReplyWait waiter(reply);
    // User input is excluded from the wait, so the user cannot trigger other work while the report
    // is pending.
    if (!waiter.wait(waitMs, QEventLoop::ExcludeUserInputEvents)) {
        qDebug("Runcel result waiting is failed");
        // The null checks guard against get() returning no reply.
        if (reply)
            reply->abort();
    }
    if (reply)
        reply->deleteLater();
}
