#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace platform {

// One entry of a folder as a single look at it found it. Symbolic links
// play the part of reparse points: a link to a folder counts as a folder,
// and a link's size and time are its target's, as QFileInfo reports them.
struct FolderEntry {
    QString name;
    qint64 size = 0;          // 0 until examined
    qint64 modifiedMs = 0;    // milliseconds since the epoch, when examined
    bool exists = true;       // false once the entry turned out to be gone
    bool isLink = false;
    bool isDirectory = false;
    bool examined = false;    // size and time were read
    // A named pipe, a socket or a device (or a link to one): no file content.
    bool isSpecial = false;
    // When examined: the change time (moves with every write and every
    // change of the entry's metadata) and the identity of the file, which a
    // save by a new file renamed over the name changes.
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
};

enum class ListingDetail {
    // The kind of each entry, from the listing itself where the file system
    // gives it (one lstat where it does not; links look at their target).
    Kinds,
    // The kind, and the size and time of everything that is not a folder:
    // one lstat of each such entry, taken through the open folder.
    Sizes,
};

// The entries of one folder, "." and ".." left out, in the order the file
// system lists them. False (with the system's error number in *error) when
// the folder could not be opened or not read to its end; what was read by
// then stays in entries.
bool listFolder(const QString &path, ListingDetail detail, std::vector<FolderEntry> &entries,
                int *error = nullptr);

// A fresh look at one entry: lstat, and stat of a link's target. An entry
// that cannot be examined for another reason than being missing counts as
// there, neither folder nor link, with nothing examined. name stays empty.
FolderEntry lookAtEntry(const QString &path);

} // namespace platform
