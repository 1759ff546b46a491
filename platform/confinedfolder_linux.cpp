/*
 * Confines file operations to one folder, held open as a descriptor, so that relative paths given
 * by callers are never resolved to anything outside it. `openBeneath` resolves paths with the
 * kernel's `openat2` beneath that descriptor and otherwise walks them name by name. Most
 * operations open the parent of a path that way, then act on the last name with an `*at` call that
 * does not follow links. `HeldFolder` keeps such a parent open across several steps, for moves
 * that must not replace what is at the target. Three process-wide switches choose fallbacks for
 * kernels or file systems lacking a feature.
 */
#include "platform/confinedfolder.h"

#include "platform/resolvedpath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// Declared in folderlisting_linux.cpp: the entries of an open folder.
bool listOpenFolder(int folderFd, ListingDetail detail, std::vector<FolderEntry> &entries, int *error);
FolderEntry lookAtEntryIn(int folderFd, const char *name);

namespace {

// As many links as the system follows on one path before it gives up.
constexpr int kMostLinks = 40;

// Shared by every `ConfinedFolder` in the process and atomic so any thread may flip them. This one
// is cleared for good once `openat2` reports `ENOSYS`.
std::atomic_bool kernelResolution{true};
// When false, `renameNoReplaceAt` reports `EINVAL` as a file system without `RENAME_NOREPLACE`
// would, so the fallbacks run.
std::atomic_bool noReplaceRename{true};
// When false, `linkAt` reports `EPERM`, as on a file system without hard links.
std::atomic_bool hardLinks{true};

// Closes a descriptor at the end of its scope, keeping errno as it was.
class Descriptor
{
public:
    // Owns one descriptor, or none at -1. Copying is deleted so no descriptor is closed twice.
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }
    // Hands the descriptor back to the caller without closing it.
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
    // Saving errno matters because callers close a descriptor on a failure path and then report
    // the errno of the call that failed, not that of `close`.
    void reset(int other = -1)
    {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
        fd = other;
    }

private:
    int fd;
};

// Lets a failing function set errno and return -1 in one step; boolean callers write `fail(x) ==
// 0` to return false with errno set.
int fail(int error)
{
    errno = error;
    return -1;
}

// Non-blocking only for the open itself; a regular file then gets its
// ordinary blocking descriptor back, anything else is closed.
int keepIfRegular(int fd)
{
    // Takes ownership of `fd`: on every failure it is closed. A folder gives `EISDIR` and any
    // other non-regular entry (FIFO, device, socket) gives `EINVAL`.
    if (fd < 0)
        return -1;
    struct stat info;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || flags < 0) {
        Descriptor closing(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        Descriptor closing(fd);
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // The caller opened with `O_NONBLOCK` only so that opening a FIFO could not hang. Reads on the
    // regular file should then block as usual.
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Descriptor closing(fd);
        return -1;
    }
    return fd;
}

// Splits a path into names, dropping empty and "." parts but keeping "..": "a//b/./c" gives a, b,
// c, and an empty path gives an empty list.
QList<QByteArray> namesOf(const QByteArray &path)
{
    QList<QByteArray> names;
    for (const QByteArray &name : path.split('/')) {
        if (!name.isEmpty() && name != ".")
            names.append(name);
    }
    return names;
}

// A length equal to the buffer size may be truncated text, so it is treated like an empty or
// unreadable link and returns empty. `walkBeneath` turns that into `EXDEV`.
QByteArray linkTextAt(int folderFd, const QByteArray &name)
{
    QByteArray buffer(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(folderFd, name.constData(), buffer.data(), buffer.size());
    if (length <= 0 || length >= buffer.size())
        return QByteArray();
    buffer.truncate(int(length));
    return buffer;
}

// Times become nanoseconds since the epoch; for example, seconds 2 and nanoseconds 5 give
// 2000000005.
EntryStamp stampFrom(const struct stat &own)
{
    EntryStamp stamp;
    stamp.exists = true;
    stamp.isRegular = S_ISREG(own.st_mode);
    stamp.isFolder = S_ISDIR(own.st_mode);
    stamp.isLink = S_ISLNK(own.st_mode);
    stamp.device = own.st_dev;
    stamp.inode = own.st_ino;
    stamp.links = own.st_nlink;
    stamp.size = own.st_size;
    stamp.modifiedNs = qint64(own.st_mtim.tv_sec) * 1000000000 + own.st_mtim.tv_nsec;
    stamp.changedNs = qint64(own.st_ctim.tv_sec) * 1000000000 + own.st_ctim.tv_nsec;
    return stamp;
}

bool isDotName(const QByteArray &name)
{
    return name == "." || name == "..";
}

} // namespace

ConfinedFolder::~ConfinedFolder()
{
    close();
}

// Closing first means a failed open leaves the object closed rather than still on the old folder.
// The root is an `O_PATH` descriptor, used only as a base for lookups. Without `followLink`, a
// link given as the folder makes the open fail.
bool ConfinedFolder::open(const QString &folder, bool followLink)
{
    close();
    const QByteArray native = QFile::encodeName(folder);
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    const int fd = ::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    rootFd = fd;
    // `rootPath` is what `relative` strips from absolute paths. `rootReal`, the fully resolved
    // form, is what `insideTarget` compares link targets against.
    rootPath = QDir::cleanPath(folder);
    rootReal = QFile::encodeName(resolvedPath(rootPath));
    return true;
}

FolderIdentity ConfinedFolder::identity() const
{
    return identityOfFolder(rootFd);
}

FolderIdentity ConfinedFolder::identityOf(const QString &folder)
{
    return identityOfPath(folder);
}

void ConfinedFolder::close()
{
    if (rootFd >= 0)
        ::close(rootFd);
    rootFd = -1;
    rootPath.clear();
    rootReal.clear();
}

// Maps an absolute path to one relative to the root, or empty when it lies outside. For root
// "/data", "/data/a/../b" cleans to "/data/b" and gives "b". "/database" gives empty, since the
// prefix checked is "/data/", and "/data" itself gives ".".
QByteArray ConfinedFolder::relative(const QString &absolutePath) const
{
    if (rootPath.isEmpty() || absolutePath.isEmpty())
        return QByteArray();
    const QString clean = QDir::cleanPath(absolutePath);
    if (clean == rootPath)
        return QByteArrayLiteral(".");
    const QString prefix = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
    if (!clean.startsWith(prefix))
        return QByteArray();
    return QFile::encodeName(clean.mid(prefix.size()));
}

// `EXDEV` is the errno the confined lookups use for a path that would leave the folder.
bool ConfinedFolder::leadsOutside(int error)
{
    return error == EXDEV;
}

void ConfinedFolder::setKernelResolution(bool on)
{
    kernelResolution = on;
}

// Resolves an absolute link target fully and keeps it only if it lands inside the resolved root.
// With `rootReal` "/srv/r", a target resolving to "/srv/r/x/y" gives "x/y", and one resolving to
// "/srv/rx" gives empty.
QByteArray ConfinedFolder::insideTarget(const QByteArray &target) const
{
    // Only a target that survives a decode unchanged can be resolved as
    // text; any other leads nowhere the folder can vouch for.
    const QString text = QFile::decodeName(target);
    if (QFile::encodeName(text) != target)
        return QByteArray();
    const QByteArray where = QFile::encodeName(resolvedPath(text));
    if (where.isEmpty() || rootReal.isEmpty())
        return QByteArray();
    if (where == rootReal)
        return QByteArrayLiteral(".");
    const QByteArray prefix = rootReal.endsWith('/') ? rootReal : rootReal + '/';
    return where.startsWith(prefix) ? where.mid(prefix.size()) : QByteArray();
}

// Empty, absolute or NUL-containing paths are refused as leading outside. `RESOLVE_BENEATH` makes
// the kernel refuse any step above the root, and `RESOLVE_NO_MAGICLINKS` refuses /proc-style
// links.
int ConfinedFolder::openBeneath(const QByteArray &path, int flags) const
{
    if (rootFd < 0 || path.isEmpty() || path.startsWith('/') || path.contains('\0'))
        return fail(EXDEV);
    if (kernelResolution) {
        struct open_how how = {};
        how.flags = quint64(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, rootFd, path.constData(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        // EXDEV also for a link inside whose target is written absolute,
        // which the walk below takes; ENOSYS on a kernel before 5.6; EAGAIN
        // when a rename raced the lookup.
        if (errno == ENOSYS)
            kernelResolution = false;
        else if (errno != EXDEV && errno != EAGAIN)
            return -1;
    }
    return walkBeneath(path, flags);
}

// Returns a descriptor opened with `flags`, or -1 with errno set; `EXDEV` means the path leads
// above the root or to a link target outside it.
int ConfinedFolder::walkBeneath(const QByteArray &path, int flags) const
{
    // Name by name from the folder's descriptor, never following a link
    // with the system's help: a link's text takes its name's place, and ".."
    // goes back to the descriptor before, never above the folder.
    QList<QByteArray> pending = namesOf(path);
    // Each descriptor here was opened by `openat` on the one before it. A ".." pops the innermost,
    // so with stack empty the current folder is the root and a further ".." is refused.
    std::vector<int> stack;   // folders opened below the root, innermost last
    const auto current = [&]() { return stack.empty() ? rootFd : stack.back(); };
    const auto closeAll = [&]() {
        const int saved = errno;
        for (int fd : stack)
            ::close(fd);
        stack.clear();
        errno = saved;
    };
    // The link count spans the whole walk, including names spliced in from earlier links, so a
    // cycle ends with `ELOOP` after 40 links.
    const bool followLast = !(flags & O_NOFOLLOW);
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        if (name == "..") {
            if (stack.empty()) {
                closeAll();
                return fail(EXDEV);
            }
            ::close(stack.back());
            stack.pop_back();
            continue;
        }
        const bool last = pending.isEmpty();
        struct stat own;
        if (::fstatat(current(), name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
            closeAll();
            return -1;
        }
        // A link on the way, or as the last name when following is wanted, is replaced by its
        // text. For "a/l/b" with l pointing to "../c", the pending names become "..", "c", "b",
        // and the ".." then pops a's descriptor.
        if (S_ISLNK(own.st_mode) && (!last || followLast)) {
            if (++links > kMostLinks) {
                closeAll();
                return fail(ELOOP);
            }
            const QByteArray target = linkTextAt(current(), name);
            if (target.isEmpty()) {
                closeAll();
                return fail(EXDEV);
            }
            if (target.startsWith('/')) {
                const QByteArray inside = insideTarget(target);
                if (inside.isEmpty()) {
                    closeAll();
                    return fail(EXDEV);
                }
                // An absolute target restarts from the root, so every descriptor opened so far is
                // dropped before its inside names are queued.
                closeAll();
                pending = namesOf(inside) + pending;
            } else {
                pending = namesOf(target) + pending;
            }
            continue;
        }
        // A last name that is no followed link is put back for the final open below, which applies
        // the caller's flags.
        if (last) {
            pending.prepend(name);
            break;
        }
        // Each name on the way must be a folder. `O_NOFOLLOW` makes a link swapped in since the
        // `fstatat` fail instead of being followed.
        const int next = ::openat(current(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            closeAll();
            return -1;
        }
        stack.push_back(next);
    }
    // The last name, never followed here: a link put there since the look
    // fails the open instead of leading anywhere.
    const QByteArray last = pending.isEmpty() ? QByteArrayLiteral(".") : pending.first();
    int fd = ::openat(current(), last.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    // With `O_PATH`, `O_NOFOLLOW` opens a link itself rather than failing. So when the caller
    // wanted links followed, a link found here is reported as `ELOOP`.
    if (fd >= 0 && (flags & O_PATH) && followLast) {
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || S_ISLNK(opened.st_mode)) {
            ::close(fd);
            fd = fail(ELOOP);
        }
    }
    closeAll();
    return fd;
}

// Opens the folder holding the last name of `path` and puts that name in `name`. "a/b/c" opens
// "a/b/" with name "c", and "x" opens "." with name "x". A last name of ".." is `EINVAL`, and "."
// alone has no names, which gives `EXDEV`.
int ConfinedFolder::openParent(const QByteArray &path, QByteArray &name) const
{
    const QList<QByteArray> names = namesOf(path);
    if (rootFd < 0 || names.isEmpty() || path.startsWith('/') || path.contains('\0'))
        return fail(EXDEV);
    name = names.last();
    if (isDotName(name))
        return fail(EINVAL);
    QByteArray parent;
    for (int i = 0; i + 1 < names.size(); ++i)
        parent += names.at(i) + '/';
    if (parent.isEmpty())
        parent = QByteArrayLiteral(".");
    return openBeneath(parent, O_PATH | O_DIRECTORY);
}

// True when the path resolves inside the folder, when it is barred by an error such as `EACCES`,
// or when it ends at a name not yet there; false when it leads out or loops.
bool ConfinedFolder::leadsInside(const QByteArray &path) const
{
    if (rootFd < 0 || path.isEmpty())
        return false;
    const Descriptor way(openBeneath(path, O_PATH));
    if (way.get() >= 0)
        return true;
    if (errno == EXDEV || errno == ELOOP)
        return false;
    if (errno != ENOENT && errno != ENOTDIR)
        return true;   // the way is barred here, not led anywhere
    // The way ends at a missing name: inside when the deepest place that
    // resolves is inside and the next name is simply not there (a name a
    // download or a new folder will make). A link there that resolves to
    // nothing (its target missing, or a ".." after a missing name) says
    // nothing of where it will lead once the name appears.
    QList<QByteArray> names = namesOf(path);
    // Drops names from the end until a place opens. For "new/sub/file" where only the root exists,
    // "new/sub" and "new" fail with `ENOENT`, then "." opens and "new" is missing, so the result
    // is true. A dangling link named "new" gives false.
    while (!names.isEmpty()) {
        const QByteArray next = names.takeLast();
        const QByteArray above = names.isEmpty() ? QByteArrayLiteral(".") : names.join('/');
        const Descriptor at(openBeneath(above, O_PATH | O_DIRECTORY));
        if (at.get() >= 0) {
            struct stat own;
            if (::fstatat(at.get(), next.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT || errno == ENOTDIR;
            return !S_ISLNK(own.st_mode);
        }
        if (errno == EXDEV || errno == ELOOP)
            return false;
    }
    return false;
}

// `O_NOFOLLOW` makes a link at the path count as its own entry, never as its target's mount.
bool ConfinedFolder::isMountPoint(const QByteArray &path) const
{
    const Descriptor entry(openBeneath(path, O_PATH | O_NOFOLLOW));
    if (entry.get() < 0)
        return false;
    struct statx own;
    // `STATX_ATTR_MOUNT_ROOT` is only believed when the kernel lists it in the attribute mask.
    if (::statx(entry.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &own) == 0
        && (own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A kernel before 5.8: another file system than the folder above.
    const Descriptor above(::openat(entry.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    struct stat aboveInfo;
    return above.get() >= 0 && ::fstat(entry.get(), &info) == 0 && ::fstat(above.get(), &aboveInfo) == 0
           && S_ISDIR(info.st_mode) && info.st_dev != aboveInfo.st_dev;
}

// `O_NONBLOCK` keeps a FIFO from blocking the open; `keepIfRegular` then rejects it. Without
// `followLink`, a link as the last name fails.
int ConfinedFolder::openForReading(const QByteArray &path, bool followLink) const
{
    return keepIfRegular(openBeneath(path, O_RDONLY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW)));
}

// The parent is reached confined, and the last name is opened with `O_NOFOLLOW`, so a link there
// fails. New files get mode 0666 less the umask.
int ConfinedFolder::openForWriting(const QByteArray &path, WriteMode mode) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    if (parent.get() < 0)
        return -1;
    // No O_TRUNC: it would act before we know what the entry is.
    const int exclusive = mode == WriteMode::CreateNew ? O_EXCL : 0;
    const int fd = keepIfRegular(::openat(parent.get(), name.constData(),
                                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | exclusive,
                                          0666));
    // Truncation happens only after `keepIfRegular` confirmed a regular file.
    if (fd >= 0 && mode == WriteMode::Truncate && ::ftruncate(fd, 0) != 0) {
        Descriptor closing(fd);
        return -1;
    }
    return fd;
}

// A readable folder descriptor, as `list` needs to read entries.
int ConfinedFolder::openFolder(const QByteArray &path) const
{
    return openBeneath(path, O_RDONLY | O_DIRECTORY);
}

// Mode 0777 less the umask; fails with `EEXIST` when the name exists.
bool ConfinedFolder::makeFolder(const QByteArray &path) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    return parent.get() >= 0 && ::mkdirat(parent.get(), name.constData(), 0777) == 0;
}

namespace {

// renameat2 with RENAME_NOREPLACE; EINVAL where the file system lacks it.
int renameNoReplaceAt(int fromFd, const char *from, int toFd, const char *to)
{
    if (!noReplaceRename) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE);
}

// True only when the name is missing. An existing entry gives `EEXIST`, and any other lookup error
// keeps its errno and gives false.
bool nothingAt(int folderFd, const char *name)
{
    struct stat there;
    if (::fstatat(folderFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT;
}

// linkat, or EPERM while tests run the form for file systems without links.
int linkAt(int fromFd, const char *from, int toFd, const char *to)
{
    // Flags 0 means a link at `from` is linked itself, not its target.
    if (!hardLinks) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(fromFd, from, toFd, to, 0);
}

// `Unknown` means the no-replace rename is unavailable and a fallback must decide.
enum class NoReplace { Done, Failed, Unknown };

// The no-replace rename; Unknown where the file system lacks it, with the
// status of the entry at from in own.
NoReplace renameNoReplaceFirst(int fromFd, const char *from, int toFd, const char *to, struct stat &own)
{
    if (renameNoReplaceAt(fromFd, from, toFd, to) == 0)
        return NoReplace::Done;
    // Only `EINVAL` signals the missing flag. The status of `from` is then read so the caller
    // knows whether it is a folder.
    if (errno != EINVAL || ::fstatat(fromFd, from, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return NoReplace::Failed;
    return NoReplace::Unknown;
}

// Moves from, a name no other program writes, to to, never replacing
// what is there: the no-replace rename, else a link at to and the removal
// of from (which only the caller uses), else a look at to and one rename.
bool placeOwnEntry(int fromFd, const char *from, int toFd, const char *to)
{
    struct stat own;
    const NoReplace first = renameNoReplaceFirst(fromFd, from, toFd, to, own);
    if (first != NoReplace::Unknown)
        return first == NoReplace::Done;
    // Folders cannot be hard-linked, so they go straight to the look-and-rename. For other
    // entries, `linkat` refuses an existing `to` with `EEXIST`, which keeps the move from
    // replacing anything.
    if (!S_ISDIR(own.st_mode)) {
        if (linkAt(fromFd, from, toFd, to) == 0) {
            if (::unlinkat(fromFd, from, 0) == 0)
                return true;
            // When `from` cannot be removed, the new name is unlinked so the entry is left under
            // one name, and the unlink's errno is reported.
            const int saved = errno;
            ::unlinkat(toFd, to, 0);
            errno = saved;
            return false;
        }
        // These errors answer the question outright; others, such as `EPERM` on a file system
        // without links, fall back to one rename.
        if (errno == EEXIST || errno == ENOENT || errno == ENOTDIR)
            return false;
    }
    return nothingAt(toFd, to) && ::renameat(fromFd, from, toFd, to) == 0;
}

} // namespace

void ConfinedFolder::setNoReplaceRename(bool on)
{
    noReplaceRename = on;
}

void ConfinedFolder::setHardLinks(bool on)
{
    hardLinks = on;
}

// The returned `HeldFolder` owns the parent's descriptor, or holds -1 on failure with errno set.
HeldFolder ConfinedFolder::holdParent(const QByteArray &path, QByteArray &name) const
{
    return HeldFolder(openParent(path, name));
}

HeldFolder::~HeldFolder()
{
    Descriptor closing(fd);
}

// Closes the descriptor held so far, takes the other's, and leaves the other at -1 so only one
// object closes it.
HeldFolder &HeldFolder::operator=(HeldFolder &&other) noexcept
{
    if (this != &other) {
        Descriptor closing(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

// A readable regular file comes back as an ordinary blocking descriptor. A missing name gives -1.
// Anything else comes back as an `O_PATH` descriptor of the entry itself, which can be stamped but
// not read. `O_NONBLOCK` and `O_NOCTTY` keep FIFOs and terminals from blocking or being taken as a
// controlling terminal.
int HeldFolder::openEntry(const QByteArray &name) const
{
    if (fd < 0)
        return fail(EBADF);
    const int file = ::openat(fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file >= 0) {
        struct stat info;
        if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
            const int flags = ::fcntl(file, F_GETFL);
            if (flags >= 0 && ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) == 0)
                return file;
        }
        Descriptor closing(file);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        return -1;
    }
    // A link (ELOOP), a file without read access, or no regular file: the
    // entry itself, only to be stamped.
    return ::openat(fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// Status of the entry itself, not of a link's target; a default `EntryStamp` on any failure.
EntryStamp HeldFolder::stampOf(const QByteArray &name) const
{
    struct stat own;
    if (fd < 0 || ::fstatat(fd, name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryStamp();
    return stampFrom(own);
}

// Without the no-replace rename, it checks that `to` is empty and then renames once.
bool HeldFolder::moveAside(const HeldFolder &fromFolder, const QByteArray &from, const HeldFolder &toFolder,
                           const QByteArray &to)
{
    if (fromFolder.fd < 0 || toFolder.fd < 0)
        return fail(EBADF) == 0;
    if (renameNoReplaceAt(fromFolder.fd, from.constData(), toFolder.fd, to.constData()) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A link and an unlink of from would remove whatever a save put at
    // from between the two; one rename moves exactly what stands there.
    return nothingAt(toFolder.fd, to.constData())
           && ::renameat(fromFolder.fd, from.constData(), toFolder.fd, to.constData()) == 0;
}

bool HeldFolder::placeOwn(const HeldFolder &fromFolder, const QByteArray &from, const HeldFolder &toFolder,
                          const QByteArray &to)
{
    if (fromFolder.fd < 0 || toFolder.fd < 0)
        return fail(EBADF) == 0;
    return placeOwnEntry(fromFolder.fd, from.constData(), toFolder.fd, to.constData());
}

// Without `AT_REMOVEDIR`, so a folder is refused.
bool HeldFolder::removeFile(const QByteArray &name) const
{
    if (fd < 0)
        return fail(EBADF) == 0;
    return ::unlinkat(fd, name.constData(), 0) == 0;
}

bool ConfinedFolder::removeFile(const QByteArray &path) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    return parent.get() >= 0 && ::unlinkat(parent.get(), name.constData(), 0) == 0;
}

bool ConfinedFolder::removeEmptyFolder(const QByteArray &path) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    // `AT_REMOVEDIR` removes only an empty folder.
    return parent.get() >= 0 && ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0;
}

namespace {

// Empties the folder open as folderFd, depth first, never through a link.
bool emptyFolder(int folderFd, int depth)
{
    // The depth limit ends with `ELOOP` instead of exhausting descriptors or stack.
    if (depth > 4096)
        return fail(ELOOP) == 0;
    // `fdopendir` takes ownership of its descriptor and `closedir` closes it, so a fresh one is
    // opened on "." and `folderFd` stays open for the unlinks below.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!folder) {
        Descriptor closing(listFd);
        return false;
    }
    // All names are read before any removal, so removing entries cannot disturb the reading.
    std::vector<QByteArray> names;
    while (const struct dirent *found = ::readdir(folder)) {
        if (qstrcmp(found->d_name, ".") != 0 && qstrcmp(found->d_name, "..") != 0)
            names.emplace_back(found->d_name);
    }
    ::closedir(folder);
    bool ok = true;
    for (const QByteArray &name : names) {
        if (::unlinkat(folderFd, name.constData(), 0) == 0)
            continue;
        // `EISDIR` (Linux) or `EPERM` marks a folder to empty first. `ENOENT` means the entry is
        // already gone and counts as done, while other errors mark failure but let the rest be
        // removed.
        if (errno != EISDIR && errno != EPERM) {
            ok = ok && errno == ENOENT;
            continue;
        }
        // `O_NOFOLLOW` keeps a link put here since the unlink from being descended into.
        const Descriptor inner(::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.get() < 0 || !emptyFolder(inner.get(), depth + 1)
            || ::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) != 0)
            ok = false;
    }
    return ok;
}

} // namespace

bool ConfinedFolder::removeTree(const QByteArray &path) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    if (parent.get() < 0)
        return false;
    // A file or a link, including a link to a folder, is removed itself in one step.
    if (::unlinkat(parent.get(), name.constData(), 0) == 0)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const Descriptor folder(::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.get() >= 0 && emptyFolder(folder.get(), 0)
           && ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0;
}

bool ConfinedFolder::setModificationTime(const QByteArray &path, qint64 secondsSinceEpoch) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    if (parent.get() < 0)
        return false;
    // `UTIME_OMIT` leaves the access time alone. Only the modification time is set, to whole
    // seconds, on a link itself rather than its target.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(secondsSinceEpoch);
    times[1].tv_nsec = 0;
    return ::utimensat(parent.get(), name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// A folder of the trash (made when missing, for the user alone) as a
// descriptor; -1 when it is no plain folder.
int openTrashFolder(int parentFd, const char *name)
{
    // An existing entry is accepted, and the `O_NOFOLLOW` open then refuses a link in its place.
    if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
        return -1;
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The trash for entries on device: the home folder's, else the one at the
// top of the file system that holds folder.
bool openTrash(dev_t device, const QString &folder, int &filesFd, int &infoFd)
{
    // The home trash is used only when the data folder sits on the same device as the entry.
    // Otherwise the mount root of `folder` gets ".Trash-" plus the user id, for example
    // ".Trash-1000".
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QByteArray trashName = "Trash";
    struct stat info;
    if (base.isEmpty() || ::stat(QFile::encodeName(base).constData(), &info) != 0 || info.st_dev != device) {
        base = QStorageInfo(folder).rootPath();
        trashName = ".Trash-" + QByteArray::number(uint(::getuid()));
    }
    const Descriptor baseFd(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.get() < 0)
        return false;
    const Descriptor trash(openTrashFolder(baseFd.get(), trashName.constData()));
    struct stat trashInfo;
    // The trash must share the entry's device, since the rename into it cannot cross file systems.
    if (trash.get() < 0 || ::fstat(trash.get(), &trashInfo) != 0 || trashInfo.st_dev != device)
        return false;
    filesFd = openTrashFolder(trash.get(), "files");
    infoFd = openTrashFolder(trash.get(), "info");
    // On true the caller owns both descriptors; on false both are closed and set to -1.
    if (filesFd >= 0 && infoFd >= 0)
        return true;
    Descriptor closingFiles(filesFd);
    Descriptor closingInfo(infoFd);
    filesFd = infoFd = -1;
    return false;
}

// chmod of exactly the entry open as an O_PATH descriptor: through its
// /proc entry, since fchmod takes no such descriptor.
bool setModeOf(int entryFd, mode_t mode)
{
    // `fchmodat` on the descriptor's /proc entry reaches the entry it was opened on, whatever now
    // stands at its name.
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(entryFd);
    return ::fchmodat(AT_FDCWD, procPath.constData(), mode, 0) == 0;
}

// The entry itself as an O_PATH descriptor, with its status; -1 for a link
// (whose mode would be its target's) or a failure.
int openEntryAt(int parentFd, const QByteArray &name, struct stat &own)
{
    // Accepts -1 so callers can pass the result of `openParent` without checking it first.
    if (parentFd < 0)
        return -1;
    const int fd = ::openat(parentFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, &own) != 0 || S_ISLNK(own.st_mode))) {
        Descriptor closing(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Adds the owner's write bit to the entry, or fails. Links are refused, and an entry that is
// already owner-writable gives false with `previousMode` untouched. A mode of 0444 becomes 0644
// and 0444 is reported.
bool ConfinedFolder::addOwnerWrite(const QByteArray &path, unsigned *previousMode) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    struct stat own;
    const Descriptor entry(openEntryAt(parent.get(), name, own));
    if (entry.get() < 0 || (own.st_mode & S_IWUSR))
        return false;
    // A mode belongs to the inode, so a file with several hard links would become writable under
    // every name; that is refused with `EMLINK`.
    if (!S_ISDIR(own.st_mode) && own.st_nlink > 1) {
        errno = EMLINK;
        return false;
    }
    if (!setModeOf(entry.get(), (own.st_mode & 07777) | S_IWUSR))
        return false;
    if (previousMode)
        *previousMode = own.st_mode & 07777;
    return true;
}

bool ConfinedFolder::setPermissionBits(const QByteArray &path, unsigned mode) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    struct stat own;
    const Descriptor entry(openEntryAt(parent.get(), name, own));
    // Only the permission, setuid, setgid and sticky bits (07777) are passed on.
    return entry.get() >= 0 && setModeOf(entry.get(), mode & 07777);
}

bool ConfinedFolder::moveToTrash(const QByteArray &path) const
{
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    struct stat folderInfo;
    if (parent.get() < 0 || ::fstat(parent.get(), &folderInfo) != 0)
        return false;
    int filesFd = -1;
    int infoFd = -1;
    // The trash record needs the absolute original, built from `rootPath` and the relative path.
    const QString original = QDir::cleanPath(rootPath + QLatin1Char('/') + QFile::decodeName(path));
    if (!openTrash(folderInfo.st_dev, original, filesFd, infoFd))
        return false;
    const Descriptor files(filesFd);
    const Descriptor infos(infoFd);
    // A trash info record with the percent-encoded path, keeping '/', and the local deletion time.
    const QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(original, "/")
                              + "\nDeletionDate="
                              + QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + "\n";
    // Tries "name", then "name.2" to "name.999". Creating the info file with `O_EXCL` reserves a
    // name before anything moves.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QByteArray trashed = attempt == 1 ? name : name + '.' + QByteArray::number(attempt);
        const QByteArray infoName = trashed + ".trashinfo";
        const Descriptor info(::openat(infos.get(), infoName.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (info.get() < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = ::write(info.get(), record.constData(), size_t(record.size())) == record.size();
        if (written && ::renameat2(parent.get(), name.constData(), files.get(), trashed.constData(),
                                   RENAME_NOREPLACE) == 0)
            return true;
        // When the rename fails, the info file is removed; only `EEXIST`, a name already taken in
        // files, moves on to the next attempt.
        const int saved = errno;
        ::unlinkat(infos.get(), infoName.constData(), 0);
        if (saved != EEXIST) {
            errno = saved;
            return false;
        }
    }
    return false;
}

FolderEntry ConfinedFolder::lookAt(const QByteArray &path) const
{
    FolderEntry entry;
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    if (parent.get() < 0) {
        // "." has no parent name, so the root is looked at directly and reported as a folder when
        // it opens.
        if (path == ".") {
            const Descriptor self(openBeneath(path, O_PATH | O_DIRECTORY));
            entry.exists = self.get() >= 0;
            entry.isDirectory = entry.exists;
            return entry;
        }
        // Missing on the way, or the way leads out: nothing there for us.
        entry.exists = false;
        return entry;
    }
    // The look is made through the confined parent, by name.
    return lookAtEntryIn(parent.get(), name.constData());
}


EntryStamp ConfinedFolder::stampOf(const QByteArray &path) const
{
    QByteArray name;
    // Status of the entry itself, following no link at the last name.
    const Descriptor parent(openParent(path, name));
    struct stat own;
    if (parent.get() < 0 || ::fstatat(parent.get(), name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryStamp();
    return stampFrom(own);
}

EntryStamp ConfinedFolder::stampOfOpen(int fd)
{
    struct stat own;
    if (fd < 0 || ::fstat(fd, &own) != 0)
        return EntryStamp();
    return stampFrom(own);
}

bool ConfinedFolder::list(const QByteArray &path, ListingDetail detail, std::vector<FolderEntry> &entries,
                          int *error) const
{
    // The folder is opened with `openFolder`, so the listing stays inside the root; on failure
    // `*error` gets the errno.
    const int fd = openFolder(path);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    return listOpenFolder(fd, detail, entries, error);
}

// Paths outside the root make `relative` return empty, which the relative overload refuses with
// `EXDEV`.
int ConfinedFolder::openForReading(const QString &path, bool followLink) const
{
    return openForReading(relative(path), followLink);
}

int ConfinedFolder::openForWriting(const QString &path, WriteMode mode) const
{
    return openForWriting(relative(path), mode);
}

bool ConfinedFolder::removeFile(const QString &path) const
{
    return removeFile(relative(path));
}

bool ConfinedFolder::setModificationTime(const QString &path, qint64 secondsSinceEpoch) const
{
    return setModificationTime(relative(path), secondsSinceEpoch);
}

// True only when the path or a folder on its way is missing. Leading outside, access errors, an
// empty path and "." all give false.
bool ConfinedFolder::isGone(const QByteArray &path) const
{
    if (rootFd < 0 || path.isEmpty() || path == ".")
        return false;
    QByteArray name;
    const Descriptor parent(openParent(path, name));
    // `ENOTDIR` counts as gone, since a name on the way that is no folder means nothing can stand
    // at the path.
    if (parent.get() < 0)
        return errno == ENOENT || errno == ENOTDIR;
    struct stat own;
    if (::fstatat(parent.get(), name.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

} // namespace platform
