#pragma once

#include <QString>

namespace platform {

// Bytes that the current user may still write on the volume holding path.
// The nearest existing folder of path decides the volume, so a file that is
// about to be created can be asked about. -1 when no volume can be found
// (a relative path, a failing query).
qint64 freeBytesForUser(const QString &path);

// True when the volume holding path is a local, non-removable disk: network
// file systems, removable devices and pseudo file systems are not fixed.
bool isFixedDisk(const QString &path);

} // namespace platform
