#pragma once

#include <QString>

namespace platform {

// The client's private folder for its local sockets:
// "TavoCloud" in the user's runtime folder ($XDG_RUNTIME_DIR, or the
// toolkit's fallback when it is not set). When that cannot be had (no
// runtime folder, or one that another account owns), "run" in the fallback
// parent set below. Created with mode 0700; an existing one must be a real
// folder owned by the user, and loses any group or other access bits. Empty
// when no such folder can be had: a socket there would be open to others.
QString privateRuntimeFolder();

// The folder under which privateRuntimeFolder() makes its own when the
// user's runtime folder is unusable; the client sets its data folder, which
// is private to the user. Set once at start-up, before any thread runs.
void setRuntimeFallbackParent(const QString &folder);

// Whether folder is a real folder (no link) of this user that nobody else
// may enter: a socket there is another process of this user. Only looks.
bool isOwnPrivateFolder(const QString &folder);

} // namespace platform
