/*
 * Answers two questions about the volume under a path, each starting from the nearest existing
 * folder. Free space comes from statvfs. Fixedness comes from the mount's file system type,
 * checked against network and pseudo lists, and then from the block device's removable flag in
 * /sys.
 */
#include "platform/diskspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <sys/statvfs.h>

namespace platform {

namespace {

// The path itself when it exists, else its closest existing ancestor.
QString nearestExistingFolder(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    QString current = QDir::cleanPath(path);
    // For example, "/home/u/new/f.txt", where only /home/u exists, climbs through /home/u/new to
    // /home/u. If the root is reached without an existing entry, the result is empty.
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            return QString();
        current = parent;
    }
    return current;
}

bool readFlag(const QString &file)
{
    QFile flag(file);
    // True only for a readable file whose trimmed content is exactly "1".
    return flag.open(QIODevice::ReadOnly) && flag.readAll().trimmed() == "1";
}

// /sys knows whether a block device is removable; a partition asks its disk.
bool isRemovableDevice(const QByteArray &device)
{
    if (!device.startsWith("/dev/"))
        return false;
    // The canonical path resolves device aliases to the real node, so "/dev/sda1" yields the name
    // "sda1".
    const QString name = QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath().section('/', -1);
    const QString node = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    if (node.isEmpty())
        return false;
    // A partition's node sits inside its disk's node, and only the disk carries the removable
    // flag.
    if (QFileInfo::exists(node + QStringLiteral("/partition")))
        return readFlag(node + QStringLiteral("/../removable"));
    return readFlag(node + QStringLiteral("/removable"));
}

bool isNetworkFileSystem(const QByteArray &type)
{
    static const QList<QByteArray> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph",
        "glusterfs", "fuse.sshfs", "fuse.rclone", "davfs", "fuse.davfs2"};
    return network.contains(type);
}

// Kernel views that hold no user files at all.
bool isPseudoFileSystem(const QByteArray &type)
{
    static const QList<QByteArray> pseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "debugfs", "securityfs",
        "pstore", "bpf", "tracefs", "autofs", "fusectl", "configfs", "mqueue", "hugetlbfs"};
    return pseudo.contains(type);
}

} // namespace

qint64 freeBytesForUser(const QString &path)
{
    const QString folder = nearestExistingFolder(path);
    if (folder.isEmpty())
        return -1;
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    // f_bavail counts blocks free to unprivileged users. For example, 1000 blocks × 4096 bytes
    // gives 4096000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool isFixedDisk(const QString &path)
{
    const QString folder = nearestExistingFolder(path);
    if (folder.isEmpty())
        return false;
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return false;
    const QByteArray type = storage.fileSystemType();
    if (isNetworkFileSystem(type) || isPseudoFileSystem(type))
        return false;
    // A device name outside /dev counts as not removable.
    return !isRemovableDevice(storage.device());
}

} // namespace platform
