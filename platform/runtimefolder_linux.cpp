#include "platform/runtimefolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString &fallbackParent()
{
    static QString parent;
    return parent;
}

QString runtimeBase()
{
    const QByteArray fromEnvironment = qgetenv("XDG_RUNTIME_DIR");
    if (!fromEnvironment.isEmpty() && fromEnvironment.startsWith('/'))
        return QDir::cleanPath(QFile::decodeName(fromEnvironment));
    // The toolkit falls back to a private folder of its own below /tmp.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

// A folder owned by us and closed to everyone else, tightened when needed;
// never a link, which could lead anywhere.
bool isPrivateFolder(const QByteArray &native)
{
    struct stat info;
    if (::lstat(native.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

// folder inside base, made when missing; empty when it is not ours alone.
QString privateFolderIn(const QString &base, const QString &name)
{
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/')))
        return QString();
    const QString folder = base + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(folder);
    const QByteArray nativeBase = QFile::encodeName(base);
    if (::mkdir(nativeBase.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    // Whoever owns the parent can move our folder away and put another in
    // its place, so the parent must be this user's too.
    struct stat parent;
    if (::stat(nativeBase.constData(), &parent) != 0 || !S_ISDIR(parent.st_mode)
        || parent.st_uid != ::geteuid()) {
        qWarning("privateRuntimeFolder: %s is not a folder of this user", nativeBase.constData());
        return QString();
    }
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("privateRuntimeFolder: cannot create %s (errno %d)", native.constData(), errno);
        return QString();
    }
    if (!isPrivateFolder(native)) {
        qWarning("privateRuntimeFolder: %s is not a private folder of this user",
                 native.constData());
        return QString();
    }
    return folder;
}

} // namespace

QString privateRuntimeFolder()
{
    const QString folder = privateFolderIn(runtimeBase(), QStringLiteral("TavoCloud"));
    if (!folder.isEmpty() || fallbackParent().isEmpty())
        return folder;
    const QString fallback = privateFolderIn(QDir::cleanPath(fallbackParent()), QStringLiteral("run"));
    if (!fallback.isEmpty())
        qWarning("privateRuntimeFolder: no usable runtime folder, using %s", qUtf8Printable(fallback));
    return fallback;
}

void setRuntimeFallbackParent(const QString &folder)
{
    fallbackParent() = folder;
}

bool isOwnPrivateFolder(const QString &folder)
{
    struct stat info;
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace platform
