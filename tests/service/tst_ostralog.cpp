#include "platform/installid.h"
#include "service/ostralog.h"
#include "service/persistentcookiejar.h"
#include "store/configstore.h"
#include "support/defaultconfig.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <memory>

class TestOstraLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void guidWithBracesIsRewritten();
    void newGuidIsMadeAndStored();
    void eventAddress_data();
    void eventAddress();
    void waitedEvents_data();
    void waitedEvents();
    void dailyEvent();
    void cookiesWithExpirySurvive();
    void eventsFromAnotherThread();
    // Ends the network: last.
    void eventsAfterTheEndAreDropped();

private:
    static QString clickPath() { return QStringLiteral("/ostra.front/front/click/"); }
    QList<StandInRequest> clicks() const { return api.requests("GET", clickPath()); }

    SyncApiStandIn api;
};

void TestOstraLog::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(api.hostAndPort())));
    // Stored the way an older installation kept it: with braces.
    QVERIFY(platform::writeInstallId(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")));
    // Answers get all the time a slow machine needs; only the stalled
    // answer's row waits for a short limit (waitedEvents).
    OstraLog::instance()->waitMs = 60000;
}

void TestOstraLog::init()
{
    // Only the recorded requests are cleared; OstraLog's state carries over from test to test.
    api.http().clearRequests();
}

void TestOstraLog::guidWithBracesIsRewritten()
{
    // With true the send waits for the answer, so the request is already recorded when sendClick
    // returns; unwaited sends, as in eventAddress, need waitForRequests.
    QVERIFY(OstraLog::instance()->sendClick(QStringLiteral("tray"), QStringLiteral("dblck"), true));
    const QString sent = clicks().last().query.queryItemValue(QStringLiteral("param1"));
    // The id goes out without braces and is written back to the id file in that form.
    QCOMPARE(sent, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    QCOMPARE(platform::readInstallId(), sent);
}

void TestOstraLog::newGuidIsMadeAndStored()
{
    // With the id file gone, loadInstallIdParam makes a lowercase UUID without braces, stores it
    // and returns it prefixed with "&param1=".
    QVERIFY(QFile::remove(platform::installIdFile()));
    const QString param = OstraLog::loadInstallIdParam();
    static const QRegularExpression form(QStringLiteral("^&param1=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(form.match(param).hasMatch(), qPrintable(param));
    QCOMPARE(QStringLiteral("&param1=") + platform::readInstallId(), param);
    QCOMPARE(OstraLog::loadInstallIdParam(), param);   // read back, not made again

    // The process keeps the id it started with.
    QVERIFY(OstraLog::instance()->sendClick(QStringLiteral("tray"), QStringLiteral("open"), true));
    // param1 is still the id read in initTestCase, not the one just made.
    QCOMPARE(clicks().last().query.queryItemValue(QStringLiteral("param1")), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

void TestOstraLog::eventAddress_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("nilId");
    QTest::addColumn<QByteArray>("event");

    QTest::newRow("plain") << QStringLiteral("tray") << QStringLiteral("dblck") << QString()
                           << QByteArray("t__nil_tray=dblck&nil_no=1.1.0.45");
    QTest::newRow("with nil id") << QStringLiteral("hashfile") << QStringLiteral("PCW.txt") << QStringLiteral("3")
                                 << QByteArray("t__nil_hashfile=PCW.txt&nil_id=3&nil_no=1.1.0.45");
    // Query characters in the value and nil id are percent-encoded ('&' as %26, '=' as %3D, '#' as
    // %23, a space as %20), so the value cannot add its own nil_no.
    QTest::newRow("a suffix cannot add query items") << QStringLiteral("hashfile") << QStringLiteral("PCW.a&nil_no=9#x")
                                                     << QStringLiteral("1 2")
                                                     << QByteArray("t__nil_hashfile=PCW.a%26nil_no%3D9%23x&nil_id=1%202&nil_no=1.1.0.45");
}

void TestOstraLog::eventAddress()
{
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QFETCH(QString, nilId);
    QFETCH(QByteArray, event);

    OstraLog *log = OstraLog::instance();
    QVERIFY(nilId.isEmpty() ? log->sendClick(tag, value, false) : log->sendClickWithNilId(tag, value, nilId, false));
    QVERIFY(api.http().waitForRequests(1));

    const QByteArray origin = api.origin().toUtf8();
    const QByteArray referer = QUrl::toPercentEncoding(api.origin() + QStringLiteral("/tavocloud/"));
    const StandInRequest request = clicks().last();
    // The referer is the origin plus "/tavocloud/", fully percent-encoded; the url is the origin,
    // "/?" and the event items, and param1 comes last.
    QCOMPARE(request.target, clickPath().toUtf8() + "?referer=" + referer + "&url=" + origin + "/?" + event
                                 + "&param1=0f8fad5b-d9cb-469f-a165-70867728950e");
    QCOMPARE(request.header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
}

void TestOstraLog::waitedEvents_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stall");
    QTest::addColumn<bool>("result");

    QTest::newRow("200") << 200 << false << true;
    QTest::newRow("404") << 404 << false << false;
    QTest::newRow("no answer within the limit") << 200 << true << false;
}

void TestOstraLog::waitedEvents()
{
    QFETCH(int, status);
    QFETCH(bool, stall);
    QFETCH(bool, result);

    // once() answers only the next click; a stalled reply never answers.
    StandInReply reply = stall ? StandInReply::stalled() : StandInReply::withStatus(status);
    api.http().once("GET", clickPath(), reply);
    const int savedWait = OstraLog::instance()->waitMs;
    // The short wait applies only to the stalled row. The saved value is restored before any
    // QCOMPARE, so a failing comparison cannot leave the instance's wait short.
    if (stall)
        OstraLog::instance()->waitMs = 500;
    // The database check's hook sends through this plain function.
    const bool sent = sendClickLogEvent(QStringLiteral("sqlite"), QStringLiteral("integrity"), QStringLiteral("2"));
    OstraLog::instance()->waitMs = savedWait;
    // A 404 answer fails the send just as a missing answer does.
    QCOMPARE(sent, result);
    const StandInRequest request = clicks().last();
    // The third argument of sendClickLogEvent arrives as the nil_id item.
    QCOMPARE(request.query.queryItemValue(QStringLiteral("nil_id")), QStringLiteral("2"));
    // Waited events carry no User-Agent of ours.
    QVERIFY(request.header("User-Agent") != QByteArray("TavoCloud/1.1.0.45"));
}

void TestOstraLog::dailyEvent()
{
    ConfigStore *config = ConfigStore::instance();
    OstraLog *log = OstraLog::instance();
    // The last send time is kept as milliseconds since the epoch; a value from yesterday makes
    // today's event due.
    const QString yesterday = QString::number(QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch());
    config->setValue(QStringLiteral("TimeUserLog"), yesterday);

    // A failed day is not recorded and is tried again the same day.
    api.http().once("GET", clickPath(), StandInReply::withStatus(404));
    QVERIFY(!log->sendDaily("TimeUserLog", QStringLiteral("user"), QStringLiteral("PCW")));
    // The failed send leaves the stored time unchanged.
    QCOMPARE(config->value(QStringLiteral("TimeUserLog")), yesterday);

    QVERIFY(log->sendDaily("TimeUserLog", QStringLiteral("user"), QStringLiteral("PCW")));
    const qint64 stored = config->value(QStringLiteral("TimeUserLog")).toLongLong();
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(stored).date(), QDate::currentDate());

    // A third call on the same day is refused without a request, so only the failed and the
    // successful sends were recorded.
    QVERIFY(!log->sendDaily("TimeUserLog", QStringLiteral("user"), QStringLiteral("PCW")));
    QCOMPARE(clicks().size(), 2);
    // The daily event's url item is the origin plus "/?t__nil_user=PCW", built from the tag and
    // value.
    QCOMPARE(clicks().last().query.queryItemValue(QStringLiteral("url")), api.origin() + QStringLiteral("/?t__nil_user=PCW"));

    // Each key keeps its own day.
    config->setValue(QStringLiteral("TimeUserSyncLog"), QStringLiteral("not a number"));
    QVERIFY(log->sendDaily("TimeUserSyncLog", QStringLiteral("usersync"), QStringLiteral("PCW")));
}

void TestOstraLog::cookiesWithExpirySurvive()
{
    // The expiry is 30 days ahead in RFC 2822 form; the second cookie has none, so it lasts only
    // for the session.
    const QByteArray expires = QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::RFC2822Date).toUtf8();
    StandInReply reply = StandInReply::text("OK");
    reply.header("Set-Cookie", "keep=1; Path=/; Expires=" + expires);
    reply.header("Set-Cookie", "session=2; Path=/");
    api.http().once("GET", clickPath(), reply);
    QVERIFY(OstraLog::instance()->sendClick(QStringLiteral("tray"), QStringLiteral("end"), true));

    // The next event brings both back to the service.
    QVERIFY(OstraLog::instance()->sendClick(QStringLiteral("tray"), QStringLiteral("help"), true));
    const QByteArray sentCookies = clicks().last().header("Cookie");
    QVERIFY2(sentCookies.contains("keep=1") && sentCookies.contains("session=2"), sentCookies.constData());

    // saveCookies keeps only cookies that have an expiry, as newline-ended text in the
    // OstraCookies value.
    OstraLog::instance()->saveCookies();
    const QString stored = ConfigStore::instance()->value(QStringLiteral("OstraCookies"));
    QVERIFY(stored.contains(QStringLiteral("keep=1")));
    QVERIFY(!stored.contains(QStringLiteral("session=2")));
    QVERIFY(stored.endsWith(QLatin1Char('\n')));

    // A jar built later (the next run) starts with the stored cookie only.
    PersistentCookieJar rebuilt;
    const QList<QNetworkCookie> cookies = rebuilt.cookiesForUrl(QUrl(api.origin() + clickPath()));
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies.first().name(), QByteArray("keep"));
}

// The shell commands' events come from a thread without an event loop of
// its own and the instance's managers may not be used there.
void TestOstraLog::eventsFromAnotherThread()
{
    bool waited = false;
    // QThread::create runs the lambda without an event loop; waited is read only after the thread
    // has finished.
    std::unique_ptr<QThread> listener(QThread::create([&waited] {
        OstraLog::instance()->sendClick(QStringLiteral("menu"), QStringLiteral("share"), false);
        waited = OstraLog::instance()->sendClick(QStringLiteral("menu"), QStringLiteral("history"), true);
    }));
    listener->start();
    QTRY_VERIFY(listener->isFinished());
    QVERIFY(waited);
    // The unwaited send also arrives, but possibly after the thread ends, so the count is polled.
    QTRY_COMPARE(clicks().size(), 2);
}

// The application's end releases the managers while other threads may
// still send: here one sends all the time, waited and not, while the end
// comes. Nothing sent after the end goes out, from any thread.
void TestOstraLog::eventsAfterTheEndAreDropped()
{
    OstraLog *log = OstraLog::instance();
    // Atomic because the sender thread and the test thread both read and write these.
    std::atomic_bool stop{false};
    std::atomic_int sent{0};
    std::unique_ptr<QThread> sender(QThread::create([&] {
        while (!stop) {
            log->sendClick(QStringLiteral("menu"), QStringLiteral("before"), false);
            // Alternates waited and unwaited sends by the parity of sent.
            log->sendClick(QStringLiteral("menu"), QStringLiteral("before"), sent % 2 == 0);
            ++sent;
        }
    }));
    sender->start();
    // At least four rounds run first, so sends are in flight when releaseNetwork runs.
    QTRY_VERIFY(sent >= 4);
    OstraLog::releaseNetwork();
    const int atTheEnd = sent;
    // Four more rounds after the end show that sendClick keeps returning from the other thread.
    QTRY_VERIFY(sent >= atTheEnd + 4);
    stop = true;
    QVERIFY(sender->wait(60000));

    // Starts true, so the check below shows that the later thread's waited send returned false.
    bool waitedElsewhere = true;
    std::unique_ptr<QThread> later(QThread::create([&] {
        log->sendClick(QStringLiteral("menu"), QStringLiteral("after"), false);
        waitedElsewhere = log->sendClick(QStringLiteral("menu"), QStringLiteral("after"), true);
    }));
    later->start();
    QVERIFY(later->wait(60000));
    QVERIFY(!waitedElsewhere);
    // On the main thread too, a waited send returns false while an unwaited one returns true, yet
    // nothing goes out.
    QVERIFY(!log->sendClick(QStringLiteral("menu"), QStringLiteral("after"), true));
    QVERIFY(log->sendClick(QStringLiteral("menu"), QStringLiteral("after"), false));
    // Gives any stray request 200 ms to arrive before checking that none carries the "after"
    // event.
    QTest::qWait(200);
    for (const StandInRequest &request : clicks())
        QVERIFY2(!request.target.contains("t__nil_menu=after"), request.target.constData());
}

TAVO_TEST_MAIN(TestOstraLog)
#include "tst_ostralog.moc"
