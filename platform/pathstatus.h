#pragma once

#include <QString>

namespace platform {

enum class PathState {
    Exists,    // the path (or the link itself) is there
    Missing,   // the path or one of its folders does not exist
    Unknown    // the system would not say (permission, I/O error, ...)
};

// Looks at the path itself without following a final symbolic link.
// errorNumber receives the system's error number for Unknown.
PathState pathState(const QString &path, int *errorNumber = nullptr);

} // namespace platform
