#include "sync/syncfolderfiles.h"

#include "common/utility.h"
#include "platform/regularfile.h"
#include "store/filehasher.h"
#include "sync/localstate.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

namespace {

// A name for one entry moved aside, new each time.
QString asideName()
{
    return QStringLiteral("aside-%1").arg(QRandomGenerator::global()->generate() & 0x7fffffff, 7, 36,
                                          QLatin1Char('0'));
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).path();
}

} // namespace

// One entry moved aside by a guarded step, until it is removed or goes back.
struct SyncFolderFiles::Aside
{
    QString origin;        // where it stood
    QString folder;        // the ".tctemp" it went into (empty: a name given by the caller)
    QString path;          // where it is now
    bool madeFolder = false;
    platform::EntryStamp stamp;   // as it is now
    bool asDecided = false;
};

SyncFolderFiles::SyncFolderFiles(const QString &rootPath)
    : rootPath(rootPath)
{
}

const platform::ConfinedFolder &SyncFolderFiles::folder() const
{
    const QString wanted = rootPath.isEmpty() ? QString() : QDir::cleanPath(rootPath);
    if (wanted.isEmpty()) {
        confined.close();
    } else if (!confined.isOpen() || confined.path() != wanted) {
        if (holding && !held.isValid()) {
            confined.close();
        } else if (!confined.open(wanted)) {
            if (!openFailureLogged)
                qWarning("sync folder cannot be opened: %s", wanted.toUtf8().constData());
            openFailureLogged = true;
        } else if (holding && confined.identity() != held) {
            // Another folder took the path since the pass began: nothing of
            // the pass goes there.
            qWarning("sync folder replaced during the pass: %s", wanted.toUtf8().constData());
            confined.close();
        }
    }
    return confined;
}

void SyncFolderFiles::reopen()
{
    confined.close();
    refused.clear();
    openFailureLogged = false;
    holding = false;
    held = platform::FolderIdentity();
}

void SyncFolderFiles::holdTo(const platform::FolderIdentity &registered)
{
    holding = true;
    held = registered;
    if (confined.isOpen() && confined.identity() != held)
        confined.close();
}

bool SyncFolderFiles::leadsInside(const QString &path) const
{
    return folder().leadsInside(path);
}

bool SyncFolderFiles::isMountPoint(const QString &path) const
{
    return folder().isMountPoint(path);
}

bool SyncFolderFiles::renamed(bool done, const QString &from, const QString &to) const
{
    crossedMount = false;
    if (done || (errno != EXDEV && errno != EBUSY))
        return noted(done, to);
    // The kernel says EXDEV for a way out and for a rename across a mount
    // alike; both ends' folders leading inside leaves only the mount. A
    // mount point itself does not move (EBUSY).
    const int saved = errno;
    const platform::ConfinedFolder &at = folder();
    if (saved == EXDEV)
        crossedMount = at.leadsInside(QFileInfo(from).path()) && at.leadsInside(QFileInfo(to).path());
    else
        crossedMount = at.isMountPoint(from);
    errno = saved;
    return crossedMount ? false : noted(false, to);
}

bool SyncFolderFiles::noted(bool done, const QString &path) const
{
    if (!done && platform::ConfinedFolder::leadsOutside(errno) && !refused.contains(path)) {
        const int saved = errno;
        refused.insert(path);
        qWarning("refused: the way to %s leads out of the sync folder", path.toUtf8().constData());
        errno = saved;
    }
    return done;
}

int SyncFolderFiles::openForReading(const QString &path, bool followLink) const
{
    const int fd = folder().openForReading(path, followLink);
    noted(fd >= 0, path);
    return fd;
}

int SyncFolderFiles::openForWriting(const QString &path, WriteMode mode) const
{
    const int fd = folder().openForWriting(path, mode);
    noted(fd >= 0, path);
    return fd;
}

bool SyncFolderFiles::removeFile(const QString &path) const
{
    return noted(folder().removeFile(path), path);
}

bool SyncFolderFiles::setModificationTime(const QString &path, qint64 secondsSinceEpoch) const
{
    return noted(folder().setModificationTime(path, secondsSinceEpoch), path);
}

bool SyncFolderFiles::removeEmptyFolder(const QString &path) const
{
    const platform::ConfinedFolder &at = folder();
    return noted(inWritableFolder(parentOf(path), [&]() { return at.removeEmptyFolder(path); }), path);
}

bool SyncFolderFiles::removeTree(const QString &path) const
{
    return noted(folder().removeTree(path), path);
}

bool SyncFolderFiles::rename(const QString &from, const QString &to) const
{
    return renamed(folder().rename(from, to, false), from, to);
}

bool SyncFolderFiles::makeFolder(const QString &path) const
{
    return noted(folder().makeFolder(path), path);
}

platform::FolderEntry SyncFolderFiles::lookAt(const QString &path) const
{
    return folder().lookAt(path);
}

bool SyncFolderFiles::canRead(const QString &path) const
{
    const int fd = openForReading(path, true);
    platform::closeDescriptor(fd);
    return fd >= 0;
}

bool SyncFolderFiles::inWritableFolder(const QString &folderPath, const std::function<bool()> &step) const
{
    if (step())
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    // Renaming and removing an entry take write access to its folder, not
    // to the entry; a folder has no other names, so lending it the owner's
    // write bit for a moment reaches nothing else.
    const platform::ConfinedFolder &at = folder();
    unsigned previousMode = 0;
    if (!at.addOwnerWrite(at.relative(folderPath), &previousMode)) {
        errno = EACCES;
        return false;
    }
    const bool done = step();
    const int saved = errno;
    at.setPermissionBits(at.relative(folderPath), previousMode);
    errno = saved;
    return done;
}

bool SyncFolderFiles::moveAside(const LocalState &decided, const QString &to, Aside &aside) const
{
    const platform::ConfinedFolder &at = folder();
    const QString parent = parentOf(decided.path);
    aside.origin = decided.path;
    // What stands at the name now, as the decision looked at it, and the
    // entry itself: the rename below must move exactly that one.
    const platform::FolderEntry seen = at.lookAt(decided.path);
    const platform::EntryStamp before = at.stampOf(decided.path);
    if (!before.exists) {
        if (errno != EXDEV && errno != EACCES)
            errno = ENOENT;
        return noted(false, decided.path);
    }
    if (before.isFolder) {
        errno = EISDIR;
        return false;
    }
    if (to.isEmpty()) {
        aside.folder = joinPath(parent, QStringLiteral(".tctemp"));
        const platform::FolderEntry there = at.lookAt(aside.folder);
        if (!there.exists) {
            aside.madeFolder = inWritableFolder(parent, [&]() { return at.makeFolder(aside.folder); });
            if (!aside.madeFolder && errno != EEXIST)
                return noted(false, aside.folder);
        } else if (there.isLink || !there.isDirectory) {
            errno = ENOTDIR;
            return false;
        }
    }
    bool moved = false;
    for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
        aside.path = to.isEmpty() ? joinPath(aside.folder, asideName()) : to;
        moved = inWritableFolder(parent, [&]() { return at.rename(decided.path, aside.path, false); });
        if (!moved && (errno != EEXIST || !to.isEmpty()))
            break;
    }
    if (!moved) {
        const int saved = errno;
        endAside(aside);
        errno = saved;
        return noted(false, decided.path);
    }
    aside.stamp = at.stampOf(aside.path);
    // The rename moves the change time of what it moved; the look before
    // it is what the decision is compared with, and the entry moved must
    // be that one, with the size and time it had.
    aside.asDecided = aside.stamp.sameFile(before) && aside.stamp.size == before.size
                      && aside.stamp.modifiedNs == before.modifiedNs
                      && LocalState::from(decided.path, seen).sameAs(decided);
    if (!aside.asDecided && aside.stamp.isRegular && aside.stamp.size == decided.size && !decided.hash.isEmpty()
        && hasher) {
        // Only what leaves the bytes may differ: the bytes tell.
        const QString bytes = hasher->sha1Hex(aside.path, -1, 5);
        aside.asDecided = !bytes.isEmpty() && bytes.compare(decided.hash, Qt::CaseInsensitive) == 0;
    }
    return true;
}

QString SyncFolderFiles::putBack(const Aside &aside, bool asConflict) const
{
    const platform::ConfinedFolder &at = folder();
    const QString parent = parentOf(aside.origin);
    if (!asConflict && inWritableFolder(parent, [&]() { return at.rename(aside.path, aside.origin, false); }))
        return aside.origin;
    const QString name = conflictNameOf ? conflictNameOf(aside.origin) : QString();
    const QString kept = name.isEmpty() ? QString() : joinPath(parent, name);
    if (!kept.isEmpty() && inWritableFolder(parent, [&]() { return at.rename(aside.path, kept, false); }))
        return kept;
    qWarning("kept aside: %s stays as %s", aside.origin.toUtf8().constData(), aside.path.toUtf8().constData());
    return QString();
}

void SyncFolderFiles::endAside(const Aside &aside) const
{
    // Only a folder this step made, and only when it is empty again.
    if (aside.madeFolder)
        inWritableFolder(parentOf(aside.folder), [&]() { return folder().removeEmptyFolder(aside.folder); });
}

SyncFolderFiles::Step SyncFolderFiles::removeAsDecided(const LocalState &decided) const
{
    if (!decided.exists)
        return lookAt(decided.path).exists ? Step::Kept : Step::Done;
    Aside aside;
    if (!moveAside(decided, QString(), aside))
        return errno == ENOENT ? Step::Done : Step::Failed;
    Step step = Step::Kept;
    if (aside.asDecided) {
        if (folder().removeFile(aside.path)) {
            step = Step::Done;
        } else {
            const int saved = errno;
            putBack(aside, false);
            errno = saved;
            step = Step::Failed;
        }
    } else {
        qWarning("changed since it was looked at, kept: %s", decided.path.toUtf8().constData());
        putBack(aside, false);
    }
    endAside(aside);
    return step;
}

bool SyncFolderFiles::landAtFreeName(const QString &arrived, const QString &path, QString *keptAs) const
{
    const platform::ConfinedFolder &at = folder();
    const QString parent = parentOf(path);
    const auto land = [&]() { return inWritableFolder(parent, [&]() { return at.rename(arrived, path, false); }); };
    if (land())
        return true;
    if (errno != EEXIST)
        return noted(false, path);
    // Made at the name since the decision: the user's, kept beside.
    const platform::EntryStamp there = at.stampOf(path);
    if (there.isFolder) {
        errno = EISDIR;
        return false;
    }
    const QString name = conflictNameOf ? conflictNameOf(path) : QString();
    const QString kept = name.isEmpty() ? QString() : joinPath(parent, name);
    if (kept.isEmpty() || !inWritableFolder(parent, [&]() { return at.rename(path, kept, false); }))
        return noted(false, path);
    qWarning("made since it was looked at, kept as %s", kept.toUtf8().constData());
    if (keptAs)
        *keptAs = kept;
    return land();
}

bool SyncFolderFiles::landAsDecided(const QString &arrived, const LocalState &decided, QString *keptAs) const
{
    if (!decided.exists)
        return landAtFreeName(arrived, decided.path, keptAs);
    Aside aside;
    if (!moveAside(decided, QString(), aside)) {
        if (errno != ENOENT)
            return false;
        return landAtFreeName(arrived, decided.path, keptAs);
    }
    if (!aside.asDecided) {
        const QString kept = putBack(aside, true);
        if (kept.isEmpty()) {
            putBack(aside, false);
            endAside(aside);
            errno = EEXIST;
            return false;
        }
        qWarning("changed since it was looked at, kept as %s", kept.toUtf8().constData());
        if (keptAs)
            *keptAs = kept;
        endAside(aside);
        return landAtFreeName(arrived, decided.path, keptAs);
    }
    const bool landed = landAtFreeName(arrived, decided.path, keptAs);
    const int saved = errno;
    if (landed)
        folder().removeFile(aside.path);
    else
        putBack(aside, false);
    endAside(aside);
    errno = saved;
    return landed;
}

SyncFolderFiles::Step SyncFolderFiles::takeAsDecided(const LocalState &decided, const QString &to) const
{
    if (!decided.exists) {
        errno = ENOENT;
        return Step::Failed;
    }
    Aside aside;
    if (!moveAside(decided, to, aside))
        return Step::Failed;
    // Written next: only a plain file whose one name was the user's path.
    if (aside.asDecided && aside.stamp.isRegular && aside.stamp.links == 1)
        return Step::Done;
    qWarning("not taken over, kept: %s", decided.path.toUtf8().constData());
    putBack(aside, false);
    return Step::Kept;
}

bool SyncFolderFiles::stillAsDecided(const LocalState &decided) const
{
    const LocalState now = LocalState::of(*this, decided.path);
    if (now.sameAs(decided))
        return true;
    if (!now.exists || !decided.exists || now.size != decided.size || decided.hash.isEmpty() || !hasher)
        return false;
    const platform::EntryStamp stamp = folder().stampOf(decided.path);
    if (!stamp.isRegular)
        return false;
    const QString bytes = hasher->sha1Hex(decided.path, -1, 5);
    return !bytes.isEmpty() && bytes.compare(decided.hash, Qt::CaseInsensitive) == 0;
}
