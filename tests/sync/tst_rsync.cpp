/*
 * Exercises RSync end to end: the weak checksum and its rolling update, the byte layout of
 * signatures and deltas, the codes returned for malformed or oversized input, and patching that
 * leaves the old file in place whenever it fails. Helpers build seeded random data and hand-encode
 * delta headers and commands. describeDelta decodes a delta on its own, so the writer's output is
 * checked against the format and not only against the patcher. Most tests run each operation
 * twice, once on in-memory buffers (the ...InStream calls) and once on files (...InFile), and
 * expect the same codes or bytes. Hooks on an RSync instance (setFileMover, setFreeSpaceCheck)
 * replace renaming and free-space queries so that failures can be forced.
 */
#include "sync/rsync.h"
#include "common/utility.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QtEndian>

#include <functional>

namespace {

// Block size shared with RSync. The worked checksums, layouts and counts below take it as 1024
// bytes, e.g. 40 MiB is 40,960 blocks.
constexpr int kBlock = RSync::kBlockSize;

// Deterministic per seed, so every row builds the same bytes on every run. Whole 32-bit words are
// filled first; the 0 to 3 leftover bytes take the low byte of further generated values, e.g. size
// 10 gives two words and then two single bytes.
QByteArray randomBytes(quint32 seed, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    const qint64 words = size / 4;
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), words);
    for (qint64 i = words * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(sha1(bytes).toHex());
}

// True only when the file opened and every byte was written; a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unreadable file yields a fixed marker rather than empty bytes, so a missing file never
// compares equal to expected empty content such as the "new file empty" row.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Most significant byte first, the order the signature and delta headers use for counts and
// lengths: 2 becomes 00 00 00 02.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// An 11-byte delta header: three fixed leading bytes, then the command count and the body length
// (the bytes after the header), each big-endian. deltaHeader(1, 8) fits one five-byte literal,
// because the literal command itself takes three bytes.
QByteArray deltaHeader(quint32 count, quint32 bodyLength)
{
    return QByteArray("\x81\x04\x00", 3) + bigEndian32(count) + bigEndian32(bodyLength);
}

// Three bytes: the top bit marks a copy and the low 22 bits hold the block index, high bits first,
// so block 0x012345 encodes as 81 23 45. Bits above the 22nd are dropped, so 0x400000 encodes
// exactly like block 0.
QByteArray copyCommand(quint32 block)
{
    return QByteArray(1, char(0x80 | ((block >> 16) & 0x3F))) + char((block >> 8) & 0xFF)
        + char(block & 0xFF);
}

// A literal: top bit clear, a 22-bit length, then the bytes themselves. Five bytes give 00 00 05
// followed by the data, eight bytes in all. Lengths above 4,194,303 lose their high bits.
QByteArray literalCommand(const QByteArray &bytes)
{
    const quint32 n = quint32(bytes.size());
    return QByteArray(1, char((n >> 16) & 0x3F)) + char((n >> 8) & 0xFF) + char(n & 0xFF) + bytes;
}

// The delta's commands as "c<block>" and "l<length>" words, read on their own
// terms so that a fault shared by writer and patcher still shows.
QString describeDelta(const QByteArray &delta)
{
    // Needs at least the 11 header bytes and the writer's leading byte. Every inconsistency is
    // reported inside angle brackets, which roundTrip treats as a failure.
    if (delta.size() < 11 || quint8(delta.at(0)) != 0x81)
        return QStringLiteral("<no delta header>");
    const quint32 count = qFromBigEndian<quint32>(delta.constData() + 3);
    const quint32 body = qFromBigEndian<quint32>(delta.constData() + 7);
    // The body length must account for every byte after the header, e.g. a 19-byte delta must
    // declare 8.
    if (qint64(body) + 11 != delta.size())
        return QStringLiteral("<body length %1 for %2 bytes>").arg(body).arg(delta.size());
    QStringList words;
    qint64 at = 11;
    // Each command takes three bytes. A partial trailing command ends the loop and then shows up
    // below as bytes left over.
    while (at + 3 <= delta.size()) {
        const quint32 value = (quint32(quint8(delta[at])) << 16) | (quint32(quint8(delta[at + 1])) << 8)
            | quint8(delta[at + 2]);
        at += 3;
        // With the top bit set the value is a copy, whose index is the low 22 bits. Otherwise it
        // is a literal length, and the cursor skips that many data bytes, which can carry it past
        // the end.
        if (value & 0x800000) {
            words << QStringLiteral("c%1").arg(value & 0x3FFFFF);
        } else {
            words << QStringLiteral("l%1").arg(value);
            at += value;
        }
    }
    // Catches both a cursor that did not land exactly on the end and a command count that
    // disagrees with the header.
    if (at != delta.size() || quint32(words.size()) != count)
        words << QStringLiteral("<%1 commands counted, %2 bytes left>").arg(count).arg(delta.size() - at);
    return words.join(QLatin1Char(' '));
}

// Files and folders alike, without . and .., sorted by name so that lists compare exactly.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Where a test case keeps its files: the old file, the new file and an empty
// work folder for the operations' outputs.
struct Paths
{
    QString oldFile;
    QString newFile;
    QString work;
};

// Writes both files and makes the work folder. The write results are not checked here, so a failed
// write shows up later as a content mismatch.
Paths makeCase(const QString &name, const QByteArray &oldData, const QByteArray &newData)
{
    const QString root = TestEnvironment::instance()->makeFolder(name);
    Paths paths{root + QStringLiteral("/old.bin"), root + QStringLiteral("/new.bin"),
                root + QStringLiteral("/work")};
    QDir().mkpath(paths.work);
    writeFile(paths.oldFile, oldData);
    writeFile(paths.newFile, newData);
    return paths;
}

// Makes a file of size bytes without writing them, to pass a size limit.
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

using Operation = std::function<int(RSync &, const Paths &)>;

} // namespace

// Registers the callable type so that a QTest data column can hold one operation per row. Each
// operation returns the code its row compares; -1 or -2 mark that a setup step inside the lambda
// failed.
Q_DECLARE_METATYPE(Operation)

class TestRSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void weakChecksum_data();
    void weakChecksum();
    void rollingChecksumFollowsTheWindow();
    void signatureLayout();
    void readSignature_data();
    void readSignature();
    void shortOldFileHasNoUsableSignature();
    void signatureBeyondCopyRange();
    void roundTrip_data();
    void roundTrip();
    void patchRefusesMalformedDelta_data();
    void patchRefusesMalformedDelta();
    void patchWithWrongSha1LeavesOldFile();
    void failedMoveKeepsOldFile_data();
    void failedMoveKeepsOldFile();
    void inputAndOutputErrors_data();
    void inputAndOutputErrors();
    void noFreeSpace_data();
    void noFreeSpace();
    void freeSpaceAskedOncePerChunk();
    void largeFileRoundTrip();
};

// Expected values hold b in the upper 16 bits and a in the lower, both sums of the bytes taken as
// signed. For 0x01 0x02, a = 1 + 2 = 3 and b = 2·1 + 1·2 = 4, giving 0x00040003. Bytes of 0x80 and
// above count as negative, so 0x80 alone gives a = b = -128 = 0xFF80.
void TestRSync::weakChecksum_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<quint32>("checksum");
    // With no bytes, both sums stay zero.
    QTest::newRow("empty") << QByteArray() << 0u;
    QTest::newRow("one 0x01") << QByteArray("\x01", 1) << 0x00010001u;
    QTest::newRow("0x01 0x02") << QByteArray("\x01\x02", 2) << 0x00040003u;
    QTest::newRow("0x80 is -128") << QByteArray("\x80", 1) << 0xFF80FF80u;
    QTest::newRow("0xFF is -1") << QByteArray("\xFF", 1) << 0xFFFFFFFFu;
    // a = 127 - 128 = -1; b = 2 * 127 - 128 = 126
    QTest::newRow("0x7F 0x80") << QByteArray("\x7F\x80", 2) << 0x007EFFFFu;
    // a = -1024 = 0xFC00; b = -(1 + ... + 1024) = -524800 = 0xFE00 mod 65536
    QTest::newRow("a block of 0xFF") << QByteArray(kBlock, '\xFF') << 0xFE00FC00u;
    // a = -128 - 112 - 1 = -241; b = 3 * -128 + 2 * -112 - 1 = -609
    QTest::newRow("0x80 0x90 0xFF") << QByteArray("\x80\x90\xFF", 3) << 0xFD9FFF0Fu;
}

void TestRSync::weakChecksum()
{
    QFETCH(QByteArray, block);
    QFETCH(quint32, checksum);
    QCOMPARE(RSync::WeakChecksum(block), checksum);
}

void TestRSync::rollingChecksumFollowsTheWindow()
{
    // Half the bytes lie at or above 0x80, where signed and unsigned sums part.
    const QByteArray data = randomBytes(7, 6 * kBlock);
    // Starts from the first window computed directly, then rolls one byte at a time. RollChecksum
    // takes the previous a (low half), the previous b (high half), the byte leaving and the byte
    // entering. Its result must match a fresh computation at all 5,120 rolled positions (starts 1
    // to 5 × 1024).
    quint32 checksum = RSync::WeakChecksum(data.left(kBlock));
    for (int start = 1; start + kBlock <= data.size(); ++start) {
        checksum = RSync::RollChecksum(checksum & 0xFFFF, checksum >> 16, data[start - 1],
                                       data[start + kBlock - 1]);
        const quint32 expected = RSync::WeakChecksum(data.mid(start, kBlock));
        // Stops at the first drift and names the window, since every later value is built on it.
        if (checksum != expected)
            QFAIL(qPrintable(QStringLiteral("window at %1: rolled %2, computed %3")
                                 .arg(start).arg(checksum, 8, 16).arg(expected, 8, 16)));
    }
}

void TestRSync::signatureLayout()
{
    // Two whole blocks plus 300 bytes. The expected signature lists only the two whole blocks, so
    // the partial tail gets no record.
    const QByteArray data = randomBytes(1, 2 * kBlock + 300);
    const Paths paths = makeCase(QStringLiteral("signatureLayout"), data, QByteArray());

    RSync rsync;
    QCOMPARE(rsync.MakeSignatureInStream(paths.oldFile), 1);
    const QByteArray signature = rsync.signatureBuffer();
    // Seven header bytes ending in the big-endian block count 2. Then each block has its weak
    // checksum (big-endian) and its 20-byte SHA-1, 24 bytes per record.
    QByteArray expected("\x71\x04\x00\x00\x00\x00\x02", 7);
    for (int i = 0; i < 2; ++i) {
        const QByteArray block = data.mid(i * kBlock, kBlock);
        expected += bigEndian32(RSync::WeakChecksum(block)) + sha1(block);
    }
    QCOMPARE(signature.toHex(), expected.toHex());
    QCOMPARE(rsync.sourcePath(), paths.oldFile);

    // name goes in as a base and comes back with .sig appended; the file is written into the work
    // folder.
    QString name = QStringLiteral("old");
    QCOMPARE(rsync.MakeSignatureInFile(paths.oldFile, name, paths.work), 1);
    QCOMPARE(name, QStringLiteral("old.sig"));
    QCOMPARE(rsync.signaturePath(), paths.work + QStringLiteral("/old.sig"));
    QCOMPARE(readFile(rsync.signaturePath()).toHex(), expected.toHex());

    // SaveSignature writes the in-memory signature beside the source file, with .signature
    // appended, and not into the work folder.
    QCOMPARE(rsync.SaveSignature(), 1);
    QCOMPARE(rsync.signaturePath(), paths.oldFile + QStringLiteral(".signature"));
    QCOMPARE(readFile(rsync.signaturePath()).toHex(), expected.toHex());
}

void TestRSync::readSignature_data()
{
    const QByteArray blockA(kBlock, 'a');
    const QByteArray recordA = bigEndian32(RSync::WeakChecksum(blockA)) + sha1(blockA);
    // A well-formed one-block signature; every other row damages one part of it.
    const QByteArray oneBlock = QByteArray("\x71\x04\x00\x00\x00\x00\x01", 7) + recordA;

    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("code");
    QTest::newRow("valid") << oneBlock << 1;
    // Empty input and a changed first byte get the same code.
    QTest::newRow("empty") << QByteArray() << 4096;
    QTest::newRow("wrong magic") << QByteArray(oneBlock).replace(0, 1, "\x72") << 4096;
    // Setting byte 1 to 5, or swapping bytes 1 and 2, gets a code of its own.
    QTest::newRow("version 5") << QByteArray(oneBlock).replace(1, 1, "\x05") << 4098;
    QTest::newRow("version bytes swapped") << QByteArray(oneBlock).replace(1, 2, QByteArray("\x00\x04", 2))
                                           << 4098;
    // A zero count is refused with its own code, even though the size (7 bytes) is exact for it.
    QTest::newRow("no blocks") << QByteArray("\x71\x04\x00\x00\x00\x00\x00", 7) << 4099;
    // The total must equal 7 + 24 × count exactly: a short header, a record missing one byte and
    // one trailing byte all fail alike.
    QTest::newRow("header cut short") << oneBlock.left(5) << 4100;
    QTest::newRow("record cut short") << oneBlock.chopped(1) << 4100;
    QTest::newRow("a byte too many") << oneBlock + 'x' << 4100;
    // The four count bytes 00 01 00 00, read big-endian, give 65,536, far more than the one record
    // present, so the size check fails. A reader of only the low two bytes would see zero blocks
    // and return 4099 instead.
    QTest::newRow("count read most significant first")
        << QByteArray("\x71\x04\x00\x01\x00\x00\x00", 7) + recordA << 4100;
}

void TestRSync::readSignature()
{
    QFETCH(QByteArray, signature);
    QFETCH(int, code);
    RSync rsync;
    rsync.setSignatureBuffer(signature);
    QCOMPARE(rsync.ReadSignatureInStream(), code);

    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("readSignature"));
    const QString path = folder + QStringLiteral("/x.sig");
    // The same bytes from a file. MakeDeltaInFile gets the file as both new file and signature,
    // and it must return the same code as the buffer read; ReadSignatureInFile must agree as well.
    QVERIFY(writeFile(path, signature));
    RSync fromFile;
    QCOMPARE(fromFile.MakeDeltaInFile(path, path, folder), code);
    QCOMPARE(fromFile.ReadSignatureInFile(), code);

    // On success, the block's SHA-1 maps to index 0 and its weak checksum maps to that SHA-1. On
    // any failure the index stays empty, so no record of a refused signature remains.
    if (code == 1) {
        const QByteArray blockA(kBlock, 'a');
        QCOMPARE(rsync.blockIndexBySha1().value(sha1(blockA), -1), 0);
        QCOMPARE(rsync.sha1ByWeakChecksum().value(RSync::WeakChecksum(blockA)), sha1(blockA));
    } else {
        QVERIFY(rsync.blockIndexBySha1().isEmpty());
    }
}

// One block more than a copy command can name: the delta would copy block 0
// in its place and call the patch good. The signature is refused whole.
void TestRSync::signatureBeyondCopyRange()
{
    // 0x400001 is 4,194,305 blocks, one past the 4,194,304 indices 0 to 0x3FFFFF. The buffer takes
    // 7 + 24 × 4,194,305 bytes, about 96 MiB, zero after the header. Its size is exact, so only
    // the count itself can get it refused.
    const quint32 blocks = 0x400001;
    QByteArray signature(7 + qint64(24) * blocks, '\0');
    const QByteArray header = QByteArray("\x71\x04\x00", 3) + bigEndian32(blocks);
    signature.replace(0, header.size(), header);
    RSync rsync;
    rsync.setSignatureBuffer(signature);
    QCOMPARE(rsync.ReadSignatureInStream(), 4100);
    QVERIFY(rsync.blockIndexBySha1().isEmpty());
}

void TestRSync::shortOldFileHasNoUsableSignature()
{
    // An old file one byte short of a block yields a header-only signature with zero records. A
    // delta against it is refused with the same code as a zero-count signature, both in memory and
    // on files.
    const Paths paths = makeCase(QStringLiteral("shortOld"), randomBytes(2, kBlock - 1),
                                 randomBytes(3, 3000));
    RSync rsync;
    QCOMPARE(rsync.MakeSignatureInStream(paths.oldFile), 1);
    QCOMPARE(rsync.signatureBuffer().toHex(), QByteArray("71040000000000"));
    QCOMPARE(rsync.MakeDeltaInStream(paths.newFile), 4099);

    QString name = QStringLiteral("old");
    QCOMPARE(rsync.MakeSignatureInFile(paths.oldFile, name, paths.work), 1);
    QCOMPARE(rsync.MakeDeltaInFile(paths.newFile, rsync.signaturePath(), paths.work), 4099);
}

void TestRSync::roundTrip_data()
{
    QTest::addColumn<QByteArray>("oldData");
    QTest::addColumn<QByteArray>("newData");
    QTest::addColumn<QString>("layout");   // the delta's commands; empty: not checked

    // Ten blocks and 300 bytes. The first rows edit it at offsets off the block grid, e.g. the
    // delete from 1000 to 3100 cuts across blocks 0 to 3, and they leave the layout unchecked.
    const QByteArray old = randomBytes(11, 10 * kBlock + 300);
    const QByteArray a = randomBytes(12, kBlock);
    const QByteArray b = randomBytes(13, kBlock);
    const QByteArray tail = randomBytes(14, 500);
    // Every byte is ORed with 0x80, so all of them count as negative in the checksums.
    QByteArray highBytes = randomBytes(15, 5 * kBlock);
    for (char &c : highBytes)
        c = char(c | 0x80);
    // Byte 1500 lies in block 1 (bytes 1024 to 2047), so only that block changes.
    QByteArray changedByte = old.left(4 * kBlock);
    changedByte[1500] = char(changedByte[1500] ^ 0x55);

    QTest::newRow("insert in the middle") << old << old.left(5000) + "inserted" + old.mid(5000) << QString();
    QTest::newRow("delete across a block boundary") << old << old.left(1000) + old.mid(3100) << QString();
    QTest::newRow("appended at the end") << old << old + tail << QString();
    QTest::newRow("prepended") << old << tail + old << QString();
    QTest::newRow("unrelated content") << old << randomBytes(16, 7000) << QString();
    QTest::newRow("bytes at and above 0x80")
        << highBytes << highBytes.left(2000) + highBytes.mid(2001) + "\xFE\x80" << QString();
    // When the file ends on a block boundary, the expected layout copies blocks 0 to 2 and sends
    // block 3 as a 1024-byte literal. With 100 more bytes, all four blocks are copied and only the
    // tail goes as a literal.
    QTest::newRow("unchanged, whole blocks")
        << old.left(4 * kBlock) << old.left(4 * kBlock) << QStringLiteral("c0 c1 c2 l1024");
    QTest::newRow("unchanged, partial last block")
        << old.left(4 * kBlock + 100) << old.left(4 * kBlock + 100) << QStringLiteral("c0 c1 c2 c3 l100");
    // Block 1 goes as a literal because of the changed byte. Block 3, the last and whole, goes as
    // a literal as in the unchanged row.
    QTest::newRow("one changed byte") << old.left(4 * kBlock) << changedByte
                                      << QStringLiteral("c0 l1024 c2 l1024");
    // Old blocks 0 and 1 both hold a. The copy of a names block 1, the later duplicate; then b is
    // copied as block 2 and the 500-byte tail goes as a literal.
    QTest::newRow("equal blocks map to the later one")
        << a + a + b << a + b + tail << QStringLiteral("c1 c2 l500");
    QTest::newRow("new file shorter than a block") << old << tail << QStringLiteral("l500");
    // An empty new file still yields one command, a zero-length literal.
    QTest::newRow("new file empty") << old << QByteArray() << QStringLiteral("l0");

    // Nothing matches, so every byte goes as literal data; the length field
    // holds at most 4,194,303 bytes.
    const QByteArray unrelated = randomBytes(17, 2 * kBlock);
    // 4,194,303 + 1024 + 10 = 4,195,337 bytes split into a full run and 1,034. The next row's
    // 4,194,302 + 1024 = 4,195,326 bytes split into 4,194,303 and 1,023.
    QTest::newRow("literal run reaches the field's limit")
        << unrelated << randomBytes(18, 4194303 + kBlock + 10) << QStringLiteral("l4194303 l1034");
    QTest::newRow("last literal run is longer than the field holds")
        << unrelated << randomBytes(19, 4194302 + kBlock) << QStringLiteral("l4194303 l1023");
}

void TestRSync::roundTrip()
{
    QFETCH(QByteArray, oldData);
    QFETCH(QByteArray, newData);
    QFETCH(QString, layout);
    // Hex text of the new file's SHA-1, the form the patch calls take for the expected result.
    const QString expectedSha1 = sha1Hex(newData);

    // In memory.
    Paths paths = makeCase(QStringLiteral("roundTrip"), oldData, newData);
    RSync rsync;
    QCOMPARE(rsync.MakeSignatureInStream(paths.oldFile), 1);
    QCOMPARE(rsync.MakeDeltaInStream(paths.newFile), 1);
    const QByteArray streamDelta = rsync.deltaBuffer();
    // Rows without a layout must still decode cleanly, because describeDelta marks every
    // inconsistency with '<'.
    if (!layout.isEmpty())
        QCOMPARE(describeDelta(streamDelta), layout);
    else
        QVERIFY(!describeDelta(streamDelta).contains(QLatin1Char('<')));
    // Patching replaces the old file in place. The patch is built at work/old.patch, and
    // afterwards the work folder is empty again.
    QCOMPARE(rsync.MakePatchInStream(paths.oldFile, QStringLiteral("old"), paths.work, expectedSha1), 1);
    QCOMPARE(rsync.patchPath(), paths.work + QStringLiteral("/old.patch"));
    QVERIFY2(readFile(paths.oldFile) == newData, "the patched file differs from the new file");
    QCOMPARE(rsync.resultSha1(), sha1(newData));
    QCOMPARE(folderEntries(paths.work), QStringList());

    // On files: the same delta bytes, the same result.
    paths = makeCase(QStringLiteral("roundTrip"), oldData, newData);
    // The files were rewritten just above because the stream patch had already replaced the old
    // file with the new content.
    RSync onFiles;
    QString name = QStringLiteral("old");
    // The in/out name becomes old.sig, and the delta file is named after the signature file with
    // .delta appended.
    QCOMPARE(onFiles.MakeSignatureInFile(paths.oldFile, name, paths.work), 1);
    QCOMPARE(onFiles.MakeDeltaInFile(paths.newFile, onFiles.signaturePath(), paths.work), 1);
    QCOMPARE(onFiles.deltaPath(), paths.work + QStringLiteral("/old.sig.delta"));
    // The file path and the buffer path must produce byte-identical deltas.
    QVERIFY2(readFile(onFiles.deltaPath()) == streamDelta, "the delta file differs from the delta buffer");
    QCOMPARE(onFiles.MakePatchInFile(paths.oldFile, onFiles.deltaPath(), paths.work, expectedSha1), 1);
    QVERIFY2(readFile(paths.oldFile) == newData, "the patched file differs from the new file");
    // After a file patch, only the signature and the delta remain in the work folder.
    QCOMPARE(folderEntries(paths.work), QStringList({QStringLiteral("old.sig"), QStringLiteral("old.sig.delta")}));
}

void TestRSync::patchRefusesMalformedDelta_data()
{
    QTest::addColumn<QByteArray>("delta");
    QTest::addColumn<int>("code");

    // A five-byte literal takes 8 body bytes, the size that deltaHeader(1, 8) declares.
    const QByteArray five("12345");
    const QByteArray literal = literalCommand(five);
    // Empty input and eleven '0' bytes get the same code. The latter is what a delta file holds
    // when its writing was cut short, as the delta row of noFreeSpace checks.
    QTest::newRow("empty") << QByteArray() << 4097;
    QTest::newRow("placeholder of a delta cut short") << QByteArray(11, '0') << 4097;
    // Byte 1 set to 5 is refused with its own code.
    QTest::newRow("version 5") << QByteArray(deltaHeader(1, 8) + literal).replace(1, 1, "\x05") << 4117;
    QTest::newRow("no commands") << deltaHeader(0, 0) << 4115;
    // These rows show the order of header checks. A five-byte header with byte 1 at 5 still gets
    // the version code, and a nine-byte one with count zero gets the zero-count code, so each
    // field is checked as soon as its bytes are present. A lone first byte gets 4116, like the
    // size mismatches.
    QTest::newRow("header cut short") << deltaHeader(1, 8).left(7) << 4116;
    QTest::newRow("version 5 in a header cut short")
        << QByteArray(deltaHeader(1, 8).left(5)).replace(1, 1, "\x05") << 4117;
    QTest::newRow("no commands in a header cut short") << deltaHeader(0, 8).left(9) << 4115;
    QTest::newRow("magic alone") << deltaHeader(1, 8).left(1) << 4116;
    // A declared body length of 9 against 8 actual bytes, and 7 in the next row: both directions
    // are refused.
    QTest::newRow("body shorter than said") << deltaHeader(1, 9) + literal << 4116;
    QTest::newRow("body longer than said") << deltaHeader(1, 7) + literal << 4116;
    QTest::newRow("command cut short") << deltaHeader(1, 2) + literal.left(2) << 4116;
    // Six body bytes hold the three-byte command but only three of its five literal bytes.
    QTest::newRow("literal runs past the body")
        << deltaHeader(1, 6) + literal.left(6) << 4116;
    // The literal claims 4,194,303 bytes, but only five follow.
    QTest::newRow("literal length near the field's limit")
        << deltaHeader(1, 8) + QByteArray("\x3F\xFF\xFF", 3) + five << 4116;
    QTest::newRow("bytes after the last command") << deltaHeader(1, 9) + literal + 'x' << 4116;
    // The header counts two commands while the body holds one; a count of 0xFFFFFFFF gets the same
    // code.
    QTest::newRow("fewer commands than counted") << deltaHeader(2, 8) + literal << 4116;
    QTest::newRow("count far above the body") << deltaHeader(0xFFFFFFFF, 8) + literal << 4116;
    // The old file in this test is 2 × 1024 + 100 bytes, so only blocks 0 and 1 can be copied.
    // Block 2 (the 100-byte tail) and every index above it are refused.
    QTest::newRow("copy past the old file") << deltaHeader(1, 3) + copyCommand(7) << 4120;
    QTest::newRow("copy of the partial last block") << deltaHeader(1, 3) + copyCommand(2) << 4120;
    QTest::newRow("copy of the highest block index") << deltaHeader(1, 3) + copyCommand(0x3FFFFF) << 4120;
}

void TestRSync::patchRefusesMalformedDelta()
{
    QFETCH(QByteArray, delta);
    QFETCH(int, code);
    const QByteArray oldData = randomBytes(21, 2 * kBlock + 100);
    const Paths paths = makeCase(QStringLiteral("malformed"), oldData, QByteArray());

    RSync rsync;
    rsync.setDeltaBuffer(delta);
    // The hash of "x" matches no result here. What matters is the code, and that the old file
    // stays byte-for-byte unchanged for the buffer path and the file path alike.
    QCOMPARE(rsync.MakePatchInStream(paths.oldFile, QStringLiteral("old"), paths.work, sha1Hex("x")), code);
    QVERIFY(readFile(paths.oldFile) == oldData);

    const QString deltaPath = paths.work + QStringLiteral("/bad.delta");
    QVERIFY(writeFile(deltaPath, delta));
    QCOMPARE(rsync.MakePatchInFile(paths.oldFile, deltaPath, paths.work, sha1Hex("x")), code);
    QVERIFY(readFile(paths.oldFile) == oldData);
}

void TestRSync::patchWithWrongSha1LeavesOldFile()
{
    const QByteArray oldData = randomBytes(31, 3 * kBlock);
    const QByteArray newData = oldData.left(kBlock) + "changed";
    const Paths paths = makeCase(QStringLiteral("wrongSha1"), oldData, newData);
    RSync rsync;
    QCOMPARE(rsync.MakeSignatureInStream(paths.oldFile), 1);
    QCOMPARE(rsync.MakeDeltaInStream(paths.newFile), 1);
    // The right hash in upper-case hex is treated as a mismatch, so the comparison is on the text
    // as given. The patch stays at work/old.patch with the new content, and resultSha1 holds the
    // real hash, while the old file is untouched.
    QCOMPARE(rsync.MakePatchInStream(paths.oldFile, QStringLiteral("old"), paths.work,
                                     sha1Hex(newData).toUpper()), 4153);
    QVERIFY(readFile(paths.oldFile) == oldData);
    QCOMPARE(rsync.resultSha1(), sha1(newData));
    QVERIFY(readFile(paths.work + QStringLiteral("/old.patch")) == newData);
}

void TestRSync::failedMoveKeepsOldFile_data()
{
    QTest::addColumn<int>("failingMove");
    QTest::newRow("old file cannot be moved aside") << 1;
    QTest::newRow("patched file cannot take its place") << 2;
}

void TestRSync::failedMoveKeepsOldFile()
{
    QFETCH(int, failingMove);
    const QByteArray oldData = randomBytes(41, 3 * kBlock);
    const QByteArray newData = oldData + "more";
    const Paths paths = makeCase(QStringLiteral("failedMove"), oldData, newData);
    RSync rsync;
    int moves = 0;
    // Counts every rename call. The numbered call fails without touching the disk; the others
    // rename for real. Per the row names, call 1 moves the old file aside and call 2 puts the
    // patch in its place. Either way, the old file must end where it was, with only old.patch left
    // in the work folder.
    rsync.setFileMover([&](const QString &from, const QString &to) {
        return ++moves != failingMove && QFile::rename(from, to);
    });
    QCOMPARE(rsync.MakeSignatureInStream(paths.oldFile), 1);
    QCOMPARE(rsync.MakeDeltaInStream(paths.newFile), 1);
    QCOMPARE(rsync.MakePatchInStream(paths.oldFile, QStringLiteral("old"), paths.work, sha1Hex(newData)), 4160);
    QVERIFY2(readFile(paths.oldFile) == oldData, "the old file is not back in its place");
    QCOMPARE(folderEntries(paths.work), QStringList(QStringLiteral("old.patch")));
}

void TestRSync::inputAndOutputErrors_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("code");
    // missing is a path under a folder that does not exist, used for absent inputs; noFolder is
    // used as an absent output folder.
    const QString missing = QStringLiteral("/nonexistent-folder/file");
    const QString noFolder = QStringLiteral("/nonexistent-folder");

    QTest::newRow("signature of a missing file")
        << Operation([=](RSync &r, const Paths &) { return r.MakeSignatureInStream(missing); }) << 4101;
    QTest::newRow("signature file of a missing file") << Operation([=](RSync &r, const Paths &p) {
        QString name = QStringLiteral("x");
        return r.MakeSignatureInFile(missing, name, p.work);
    }) << 4101;
    QTest::newRow("signature file into a missing folder") << Operation([=](RSync &r, const Paths &p) {
        QString name = QStringLiteral("x");
        return r.MakeSignatureInFile(p.oldFile, name, noFolder);
    }) << 4118;
    // Sparse files one byte over kLargestInput are refused by size. A file of exactly
    // kLargestInput gets the free-space code also seen in noFreeSpace, which shows that the size
    // check let it through.
    QTest::newRow("signature of a file over 2000 MiB") << Operation([](RSync &r, const Paths &p) {
        return makeSparseFile(p.oldFile, RSync::kLargestInput + 1) ? r.MakeSignatureInStream(p.oldFile) : -1;
    }) << 4105;
    QTest::newRow("signature of exactly 2000 MiB is allowed to start")
        << Operation([](RSync &r, const Paths &p) {
               QString name = QStringLiteral("x");
               r.setFreeSpaceCheck([](const QString &, qint64) { return false; });
               return makeSparseFile(p.oldFile, RSync::kLargestInput)
                   ? r.MakeSignatureInFile(p.oldFile, name, p.work) : -1;
           }) << 4152;
    // Without a prior signature, the delta is refused whatever the new file holds.
    QTest::newRow("delta without a signature")
        << Operation([](RSync &r, const Paths &p) { return r.MakeDeltaInStream(p.newFile); }) << 4113;
    QTest::newRow("delta of a missing file") << Operation([=](RSync &r, const Paths &p) {
        r.MakeSignatureInStream(p.oldFile);
        return r.MakeDeltaInStream(missing);
    }) << 4101;
    QTest::newRow("delta of a file over 2000 MiB") << Operation([](RSync &r, const Paths &p) {
        r.MakeSignatureInStream(p.oldFile);
        return makeSparseFile(p.newFile, RSync::kLargestInput + 1) ? r.MakeDeltaInStream(p.newFile) : -1;
    }) << 4105;
    QTest::newRow("delta file against a missing signature") << Operation([=](RSync &r, const Paths &p) {
        return r.MakeDeltaInFile(p.newFile, missing, p.work);
    }) << 4101;
    QTest::newRow("delta file into a missing folder") << Operation([=](RSync &r, const Paths &p) {
        QString name = QStringLiteral("x");
        r.MakeSignatureInFile(p.oldFile, name, p.work);
        return r.MakeDeltaInFile(p.newFile, r.signaturePath(), noFolder);
    }) << 4118;
    QTest::newRow("patch from a missing delta file") << Operation([=](RSync &r, const Paths &p) {
        return r.MakePatchInFile(p.oldFile, missing, p.work, QString());
    }) << 4101;
    QTest::newRow("patch of a missing old file") << Operation([=](RSync &r, const Paths &p) {
        // A one-byte literal gives a body of 3 + 1 = 4 bytes, a well-formed delta, so only the
        // missing old file can fail.
        r.setDeltaBuffer(deltaHeader(1, 4) + literalCommand("x"));
        return r.MakePatchInStream(missing, QStringLiteral("x"), p.work, QString());
    }) << 4101;
    QTest::newRow("patch into a missing folder") << Operation([=](RSync &r, const Paths &p) {
        r.setDeltaBuffer(deltaHeader(1, 4) + literalCommand("x"));
        return r.MakePatchInStream(p.oldFile, QStringLiteral("x"), noFolder, QString());
    }) << 4118;
    // SaveSignature and SaveDelta write beside the source file and the new file (see
    // signatureLayout and the last row), which here lie in the missing folder.
    QTest::newRow("signature saved into a missing folder") << Operation([=](RSync &r, const Paths &) {
        r.MakeSignatureInStream(missing);
        return r.SaveSignature();
    }) << 4104;
    QTest::newRow("delta saved into a missing folder") << Operation([=](RSync &r, const Paths &p) {
        r.MakeSignatureInStream(p.oldFile);
        r.MakeDeltaInStream(missing);
        return r.SaveDelta();
    }) << 4104;
    // The success case for SaveDelta: the file is the new file's path plus .delta and holds
    // exactly the delta buffer; any mismatch returns -1.
    QTest::newRow("delta saved next to the new file") << Operation([](RSync &r, const Paths &p) {
        r.MakeSignatureInStream(p.oldFile);
        r.MakeDeltaInStream(p.newFile);
        const int code = r.SaveDelta();
        return r.deltaPath() == p.newFile + QStringLiteral(".delta") && readFile(r.deltaPath()) == r.deltaBuffer()
            ? code : -1;
    }) << 1;
}

void TestRSync::inputAndOutputErrors()
{
    QFETCH(Operation, operation);
    QFETCH(int, code);
    // Every row gets fresh files: three blocks of old data and 2000 bytes of new data.
    const Paths paths = makeCase(QStringLiteral("errors"), randomBytes(51, 3 * kBlock), randomBytes(52, 2000));
    RSync rsync;
    QCOMPARE(operation(rsync, paths), code);
}

void TestRSync::noFreeSpace_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("signature file") << Operation([](RSync &r, const Paths &p) {
        QString name = QStringLiteral("old");
        return r.MakeSignatureInFile(p.oldFile, name, p.work);
    });
    QTest::newRow("delta file") << Operation([](RSync &r, const Paths &p) {
        // Writes over the prepared old.sig.delta. When refused, the file left behind must start
        // with eleven '0' bytes, and patching from it must be refused as malformed (4097).
        const int code = r.MakeDeltaInFile(p.newFile, p.work + QStringLiteral("/old.sig"), p.work);
        // What is left of a delta cut short never passes for a delta.
        if (readFile(r.deltaPath()).left(11) != "00000000000")
            return -1;
        return r.MakePatchInFile(p.oldFile, r.deltaPath(), p.work, QString()) == 4097 ? code : -2;
    });
    // Patches from the delta written by the prepare step, expecting the new file's hash.
    QTest::newRow("patch") << Operation([](RSync &r, const Paths &p) {
        return r.MakePatchInFile(p.oldFile, p.work + QStringLiteral("/old.sig.delta"), p.work,
                                 sha1Hex(readFile(p.newFile)));
    });
}

void TestRSync::noFreeSpace()
{
    QFETCH(Operation, operation);
    const QByteArray oldData = randomBytes(61, 8 * kBlock);
    const Paths paths = makeCase(QStringLiteral("noFreeSpace"), oldData, oldData + "tail");
    // A separate instance without hooks writes work/old.sig and work/old.sig.delta, so the rows
    // find them under those names.
    RSync prepare;
    QString name = QStringLiteral("old");
    QCOMPARE(prepare.MakeSignatureInFile(paths.oldFile, name, paths.work), 1);
    QCOMPARE(prepare.MakeDeltaInFile(paths.newFile, prepare.signaturePath(), paths.work), 1);

    RSync rsync;
    QList<qint64> asked;
    QStringList askedPaths;
    // Records each query and refuses it. Every row must stop with 4152 after at least one query.
    rsync.setFreeSpaceCheck([&](const QString &path, qint64 bytes) {
        askedPaths << path;
        asked << bytes;
        return false;
    });
    QCOMPARE(operation(rsync, paths), 4152);
    QVERIFY(!asked.isEmpty());
    // The first query concerns the work folder and asks for more than kFreeSpaceMargin alone.
    QVERIFY2(askedPaths.first().startsWith(paths.work), qPrintable(askedPaths.first()));
    QVERIFY2(asked.first() > RSync::kFreeSpaceMargin, "the margin of 500 MiB is not asked for");
    QVERIFY(readFile(paths.oldFile) == oldData);
}

void TestRSync::freeSpaceAskedOncePerChunk()
{
    // 40 MiB gives 40,960 blocks and as many records and commands: asking
    // before each would cost that many queries of the file system.
    const QByteArray oldData = randomBytes(71, 40 << 20);
    QByteArray newData = oldData;
    // One flipped bit at 20 MiB keeps the delta small while every block is still scanned.
    newData[20 << 20] = char(newData[20 << 20] ^ 1);
    const Paths paths = makeCase(QStringLiteral("chunks"), oldData, newData);
    RSync rsync;
    int asked = 0;
    // Only the count matters here: a nearly full test disk must not turn
    // this into a free-space failure.
    rsync.setFreeSpaceCheck([&](const QString &, qint64) {
        ++asked;
        return true;
    });
    QString name = QStringLiteral("old");
    QCOMPARE(rsync.MakeSignatureInFile(paths.oldFile, name, paths.work), 1);
    // The signature and the delta each query once for the whole output. The patch may query 3 or 4
    // times, far fewer than once per block.
    QCOMPARE(asked, 1);
    asked = 0;
    QCOMPARE(rsync.MakeDeltaInFile(paths.newFile, rsync.signaturePath(), paths.work), 1);
    QCOMPARE(asked, 1);
    asked = 0;
    QCOMPARE(rsync.MakePatchInFile(paths.oldFile, rsync.deltaPath(), paths.work, sha1Hex(newData)), 1);
    QVERIFY2(asked >= 3 && asked <= 4, qPrintable(QStringLiteral("asked %1 times").arg(asked)));
}

void TestRSync::largeFileRoundTrip()
{
    // A few hundred MiB with an insert and a changed byte, written in pieces
    // so the test never holds the files in memory.
    constexpr qint64 piece = 16 << 20;
    constexpr int pieces = 20;   // 320 MiB
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("large"));
    const QString oldPath = root + QStringLiteral("/old.bin");
    const QString newPath = root + QStringLiteral("/new.bin");
    const QString work = root + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    // Old, new and patched output at 320 MiB each, plus the margin RSync asks for. Without that
    // room, the test is skipped rather than failed.
    if (!hasFreeSpace(root, 3 * piece * pieces + RSync::kFreeSpaceMargin))
        QSKIP("not enough free space for three large files");
    {
        // The inner scope closes both files, so their data is flushed before fileSha1 reads the
        // new file.
        QFile oldFile(oldPath);
        QFile newFile(newPath);
        QVERIFY(oldFile.open(QIODevice::WriteOnly) && newFile.open(QIODevice::WriteOnly));
        for (int i = 0; i < pieces; ++i) {
            QByteArray bytes = randomBytes(100 + i, piece);
            QCOMPARE(oldFile.write(bytes), piece);
            // The 39-byte insert in piece 5 shifts every later byte off the block grid, so those
            // blocks can only be matched at unaligned offsets through the rolling checksum.
            if (i == 5)
                bytes.insert(12345, "an insert in the middle of a large file");
            // Flipping the top bit changes this byte's sign in the signed sums.
            if (i == 13)
                bytes[777] = char(bytes[777] ^ 0x80);
            QCOMPARE(newFile.write(bytes), bytes.size());
        }
    }
    const QByteArray newSha1 = fileSha1(newPath);

    RSync rsync;
    QString name = QStringLiteral("old");
    QCOMPARE(rsync.MakeSignatureInFile(oldPath, name, work), 1);
    QCOMPARE(rsync.MakeDeltaInFile(newPath, rsync.signaturePath(), work), 1);
    // Copy commands dominate: 327,680 blocks at 3 bytes each make 983,040 bytes, about 0.29% of
    // the 335,544,359-byte new file. That is under the 0.5% bound, with room for the few literal
    // blocks around the two edits.
    const double ratio = double(QFileInfo(rsync.deltaPath()).size()) / QFileInfo(newPath).size();
    qInfo("delta is %.4f%% of the new file", ratio * 100);
    QVERIFY2(ratio < 0.005, qPrintable(QStringLiteral("delta ratio %1").arg(ratio)));
    QCOMPARE(rsync.MakePatchInFile(oldPath, rsync.deltaPath(), work, QString::fromLatin1(newSha1.toHex())), 1);
    QCOMPARE(fileSha1(oldPath).toHex(), newSha1.toHex());
}

TAVO_TEST_MAIN(TestRSync)
#include "tst_rsync.moc"
