#pragma once

#include <QString>

namespace platform {

// The per-user lock that makes one process of the client the first
// instance: an exclusive flock on a file in the private runtime folder. The
// kernel drops the lock when the process ends in any way, SIGKILL included,
// so a crashed run never keeps the next start from being the first. The
// descriptor is closed on exec: programs the client starts (the updater, the
// crash reporter) never inherit the lock.
class SingleInstanceLock
{
public:
    enum class Result {
        Acquired,       // this process is the first instance
        HeldElsewhere,  // another process holds the lock
        Failed          // no lock file could be had (logged)
    };

    // The lock file "instance.lock" in platform::privateRuntimeFolder().
    SingleInstanceLock();
    explicit SingleInstanceLock(const QString &lockFilePath);
    // Releases the lock.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // Never blocks. Calling it again while held answers Acquired.
    Result tryAcquire();
    void release();
    bool isHeld() const { return descriptor >= 0; }
    QString path() const { return lockPath; }

private:
    QString lockPath;
    int descriptor = -1;
};

} // namespace platform
