#pragma once

#include <QString>

namespace platform {

// Whether the windowing system the toolkit is about to use can be reached,
// looked at before the application object exists: without a display the
// toolkit ends the process with an abort and nothing on the terminal. The
// platform comes from a "-platform" argument, else QT_QPA_PLATFORM, else
// the toolkit's own choice for the session (Wayland on a Wayland session,
// else X11).
//
// Returns an empty text when the windows can be shown, otherwise one line
// for the user that names what is missing.
QString missingDisplay(int argc, char **argv);

} // namespace platform
