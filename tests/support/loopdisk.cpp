/*
 * Makes file-backed disks for tests. make() creates a sparse 1 GiB image and formats it with
 * mkfs.<kind>. attach() and attachAt() tie the image to loop devices through losetup and record
 * each device, and the destructor detaches every recorded device. mount() mounts a device with
 * kind as the file system type, and mountFresh() chains make, attach and mount. flush() and
 * cutOff() act on a mounted folder: the first syncs its file system, and the second sends the
 * shutdown request.
 */
#include "support/loopdisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Waits at most 60 seconds. It returns nullopt on a timeout, a crash or a nonzero exit. Otherwise
// it returns stdout trimmed, e.g. "/dev/loop3\n" becomes "/dev/loop3".
std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace

LoopDisk::LoopDisk(const QString &image, const QString &kind) : image(image), kind(kind) {}

LoopDisk::~LoopDisk()
{
    // Every device still recorded is detached, and the result is ignored.
    for (const QString &device : std::as_const(devices))
        QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
}

bool LoopDisk::make()
{
    // mkfs.xfs wants 300 MB at least, and a download keeps a margin free
    // (500 MiB) beside what it writes; the file stays sparse.
    const bool xfs = kind == QLatin1String("xfs");
    QFile file(image);
    // The comma expression closes the file before mkfs reads the image. Any kind other than xfs
    // gets -F.
    return file.open(QIODevice::WriteOnly) && file.resize(qint64(1024) * 1024 * 1024)
           && (file.close(), true)
           && run(QStringLiteral("mkfs.") + kind, {QStringLiteral("-q"), xfs ? QStringLiteral("-f") : QStringLiteral("-F"), image})
                  .has_value();
}

QString LoopDisk::attach()
{
    // "-f --show" takes the first free device and prints its name. Empty output is not recorded
    // but is still returned, as an empty string.
    const std::optional<QString> device = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
    if (device && !device->isEmpty())
        devices.append(*device);
    return device.value_or(QString());
}

bool LoopDisk::attachAt(const QString &device)
{
    if (!run(QStringLiteral("losetup"), {device, image}))
        return false;
    devices.append(device);
    return true;
}

bool LoopDisk::detach(const QString &device)
{
    if (!run(QStringLiteral("losetup"), {QStringLiteral("-d"), device}))
        return false;
    // Removing the device from the list keeps the destructor from detaching it a second time.
    devices.removeAll(device);
    return true;
}

bool LoopDisk::mount(const QString &device, const QString &folder, const QString &options) const
{
    const QByteArray data = options.toLatin1();
    // Empty options are passed as a null pointer rather than an empty string.
    return ::mount(QFile::encodeName(device).constData(), QFile::encodeName(folder).constData(),
                   kind.toLatin1().constData(), 0, data.isEmpty() ? nullptr : data.constData())
           == 0;
}

QString LoopDisk::mountFresh(const QString &folder, QString &why, const QString &options)
{
    // why is set only on failure, and an empty device is returned then.
    if (!make()) {
        why = QStringLiteral("no %1 image can be made here").arg(kind);
        return QString();
    }
    const QString device = attach();
    // A device that attached but failed to mount stays recorded, so the destructor still detaches
    // it.
    if (device.isEmpty() || !mount(device, folder, options)) {
        why = QStringLiteral("no loop device can be mounted here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return QString();
    }
    // Removes the empty lost+found that mkfs leaves, so the folder starts empty.
    QDir(folder).rmdir(QStringLiteral("lost+found"));
    return device;
}

namespace {

// The shutdown request of ext4 and xfs (one number for both), and its way
// that flushes nothing, not even the journal.
constexpr unsigned long kShutDown = _IOR('X', 125, __u32);
constexpr __u32 kShutDownWithoutFlush = 2;

} // namespace

bool LoopDisk::flush(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs writes out the whole file system that holds folder. The descriptor is closed on both
    // outcomes.
    const bool flushed = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return flushed;
}

bool LoopDisk::cutOff(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    __u32 how = kShutDownWithoutFlush;
    // Returns false when folder cannot be opened or the request fails.
    const bool cut = fd >= 0 && ::ioctl(fd, kShutDown, &how) == 0;
    if (fd >= 0)
        ::close(fd);
    return cut;
}
