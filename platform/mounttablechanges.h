#pragma once

#include <QtGlobal>

namespace platform {

// Whether the mount table of the calling thread's namespace changed since
// the last ask, without reading it: one poll of the table's file. Made and
// asked on one thread. Where the table cannot be watched every ask answers
// true, so a caller that looks again on a change looks every time.
class MountTableChanges
{
public:
    MountTableChanges();
    ~MountTableChanges();
    MountTableChanges(const MountTableChanges &) = delete;
    MountTableChanges &operator=(const MountTableChanges &) = delete;

    bool isWatching() const { return fd >= 0; }
    // True once after each change (a drive mounted, unmounted or moved
    // anywhere in the namespace) since this was made or last asked.
    bool changedSinceLastAsk();

private:
    int fd = -1;
};

} // namespace platform
