#pragma once

#include <QString>

namespace platform {

// Where a path really leads: absolute and cleaned, with every symbolic link
// on the way resolved as the system resolves it when the path is opened,
// also a link whose target does not exist yet (a write there would create
// the target). Names past the deepest existing entry are taken as written.
// Empty when that cannot be told: a loop of links, or a link that cannot be
// read.
QString resolvedPath(const QString &path);

// True when path, resolved, is folder or lies below it (whole names
// compared), folder being resolved too. False when either cannot be
// resolved: a path whose place cannot be told is never taken as inside.
bool isInsideResolved(const QString &path, const QString &folder);

} // namespace platform
