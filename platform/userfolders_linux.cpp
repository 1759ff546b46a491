#include "platform/userfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <sys/stat.h>

namespace platform {

QString userDataLocation()
{
    return QDir::fromNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

namespace {

bool makeFolders(const QString &clean)
{
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makeFolders(parent))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) == 0)
        return true;
    return QFileInfo(clean).isDir(); // created meanwhile by another thread
}

// The folder itself (never its parents, which are the user's to set) must
// not be writable by others: they could swap the database or the key files
// under us. A mode we cannot tighten is refused.
bool tightenIfOthersCanWrite(const QString &clean)
{
    const QByteArray native = QFile::encodeName(clean);
    struct stat info;
    if (::stat(native.constData(), &info) != 0)
        return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    if (::chmod(native.constData(), 0700) == 0) {
        qWarning("data folder was writable by others, now private: %s", native.constData());
        return true;
    }
    qWarning("data folder is writable by others and cannot be made private: %s", native.constData());
    return false;
}

} // namespace

QString makeFreshPrivateFolder(const QString &parent, const QString &namePrefix)
{
    QByteArray pattern = QFile::encodeName(QDir::cleanPath(parent) + QLatin1Char('/') + namePrefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return QString();
    return QFile::decodeName(pattern);
}

bool makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    return makeFolders(clean) && tightenIfOthersCanWrite(clean);
}

} // namespace platform
