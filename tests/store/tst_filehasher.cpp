/*
 * Checks FileHasher, which hashes a whole file or its first bytes with SHA-1 in 4096-byte reads,
 * and can pause to run the thread's events between reads. It also checks the incremental
 * Sha1Digest. Digests are compared with the sha1sum tool and with QCryptographicHash over the same
 * pattern bytes, and every failure must give an empty result. Other cases check that named pipes
 * never block the hashing thread, how many event pauses a hash makes, that cancel ends the running
 * hash and every later one on that hasher, and that sha1HexOnce reuses a hash until the file is
 * rewritten, retimed or forgetHashes is called.
 */
#include "store/filehasher.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

class TestFileHasher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void matchesSha1sum_data();
    void matchesSha1sum();
    void lengths_data();
    void lengths();
    void failures();
    void pipeGivesAnEmptyResultAtOnce();
    void fileSwappedForAPipeNeverBlocks();
    void pausesBetweenReads_data();
    void pausesBetweenReads();
    void cancelStopsWithinOneRead();
    void hashOnceReadsAFileOnce_data();
    void hashOnceReadsAFileOnce();

private:
    QString makeFile(const QString &name, qint64 size);
    QString folder;
};

namespace {

// Counts how often the hashing thread hands control to its events: a
// zero-interval timer fires once per processEvents call.
class EventCounter
{
public:
    // The timer lives in the thread that builds the counter. With interval 0 it fires once each
    // time that thread processes events, so count is the number of event passes while the counter
    // exists. onEvent receives the running count.
    explicit EventCounter(std::function<void(int)> onEvent = {})
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this, onEvent] {
            ++count;
            if (onEvent)
                onEvent(count);
        });
        timer.start();
    }
    int count = 0;

private:
    QTimer timer;
};

} // namespace

void TestFileHasher::initTestCase()
{
    folder = TestEnvironment::instance()->makeFolder("hash");
}

// Returns an empty path when the file cannot be created or fully written, so callers can check it
// with QVERIFY.
QString TestFileHasher::makeFile(const QString &name, qint64 size)
{
    const QString path = folder + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(patternBytes(size)) != size)
        return QString();
    return path;
}

// Sizes around the 4096-byte read: none, one byte, exactly one read, three reads with a short last
// one (10000 = 2 * 4096 + 1808), and a large uneven size.
void TestFileHasher::matchesSha1sum_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("exactly one read") << qint64(4096);
    QTest::newRow("10000 bytes") << qint64(10000);
    QTest::newRow("300 KiB and a bit") << qint64(300 * 1024 + 17);
}

void TestFileHasher::matchesSha1sum()
{
    QFETCH(qint64, size);
    const QString path = makeFile(QString("sum%1").arg(size), size);
    QVERIFY(!path.isEmpty());

    QProcess sum;
    sum.start("sha1sum", {path});
    QVERIFY2(sum.waitForFinished(10000), "sha1sum did not run");
    // sha1sum prints 40 hex digits and then the name. left(40) keeps the digest, and the size
    // check catches a tool that did not run.
    const QString expected = QString::fromLatin1(sum.readAllStandardOutput().left(40));
    QCOMPARE(expected.size(), 40);

    FileHasher hasher;
    // Neither the yield step in the third argument nor the pauses flag may change the digest.
    QCOMPARE(hasher.sha1Hex(path, -1, 5), expected);
    QCOMPARE(hasher.sha1Hex(path, -1, 0), expected);
    QCOMPARE(hasher.sha1(path, -1, 5).toHex(), expected.toLatin1());
    FileHasher unpaused;
    unpaused.pauses = false;
    QCOMPARE(unpaused.sha1Hex(path, -1, 5), expected);

    // The digest fed in uneven pieces, asked twice, then reset and fed anew.
    const QByteArray content = patternBytes(size);
    // 1000-byte pieces do not line up with SHA-1's 64-byte blocks, which exercises the digest's
    // buffering. Asking for result() twice must give the same answer, and reset must drop the
    // extra 'x' fed after it.
    Sha1Digest digest;
    for (qint64 at = 0; at < size; at += 1000)
        digest.addData(content.constData() + at, qMin<qint64>(1000, size - at));
    QCOMPARE(digest.result().toHex(), expected.toLatin1());
    QCOMPARE(digest.result().toHex(), expected.toLatin1());
    digest.addData(QByteArray("x"));
    digest.reset();
    digest.addData(content);
    QCOMPARE(digest.result().toHex(), expected.toLatin1());
    QCOMPARE(Sha1Digest::hash(content).toHex(), expected.toLatin1());
}

// length limits the bytes hashed, and -1 elsewhere means the whole file. A length past the end
// hashes what exists: 9000 on a 3000-byte file gives the hash of all 3000 bytes.
void TestFileHasher::lengths_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("hashed");
    QTest::newRow("first 5000 bytes") << qint64(20000) << qint64(5000) << qint64(5000);
    QTest::newRow("first 4096 bytes") << qint64(20000) << qint64(4096) << qint64(4096);
    QTest::newRow("length 0 is no bytes") << qint64(20000) << qint64(0) << qint64(0);
    QTest::newRow("length past the end") << qint64(3000) << qint64(9000) << qint64(3000);
}

void TestFileHasher::lengths()
{
    QFETCH(qint64, fileSize);
    QFETCH(qint64, length);
    QFETCH(qint64, hashed);
    const QString path = makeFile("part", fileSize);
    FileHasher hasher;
    const QByteArray expected =
        QCryptographicHash::hash(patternBytes(fileSize).left(int(hashed)), QCryptographicHash::Sha1);
    QCOMPARE(hasher.sha1(path, length, 5), expected);
}

void TestFileHasher::failures()
{
    FileHasher hasher;
    const QString missing = folder + "/missing";
    // A missing file and a folder both give empty results, raw and in hex.
    QVERIFY(hasher.sha1(missing, -1, 5).isEmpty());
    QVERIFY(hasher.sha1Hex(missing, -1, 5).isEmpty());
    QVERIFY(hasher.sha1(folder, -1, 5).isEmpty());
    // Reading the start of our own address space fails at once: a read
    // error must not give the digest of what was read so far.
    QVERIFY(hasher.sha1("/proc/self/mem", 100, 5).isEmpty());
}

void TestFileHasher::pipeGivesAnEmptyResultAtOnce()
{
    const QByteArray pipe = QFile::encodeName(folder + "/pipe");
    QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
    std::atomic_bool empty{false};
    // Opening a FIFO for reading normally waits for a writer. Hashing runs in its own thread, so a
    // hang shows up as a timeout instead of stopping the whole test run.
    QThread *hashing = QThread::create([&] { empty = FileHasher().sha1(folder + "/pipe", -1, 5).isEmpty(); });
    hashing->start();
    const bool finished = hashing->wait(10000);
    if (!finished) {
        // A reader waiting in open lets a non-blocking writer in; closing it
        // again ends the wait so that the thread can be joined.
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        hashing->wait();
    }
    delete hashing;
    QVERIFY2(finished, "the hash waited for a writer of the pipe");
    QVERIFY(empty);
}

// The name changes between a regular file and a named pipe all the time
// (an atomic exchange of two entries), so a look at the name before the
// open says nothing about what the open meets.
void TestFileHasher::fileSwappedForAPipeNeverBlocks()
{
    const QString path = makeFile("swapped", 5000);
    const QString other = folder + "/swapped-pipe";
    QVERIFY(!path.isEmpty());
    QVERIFY(::mkfifo(QFile::encodeName(other).constData(), 0600) == 0);
    const QByteArray expected = QCryptographicHash::hash(patternBytes(5000), QCryptographicHash::Sha1);
    // RENAME_EXCHANGE swaps the two names in one atomic step.
    const auto exchange = [&] {
        return ::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                           QFile::encodeName(other).constData(), RENAME_EXCHANGE) == 0;
    };
    // Two exchanges bring both names back to where they started, so this both probes for support
    // and leaves the regular file at path.
    if (!exchange() || !exchange())
        QSKIP("the file system cannot exchange two names");

    std::atomic_bool done{false};
    std::atomic_int wrong{0};
    std::atomic_int regular{0};
    QThread *swapping = QThread::create([&] {
        while (!done)
            exchange();
    });
    QThread *hashing = QThread::create([&] {
        FileHasher hasher;
        hasher.pauses = false;
        // Each attempt meets either the pipe, which must give an empty result, or the file, which
        // must give the full digest. Any other digest counts as wrong; for example, hashing a
        // pipe's empty content would give a non-empty digest that differs from expected.
        for (int i = 0; i < 3000; ++i) {
            const QByteArray digest = hasher.sha1(path, -1, 5);
            if (!digest.isEmpty())
                ++(digest == expected ? regular : wrong);
        }
    });
    swapping->start();
    hashing->start();
    const bool finished = hashing->wait(20000);
    // done is set only after the wait, so swapping keeps going for the whole hashing loop.
    done = true;
    swapping->wait();
    if (!finished) {
        // Let the reader waiting in open go, wherever the pipe is now.
        for (const QString &name : {path, other}) {
            const int writer = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        hashing->wait();
    }
    delete hashing;
    delete swapping;
    QVERIFY2(finished, "the hash waited in open for a writer of the pipe");
    QCOMPARE(wrong.load(), 0);
    // At least one hash must have met the regular file, so the test cannot pass just by failing
    // every time.
    QVERIFY(regular.load() > 0);
}

// The hasher pauses after every yieldEvery-th read and once at the end, and yield 0 or 1 pauses
// after each read. 10000 bytes take three reads, so yield 0 gives 3 + 1 = 4 pauses. With yield 5,
// 25 reads pause after 5 of them plus the final one, 6 in all. An empty file has no reads, only
// the final pause.
void TestFileHasher::pausesBetweenReads_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("yieldEvery");
    QTest::addColumn<int>("pauses");
    QTest::newRow("three reads, yield 5: only the final pause") << qint64(10000) << qint64(5) << 1;
    QTest::newRow("three reads, yield 0: after each and at the end") << qint64(10000) << qint64(0) << 4;
    QTest::newRow("three reads, yield 1: as 0") << qint64(10000) << qint64(1) << 4;
    QTest::newRow("25 reads, yield 5: after 4, 9, 14, 19, 24") << qint64(25 * 4096) << qint64(5) << 6;
    QTest::newRow("empty file: the final pause") << qint64(0) << qint64(0) << 1;
}

void TestFileHasher::pausesBetweenReads()
{
    QFETCH(qint64, size);
    QFETCH(qint64, yieldEvery);
    QFETCH(int, pauses);
    const QString path = makeFile("pauses", size);
    // Without the pauses the events still flow at the same points.
    for (const bool paused : {true, false}) {
        FileHasher hasher;
        hasher.pauses = paused;
        // A fresh counter for each pass, so each pass counts only its own events.
        EventCounter counter;
        QVERIFY(!hasher.sha1(path, -1, yieldEvery).isEmpty());
        QCOMPARE(counter.count, pauses);
    }
}

void TestFileHasher::cancelStopsWithinOneRead()
{
    // 8 MiB takes 2048 reads, so the hash is far from done when the first pause cancels it.
    const QString path = makeFile("large", 8 * 1024 * 1024);
    FileHasher hasher;
    {
        // The first pause delivers the cancel; the hash must end before the
        // next pause, so the counter never reaches two.
        EventCounter counter([&](int) { hasher.cancel(); });
        QVERIFY(hasher.sha1(path, -1, 0).isEmpty());
        QCOMPARE(counter.count, 1);
    }
    // Cancel stays on the hasher. Later calls, even on a 10-byte file, return empty without a
    // single pause.
    EventCounter later;
    QVERIFY(hasher.sha1(path, -1, 0).isEmpty());
    QVERIFY(hasher.sha1Hex(makeFile("small", 10), -1, 0).isEmpty());
    QCOMPARE(later.count, 0);

    // A new hasher is not cancelled, and 8192 bytes take two reads.
    FileHasher fresh;
    QVERIFY(!fresh.sha1(path, 8192, 0).isEmpty());
}

void TestFileHasher::hashOnceReadsAFileOnce_data()
{
    QTest::addColumn<QString>("between");   // what happens between the two asks
    // reads is the filesRead count expected after both calls. It is 1 when the second call reuses
    // the first hash.
    QTest::addColumn<int>("reads");

    QTest::newRow("nothing: the hash is reused") << "" << 1;
    QTest::newRow("same size, other time: read again") << "retimed" << 2;
    QTest::newRow("same size and time, rewritten: read again") << "rewritten" << 2;
    QTest::newRow("forgotten: read again") << "forget" << 2;
}

void TestFileHasher::hashOnceReadsAFileOnce()
{
    QFETCH(QString, between);
    QFETCH(int, reads);

    const QString path = makeFile("once-" + between, 10000);
    FileHasher hasher;
    hasher.pauses = false;
    const QString first = hasher.sha1HexOnce(path, 5);
    QCOMPARE(first, QString::fromLatin1(QCryptographicHash::hash(patternBytes(10000), QCryptographicHash::Sha1).toHex()));

    QByteArray content = patternBytes(10000);
    // Both changed cases flip the first byte, so the size stays 10000 and only the content
    // differs. 'retimed' sets the time back 60 s, while 'rewritten' puts the old time back.
    if (between == "retimed" || between == "rewritten") {
        const QFileInfo info(path);
        const QDateTime time = info.lastModified();
        const QDateTime changed = info.metadataChangeTime();
        content[0] = char(content.at(0) ^ 0x55);
        // Written until the file system's clock has moved on, as it has for
        // any edit that comes later than the hash: an editor that restores
        // the time still changes the inode's change time.
        QElapsedTimer clock;
        clock.start();
        do {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(content), qint64(content.size()));
            QVERIFY(file.setFileTime(between == "retimed" ? time.addSecs(-60) : time,
                                     QFileDevice::FileModificationTime));
        } while (QFileInfo(path).metadataChangeTime() == changed && clock.elapsed() < 5000);
        QCOMPARE(QFileInfo(path).size(), qint64(10000));
    } else if (between == "forget") {
        hasher.forgetHashes();
    }
    const QString second = hasher.sha1HexOnce(path, 5);
    QCOMPARE(hasher.filesRead(), reads);
    // The second hash must match the current content, which shows a reread really read the new
    // bytes.
    QCOMPARE(second, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()));
}

TAVO_TEST_MAIN(TestFileHasher)
#include "tst_filehasher.moc"
