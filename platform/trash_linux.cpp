/*
 * Moves a path to the trash through Qt, refusing an empty path.
 */
#include "platform/trash.h"

#include <QFile>

namespace platform {

bool moveToTrash(const QString &path)
{
    return !path.isEmpty() && QFile::moveToTrash(path);
}

} // namespace platform
