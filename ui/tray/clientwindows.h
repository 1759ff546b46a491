#pragma once

#include "control/clientmain.h"

// The client's windows for its entry: the uninstall question and the main
// window with the tray, wired to the forwarding thread and the start-up
// controller.
ClientWindows trayClientWindows();
