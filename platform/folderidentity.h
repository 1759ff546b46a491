#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Which folder a descriptor or a path names. The kernel's names for a disk
// are not enough: the device number changes between boots (drives plugged
// in another order), and the file system's id (statfs f_fsid) comes from
// the disk itself only on some kinds (ext4, btrfs): on XFS, FAT and exFAT
// it is the device number, on FUSE file systems 0, and a drive's top
// folder has the same inode on every drive of a kind. So the client puts a
// marker of its own at the folder's top (a random id, see markFolder), and
// the folder's birth time, which no copy carries over, is kept beside it.
//
// Two identities are the same folder when the inode matches, no marker and
// no birth time that both hold differ, and: the file system's id matches
// where both come from the disk; else the marker matches where either has
// one; else (a folder that could not be marked) the id or, without one,
// the device number, as far as the kernel can tell.
struct FolderIdentity {
    quint64 fileSystem = 0;       // statfs f_fsid; 0: the file system gives none
    quint64 device = 0;
    quint64 inode = 0;
    quint64 fileSystemType = 0;   // statfs f_type; 0: not known (a record made before it was kept)
    qint64 bornNs = 0;            // birth time; 0: the file system keeps none
    QByteArray marker;            // the client's own id at the folder; empty: none

    bool isValid() const { return inode != 0; }
    // Whether f_fsid names this disk and no other of its kind.
    bool hasDiskId() const;
    bool operator==(const FolderIdentity &other) const;
    bool operator!=(const FolderIdentity &other) const { return !(*this == other); }
};

// The folder open as fd (any descriptor of it, O_PATH too); invalid when
// fd is no folder.
FolderIdentity identityOfFolder(int fd);
// The folder at path as the system finds it now, links followed.
FolderIdentity identityOfPath(const QString &path);

// Gives the folder open as fd a marker unless it has one: an extended
// attribute of the folder, or where the file system keeps none, a small
// file at its top named folderMarkerName(). False when neither can be
// written (the folder is then told by its file system's id and inode).
bool markFolder(int fd);
// Marks the folder at path (links followed) and gives its identity, the
// marker in it where one could be written; with expected, only while the
// folder at path is that one (else invalid, and nothing is written).
FolderIdentity markFolderAt(const QString &path, const FolderIdentity *expected = nullptr);
// The name of the marker file; the sync never sends or lists it.
QString folderMarkerName();

// Tests: every file system id reads as 0, as FUSE file systems give it.
void setFileSystemIdHidden(bool hidden);

} // namespace platform
