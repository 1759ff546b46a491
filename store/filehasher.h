#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include "platform/fileaccess.h"

#include <atomic>
#include <memory>

namespace CryptoPP {
class SHA1;
}

// An SHA-1 digest fed piece by piece, with Crypto++'s implementation (the
// toolkit's own is markedly slower). result() gives the raw 20 bytes of what
// was added since the last reset() (or the start), as often as asked; data
// added after a result begins a new digest.
class Sha1Digest
{
public:
    Sha1Digest();
    ~Sha1Digest();
    Sha1Digest(const Sha1Digest &) = delete;
    Sha1Digest &operator=(const Sha1Digest &) = delete;

    void reset();
    void addData(const char *data, qint64 size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    QByteArray result();

    static QByteArray hash(const QByteArray &data);

private:
    std::unique_ptr<CryptoPP::SHA1> state;
    QByteArray finished;   // the digest once result() has been asked for
};

// SHA-1 of a file or of its first bytes, read in 4 KiB pieces with pauses
// that keep the hashing thread's events flowing and the disk shared. Once
// cancelled, a hasher stays cancelled: every hash in progress or started
// later gives an empty result.
class FileHasher
{
public:
    FileHasher() = default;

    // May be called from any thread; the hash in progress stops after the
    // read under way.
    void cancel();

    // length -1 hashes the whole file. yieldEvery below 2 pauses 2 ms after
    // every read; from 2 up it pauses 1 ms after every yieldEvery-th read;
    // every hash ends with a pause of 2 ms.
    // Empty when the file can't be opened or read, or on cancel.
    QByteArray sha1(const QString &path, qint64 length, qint64 yieldEvery);
    QString sha1Hex(const QString &path, qint64 length, qint64 yieldEvery);
    // The same for a file already open as fd (read from its start, the
    // descriptor's offset left alone and the descriptor left open): the
    // bytes of exactly the file the caller holds, whatever its name leads
    // to meanwhile. length -1: the size the file has as the hash starts.
    QString sha1HexOf(int fd, qint64 length, qint64 yieldEvery);
    bool isCancelled() const { return cancelled; }

    // The whole file's hash, read once: asked again for the same path while
    // the file keeps its size, its modification time and its change time,
    // it gives the hash taken before. A hash during which the file changed
    // is not kept. forgetHashes() drops every kept hash (a sync pass starts
    // with none).
    QString sha1HexOnce(const QString &path, qint64 yieldEvery);
    void forgetHashes();

    // Whether the pauses above are taken; the benchmarks switch them off to
    // tell the time spent hashing from the time spent pausing. The events
    // still flow at the same points.
    bool pauses = true;

    // How files are opened: by name, or beneath the sync folder when the
    // engine hashes its files (the owner of the access outlives the hasher's
    // use of it).
    const platform::FileAccess *files = &platform::FileAccess::plain();

    // How many hashes began reading a file (a cancelled one counts); any
    // thread may read it.
    int filesRead() const { return readCount; }

private:
    // Reads [0, length) through read(buffer, offset, size) into a digest,
    // with the pauses; empty on a failed read or a cancel.
    template <typename Read>
    QByteArray digestOf(qint64 length, qint64 yieldEvery, Read read);

    struct FileStamp
    {
        bool isFile = false;
        qint64 size = 0;
        qint64 modifiedMs = 0;
        qint64 changedMs = 0;

        static FileStamp of(const QString &path);
        bool operator==(const FileStamp &other) const;
    };
    struct KeptHash
    {
        FileStamp stamp;
        QString hash;
    };

    std::atomic_bool cancelled{false};
    std::atomic_int readCount{0};
    QHash<QString, KeptHash> kept;
};
