#include "platform/writtendrives.h"

#include "platform/confinedfolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

WrittenDrives::~WrittenDrives()
{
    forget();
}

void WrittenDrives::note(const HeldFolder &folder, const QString &where)
{
    const int saved = errno;
    struct stat info;
    if (!folder.isOpen() || ::fstat(folder.descriptor(), &info) != 0) {
        unknownDrive = true;
        errno = saved;
        return;
    }
    for (const Drive &drive : drives) {
        if (drive.device == quint64(info.st_dev))
            return;
    }
    // syncfs takes no path descriptor (O_PATH): the folder itself, opened
    // for reading. Opened now, so a write error from here on is reported
    // by the flush.
    const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        unknownDrive = true;
    else
        drives.push_back(Drive{quint64(info.st_dev), fd, where});
    errno = saved;
}

bool WrittenDrives::flush(QStringList *failedAt)
{
    bool flushed = true;
    int error = 0;
    if (unknownDrive)
        ::sync();   // reports nothing, so each noted drive is asked below as well
    for (const Drive &drive : drives) {
        if (::syncfs(drive.fd) != 0) {
            flushed = false;
            error = errno;
            if (failedAt)
                failedAt->append(drive.where);
        }
    }
    forget();
    if (!flushed)
        errno = error;
    return flushed;
}

bool WrittenDrives::failsNow(const HeldFolder &folder)
{
    if (!folder.isOpen())
        return false;
    const int saved = errno;
    const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A drive shut down refuses the open itself on some systems.
    const bool fails = fd < 0 ? errno == EIO : ::syncfs(fd) != 0;
    if (fd >= 0)
        ::close(fd);
    errno = saved;
    return fails;
}

void WrittenDrives::forget()
{
    const int saved = errno;
    for (const Drive &drive : drives)
        ::close(drive.fd);
    drives.clear();
    unknownDrive = false;
    errno = saved;
}

} // namespace platform
