/*
 * Implements FileAccess by path name. Reads and the non-exclusive writes go through the
 * regular-file helpers, exclusive creation is a direct open, removal is unlink, and times are set
 * through setModificationTime. plain() hands out one shared instance.
 */
#include "platform/fileaccess.h"

#include "platform/filetimes.h"
#include "platform/regularfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

class PlainFileAccess : public FileAccess
{
public:
    int openForReading(const QString &path, bool followLink) const override
    {
        return openRegularFileForReading(path, followLink);
    }
    int openForWriting(const QString &path, WriteMode mode) const override
    {
        if (mode == WriteMode::CreateNew) {
            const QByteArray native = QFile::encodeName(path);
            // O_CREAT with O_EXCL fails when anything exists at the name, a dangling link
            // included. An empty encoded path gives -1 without an open call.
            const int fd = native.isEmpty() ? -1
                                            : ::open(native.constData(),
                                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            return fd;
        }
        return openRegularFileForWriting(path, mode == WriteMode::Truncate);
    }
    bool removeFile(const QString &path) const override
    {
        const QByteArray native = QFile::encodeName(path);
        // unlink removes a link itself rather than its target, and it fails on a folder.
        return !native.isEmpty() && ::unlink(native.constData()) == 0;
    }
    bool setModificationTime(const QString &path, qint64 secondsSinceEpoch) const override
    {
        return platform::setModificationTime(path, secondsSinceEpoch);
    }
};

} // namespace

const FileAccess &FileAccess::plain()
{
    // A function-local static is built once, on first call, and C++ makes that initialisation
    // thread-safe.
    static const PlainFileAccess access;
    return access;
}

} // namespace platform
