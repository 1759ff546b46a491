#pragma once

#include "platform/folderidentity.h"

#include <QString>

// The sync folder as the user registered it: which folder (its marker, its
// file system's id, its inode and birth time, see platform::FolderIdentity)
// stood at its path when it was chosen in the wizard, moved in the
// settings, or confirmed after the folder went missing. A pass compares the
// folder at the path with it, so that another folder put there (a link to
// elsewhere, a new empty folder, the bare mount point of a drive that is not
// mounted, another drive of any kind, a copy) is never synced in its place,
// while the same drive mounted again under another device number still is
// the folder. A link the user chose is recorded as the folder it leads to.
// Kept in the settings, with the path it belongs to; a record for another
// path says nothing of this one.
namespace RegisteredFolder {

// Marks the folder found at path now and records it; false when there is none.
bool record(const QString &path);
// The sync folder moved from one path to another (renamed, or copied to
// another disk): the folder now at to is recorded, and the records of the
// drives inside it (RegisteredMounts) go with it.
bool recordMoved(const QString &from, const QString &to);
// Records identity as the folder at path (the engine's open descriptor).
bool record(const QString &path, const platform::FolderIdentity &identity);
// The identity recorded for path; invalid when none is. A record made
// before the marker was kept (device and inode, or the file system's id,
// device and inode) reads as that, and compares as it did then; isOlder
// tells it, so that a pass that finds its folder marks it and records it
// anew.
platform::FolderIdentity recorded(const QString &path, bool *isOlder = nullptr);

// An identity as one line of text, and back (invalid when it is none).
QString identityText(const platform::FolderIdentity &identity);
platform::FolderIdentity identityFromText(const QString &text);

} // namespace RegisteredFolder
