/*
 * Moves entries without replacing them. A function installed by setMoveFunction takes precedence;
 * otherwise systemMove tries renameat2 with RENAME_NOREPLACE and falls back to a check followed by
 * rename.
 */
#include "platform/filemove.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace platform {

namespace {

MoveFunction &moveOverride()
{
    // A function-local static, created on first use.
    static MoveFunction function;
    return function;
}

MoveResult fromError(int error)
{
    return error == EXDEV ? MoveResult::OtherDevice : MoveResult::Failed;
}

MoveResult systemMove(const QByteArray &source, const QByteArray &target)
{
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return MoveResult::Moved;
    // EINVAL or ENOSYS means the flag is not supported here; EEXIST and the rest map through
    // fromError.
    if (errno != EINVAL && errno != ENOSYS)
        return fromError(errno);
    // A file system without RENAME_NOREPLACE: check first. The window
    // between the check and the rename is the best such a system allows.
    struct stat existing;
    // lstat, so a dangling link at the target counts as taken; any error other than ENOENT also
    // refuses.
    if (::lstat(target.constData(), &existing) == 0 || errno != ENOENT)
        return MoveResult::Failed;
    if (::rename(source.constData(), target.constData()) == 0)
        return MoveResult::Moved;
    return fromError(errno);
}

} // namespace

MoveResult moveWithoutReplacing(const QString &from, const QString &to)
{
    if (moveOverride())
        return moveOverride()(from, to);
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (source.isEmpty() || target.isEmpty())
        return MoveResult::Failed;
    return systemMove(source, target);
}

void setMoveFunction(MoveFunction function)
{
    moveOverride() = std::move(function);
}

} // namespace platform
