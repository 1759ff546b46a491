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

} // namespace

QString privateRuntimeFolder()
{
    const QString base = runtimeBase();
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/')))
        return QString();
    const QString folder = base + QStringLiteral("/TavoCloud");
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(QFile::encodeName(base).constData(), 0700) != 0 && errno != EEXIST)
        return QString();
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

} // namespace platform
