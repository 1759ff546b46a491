#include "platform/mountpointplace.h"

#include <QList>
#include <QPair>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FolderIdentity placeOf(quint64 device, quint64 inode)
{
    FolderIdentity place;
    place.device = device;
    place.inode = inode;
    return place;
}

bool isMountRoot(int parentFd, const char *name)
{
    struct statx own;
    if (::statx(parentFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &own) == 0
        && (own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;   // the listing answers for both
}

// The inode the listing of the folder open as fd gives name: the folder
// beneath a mount, not the mounted drive's top. 0 when it lists none.
quint64 listedInode(int fd, const char *name)
{
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    quint64 inode = 0;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, name) == 0) {
            inode = entry->d_ino;
            break;
        }
    }
    ::closedir(dir);
    return inode;
}

} // namespace

FolderIdentity placeOfFolder(int parentFd, const QByteArray &name)
{
    struct stat parent;
    struct stat own;
    if (parentFd < 0 || name.isEmpty() || ::fstat(parentFd, &parent) != 0
        || ::fstatat(parentFd, name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(own.st_mode))
        return FolderIdentity();
    if (!isMountRoot(parentFd, name.constData()))
        return placeOf(own.st_dev, own.st_ino);
    // The folder beneath the mount lies on the disk of the folder above.
    const quint64 inode = listedInode(parentFd, name.constData());
    return inode == 0 ? FolderIdentity() : placeOf(parent.st_dev, inode);
}

QByteArray findFolderPlaced(int fd, const FolderIdentity &place)
{
    if (fd < 0 || !place.isValid())
        return QByteArray();
    // Folders still to list: a descriptor each and the path to it.
    QList<QPair<int, QByteArray>> pending;
    const int first = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat top;
    if (first < 0)
        return QByteArray();
    if (::fstat(first, &top) != 0 || top.st_dev != place.device) {
        ::close(first);
        return QByteArray();
    }
    pending.append({first, QByteArray()});
    QByteArray found;
    while (!pending.isEmpty() && found.isEmpty()) {
        const QPair<int, QByteArray> folder = pending.takeLast();
        DIR *dir = ::fdopendir(folder.first);
        if (!dir) {
            ::close(folder.first);
            continue;
        }
        const int listed = ::dirfd(dir);
        while (const struct dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
                continue;
            const QByteArray path = folder.second.isEmpty() ? QByteArray(entry->d_name)
                                                            : folder.second + '/' + entry->d_name;
            // Every folder listed here lies on place's disk, so the listed
            // inode names a folder of that disk, a mount point's too.
            if (entry->d_ino == place.inode) {
                found = path;
                break;
            }
            const int child = ::openat(listed, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                continue;
            struct stat info;
            // A mount (another disk, or a bind mount of this one) shows
            // another top than the listing names: not entered.
            if (::fstat(child, &info) != 0 || info.st_dev != place.device || info.st_ino != entry->d_ino) {
                ::close(child);
                continue;
            }
            pending.append({child, path});
        }
        ::closedir(dir);
    }
    for (const QPair<int, QByteArray> &left : std::as_const(pending))
        ::close(left.first);
    return found;
}

} // namespace platform
