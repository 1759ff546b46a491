#include "service/uploadbodydevice.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

// The upload body as the network layer reads it: small pieces served from
// large reads of the file, seeks back and forth across those reads, the
// hold, and a file that changes size while it is sent.

namespace {

// Reads the device to its end in pieces of at most piece bytes.
QByteArray readAll(UploadBodyDevice &body, qint64 piece, qint64 *lastResult = nullptr)
{
    QByteArray all;
    QByteArray buffer(int(piece), Qt::Uninitialized);
    for (;;) {
        const qint64 got = body.read(buffer.data(), piece);
        if (lastResult)
            *lastResult = got;
        if (got <= 0)
            break;
        all.append(buffer.constData(), int(got));
    }
    return all;
}

} // namespace

class TestUploadBodyDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void piecesGiveTheFileExactly_data();
    void piecesGiveTheFileExactly();
    void seeksAcrossReads();
    void holdGivesNothingUntilReleased();
    void fileThatShrinksEndsWithAnError();
    void fileThatGrowsIsSentToItsAnnouncedSize();
    void onlyARegularFileOpens();

private:
    QString folder;
};

void TestUploadBodyDevice::initTestCase()
{
    folder = TestEnvironment::instance()->makeFolder(QStringLiteral("body"));
}

void TestUploadBodyDevice::piecesGiveTheFileExactly_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("piece");
    QTest::newRow("empty") << qint64(0) << qint64(16384);
    QTest::newRow("smaller than a piece") << qint64(1000) << qint64(16384);
    QTest::newRow("16 KiB pieces over several large reads") << qint64(3 * 1024 * 1024 + 77) << qint64(16384);
    QTest::newRow("uneven pieces across a read's end") << qint64(2 * 1024 * 1024 + 5) << qint64(1000);
    QTest::newRow("pieces larger than a read") << qint64(5 * 1024 * 1024 + 3) << qint64(3 * 1024 * 1024);
}

void TestUploadBodyDevice::piecesGiveTheFileExactly()
{
    QFETCH(qint64, size);
    QFETCH(qint64, piece);
    const QString path = folder + QStringLiteral("/exact");
    const QByteArray content = patternBytes(size);
    QVERIFY(writeAll(path, content));

    UploadBodyDevice body(path);
    QVERIFY(body.open(QIODevice::ReadOnly));
    QCOMPARE(body.size(), size);
    QSignalSpy handed(&body, &UploadBodyDevice::bodyRead);
    QVERIFY(readAll(body, piece) == content);
    QVERIFY(body.atEnd());
    if (size > 0) {
        // Every position handed over, in order, ending at the size.
        QCOMPARE(handed.last().first().toLongLong(), size);
        qint64 previous = 0;
        for (const QList<QVariant> &signal : std::as_const(handed)) {
            QVERIFY(signal.first().toLongLong() > previous);
            previous = signal.first().toLongLong();
        }
    }
}

// The network layer seeks back when it sends a body again (a redirect, a
// lost connection): within the piece read last, and before or after it.
void TestUploadBodyDevice::seeksAcrossReads()
{
    const QString path = folder + QStringLiteral("/seek");
    const QByteArray content = patternBytes(3 * 1024 * 1024 + 11);
    QVERIFY(writeAll(path, content));
    UploadBodyDevice body(path);
    QVERIFY(body.open(QIODevice::ReadOnly));

    QByteArray piece(4096, Qt::Uninitialized);
    QCOMPARE(body.read(piece.data(), piece.size()), qint64(4096));
    for (const qint64 at : {qint64(100), qint64(2 * 1024 * 1024 + 9), qint64(0), qint64(1024 * 1024 - 1)}) {
        QVERIFY(body.seek(at));
        QCOMPARE(body.pos(), at);
        QSignalSpy handed(&body, &UploadBodyDevice::bodyRead);
        QCOMPARE(body.read(piece.data(), piece.size()), qint64(4096));
        QVERIFY(piece == content.mid(int(at), 4096));
        QCOMPARE(handed.last().first().toLongLong(), at + 4096);
    }
    QVERIFY(body.seek(1000));
    QVERIFY(readAll(body, 16384) == content.mid(1000));
}

void TestUploadBodyDevice::holdGivesNothingUntilReleased()
{
    const QString path = folder + QStringLiteral("/hold");
    const QByteArray content = patternBytes(100000);
    QVERIFY(writeAll(path, content));
    UploadBodyDevice body(path);
    QVERIFY(body.open(QIODevice::ReadOnly));
    body.setHoldAfterEachRead(true);

    QByteArray piece(16384, Qt::Uninitialized);
    QCOMPARE(body.read(piece.data(), piece.size()), qint64(16384));
    QVERIFY(body.isHeld());
    QCOMPARE(body.read(piece.data(), piece.size()), qint64(0));
    QVERIFY(!body.atEnd());

    QSignalSpy again(&body, &QIODevice::readyRead);
    body.release();
    QVERIFY(again.wait(5000));
    QCOMPARE(body.read(piece.data(), piece.size()), qint64(16384));
    QVERIFY(piece == content.mid(16384, 16384));
}

// A file cut short while it is sent must fail the read, so that the
// request ends in an error instead of leaving the server waiting; never
// padded, never passed off as whole.
void TestUploadBodyDevice::fileThatShrinksEndsWithAnError()
{
    const QString path = folder + QStringLiteral("/shrink");
    const QByteArray content = patternBytes(3 * 1024 * 1024);
    QVERIFY(writeAll(path, content));
    UploadBodyDevice body(path);
    QVERIFY(body.open(QIODevice::ReadOnly));
    QFile::resize(path, 1536 * 1024);

    qint64 last = 0;
    const QByteArray sent = readAll(body, 16384, &last);
    QCOMPARE(last, qint64(-1));
    QVERIFY(sent.size() <= 1536 * 1024);
    QVERIFY(sent == content.left(sent.size()));
}

void TestUploadBodyDevice::fileThatGrowsIsSentToItsAnnouncedSize()
{
    const QString path = folder + QStringLiteral("/grow");
    const QByteArray content = patternBytes(1024 * 1024 + 10);
    QVERIFY(writeAll(path, content));
    UploadBodyDevice body(path);
    QVERIFY(body.open(QIODevice::ReadOnly));
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(QByteArray(5000, 'x')), qint64(5000));
    file.close();

    QVERIFY(readAll(body, 16384) == content);
    QVERIFY(body.atEnd());
}

// A named pipe (put where the file was after the last look at it) must
// neither hold the open nor give bytes; a folder gives none either.
void TestUploadBodyDevice::onlyARegularFileOpens()
{
    const QString pipe = folder + QStringLiteral("/pipe");
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    std::atomic_bool opened{true};
    QThread *opening = QThread::create([&] {
        UploadBodyDevice body(pipe);
        opened = body.open(QIODevice::ReadOnly);
    });
    opening->start();
    const bool finished = opening->wait(10000);
    if (!finished) {
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        opening->wait();
    }
    delete opening;
    QVERIFY2(finished, "the open waited for a writer of the pipe");
    QVERIFY(!opened);

    UploadBodyDevice folderBody(folder);
    QVERIFY(!folderBody.open(QIODevice::ReadOnly));

    // A link to a regular file is read through.
    const QString target = folder + QStringLiteral("/target");
    QVERIFY(writeAll(target, patternBytes(100)));
    QVERIFY(QFile::link(target, folder + QStringLiteral("/link")));
    UploadBodyDevice linked(folder + QStringLiteral("/link"));
    QVERIFY(linked.open(QIODevice::ReadOnly));
    QCOMPARE(linked.size(), qint64(100));
    QVERIFY(readAll(linked, 16384) == patternBytes(100));
}

TAVO_TEST_MAIN(TestUploadBodyDevice)
#include "tst_uploadbodydevice.moc"
