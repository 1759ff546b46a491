#pragma once

#include "platform/fileaccess.h"
#include "platform/folderidentity.h"
#include "platform/folderlisting.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace platform {

// One entry as it stands, never followed: what a guarded step compares
// before and after it moves the entry.
struct EntryStamp
{
    bool exists = false;
    bool isRegular = false;
    bool isFolder = false;
    bool isLink = false;
    quint64 device = 0;
    quint64 inode = 0;
    quint64 links = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // The same file (device and inode), whatever its name.
    bool sameFile(const EntryStamp &other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

// A folder beneath a ConfinedFolder, held open: every call acts on a name
// in it, so the calls of one step stay in that one folder even when it is
// renamed or replaced by path meanwhile, and its way is resolved once.
class HeldFolder
{
public:
    HeldFolder() = default;
    explicit HeldFolder(int fd) : fd(fd) {}
    ~HeldFolder();
    HeldFolder(HeldFolder &&other) noexcept : fd(other.fd) { other.fd = -1; }
    HeldFolder &operator=(HeldFolder &&other) noexcept;
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }

    // The entry itself (never followed); exists false when it is missing.
    EntryStamp stampOf(const QByteArray &name) const;
    // The entry itself, without following a link and without blocking: a
    // regular file opened for reading (blocking again once open), anything
    // else, or a file that cannot be read, as a path descriptor (O_PATH)
    // that can only be stamped. -1 when nothing is there.
    int openEntry(const QByteArray &name) const;
    // The two ways an entry moves, each never replacing what stands at to.
    //
    // placeOwn: from is an entry of the caller's own (a download, an entry
    // it set aside and recorded); to may be any name. The no-replace rename;
    // where the file system lacks it, a link at to and from removed (a
    // second name of the caller's entry for a moment); where it has no
    // links either, a look at to and one rename.
    static bool placeOwn(const HeldFolder &fromFolder, const QByteArray &from, const HeldFolder &toFolder,
                         const QByteArray &to);
    bool placeOwn(const QByteArray &from, const QByteArray &to) const { return placeOwn(*this, from, *this, to); }
    // moveAside: from may be a user's entry; to is a name of the caller's
    // own, free a moment before, that it recorded before this call (or one
    // in a folder of its own): no other program writes there. Whatever
    // stands at from moves, whole: the no-replace rename, else one rename
    // after a look at to. Never a link and an unlink of from, which would
    // take a save made at from in between. The caller compares what moved
    // with what it looked at.
    static bool moveAside(const HeldFolder &fromFolder, const QByteArray &from, const HeldFolder &toFolder,
                          const QByteArray &to);
    bool moveAside(const QByteArray &from, const QByteArray &to) const { return moveAside(*this, from, *this, to); }
    bool removeFile(const QByteArray &name) const;

private:
    int fd = -1;
};

// Every file operation of the sync engine inside its sync folder. The folder
// is opened once (a descriptor); each operation opens the parent of its path
// beneath that descriptor and acts on the last name with the *at calls, so
// the kernel keeps it inside: a symbolic link or a folder swapped for one
// that leads out fails the call with EXDEV, whatever the path's text says. A
// link that stays inside is followed as the system follows it (also one with
// an absolute target inside the folder).
//
// Paths are relative to the folder, as bytes ("a/b/c"; "." is the folder
// itself), exactly as the listing gave the names. The QString overloads take
// an absolute path under the folder's path and refuse (EXDEV) any other.
// Failures set errno.
class ConfinedFolder : public FileAccess
{
public:
    ConfinedFolder() = default;
    ~ConfinedFolder() override;
    ConfinedFolder(const ConfinedFolder &) = delete;
    ConfinedFolder &operator=(const ConfinedFolder &) = delete;

    // Opens folder (links on the way to it are followed: the user chose it
    // so; a link at its own name only with followLink); false when it is no
    // folder. Reopening closes the previous one.
    bool open(const QString &folder, bool followLink = true);
    void close();
    bool isOpen() const { return rootFd >= 0; }
    QString path() const { return rootPath; }
    // The folder held open; invalid while none is.
    FolderIdentity identity() const;
    // The folder at path as the system finds it now, links followed.
    static FolderIdentity identityOf(const QString &folder);

    // The relative form of an absolute path under path() (text only, after
    // cleaning); empty when the path is not under it.
    QByteArray relative(const QString &absolutePath) const;
    // True for the error of a path that leads out of the folder.
    static bool leadsOutside(int error);

    // Whether the way to path, every link on it followed (the last one
    // too), stays beneath the folder, as the kernel resolves it for every
    // call here: the one answer to "inside" that the operations cannot
    // contradict. A way that ends at a missing name stays inside as far as
    // it goes; a loop of links, like a way out, does not.
    bool leadsInside(const QByteArray &path) const;
    bool leadsInside(const QString &path) const { return leadsInside(relative(path)); }
    // A folder beneath on which another file system (or a bind mount) is
    // mounted; never removed or renamed, and no rename crosses its edge.
    bool isMountPoint(const QByteArray &path) const;
    bool isMountPoint(const QString &path) const { return isMountPoint(relative(path)); }

    // --- by relative bytes ---
    int openForReading(const QByteArray &path, bool followLink) const;
    int openForWriting(const QByteArray &path, WriteMode mode) const;
    // A descriptor of a folder beneath, for listing (O_RDONLY | O_DIRECTORY).
    int openFolder(const QByteArray &path) const;
    bool makeFolder(const QByteArray &path) const;
    bool removeFile(const QByteArray &path) const;
    bool removeEmptyFolder(const QByteArray &path) const;
    // A whole tree, never following a link in it (a link is removed as an
    // entry); what cannot be removed stays and fails the call.
    bool removeTree(const QByteArray &path) const;
    bool setModificationTime(const QByteArray &path, qint64 secondsSinceEpoch) const;
    // Moves the entry (a whole folder, a file, a link itself) into the
    // user's trash, renamed out of its parent folder opened beneath this
    // one: the trash of the home folder when it lies on the same file
    // system, else the file system's own ".Trash-<uid>". Never a permanent
    // delete: what cannot go to the trash stays.
    bool moveToTrash(const QByteArray &path) const;
    // As platform::addOwnerWrite and setPermissionBits: never on a link.
    // The write bit is never added to a file with more than one link
    // (EMLINK): the mode belongs to every name of the file, also to one
    // outside the folder.
    bool addOwnerWrite(const QByteArray &path, unsigned *previousMode = nullptr) const;
    bool setPermissionBits(const QByteArray &path, unsigned mode) const;
    // A look at one entry without following it (a link's kind is its
    // target's when that target lies inside).
    FolderEntry lookAt(const QByteArray &path) const;
    // The entry itself (lstat beneath the folder); exists is false when
    // it is missing or cannot be reached.
    EntryStamp stampOf(const QByteArray &path) const;
    // The file open as fd.
    static EntryStamp stampOfOpen(int fd);
    // The parent folder of path held open beneath this one, and the last
    // name; not open (errno set) when the way fails or leads out.
    HeldFolder holdParent(const QByteArray &path, QByteArray &name) const;
    HeldFolder holdParent(const QString &path, QByteArray &name) const { return holdParent(relative(path), name); }
    bool list(const QByteArray &path, ListingDetail detail, std::vector<FolderEntry> &entries,
              int *error = nullptr) const;

    // --- by absolute path under path() ---
    int openForReading(const QString &path, bool followLink) const override;
    int openForWriting(const QString &path, WriteMode mode) const override;
    bool removeFile(const QString &path) const override;
    bool setModificationTime(const QString &path, qint64 secondsSinceEpoch) const override;
    bool makeFolder(const QString &path) const { return makeFolder(relative(path)); }
    bool removeEmptyFolder(const QString &path) const { return removeEmptyFolder(relative(path)); }
    bool removeTree(const QString &path) const { return removeTree(relative(path)); }
    bool addOwnerWrite(const QString &path, unsigned *previousMode = nullptr) const
    {
        return addOwnerWrite(relative(path), previousMode);
    }
    FolderEntry lookAt(const QString &path) const { return lookAt(relative(path)); }
    EntryStamp stampOf(const QString &path) const { return stampOf(relative(path)); }
    bool list(const QString &path, ListingDetail detail, std::vector<FolderEntry> &entries,
              int *error = nullptr) const
    {
        return list(relative(path), detail, entries, error);
    }

    // The kernel's resolution (openat2) where the system has it, else a
    // walk name by name; tests turn the first off to run the second.
    static void setKernelResolution(bool on);
    // Whether renames ask the system for no-replace (renameat2); tests turn
    // it off to run the form for file systems that lack it.
    static void setNoReplaceRename(bool on);
    // Whether links can be made; tests turn it off (linkat answers EPERM)
    // to run the forms for file systems without them.
    static void setHardLinks(bool on);

    // Whether the folder answers that the entry at path is gone: a name on
    // the way or the last one is missing. A look that fails for another
    // reason (no access, a way out, no folder open) never says gone, so it
    // is never taken for a delete.
    bool isGone(const QByteArray &path) const;
    bool isGone(const QString &path) const { return isGone(relative(path)); }

private:
    // A descriptor of path's parent folder beneath the root, and the last
    // name; -1 for the root itself, a name that is "." or "..", or a failure.
    int openParent(const QByteArray &path, QByteArray &name) const;
    int openBeneath(const QByteArray &path, int flags) const;
    int walkBeneath(const QByteArray &path, int flags) const;
    // Where an absolute link target lies under the folder, relative; empty
    // when it leads out.
    QByteArray insideTarget(const QByteArray &target) const;

    int rootFd = -1;
    QString rootPath;        // cleaned, as given
    QByteArray rootReal;     // with every link resolved
};

} // namespace platform
