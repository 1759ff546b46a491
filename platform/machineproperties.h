#pragma once

#include <QString>

// The machine's properties that the credential store binds its keys to. Each
// must stay the same across restarts and updates of the same machine and
// user, and change when the machine or the user changes. Readers that can
// fail return false; the texts are secrets of a kind and are never logged.
namespace platform {

// The user's home folder as the toolkit reports it.
QString homeFolder();
// The first "model name" of /proc/cpuinfo; false when there is none.
bool processorName(QString &name);
// Total physical memory in bytes, rounded to whole GiB so that the kernel's
// varying reservations do not count as a change.
bool totalMemoryBytes(quint64 &bytes);
// Hardware addresses of the physical network interfaces (those backed by a
// device), sorted by interface name, upper-case with colons, joined with
// nothing between them. Virtual interfaces come and go with containers and
// VPNs and are left out.
QString hardwareAddresses();
// Operating system product and version, e.g. "debian 12".
bool operatingSystemVersion(QString &version);
// "vendor:device" PCI ids of the first display controller, empty without one.
QString displayAdapterIds();
// Host name, one blank, user name; false when either is unknown.
bool computerAndUserName(QString &names);

} // namespace platform
