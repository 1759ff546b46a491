#include "platform/singleinstance.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// The published address is one line; anything longer is not ours.
constexpr qsizetype kMaxAddressBytes = 4096;

} // namespace

QString SingleInstanceLock::lockFileIn(const QString &folder)
{
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.lock");
}

SingleInstanceLock::SingleInstanceLock(const QString &lockFilePath)
    : lockPath(lockFilePath)
{
}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

SingleInstanceLock::Result SingleInstanceLock::tryAcquire()
{
    if (descriptor >= 0)
        return Result::Acquired;
    if (lockPath.isEmpty()) {
        qWarning("SingleInstanceLock: no folder for the lock file");
        return Result::Failed;
    }
    const QByteArray native = QFile::encodeName(lockPath);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("SingleInstanceLock: cannot open %s (errno %d)", native.constData(), errno);
        return Result::Failed;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::HeldElsewhere;
        qWarning("SingleInstanceLock: flock %s failed (errno %d)", native.constData(), error);
        return Result::Failed;
    }
    descriptor = fd;
    return Result::Acquired;
}

void SingleInstanceLock::release()
{
    if (descriptor < 0)
        return;
    // Closing the last descriptor drops the lock. The file stays: removing
    // it would let a later start lock a new file while an old holder still
    // holds the unlinked one.
    ::close(descriptor);
    descriptor = -1;
}

bool SingleInstanceLock::publishAddress(const QString &address)
{
    if (descriptor < 0)
        return false;
    // The line is written over the old one before the file is cut to it: a
    // reader sees the old line, the new one, or the new one followed by the
    // rest of the old, and takes the text up to the first line end.
    const QByteArray line = address.toUtf8() + '\n';
    if (::pwrite(descriptor, line.constData(), size_t(line.size()), 0) != line.size()) {
        qWarning("SingleInstanceLock: cannot write %s (errno %d)", QFile::encodeName(lockPath).constData(), errno);
        return false;
    }
    return ::ftruncate(descriptor, off_t(line.size())) == 0;
}

QString SingleInstanceLock::holderAddress() const
{
    if (lockPath.isEmpty())
        return QString();
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QString();
    QByteArray bytes(kMaxAddressBytes, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
    ::close(fd);
    const qsizetype end = got > 0 ? bytes.left(got).indexOf('\n') : -1;
    return end > 0 ? QString::fromUtf8(bytes.left(end)) : QString();
}

} // namespace platform
