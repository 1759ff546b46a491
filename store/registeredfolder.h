#pragma once

#include "platform/confinedfolder.h"

#include <QString>

// The sync folder as the user registered it: which folder (device and
// inode) stood at its path when it was chosen in the wizard, moved in the
// settings, or confirmed after the folder went missing. A pass compares the
// folder at the path with it, so that another folder put there (a link to
// elsewhere, a new empty folder, the bare mount point of a drive that is not
// mounted) is never synced in its place. A link the user chose is recorded
// as the folder it leads to. Kept in the settings, with the path it belongs
// to; a record for another path says nothing of this one.
namespace RegisteredFolder {

// Records the folder found at path now; false when there is none.
bool record(const QString &path);
// Records identity as the folder at path (the engine's open descriptor).
bool record(const QString &path, const platform::FolderIdentity &identity);
// The identity recorded for path; invalid when none is.
platform::FolderIdentity recorded(const QString &path);

} // namespace RegisteredFolder
