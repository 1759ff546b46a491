#include "store/filehasher.h"

#include "common/utility.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

namespace {

const qint64 kReadSize = 4096;

void pause(QEventLoop &loop, int ms)
{
    sleepMs(ms);
    loop.processEvents();
}

} // namespace

void FileHasher::cancel()
{
    cancelled = true;
}

QByteArray FileHasher::sha1(const QString &path, qint64 length, qint64 yieldEvery)
{
    // Only a regular file has content to hash; opening a named pipe would
    // wait for ever for a writer.
    if (!QFileInfo(path).isFile())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    if (length == -1)
        length = file.size();

    QCryptographicHash digest(QCryptographicHash::Sha1);
    QEventLoop loop;
    if (length > 0) {
        if (cancelled)
            return QByteArray();
        qint64 done = 0;
        qint64 reads = 0;
        for (;;) {
            const qint64 want = qMin(kReadSize, length - done);
            const QByteArray piece = file.read(want);
            // A failing read must never pass the digest of part of the file
            // off as the file's.
            if (piece.isEmpty() && file.error() != QFileDevice::NoError)
                return QByteArray();
            digest.addData(piece);
            ++reads;
            if (yieldEvery < 2)
                pause(loop, 2);
            else if (reads % yieldEvery == yieldEvery - 1)
                pause(loop, 1);
            // What was asked, not what was read: a file that shrinks while
            // it is hashed still ends the loop.
            done += want;
            if (done >= length)
                break;
            if (cancelled)
                return QByteArray();
        }
    }
    pause(loop, 2);
    return digest.result();
}

QString FileHasher::sha1Hex(const QString &path, qint64 length, qint64 yieldEvery)
{
    return QString::fromLatin1(sha1(path, length, yieldEvery).toHex());
}
