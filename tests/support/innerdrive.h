#pragma once

#include "support/loopdisk.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SyncBench;
class SyncManager;

// Drives mounted inside a test's sync folder. The mounts are made in a
// mount namespace of the test's own thread where the system allows it
// (enterOwnMountNamespace at the test case's start), else plainly and undone
// when the fixture goes; where mounting is not allowed at all the rows skip.

// The engine passes run on the test's thread, so a namespace of that thread
// alone is all the rows need and nothing outlives the program. True when the
// thread has one.
bool enterOwnMountNamespace();

// Whether path is the top of a mount.
bool isMountPoint(const QString &path);

// The last pass's code and message, for a failure's text.
QString passText(const SyncManager &engine);

// The columns drive ("bind" or "loop", see DriveAtNas) and full (the
// passes walk the server tree, else they replay the history), a row each.
void addDriveAndWayRows();

// The tree made on both sides and synced by a first pass (the one that
// records the drives inside); what failed, empty when nothing did.
QString syncedOnce(SyncBench &bench, const QString &tree);

// The folders the drive records of the bench's sync folder name, sorted.
QStringList recordedFolders(SyncBench &bench);

// A folder beside the sync folder bound onto its folder M while this
// lives; failure says why nothing was mounted.
class BoundFolderM
{
public:
    explicit BoundFolderM(SyncBench &bench);
    ~BoundFolderM();
    BoundFolderM(const BoundFolderM &) = delete;
    BoundFolderM &operator=(const BoundFolderM &) = delete;

    QString failure;

private:
    QByteArray point;
};

// A drive mounted inside the sync folder (at NAS unless told otherwise): a
// disk on a loop device ("loop") or a folder beside the sync folder bound
// there ("bind"); unmount() leaves the bare mount point (a folder of the
// file system above it), mount(false) puts another drive of the same kind
// there, and placeAt() mounts it elsewhere from then on. Whatever is
// mounted goes when this does, before the loop devices.
class DriveAtNas
{
public:
    DriveAtNas(SyncBench &bench, const QString &kind, const QString &folder = QStringLiteral("NAS"));
    ~DriveAtNas() { unmount(); }
    DriveAtNas(const DriveAtNas &) = delete;
    DriveAtNas &operator=(const DriveAtNas &) = delete;

    bool mount(bool theFirst);
    bool unmount();
    // The mount point moved (with the folder above it): the next mount()
    // is there.
    void placeAt(const QString &path) { point = path; }
    QString mountPoint() const { return point; }

    QString failure;

private:
    static inline int made = 0;
    QString kind;
    QString point;
    QString images;
    LoopDisk first;
    LoopDisk second;
    QString firstDevice;
    QString secondDevice;
    bool mounted = false;
};
