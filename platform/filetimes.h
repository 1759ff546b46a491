#pragma once

#include <QString>

namespace platform {

// Sets the modification time of path to secondsSinceEpoch (UTC, whole
// seconds) and leaves its access time as it is.
bool setModificationTime(const QString &path, qint64 secondsSinceEpoch);

} // namespace platform
