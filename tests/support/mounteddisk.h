#pragma once

#include "support/loopdisk.h"

#include <QByteArray>
#include <QString>

#include <memory>

// A disk of the test's own mounted at a folder (the sync folder, or a
// folder inside it) until this goes.
struct MountedDisk
{
    std::unique_ptr<LoopDisk> disk;
    QString device;
    QString folder;
    QString options;

    MountedDisk() = default;
    ~MountedDisk();
    MountedDisk(const MountedDisk &) = delete;
    MountedDisk &operator=(const MountedDisk &) = delete;

    // A fresh ext4 disk mounted at (with mountOptions); why nothing was
    // mounted, empty when it was.
    QString mount(const QString &at, const QString &mountOptions);
    // Cut off (unless cut already) and mounted again as the device holds it.
    bool cutAndMountAgain(bool cutAlready);
};

// Written as most programs save: no flush, the bytes left to the system.
// With flushed, the way a careful program saves (fsync before close).
bool saveFile(const QString &path, const QByteArray &content, bool flushed);

// Moved as a program moves between two drives: copied onto the target (no
// flush, the bytes left to the system) and unlinked at the source; a
// folder with everything in it.
bool moveAcrossDrives(const QString &from, const QString &to);
