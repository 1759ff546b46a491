#include "service/uploadbodydevice.h"

#include "platform/regularfile.h"

#include <QMetaObject>

#include <cstring>

UploadBodyDevice::UploadBodyDevice(const QString &path, QObject *parent, const platform::FileAccess &files)
    : QIODevice(parent), path(path), files(files)
{
}

UploadBodyDevice::~UploadBodyDevice() = default;

// Unbuffered, both of them: the device keeps its own read-ahead, which a hold
// leaves where it is (nothing of it goes while held), and a buffered file
// asks the file system for its status on every read. Only a regular file
// opens, judged on the open descriptor: a named pipe put at the name after
// the caller's look would otherwise hold the open for ever.
bool UploadBodyDevice::open(OpenMode mode)
{
    if (mode != ReadOnly || isOpen())
        return false;
    const int fd = files.openForReading(path, true);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        platform::closeDescriptor(fd);
        return false;
    }
    announcedSize = file.size();
    handedOver = 0;
    readAhead.clear();
    readAheadUsed = 0;
    return QIODevice::open(ReadOnly | Unbuffered);
}

void UploadBodyDevice::close()
{
    QIODevice::close();
    file.close();
}

qint64 UploadBodyDevice::size() const
{
    return announcedSize;
}

bool UploadBodyDevice::seek(qint64 pos)
{
    readAhead.clear();
    readAheadUsed = 0;
    if (!file.seek(pos) || !QIODevice::seek(pos))
        return false;
    handedOver = pos;
    return true;
}

bool UploadBodyDevice::atEnd() const
{
    return pos() >= size();
}

void UploadBodyDevice::hold()
{
    held = true;
}

// Queued: release() is called from inside the reply's own progress signal,
// and the pull must not re-enter the reply there.
void UploadBodyDevice::release()
{
    if (!held)
        return;
    held = false;
    QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

qint64 UploadBodyDevice::readData(char *data, qint64 maxSize)
{
    if (held)
        return 0;
    const qint64 wanted = qMin(maxSize, announcedSize - handedOver);
    if (wanted <= 0)
        return -1;
    if (readAheadUsed >= readAhead.size()) {
        // The next large piece, never beyond the announced size. A body
        // held after each piece reads no further ahead than it hands over:
        // what the file holds when a piece goes is what is sent.
        const qint64 piece = holdAfterEachRead ? wanted : kFileReadBytes;
        readAhead.resize(qMin(piece, announcedSize - handedOver));
        const qint64 got = file.read(readAhead.data(), readAhead.size());
        if (got <= 0) {
            readAhead.clear();
            readAheadUsed = 0;
            return -1;   // the file ended before the size it had at the start
        }
        readAhead.truncate(got);
        readAheadUsed = 0;
    }
    const qint64 given = qMin(wanted, qint64(readAhead.size()) - readAheadUsed);
    memcpy(data, readAhead.constData() + readAheadUsed, size_t(given));
    readAheadUsed += given;
    handedOver += given;
    held = holdAfterEachRead;
    Q_EMIT bodyRead(handedOver);
    return given;
}

qint64 UploadBodyDevice::writeData(const char *, qint64)
{
    return -1;
}
