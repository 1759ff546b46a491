/*
 * Tests PalvaneService running over a real PalvaneQtSocket and PalvaneQtLock against a PushStandIn
 * server on loopback. Every client callback is recorded as text in a shared log. The cases cover
 * how incoming bytes become lines (line ends, blanks, NUL, long lines cut into pieces, a cap on
 * total length), the order of answers to queued commands, and notify dispatch. They also cover
 * refused, closed and dropped connections, and destroying the session while it is connected. Tests
 * wait on the log's size with timeouts, because reads reach the session only while the event loop
 * runs.
 */
#include "push/palvaneqtlock.h"
#include "push/palvaneqtsocket.h"
#include "push/palvaneservice.h"
#include "support/recordingpushclient.h"
#include "support/pushstandin.h"
#include "support/testenvironment.h"

#include <QTest>

namespace {

// A real session over loopback, its client's reports in log.
struct LoopbackSession
{
    // The log is shared with the RecordingClient, so it stays readable after the service destroys
    // that client.
    RecordingClient::Log log = std::make_shared<QStringList>();
    // Resetting this pointer destroys the client too, as the "~client" entry in destroyConnected
    // shows.
    std::unique_ptr<PalvaneService> service =
        std::make_unique<PalvaneService>(new RecordingClient(log), new PalvaneQtSocket, new PalvaneQtLock);

    bool connectTo(const PushStandIn &server)
    {
        return service->connect(server.host().toStdString(), server.port());
    }
    // qWaitFor runs the event loop so socket reads are processed. It returns false if fewer than
    // count entries appear within the timeout.
    bool waitForCallbacks(int count, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([&] { return log->size() >= count; }, timeoutMs);
    }
};

} // namespace

class TestPalvaneQtSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void framing_data();
    void framing();
    void partialLineWaitsForItsEnd();
    void longLineIsCutAsItArrives();
    void overlongLineIsCapped();
    void answersInOrder();
    void notifyDispatch();
    void closedPort();
    void droppedConnection();
    void refusedConnection();
    void destroyConnected();
};

void TestPalvaneQtSocket::framing_data()
{
    // Lines that begin with ":" and name no notify come back whole through
    // onNotInitNotify, so they show what reached the session; other lines
    // are answers, and with nothing waiting they give onProtocolError.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("callbacks");

    QTest::newRow("line feed") << QByteArray(":a B c\n") << QStringList{"onNotInitNotify(a B c)"};
    QTest::newRow("carriage return and line feed") << QByteArray(":a B c\r\n") << QStringList{"onNotInitNotify(a B c)"};
    QTest::newRow("blanks around the text") << QByteArray("  :a B c  \r\n")
                                            << QStringList{"onNotInitNotify(a B c)"};
    QTest::newRow("inner blanks stay") << QByteArray(":a  B\tc\n") << QStringList{"onNotInitNotify(a  B\tc)"};
    QTest::newRow("blanks only make an empty line") << QByteArray(" \t \v\f\r\n") << QStringList{"onProtocolError()"};
    QTest::newRow("three lines in one piece")
        << QByteArray(":one X\n:two Y\r\n:three Z\n")
        << QStringList{"onNotInitNotify(one X)", "onNotInitNotify(two Y)", "onNotInitNotify(three Z)"};
    // The explicit length keeps the bytes after the NUL in the array. Only ":a B" comes back, so
    // everything from the NUL up to the line feed is dropped.
    QTest::newRow("NUL cuts the line") << QByteArray(":a B\0 hidden C\n", 15) << QStringList{"onNotInitNotify(a B)"};
    // The line is 2001 bytes. The first piece brings the ':' and 1022 x's and so is a notify. The
    // remaining x's have no leading ':', so they are taken as an answer with nothing pending,
    // which gives onProtocolError.
    QTest::newRow("2000 bytes come in two pieces")
        << QByteArray(":" + QByteArray(1999, 'x') + "\n")
        << QStringList{"onNotInitNotify(" + QString(1022, QLatin1Char('x')) + ")", "onProtocolError()"};
    // The cut falls right before ":s SYSMSG hi", so the second piece is dispatched as a sysmsg of
    // its own instead of being joined to the first.
    QTest::newRow("second piece keeps its own meaning")
        << QByteArray(":" + QByteArray(1022, 'x') + ":s SYSMSG hi\n")
        << QStringList{"onNotInitNotify(" + QString(1022, QLatin1Char('x')) + ")", "onSysmsg(hi)"};
}

void TestPalvaneQtSocket::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, callbacks);
    PushStandIn server;
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    QVERIFY(server.waitForConnections(1));
    server.send(bytes);
    QVERIFY2(session.waitForCallbacks(callbacks.size()), qPrintable(session.log->join(QLatin1Char('\n'))));
    // Waiting briefly lets any extra callbacks arrive, so QCOMPARE also catches surplus entries.
    QTest::qWait(20);   // nothing more follows
    QCOMPARE(*session.log, callbacks);
}

void TestPalvaneQtSocket::partialLineWaitsForItsEnd()
{
    PushStandIn server;
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    QVERIFY(server.waitForConnections(1));
    server.send(":s SYSMSG hel");
    // With no line feed yet, nothing may be delivered. The next bytes complete the same line,
    // giving "hello".
    QTest::qWait(100);
    QCOMPARE(*session.log, QStringList());
    server.send("lo\r\n");
    QVERIFY(session.waitForCallbacks(1));
    QCOMPARE(*session.log, QStringList{"onSysmsg(hello)"});
}

// A long line is handed on in pieces while it still arrives, not held in
// memory until its line feed.
void TestPalvaneQtSocket::longLineIsCutAsItArrives()
{
    PushStandIn server;
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    QVERIFY(server.waitForConnections(1));
    // No line feed ever follows, so the two callbacks can only come from pieces handed on while
    // the line is still open.
    server.send(":" + QByteArray(3000, 'x'));
    QVERIFY2(session.waitForCallbacks(2, 30000), qPrintable(session.log->join(QLatin1Char('\n'))));
    QCOMPARE(session.log->first(), "onNotInitNotify(" + QString(1022, QLatin1Char('x')) + ")");
}

// Of one endless line only the first 64 KiB reach the session; the line
// after it arrives as it is.
void TestPalvaneQtSocket::overlongLineIsCapped()
{
    PushStandIn server;
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    QVERIFY(server.waitForConnections(1));
    // ignoreMessage also makes the test fail if this warning is not logged.
    QTest::ignoreMessage(QtWarningMsg, "push line longer than 65536 bytes: the rest is dropped");
    server.send(":" + QByteArray(1024 * 1024, 'x') + "\n:s SYSMSG hi\n");
    QVERIFY2(QTest::qWaitFor([&] { return session.log->contains(QStringLiteral("onSysmsg(hi)")); }, 30000),
             qPrintable(QString::number(session.log->size())));
    // Integer division rounded up: a partial last piece still counts as one. The +1 below is the
    // sysmsg, so nothing past the cap produces a callback.
    const int pieces = (PalvaneQtSocket::MaxLineTotalBytes + PalvaneQtSocket::MaxLineBytes - 1)
                       / PalvaneQtSocket::MaxLineBytes;
    QCOMPARE(session.log->size(), pieces + 1);
    QCOMPARE(session.log->last(), QStringLiteral("onSysmsg(hi)"));
}

void TestPalvaneQtSocket::answersInOrder()
{
    PushStandIn server;
    // Scripted answers to USER. "Kim\\sA" reaches the session with an escaped blank and is
    // reported as "Kim A".
    server.answer("USER", {"210 disk9 2", "211 pc_a Kim\\sA 1 x", "211 pc_b Lee 2 y", "200 pc_c_7 Me 3 z"});
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    // Both commands are sent before any answer arrives. The log shows them answered in the order
    // they were sent.
    session.service->user("pc_c_7", "", "disk9", "chan", "disk", "disk_profile");
    session.service->ping();
    QVERIFY(session.waitForCallbacks(2));
    QCOMPARE(*session.log, (QStringList{"onReqUser({pc_c_7|Me|3|z},{0|0||},[{pc_a|Kim A|1|x},{pc_b|Lee|2|y}])",
                                        "onReqPing()"}));
    // The empty second argument leaves no trace in the request line the server receives.
    QCOMPARE(server.lines(), (QByteArrayList{"USER pc_c_7@disk9:chan disk disk_profile", "PING"}));
    // Every answered command has left the pending queue.
    QCOMPARE(int(session.service->pendingCount()), 0);
}

void TestPalvaneQtSocket::notifyDispatch()
{
    PushStandIn server;
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    QVERIFY(server.waitForConnections(1));
    // For MSG, the second word is the kind and the rest of the line is kept whole, blanks
    // included, as the NOTI entry shows.
    server.sendLine(":disk9@srv MSG HIST 1234");
    server.sendLine(":disk9@srv MSG NOTI 17 all http://x/y");
    server.sendLine(":srv SYSMSG bye now");
    QVERIFY(session.waitForCallbacks(3));
    QCOMPARE(*session.log, (QStringList{"onMsg(disk9@srv,HIST,1234)", "onMsg(disk9@srv,NOTI,17 all http://x/y)",
                                        "onSysmsg(bye now)"}));
}

void TestPalvaneQtSocket::closedPort()
{
    quint16 port = 0;
    {
        PushStandIn server;
        port = server.port();
        // The port was real but nobody listens on it any more, so connecting is refused at once
        // with ConnectionRefusedError.
        server.stopListening();
        LoopbackSession session;
        QVERIFY(!session.service->connect("127.0.0.1", port));
        QVERIFY(!session.service->isConnected());
        QVERIFY(session.waitForCallbacks(1));
        QCOMPARE(session.log->first(), QStringLiteral("onSocketError(%1)").arg(int(QAbstractSocket::ConnectionRefusedError)));
        // Sending while down writes nothing that anyone sees, and the command waits.
        session.service->ping();
        // The ping stays queued, since the connection never came up.
        QCOMPARE(int(session.service->pendingCount()), 1);
    }
    QVERIFY(port != 0);
}

void TestPalvaneQtSocket::droppedConnection()
{
    PushStandIn server;
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    QVERIFY(server.waitForConnections(1));
    // A silent server never answers, so the ping is still pending when the connection drops.
    // Waiting for its line first ensures the ping was actually sent.
    server.setSilent(true);
    session.service->ping();
    QVERIFY(server.waitForLines(1));
    server.dropConnections();
    QVERIFY(QTest::qWaitFor([&] { return session.log->contains(QStringLiteral("onSocketDisconnected()")); }));
    QVERIFY2(session.log->contains(QStringLiteral("onSocketError(%1)").arg(int(QAbstractSocket::RemoteHostClosedError))),
             qPrintable(session.log->join(QLatin1Char(' '))));
    QVERIFY(!session.service->isConnected());
    QCOMPARE(int(session.service->pendingCount()), 1);   // kept across the loss
}

void TestPalvaneQtSocket::refusedConnection()
{
    PushStandIn server;
    server.setRefuseConnections(true);
    LoopbackSession session;
    session.connectTo(server);   // the handshake may finish before the server closes
    QVERIFY(server.waitForConnections(1));
    // Whether the handshake completed or not, the session ends up disconnected and reports at
    // least one callback.
    QVERIFY(QTest::qWaitFor([&] { return !session.service->isConnected(); }));
    QVERIFY(session.waitForCallbacks(1));
}

void TestPalvaneQtSocket::destroyConnected()
{
    PushStandIn server;
    LoopbackSession session;
    QVERIFY(session.connectTo(server));
    server.sendLine(":s SYSMSG late");   // may still be queued when the session goes
    // A copy of the log is kept so it can still be read after the service and its client are gone.
    const RecordingClient::Log log = session.log;
    session.service.reset();
    // "~client" comes last, so onSocketDisconnected was reported before the client was destroyed.
    QCOMPARE(log->last(), QStringLiteral("~client"));
    QVERIFY2(log->contains(QStringLiteral("onSocketDisconnected()")), qPrintable(log->join(QLatin1Char(' '))));
    QTest::qWait(50);   // a read queued before the end must not reach the deleted client
    QCOMPARE(log->last(), QStringLiteral("~client"));
}

TAVO_TEST_MAIN(TestPalvaneQtSocket)
#include "tst_palvaneqtsocket.moc"
