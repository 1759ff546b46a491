#pragma once

#include <QString>

namespace platform {

// The per-user value "GUID" that identifies this installation to the click
// log. It lives in an INI file under the XDG config home ("Tavo/Tavo.ini"),
// the maker's per-user settings.
QString installIdFile();

// The stored text, empty when there is none or the file can't be read.
QString readInstallId();

// Writes the value at once; false when the file can't be written.
bool writeInstallId(const QString &id);

} // namespace platform
