#include "sync/absentdrives.h"

namespace {

bool atOrBelow(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

bool AbsentDrives::at(const QString &path) const
{
    for (const QString &folder : folders) {
        if (atOrBelow(path, folder))
            return true;
    }
    return false;
}

bool AbsentDrives::below(const QString &path) const
{
    for (const QString &folder : folders) {
        if (folder != path && atOrBelow(folder, path))
            return true;
    }
    return false;
}
