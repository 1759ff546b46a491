#include "service/uploadbodydevice.h"

#include <QMetaObject>

UploadBodyDevice::UploadBodyDevice(const QString &path, QObject *parent)
    : QIODevice(parent), file(path)
{
}

UploadBodyDevice::~UploadBodyDevice() = default;

// Unbuffered, both of them: the network layer keeps its own buffer, a second
// one here would only hide the hold, and a buffered file asks the file system
// for its status on every read.
bool UploadBodyDevice::open(OpenMode mode)
{
    if (mode != ReadOnly || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    announcedSize = file.size();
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
    return file.seek(pos) && QIODevice::seek(pos);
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
    const qint64 wanted = qMin(maxSize, announcedSize - file.pos());
    if (wanted <= 0)
        return -1;
    const qint64 got = file.read(data, wanted);
    if (got <= 0)
        return -1;   // the file ended before the size it had at the start
    held = holdAfterEachRead;
    Q_EMIT bodyRead(file.pos());
    return got;
}

qint64 UploadBodyDevice::writeData(const char *, qint64)
{
    return -1;
}
