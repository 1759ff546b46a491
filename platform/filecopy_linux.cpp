/*
 * Copies one regular file into a newly created one through raw descriptors. copyFileContents
 * checks the source, creates the target exclusively, and runs copyChunks (read and writeAll in
 * turn), then finishTarget on the still open target. Descriptor closes whatever is still open on
 * every return, and any failure after the target exists unlinks it.
 */
#include "platform/filecopy.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

const size_t kChunkSize = 256 * 1024;

class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }
    // Clears fd first so the destructor won't close it a second time; the result is checked
    // because close can report a failed write.
    bool close()
    {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }

private:
    int fd;
};

// A short write advances data and writes the rest; a return of 0 counts as failure so the loop
// cannot spin.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool copyChunks(int in, int out, const bool *cancel)
{
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        // Checked before every read, so a cancel stops the copy at the next chunk boundary.
        if (isCancelRequested(cancel))
            return false;
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(out, buffer.data(), size_t(got)))
            return false;
    }
}

bool finishTarget(int out, const struct stat &source)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source.st_mtim;
    // Example: a source mode of 04755 becomes 0755, and UTIME_OMIT leaves the access time alone.
    return ::fchmod(out, source.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) == 0
           && ::futimens(out, times) == 0;
}

} // namespace

bool copyFileContents(const QString &from, const QString &to, const bool *cancel)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (source.isEmpty() || target.isEmpty())
        return false;

    // Non-blocking, so that a named pipe in a tree is refused below instead
    // of waiting for ever for a writer; reads of a regular file are unchanged.
    Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    // fstat goes through the open descriptor, so the type check and the copy concern the same
    // file.
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (isCancelRequested(cancel))
        return false;

    Descriptor out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        return false;
    const bool copied = copyChunks(in.get(), out.get(), cancel) && finishTarget(out.get(), info);
    // out.close() is evaluated first, so the target is closed even when copying failed.
    if (out.close() && copied)
        return true;
    // We created the target ourselves (O_EXCL), so removing it touches
    // nothing that was there before.
    ::unlink(target.constData());
    return false;
}

} // namespace platform
