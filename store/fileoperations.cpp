#include "store/fileoperations.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "platform/confinedfolder.h"
#include "platform/filecopy.h"
#include "platform/fileinfo.h"
#include "platform/inuse.h"
#include "platform/mounttable.h"
#include "platform/resolvedpath.h"
#include "platform/trash.h"
#include "store/diriterator.h"
#include "store/localfile.h"
#include "store/syncitem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <vector>

namespace {

const int kMaxProbes = 9999;

// Folders of the system itself; a sync folder inside one would upload or
// delete the system's files.
const char *const kSystemFolders[] = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
    "/proc", "/run", "/sbin", "/sys", "/usr", "/var"};

QByteArray utf8(const QString &path)
{
    return path.toUtf8();
}

// True when path is folder or lies below it, comparing whole path elements.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool retryWithOwnerWrite(const QString &path, const std::function<bool()> &attempt)
{
    if (attempt())
        return true;
    // Removing an entry takes write access to its folder, not to the entry:
    // a mode change on the entry would not help here, and through a hard
    // link it would change a file outside the tree. Only the owner's write
    // bit is lent, never through a link, and the folder gets its own mode
    // back whatever the retry gives.
    const QString parent = QDir::toNativeSeparators(QFileInfo(path).path());
    unsigned previousMode = 0;
    if (!platform::addOwnerWrite(parent, &previousMode))
        return false;
    const bool removed = attempt();
    platform::setPermissionBits(parent, previousMode);
    return removed;
}

bool isSystemFolder(const QString &path)
{
    for (const char *system : kSystemFolders) {
        if (path == QLatin1String(system))
            return true;
    }
    return false;
}

// The user's own files are never the system's, also where the home folder
// lies under /var (service accounts, some managed machines). A home folder
// that is "/" or a system folder itself proves nothing.
bool isInsideHomeFolder(const QString &path)
{
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    for (const QString &candidate : {home, canonicalHome}) {
        if (candidate.isEmpty() || candidate == QLatin1String("/") || !candidate.startsWith(QLatin1Char('/'))
            || isSystemFolder(candidate))
            continue;
        if (isAtOrBelow(path, candidate))
            return true;
    }
    return false;
}

bool removeEmptyFolder(const QString &path)
{
    const QFileInfo info(path);
    return QDir(info.path()).rmdir(info.fileName());
}

bool copyTreeWalk(bool &inLinkedFolder, const QString &from, const QString &to, const QString &root);

bool copyTreeEntry(bool &inLinkedFolder, const QFileInfo &entry, const QString &to, const QString &root)
{
    const QString target = joinPath(to, entry.fileName());
    if (isLinkOutsideTree(entry, root))
        return platform::makeSymbolicLink(reparsePointTarget(entry), target);
    if (!isDirectoryPath(entry))
        return copyFile(entry.filePath(), target);
    const bool isLink = isReparsePoint(entry);
    // A drive mounted inside stays where it is: its mount point is made
    // again, empty, and nothing of the drive is copied.
    if (!isLink && platform::mountIdOf(entry.filePath()) != platform::mountIdOf(entry.path())) {
        qWarning("copy: a drive is mounted at %s, not copied", utf8(entry.filePath()).constData());
        return QDir().mkpath(target);
    }
    if (isLink)
        inLinkedFolder = true;
    if (!copyTreeWalk(inLinkedFolder, entry.filePath(), target, root))
        return false;
    if (isLink)
        inLinkedFolder = false;
    return true;
}

bool copyTreeWalk(bool &inLinkedFolder, const QString &from, const QString &to, const QString &root)
{
    if (!QDir().mkpath(to))
        return false;
    DirIterator it(from);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (isInvalidLink(inLinkedFolder, entry))
            continue;
        if (!copyTreeEntry(inLinkedFolder, entry, to, root))
            return false;
    }
    // A folder we could not list is no empty folder: the copy would be
    // short and a move built on it would delete what it never copied.
    if (it.failed()) {
        qWarning("copy: cannot list folder %s", utf8(from).constData());
        return false;
    }
    return true;
}

} // namespace

bool isCopyIntoItself(const QString &from, const QString &to)
{
    // A place that cannot be told (a loop of links) is taken as inside: such
    // a copy might never end.
    const QString target = platform::resolvedPath(to);
    const QString source = platform::resolvedPath(from);
    return target.isEmpty() || source.isEmpty() || isAtOrBelow(target, source);
}

bool removePath(const QString &givenPath, bool toRecycleBin)
{
    // A trailing "/" would leave the last element's name empty.
    const QString path = QDir::cleanPath(givenPath);
    qWarning("remove: %s", utf8(path).constData());
    if (toRecycleBin)
        return deleteToRecycleBin(path);
    const platform::EntryInfo entry = platform::entryInfo(path);
    // A link goes as an entry of its own; its target is never touched.
    if (entry.isDirectory && !entry.isLink)
        return retryWithOwnerWrite(path, [&] { return removeEmptyFolder(path); });
    return retryWithOwnerWrite(path, [&] { return QFile::remove(path); });
}

namespace {

// One entry beneath folder: into the trash, or removed (a folder only when
// empty), with the owner's write bit lent to its parent for a second try.
bool removeBeneath(const platform::ConfinedFolder &folder, const QByteArray &path, bool isFolder,
                   bool toRecycleBin)
{
    const auto attempt = [&]() {
        if (toRecycleBin)
            return folder.moveToTrash(path);
        return isFolder ? folder.removeEmptyFolder(path) : folder.removeFile(path);
    };
    if (attempt())
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArrayLiteral(".") : path.left(slash);
    unsigned previousMode = 0;
    if (!folder.addOwnerWrite(parent, &previousMode))
        return false;
    const bool removed = attempt();
    folder.setPermissionBits(parent, previousMode);
    return removed;
}

// Empties path beneath folder, depth first: every entry is reached through
// the folder's descriptor, so a folder swapped for a link meanwhile leads
// nowhere outside, and a link is removed as an entry, never entered.
bool emptyBeneath(const platform::ConfinedFolder &folder, const QByteArray &path, bool toRecycleBin, int depth)
{
    std::vector<platform::FolderEntry> entries;
    int error = 0;
    if (depth > 4096 || !folder.list(path, platform::ListingDetail::Kinds, entries, &error))
        return false;
    bool result = true;
    for (const platform::FolderEntry &entry : entries) {
        if (!entry.exists)
            continue;
        const QByteArray child = (path == "." ? QByteArray() : path + '/') + QFile::encodeName(entry.name);
        const bool isFolder = entry.isDirectory && !entry.isLink;
        if (removeBeneath(folder, child, isFolder, toRecycleBin))
            continue;
        // A drive mounted inside is never emptied: its mount point stays.
        if (isFolder && folder.isMountPoint(child)) {
            qWarning("a drive is mounted at %s, not removed", (QFile::encodeName(folder.path()) + '/' + child).constData());
            result = false;
            continue;
        }
        if (isFolder && emptyBeneath(folder, child, toRecycleBin, depth + 1)
            && removeBeneath(folder, child, true, toRecycleBin))
            continue;
        qDebug(isFolder ? "removeAllFiles failed: %s" : "remove failed: %s",
               (QFile::encodeName(folder.path()) + '/' + child).constData());
        result = false;
    }
    return result;
}

} // namespace

bool removeAllFiles(const QString &givenPath, bool removeSelf, bool toRecycleBin)
{
    const QString path = QDir::cleanPath(givenPath);
    if (removeSelf && removePath(path, toRecycleBin))
        return true;
    // The folder itself is never a link: emptying a linked folder would
    // delete outside the tree.
    platform::ConfinedFolder folder;
    if (isReparsePoint(QFileInfo(path)) || !folder.open(path, false)) {
        qDebug("removeAllFiles failed: %s", utf8(path).constData());
        return false;
    }
    const bool result = emptyBeneath(folder, QByteArrayLiteral("."), toRecycleBin, 0);
    folder.close();
    if (removeSelf && result)
        return removePath(path, toRecycleBin);
    return result;
}

bool deleteToRecycleBin(const QString &path)
{
    return platform::moveToTrash(QDir::toNativeSeparators(path));
}

bool copyFile(const QString &from, const QString &to)
{
    return platform::copyFileContents(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), nullptr);
}

bool copyTree(bool &inLinkedFolder, const QString &from, const QString &to)
{
    // Only the native separator is turned round: here a backslash is a
    // character of a name, and taking it for a separator would copy from a
    // folder that does not exist and report an empty copy as done.
    const QString source = QDir::fromNativeSeparators(from);
    const QString target = QDir::fromNativeSeparators(to);
    // Also refuses a sibling that merely starts with the source's name: a
    // copy into its own source would never end.
    if (target.left(source.size()).compare(source, Qt::CaseInsensitive) == 0)
        return false;
    // Nor may a link or a relative path hide that the target lies inside.
    if (isCopyIntoItself(source, target))
        return false;
    return copyTreeWalk(inLinkedFolder, source, target, source);
}

bool copyTreeTask(const QString &from, const QString &to)
{
    bool inLinkedFolder = false;
    return copyTree(inLinkedFolder, from, to);
}

// Files and folders alike go by the rename that never replaces its target.
// A rename that falls back to a copy when the target's name is taken would
// write through a link sitting there, to a file outside the tree.
bool movePath(const QString &from, const QString &to)
{
    return LocalFile::rename(from, to, nullptr);
}

bool renamePath(const QString &path, const QString &newName)
{
    if (LocalFile::rename(path, newName, nullptr))
        return true;
    qWarning("rename error = %s", existsPath(newName) ? "the new name is taken" : "the entry cannot be moved");
    return false;
}

bool isReparsePoint(const QFileInfo &info)
{
    return platform::entryInfo(QDir::toNativeSeparators(info.filePath())).isLink;
}

bool isDirectoryPath(const QString &path)
{
    return platform::entryInfo(QDir::toNativeSeparators(path)).isDirectory;
}

bool isDirectoryPath(const QFileInfo &info)
{
    return isDirectoryPath(info.filePath());
}

bool canOpenFile(const QString &path, bool exclusive)
{
    return platform::canOpenForReading(QDir::toNativeSeparators(path), exclusive);
}

QString reparsePointTarget(const QFileInfo &info)
{
    return QDir::fromNativeSeparators(platform::linkTarget(QDir::toNativeSeparators(info.filePath())));
}

bool isInvalidLink(bool &inLinkedFolder, const QFileInfo &info)
{
    if (!isReparsePoint(info))
        return false;
    const QByteArray path = utf8(info.filePath());
    const QString target = reparsePointTarget(info);
    const bool targetUsable = !target.isEmpty() && existsPath(target) && !isReparsePoint(QFileInfo(target));
    if (isDirectoryPath(info)) {
        if (inLinkedFolder) {
            qDebug("invalid symbolic link(depth) %s", path.constData());
            return true;
        }
        if (!target.isEmpty() && isAtOrBelow(QDir::cleanPath(info.absoluteFilePath()), target)) {
            qDebug("invalid symbolic link(recur) %s", path.constData());
            return true;
        }
        if (targetUsable && isDirectoryPath(target))
            return false;
        qDebug("invalid symbolic link(target dir) %s", path.constData());
        return true;
    }
    if (targetUsable && !isDirectoryPath(target))
        return false;
    qDebug("invalid symbolic link(target file) %s", path.constData());
    return true;
}

bool isLinkOutsideTree(const QFileInfo &info, const QString &root)
{
    if (!isReparsePoint(info))
        return false;
    // A link that is the root itself (a copy of a link) is made again as it
    // is: what it leads to is no part of the tree.
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    if (path == QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
        return true;
    // Where the link leads through every link on the way (its own text may
    // name a path inside that another link takes out), the root resolved too.
    return !platform::isInsideResolved(path, root);
}

bool isEmptyFolder(const QString &path)
{
    if (!existsPath(path))
        return true;
    DirIterator it(path);
    while (it.hasNext()) {
        it.next();
        if (!isIgnoredName(it.fileName(), isDirectoryPath(it.fileInfo())))
            return false;
    }
    return true;
}

bool checkFolderWritable(const QString &givenPath)
{
    const QString path = QDir::cleanPath(givenPath);
    const QFileInfo info(path);
    if (!info.exists())
        return QDir(info.path()).mkdir(info.fileName());
    // The probe's leading dot already hides it here; no attribute to set.
    QDir folder(path);
    for (int n = 0; n < kMaxProbes; ++n) {
        const QString probe = QStringLiteral(".check%1").arg(n);
        if (folder.exists(probe) || !folder.mkdir(probe))
            continue;
        folder.rmdir(probe);
        return true;
    }
    return false;
}

bool isOutsideSystemFolders(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const QString cleaned = QDir::cleanPath(QFileInfo(native).absoluteFilePath());
    // A path reached through a link counts where it really is.
    const QString canonical = QFileInfo(native).canonicalFilePath();
    // Judged where the path really is, so a link in the home folder that
    // leads into a system folder still counts as that system folder.
    if (isInsideHomeFolder(canonical.isEmpty() ? cleaned : canonical))
        return true;
    for (const char *system : kSystemFolders) {
        const QString folder = QString::fromLatin1(system);
        if (isAtOrBelow(cleaned, folder) || (!canonical.isEmpty() && isAtOrBelow(canonical, folder)))
            return false;
    }
    return true;
}

int tickCount()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return int(quint32(clock.elapsed()));
}

void refreshShellIcons(const QString &path, int startTick, int timeoutMs)
{
    const auto withinBudget = [&] {
        return quint32(tickCount()) - quint32(startTick) < quint32(qMax(timeoutMs, 0));
    };
    DirIterator it(path);
    while (it.hasNext() && withinBudget()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const platform::EntryInfo kind = platform::entryInfo(entry.filePath());
        if (isIgnoredName(entry.fileName(), kind.isDirectory))
            continue;
        // Links are not entered: one leading to an ancestor would loop.
        if (kind.isDirectory && !kind.isLink)
            refreshShellIcons(entry.filePath(), startTick, timeoutMs);
    }
    it.close();
    notifyShellChange(QDir::toNativeSeparators(path));
}
