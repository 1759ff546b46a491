#pragma once

#include "platform/folderidentity.h"

#include <QByteArray>

namespace platform {

// The folder a drive is mounted at, as the disk that holds its name knows
// it: the device and inode of that folder itself (the other fields of the
// identity are left empty). While a drive is mounted there, the folder
// opened by its name is the drive's top; the listing of the folder above
// still names the folder beneath, so it is found by either way, mounted or
// not, and keeps its place through a rename or move on its disk.

// The folder named name in the folder open as parentFd, looked through any
// mount over it; invalid when name is no folder there.
FolderIdentity placeOfFolder(int parentFd, const QByteArray &name);

// The folder beneath the one open as fd whose place is place, as a path
// relative to it ("a/b"); empty when none. Only place's disk is walked: no
// mount on the way is entered and no link followed.
QByteArray findFolderPlaced(int fd, const FolderIdentity &place);

} // namespace platform
