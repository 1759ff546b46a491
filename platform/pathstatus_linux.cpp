/*
 * Classifies a path with lstat, so a dangling link still counts as existing.
 */
#include "platform/pathstatus.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace platform {

PathState pathState(const QString &path, int *errorNumber)
{
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) == 0)
        return PathState::Exists;
    const int error = errno;
    if (errorNumber)
        *errorNumber = error;
    // An empty path counts as missing whatever errno says.
    if (error == ENOENT || error == ENOTDIR || native.isEmpty())
        return PathState::Missing;
    return PathState::Unknown;
}

} // namespace platform
