/*
 * Tests InvokeThread, which listens on a local socket for lists of NUL-ended words sent by another
 * InvokeThread and turns some of those words into signals. Reader pairs a listening thread with
 * recorders for its signals. Order records the same signals through direct connections, in
 * emission order, together with the thread they came on. startReader starts the listener and
 * reports the flag carried by readerReady. sendLater connects through a fresh InvokeThread acting
 * only as a sender. The cases cover how received bytes are split into words, which words raise
 * which signal, holding lists until a release, the 4096-byte limit, connect timeouts, a leftover
 * socket file, dropped clients and the socket folder's permissions.
 */
#include "control/invokethread.h"

#include "support/queuedspy.h"
#include "support/testenvironment.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtTest>

#include <memory>

#include <unistd.h>

class TestInvokeThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitWords_data();
    void splitWords();
    void forwardedWords_data();
    void forwardedWords();
    void closeKeepsTheReader();
    void heldListsWaitForTheRelease();
    void listArrivingDuringTheReleaseComesLast();
    void listSizeLimit();
    void sendWithoutReaderFails();
    void sendWaitsForAReaderThatStartsLate();
    void leftoverSocketFromAKilledRun();
    void oversizedAndSilentClientsAreDropped();
    void onlyTheUserCanReachTheSocket();

private:
    // A reader that listens, with its signals recorded.
    struct Reader
    {
        InvokeThread thread;
        // "-close" in a list shows up here, as the closeKeepsTheReader case checks.
        QueuedSpy quit{&thread, &InvokeThread::quitRequested};
        QueuedSpy env{&thread, &InvokeThread::showEnv};
        QueuedSpy dual{&thread, &InvokeThread::showDuplicateToast};
        // readerReady carries a bool; startReader reads its first argument as whether the reader
        // listens.
        QueuedSpy ready{&thread, &InvokeThread::readerReady};
    };
    // The reader's signals in the order they were emitted, each with
    // whether it came on the thread that owns the reader (the test's).
    struct Order
    {
        // Direct connections run record on whichever thread emits, so the mutex guards names
        // against the reader thread and the test thread writing at once.
        explicit Order(InvokeThread &thread)
        {
            const auto record = [this](const char *name) {
                QMutexLocker locker(&mutex);
                names.append(QString::fromLatin1(name));
                // The flag can only go from true to false, so one emission off the application
                // thread is enough to fail the check.
                onOwnerThread = onOwnerThread && QThread::currentThread() == qApp->thread();
            };
            QObject::connect(&thread, &InvokeThread::quitRequested, &thread, [=] { record("close"); },
                             Qt::DirectConnection);
            QObject::connect(&thread, &InvokeThread::showEnv, &thread, [=] { record("env"); },
                             Qt::DirectConnection);
            QObject::connect(&thread, &InvokeThread::showDuplicateToast, &thread, [=] { record("dual"); },
                             Qt::DirectConnection);
        }
        QStringList seen()
        {
            QMutexLocker locker(&mutex);
            return names;
        }
        QMutex mutex;
        QStringList names;
        bool onOwnerThread = true;
    };
    static bool startReader(Reader &reader)
    {
        // The long client wait keeps a slow sender in the test from being dropped;
        // oversizedAndSilentClientsAreDropped sets a short one on purpose.
        reader.thread.clientWaitMs = 60000;
        reader.thread.start();
        // This fails only when the wait times out with nothing recorded, so a signal that was
        // already caught before the wait still counts.
        if (!reader.ready.wait(30000) && reader.ready.isEmpty())
            return false;
        return reader.ready.first().first().toBool();
    }
    static bool sendLater(const QStringList &words)
    {
        InvokeThread sender;
        // The 30 s connect wait lets send keep trying until a reader listens, which
        // sendWaitsForAReaderThatStartsLate depends on.
        sender.connectWaitMs = 30000;
        return sender.send(words);
    }
};

void TestInvokeThread::splitWords_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QList<QByteArray>>("words");
    // Bytes: 8 for "-history", 1 NUL, 4 for "/a b", 1 NUL, then the empty word that ends the list,
    // 15 in all.
    QTest::newRow("words up to the end mark") << QByteArray("-history\0/a b\0\0", 15)
                                              << QList<QByteArray>{"-history", "/a b"};
    // A lone NUL is an empty word, which is the end mark itself, so no words come out.
    QTest::newRow("end mark alone") << QByteArray("\0", 1) << QList<QByteArray>{};
    QTest::newRow("bytes after the end mark are not read") << QByteArray("-env\0\0-close\0\0", 14)
                                                           << QList<QByteArray>{"-env"};
    // "-dua" has no closing NUL, so only the finished "-env" is returned.
    QTest::newRow("a word without its NUL is not taken") << QByteArray("-env\0-dua", 9)
                                                         << QList<QByteArray>{"-env"};
    // 4095 bytes plus a NUL fill exactly 4096, so reading stops there and the "-env" after it is
    // ignored even though no end mark came.
    QByteArray full(4095, 'x');
    full += '\0';
    QTest::newRow("a word that reaches 4096 bytes ends the list") << full + QByteArray("-env\0\0", 6)
                                                                  << QList<QByteArray>{full.left(4095)};
    // 4096 bytes plus a NUL make 4097, past the limit, so not even this word comes out.
    QByteArray over(4096, 'x');
    over += '\0';
    QTest::newRow("a word above 4096 bytes is not taken") << over << QList<QByteArray>{};
}

void TestInvokeThread::splitWords()
{
    QFETCH(QByteArray, received);
    QFETCH(QList<QByteArray>, words);
    // splitWords is static and is checked directly on bytes, with no socket.
    QCOMPARE(InvokeThread::splitWords(received), words);
}

void TestInvokeThread::forwardedWords_data()
{
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("env");
    QTest::addColumn<int>("dual");
    // Counts are the expected showEnv and showDuplicateToast emissions for the list; "-dual"
    // raises showDuplicateToast and "-env" raises showEnv.
    QTest::newRow("dual") << QStringList{"-dual"} << 0 << 1;
    QTest::newRow("env and dual") << QStringList{"-env", "-dual"} << 1 << 1;
    QTest::newRow("menu commands between them") << QStringList{"-env", "-tomail", "-env", "-dual"} << 1 << 1;
    // Matching is case-sensitive, so "-ENV" and "-Close" raise nothing and do not stop the later
    // "-dual".
    QTest::newRow("other letter case is no reader word") << QStringList{"-ENV", "-Close", "-dual"} << 0 << 1;
    // The empty argument is encoded as the end mark, so the "-env" after it is never read.
    QTest::newRow("an empty argument ends the list") << QStringList{"-dual", "", "-env"} << 0 << 1;
}

void TestInvokeThread::forwardedWords()
{
    QFETCH(QStringList, sent);
    QFETCH(int, env);
    QFETCH(int, dual);
    Reader reader;
    QVERIFY(startReader(reader));
    QVERIFY(sendLater(sent));
    // A second list after it shows that the first one is done.
    QVERIFY(sendLater({QStringLiteral("-dual")}));
    // The extra "-dual" makes the target dual + 1; once it is counted, the first list has been
    // handled completely, so the env check that follows is final.
    QTRY_COMPARE_WITH_TIMEOUT(reader.dual.count(), dual + 1, 30000);
    QCOMPARE(reader.env.count(), env);
    QCOMPARE(reader.quit.count(), 0);
    QVERIFY(reader.thread.isRunning());
}

// "-close" ends the handling of its own list, never the reader: the
// instance may not quit at once (its event loop has not started yet) and
// must still take the next forwarded list.
void TestInvokeThread::closeKeepsTheReader()
{
    Reader reader;
    QVERIFY(startReader(reader));
    // The "-env" after "-close" in this same list is never handled, since close ends the list.
    QVERIFY(sendLater({QStringLiteral("-close"), QStringLiteral("-env")}));
    QTRY_COMPARE_WITH_TIMEOUT(reader.quit.count(), 1, 30000);
    QVERIFY(sendLater({QStringLiteral("-env")}));
    // One showEnv, from the second list, proves the first list's "-env" was dropped and that the
    // reader still took a new list.
    QTRY_COMPARE_WITH_TIMEOUT(reader.env.count(), 1, 30000);
    QVERIFY(reader.thread.isRunning());
}

void TestInvokeThread::heldListsWaitForTheRelease()
{
    Reader reader;
    Order order(reader.thread);
    // holdWords is called before start, so every list received from the first one on is kept
    // instead of being emitted.
    reader.thread.holdWords();
    QVERIFY(startReader(reader));
    QVERIFY(sendLater({QStringLiteral("-env")}));
    QVERIFY(sendLater({QStringLiteral("-close")}));
    QVERIFY(sendLater({QStringLiteral("-dual")}));
    // The reader has the three lists; events run meanwhile, and still none
    // is handled before the release.
    QTRY_COMPARE_WITH_TIMEOUT(reader.thread.receivedLists(), 3, 30000);
    // Running events here gives any queued emission a chance to arrive, so the empty record that
    // follows really proves the lists were held.
    QCoreApplication::processEvents();
    QCOMPARE(order.seen(), QStringList());

    reader.thread.releaseHeldWords();
    // This is checked right after the call with no waiting, because releaseHeldWords handles the
    // held lists on the calling thread, in the order they arrived.
    QCOMPARE(order.seen(), (QStringList{"env", "close", "dual"}));
    // After the release, a new list is no longer held and is handled on its own.
    QVERIFY(sendLater({QStringLiteral("-dual")}));
    QTRY_COMPARE_WITH_TIMEOUT(order.seen().size(), 4, 30000);
    QCOMPARE(order.seen().last(), QStringLiteral("dual"));
    QVERIFY(order.onOwnerThread);
}

// A list that the reader takes while the held ones are being handled waits
// for them: a held "-close" is handled before the command sent after it,
// and all on one thread.
void TestInvokeThread::listArrivingDuringTheReleaseComesLast()
{
    Reader reader;
    Order order(reader.thread);
    reader.thread.holdWords();
    QVERIFY(startReader(reader));
    QVERIFY(sendLater({QStringLiteral("-dual")}));
    QVERIFY(sendLater({QStringLiteral("-close")}));
    QTRY_COMPARE_WITH_TIMEOUT(reader.thread.receivedLists(), 2, 30000);

    // While the first held list is handled, "-env" is sent and taken by
    // the reader; this thread runs no events meanwhile.
    bool sent = false;
    // With a direct connection this runs inside releaseHeldWords while the held "-dual" is
    // handled. It blocks until the reader has counted the third list, so that list surely arrives
    // in the middle of the release.
    QMetaObject::Connection interleave = connect(
        &reader.thread, &InvokeThread::showDuplicateToast, this,
        [&] {
            sent = sendLater({QStringLiteral("-env")});
            QDeadlineTimer deadline(30000);
            while (reader.thread.receivedLists() < 3 && !deadline.hasExpired())
                QThread::msleep(5);
        },
        Qt::DirectConnection);
    reader.thread.releaseHeldWords();
    // Disconnecting keeps any later showDuplicateToast from sending yet another list.
    disconnect(interleave);
    QVERIFY(sent);
    // The "-env" list is handled after releaseHeldWords returns, so this waits for it instead of
    // checking at once.
    QTRY_COMPARE_WITH_TIMEOUT(order.seen().size(), 3, 30000);
    QCOMPARE(order.seen(), (QStringList{"dual", "close", "env"}));
    QVERIFY(order.onOwnerThread);
}

void TestInvokeThread::listSizeLimit()
{
    // Words of 4 bytes and a NUL: 819 take 4095 bytes, 4096 with the end mark.
    Reader reader;
    QVERIFY(startReader(reader));
    QStringList largest;
    for (int i = 0; i < 819; ++i)
        largest.append(QStringLiteral("-env"));
    // 819 × 5 bytes = 4095, plus the 1-byte end mark = 4096, exactly the limit.
    QCOMPARE(InvokeThread::encodeWords(largest).size(), 4096);
    QVERIFY(sendLater(largest));
    QTRY_COMPARE_WITH_TIMEOUT(reader.env.count(), 819, 30000);

    QStringList tooLarge = largest;
    // "-envx" adds one byte, making 4097, so send returns false.
    tooLarge.last() = QStringLiteral("-envx");
    InvokeThread sender;
    QVERIFY(!sender.send(tooLarge));
    QVERIFY(sendLater({QStringLiteral("-dual")}));
    QTRY_COMPARE_WITH_TIMEOUT(reader.dual.count(), 1, 30000);
    // showEnv is still 819, so nothing from the oversized list got through, and the "-dual" shows
    // the reader still works.
    QCOMPARE(reader.env.count(), 819);
}

void TestInvokeThread::sendWithoutReaderFails()
{
    InvokeThread sender;
    // The short connect wait bounds the retries; the 20 s check proves send gives up rather than
    // hanging.
    sender.connectWaitMs = 200;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!sender.send({QStringLiteral("-dual")}));
    QVERIFY(timer.elapsed() < 20000);
}

void TestInvokeThread::sendWaitsForAReaderThatStartsLate()
{
    std::atomic_bool sent{false};
    // The sender starts before any reader exists and relies on its connect wait to reach the
    // reader once startReader has it listening; the flag is atomic because that other thread
    // writes it.
    std::unique_ptr<QThread> later(QThread::create([&sent] { sent = sendLater({QStringLiteral("-env")}); }));
    later->start();
    Reader reader;
    QVERIFY(startReader(reader));
    QVERIFY(later->wait(60000));
    QVERIFY(sent);
    QTRY_COMPARE_WITH_TIMEOUT(reader.env.count(), 1, 30000);
}

void TestInvokeThread::leftoverSocketFromAKilledRun()
{
    // A plain file at the socket path imitates what a killed run leaves behind; the reader must
    // still start and take lists.
    QFile leftover(InvokeThread::socketPath());
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    Reader reader;
    QVERIFY(startReader(reader));
    QVERIFY(sendLater({QStringLiteral("-dual")}));
    QTRY_COMPARE_WITH_TIMEOUT(reader.dual.count(), 1, 30000);
}

void TestInvokeThread::oversizedAndSilentClientsAreDropped()
{
    Reader reader;
    // A 300 ms client wait lets the silent client below be dropped quickly.
    reader.thread.clientWaitMs = 300;
    reader.thread.start();
    QVERIFY(reader.ready.wait(30000));

    QLocalSocket flood;
    flood.connectToServer(InvokeThread::socketPath());
    QVERIFY(flood.waitForConnected(30000));
    // 8192 bytes with no NUL are beyond the 4096-byte limit, so the reader closes this connection.
    flood.write(QByteArray(8192, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 30000);

    QLocalSocket silent;
    silent.connectToServer(InvokeThread::socketPath());
    QVERIFY(silent.waitForConnected(30000));
    silent.write("-env", 4);   // never ends its word
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 30000);

    QVERIFY(sendLater({QStringLiteral("-dual")}));
    QTRY_COMPARE_WITH_TIMEOUT(reader.dual.count(), 1, 30000);
    // No showEnv proves the unfinished "-env" from the silent client was never handled.
    QCOMPARE(reader.env.count(), 0);
}

void TestInvokeThread::onlyTheUserCanReachTheSocket()
{
    Reader reader;
    QVERIFY(startReader(reader));
    const QFileInfo folder(QFileInfo(InvokeThread::socketPath()).absolutePath());
    // No group or other permission bits may be set on the folder holding the socket.
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                     | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    // The folder must also belong to the user running the test.
    QCOMPARE(folder.ownerId(), uint(::getuid()));
}

TAVO_TEST_MAIN(TestInvokeThread)
#include "tst_invokethread.moc"
