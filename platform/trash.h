#pragma once

#include <QString>

namespace platform {

// Moves a file or a whole folder into the user's trash (freedesktop trash).
// A failure is reported, never turned into a permanent delete.
bool moveToTrash(const QString &path);

} // namespace platform
