#include "platform/folderwatcher.h"
#include "platform/mounttable.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Deeper trees than this are not watched below that depth; the root is
// reported instead, so a pass still sees them. It also bounds the recursion.
constexpr int kMaxDepth = 1024;

constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE
                                   | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
                                   | IN_ONLYDIR | IN_EXCL_UNLINK;

bool isAtOrBelow(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder
           || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The real subfolders of a folder, links left out. The listing is closed
// before the caller walks on, so a deep tree never holds many descriptors.
QStringList subfolderNames(const QString &folder)
{
    QStringList names;
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return names;
    while (struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            const QByteArray full = native + '/' + name;
            isFolder = ::lstat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder)
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

} // namespace

struct FileSystemWatcher::Private {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QStringList roots;
    // Several watched paths can share one watch: the kernel gives the same
    // descriptor for one folder reached through a link and directly.
    QHash<int, QStringList> pathsByWatch;
    QHash<QString, int> watchByPath;
    // The roots whose walks reached each watched path: a path below one
    // root may belong to another one only (a root that is a link below it).
    QHash<QString, QStringList> ownersByPath;
    int watchLimit = 0;
    bool limitReached = false;
    std::function<bool(const QString &name)> ignoredName;
    bool ignored(const QString &name) const { return !name.isEmpty() && ignoredName && ignoredName(name); }
    QSet<QString> limitLoggedRoots;
    // The mount table, watched so that a drive mounted in a watched tree
    // (or over a folder of it) gets watches of its own, and the folder a
    // drive leaves is watched again as it now is. inotify alone cannot
    // tell: a mount makes no event, and a watch stays on the inode it was
    // given, under the drive that now covers it.
    int mountFd = -1;
    std::unique_ptr<QSocketNotifier> mountNotifier;
    platform::MountIdsByPoint mounts;
    // Each root as the mount table names it (links resolved).
    QHash<QString, QString> resolvedRoots;

    QString rootOf(const QString &path) const
    {
        QString best;
        for (const QString &root : roots) {
            if (isAtOrBelow(path, root) && root.size() > best.size())
                best = root;
        }
        return best;
    }

    int depthBelow(const QString &path, const QString &root) const
    {
        return int(path.mid(root.size()).count(QLatin1Char('/')));
    }

    // -1 with errno set when the folder gets no watch.
    int addWatch(const QString &path, const QString &root)
    {
        const bool isRoot = path == root;
        if (watchLimit > 0 && watchByPath.size() >= watchLimit && !watchByPath.contains(path)) {
            errno = ENOSPC;
            return -1;
        }
        // Below a root a link is never followed; the root itself may be one.
        const uint32_t mask = isRoot ? kFolderEvents : (kFolderEvents | IN_DONT_FOLLOW);
        const int wd = ::inotify_add_watch(fd, QFile::encodeName(path).constData(), mask);
        if (wd < 0)
            return -1;
        QStringList &paths = pathsByWatch[wd];
        if (!paths.contains(path))
            paths.append(path);
        watchByPath.insert(path, wd);
        QStringList &owners = ownersByPath[path];
        if (!owners.contains(root))
            owners.append(root);
        return wd;
    }

    void noteLimit(const QString &root)
    {
        limitReached = true;
        if (limitLoggedRoots.contains(root))
            return;
        limitLoggedRoots.insert(root);
        qWarning("FileSystemWatcher: the inotify watch limit is reached "
                 "(fs.inotify.max_user_watches, or the watcher's own cap); folders below %s "
                 "are not all watched, their changes are found by the next full pass",
                 QFile::encodeName(root).constData());
    }

    // Watches folder and everything below it; false when some folder could
    // not be watched (then the caller reports the root).
    bool addTree(const QString &folder, const QString &root, int depth)
    {
        if (depth > kMaxDepth) {
            qWarning("FileSystemWatcher: %s is nested too deep to watch",
                     QFile::encodeName(folder).constData());
            return false;
        }
        if (addWatch(folder, root) < 0) {
            const int error = errno;
            if (error == ENOSPC)
                noteLimit(root);
            // A folder that vanished meanwhile, or a link, is no loss.
            return error == ENOENT || error == ENOTDIR || error == ELOOP;
        }
        bool complete = true;
        const QStringList names = subfolderNames(folder);
        for (const QString &name : names) {
            if (ignored(name))
                continue;
            if (!addTree(childPath(folder, name), root, depth + 1))
                complete = false;
            if (limitReached && watchLimit > 0 && watchByPath.size() >= watchLimit)
                break;
        }
        return complete;
    }

    void forgetPath(const QString &path)
    {
        const auto found = watchByPath.constFind(path);
        if (found == watchByPath.constEnd())
            return;
        const int wd = found.value();
        watchByPath.erase(found);
        ownersByPath.remove(path);
        auto paths = pathsByWatch.find(wd);
        if (paths == pathsByWatch.end())
            return;
        paths->removeAll(path);
        if (paths->isEmpty()) {
            pathsByWatch.erase(paths);
            ::inotify_rm_watch(fd, wd);
        }
    }

    // Drops the watches of folder and below.
    void dropTree(const QString &folder)
    {
        QStringList doomed;
        for (auto it = watchByPath.constBegin(); it != watchByPath.constEnd(); ++it) {
            if (isAtOrBelow(it.key(), folder))
                doomed.append(it.key());
        }
        for (const QString &path : doomed)
            forgetPath(path);
    }

    // The mount table names folders with every link resolved.
    void resolveRoot(const QString &root)
    {
        char resolved[PATH_MAX];
        if (::realpath(QFile::encodeName(root).constData(), resolved))
            resolvedRoots.insert(root, QFile::decodeName(resolved));
        else if (!resolvedRoots.contains(root))
            resolvedRoots.insert(root, root);
    }

    // Watches folder (at or below root) afresh, as it is now: a drive
    // came or went there. False when some folder could not be watched.
    bool rewatch(const QString &folder, const QString &root)
    {
        dropTree(folder);
        return addTree(folder, root, folder == root ? 0 : depthBelow(folder, root));
    }

    // Drops what only this root's walk reached.
    void dropRoot(const QString &root)
    {
        QStringList doomed;
        for (auto it = ownersByPath.begin(); it != ownersByPath.end(); ++it) {
            if (it->removeAll(root) > 0 && it->isEmpty())
                doomed.append(it.key());
        }
        for (const QString &path : doomed)
            forgetPath(path);
    }

    // The kernel ended this watch (folder deleted, file system unmounted).
    void forgetWatch(int wd)
    {
        const QStringList paths = pathsByWatch.take(wd);
        for (const QString &path : paths) {
            watchByPath.remove(path);
            ownersByPath.remove(path);
        }
    }
};

FileSystemWatcher::FileSystemWatcher(QObject *parent)
    : QObject(parent), d(new Private)
{
    d->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->fd < 0) {
        qWarning("FileSystemWatcher: inotify_init1 failed (errno %d); folder changes are found "
                 "by the timed passes only", errno);
        return;
    }
    d->notifier.reset(new QSocketNotifier(d->fd, QSocketNotifier::Read));
    connect(d->notifier.get(), &QSocketNotifier::activated, this, &FileSystemWatcher::readEvents);

    // The kernel marks the mount table as an exception (POLLPRI) once it
    // changed since the last poll: no reading while nothing is mounted. The
    // table of the calling thread, whose namespace the watched paths are
    // looked at through.
    d->mountFd = ::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (d->mountFd < 0)
        d->mountFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (d->mountFd < 0 || !platform::readMountIds(d->mounts)) {
        qWarning("FileSystemWatcher: the mount table cannot be watched; drives mounted in a watched "
                 "folder are found by the timed passes only");
        return;
    }
    d->mountNotifier.reset(new QSocketNotifier(d->mountFd, QSocketNotifier::Exception));
    connect(d->mountNotifier.get(), &QSocketNotifier::activated, this, &FileSystemWatcher::readMounts);
}

FileSystemWatcher::~FileSystemWatcher()
{
    d->mountNotifier.reset();
    if (d->mountFd >= 0)
        ::close(d->mountFd);
    d->notifier.reset();
    if (d->fd >= 0)
        ::close(d->fd);
}

bool FileSystemWatcher::addPath(const QString &path)
{
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (d->fd < 0 || root.isEmpty() || !root.startsWith(QLatin1Char('/')))
        return false;
    if (d->roots.contains(root))
        return true;
    struct stat info;
    if (::stat(QFile::encodeName(root).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    d->roots.append(root);
    d->resolveRoot(root);
    const bool complete = d->addTree(root, root, 0);
    if (!d->watchByPath.contains(root)) {
        d->roots.removeAll(root);
        d->resolvedRoots.remove(root);
        d->limitLoggedRoots.remove(root);
        return false;
    }
    if (!complete)
        Q_EMIT directoryChanged(root);
    return true;
}

bool FileSystemWatcher::removePath(const QString &path)
{
    const QString root = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (!d->roots.removeOne(root))
        return false;
    d->limitLoggedRoots.remove(root);
    d->resolvedRoots.remove(root);
    d->dropRoot(root);
    return true;
}

QStringList FileSystemWatcher::directories() const
{
    return d->roots;
}

int FileSystemWatcher::watchCount() const
{
    return int(d->watchByPath.size());
}

void FileSystemWatcher::setWatchLimit(int limit)
{
    d->watchLimit = qMax(0, limit);
}

bool FileSystemWatcher::watchLimitReached() const
{
    return d->limitReached;
}

void FileSystemWatcher::setIgnoredNames(std::function<bool(const QString &name)> ignored)
{
    d->ignoredName = std::move(ignored);
}

void FileSystemWatcher::readEvents()
{
    // Every folder that changed in this batch is reported once, in the
    // order of its first event.
    QStringList changed;
    auto noteChanged = [&changed](const QString &folder) {
        if (!folder.isEmpty() && !changed.contains(folder))
            changed.append(folder);
    };
    bool overflow = false;

    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(d->fd, buffer, sizeof buffer);
        if (length <= 0)
            break;   // EAGAIN: the queue is drained
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const auto found = d->pathsByWatch.constFind(event->wd);
            if (found == d->pathsByWatch.constEnd())
                continue;
            const QStringList paths = found.value();
            if (event->mask & IN_IGNORED) {
                d->forgetWatch(event->wd);
                for (const QString &path : paths)
                    noteChanged(path);
                continue;
            }
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (d->ignored(name))
                continue;
            for (const QString &folder : paths) {
                noteChanged(folder);
                if (name.isEmpty() || !(event->mask & IN_ISDIR))
                    continue;
                const QString child = childPath(folder, name);
                if (event->mask & (IN_MOVED_FROM | IN_DELETE))
                    d->dropTree(child);
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    const QString root = d->rootOf(folder);
                    if (!root.isEmpty()
                        && !d->addTree(child, root, d->depthBelow(child, root)))
                        noteChanged(root);
                }
            }
        }
    }

    if (overflow) {
        // Events were lost: folders made meanwhile may have no watch yet,
        // and only a whole pass can tell what changed.
        qWarning("FileSystemWatcher: the event queue overflowed; reporting the watched roots");
        for (const QString &root : std::as_const(d->roots)) {
            d->addTree(root, root, 0);
            noteChanged(root);
        }
    }
    for (const QString &folder : std::as_const(changed))
        Q_EMIT directoryChanged(folder);
}

void FileSystemWatcher::readMounts()
{
    platform::MountIdsByPoint now;
    if (!platform::readMountIds(now))
        return;
    QStringList points;   // where a drive came, went or was replaced
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (d->mounts.value(it.key()) != it.value())
            points.append(it.key());
    }
    for (auto it = d->mounts.cbegin(); it != d->mounts.cend(); ++it) {
        if (!now.contains(it.key()))
            points.append(it.key());
    }
    d->mounts = std::move(now);
    if (points.isEmpty())
        return;   // another namespace's change, or options only

    QStringList changed;
    const QStringList roots = d->roots;
    for (const QString &root : roots) {
        const QString resolved = d->resolvedRoots.value(root, root);
        QStringList folders;
        bool wholeTree = false;
        for (const QString &point : std::as_const(points)) {
            if (isAtOrBelow(resolved, point)) {
                // At the root or above it: the whole tree is another one now.
                wholeTree = true;
                break;
            }
            if (isAtOrBelow(point, resolved)) {
                const QString below = resolved == QLatin1String("/") ? point : point.mid(resolved.size());
                folders.append(root == QLatin1String("/") ? below : root + below);
            }
        }
        if (wholeTree) {
            d->resolveRoot(root);
            folders = {root};
        }
        // Outer folders first; what lies below one is watched with it.
        std::sort(folders.begin(), folders.end(),
                  [](const QString &a, const QString &b) { return a.size() < b.size(); });
        QStringList done;
        for (const QString &folder : std::as_const(folders)) {
            if (std::any_of(done.cbegin(), done.cend(),
                            [&folder](const QString &outer) { return isAtOrBelow(folder, outer); }))
                continue;
            done.append(folder);
            qDebug("FileSystemWatcher: a drive came or went at %s", QFile::encodeName(folder).constData());
            const bool complete = d->rewatch(folder, root);
            if (!changed.contains(folder))
                changed.append(folder);
            if (!complete && !changed.contains(root))
                changed.append(root);
        }
    }
    // A root inside a folder watched afresh (a link the caller added) lost
    // its watches with that folder's: it is watched again as it now is.
    for (const QString &root : roots) {
        const bool inside = std::any_of(changed.cbegin(), changed.cend(), [&root](const QString &folder) {
            return folder != root && isAtOrBelow(root, folder);
        });
        if (inside && d->roots.contains(root)) {
            d->resolveRoot(root);
            if (!d->addTree(root, root, 0) && !changed.contains(root))
                changed.append(root);
        }
    }
    for (const QString &folder : std::as_const(changed))
        Q_EMIT directoryChanged(folder);
}

} // namespace platform
