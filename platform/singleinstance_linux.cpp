#include "platform/singleinstance.h"

#include "platform/runtimefolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

SingleInstanceLock::SingleInstanceLock()
{
    const QString folder = privateRuntimeFolder();
    if (!folder.isEmpty())
        lockPath = folder + QStringLiteral("/instance.lock");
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
        qWarning("SingleInstanceLock: no private runtime folder");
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

} // namespace platform
