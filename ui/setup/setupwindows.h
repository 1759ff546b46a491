#pragma once

// Registers the setup layer's windows with the layers below it, which cannot
// include ui/setup: the settings dialog with the tray's menu and commands, and the
// wizard with the start-up controller and the tray.
// The program entry calls this once, before the event loop.
void installSetupWindows();
