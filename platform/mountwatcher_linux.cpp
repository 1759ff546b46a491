#include "platform/mountwatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

struct MountWatcher::Private
{
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

MountWatcher::MountWatcher(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    // The kernel marks the mount table readable as an exception (POLLPRI)
    // once it changed since the last poll; the thread's own table, as the
    // thread's namespace is the one its looks at the path go through.
    d->fd = ::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (d->fd < 0)
        d->fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (d->fd < 0) {
        qWarning("mount table cannot be watched");
        return;
    }
    d->notifier = std::make_unique<QSocketNotifier>(d->fd, QSocketNotifier::Exception);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, &MountWatcher::mountsChanged);
}

MountWatcher::~MountWatcher()
{
    d->notifier.reset();
    if (d->fd >= 0)
        ::close(d->fd);
}

bool MountWatcher::isWatching() const
{
    return d->notifier != nullptr;
}

} // namespace platform
