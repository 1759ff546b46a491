#pragma once

#include <QString>

namespace platform {

// Whether a file can be opened for reading. There are no share modes here:
// exclusive additionally asks that no other open descriptor exists, through
// a write lease (or, where leases are not offered, a non-blocking flock).
// Anything but a regular file (a folder, a named pipe, a device) gives false.
bool canOpenForReading(const QString &path, bool exclusive);

} // namespace platform
