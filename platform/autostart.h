#pragma once

#include <QString>

namespace platform {

// Start with the session: the desktop's autostart entry
// "<XDG config home>/autostart/TavoCloud.desktop". Its presence is the
// switch; what it runs is the program given when it was written.

QString autostartEntryPath();
bool hasAutostartEntry();
// Writes the entry (replacing an older one) to start programPath without
// arguments. False when the path cannot be put on an Exec line (a line
// break) or the file cannot be written.
bool writeAutostartEntry(const QString &programPath);
// True when no entry is left.
bool removeAutostartEntry();

// The Exec value for programPath as the desktop-entry format wants it: the
// path in double quotes with '"', '`', '$' and '\' escaped, '%' doubled,
// then every '\' doubled once more for the string value. Empty for a path
// holding a line break or a NUL.
QString autostartExecLine(const QString &programPath);

} // namespace platform
