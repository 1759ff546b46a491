#pragma once

#include "platform/confinedfolder.h"

#include <QString>

// The sync folder as the user registered it: which folder (its file
// system's id and its inode; the device number where the file system gives
// no id) stood at its path when it was chosen in the wizard, moved in the
// settings, or confirmed after the folder went missing. A pass compares the
// folder at the path with it, so that another folder put there (a link to
// elsewhere, a new empty folder, the bare mount point of a drive that is not
// mounted, another disk) is never synced in its place, while the same disk
// mounted again under another device number still is the folder. A link the
// user chose is recorded as the folder it leads to. Kept in the settings,
// with the path it belongs to; a record for another path says nothing of
// this one.
namespace RegisteredFolder {

// Records the folder found at path now; false when there is none.
bool record(const QString &path);
// Records identity as the folder at path (the engine's open descriptor).
bool record(const QString &path, const platform::FolderIdentity &identity);
// The identity recorded for path; invalid when none is. A record made
// before the file system's id was kept (device and inode only) is carried
// over to the new form when the folder at path now is the one it names
// (same device and inode): the id seen now is recorded with it. Until then
// it compares by device.
platform::FolderIdentity recorded(const QString &path);

} // namespace RegisteredFolder
