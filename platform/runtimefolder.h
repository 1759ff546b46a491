#pragma once

#include <QString>

namespace platform {

// The client's private folder for its local sockets: "TavoCloud" in the
// user's runtime folder ($XDG_RUNTIME_DIR, or the toolkit's fallback when it
// is not set). Created with mode 0700; an existing one must be a real folder
// owned by the user, and loses any group or other access bits. Empty when no
// such folder can be had: a socket there would be open to other users.
QString privateRuntimeFolder();

} // namespace platform
