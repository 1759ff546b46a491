/*
 * Sets only the modification time with utimensat: UTIME_OMIT keeps the access time, and flags 0
 * follow a link to its target.
 */
#include "platform/filetimes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

bool setModificationTime(const QString &path, qint64 secondsSinceEpoch)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(secondsSinceEpoch);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace platform
