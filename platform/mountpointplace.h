#pragma once

#include "platform/folderidentity.h"

#include <QByteArray>
#include <QList>

namespace platform {

// The folder a drive is mounted at, as the disk that holds its name knows
// it: the device and inode of that folder itself, and its birth time where
// the folder was seen bare and its file system keeps one (the other fields
// of the identity are left empty). While a drive is mounted there, the
// folder opened by its name is the drive's top; the listing of the folder
// above still names the folder beneath, so it is found by either way,
// mounted or not, and keeps its place through a rename or move on its disk.
//
// An inode number alone does not tell that folder: a disk gives a freed
// number to the next folder made (ext4 at once). So a folder is the place
// only while the inode matches and its birth time does too: the recorded
// one where known, else no later than stoodByNs, a moment the place was
// seen to stand (a drive mounted over it), as no folder made afterwards can
// be born before it. Where the file system keeps no birth time, the inode
// alone is compared.

// The folder named name in the folder open as parentFd, looked through any
// mount over it; invalid when name is no folder there.
FolderIdentity placeOfFolder(int parentFd, const QByteArray &name);

// Whether the folder named name in the folder open as parentFd is the
// folder at place (see above); with bareAndEmpty, only while nothing is
// mounted over it and it holds nothing.
bool isFolderPlaced(int parentFd, const QByteArray &name, const FolderIdentity &place, qint64 stoodByNs,
                    bool bareAndEmpty);

struct PlacedFolderSearch
{
    QByteArray path;        // relative to the folder searched ("a/b"); empty when not found
    bool complete = false;  // every folder of place's disk below was listed, or passed by
    // Folders passed by because this user may not open them and they have
    // not changed since the place stood (relative, as path).
    QList<QByteArray> passedBy;
    // Folders this user may not open that changed since the place stood (or
    // whose change time is not known): the place may be in them, so the
    // search is not complete.
    QList<QByteArray> unopened;
};

// The bare, empty folder beneath the one open as fd that is the folder at
// place (isFolderPlaced). Only place's disk is walked: no mount on the way
// is entered and no link followed; the folders being listed hold one
// descriptor each, along one way down only.
//
// A folder the user may not open (another user's folder of mode 0700, a
// lost+found) is passed by only where it cannot have taken the place since
// it stood: a move into a folder changes its change time, which the folder
// above shows to anyone who may search it. So one whose change time is
// older than stoodByNs is passed by; one changed since, or any when
// stoodByNs is 0 (not known), may hold the place (a move made with root's
// rights, a folder of another account) and leaves the search not complete.
// Not complete either when fd is on another disk, or a folder could not be
// opened or listed for another reason: then a folder not found may still
// be there.
PlacedFolderSearch findFolderPlaced(int fd, const FolderIdentity &place, qint64 stoodByNs);

} // namespace platform
