#pragma once

#include <QString>

namespace platform {

// The per-user lock that makes one process of the client the first
// instance: an exclusive flock on a file in the client's data folder. The
// data folder is what two clients must not share, and unlike the runtime
// folder it does not depend on the session's environment: a start from a
// desktop session and one from an ssh or cron shell take the same lock.
// The kernel drops the lock when the process ends in any way, SIGKILL
// included, so a crashed run never keeps the next start from being the
// first. The descriptor is closed on exec: programs the client starts (the
// updater, the crash reporter) never inherit the lock.
//
// The holder writes into the file where later starts reach it (the path of
// its command socket, which lives in its own runtime folder); a later start
// reads that back with holderAddress().
class SingleInstanceLock
{
public:
    enum class Result {
        Acquired,       // this process is the first instance
        HeldElsewhere,  // another process holds the lock
        Failed          // no lock file could be had (logged)
    };

    // The lock file in folder: "instance.lock".
    static QString lockFileIn(const QString &folder);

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

    // While held: replaces the address in the file. False when not held or
    // the write failed.
    bool publishAddress(const QString &address);
    // The address the holder published, read by a later start; empty when
    // there is none yet (the holder has just taken the lock) or the file
    // cannot be read.
    QString holderAddress() const;

private:
    QString lockPath;
    int descriptor = -1;
};

} // namespace platform
