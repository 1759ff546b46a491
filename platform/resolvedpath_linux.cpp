#include "platform/resolvedpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// As many links as the system follows on one path before it gives up.
constexpr int kMostLinks = 40;

bool isAtOrBelow(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString joined(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// The text of a link, or empty when it cannot be read.
QString linkText(const QByteArray &native, off_t size)
{
    std::vector<char> buffer(size_t(qMax<off_t>(size, 255)) + 2);
    const ssize_t length = ::readlink(native.constData(), buffer.data(), buffer.size() - 1);
    if (length <= 0 || size_t(length) >= buffer.size() - 1)
        return QString();
    // A text that does not survive a decode unchanged names something this
    // text cannot: where it leads cannot be told.
    const QByteArray bytes(buffer.data(), int(length));
    const QString text = QFile::decodeName(bytes);
    return QFile::encodeName(text) == bytes ? text : QString();
}

} // namespace

QString resolvedPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // Name by name, as the system walks a path: a link's text takes the
    // place of its name, and ".." in a link's text goes up from where the
    // link really lies, not from the text before it.
    QStringList pending = QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(QLatin1Char('/'));
    QString current = QStringLiteral("/");
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name.isEmpty() || name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current = QFileInfo(current).path();
            continue;
        }
        const QString candidate = joined(current, name);
        const QByteArray native = QFile::encodeName(candidate);
        struct stat own;
        if (::lstat(native.constData(), &own) != 0) {
            // Nothing there (yet): the rest is taken as written, unless it
            // goes up again: once the missing name appears (a folder, or a
            // link) that ".." may lead anywhere.
            if (pending.contains(QLatin1String("..")))
                return QString();
            pending.prepend(candidate);
            return QDir::cleanPath(pending.join(QLatin1Char('/')));
        }
        if (!S_ISLNK(own.st_mode)) {
            current = candidate;
            continue;
        }
        if (++links > kMostLinks)
            return QString();
        const QString target = linkText(native, own.st_size);
        if (target.isEmpty())
            return QString();
        if (QDir::isAbsolutePath(target))
            current = QStringLiteral("/");
        pending = target.split(QLatin1Char('/')) + pending;
    }
    return current;
}

bool isInsideResolved(const QString &path, const QString &folder)
{
    const QString where = resolvedPath(path);
    const QString inside = resolvedPath(folder);
    return !where.isEmpty() && !inside.isEmpty() && isAtOrBelow(where, inside);
}

} // namespace platform
