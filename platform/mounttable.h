#pragma once

#include <QStringList>

namespace platform {

// The mount points strictly below folder, as the mount table of the calling
// thread's namespace lists them (a drive mounted over another one at the
// same place counts once), each given as a path below folder as it was
// passed: the folder's own links are resolved only for the comparison.
// Empty when the table cannot be read or folder does not resolve.
QStringList mountPointsBelow(const QString &folder);

} // namespace platform
