#pragma once

#include "platform/confinedfolder.h"

#include <QByteArray>
#include <QSet>
#include <QString>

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

    // The kernel's answer to whether the way to path stays inside the sync
    // folder (see ConfinedFolder::leadsInside); false while no folder is open.
    bool leadsInside(const QString &path) const;
    bool isMountPoint(const QString &path) const;
    // True when the last rename() or replace() failed only because its two
    // ends lie on different mounts inside the sync folder.
    bool lastRenameCrossedMount() const { return crossedMount; }

    int openForReading(const QString &path, bool followLink) const override;
    int openForWriting(const QString &path, WriteMode mode) const override;
    bool removeFile(const QString &path) const override;
    bool setModificationTime(const QString &path, qint64 secondsSinceEpoch) const override;

    // A file, a link (never its target) or an empty folder; without write
    // access to its folder, the owner's write bit is lent to the folder for
    // a second try and taken back.
    bool removeEntry(const QString &path) const;
    // A whole tree, never through a link.
    bool removeTree(const QString &path) const;
    // Never replaces what is at to.
    bool rename(const QString &from, const QString &to) const;
    // Replaces a file or link at to, never a folder.
    bool replace(const QString &from, const QString &to) const;
    bool makeFolder(const QString &path) const;
    bool addOwnerWrite(const QString &path) const;
    platform::FolderEntry lookAt(const QString &path) const;
    // Whether the file opens for reading (a regular file, a link followed
    // only inside the folder).
    bool canRead(const QString &path) const;

private:
    // Logs a call that failed because its path leads out (once a pass for
    // each path) and gives back its result.
    bool noted(bool done, const QString &path) const;

    // Tells a rename refused at a mount's edge from one whose way leads out.
    bool renamed(bool done, const QString &from, const QString &to) const;

    const QString &rootPath;
    mutable platform::ConfinedFolder confined;
    mutable QSet<QString> refused;
    platform::FolderIdentity held;
    bool holding = false;
    mutable bool crossedMount = false;
    mutable bool openFailureLogged = false;   // once a pass
};
