/*
 * Reads and changes entry metadata with lstat, stat, readlink, chmod and symlink on native paths.
 * Each function encodes its path itself and fails on an empty encoding. Functions that must not
 * act through a link check the entry with lstat first.
 */
#include "platform/fileinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

EntryInfo entryInfo(const QString &path)
{
    EntryInfo result;
    const QByteArray native = QFile::encodeName(path);
    struct stat own;
    if (native.isEmpty() || ::lstat(native.constData(), &own) != 0)
        return result;
    result.exists = true;
    result.isLink = S_ISLNK(own.st_mode);
    if (!result.isLink) {
        result.isDirectory = S_ISDIR(own.st_mode);
        return result;
    }
    struct stat target;
    // A dangling link ends up existing and marked as a link, but as no folder.
    result.isDirectory = ::stat(native.constData(), &target) == 0 && S_ISDIR(target.st_mode);
    return result;
}

QString linkTarget(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat own;
    if (native.isEmpty() || ::lstat(native.constData(), &own) != 0 || !S_ISLNK(own.st_mode))
        return QString();
    // Room for the lstat size (at least 255) plus two spare bytes; a result that fills size - 1
    // means the link grew since lstat, and it is refused.
    std::vector<char> buffer(size_t(qMax<off_t>(own.st_size, 255)) + 2);
    const ssize_t length = ::readlink(native.constData(), buffer.data(), buffer.size() - 1);
    if (length <= 0 || size_t(length) >= buffer.size() - 1)
        return QString();
    const QString target = QFile::decodeName(QByteArray(buffer.data(), int(length)));
    if (QDir::isAbsolutePath(target))
        return QDir::cleanPath(target);
    // Example: link /a/b/l with target ../c gives /a/c.
    return QDir::cleanPath(QFileInfo(path).absolutePath() + QLatin1Char('/') + target);
}

bool addOwnerWrite(const QString &path, unsigned *previousMode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat own;
    if (native.isEmpty() || ::lstat(native.constData(), &own) != 0 || S_ISLNK(own.st_mode)
        || (own.st_mode & S_IWUSR))
        return false;
    // chmod would follow a link, hence the lstat check above. Example: 0444 becomes 0644, and 0444
    // is reported as the previous mode.
    if (::chmod(native.constData(), (own.st_mode & 07777) | S_IWUSR) != 0)
        return false;
    if (previousMode)
        *previousMode = own.st_mode & 07777;
    return true;
}

bool setPermissionBits(const QString &path, unsigned mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat own;
    if (native.isEmpty() || ::lstat(native.constData(), &own) != 0 || S_ISLNK(own.st_mode))
        return false;
    return ::chmod(native.constData(), mode & 07777) == 0;
}

bool makeSymbolicLink(const QString &target, const QString &linkPath)
{
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(linkPath).constData()) == 0;
}

} // namespace platform
