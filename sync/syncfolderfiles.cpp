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
        if (!confined.open(wanted))
            qWarning("sync folder cannot be opened: %s", wanted.toUtf8().constData());
    }
    return confined;
}

void SyncFolderFiles::reopen()
{
    confined.close();
    refused.clear();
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
    return noted(folder().rename(from, to, false), to);
}

bool SyncFolderFiles::replace(const QString &from, const QString &to) const
{
    const platform::FolderEntry there = folder().lookAt(to);
    if (there.exists && there.isDirectory && !there.isLink)
        return false;
    return noted(folder().rename(from, to, true), to);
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
