/*
 * Wraps opendir, readdir and closedir behind an opaque handle. The constructor opens the folder
 * and records errno, and nextName filters out "." and "..". close sets the handle to null, so the
 * destructor after an explicit close does nothing.
 */
#include "platform/directorystream.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>

namespace platform {

DirectoryStream::DirectoryStream(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // An empty encoded name is reported as ENOENT without calling opendir.
    if (native.isEmpty()) {
        errorNumber = ENOENT;
        return;
    }
    handle = ::opendir(native.constData());
    if (!handle)
        errorNumber = errno;
}

DirectoryStream::~DirectoryStream()
{
    close();
}

bool DirectoryStream::isOpen() const
{
    return handle != nullptr;
}

int DirectoryStream::error() const
{
    return errorNumber;
}

bool DirectoryStream::nextName(QString &name)
{
    if (!handle)
        return false;
    for (;;) {
        // A null readdir result means either the end or an error, and only a changed errno tells
        // them apart.
        errno = 0;
        const struct dirent *entry = ::readdir(static_cast<DIR *>(handle));
        if (!entry) {
            if (errno != 0)
                errorNumber = errno;
            return false;
        }
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        name = QFile::decodeName(entry->d_name);
        return true;
    }
}

void DirectoryStream::close()
{
    if (handle) {
        ::closedir(static_cast<DIR *>(handle));
        handle = nullptr;
    }
}

} // namespace platform
