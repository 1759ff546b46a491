#pragma once

#include <QString>

// The machine-wide "reboot" value an installer leaves behind when the system
// must restart before the client may run again. It lives in the system-scope
// settings file "Tavo/TavoCloud.ini" of the first folder of XDG_CONFIG_DIRS
// (default /etc/xdg) that holds one; the updater only reads it.
QString machineSettingsPath();

// The value as an integer; 0 when the file, the key or a number is missing.
int machineRebootValue();
