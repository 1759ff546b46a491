/*
 * Answers containment questions by scanning every recorded absent-drive path with isAtOrBelow.
 */
#include "sync/absentdrives.h"

#include "sync/syncmanager_helpers.h"

bool AbsentDrives::at(const QString &path) const
{
    for (const QString &folder : folders) {
        if (isAtOrBelow(path, folder))
            return true;
    }
    return false;
}

bool AbsentDrives::below(const QString &path) const
{
    for (const QString &folder : folders) {
        // An equal path is excluded here because at() already answers for the drive itself.
        if (folder != path && isAtOrBelow(folder, path))
            return true;
    }
    return false;
}
