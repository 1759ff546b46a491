#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>

class QNetworkReply;

// Waits for one network reply in a nested event loop on the caller's thread,
// with a time limit, and can be interrupted from any thread. Build it on the
// stack right after sending the request. It never deletes or aborts the reply.
class NetworkReplyWait : public QObject
{
    Q_OBJECT
public:
    explicit NetworkReplyWait(QNetworkReply *reply, QObject *parent = nullptr);
    ~NetworkReplyWait() override;

    // True only when the reply finished; timeoutMs <= 0 waits without limit.
    // Once timed out or interrupted, every later wait answers false.
    bool wait(int timeoutMs, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents);

Q_SIGNALS:
    void interrupted();

public Q_SLOTS:
    void interrupt();

private Q_SLOTS:
    void timeout();

private:
    QNetworkReply *reply;
    QEventLoop loop;
    QTimer timer;
    std::atomic_bool wasInterrupted{false};   // set by interrupt() from any thread
    bool timedOut = false;
};
