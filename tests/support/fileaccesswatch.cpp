/*
 * Records which files below a folder get opened, read or modified, using one non-blocking inotify
 * descriptor. Each watch is placed on a folder, the root and every subfolder found at
 * construction. The constructor maps each watch descriptor to the subfolder's path relative to the
 * root. opened() drains the pending events, joins that relative path to the event's file name and
 * keeps each new path once in seen.
 */
#include "support/fileaccesswatch.h"

#include <QDirIterator>
#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t kEvents = IN_OPEN | IN_ACCESS | IN_MODIFY;

} // namespace

FileAccessWatch::FileAccessWatch(const QString &folder)
{
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    watching = true;
    // Any failed watch clears watching, while the folders that did get a watch stay watched.
    const auto watch = [&](const QString &path, const QString &below) {
        const int wd = ::inotify_add_watch(fd, QFile::encodeName(path).constData(), kEvents | IN_ONLYDIR);
        if (wd < 0)
            watching = false;
        else
            folders.insert(wd, below);
    };
    watch(folder, QString());
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Linked folders are skipped, and folders made after construction get no watch.
        if (!it.fileInfo().isSymLink())
            watch(path, path.mid(folder.size()));
    }
}

FileAccessWatch::~FileAccessWatch()
{
    if (fd >= 0)
        ::close(fd);
}

QStringList FileAccessWatch::opened()
{
    if (fd < 0)
        return seen;
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // With no events pending, the non-blocking read returns -1 and the drain ends.
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // Each record is the fixed header followed by len bytes of padded name.
            at += ssize_t(sizeof(struct inotify_event)) + event->len;
            // An event without a name is the watched folder's own (a listing).
            if (event->len == 0 || (event->mask & IN_ISDIR))
                continue;
            // The root maps to an empty string, so a.txt in the root gives /a.txt and in sub gives
            // /sub/a.txt.
            const QString path = folders.value(event->wd) + QLatin1Char('/') + QFile::decodeName(QByteArray(event->name));
            if (!seen.contains(path))
                seen.append(path);
        }
    }
    return seen;
}
