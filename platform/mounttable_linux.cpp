/*
 * Reads the mount table of the thread's namespace from its mountinfo file and answers three
 * questions: which mount points lie below a folder, which mount an entry sits on, and which mount
 * ids are stacked at each point. Both table readers split each line on blanks, take the fifth
 * field as the mount point and undo its octal escapes before comparing or storing it, while
 * mountIdOf asks statx directly.
 */
#include "platform/mounttable.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef STATX_MNT_ID
// The statx result mask still tells whether the kernel filled stx_mnt_id, so a kernel without it
// gives 0 below.
#define STATX_MNT_ID 0x00001000U
#endif

namespace platform {

namespace {

// The table of the thread's own namespace: a thread may have one of its
// own, and the engine's looks at paths go through that one.
QByteArray readMountTable(bool *readable = nullptr)
{
    if (readable)
        *readable = false;
    int fd = ::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray table;
    char buffer[8192];
    ssize_t got = 0;
    for (;;) {
        got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        table.append(buffer, got);
    }
    ::close(fd);
    if (readable)
        *readable = got == 0;
    return table;
}

// The table writes a blank, a tab, a line break and a backslash in a path
// as a backslash and three octal digits.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray path;
    path.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // A backslash with fewer than three characters after it is kept as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            // For example "\040" reads as octal 40, 32, a blank, and i skips the three digits.
            if (ok && digits.size() == 3) {
                path.append(char(value));
                i += 3;
                continue;
            }
        }
        path.append(c);
    }
    return path;
}

} // namespace

QStringList mountPointsBelow(const QString &folder)
{
    QStringList points;
    if (folder.isEmpty())
        return points;
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(folder).constData(), resolved))
        return points;
    QByteArray prefix(resolved);
    // The trailing slash makes the prefix match whole names: "/data/" does not match "/database",
    // and the size check drops the folder itself.
    if (!prefix.endsWith('/'))
        prefix.append('/');
    const QString given = QDir::cleanPath(folder);
    const QByteArray table = readMountTable();
    for (const QByteArray &line : table.split('\n')) {
        // "<id> <parent> <major:minor> <root> <mount point> ..."
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray point = unescaped(fields.at(4));
        if (point.size() <= prefix.size() || !point.startsWith(prefix))
            continue;
        // Rebuilt on the cleaned given path: folder "/home/u/sync" resolving to "/mnt/s/" and
        // point "/mnt/s/usb" give "/home/u/sync/usb".
        const QString below = given + QLatin1Char('/') + QFile::decodeName(point.mid(prefix.size()));
        // Drives stacked at one point list it once.
        if (!points.contains(below))
            points.append(below);
    }
    return points;
}

quint64 mountIdOf(const QString &path)
{
    struct statx info;
    if (path.isEmpty() || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_MNT_ID, &info) != 0
        || !(info.stx_mask & STATX_MNT_ID))
        return 0;
    return info.stx_mnt_id;
}

bool readMountIds(MountIdsByPoint &table)
{
    bool readable = false;
    const QByteArray text = readMountTable(&readable);
    if (!readable)
        return false;
    // Cleared only after a full read, so a failed read leaves the old table.
    table.clear();
    for (const QByteArray &line : text.split('\n')) {
        // "<id> <parent> <major:minor> <root> <mount point> ..."
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        bool ok = false;
        const int id = fields.at(0).toInt(&ok);
        // A line without a numeric id is skipped; the empty line after the last break has too few
        // fields anyway.
        if (ok)
            table[QFile::decodeName(unescaped(fields.at(4)))].append(id);
    }
    return true;
}

} // namespace platform
