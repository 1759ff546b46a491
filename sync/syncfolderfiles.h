#pragma once

#include "platform/confinedfolder.h"
#include "platform/writtendrives.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AsideRecord;
class FileHasher;
struct LocalState;

// The sync folder's files as the engine reaches them. Every operation goes
// through a descriptor of the sync folder (platform::ConfinedFolder), opened
// on first use and again after reopen() (each pass) or when the folder's
// path changes, so the kernel keeps each one inside: a link or a swapped
// folder that leads out fails the call, which is logged once a pass and
// leaves the disk untouched. Paths are the engine's absolute local paths;
// one that is not under the sync folder is refused the same way.
//
// The path checks of the engine (SyncManager::localPath) still decide what
// is applicable and what is logged; this is what guarantees.
class SyncFolderFiles : public platform::FileAccess
{
public:
    // rootPath is the engine's sync folder, read at each use.
    explicit SyncFolderFiles(const QString &rootPath);
    ~SyncFolderFiles() override;

    // The open folder; closed (every call fails) while there is no sync
    // folder or it cannot be opened.
    const platform::ConfinedFolder &folder() const;
    // The next use opens the folder anew (a pass starts), and refusals are
    // logged again.
    void reopen();
    // From now until reopen(), only the folder with this identity is used:
    // an open of the path that finds another folder there leaves every call
    // failing. Invalid: no folder at all (the pass found another one).
    void holdTo(const platform::FolderIdentity &registered);
    // Lets the folder's descriptor go (a pass ended): between passes the
    // engine holds nothing open on the sync folder's drive, so the user can
    // eject it. A later use opens it again, held as before. Drives written
    // since the last flushWritten() are let go unflushed.
    void release();

    // Writes every drive a landing, a new folder, a rename or a removal went
    // to since the last flush to its device and waits for it: a row may
    // record such a change (a landed file there, an entry under its new
    // name, a removed one gone) only once this returned true. False (errno)
    // when a drive reported a write error (it was pulled).
    // failedAt: a path on each drive that reported one (empty where the
    // drive could not be told).
    bool flushWritten(QStringList *failedAt = nullptr) const;
    // Whether a change on disk waits for flushWritten().
    bool hasUnflushedWrites() const { return !written.isEmpty(); }
    // The file at path was sent as it is: a row may record its bytes as
    // this device's only once a flush wrote its drive (a save not yet
    // written there is lost with a cut, and the server's copy is the only
    // one left). Noted for the next flushWritten().
    void noteSent(const QString &path) const;
    // The folder of the drive path lies on: the top of a drive mounted
    // inside the sync folder, else the sync folder itself.
    QString driveFolderOf(const QString &path) const;
    // Whether the drive path lies on fails a flush asked now (pulled, cut
    // off): what failed at path is that drive's, not the file's.
    bool driveFails(const QString &path) const;

    // The kernel's answer to whether the way to path stays inside the sync
    // folder (see ConfinedFolder::leadsInside); false while no folder is open.
    bool leadsInside(const QString &path) const;
    bool isMountPoint(const QString &path) const;
    // True when the last rename() failed only because its two
    // ends lie on different mounts inside the sync folder.
    bool lastRenameCrossedMount() const { return crossedMount; }

    int openForReading(const QString &path, bool followLink) const override;
    int openForWriting(const QString &path, WriteMode mode) const override;
    // By name: for the engine's own files (its markers, what a download
    // left in its landing folder), never for a file of the user's.
    bool removeFile(const QString &path) const override;
    bool setModificationTime(const QString &path, qint64 secondsSinceEpoch) const override;

    // An empty folder only; without write access to its folder, the
    // owner's write bit is lent to the folder for a second try and taken
    // back. Files and links of the user's go only by removeAsDecided().
    bool removeEmptyFolder(const QString &path) const;
    // A whole tree, never through a link: the engine's own markers only.
    bool removeTree(const QString &path) const;
    // Renames an entry of the user's (a file, a link, a folder) to to,
    // never replacing what is there: it goes through a short name of the
    // engine's own beside it, recorded before the first rename with the
    // origin and to (see AsideEntry), so a run that ends between the two
    // leaves it to the next put-back, which takes it on to to while that is
    // free, else back under its name. False (errno) when it stays at from.
    // forServer: the rename follows the other side's change. It is then
    // recorded as the engine's before it is made, in a journal of its own
    // (beside the asides'), and the record stays until the rows that
    // record the rename were written after a flush (confirmRenames): a run
    // that ends, or a flush that fails, in between leaves it, so the next
    // pass knows the entry as the engine's under whichever name the device
    // kept (renamesNotConfirmed), never as the user's rename.
    bool rename(const QString &from, const QString &to, bool forServer = false) const;
    struct MadeRename
    {
        QByteArray tag;
        QString from;   // local paths
        QString to;
    };
    QList<MadeRename> renamesNotConfirmed() const;
    // Every rename made for the server so far is on the device and in its
    // rows.
    void confirmRenames() const;
    void forgetRename(const QByteArray &tag) const;
    bool makeFolder(const QString &path) const;
    platform::FolderEntry lookAt(const QString &path) const;
    // Whether the file opens for reading (a regular file, a link followed
    // only inside the folder).
    bool canRead(const QString &path) const;

    // --- guarded steps ---
    // The only way the engine removes, replaces or takes over an entry of
    // the user's: each step acts on the entry its decision rests on
    // (decided, read before any hash of it) and on no other. It holds the
    // entry's folder and the entry itself open and takes one stamp of the
    // open entry: the same as decided, or a regular file that differs only
    // in what leaves its bytes as they were (change time, mode, extended
    // attributes, link count, modification time, or an identical copy
    // saved over it) and, hashed through that same descriptor, holds
    // decided.hash with its size and time unchanged by the end of the hash.
    // Anything else is the user's and stays. Only then one rename that
    // never replaces moves the entry aside, within its own folder, under a
    // short name of the engine's own, recorded before the rename with the
    // origin and the stamp (see AsideEntry), and what was moved
    // is compared with the held stamp: the entry is away from its name only
    // between two system calls, never during a hash.
    enum class Step {
        Done,     // the decided entry was removed or taken (or was gone already)
        Kept,     // another entry stood there: it stays, as the user's
        Failed,   // nothing was done (errno; ECANCELED: the engine stops)
    };
    // Removes the file or link at decided.path.
    Step removeAsDecided(const LocalState &decided) const;
    // Lands the engine's file arrived at decided.path, over the decided
    // entry only (decided.exists false: at a free name). What else stands
    // at the name is kept under a conflict name, told in keptAs. False
    // when nothing landed (also once the engine stops); arrived then stays
    // where it was. landed: the arrived file as it was just before it
    // landed, what the record is made from.
    bool landAsDecided(const QString &arrived, const LocalState &decided, QString *keptAs = nullptr,
                       platform::EntryStamp *landed = nullptr) const;
    // Moves the decided entry to to (a name in a folder of the engine's
    // own beside it), only a regular file with one link: the one way a
    // user's partial file becomes the engine's to write.
    Step takeAsDecided(const LocalState &decided, const QString &to) const;
    // Whether the entry at decided.path is still the decided one, or holds
    // its bytes: the check before a record made from the decision.
    bool stillAsDecided(const LocalState &decided) const;

    // Where the entries a step moves aside are recorded (see AsideRecord):
    // a journal of the client's own for this sync folder. Unset, they are
    // recorded only in memory.
    void recordAsidesIn(const QString &journal);
    // Puts every recorded entry that a step moved aside (and a run that
    // ended in the moment, or a put-back that could not rename, left
    // there) back under its name, or a conflict name where the name is
    // taken (a rename's entry on to its target while that is free); a pass
    // does this before it acts anywhere. A replaced entry
    // whose name the landing took is removed, unless it was written while
    // aside. Nothing recorded: nothing is looked at; nothing else is ever
    // touched, whatever its name. What cannot go back keeps its record, to
    // be tried again, as does everything once the engine stops, and so does
    // an entry whose folder inPlace does not find in place (a drive inside
    // that is absent: the entry is on it, not gone). The number of entries
    // that stayed aside.
    int putBackAside(const std::function<bool(const QString &folder)> &inPlace = {}) const;
    // Whether the entry of path is recorded aside (its put-back failed):
    // it is still the user's, never a deleted one.
    bool waitsAside(const QString &path) const;

    // What the guarded steps hash with, and the conflict name a kept entry
    // at a path gets (set by the engine; without them, every difference is
    // a change and a kept entry that cannot go back stays aside).
    FileHasher *hasher = nullptr;
    std::function<QString(const QString &path)> conflictNameOf;

    // Where a step stands, for tests that place another program's action
    // at exactly that moment (the path is the decided one).
    enum class StepPoint {
        Looked,   // the entry is held and stamped
        Hashed,   // its bytes were hashed, not yet stamped again
        Recorded, // it is recorded as aside, not yet moved
        Aside,    // it was moved aside, not yet compared (a rename: not yet
                  // at its target)
        Marked,   // a landing marked it as the entry it replaces
        Landed,   // a file of the engine's took the name
    };
    std::function<void(StepPoint, const QString &path)> stepHook;

private:
    struct Held;
    enum class Look { AsDecided, Changed, Missing, Stopped, Failed };
    // Holds the entry at decided.path (its folder, the entry open) and
    // compares it with the decision.
    Look lookAsDecided(const LocalState &decided, Held &held) const;
    enum class Aside {
        AsDecided,   // the held entry is aside, recorded
        Other,       // another entry moved: it is aside, recorded
        Gone,        // nothing at the name any more
        Failed,      // nothing moved (also: an entry of the name waits aside)
    };
    // Records the held entry (with target, a rename's destination relative
    // to the sync folder) and moves it aside in its folder, then compares
    // what moved; lend: the owner's write bit may be lent to the folder.
    Aside moveAside(Held &held, const QByteArray &target = QByteArray(), bool lend = true) const;
    // The user's entry at held.name goes to toName in toFolder (to, as a
    // path) through a recorded aside; false (errno) when it stays where it
    // was (or, where a save took its name meanwhile, under a conflict name).
    bool renameThroughAside(Held &held, const platform::HeldFolder &toFolder, const QByteArray &toName,
                            const QString &to, bool lend) const;
    // The entry aside goes to toName in toFolder as the engine's own.
    bool placeAside(const Held &held, const platform::HeldFolder &toFolder, const QByteArray &toName,
                    bool lend) const;
    // The entry aside goes back under its own name, else a conflict name,
    // and its record goes; the name it got, empty when it stayed aside
    // (recorded still).
    QByteArray putBack(const Held &held) const;
    // Moves the held entry (from aside, else at its name) to a conflict
    // name beside it, told in keptAs; false (EEXIST) when it could not.
    bool keepBeside(Held &held, bool fromAside, QString *keptAs) const;
    // A replaced entry found aside: back under its name where that is
    // free, else removed; false when neither could be done.
    bool dropReplaced(const Held &held) const;
    // Lands arrived at a free name; an entry there is kept under a
    // conflict name (never a folder: then nothing lands).
    bool landAtFreeName(const QString &arrived, const QString &path, QString *keptAs,
                        platform::EntryStamp *landed) const;
    // step(); once more with the owner's write bit lent to folder when the
    // folder's mode refused it.
    bool inWritableFolder(const QString &folder, const std::function<bool()> &step) const;
    void reached(StepPoint point, const QString &path) const
    {
        if (stepHook)
            stepHook(point, path);
    }

    // Logs a call that failed because its path leads out (once a pass for
    // each path) and gives back its result.
    bool noted(bool done, const QString &path) const;

    // Tells a rename refused at a mount's edge from one whose way leads out.
    bool renamed(bool done, const QString &from, const QString &to) const;

    const QString &rootPath;
    mutable platform::ConfinedFolder confined;
    std::unique_ptr<AsideRecord> asides;
    // The renames made for the server whose rows are not written yet.
    std::unique_ptr<AsideRecord> madeRenames;
    mutable QSet<QString> refused;
    platform::FolderIdentity held;
    bool holding = false;
    mutable bool crossedMount = false;
    mutable bool openFailureLogged = false;   // once a pass
    // The drives landings, new folders, renames and removals went to since
    // the last flush.
    mutable platform::WrittenDrives written;
};
