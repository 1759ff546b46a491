/*
 * Helpers for tests that mount drives inside a sync folder. Free functions enter a private mount
 * namespace, tell whether a path is a mount root, build the test rows and run a first sync pass.
 * Two fixtures then mount something into the sync folder and undo it when they are destroyed.
 * BoundFolderM bind-mounts a sibling folder onto M. DriveAtNas mounts one of two loop disks or
 * bound folders at a chosen point, and can swap between them. Each fixture reports why setup
 * failed in its failure string, and an empty string means the mount is in place.
 */
#include "support/innerdrive.h"

#include "store/registeredmounts.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

bool enterOwnMountNamespace()
{
    // If unshare fails, the mount is not tried. Making "/" recursively private keeps the mounts
    // made afterwards from propagating out of this namespace.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool isMountPoint(const QString &path)
{
    // Both the mask bit and the attribute bit must be set. A kernel that does not report
    // STATX_ATTR_MOUNT_ROOT leaves the mask bit clear, so the answer is false. AT_SYMLINK_NOFOLLOW
    // judges a symlink at path itself, not its target.
    struct statx info;
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) == 0
           && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

QString passText(const SyncManager &engine)
{
    return QStringLiteral("code %1 %2").arg(engine.result.code).arg(engine.result.message);
}

QStringList recordedFolders(SyncBench &bench)
{
    QStringList folders;
    for (const RegisteredMounts::Mount &mount : RegisteredMounts::recorded(bench.root()))
        folders.append(mount.folder);
    // Sorting lets a test compare the result with a fixed list, whatever order the mounts were
    // recorded in.
    folders.sort();
    return folders;
}

QString syncedOnce(SyncBench &bench, const QString &tree)
{
    // initEngine runs only after makeBoth succeeds. A successful pass returns an empty string.
    if (!bench.makeBoth(tree) || !bench.initEngine())
        return QStringLiteral("the bench could not be made");
    bench.engine().historyCatchUpWaitMs = 0;
    if (!bench.engine().sync(false, true, true))
        return QStringLiteral("first pass: ") + passText(bench.engine());
    return QString();
}

void addDriveAndWayRows()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("full");
    // This gives 2 × 2 = 4 rows, e.g. "loop drive (history)" with drive "loop" and full false.
    for (const char *drive : {"bind", "loop"}) {
        for (bool full : {false, true})
            QTest::addRow("%s drive (%s)", drive, full ? "full walk" : "history") << QString::fromLatin1(drive) << full;
    }
}

BoundFolderM::BoundFolderM(SyncBench &bench) : point(QFile::encodeName(bench.localPath(QStringLiteral("M"))))
{
    // The source sits beside the sync folder root, e.g. root "/t/sync" gives "/t/sync-mounted".
    const QString source = bench.root() + QStringLiteral("-mounted");
    if (!QDir().mkpath(source) || !QDir().mkpath(bench.localPath(QStringLiteral("M"))))
        failure = QStringLiteral("cannot make the folders");
    else if (::mount(QFile::encodeName(source).constData(), point.constData(), nullptr, MS_BIND, nullptr) != 0)
        failure = QStringLiteral("no bind mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
}

BoundFolderM::~BoundFolderM()
{
    // Unmounting only happens when the constructor mounted. MNT_DETACH detaches even while the
    // mount is busy.
    if (failure.isEmpty())
        ::umount2(point.constData(), MNT_DETACH);
}

// The static counter gives each fixture its own image folder, "nas-1", "nas-2" and so on. This
// holds within one program run.
DriveAtNas::DriveAtNas(SyncBench &bench, const QString &kind, const QString &folder)
    : kind(kind), point(bench.localPath(folder)),
      images(TestEnvironment::instance()->makeFolder(QStringLiteral("nas-%1").arg(++made))),
      first(images + QStringLiteral("/first.img")), second(images + QStringLiteral("/second.img"))
{
    if (!QDir().mkpath(point)) {
        failure = QStringLiteral("cannot make the mount point");
    } else if (kind == QLatin1String("loop")) {
        // attach is still tried after a failed make. The failure text stays the first one, because
        // the check below only writes into an empty failure.
        if (!first.make() || !second.make())
            failure = QStringLiteral("no ext4 image can be made here");
        firstDevice = first.attach();
        secondDevice = second.attach();
        if (failure.isEmpty() && (firstDevice.isEmpty() || secondDevice.isEmpty()))
            failure = QStringLiteral("no loop device here");
    } else if (!QDir().mkpath(images + QStringLiteral("/first")) || !QDir().mkpath(images + QStringLiteral("/second"))) {
        failure = QStringLiteral("cannot make the folders");
    }
    // The constructor leaves the first drive mounted.
    if (failure.isEmpty() && !mount(true))
        failure = QStringLiteral("no mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
}

bool DriveAtNas::mount(bool theFirst)
{
    const QByteArray at = QFile::encodeName(point);
    if (kind == QLatin1String("loop")) {
        mounted = theFirst ? first.mount(firstDevice, point) : second.mount(secondDevice, point);
        // mkfs leaves lost+found on a fresh disk. rmdir removes it only while it is empty, so the
        // drive starts without that folder.
        QDir(point).rmdir(QStringLiteral("lost+found"));
    } else {
        const QString source = images + (theFirst ? QStringLiteral("/first") : QStringLiteral("/second"));
        // The bind kind swaps between the two folders under images, the way the loop kind swaps
        // between the two disks.
        mounted = ::mount(QFile::encodeName(source).constData(), at.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    return mounted;
}

bool DriveAtNas::unmount()
{
    // Returns true when nothing is mounted, including when nothing was. A failed umount2 keeps
    // mounted set and returns false.
    if (mounted && ::umount2(QFile::encodeName(point).constData(), MNT_DETACH) == 0)
        mounted = false;
    return !mounted;
}
