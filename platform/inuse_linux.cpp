#include "platform/inuse.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A write lease is granted only while nobody else holds the file open; it is
// given back at once so that no reader is ever made to wait on us.
bool noOtherOpen(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return true;
    }
    if (errno == EAGAIN || errno == EBUSY)
        return false;
    // Leases need the file's owner and a file system that offers them;
    // elsewhere an advisory lock is the best available test.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return true;
    }
    return false;
}

} // namespace

bool canOpenForReading(const QString &path, bool exclusive)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    // Only a regular file: callers go on to read it, and a named pipe would
    // keep them waiting for ever for a writer.
    bool result = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (result && exclusive)
        result = noOtherOpen(fd);
    ::close(fd);
    return result;
}

} // namespace platform
