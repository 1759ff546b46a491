#pragma once

#include <QString>

namespace platform {

// What the file walks need to know of one entry, read from the entry itself
// (lstat): symbolic links play the part of reparse points, a folder is a
// folder or a link whose target is one.
struct EntryInfo {
    bool exists = false;       // the entry itself could be examined
    bool isLink = false;       // a symbolic link
    bool isDirectory = false;  // a folder, or a link that leads to one
};

EntryInfo entryInfo(const QString &path);

// The target of a symbolic link as an absolute, cleaned path with "/"
// separators (a relative target is taken from the link's folder); empty for
// anything that is not a link or can't be read.
QString linkTarget(const QString &path);

// Adds the owner's write bit to the entry's mode and nothing else. Never
// acts on a symbolic link, whose mode would be its target's. True only when
// the bit was missing and is now set; *previousMode (when given) then holds
// the permission bits to restore with setPermissionBits.
bool addOwnerWrite(const QString &path, unsigned *previousMode = nullptr);
bool setPermissionBits(const QString &path, unsigned mode);

// Creates a symbolic link at linkPath pointing at target; never replaces.
bool makeSymbolicLink(const QString &target, const QString &linkPath);

} // namespace platform
