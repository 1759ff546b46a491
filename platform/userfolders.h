#pragma once

#include <QString>

namespace platform {

// The per-user location for application data (XDG data home), with forward
// slashes and no application name appended.
QString userDataLocation();

// Creates path and any missing parents; the folders this call creates are
// private to the user (mode 0700). Existing parents keep their mode; the
// folder itself, when group or others may write it, is tightened to 0700
// (false, with a log line, when that fails).
bool makePrivateFolder(const QString &path);

// Creates a new folder with a unique name (namePrefix and six random
// characters) inside parent, private to the user (mode 0700), and returns its
// path; empty on failure. It never reuses an existing folder.
QString makeFreshPrivateFolder(const QString &parent, const QString &namePrefix);

} // namespace platform
