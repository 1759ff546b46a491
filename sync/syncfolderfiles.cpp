#include "sync/syncfolderfiles.h"

#include "common/utility.h"
#include "platform/regularfile.h"
#include "store/filehasher.h"
#include "sync/asiderecord.h"
#include "sync/localstate.h"

#include <QDir>
#include <QFileInfo>

#include <QFile>

#include <cerrno>
#include <fcntl.h>

namespace {

QString parentOf(const QString &path)
{
    return QFileInfo(path).path();
}

qint64 millisecondsOf(qint64 ns)
{
    return ns / 1000000;
}

// Closes the held entry at the end of the step.
struct OpenEntry
{
    int fd = -1;
    ~OpenEntry() { platform::closeDescriptor(fd); }
};

} // namespace

// The entry a guarded step decided on, held from its look to its act.
struct SyncFolderFiles::Held
{
    QString path;                 // the decided path, for logs and hooks
    platform::HeldFolder folder;  // its folder, open
    QByteArray name;              // its name there
    QByteArray asideName;         // once moved aside
    AsideEntry aside;             // as recorded before the move
    OpenEntry entry;
    platform::EntryStamp stamp;   // of the open entry, as compared
};

SyncFolderFiles::SyncFolderFiles(const QString &rootPath)
    : rootPath(rootPath), asides(std::make_unique<AsideRecord>()), madeRenames(std::make_unique<AsideRecord>())
{
}

SyncFolderFiles::~SyncFolderFiles() = default;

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
    written.forget();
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

void SyncFolderFiles::release()
{
    written.forget();
    confined.close();
}

bool SyncFolderFiles::flushWritten(QStringList *failedAt) const
{
    return written.isEmpty() || written.flush(failedAt);
}

void SyncFolderFiles::noteSent(const QString &path) const
{
    QByteArray name;
    written.note(folder().holdParent(path, name), path);
}

QString SyncFolderFiles::driveFolderOf(const QString &path) const
{
    const QString root = QDir::cleanPath(rootPath);
    for (QString at = QDir::cleanPath(path); at.startsWith(root + QLatin1Char('/')); at = parentOf(at)) {
        if (folder().isMountPoint(at))
            return at;
    }
    return root;
}

bool SyncFolderFiles::driveFails(const QString &path) const
{
    const platform::ConfinedFolder &at = folder();
    if (!at.isOpen())
        return false;
    // A folder is asked of its own drive (a drive's top lies on it, not on
    // the drive above), a file of its folder's.
    const QString clean = QDir::cleanPath(path);
    const bool isFolder = clean == QDir::cleanPath(rootPath) || at.lookAt(clean).isDirectory;
    QByteArray name;
    return platform::WrittenDrives::failsNow(
        at.holdParent(isFolder ? joinPath(clean, QStringLiteral("-")) : clean, name));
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
    if (!noted(inWritableFolder(parentOf(path), [&]() { return at.removeEmptyFolder(path); }), path))
        return false;
    // Gone from its folder above only once a flush wrote that folder.
    QByteArray name;
    written.note(at.holdParent(path, name), path);
    return true;
}

bool SyncFolderFiles::removeTree(const QString &path) const
{
    return noted(folder().removeTree(path), path);
}

bool SyncFolderFiles::rename(const QString &from, const QString &to, bool forServer) const
{
    const platform::ConfinedFolder &at = folder();
    Held held;
    held.path = from;
    held.folder = at.holdParent(from, held.name);
    QByteArray toName;
    const platform::HeldFolder toFolder = held.folder.isOpen() ? at.holdParent(to, toName) : platform::HeldFolder();
    if (!held.folder.isOpen() || !toFolder.isOpen())
        return renamed(false, from, to);
    AsideEntry made;
    if (forServer) {
        made = AsideEntry::made(at.relative(parentOf(from)), held.name, held.folder.stampOf(held.name));
        made.target = at.relative(to);
        if (made.target.isEmpty() || !madeRenames->add(made)) {
            errno = made.target.isEmpty() ? EXDEV : EIO;
            return renamed(false, from, to);
        }
    }
    // Where the folder refuses, the rename fails as the user's folder says:
    // no write bit is lent for it.
    const bool done = renameThroughAside(held, toFolder, toName, to, false);
    if (!done && forServer) {
        const int saved = errno;
        madeRenames->drop(made.tag);
        errno = saved;
    }
    return renamed(done, from, to);
}

QList<SyncFolderFiles::MadeRename> SyncFolderFiles::renamesNotConfirmed() const
{
    QList<MadeRename> made;
    const QString root = QDir::cleanPath(rootPath);
    for (const AsideEntry &entry : madeRenames->entries())
        made.append({entry.tag, QDir::cleanPath(joinPath(root, QFile::decodeName(entry.originPath()))),
                     QDir::cleanPath(joinPath(root, QFile::decodeName(entry.target)))});
    return made;
}

void SyncFolderFiles::confirmRenames() const
{
    for (const AsideEntry &entry : madeRenames->entries())
        madeRenames->drop(entry.tag);
}

void SyncFolderFiles::forgetRename(const QByteArray &tag) const
{
    madeRenames->drop(tag);
}

bool SyncFolderFiles::renameThroughAside(Held &held, const platform::HeldFolder &toFolder, const QByteArray &toName,
                                         const QString &to, bool lend) const
{
    held.stamp = held.folder.stampOf(held.name);
    if (!held.stamp.exists)
        return false;
    const QByteArray target = folder().relative(to);
    if (target.isEmpty()) {
        errno = EXDEV;
        return false;
    }
    switch (moveAside(held, target, lend)) {
    case Aside::Gone:
        errno = ENOENT;
        return false;
    case Aside::Failed:
        return false;
    case Aside::Other:      // whatever stood at the name is what goes on
    case Aside::AsDecided:
        break;
    }
    const auto place = [&]() {
        return platform::HeldFolder::placeOwn(held.folder, held.asideName, toFolder, toName);
    };
    if (lend ? inWritableFolder(parentOf(to), place) : place()) {
        asides->drop(held.aside.tag);
        // Both folders' entries are on the device only after a flush; a
        // rename never leaves its drive, so one note covers them.
        written.note(toFolder, to);
        return true;
    }
    // Not at the target (taken meanwhile, or across a mount): back under
    // its own name.
    const int saved = errno;
    held.aside.target.clear();
    putBack(held);
    errno = saved;
    return false;
}

bool SyncFolderFiles::makeFolder(const QString &path) const
{
    if (!noted(folder().makeFolder(path), path))
        return false;
    // Its entry in the folder above is on the device only after a flush.
    QByteArray name;
    written.note(folder().holdParent(path, name), path);
    return true;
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

void SyncFolderFiles::recordAsidesIn(const QString &journal)
{
    asides->keepIn(journal);
    madeRenames->keepIn(journal.isEmpty() ? journal : journal + QStringLiteral(".renames"));
}

int SyncFolderFiles::putBackAside(const std::function<bool(const QString &folder)> &inPlace) const
{
    if (asides->isEmpty())
        return 0;
    int stayed = 0;
    for (const AsideEntry &entry : asides->entries()) {
        if (hasher && hasher->isCancelled()) {
            ++stayed;
            continue;
        }
        Held held;
        held.aside = entry;
        held.path = folder().path() + QLatin1Char('/') + QFile::decodeName(entry.originPath());
        // The folder at its path may be the bare mount point of a drive
        // that is away: finding no entry there proves no loss, and the
        // entry goes back once the drive does.
        if (inPlace && !inPlace(parentOf(held.path))) {
            qWarning("kept aside, its folder is on a drive that is away: %s", held.path.toUtf8().constData());
            ++stayed;
            continue;
        }
        held.folder = folder().holdParent(entry.originPath(), held.name);
        if (!held.folder.isOpen()) {
            qWarning("kept aside, its folder is not there: %s", held.path.toUtf8().constData());
            ++stayed;
            continue;
        }
        held.name = entry.origin;
        bool replaced = false;
        platform::EntryStamp found = held.folder.stampOf(entry.name());
        held.asideName = entry.name();
        if (!found.exists) {
            found = held.folder.stampOf(entry.replacedName());
            held.asideName = entry.replacedName();
            replaced = true;
        }
        // Nothing aside: the run ended before the move, or after the step
        // had dealt with it. Whatever stands under a recorded name is what
        // the step moved there (the name was free, and no one else writes
        // it), also where it moved another entry than the one it looked at.
        if (!found.exists) {
            asides->drop(entry.tag);
            continue;
        }
        if (replaced && dropReplaced(held))
            continue;
        const QByteArray back = putBack(held);
        if (back.isEmpty())
            ++stayed;
        else
            qWarning("put back from aside: %s", held.path.toUtf8().constData());
    }
    return stayed;
}

bool SyncFolderFiles::dropReplaced(const Held &held) const
{
    // Back under its name while the landing never took it; once it did,
    // the entry is what the landing replaced, unless it was written while
    // aside (then it is kept under a conflict name).
    const QString folderPath = parentOf(held.path);
    if (inWritableFolder(folderPath, [&]() { return held.folder.placeOwn(held.asideName, held.name); })) {
        asides->drop(held.aside.tag);
        qWarning("put back from aside: %s", held.path.toUtf8().constData());
        return true;
    }
    if (errno != EEXIST || !held.aside.holds(held.folder.stampOf(held.asideName))
        || !inWritableFolder(folderPath, [&]() { return held.folder.removeFile(held.asideName); }))
        return false;
    asides->drop(held.aside.tag);
    qWarning("replaced by a landing, removed from aside: %s", held.path.toUtf8().constData());
    return true;
}

SyncFolderFiles::Look SyncFolderFiles::lookAsDecided(const LocalState &decided, Held &held) const
{
    held.path = decided.path;
    held.folder = folder().holdParent(decided.path, held.name);
    if (!held.folder.isOpen())
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return Look::Missing;
        noted(false, decided.path);
        return Look::Failed;
    }
    held.entry.fd = held.folder.openEntry(held.name);
    if (held.entry.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Look::Missing : Look::Failed;
    held.stamp = platform::ConfinedFolder::stampOfOpen(held.entry.fd);
    if (!held.stamp.exists)
        return Look::Failed;
    if (held.stamp.isFolder) {
        errno = EISDIR;
        return Look::Failed;
    }
    reached(StepPoint::Looked, decided.path);
    bool same;
    if (held.stamp.isLink) {
        // The decision looked at a link through its target: so does the
        // compare; the rename after it checks that this link is what moves.
        same = LocalState::of(*this, decided.path).sameAs(decided);
    } else {
        same = decided.exists && held.stamp.size == decided.size
               && millisecondsOf(held.stamp.modifiedNs) == decided.modified.toMSecsSinceEpoch()
               && held.stamp.changedNs == decided.changedNs && held.stamp.inode == decided.inode
               && held.stamp.device == decided.device;
    }
    if (same)
        return Look::AsDecided;
    const bool readable = held.stamp.isRegular && (::fcntl(held.entry.fd, F_GETFL) & O_PATH) == 0;
    if (!readable || held.stamp.size != decided.size || decided.hash.isEmpty() || !hasher)
        return Look::Changed;
    // Only what leaves the bytes may differ: the bytes of this very file
    // tell, and a write while they are read (its size or time moves) is
    // the user's.
    const QString bytes = hasher->sha1HexOf(held.entry.fd, held.stamp.size, 5);
    if (bytes.isEmpty() && hasher->isCancelled()) {
        errno = ECANCELED;
        return Look::Stopped;
    }
    reached(StepPoint::Hashed, decided.path);
    const platform::EntryStamp after = platform::ConfinedFolder::stampOfOpen(held.entry.fd);
    // Every write moves the change time, which no program sets back: a
    // write during the hash that restored size and time is still seen.
    if (!after.exists || after.size != held.stamp.size || after.modifiedNs != held.stamp.modifiedNs
        || after.changedNs != held.stamp.changedNs)
        return Look::Changed;
    return !bytes.isEmpty() && bytes.compare(decided.hash, Qt::CaseInsensitive) == 0 ? Look::AsDecided
                                                                                     : Look::Changed;
}

namespace {

// The folder of a path relative to the sync folder, as the records keep it.
QByteArray recordedFolderOf(const QByteArray &originPath)
{
    const int slash = originPath.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : originPath.left(slash);
}

} // namespace

bool SyncFolderFiles::waitsAside(const QString &path) const
{
    if (asides->isEmpty())
        return false;
    const QByteArray originPath = folder().relative(path);
    if (originPath.isEmpty())
        return false;
    const int slash = originPath.lastIndexOf('/');
    return asides->waitsAt(recordedFolderOf(originPath), originPath.mid(slash + 1));
}

SyncFolderFiles::Aside SyncFolderFiles::moveAside(Held &held, const QByteArray &target, bool lend) const
{
    const QByteArray folderPath = recordedFolderOf(folder().relative(held.path));
    // One entry of a name aside at a time: the one waiting goes back first.
    if (asides->waitsAt(folderPath, held.name)) {
        qWarning("an entry of this name waits aside, not moved: %s", held.path.toUtf8().constData());
        errno = EEXIST;
        return Aside::Failed;
    }
    const auto move = [&]() { return held.folder.moveAside(held.name, held.asideName); };
    bool moved = false;
    for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
        held.aside = AsideEntry::made(folderPath, held.name, held.stamp);
        held.aside.target = target;
        if (asides->hasTag(held.aside.tag))
            continue;
        // Recorded before the rename: a run that ends right after it
        // leaves an entry the next run knows as its own.
        if (!asides->add(held.aside))
            return Aside::Failed;
        reached(StepPoint::Recorded, held.path);
        held.asideName = held.aside.name();
        moved = lend ? inWritableFolder(parentOf(held.path), move) : move();
        if (!moved) {
            const int saved = errno;
            asides->drop(held.aside.tag);
            if (saved == ENOENT)
                return Aside::Gone;
            if (saved != EEXIST) {
                errno = saved;
                noted(false, held.path);
                return Aside::Failed;
            }
        }
    }
    if (!moved)
        return Aside::Failed;
    reached(StepPoint::Aside, held.path);
    // The rename moves the change time of what it moved: the entry moved
    // must be the one held, with the size and time it had.
    const platform::EntryStamp moving = held.folder.stampOf(held.asideName);
    return moving.sameFile(held.stamp) && moving.size == held.stamp.size
                   && moving.modifiedNs == held.stamp.modifiedNs
               ? Aside::AsDecided
               : Aside::Other;
}

bool SyncFolderFiles::placeAside(const Held &held, const platform::HeldFolder &toFolder, const QByteArray &toName,
                                 bool lend) const
{
    const auto place = [&]() {
        // The aside entry already under that name too: a run ended between
        // the link and the removal of the aside name; only that name goes.
        const platform::EntryStamp there = toFolder.stampOf(toName);
        if (there.exists && there.sameFile(held.folder.stampOf(held.asideName)))
            return held.folder.removeFile(held.asideName);
        return platform::HeldFolder::placeOwn(held.folder, held.asideName, toFolder, toName);
    };
    return lend ? inWritableFolder(parentOf(held.path), place) : place();
}

QByteArray SyncFolderFiles::putBack(const Held &held) const
{
    // Back where its row still says it is, so the step comes again from
    // what the engine knows; a rename's entry whose name was taken since
    // goes on to where it was going while that is free. One that stands at
    // its target already (a run ended between the link there and the
    // removal of the aside name) only loses the aside name.
    QByteArray targetName;
    const platform::HeldFolder targetFolder =
        held.aside.target.isEmpty() ? platform::HeldFolder() : folder().holdParent(held.aside.target, targetName);
    const platform::EntryStamp atTarget =
        targetFolder.isOpen() ? targetFolder.stampOf(targetName) : platform::EntryStamp();
    QByteArray back;
    if (atTarget.exists && atTarget.sameFile(held.folder.stampOf(held.asideName))) {
        if (inWritableFolder(parentOf(held.path), [&]() { return held.folder.removeFile(held.asideName); }))
            back = held.aside.target;
    } else if (placeAside(held, held.folder, held.name, true)) {
        back = held.name;
    } else if (targetFolder.isOpen() && placeAside(held, targetFolder, targetName, false)) {
        back = held.aside.target;
    } else {
        const QString name = conflictNameOf ? conflictNameOf(held.path) : QString();
        const QByteArray kept = QFile::encodeName(name);
        if (!kept.isEmpty() && placeAside(held, held.folder, kept, true))
            back = kept;
    }
    // What cannot go back keeps its record, to be tried at the next pass.
    if (back.isEmpty())
        qWarning("kept aside: %s stays as %s", held.path.toUtf8().constData(), held.asideName.constData());
    else
        asides->drop(held.aside.tag);
    return back;
}

SyncFolderFiles::Step SyncFolderFiles::removeAsDecided(const LocalState &decided) const
{
    if (!decided.exists)
        return lookAt(decided.path).exists ? Step::Kept : Step::Done;
    Held held;
    switch (lookAsDecided(decided, held)) {
    case Look::Missing:
        return Step::Done;
    case Look::Stopped:
    case Look::Failed:
        return Step::Failed;
    case Look::Changed:
        qWarning("changed since it was looked at, kept: %s", decided.path.toUtf8().constData());
        return Step::Kept;
    case Look::AsDecided:
        break;
    }
    switch (moveAside(held)) {
    case Aside::Gone:
        return Step::Done;
    case Aside::Failed:
        return Step::Failed;
    case Aside::Other:
        qWarning("changed since it was looked at, kept: %s", decided.path.toUtf8().constData());
        putBack(held);
        return Step::Kept;
    case Aside::AsDecided:
        break;
    }
    if (held.folder.removeFile(held.asideName)) {
        asides->drop(held.aside.tag);
        // A removal not yet on the device comes back with a cut: the row
        // that forgets the file waits for the flush.
        written.note(held.folder, held.path);
        return Step::Done;
    }
    const int saved = errno;
    putBack(held);
    errno = saved;
    return Step::Failed;
}

bool SyncFolderFiles::landAtFreeName(const QString &arrived, const QString &path, QString *keptAs,
                                     platform::EntryStamp *landed) const
{
    const platform::ConfinedFolder &at = folder();
    const QString parent = parentOf(path);
    QByteArray arrivedName;
    const platform::HeldFolder arrivedFolder = at.holdParent(arrived, arrivedName);
    Held standing;
    standing.path = path;
    standing.folder = at.holdParent(path, standing.name);
    if (!arrivedFolder.isOpen() || !standing.folder.isOpen())
        return noted(false, path);
    const auto land = [&]() {
        if (landed)
            *landed = arrivedFolder.stampOf(arrivedName);
        if (!inWritableFolder(parent, [&]() {
                return platform::HeldFolder::placeOwn(arrivedFolder, arrivedName, standing.folder, standing.name);
            }))
            return false;
        // The file and its new entry are on the device only after a flush.
        written.note(standing.folder, path);
        reached(StepPoint::Landed, path);
        return true;
    };
    if (land())
        return true;
    if (errno != EEXIST)
        return noted(false, path);
    // Made at the name since the decision: the user's, kept beside.
    if (standing.folder.stampOf(standing.name).isFolder) {
        errno = EISDIR;
        return false;
    }
    const QString name = conflictNameOf ? conflictNameOf(path) : QString();
    const QString kept = name.isEmpty() ? QString() : joinPath(parent, name);
    if (kept.isEmpty() || !renameThroughAside(standing, standing.folder, QFile::encodeName(name), kept, true))
        return noted(false, path);
    qWarning("made since it was looked at, kept as %s", kept.toUtf8().constData());
    if (keptAs)
        *keptAs = kept;
    return land();
}

bool SyncFolderFiles::keepBeside(Held &held, bool fromAside, QString *keptAs) const
{
    const QString name = conflictNameOf ? conflictNameOf(held.path) : QString();
    const QString folderPath = parentOf(held.path);
    const QString keptPath = joinPath(folderPath, name);
    const QByteArray kept = QFile::encodeName(name);
    // Aside already (recorded): it is placed as the engine's own; at its
    // name still: moved there through a recorded aside of its own.
    if (name.isEmpty()
        || !(fromAside ? placeAside(held, held.folder, kept, true)
                       : renameThroughAside(held, held.folder, kept, keptPath, true))) {
        errno = EEXIST;
        return false;
    }
    qWarning("changed since it was looked at, kept as %s", keptPath.toUtf8().constData());
    if (keptAs)
        *keptAs = keptPath;
    return true;
}

bool SyncFolderFiles::landAsDecided(const QString &arrived, const LocalState &decided, QString *keptAs,
                                    platform::EntryStamp *landed) const
{
    // A stopping engine leaves every name as it is.
    if (hasher && hasher->isCancelled()) {
        errno = ECANCELED;
        return false;
    }
    if (!decided.exists)
        return landAtFreeName(arrived, decided.path, keptAs, landed);
    Held held;
    switch (lookAsDecided(decided, held)) {
    case Look::Missing:
        return landAtFreeName(arrived, decided.path, keptAs, landed);
    case Look::Stopped:
    case Look::Failed:
        return false;
    case Look::Changed:
        // The user's: under a conflict name, and the download at the name.
        if (!keepBeside(held, false, keptAs))
            return false;
        return landAtFreeName(arrived, decided.path, keptAs, landed);
    case Look::AsDecided:
        break;
    }
    switch (moveAside(held)) {
    case Aside::Gone:
        return landAtFreeName(arrived, decided.path, keptAs, landed);
    case Aside::Failed:
        return false;
    case Aside::Other:
        if (!keepBeside(held, true, keptAs)) {
            putBack(held);
            errno = EEXIST;
            return false;
        }
        asides->drop(held.aside.tag);
        return landAtFreeName(arrived, decided.path, keptAs, landed);
    case Aside::AsDecided:
        break;
    }
    // Marked as the decided entry before the landing: a run that ends
    // after the landing leaves it to be removed, not kept as a copy.
    const QByteArray replacedName = held.aside.replacedName();
    if (inWritableFolder(parentOf(decided.path), [&]() { return held.folder.moveAside(held.asideName, replacedName); }))
        held.asideName = replacedName;
    reached(StepPoint::Marked, decided.path);
    const bool landed_ = landAtFreeName(arrived, decided.path, keptAs, landed);
    const int saved = errno;
    if (!landed_)
        putBack(held);
    else if (held.folder.removeFile(held.asideName))
        asides->drop(held.aside.tag);
    errno = saved;
    return landed_;
}

SyncFolderFiles::Step SyncFolderFiles::takeAsDecided(const LocalState &decided, const QString &to) const
{
    if (!decided.exists) {
        errno = ENOENT;
        return Step::Failed;
    }
    Held held;
    switch (lookAsDecided(decided, held)) {
    case Look::AsDecided:
        break;
    case Look::Changed:
        qWarning("not taken over, kept: %s", decided.path.toUtf8().constData());
        return Step::Kept;
    default:
        return Step::Failed;
    }
    // Written next: only a plain file whose one name was the user's path.
    if (!held.stamp.isRegular || held.stamp.links != 1) {
        qWarning("not taken over, kept: %s", decided.path.toUtf8().constData());
        return Step::Kept;
    }
    QByteArray toName;
    const platform::HeldFolder landing = folder().holdParent(to, toName);
    if (!landing.isOpen() || !platform::HeldFolder::moveAside(held.folder, held.name, landing, toName))
    {
        noted(false, decided.path);
        return Step::Failed;
    }
    const platform::EntryStamp moved = landing.stampOf(toName);
    if (moved.sameFile(held.stamp) && moved.size == held.stamp.size && moved.modifiedNs == held.stamp.modifiedNs
        && moved.links == 1)
        return Step::Done;
    qWarning("not taken over, kept: %s", decided.path.toUtf8().constData());
    if (!platform::HeldFolder::placeOwn(landing, toName, held.folder, held.name)) {
        const QString name = conflictNameOf ? conflictNameOf(decided.path) : QString();
        if (name.isEmpty()
            || !platform::HeldFolder::placeOwn(landing, toName, held.folder, QFile::encodeName(name)))
            qWarning("kept in the landing: %s stays as %s", decided.path.toUtf8().constData(),
                     to.toUtf8().constData());
    }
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
