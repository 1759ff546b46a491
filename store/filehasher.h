#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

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
    // every read; from 2 up it pauses 1 ms after every yieldEvery-th read.
    // Empty when the file can't be opened or read, or on cancel.
    QByteArray sha1(const QString &path, qint64 length, qint64 yieldEvery);
    QString sha1Hex(const QString &path, qint64 length, qint64 yieldEvery);

private:
    std::atomic_bool cancelled{false};
};
