#pragma once

#include <QString>

#include <functional>

namespace platform {

enum class MoveResult {
    Moved,
    OtherDevice,   // source and target lie on different file systems
    Failed         // the target exists, or any other failure
};

// Renames from to to within one file system and never replaces an existing
// target.
MoveResult moveWithoutReplacing(const QString &from, const QString &to);

// Lets a test stand in for the system's rename, for example to take the
// cross-device path without a second file system; an empty function restores
// the real one.
using MoveFunction = std::function<MoveResult(const QString &from, const QString &to)>;
void setMoveFunction(MoveFunction function);

} // namespace platform
