/*
 * Checks that BackgroundSha1 feeds a Sha1Digest with the pieces written into buffers it hands out,
 * in the order they were submitted. The final digest must equal a one-shot hash of any earlier
 * seed plus the whole stream. The caller takes a buffer with nextBuffer, fills it, and passes the
 * used byte count to submit. It ends with finish or by destroying the object, and reads the digest
 * only after that.
 */
#include "service/backgroundsha1.h"
#include "store/filehasher.h"
#include "support/testenvironment.h"

#include <cstring>

// The background hash gives the digest of the pieces in the order they were
// handed over, whatever their sizes, and can be ended at any point.

namespace {

// Mixes the offset into each byte so that pieces taken from different offsets differ and a piece
// hashed out of order would change the digest.
QByteArray sampleStream(qint64 size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        content[i] = char((i * 31 + i / 977) & 0xff);
    return content;
}

} // namespace

class TestBackgroundSha1 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void digestOfThePiecesInOrder_data();
    void digestOfThePiecesInOrder();
    void finishWithoutPiecesAndTwice();
};

void TestBackgroundSha1::digestOfThePiecesInOrder_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("pieceBytes");
    QTest::addColumn<QByteArray>("seed");

    const qint64 full = BackgroundSha1::kPieceBytes;
    QTest::newRow("one byte") << qint64(1) << full << QByteArray();
    QTest::newRow("one whole piece") << full << full << QByteArray();
    // Many more pieces than buffers: the ring is reused while the worker runs.
    QTest::newRow("full pieces, ring reused") << full * BackgroundSha1::kBuffers * 5 << full << QByteArray();
    // Neither the total nor the piece size is a multiple of the buffer size, so pieces fill
    // buffers only partly.
    QTest::newRow("odd pieces") << qint64(3 * 1024 * 1024 + 17) << qint64(70001) << QByteArray();
    // The digest already holds data before the hash object is built, and the result must continue
    // from that data.
    QTest::newRow("after a seed") << qint64(2 * 1024 * 1024) << full << QByteArray("the partial file's start");
}

void TestBackgroundSha1::digestOfThePiecesInOrder()
{
    QFETCH(qint64, total);
    QFETCH(qint64, pieceBytes);
    QFETCH(QByteArray, seed);
    const QByteArray stream = sampleStream(total);

    Sha1Digest digest;
    digest.addData(seed);
    {
        BackgroundSha1 hash(digest);
        for (qint64 at = 0; at < total; at += pieceBytes) {
            // The last piece is whatever remains. For the odd row, 3145745 bytes in pieces of
            // 70001 leaves a final piece of 65701.
            const qint64 size = qMin(pieceBytes, total - at);
            char *piece = hash.nextBuffer();
            memcpy(piece, stream.constData() + at, size_t(size));
            hash.submit(size);
        }
        hash.finish();
    }
    // Read after the block has closed, so the hash object has finished with the digest.
    QCOMPARE(digest.result().toHex(), Sha1Digest::hash(seed + stream).toHex());
}

void TestBackgroundSha1::finishWithoutPiecesAndTwice()
{
    Sha1Digest digest;
    {
        BackgroundSha1 hash(digest);
        // A finish with nothing submitted is harmless, pieces are still accepted after a finish,
        // and a second finish in a row adds nothing, so the result is the hash of "abcdef".
        hash.finish();
        char *piece = hash.nextBuffer();
        memcpy(piece, "abc", 3);
        hash.submit(3);
        hash.finish();
        hash.finish();
        piece = hash.nextBuffer();
        memcpy(piece, "def", 3);
        hash.submit(3);
        // the destructor ends this one
    }
    QCOMPARE(digest.result().toHex(), Sha1Digest::hash("abcdef").toHex());
}

TAVO_TEST_MAIN(TestBackgroundSha1)
#include "tst_backgroundsha1.moc"
