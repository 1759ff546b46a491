#include "platform/folderidentity.h"

#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kMarkerAttribute[] = "user.tavocloud.folder";
constexpr char kMarkerFile[] = ".tcmark";
// 16 random bytes as hex; anything else found there is no marker of ours.
constexpr int kMarkerLength = 32;

std::atomic_bool fileSystemIdHidden{false};
std::atomic<quint64> simulatedKind{0};

class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }

private:
    int fd;
};

quint64 fileSystemId(const struct statfs &info)
{
    int parts[2];
    static_assert(sizeof parts == sizeof info.f_fsid, "f_fsid is two ints");
    std::memcpy(parts, &info.f_fsid, sizeof parts);
    return (quint64(quint32(parts[0])) << 32) | quint64(quint32(parts[1]));
}

// The id a file system without one of its own gives: the device number
// (encoded as stat gives it) as two ints, its low half first, read as
// fileSystemId reads them.
quint64 deviceNumberAsId(quint64 device)
{
    return (quint64(quint32(device)) << 32) | quint64(quint32(device >> 32));
}

bool isMarker(const QByteArray &text)
{
    if (text.size() != kMarkerLength)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The marker of the folder open as fd; empty when it has none or it cannot
// be read (the attribute needs a descriptor that is not O_PATH).
QByteArray readMarker(int fd)
{
    const Descriptor readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() < 0)
        return QByteArray();
    char buffer[kMarkerLength + 1];
    const ssize_t length = ::fgetxattr(readable.get(), kMarkerAttribute, buffer, sizeof buffer);
    if (length > 0) {
        const QByteArray text(buffer, int(length));
        return isMarker(text) ? text : QByteArray();
    }
    const Descriptor file(::openat(fd, kMarkerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return QByteArray();
    const ssize_t read = ::read(file.get(), buffer, sizeof buffer);
    if (read < kMarkerLength)
        return QByteArray();
    const QByteArray text(buffer, kMarkerLength);
    return isMarker(text) ? text : QByteArray();
}

} // namespace

bool FolderIdentity::hasDiskId() const
{
    // Either order of the two halves: the kernel's helpers and older file
    // systems do not agree on it.
    const quint64 swapped = (fileSystem << 32) | (fileSystem >> 32);
    return fileSystem != 0 && fileSystem != deviceNumberAsId(device) && swapped != deviceNumberAsId(device);
}

bool FolderIdentity::operator==(const FolderIdentity &other) const
{
    if (inode != other.inode)
        return false;
    if (bornNs != 0 && other.bornNs != 0 && bornNs != other.bornNs)
        return false;
    // The disk's own id tells the disk under any device number, and another
    // disk whatever else is alike (a copy with the marker).
    const bool diskIds = hasDiskId() && other.hasDiskId();
    if (diskIds && fileSystem != other.fileSystem)
        return false;
    // A marked folder is the folder holding that marker, whatever the drive.
    if (!marker.isEmpty() || !other.marker.isEmpty())
        return marker == other.marker;
    // Never marked: as far as the kernel tells. An id that is only the
    // device number, or none, leaves the device number, never alone (the
    // inode and birth time above).
    if (diskIds)
        return true;
    return device == other.device
           && (fileSystem == other.fileSystem || fileSystem == 0 || other.fileSystem == 0);
}

bool FolderIdentity::names(const FolderIdentity &seen) const
{
    if (!marker.isEmpty() || seen.marker.isEmpty())
        return *this == seen;
    FolderIdentity unmarked = seen;
    unmarked.marker.clear();
    return *this == unmarked;
}

FolderIdentity identityOfFolder(int fd)
{
    FolderIdentity identity;
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        return identity;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    struct statfs disk;
    if (::fstatfs(fd, &disk) == 0) {
        identity.fileSystem = fileSystemIdHidden ? 0 : fileSystemId(disk);
        identity.fileSystemType = quint64(quint32(disk.f_type));
        if (const quint64 kind = simulatedKind) {
            identity.fileSystemType = kind;
            identity.fileSystem = fileSystemIdHidden ? 0 : deviceNumberAsId(identity.device);
        }
    }
    struct statx extra;
    // A simulated kind keeps no birth time, as f2fs made without its extra
    // inode attributes (the default) keeps none.
    if (simulatedKind == 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extra) == 0
        && (extra.stx_mask & STATX_BTIME))
        identity.bornNs = qint64(extra.stx_btime.tv_sec) * 1000000000 + extra.stx_btime.tv_nsec;
    identity.marker = readMarker(fd);
    return identity;
}

FolderIdentity identityOfPath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return FolderIdentity();
    // One descriptor for every look, so that they all see the same folder.
    const Descriptor fd(::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return identityOfFolder(fd.get());
}

bool markFolder(int fd)
{
    if (!readMarker(fd).isEmpty())
        return true;
    const QByteArray marker = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
                              + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    const Descriptor readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() >= 0
        && ::fsetxattr(readable.get(), kMarkerAttribute, marker.constData(), size_t(marker.size()), XATTR_CREATE) == 0)
        return true;
    if (errno == EEXIST)
        return !readMarker(fd).isEmpty();
    // No extended attributes here (FAT, exFAT, some FUSE file systems): a
    // file, never over one that stands there.
    const Descriptor file(::openat(fd, kMarkerFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return !readMarker(fd).isEmpty();
    const QByteArray line = marker + '\n';
    if (::write(file.get(), line.constData(), size_t(line.size())) != line.size() || ::fsync(file.get()) != 0) {
        ::unlinkat(fd, kMarkerFile, 0);
        return false;
    }
    return true;
}

FolderIdentity markFolderAt(const QString &path, const FolderIdentity *expected)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return FolderIdentity();
    const Descriptor fd(::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (expected && identityOfFolder(fd.get()) != *expected)
        return FolderIdentity();
    markFolder(fd.get());
    return identityOfFolder(fd.get());
}

QString folderMarkerName()
{
    return QString::fromLatin1(kMarkerFile);
}

void setFileSystemIdHidden(bool hidden)
{
    fileSystemIdHidden = hidden;
}

void setFileSystemKindSimulated(quint64 type)
{
    simulatedKind = type;
}

} // namespace platform
