/*
 * Runs PalvaneService against a fake transport and a fake lock that write into the same shared log
 * as the RecordingClient, so the bytes written, the client callbacks and the order of destruction
 * can all be checked. The data-driven exchange test works through a list of steps. Requests go
 * through request() to the service's operations, and received lines go to onLine(). It then
 * compares what was written, the callbacks, the number of commands still pending, and whether the
 * lock is balanced. The other tests cover connecting and disconnecting, a transport that throws
 * int codes, and what the service's destructor closes and deletes, in what order.
 */
#include "push/ipalvanelock.h"
#include "push/ipalvanesocket.h"
#include "push/palvaneservice.h"
#include "support/recordingpushclient.h"
#include "support/testenvironment.h"

#include <QTest>

namespace {

// A transport that keeps what is written and can fail the way a transport
// that throws its error codes does. Writes into the client's log, so the
// order of closing and deleting shows in one list.
class FakeSocket : public IPalvaneSocket
{
public:
    // The log handle is a shared pointer, so every fake and the client append to one list in the
    // order things happen.
    explicit FakeSocket(RecordingClient::Log log) : log(std::move(log)) {}
    // Records "~socket" so the destroy tests can see when the service deletes its transport
    // relative to the client and the lock.
    ~FakeSocket() override { log->append(QStringLiteral("~socket")); }

    // The session pointer and "host:port" are stored before the possible throw, so both are set
    // even when connecting fails. A thrown int leaves connected false.
    bool connect(const std::string &host, quint16 port, PalvaneService *s) override
    {
        session = s;
        connectedTo = QString::fromStdString(host) + QLatin1Char(':') + QString::number(port);
        if (throwCode >= 0)
            throw throwCode;
        connected = true;
        return true;
    }
    // "close" is logged even when close then throws. connected is cleared before the callback, so
    // a second close reports no second disconnect.
    void close() override
    {
        log->append(QStringLiteral("close"));
        if (throwCode >= 0)
            throw throwCode;
        if (connected && session) {
            connected = false;
            session->onSocketDisconnected();   // as a toolkit socket reports it
        }
    }
    bool isConnected() override { return connected; }
    // The throw comes before the append, so a failed write leaves written unchanged.
    void write(const std::string &line) override
    {
        if (throwCode >= 0)
            throw throwCode;
        written += QByteArray::fromStdString(line);
    }
    // Never yields a line; the tests push received lines straight into onLine().
    std::string readLine() override { return std::string(); }

    RecordingClient::Log log;
    PalvaneService *session = nullptr;
    QString connectedTo;
    QByteArray written;
    bool connected = false;
    // -1 means the transport works; any value from 0 up is thrown as an int from connect, close
    // and write.
    int throwCode = -1;
};

// Counts lock depth instead of locking. Each test expects held back at 0, so every lock must be
// paired with an unlock, including when a write throws.
class FakeLock : public IPalvaneLock
{
public:
    explicit FakeLock(RecordingClient::Log log) : log(std::move(log)) {}
    ~FakeLock() override { log->append(QStringLiteral("~lock")); }
    void lock() override { ++held; }
    void unlock() override { --held; }

    RecordingClient::Log log;
    int held = 0;
};

// Members initialize in declaration order, so log exists before the fakes copy it, and service,
// declared last, is destroyed first. The service gets raw pointers, and the destroy tests expect
// it to delete the client, socket and lock. socket and lock therefore point at live objects only
// while service exists.
struct Session
{
    RecordingClient::Log log = std::make_shared<QStringList>();
    FakeSocket *socket = new FakeSocket(log);
    FakeLock *lock = new FakeLock(log);
    std::unique_ptr<PalvaneService> service =
        std::make_unique<PalvaneService>(new RecordingClient(log), socket, lock);
};

std::string text(const QString &s)
{
    return s.toStdString();
}

// Calls the session's operation for a request given as "KEYWORD|param|...".
void request(PalvaneService &service, const QString &step)
{
    // split keeps empty parts, so "USER|u||ch||f|g" yields empty user-key and channel-key fields
    // at positions 2 and 4. rest holds every field after the keyword.
    const QStringList t = step.split(QLatin1Char('|'));
    std::vector<std::string> rest;
    for (int i = 1; i < t.size(); ++i)
        rest.push_back(text(t[i]));
    const QString &keyword = t[0];
    // A missing field becomes an empty string, so every operation is called with its full number
    // of arguments even for short steps.
    auto at = [&](int i) { return i < t.size() ? text(t[i]) : std::string(); };
    if (keyword == QLatin1String("PING"))
        service.ping();
    else if (keyword == QLatin1String("USER"))
        service.user(at(1), at(2), at(3), at(4), at(5), at(6));
    else if (keyword == QLatin1String("MSG"))
        service.msg(at(1), at(2), at(3));
    else if (keyword == QLatin1String("SET"))
        service.set(at(1), std::vector<std::string>(rest.begin() + 1, rest.end()));
    else if (keyword == QLatin1String("GET"))
        service.get(at(1));
    else if (keyword == QLatin1String("WHO"))
        service.who(at(1));
    else if (keyword == QLatin1String("KICK"))
        service.kick(at(1), at(2) == "1");
    else if (keyword == QLatin1String("DELNMSG"))
        service.delNMsg(rest);
    else if (keyword == QLatin1String("PERM"))
        service.perm(at(1), at(2));
    else if (keyword == QLatin1String("REPORT"))
        service.report(at(1), at(2));
    else
        QFAIL(qPrintable(QStringLiteral("no such request in the test: ") + keyword));
}

} // namespace

class TestPalvaneService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exchange_data();
    void exchange();
    void connectAndDisconnect();
    void throwingTransport();
    void destroyClosesFirst();
    void unconnectedDestroyKeepsOrder();
};

// Columns: the steps, the exact bytes written to the transport, the client callbacks in order, and
// the count of commands still waiting at the end.
void TestPalvaneService::exchange_data()
{
    // Steps: ">KEYWORD|param|..." sends a request, "<line" receives a line.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QStringList>("callbacks");
    QTest::addColumn<int>("pending");

    // PING is written at once, but its answer waits behind USER. 210 and 211 belong to USER, and
    // the five-field 200 completes it. Only then does the bare 200 complete PING. The member name
    // Kim\sA reaches the callback unescaped as "Kim A".
    QTest::newRow("ping waits behind a multi-line user answer")
        << QStringList{">USER|pc_c_1||disk||disk|disk_profile", ">PING", "<210 disk 1", "<211 a Kim\\sA x y",
                       "<200 me n p q", "<200"}
        << QByteArray("USER pc_c_1@disk disk disk_profile\nPING\n")
        << QStringList{"onReqUser({me|n|p|q},{0|0||},[{a|Kim A|x|y}])", "onReqPing()"} << 0;
    // No final 200 arrives, so USER and the PING behind it both stay pending (2) and nothing is
    // reported.
    QTest::newRow("user still waiting keeps the ping behind it")
        << QStringList{">USER|u||ch||f|g", ">PING", "<210 ch 1", "<211 a b c d"} << QByteArray("USER u@ch f g\nPING\n")
        << QStringList() << 2;
    // A line starting with ':' is routed as a notify and does not consume the answer the pending
    // PING is waiting for.
    QTest::newRow("notify between answer lines")
        << QStringList{">PING", "<:disk@1 MSG HIST 42", "<200"} << QByteArray("PING\n")
        << QStringList{"onMsg(disk@1,HIST,42)", "onReqPing()"} << 0;
    // A bare colon is reported as onNotInitNotify() with no text.
    QTest::newRow("colon alone") << QStringList{"<:"} << QByteArray() << QStringList{"onNotInitNotify()"} << 0;
    QTest::newRow("refused notify comes back without its colon")
        << QStringList{"<:s msg HIST"} << QByteArray() << QStringList{"onNotInitNotify(s msg HIST)"} << 0;
    // Only a leading colon marks a notify. With nothing pending, this line is an answer to no
    // command and gives onProtocolError().
    QTest::newRow("colon further on is an answer") << QStringList{"<200 :s MSG HIST"} << QByteArray()
                                                   << QStringList{"onProtocolError()"} << 0;
    // The empty line ends PING with a parse error, so the 200 that follows finds nothing waiting.
    QTest::newRow("empty line while a command waits")
        << QStringList{">PING", "<", "<200"} << QByteArray("PING\n")
        << QStringList{"onNotExpectedResponseError(PARSE_ERROR)", "onProtocolError()"} << 0;
    // With nothing pending, an empty line is only a protocol error, not a parse error.
    QTest::newRow("empty line while nothing waits") << QStringList{"<"} << QByteArray()
                                                    << QStringList{"onProtocolError()"} << 0;
    // 503 is handled as a general status (onNoUser) and removes GET without parsing it, so the 200
    // goes to PING.
    QTest::newRow("503 ends any command unparsed")
        << QStringList{">GET|K", ">PING", "<503", "<200"} << QByteArray("GET K\nPING\n")
        << QStringList{"onNoUser()", "onReqPing()"} << 0;
    // A four-token 210 is unexpected for USER and removes it. The first 211 then reaches PING,
    // which also fails. The second 211 finds nothing pending.
    QTest::newRow("unexpected 210 ends user and its members meet the next command")
        << QStringList{">USER|u||ch||f|g", ">PING", "<210 ch 1 x", "<211 a b c d", "<211 a b c d"}
        << QByteArray("USER u@ch f g\nPING\n")
        << QStringList{"onNotExpectedResponseError(USER)", "onNotExpectedResponseError(PING)", "onProtocolError()"}
        << 0;
    // 511 refuses USER with a specific callback and removes it, so PING still gets its 200.
    QTest::newRow("refused user then ping")
        << QStringList{">USER|u||ch||f|g", ">PING", "<511", "<200"} << QByteArray("USER u@ch f g\nPING\n")
        << QStringList{"onReqUserDuplicate()", "onReqPing()"} << 0;
    // Requests the factory refuses are neither written nor queued, so pending stays 0.
    QTest::newRow("empty delnmsg and set write nothing")
        << QStringList{">DELNMSG", ">SET|K"} << QByteArray() << QStringList() << 0;
    // Flag "1" goes out as TRUE and "0" as FALSE. No answers arrive, so both stay pending.
    QTest::newRow("kick flag in upper case")
        << QStringList{">KICK|u|1", ">KICK|u|0"} << QByteArray("KICK u TRUE\nKICK u FALSE\n") << QStringList() << 2;
    // The line feed in the user id and the blank in the GET key make both requests refused. Only
    // PING is written and queued.
    QTest::newRow("a refused token writes nothing")
        << QStringList{">USER|pc_x\nPING||ch||f|g", ">GET|a b", ">PING"} << QByteArray("PING\n") << QStringList()
        << 1;
    // Blanks in a NICKNAME value and in WHO text go out as "\s". Other fields go out as they are.
    QTest::newRow("every operation")
        << QStringList{">MSG|a|b|c", ">SET|NICKNAME|a b|x", ">WHO|w w", ">DELNMSG|1|2", ">PERM|p|q", ">REPORT|r|s"}
        << QByteArray("MSG a b c\nSET NICKNAME a\\sb x\nWHO w\\sw\nDELNMSG 1 2\nPERM p q\nREPORT r s\n")
        << QStringList() << 6;
}

// Steps starting with '>' are requests and steps starting with '<' are received lines; the first
// character is stripped in both cases.
void TestPalvaneService::exchange()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, written);
    QFETCH(QStringList, callbacks);
    QFETCH(int, pending);
    Session s;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1Char('>')))
            request(*s.service, step.mid(1));
        else
            s.service->onLine(text(step.mid(1)));
    }
    QCOMPARE(s.socket->written, written);
    QCOMPARE(*s.log, callbacks);
    QCOMPARE(int(s.service->pendingCount()), pending);
    // The lock must be back to 0 after every row, whatever the steps did.
    QCOMPARE(s.lock->held, 0);
}

// 0x10000 + 8080 = 73616; its low 16 bits are 8080. After disconnect, the PING sent before it is
// still counted as pending.
void TestPalvaneService::connectAndDisconnect()
{
    Session s;
    QVERIFY(s.service->connect("push.example", 0x10000 + 8080));
    QCOMPARE(s.socket->connectedTo, QStringLiteral("push.example:8080"));   // the port's low 16 bits
    QCOMPARE(s.socket->session, s.service.get());
    QVERIFY(s.service->isConnected());
    s.service->ping();
    s.service->disconnect();
    QVERIFY(!s.service->isConnected());
    // "close" comes from the fake. onSocketDisconnected() is the service passing the fake's
    // callback on to the client.
    QCOMPARE(*s.log, (QStringList{"close", "onSocketDisconnected()"}));
    QCOMPARE(int(s.service->pendingCount()), 1);   // a lost connection keeps the waiting commands
    s.service->onSocketError(5);
    QCOMPARE(s.log->last(), QStringLiteral("onSocketError(5)"));
}

// A thrown int from connect or write is turned into an onSocketError callback instead of escaping.
// The command stays queued and the lock is still released.
void TestPalvaneService::throwingTransport()
{
    Session s;
    s.socket->throwCode = 7;
    QVERIFY(!s.service->connect("h", 1));
    QCOMPARE(*s.log, QStringList{"onSocketError(7)"});
    s.log->clear();

    s.service->ping();
    QCOMPARE(*s.log, QStringList{"onSocketError(7)"});
    QCOMPARE(int(s.service->pendingCount()), 1);   // the command stays queued
    QCOMPARE(s.lock->held, 0);
    s.log->clear();

    s.service->disconnect();   // ignored
    // The int thrown by close produces no onSocketError, unlike connect and write.
    QCOMPARE(*s.log, QStringList{"close"});
    s.service->onLine("200");
    // The PING whose write failed is still queued, so a later 200 completes it.
    QCOMPARE(s.log->last(), QStringLiteral("onReqPing()"));
}

// Destroying a connected service with a USER still waiting first closes the transport, which
// reports the disconnect. Only then are the client, socket and lock deleted, in that order.
void TestPalvaneService::destroyClosesFirst()
{
    Session s;
    QVERIFY(s.service->connect("h", 1));
    s.service->user("u", "", "ch", "", "f", "g");
    s.service->onLine("210 ch 0");   // leaves the command waiting
    const RecordingClient::Log log = s.log;
    s.service.reset();
    QCOMPARE(*log, (QStringList{"close", "onSocketDisconnected()", "~client", "~socket", "~lock"}));
}

// A never-connected service does not call close on destruction (no "close" entry), but it still
// deletes the same three objects in the same order.
void TestPalvaneService::unconnectedDestroyKeepsOrder()
{
    Session s;
    const RecordingClient::Log log = s.log;
    s.service.reset();
    QCOMPARE(*log, (QStringList{"~client", "~socket", "~lock"}));
}

TAVO_TEST_MAIN(TestPalvaneService)
#include "tst_palvaneservice.moc"
