#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// How a transfer or a hash reaches the files it reads and writes. The plain
// form acts by path name; ConfinedFolder acts only beneath one folder, so
// that no link or swapped folder on the way can lead it elsewhere. Every
// call returns a descriptor the caller owns (close-on-exec, blocking), or -1
// with errno set; EXDEV means the path leads out of the confining folder.
class FileAccess
{
public:
    enum class WriteMode {
        OpenOrCreate,   // an existing file keeps its bytes
        Truncate,       // emptied once it is known to be a regular file
        CreateNew,      // fails when anything is at the name
    };

    virtual ~FileAccess() = default;

    // A regular file only, opened without blocking (a named pipe put there
    // never holds the caller). A link at the name is followed only when
    // followLink is true.
    virtual int openForReading(const QString &path, bool followLink) const = 0;
    // A regular file only; a link at the name is never followed, so the
    // bytes can only land in a file at exactly this name. A new file gets
    // mode 0666 less the umask.
    virtual int openForWriting(const QString &path, WriteMode mode) const = 0;
    // Removes a file (or a link itself), never a folder.
    virtual bool removeFile(const QString &path) const = 0;
    // Whole seconds since the epoch (UTC); the access time stays.
    virtual bool setModificationTime(const QString &path, qint64 secondsSinceEpoch) const = 0;

    // Acts by path name, as the system resolves it.
    static const FileAccess &plain();
};

} // namespace platform
