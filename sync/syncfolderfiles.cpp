#include "sync/syncfolderfiles.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

SyncFolderFiles::SyncFolderFiles(const QString &rootPath)
    : rootPath(rootPath)
{
}

const platform::ConfinedFolder &SyncFolderFiles::folder() const
{
    const QString wanted = rootPath.isEmpty() ? QString() : QDir::cleanPath(rootPath);
    if (wanted.isEmpty()) {
        confined.close();
    } else if (!confined.isOpen() || confined.path() != wanted) {
        if (holding && !held.isValid()) {
            confined.close();
        } else if (!confined.open(wanted)) {
            if (!openFailureLogged)
                qWarning("sync folder cannot be opened: %s", wanted.toUtf8().constData());
            openFailureLogged = true;
        } else if (holding && confined.identity() != held) {
            // Another folder took the path since the pass began: nothing of
            // the pass goes there.
            qWarning("sync folder replaced during the pass: %s", wanted.toUtf8().constData());
            confined.close();
        }
    }
    return confined;
}

void SyncFolderFiles::reopen()
{
    confined.close();
    refused.clear();
    openFailureLogged = false;
    holding = false;
    held = platform::FolderIdentity();
}

void SyncFolderFiles::holdTo(const platform::FolderIdentity &registered)
{
    holding = true;
    held = registered;
    if (confined.isOpen() && confined.identity() != held)
        confined.close();
}

bool SyncFolderFiles::leadsInside(const QString &path) const
{
    return folder().leadsInside(path);
}

bool SyncFolderFiles::isMountPoint(const QString &path) const
{
    return folder().isMountPoint(path);
}

bool SyncFolderFiles::renamed(bool done, const QString &from, const QString &to) const
{
    crossedMount = false;
    if (done || (errno != EXDEV && errno != EBUSY))
        return noted(done, to);
    // The kernel says EXDEV for a way out and for a rename across a mount
    // alike; both ends' folders leading inside leaves only the mount. A
    // mount point itself does not move (EBUSY).
    const int saved = errno;
    const platform::ConfinedFolder &at = folder();
    if (saved == EXDEV)
        crossedMount = at.leadsInside(QFileInfo(from).path()) && at.leadsInside(QFileInfo(to).path());
    else
        crossedMount = at.isMountPoint(from);
    errno = saved;
    return crossedMount ? false : noted(false, to);
}

bool SyncFolderFiles::noted(bool done, const QString &path) const
{
    if (!done && platform::ConfinedFolder::leadsOutside(errno) && !refused.contains(path)) {
        const int saved = errno;
        refused.insert(path);
        qWarning("refused: the way to %s leads out of the sync folder", path.toUtf8().constData());
        errno = saved;
    }
    return done;
}

int SyncFolderFiles::openForReading(const QString &path, bool followLink) const
{
    const int fd = folder().openForReading(path, followLink);
    noted(fd >= 0, path);
    return fd;
}

int SyncFolderFiles::openForWriting(const QString &path, WriteMode mode) const
{
    const int fd = folder().openForWriting(path, mode);
    noted(fd >= 0, path);
    return fd;
}

bool SyncFolderFiles::removeFile(const QString &path) const
{
    return noted(folder().removeFile(path), path);
}

bool SyncFolderFiles::setModificationTime(const QString &path, qint64 secondsSinceEpoch) const
{
    return noted(folder().setModificationTime(path, secondsSinceEpoch), path);
}

bool SyncFolderFiles::removeEntry(const QString &path) const
{
    const platform::ConfinedFolder &at = folder();
    const platform::FolderEntry entry = at.lookAt(path);
    const bool isFolder = entry.exists && entry.isDirectory && !entry.isLink;
    const auto attempt = [&]() { return isFolder ? at.removeEmptyFolder(path) : at.removeFile(path); };
    if (attempt())
        return true;
    if (errno != EACCES && errno != EPERM)
        return noted(false, path);
    // Removing an entry takes write access to its folder, not to the entry.
    const QString parent = QFileInfo(path).path();
    unsigned previousMode = 0;
    if (!at.addOwnerWrite(at.relative(parent), &previousMode))
        return false;
    const bool removed = attempt();
    const int saved = errno;
    at.setPermissionBits(at.relative(parent), previousMode);
    errno = saved;
    return noted(removed, path);
}

bool SyncFolderFiles::removeTree(const QString &path) const
{
    return noted(folder().removeTree(path), path);
}

bool SyncFolderFiles::rename(const QString &from, const QString &to) const
{
    return renamed(folder().rename(from, to, false), from, to);
}

bool SyncFolderFiles::replace(const QString &from, const QString &to) const
{
    const platform::FolderEntry there = folder().lookAt(to);
    crossedMount = false;
    if (there.exists && there.isDirectory && !there.isLink)
        return false;
    return renamed(folder().rename(from, to, true), from, to);
}

bool SyncFolderFiles::makeFolder(const QString &path) const
{
    return noted(folder().makeFolder(path), path);
}

bool SyncFolderFiles::addOwnerWrite(const QString &path) const
{
    return folder().addOwnerWrite(path);
}

platform::FolderEntry SyncFolderFiles::lookAt(const QString &path) const
{
    return folder().lookAt(path);
}

bool SyncFolderFiles::canRead(const QString &path) const
{
    const int fd = openForReading(path, true);
    platform::closeDescriptor(fd);
    return fd >= 0;
}
