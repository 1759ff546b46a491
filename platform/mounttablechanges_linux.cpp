#include "platform/mounttablechanges.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

MountTableChanges::MountTableChanges()
{
    // The thread's own table: its namespace is the one its looks at paths
    // go through.
    fd = ::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

MountTableChanges::~MountTableChanges()
{
    if (fd >= 0)
        ::close(fd);
}

bool MountTableChanges::changedSinceLastAsk()
{
    if (fd < 0)
        return true;
    // The kernel flags the table's file with POLLPRI (and POLLERR) once the
    // table changed since the file was opened or last polled, and each
    // poll takes the flag down.
    pollfd look{fd, POLLPRI, 0};
    int ready = 0;
    do
        ready = ::poll(&look, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return true;
    return (look.revents & (POLLPRI | POLLERR)) != 0;
}

} // namespace platform
