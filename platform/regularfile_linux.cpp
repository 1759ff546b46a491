#include "platform/regularfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Non-blocking only for the open itself: a named pipe without a peer would
// otherwise keep open() waiting for ever. A regular file then gets its
// ordinary blocking descriptor back.
int keepIfRegular(int fd)
{
    if (fd < 0)
        return -1;
    struct stat info;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int openRegularFileForWriting(const QString &path, bool truncate)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return -1;
    // No O_TRUNC here: it would act before we know what the entry is.
    const int fd = keepIfRegular(
        ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd >= 0 && truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openRegularFileForReading(const QString &path, bool followLink)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return -1;
    const int noFollow = followLink ? 0 : O_NOFOLLOW;
    return keepIfRegular(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow));
}

bool makeReadOnlyExecutable(int fd)
{
    return fd >= 0 && ::fchmod(fd, S_IRUSR | S_IXUSR) == 0;
}

bool isSameFile(int fd, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat open;
    struct stat named;
    if (fd < 0 || native.isEmpty() || ::fstat(fd, &open) != 0 || ::lstat(native.constData(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void closeDescriptor(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace platform
