#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class PersistentCookieJar;
class QNetworkAccessManager;
class QNetworkReply;

// The click log: usage events (a tag, a value and sometimes a nil id) sent
// as GET requests to the analytics service's click endpoint, with the
// client's version and this installation's GUID. One instance per process;
// it belongs to the application's thread (or, without an application, to
// the thread that first asks for it). Events from other threads are handed
// to that thread, or, when their answer is waited for, sent from the
// caller's thread through the same (locked) jar.
class OstraLog : public QObject
{
    Q_OBJECT
public:
    static OstraLog *instance();

    bool sendClick(const QString &tag, const QString &value, bool wait);
    bool sendClickWithNilId(const QString &tag, const QString &value, const QString &nilId, bool wait);
    // A waited plain event at most once per local calendar day; key names
    // the setting that remembers the day ("TimeUserLog", "TimeUserSyncLog").
    bool sendDaily(const char *key, const QString &tag, const QString &value);
    void saveCookies();

    bool sendWithInstallId(const QString &url, bool wait);
    bool send(const QString &url, bool wait);

    // The click address that every event starts with.
    static QString clickAddress();
    // The installation id as sent ("&param1=<GUID>"), made on first use.
    static QString installIdParam();
    // Reads the GUID (stripping braces, stored back at once) or makes and
    // stores a new one; installIdParam() does this once per process.
    static QString loadInstallIdParam();

    int waitMs = 3000;   // tests shorten it

    // At the application's end, on the instance's thread (the application
    // object runs it as it goes): the network managers go, and every event
    // sent later, from any thread, is dropped (a waited one fails).
    static void releaseNetwork();

private Q_SLOTS:
    void onFinished(QNetworkReply *pReply);

private:
    OstraLog();
    ~OstraLog() override;

    bool networkEnded();
    void sendQueued(const QString &url);
    // The own thread's waited event through waitManager.
    bool sendWaitedHere(const QString &url);
    // Another thread's waited event through a manager of that thread.
    bool sendWaitedElsewhere(const QString &url);
    bool waitForReply(QNetworkReply *reply);

    // Declared first so it is destroyed last: the managers use it.
    std::unique_ptr<PersistentCookieJar> jar;
    // The managers are used on the instance's thread only, but reset by
    // releaseNetwork wherever the application ends: every use and the
    // reset take networkMutex, only ever around a request's creation,
    // never across a wait.
    QMutex networkMutex;
    bool ended = false;
    std::unique_ptr<QNetworkAccessManager> sendManager;
    std::unique_ptr<QNetworkAccessManager> waitManager;
};

// A plain function for the database check's hook (the store cannot include
// this layer): sends a waited event, with nilId when it is not empty.
bool sendClickLogEvent(const QString &tag, const QString &value, const QString &nilId);
