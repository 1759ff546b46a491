/*
 * Lists a folder through one open descriptor and describes its entries from lstat, plus stat of a
 * link's target. listFolder opens the folder and passes the descriptor to listOpenFolder, which
 * owns it from then on; lookAtEntry and lookAtEntryIn examine a single entry. All three fill
 * entries through fillFrom, so a link reports its target's kind, size and times. An entry whose
 * lookup fails counts as gone only for ENOENT or ENOTDIR.
 */
#include "platform/folderlisting.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool isSpecialKind(mode_t mode)
{
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

qint64 modifiedMsOf(const struct stat &info)
{
    // Whole milliseconds, truncated: 1 s and 999999999 ns give 1999.
    return qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec) / 1000000;
}

// Fills entry from the entry's own lstat result; a link is looked at
// through its target (folderFd and name, or path when folderFd is -1).
void fillFrom(FolderEntry &entry, const struct stat &own, int folderFd, const char *name)
{
    entry.exists = true;
    entry.isLink = S_ISLNK(own.st_mode);
    struct stat target;
    if (entry.isLink) {
        // Resolved relative to the open folder, as the lstat was, so both look at the same entry
        // even if the folder's path changes.
        const int found = folderFd >= 0 ? ::fstatat(folderFd, name, &target, 0) : ::stat(name, &target);
        if (found != 0)
            return;   // a dangling link: no folder, nothing examined
    }
    const struct stat &seen = entry.isLink ? target : own;
    entry.isDirectory = S_ISDIR(seen.st_mode);
    entry.isSpecial = isSpecialKind(seen.st_mode);
    entry.size = qint64(seen.st_size);
    entry.modifiedMs = modifiedMsOf(seen);
    entry.changedNs = qint64(seen.st_ctim.tv_sec) * 1000000000 + qint64(seen.st_ctim.tv_nsec);
    entry.inode = quint64(seen.st_ino);
    entry.device = quint64(seen.st_dev);
    entry.examined = true;
}

// Missing as pathState sees it: gone, or a folder on the way is no folder.
bool isMissingError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

bool listOpenFolder(int folderFd, ListingDetail detail, std::vector<FolderEntry> &entries, int *error)
{
    // Ownership of folderFd passes here: closedir closes it on success, and it is closed by hand
    // when fdopendir fails.
    DIR *folder = folderFd >= 0 ? ::fdopendir(folderFd) : nullptr;
    if (!folder) {
        if (error)
            *error = errno;
        if (folderFd >= 0)
            ::close(folderFd);
        return false;
    }
    int failure = 0;
    for (;;) {
        // readdir returns null both at the end and on error; only errno, cleared first, tells them
        // apart.
        errno = 0;
        const struct dirent *found = ::readdir(folder);
        if (!found) {
            failure = errno;
            break;
        }
        const char *name = found->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        FolderEntry entry;
        entry.name = QFile::decodeName(name);
        const unsigned char type = found->d_type;
        // Kinds mode trusts d_type unless it is unknown or a link, so a regular file then stays
        // unexamined with size 0.
        const bool needsLook = type == DT_UNKNOWN || type == DT_LNK
                               || (detail == ListingDetail::Sizes && type != DT_DIR);
        if (!needsLook) {
            entry.isDirectory = type == DT_DIR;
            entry.isSpecial = type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
        } else {
            struct stat own;
            // A failed lstat leaves nothing examined. The entry counts as gone only when it is
            // missing, for example removed between readdir and this look.
            if (::fstatat(folderFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0)
                fillFrom(entry, own, folderFd, name);
            else
                entry.exists = !isMissingError(errno);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    if (failure != 0 && error)
        *error = failure;
    return failure == 0;
}

FolderEntry lookAtEntryIn(int folderFd, const char *name)
{
    FolderEntry entry;
    struct stat own;
    if (::fstatat(folderFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.exists = !isMissingError(errno);
        return entry;
    }
    fillFrom(entry, own, folderFd, name);
    return entry;
}

bool listFolder(const QString &path, ListingDetail detail, std::vector<FolderEntry> &entries, int *error)
{
    const QByteArray native = QFile::encodeName(path);
    const int folderFd = native.isEmpty() ? -1 : ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        if (error)
            *error = native.isEmpty() ? ENOENT : errno;
        return false;
    }
    return listOpenFolder(folderFd, detail, entries, error);
}

FolderEntry lookAtEntry(const QString &path)
{
    FolderEntry entry;
    const QByteArray native = QFile::encodeName(path);
    struct stat own;
    if (native.isEmpty()) {
        entry.exists = false;
        return entry;
    }
    if (::lstat(native.constData(), &own) != 0) {
        entry.exists = !isMissingError(errno);
        return entry;
    }
    // folderFd -1 makes fillFrom stat the full path for a link's target.
    fillFrom(entry, own, -1, native.constData());
    return entry;
}

} // namespace platform
