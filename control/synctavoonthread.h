#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class PalvaneService;
class QTimer;
class SyncEngine;
class SyncProtocol;

// The client's side of the push channel: one push session for the whole run
// of the thread. It connects to the push server, logs this PC in on the
// channel of the user's disk, pings every minute and turns each "MSG" notify
// into a signal for the sync scheduler (SyncThread): a pass now ("HIST",
// with one notification poll per ten-second window), a notice ("NOTI"), a
// pass with or without a full scan ("SYNC"), a toast ("ALERT") and a toast
// with an unsync that keeps the local files ("ALERT_N_STOP").
//
// The scheduler builds one per connection attempt, fills the connection
// data (setConnectInfo or fetchConnectInfo), connects the signals and
// starts it; to end it, it quits the thread's loop and waits. The object
// and its timers live on the push thread; every signal is emitted there and
// reaches the scheduler queued: the thread never waits for the sync thread,
// which may be waiting for it to end.
// The thread never ends by itself once it is logged in or waiting for the
// login answer: a lost, refused or silent connection is reported and the
// scheduler decides.
class SyncTavoOnThread : public QThread
{
    Q_OBJECT

public:
    explicit SyncTavoOnThread(QObject *parent = nullptr);
    ~SyncTavoOnThread() override;

    // The engine's cached account data and the login session's "HM_CU".
    void setConnectInfo(const SyncEngine &engine);
    // Asks the server for the account data (one request on the caller's
    // thread); false, with nothing changed, when that fails. cancelFetch
    // ends the request early from another thread.
    bool fetchConnectInfo(const QString &syncId);
    void cancelFetch();

    // Any thread: ends the thread's event loop, also when the body has not
    // reached it yet (it is still connecting); the caller then waits.
    void quitLoop();

    // Called by the session's client on the push thread.
    void onConnected();
    void onDisconnected();
    void onError(int code);
    void onMessage(const QByteArray &source, const QByteArray &kind, const QByteArray &text);
    void handleNoti(const QString &text);
    void handleSync(const QString &text);
    void handleAlert(const QString &text);
    void handleAlertAndStop(const QString &text);

    // The text with the session cookie masked, for trace and log lines.
    QByteArray masked(const QByteArray &text) const;

    // The alert text as it reaches the toast: "+" is a blank, "%XX" a byte
    // of UTF-8.
    static QString decodeAlert(const QString &text);

    // Limits in ms; tests shorten them before start().
    int historyWindowMs = 10000;   // from the first "HIST" of a burst to the poll
    int loginLimitMs = 30000;      // for the answer to "USER"
    int pingIntervalMs = 60000;

    // Connection data, filled before start().
    QString server;
    int port = 0;
    QString channel;
    QString sessionCookie;
    QString syncId;
    QString diskId;

Q_SIGNALS:
    void connected();
    void sync();
    void notify();
    void disconnected();
    void error(int nCode);
    void showNotification(QString sId, QString sUrl);
    void requestSync(bool bFullSync);
    void showCustomToast(QString sValue);
    void requestUnSync(bool bClear);

public Q_SLOTS:
    void ping();
    void syncTimeout();
    void connectTimeout();

protected:
    void run() override;

private:
    PalvaneService *session = nullptr;   // owned while run() runs
    QTimer *syncTimer;                    // no parent; lives on the push thread
    QTimer *connectTimer;
    QTimer *pingTimer;
    // Set once the loop ended: the session's own close is no news.
    std::atomic_bool closing{false};

    QMutex fetchMutex;                    // guards fetchProtocol and fetchCancelled
    SyncProtocol *fetchProtocol = nullptr;
    bool fetchCancelled = false;
};
