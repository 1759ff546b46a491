#include "sync/rsync.h"

#include "common/utility.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr char kSignatureMagic = 0x71;
constexpr unsigned char kDeltaMagic = 0x81;
constexpr quint16 kFormatVersion = 4;
constexpr quint32 kCopyFlag = 0x800000;
constexpr quint32 kLowBits = 0x3FFFFF;
// Input is read in pieces of this size; one piece is a whole number of blocks.
constexpr qint64 kReadPiece = 1 << 20;
// Free space is asked about once per this many output bytes: asking before
// every 24-byte record or 3-byte command would cost millions of file-system
// queries on a large file, while the 500 MiB margin easily covers the gap.
constexpr qint64 kFreeSpaceInterval = 16 << 20;

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

quint32 readBigEndian32(const char *bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

QByteArray versionBytes()
{
    // The version travels least significant byte first, unlike every count.
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian(kFormatVersion, bytes.data());
    return bytes;
}

quint16 readVersion(const char *bytes)
{
    return qFromLittleEndian<quint16>(bytes);
}

QByteArray signatureHeader()
{
    return QByteArray(1, kSignatureMagic) + versionBytes();
}

QByteArray deltaHeader(quint32 commandCount, quint32 bodyLength)
{
    return QByteArray(1, char(kDeltaMagic)) + versionBytes() + bigEndian32(commandCount)
        + bigEndian32(bodyLength);
}

QByteArray commandBytes(quint32 value)
{
    const char bytes[RSync::kCommandSize] = {char((value >> 16) & 0xFF), char((value >> 8) & 0xFF),
                                             char(value & 0xFF)};
    return QByteArray(bytes, RSync::kCommandSize);
}

QByteArray copyCommand(quint32 blockIndex)
{
    return commandBytes(kCopyFlag | (blockIndex & kLowBits));
}

QByteArray literalCommand(qint64 length)
{
    return commandBytes(quint32(length) & kLowBits);
}

bool writeAll(QIODevice &device, const char *data, qint64 size)
{
    return device.write(data, size) == size;
}

bool writeAll(QIODevice &device, const QByteArray &bytes)
{
    return writeAll(device, bytes.constData(), bytes.size());
}

// Flushes and closes an output; false when buffered bytes did not reach it.
bool finishOutput(QFile &output)
{
    const bool flushed = output.flush();
    output.close();
    return flushed && output.error() == QFileDevice::NoError;
}

// Asks for free space before output is written, once per kFreeSpaceInterval
// bytes; every check asks for the margin plus the bytes about to be written.
class FreeSpaceGuard
{
public:
    FreeSpaceGuard(const RSync::FreeSpaceCheck &check, const QString &path)
        : check(check), path(path)
    {
    }

    bool allow(qint64 bytes)
    {
        if (written + bytes > coveredUntil) {
            if (!check(path, RSync::kFreeSpaceMargin + bytes))
                return false;
            coveredUntil = written + qMax(bytes, kFreeSpaceInterval);
        }
        written += bytes;
        return true;
    }

private:
    const RSync::FreeSpaceCheck &check;
    const QString path;
    qint64 written = 0;
    qint64 coveredUntil = -1;
};

// Opens an input and checks its size; blockCount is its number of whole blocks.
int openInput(QFile &file, quint32 &blockCount)
{
    if (!file.open(QIODevice::ReadOnly))
        return RSync::CannotReadInput;
    const qint64 size = file.size();
    if (size > RSync::kLargestInput)
        return RSync::InputTooLarge;
    blockCount = quint32(size / RSync::kBlockSize);
    return RSync::Success;
}

// Hands the 24-byte records of blockCount blocks to sink, a piece at a time.
int signatureRecords(QFile &source, quint32 blockCount,
                     const std::function<int(const QByteArray &)> &sink)
{
    constexpr qint64 blocksPerPiece = kReadPiece / RSync::kBlockSize;
    QByteArray piece(kReadPiece, Qt::Uninitialized);
    QByteArray records;
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    for (quint32 done = 0; done < blockCount;) {
        const qint64 blocks = qMin<qint64>(blockCount - done, blocksPerPiece);
        const qint64 bytes = blocks * RSync::kBlockSize;
        if (source.read(piece.data(), bytes) != bytes)
            return RSync::CannotReadInput;
        records.clear();
        for (qint64 i = 0; i < blocks; ++i) {
            const char *block = piece.constData() + i * RSync::kBlockSize;
            records += bigEndian32(RSync::WeakChecksum(block, RSync::kBlockSize));
            sha1.reset();
            sha1.addData(QByteArrayView(block, RSync::kBlockSize));
            records += sha1.resultView().toByteArray();
        }
        const int code = sink(records);
        if (code != RSync::Success)
            return code;
        done += quint32(blocks);
    }
    return RSync::Success;
}

// A view of the new file that slides forward with the delta's window, so the
// window and the byte after it can be read without a read call per byte.
class SlidingInput
{
public:
    explicit SlidingInput(QFile &file) : file(file), size(file.size()) {}

    qint64 fileSize() const { return size; }

    // Makes [offset, offset + length), clipped to the file, readable through
    // at(); offsets before offset may be dropped. false on a read failure.
    bool cover(qint64 offset, qint64 length)
    {
        const qint64 end = qMin(offset + length, size);
        const qint64 loadedEnd = base + buffer.size();
        if (end <= loadedEnd)
            return true;
        buffer.remove(0, offset - base);
        base = offset;
        const qint64 extra = qMin(qMax(end - loadedEnd, kReadPiece), size - loadedEnd);
        const qint64 kept = buffer.size();
        buffer.resize(kept + extra);
        return file.read(buffer.data() + kept, extra) == extra;
    }

    const char *at(qint64 offset) const { return buffer.constData() + (offset - base); }

private:
    QFile &file;
    const qint64 size;
    QByteArray buffer;
    qint64 base = 0;   // file offset of buffer[0]
};

} // namespace

// Where the delta's commands go: the delta buffer or a delta file.
class RSync::CommandSink
{
public:
    virtual ~CommandSink() = default;
    virtual int copy(quint32 blockIndex) = 0;
    virtual int literal(const QByteArray &bytes) = 0;
};

class RSync::BufferSink : public RSync::CommandSink
{
public:
    explicit BufferSink(RSync &rsync) : rsync(rsync) {}
    int copy(quint32 blockIndex) override { return rsync.AppendCopyCommand(blockIndex); }
    int literal(const QByteArray &bytes) override { return rsync.AppendLiteralCommand(bytes); }

private:
    RSync &rsync;
};

class RSync::FileSink : public RSync::CommandSink
{
public:
    FileSink(QFile &output, const RSync::FreeSpaceCheck &check)
        : output(output), space(check, output.fileName())
    {
    }

    int copy(quint32 blockIndex) override
    {
        if (!space.allow(kCommandSize))
            return NoFreeSpace;
        return WriteCopyCommand(blockIndex, &output);
    }

    int literal(const QByteArray &bytes) override
    {
        if (!space.allow(bytes.size() + qint64(kCommandSize) * literalCommandCount(bytes.size())))
            return NoFreeSpace;
        return WriteLiteralCommand(bytes, &output);
    }

private:
    QFile &output;
    FreeSpaceGuard space;
};

RSync::RSync(QObject *parent)
    : QObject(parent),
      m_freeSpaceCheck(&hasFreeSpace),
      m_fileMover([](const QString &from, const QString &to) { return QFile::rename(from, to); })
{
}

RSync::~RSync() = default;

void RSync::setFreeSpaceCheck(FreeSpaceCheck check)
{
    m_freeSpaceCheck = std::move(check);
}

void RSync::setFileMover(FileMover mover)
{
    m_fileMover = std::move(mover);
}

quint32 RSync::WeakChecksum(const QByteArray &block)
{
    return WeakChecksum(block.constData(), block.size());
}

quint32 RSync::WeakChecksum(const char *data, qint64 size)
{
    // Bytes count as signed; the sums wrap, and only their low 16 bits are kept.
    // b = sum of (n - i) * x[i] is the sum of the running values of a.
    quint32 a = 0;
    quint32 b = 0;
    for (qint64 i = 0; i < size; ++i) {
        a += quint32(qint32(qint8(data[i])));
        b += a;
    }
    return ((b & 0xFFFF) << 16) | (a & 0xFFFF);
}

quint32 RSync::RollChecksum(quint32 a, quint32 b, char dropped, char added)
{
    const quint32 out = quint32(qint32(qint8(dropped)));
    const quint32 in = quint32(qint32(qint8(added)));
    const quint32 newA = (a + in - out) & 0xFFFF;
    const quint32 newB = (b + newA - quint32(kBlockSize) * out) & 0xFFFF;
    return (newB << 16) | newA;
}

int RSync::MakeSignatureInStream(const QString &path)
{
    m_sourcePath = path;
    m_signature = signatureHeader();
    QFile source(path);
    quint32 blockCount = 0;
    const int code = openInput(source, blockCount);
    if (code != Success)
        return code;
    m_signature.reserve(kSignatureHeaderSize + qint64(kSignatureRecordSize) * blockCount);
    m_signature += bigEndian32(blockCount);
    return signatureRecords(source, blockCount, [this](const QByteArray &records) {
        m_signature += records;
        return int(Success);
    });
}

int RSync::MakeSignatureInFile(const QString &sourcePath, QString &name, const QString &folder)
{
    name += QLatin1String(".sig");
    const QString outputPath = folder + QLatin1Char('/') + name;
    m_sourcePath = sourcePath;
    m_signaturePath = outputPath;
    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return CannotWriteOutput;
    if (!writeAll(output, signatureHeader()))
        return ShortWrite;
    QFile source(sourcePath);
    quint32 blockCount = 0;
    int code = openInput(source, blockCount);
    if (code != Success)
        return code;
    if (!writeAll(output, bigEndian32(blockCount)))
        return ShortWrite;
    FreeSpaceGuard space(m_freeSpaceCheck, outputPath);
    code = signatureRecords(source, blockCount, [&](const QByteArray &records) {
        if (!space.allow(records.size()))
            return int(NoFreeSpace);
        return writeAll(output, records) ? int(Success) : int(ShortWrite);
    });
    if (code != Success)
        return code;
    return finishOutput(output) ? int(Success) : int(ShortWrite);
}

int RSync::ReadSignatureInStream()
{
    QBuffer buffer(&m_signature);
    buffer.open(QIODevice::ReadOnly);
    return readSignature(buffer, m_signature.size());
}

int RSync::ReadSignatureInFile()
{
    m_blockIndexBySha1.clear();
    m_sha1ByWeakChecksum.clear();
    QFile file(m_signaturePath);
    if (!file.open(QIODevice::ReadOnly))
        return CannotReadInput;
    return readSignature(file, file.size());
}

int RSync::readSignature(QIODevice &device, qint64 size)
{
    m_blockIndexBySha1.clear();
    m_sha1ByWeakChecksum.clear();
    const QByteArray header = device.read(kSignatureHeaderSize);
    if (header.isEmpty() || header.at(0) != kSignatureMagic)
        return BadSignatureMagic;
    if (header.size() < 3 || readVersion(header.constData() + 1) != kFormatVersion)
        return BadSignatureVersion;
    if (header.size() < kSignatureHeaderSize)
        return BadSignatureSize;
    const quint32 blockCount = readBigEndian32(header.constData() + 3);
    if (blockCount == 0)
        return EmptySignature;
    // A copy command carries 22 bits of block index: a block beyond them
    // could only be named by a wrapped index, which copies the wrong block.
    if (blockCount > kLowBits + 1)
        return BadSignatureSize;
    if (size != kSignatureHeaderSize + qint64(kSignatureRecordSize) * blockCount)
        return BadSignatureSize;
    m_blockIndexBySha1.reserve(blockCount);
    m_sha1ByWeakChecksum.reserve(blockCount);
    const QByteArray records = device.read(qint64(kSignatureRecordSize) * blockCount);
    if (records.size() != qint64(kSignatureRecordSize) * blockCount)
        return CannotReadInput;   // the file shrank while it was read
    for (quint32 i = 0; i < blockCount; ++i) {
        const char *record = records.constData() + qint64(kSignatureRecordSize) * i;
        const QByteArray sha1(record + 4, kSignatureRecordSize - 4);
        // Equal keys: the later block wins; equal content gives equal bytes.
        m_sha1ByWeakChecksum.insert(readBigEndian32(record), sha1);
        m_blockIndexBySha1.insert(sha1, int(i));
    }
    return Success;
}

int RSync::MakeDeltaInStream(const QString &newPath)
{
    m_newFilePath = newPath;
    if (m_signature.isEmpty())
        return NoSignatureBuffer;
    m_delta.clear();
    int code = ReadSignatureInStream();
    if (code != Success)
        return code;
    BufferSink sink(*this);
    quint32 count = 0;
    code = makeDelta(newPath, sink, count);
    if (code != Success)
        return code;
    m_delta.prepend(deltaHeader(count, quint32(m_delta.size())));
    return Success;
}

int RSync::MakeDeltaInFile(const QString &newPath, const QString &signaturePath,
                           const QString &folder)
{
    m_signaturePath = signaturePath;
    m_deltaPath = folder + QLatin1Char('/') + QFileInfo(signaturePath).fileName()
        + QLatin1String(".delta");
    QFile output(m_deltaPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return CannotWriteOutput;
    // Stays in place until the delta is complete, so a reader rejects a
    // delta that was cut short.
    if (!writeAll(output, QByteArray(kDeltaHeaderSize, '0')))
        return ShortWrite;
    int code = ReadSignatureInFile();
    if (code != Success)
        return code;
    FileSink sink(output, m_freeSpaceCheck);
    quint32 count = 0;
    code = makeDelta(newPath, sink, count);
    if (code != Success)
        return code;
    if (!output.flush())
        return ShortWrite;
    const qint64 bodyLength = output.size() - kDeltaHeaderSize;
    if (!output.seek(0) || !writeAll(output, deltaHeader(count, quint32(bodyLength))))
        return ShortWrite;
    return finishOutput(output) ? int(Success) : int(ShortWrite);
}

int RSync::findBlock(const char *window, quint32 checksum) const
{
    if (!m_sha1ByWeakChecksum.contains(checksum))
        return -1;
    const QByteArray sha1 = QCryptographicHash::hash(QByteArrayView(window, kBlockSize),
                                                     QCryptographicHash::Sha1);
    return m_blockIndexBySha1.value(sha1, -1);
}

int RSync::makeDelta(const QString &newPath, CommandSink &sink, quint32 &count)
{
    QFile file(newPath);
    quint32 ignoredBlocks = 0;
    int code = openInput(file, ignoredBlocks);
    if (code != Success)
        return code;
    SlidingInput input(file);
    const qint64 size = input.fileSize();
    QByteArray literal;
    count = 0;
    const auto flushLiteral = [&]() {
        const int result = sink.literal(literal);
        count += quint32(literalCommandCount(literal.size()));
        literal.clear();
        return result;
    };

    // The window starts at start and holds windowLength bytes; next is the
    // offset of the first byte after it.
    qint64 start = 0;
    qint64 windowLength = qMin<qint64>(kBlockSize, size);
    qint64 next = windowLength;
    if (!input.cover(start, windowLength + 1))
        return CannotReadInput;
    quint32 checksum = WeakChecksum(input.at(start), windowLength);
    while (next < size) {
        const int block = findBlock(input.at(start), checksum);
        if (block >= 0) {
            if (!literal.isEmpty() && (code = flushLiteral()) != Success)
                return code;
            if ((code = sink.copy(quint32(block))) != Success)
                return code;
            ++count;
            start = next;
            windowLength = qMin<qint64>(kBlockSize, size - next);
            next += windowLength;
            if (!input.cover(start, windowLength + 1))
                return CannotReadInput;
            checksum = WeakChecksum(input.at(start), windowLength);
        } else {
            const char dropped = *input.at(start);
            const char added = *input.at(next);
            literal += dropped;
            ++start;
            ++next;
            if (!input.cover(start, kBlockSize + 1))
                return CannotReadInput;
            checksum = RollChecksum(checksum & 0xFFFF, checksum >> 16, dropped, added);
        }
        if (literal.size() >= kLargestLiteral && (code = flushLiteral()) != Success)
            return code;
    }
    // The last window always goes as literal bytes, even when it is a known
    // block; the peers' deltas end the same way.
    literal.append(input.at(start), windowLength);
    // An empty new file still needs one command: a patch refuses a count of 0.
    if (!literal.isEmpty() || count == 0)
        return flushLiteral();
    return Success;
}

int RSync::MakePatchInStream(const QString &oldPath, const QString &name, const QString &folder,
                             const QString &expectedSha1)
{
    m_oldFilePath = oldPath;
    m_patchPath = folder + QLatin1Char('/') + name + QLatin1String(".patch");
    QBuffer delta(&m_delta);
    delta.open(QIODevice::ReadOnly);
    return makePatch(delta, m_delta.size(), folder, expectedSha1);
}

int RSync::MakePatchInFile(const QString &oldPath, const QString &deltaPath, const QString &folder,
                           const QString &expectedSha1)
{
    m_oldFilePath = oldPath;
    m_patchPath = folder + QLatin1Char('/') + QFileInfo(deltaPath).fileName()
        + QLatin1String(".patch");
    QFile delta(deltaPath);
    if (!delta.open(QIODevice::ReadOnly))
        return CannotReadInput;
    return makePatch(delta, delta.size(), folder, expectedSha1);
}

int RSync::makePatch(QIODevice &delta, qint64 deltaSize, const QString &folder,
                     const QString &expectedSha1)
{
    m_resultSha1.clear();
    const QByteArray header = delta.read(kDeltaHeaderSize);
    if (header.isEmpty() || quint8(header.at(0)) != kDeltaMagic)
        return BadDeltaMagic;
    // The fields are judged in their order as far as the bytes reach; a header
    // too short to hold the next field is a delta of the wrong size.
    if (header.size() < 3)
        return BadDeltaSize;
    if (readVersion(header.constData() + 1) != kFormatVersion)
        return BadDeltaVersion;
    if (header.size() < 7)
        return BadDeltaSize;
    const quint32 count = readBigEndian32(header.constData() + 3);
    if (count == 0)
        return EmptyDelta;
    if (header.size() < kDeltaHeaderSize)
        return BadDeltaSize;
    const qint64 bodyLength = readBigEndian32(header.constData() + 7);
    if (deltaSize != bodyLength + kDeltaHeaderSize)
        return BadDeltaSize;

    QFile oldFile(m_oldFilePath);
    if (!oldFile.open(QIODevice::ReadOnly))
        return CannotReadInput;
    QFile output(m_patchPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return CannotWriteOutput;
    int code = applyCommands(delta, count, bodyLength, oldFile, output);
    if (!finishOutput(output) && code == Success)
        code = ShortWrite;
    oldFile.close();
    if (code != Success)
        return code;

    m_resultSha1 = fileSha1(m_patchPath);
    const QString actual = QString::fromLatin1(m_resultSha1.toHex());
    if (actual != expectedSha1) {
        qDebug("Server %s, Client %s", qUtf8Printable(expectedSha1), qUtf8Printable(actual));
        return Sha1Mismatch;
    }
    return moveIntoPlace(folder);
}

int RSync::applyCommands(QIODevice &delta, quint32 count, qint64 bodyLength, QIODevice &oldFile,
                         QIODevice &output)
{
    // Every command is checked against the bytes left in the body, so a
    // damaged or hostile delta is refused instead of read past its end.
    FreeSpaceGuard space(m_freeSpaceCheck, m_patchPath);
    qint64 remaining = bodyLength;
    QByteArray bytes;
    for (quint32 i = 0; i < count; ++i) {
        char command[kCommandSize];
        if (remaining < kCommandSize || delta.read(command, kCommandSize) != kCommandSize)
            return BadDeltaSize;
        remaining -= kCommandSize;
        const quint32 value = (quint32(quint8(command[0])) << 16)
            | (quint32(quint8(command[1])) << 8) | quint8(command[2]);
        qint64 length = value & kLowBits;
        // Any first byte above 63 is a copy, as the peers read it.
        if (quint8(command[0]) > 63) {
            const qint64 offset = length * kBlockSize;
            if (oldFile.pos() != offset && !oldFile.seek(offset))
                return SeekFailed;
            length = kBlockSize;
            bytes.resize(length);
            if (oldFile.read(bytes.data(), length) != length)
                return ShortBlock;
        } else {
            if (length > remaining)
                return BadDeltaSize;
            bytes.resize(length);
            if (delta.read(bytes.data(), length) != length)
                return BadDeltaSize;
            remaining -= length;
        }
        if (!space.allow(length))
            return NoFreeSpace;
        if (!writeAll(output, bytes.constData(), length))
            return ShortWrite;
    }
    return remaining == 0 ? int(Success) : int(BadDeltaSize);
}

int RSync::moveIntoPlace(const QString &folder)
{
    const QString parked = folder + QLatin1Char('/') + QFileInfo(m_oldFilePath).fileName();
    if (!m_fileMover(m_oldFilePath, parked))
        return MoveFailed;
    if (!m_fileMover(m_patchPath, m_oldFilePath)) {
        // Never leave the old file's place empty.
        if (!m_fileMover(parked, m_oldFilePath))
            qWarning("RSync: cannot move %s back to %s", qUtf8Printable(parked),
                     qUtf8Printable(m_oldFilePath));
        return MoveFailed;
    }
    QFile::remove(parked);
    return Success;
}

int RSync::SaveSignature()
{
    m_signaturePath = m_sourcePath + QLatin1String(".signature");
    QFile file(m_signaturePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writeAll(file, m_signature)
        || !finishOutput(file))
        return BufferNotSaved;
    return Success;
}

int RSync::SaveDelta()
{
    m_deltaPath = m_newFilePath + QLatin1String(".delta");
    QFile file(m_deltaPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writeAll(file, m_delta)
        || !finishOutput(file))
        return BufferNotSaved;
    return Success;
}

int RSync::literalCommandCount(qint64 length)
{
    return length == 0 ? 1 : int((length + kLargestLiteral - 1) / kLargestLiteral);
}

int RSync::AppendCopyCommand(quint32 blockIndex)
{
    m_delta += copyCommand(blockIndex);
    return Success;
}

int RSync::AppendLiteralCommand(const QByteArray &bytes)
{
    qint64 offset = 0;
    do {
        const qint64 length = qMin<qint64>(bytes.size() - offset, kLargestLiteral);
        m_delta += literalCommand(length);
        m_delta.append(bytes.constData() + offset, length);
        offset += length;
    } while (offset < bytes.size());
    return Success;
}

int RSync::WriteCopyCommand(quint32 blockIndex, QIODevice *device)
{
    return writeAll(*device, copyCommand(blockIndex)) ? int(Success) : int(ShortWrite);
}

int RSync::WriteLiteralCommand(const QByteArray &bytes, QIODevice *device)
{
    qint64 offset = 0;
    do {
        const qint64 length = qMin<qint64>(bytes.size() - offset, kLargestLiteral);
        if (!writeAll(*device, literalCommand(length))
            || !writeAll(*device, bytes.constData() + offset, length))
            return ShortWrite;
        offset += length;
    } while (offset < bytes.size());
    return Success;
}
