/*
 * Blocks the caller in a nested event loop until the reply finishes, the timer fires or
 * interrupt() is called. The loop quits on finished(), timeout() or the queued interrupted()
 * signal, and timedOut and wasInterrupted stay set once raised.
 */
#include "common/networkreplywait.h"

#include <QDebug>
#include <QNetworkReply>

NetworkReplyWait::NetworkReplyWait(QNetworkReply *reply, QObject *parent)
    : QObject(parent), reply(reply)
{
    // Queued, so an interrupt() from another thread quits the loop on this object's thread, and
    // one landing just before exec() is still delivered once the loop runs.
    connect(this, &NetworkReplyWait::interrupted, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (reply)
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
}

NetworkReplyWait::~NetworkReplyWait() = default;

bool NetworkReplyWait::wait(int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    if (!reply) {
        qDebug("NetworkReplyWait no reply");
        return false;
    }
    // A reply that is already done has delivered finished(): waiting for it
    // would only run into the time limit.
    if (!reply->isFinished() && !timedOut && !wasInterrupted) {
        if (timeoutMs > 0) {
            connect(&timer, &QTimer::timeout, this, &NetworkReplyWait::timeout);
            timer.setInterval(timeoutMs);
            timer.start();
        }
        loop.exec(flags);
        timer.stop();
        // Dropped after each wait so repeated waits never stack connections and call timeout()
        // twice.
        disconnect(&timer, &QTimer::timeout, this, &NetworkReplyWait::timeout);
    }
    if (timedOut) {
        qDebug("NetworkReplyWait timeout");
        return false;
    }
    if (wasInterrupted) {
        qDebug("NetworkReplyWait interrupted");
        return false;
    }
    return reply->isFinished();
}

void NetworkReplyWait::interrupt()
{
    qDebug("interrupt network reply waiting");
    wasInterrupted = true;
    Q_EMIT interrupted();
}

void NetworkReplyWait::timeout()
{
    qDebug("timeout network reply waiting");
    timer.stop();
    timedOut = true;
    loop.quit();
}
