#include "platform/directorystream.h"

#include <QFile>

#include <dirent.h>

namespace platform {

DirectoryStream::DirectoryStream(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (!native.isEmpty())
        handle = ::opendir(native.constData());
}

DirectoryStream::~DirectoryStream()
{
    close();
}

bool DirectoryStream::isOpen() const
{
    return handle != nullptr;
}

bool DirectoryStream::nextName(QString &name)
{
    if (!handle)
        return false;
    while (const struct dirent *entry = ::readdir(static_cast<DIR *>(handle))) {
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        name = QFile::decodeName(entry->d_name);
        return true;
    }
    return false;
}

void DirectoryStream::close()
{
    if (handle) {
        ::closedir(static_cast<DIR *>(handle));
        handle = nullptr;
    }
}

} // namespace platform
