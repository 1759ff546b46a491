/*
 * Gives a test a fresh loop disk mounted at a folder, and writes and moves files the way ordinary
 * programs do. mount() makes an images folder, builds a LoopDisk in it and mounts it fresh; it
 * keeps the device, folder and options so that cutAndMountAgain() can mount the same device again
 * with the same options. saveFile() flushes only when it is asked to, so what it writes can be
 * lost by a cut. moveAcrossDrives() builds on saveFile() without flushing.
 */
#include "support/mounteddisk.h"

#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

MountedDisk::~MountedDisk()
{
    // folder is set only after mountFresh gave a device, so a failed mount leaves nothing to
    // unmount. The body runs before the disk member is destroyed, so this unmount comes before the
    // LoopDisk undoes its attaches.
    if (!folder.isEmpty())
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

QString MountedDisk::mount(const QString &at, const QString &mountOptions)
{
    // The count runs across all calls, so each disk asks for a folder of another name: "sent-1",
    // then "sent-2", and so on.
    static int made = 0;
    const QString images = TestEnvironment::instance()->makeFolder(QStringLiteral("sent-%1").arg(++made));
    disk = std::make_unique<LoopDisk>(images + QStringLiteral("/disk.img"));
    // Kept before mounting, so that a later mount after a cut uses the same options.
    options = mountOptions;
    QString why;
    if (!QDir().mkpath(at))
        return QStringLiteral("cannot make the mount point");
    device = disk->mountFresh(at, why, options);
    if (device.isEmpty())
        return why;
    folder = at;
    return QString();
}

bool MountedDisk::cutAndMountAgain(bool cutAlready)
{
    const QByteArray at = QFile::encodeName(folder);
    // Short-circuit order: the cut (skipped when cutAlready), then a plain unmount with no flags,
    // then a mount of the same device. The first step that fails stops the rest and gives false.
    return (cutAlready || LoopDisk::cutOff(folder)) && ::umount2(at.constData(), 0) == 0
           && disk->mount(device, folder, options);
}

bool saveFile(const QString &path, const QByteArray &content, bool flushed)
{
    QDir().mkpath(QFileInfo(path).path());
    // O_TRUNC replaces whatever the file held.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure. fsync runs only when flushed, so an unflushed save leaves
    // the bytes in memory, where cutOff() can lose them.
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size()
                         && (!flushed || ::fsync(fd) == 0);
    // The descriptor is closed even after a failed write, and the result needs both the write and
    // the close to succeed.
    return ::close(fd) == 0 && written;
}

bool moveAcrossDrives(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    if (source.isDir()) {
        if (!QDir().mkpath(to))
            return false;
        const QStringList names = QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &name : names) {
            if (!moveAcrossDrives(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        }
        // rmdir only succeeds once every entry, hidden ones included, has moved out, so a failure
        // partway leaves the entries split between source and target.
        return QDir().rmdir(from);
    }
    QFile file(from);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    file.close();
    // The source is removed only after the copy was written. Neither step is flushed.
    return saveFile(to, content, false) && QFile::remove(from);
}
