#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Which folder a descriptor or a path names. The kernel's names for a disk
// are not enough: the device number changes between boots (drives plugged
// in another order), the file system's id (statfs f_fsid) comes from the
// disk itself only on some kinds (ext4, btrfs: on XFS, FAT, exFAT, f2fs it
// is the device number, on FUSE file systems 0), and a drive's top folder
// has the same inode on every drive of a kind. So the client puts a marker
// of its own at the folder's top (a random id, see markFolder), and the
// folder's birth time, which no copy carries over, is kept beside it.
//
// Two identities are the same folder when the inode matches, no birth time
// that both hold differs, no disk's own id that both have differs (the
// disk's own id tells the disk under any device number), and: where either
// has a marker, both hold the same one (another drive, a copy without the
// marker and a folder whose marker is gone are other folders, on every kind
// of drive); else, for folders that could not be marked, the device number
// where either has no disk's own id (an id that is the device number tells
// no more than the device number does).
struct FolderIdentity {
    quint64 fileSystem = 0;       // statfs f_fsid; 0: the file system gives none
    quint64 device = 0;
    quint64 inode = 0;
    quint64 fileSystemType = 0;   // statfs f_type; 0: not known (a record made before it was kept)
    qint64 bornNs = 0;            // birth time; 0: the file system keeps none
    QByteArray marker;            // the client's own id at the folder; empty: none

    bool isValid() const { return inode != 0; }
    // Whether f_fsid names this disk and no other of its kind: told from the
    // id itself, neither 0 nor the device number encoded as the kernel puts
    // it there.
    bool hasDiskId() const;
    bool operator==(const FolderIdentity &other) const;
    bool operator!=(const FolderIdentity &other) const { return !(*this == other); }
    // Whether seen, a folder as found now, is the folder this record names:
    // as ==, but a record without a marker (made before markers were kept,
    // or where none could be written) says nothing of one seen holds now.
    bool names(const FolderIdentity &seen) const;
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
// Tests: every folder reads as lying on a file system of kind type whose id
// is its device number and that keeps no birth time (as f2fs gives them);
// 0 ends the pretence.
void setFileSystemKindSimulated(quint64 type);

} // namespace platform
