#pragma once

#include "sync/synccode.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

// How a pass or an operation ended: the header of a SyncResult. The
// scheduler keeps a copy of the last pass's header of its own.
class SyncStatus
{
public:
    // Writes all four fields; the engine calls it for every failure that
    // concerns one item (message is the item's local path).
    void set(int code, const QString &message, bool isFolder, int direction);
    // A failure of the pass as a whole: no path, no flag, no direction.
    void setCode(int code);

    int code = SyncCode::Ok;
    QString message;
    bool isFolder = false;
    int direction = SyncDirection::None;
};

// The most recent paths of one kind, and how many there were in all.
class SyncResultList
{
public:
    explicit SyncResultList(int capacity = 10);

    void clear();
    // Appends path, dropping the oldest retained one when the list is then
    // over capacity; total counts every call.
    void add(const QString &path);

    QStringList names;          // oldest first, never more than capacity
    int capacity = 10;
    int total = 0;
    // An added path lay in another folder than the oldest retained path at
    // the time it was added; reset only by clear().
    bool multipleFolders = false;
};

// The outcome of one sync pass: the header and the lists of what the pass
// changed in the sync folder because of the server, or could not sync.
// Copies are independent (implicitly shared texts), so the record travels by
// value through queued signals.
class SyncResult : public SyncStatus
{
public:
    SyncResult();

    // Code 0 and every list emptied; message, isFolder and direction stay
    // (they mean something only with a non-zero code).
    void clear();

    // Add path unless the list already retains an equal path (compared with
    // letter case).
    void addLongNameFolder(const QString &path);
    void addLongNameFile(const QString &path);
    void addRestrictedFile(const QString &path);

    SyncResultList addedFolders{10};
    SyncResultList addedFiles{10};
    SyncResultList renamedFolders{20};  // old path, then new path, per rename
    SyncResultList renamedFiles{20};    // old path, then new path, per rename
    SyncResultList modifiedFiles{10};
    SyncResultList deletedFolders{10};
    SyncResultList deletedFiles{10};
    SyncResultList longNameFolders{10};
    SyncResultList longNameFiles{10};
    SyncResultList restrictedFiles{10};
    SyncResultList reserved{10};
    // The files (their local paths) whose new version the service refused
    // in this pass, as it holds one this device never synced (another
    // device's): each stays as it is here, and the pass ends asking for a
    // walk of the server tree, which keeps both versions.
    SyncResultList refusedVersions{10};
    // The drives (their folders) that refused a download for want of room
    // in this pass, each once, in the order they refused; the message names
    // the last of them.
    QStringList fullDrives;
    // The files (as the server names them) refused for want of room in this
    // pass, each once: the refusal the user is told of is this set.
    QStringList refusedFiles;

private:
    static void addIfAbsent(SyncResultList &list, const QString &path);
};

Q_DECLARE_METATYPE(SyncStatus)
Q_DECLARE_METATYPE(SyncResult)

// Registers "SyncStatus" and "SyncResult" with the meta-type system so both
// can travel through queued signals. Safe to call more than once.
void registerSyncResultTypes();
