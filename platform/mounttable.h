#pragma once

#include <QList>
#include <QMap>
#include <QStringList>

namespace platform {

// The mount points strictly below folder, as the mount table of the calling
// thread's namespace lists them (a drive mounted over another one at the
// same place counts once), each given as a path below folder as it was
// passed: the folder's own links are resolved only for the comparison.
// Empty when the table cannot be read or folder does not resolve.
QStringList mountPointsBelow(const QString &folder);

// The kernel's id of the mount the entry at path lies on (links followed):
// two entries with the same id lie on one mount, so a folder whose id is
// not the one of the folder above it (or of the sync folder) has a drive
// mounted on its way. 0 when the kernel does not tell it or nothing is at
// path.
quint64 mountIdOf(const QString &path);

// The mount table of the calling thread's namespace as mount point -> the
// ids of the mounts stacked there, in the table's order: a drive mounted,
// unmounted or replaced at a point changes that point's ids. False when the
// table cannot be read (table is left as it was).
using MountIdsByPoint = QMap<QString, QList<int>>;
bool readMountIds(MountIdsByPoint &table);

} // namespace platform
