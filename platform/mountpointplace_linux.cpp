#include "platform/mountpointplace.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Deeper than this, a search gives up (and says so) rather than hold more
// descriptors.
constexpr int kMaxSearchDepth = 256;

FolderIdentity placeOf(quint64 device, quint64 inode, qint64 bornNs = 0)
{
    FolderIdentity place;
    place.device = device;
    place.inode = inode;
    place.bornNs = bornNs;
    return place;
}

bool isMountRoot(const struct statx &own)
{
    return (own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (own.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

qint64 bornOf(const struct statx &own)
{
    if (!(own.stx_mask & STATX_BTIME))
        return 0;
    return qint64(own.stx_btime.tv_sec) * 1000000000 + own.stx_btime.tv_nsec;
}

bool statFolder(int parentFd, const char *name, struct statx &own)
{
    return ::statx(parentFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &own) == 0
           && S_ISDIR(own.stx_mode);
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

bool holdsNothing(int parentFd, const char *name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The birth time seen (0: not known) against the place's.
bool bornAsPlaced(qint64 born, const FolderIdentity &place, qint64 stoodByNs)
{
    if (born == 0)
        return true;
    if (place.bornNs != 0)
        return born == place.bornNs;
    return stoodByNs == 0 || born <= stoodByNs;
}

// File times come from a clock that lags the real one by up to a tick: a
// folder changed just after the place stood may show a time a little before
// it. A time with no fraction may have been cut to the second (or two, on
// FAT) by its file system. Only a folder older than the moment by more than
// that cannot have been changed since.
constexpr qint64 kTickSlackNs = 50'000'000;
constexpr qint64 kWholeSecondsSlackNs = 2'000'000'000;

// Whether the folder named name in the folder open as parentFd has not
// changed since the place stood (stoodByNs). Its change time needs only the
// right to search the folder above, not to open it; unknown counts as
// changed.
bool unchangedSince(int parentFd, const char *name, qint64 stoodByNs)
{
    if (stoodByNs == 0)
        return false;
    struct statx own;
    if (::statx(parentFd, name, AT_SYMLINK_NOFOLLOW, STATX_CTIME, &own) != 0 || !(own.stx_mask & STATX_CTIME))
        return false;
    const qint64 changed = qint64(own.stx_ctime.tv_sec) * 1000000000 + own.stx_ctime.tv_nsec;
    const qint64 slack = own.stx_ctime.tv_nsec == 0 ? kWholeSecondsSlackNs : kTickSlackNs;
    return changed < stoodByNs - slack;
}

// One folder being listed during a search, and the path to it.
struct Listing
{
    DIR *dir = nullptr;
    QByteArray path;
};

} // namespace

FolderIdentity placeOfFolder(int parentFd, const QByteArray &name)
{
    struct stat parent;
    struct statx own;
    if (parentFd < 0 || name.isEmpty() || ::fstat(parentFd, &parent) != 0
        || !statFolder(parentFd, name.constData(), own))
        return FolderIdentity();
    if ((own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && !isMountRoot(own))
        return placeOf(makedev(own.stx_dev_major, own.stx_dev_minor), own.stx_ino, bornOf(own));
    // Mounted over (or the system cannot tell): the folder beneath lies on
    // the disk of the folder above, and the listing names it; its birth
    // time is hidden.
    const quint64 inode = listedInode(parentFd, name.constData());
    return inode == 0 ? FolderIdentity() : placeOf(parent.st_dev, inode);
}

bool isFolderPlaced(int parentFd, const QByteArray &name, const FolderIdentity &place, qint64 stoodByNs,
                    bool bareAndEmpty)
{
    if (!place.isValid())
        return false;
    struct statx own;
    if (parentFd < 0 || name.isEmpty() || !statFolder(parentFd, name.constData(), own))
        return false;
    const bool known = own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT;
    if (known && !isMountRoot(own)) {
        return makedev(own.stx_dev_major, own.stx_dev_minor) == place.device && own.stx_ino == place.inode
               && bornAsPlaced(bornOf(own), place, stoodByNs)
               && (!bareAndEmpty || holdsNothing(parentFd, name.constData()));
    }
    if (bareAndEmpty)
        return false;
    const FolderIdentity beneath = placeOfFolder(parentFd, name);
    return beneath.device == place.device && beneath.inode == place.inode;
}

PlacedFolderSearch findFolderPlaced(int fd, const FolderIdentity &place, qint64 stoodByNs)
{
    PlacedFolderSearch search;
    if (fd < 0 || !place.isValid())
        return search;
    const int first = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (first < 0)
        return search;
    struct stat top;
    DIR *firstDir = ::fstat(first, &top) == 0 && top.st_dev == place.device ? ::fdopendir(first) : nullptr;
    if (!firstDir) {
        ::close(first);
        return search;
    }
    // Depth first: the folders on the way down to the one being listed
    // stay open, nothing else.
    QList<Listing> way{{firstDir, QByteArray()}};
    bool complete = true;
    while (!way.isEmpty() && search.path.isEmpty()) {
        Listing &current = way.last();
        errno = 0;
        const struct dirent *entry = ::readdir(current.dir);
        if (!entry) {
            if (errno != 0)
                complete = false;
            ::closedir(current.dir);
            way.removeLast();
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        const int listed = ::dirfd(current.dir);
        const QByteArray path = current.path.isEmpty() ? QByteArray(entry->d_name) : current.path + '/' + entry->d_name;
        // Every folder listed here lies on place's disk, so the listed
        // inode names a folder of that disk, a mount point's too.
        if (entry->d_ino == place.inode) {
            if (isFolderPlaced(listed, QByteArray(entry->d_name), place, stoodByNs, true)) {
                search.path = path;
            } else {
                // A folder of the same number that is not the place is none
                // of its folders either; one this user may not look at may
                // still be the place.
                struct statx own;
                if (::statx(listed, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &own) != 0 && errno != ENOENT)
                    complete = false;
            }
            continue;
        }
        const int child = ::openat(listed, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // Gone since it was listed, or no folder after all: nothing to
            // look into. Anything else leaves a part unseen, but a folder
            // the user may not open that has not changed since the place
            // stood: the place was not moved into it.
            if (errno == EACCES || errno == EPERM) {
                if (unchangedSince(listed, entry->d_name, stoodByNs)) {
                    search.passedBy.append(path);
                } else {
                    search.unopened.append(path);
                    complete = false;
                }
            } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
                complete = false;
            }
            continue;
        }
        struct stat info;
        // A mount (another disk, or a bind mount of this one) shows
        // another top than the listing names: not entered.
        if (::fstat(child, &info) != 0 || info.st_dev != place.device || info.st_ino != entry->d_ino) {
            ::close(child);
            continue;
        }
        DIR *childDir = way.size() < kMaxSearchDepth ? ::fdopendir(child) : nullptr;
        if (!childDir) {
            ::close(child);
            complete = false;
            continue;
        }
        way.append({childDir, path});
    }
    for (const Listing &left : std::as_const(way))
        ::closedir(left.dir);
    search.complete = complete || !search.path.isEmpty();
    return search;
}

} // namespace platform
