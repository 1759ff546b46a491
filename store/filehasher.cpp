#include "store/filehasher.h"

#include "common/utility.h"
#include "platform/regularfile.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cryptopp/sha.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const qint64 kReadSize = 4096;

void pause(QEventLoop &loop, int ms)
{
    if (ms > 0)
        sleepMs(ms);
    loop.processEvents();
}

} // namespace

// ---- Sha1Digest -------------------------------------------------------------

Sha1Digest::Sha1Digest()
    : state(std::make_unique<CryptoPP::SHA1>())
{
}

Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::reset()
{
    state->Restart();
    finished.clear();
}

void Sha1Digest::addData(const char *data, qint64 size)
{
    // Crypto++ starts afresh once it has given its result: data added after
    // a result begins a new digest.
    finished.clear();
    if (size > 0)
        state->Update(reinterpret_cast<const CryptoPP::byte *>(data), size_t(size));
}

QByteArray Sha1Digest::result()
{
    if (finished.isEmpty()) {
        finished.resize(CryptoPP::SHA1::DIGESTSIZE);
        state->Final(reinterpret_cast<CryptoPP::byte *>(finished.data()));
    }
    return finished;
}

QByteArray Sha1Digest::hash(const QByteArray &data)
{
    Sha1Digest digest;
    digest.addData(data);
    return digest.result();
}

// ---- FileHasher -------------------------------------------------------------

void FileHasher::cancel()
{
    cancelled = true;
}

template <typename Read>
QByteArray FileHasher::digestOf(qint64 length, qint64 yieldEvery, Read read)
{
    const int shortPause = pauses ? 1 : 0;
    const int longPause = pauses ? 2 : 0;
    Sha1Digest digest;
    QEventLoop loop;
    if (length > 0) {
        if (cancelled)
            return QByteArray();
        qint64 done = 0;
        qint64 reads = 0;
        char piece[kReadSize];
        for (;;) {
            const qint64 want = qMin(kReadSize, length - done);
            const qint64 got = read(piece, done, want);
            // A failing read must never pass the digest of part of the file
            // off as the file's.
            if (got < 0)
                return QByteArray();
            digest.addData(piece, got);
            ++reads;
            if (yieldEvery < 2)
                pause(loop, longPause);
            else if (reads % yieldEvery == yieldEvery - 1)
                pause(loop, shortPause);
            // What was asked, not what was read: a file that shrinks while
            // it is hashed still ends the loop.
            done += want;
            if (done >= length)
                break;
            if (cancelled)
                return QByteArray();
        }
    }
    pause(loop, longPause);
    return digest.result();
}

QByteArray FileHasher::sha1(const QString &path, qint64 length, qint64 yieldEvery)
{
    // Only a regular file has content to hash, and only the open descriptor
    // tells what the name leads to now: a named pipe put there after any
    // earlier look would hold the open for ever waiting for a writer.
    QFile file;
    if (!adoptForReading(file, files->openForReading(path, true)))
        return QByteArray();
    ++readCount;
    if (length == -1)
        length = file.size();
    return digestOf(length, yieldEvery, [&file](char *piece, qint64, qint64 want) -> qint64 {
        const qint64 got = file.read(piece, want);
        return got == 0 && file.error() != QFileDevice::NoError ? -1 : got;
    });
}

QString FileHasher::sha1HexOf(int fd, qint64 length, qint64 yieldEvery)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return QString();
    ++readCount;
    if (length == -1)
        length = qint64(info.st_size);
    const QByteArray digest = digestOf(length, yieldEvery, [fd](char *piece, qint64 offset, qint64 want) -> qint64 {
        for (;;) {
            const ssize_t got = ::pread(fd, piece, size_t(want), off_t(offset));
            if (got >= 0 || errno != EINTR)
                return qint64(got);
        }
    });
    return QString::fromLatin1(digest.toHex());
}

QString FileHasher::sha1Hex(const QString &path, qint64 length, qint64 yieldEvery)
{
    return QString::fromLatin1(sha1(path, length, yieldEvery).toHex());
}

FileHasher::FileStamp FileHasher::FileStamp::of(const QString &path)
{
    FileStamp stamp;
    const QFileInfo info(path);
    stamp.isFile = info.isFile();
    if (stamp.isFile) {
        stamp.size = info.size();
        stamp.modifiedMs = info.lastModified().toMSecsSinceEpoch();
        stamp.changedMs = info.metadataChangeTime().toMSecsSinceEpoch();
    }
    return stamp;
}

bool FileHasher::FileStamp::operator==(const FileStamp &other) const
{
    return isFile == other.isFile && size == other.size && modifiedMs == other.modifiedMs
           && changedMs == other.changedMs;
}

QString FileHasher::sha1HexOnce(const QString &path, qint64 yieldEvery)
{
    if (cancelled)
        return QString();
    const FileStamp before = FileStamp::of(path);
    const auto found = kept.constFind(path);
    if (found != kept.cend()) {
        if (before.isFile && found->stamp == before)
            return found->hash;
        kept.erase(found);
    }
    const QString hash = sha1Hex(path, -1, yieldEvery);
    // The change time moves with every write, also one that puts the
    // modification time back.
    if (!hash.isEmpty() && before.isFile && FileStamp::of(path) == before)
        kept.insert(path, KeptHash{before, hash});
    return hash;
}

void FileHasher::forgetHashes()
{
    kept.clear();
}
