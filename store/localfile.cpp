/*
 * Copies and renames local files and folders for LocalFile. copy cleans both paths and refuses a
 * target inside the source, then hands off to copyEntry. copyEntry recreates a link that leads
 * outside the copied root as a link, sends folders to copyFolder and copies plain file contents
 * through the platform layer with the cancel flag. copyFolder calls copyEntry again for each
 * entry, so the walk is recursive, and a failed or cancelled folder copy removes the target it
 * made. rename tries a move that never replaces; across devices it copies, carries the permissions
 * over, then removes the source.
 */
#include "store/localfile.h"

#include "common/utility.h"
#include "platform/filecopy.h"
#include "platform/fileinfo.h"
#include "platform/filemove.h"
#include "store/diriterator.h"
#include "store/fileoperations.h"

#include <QDir>

namespace {

// Takes away the target of a failed or cancelled copy through LocalFile::remove, so a folder
// target takes the folder branch of remove.
bool removePartialCopy(const QString &target)
{
    return LocalFile(target).remove();
}

} // namespace

QString LocalFile::nativePath() const
{
    return QDir::toNativeSeparators(fileName());
}

bool LocalFile::exists() const
{
    return platform::entryInfo(nativePath()).exists;
}

bool LocalFile::isReparsePoint() const
{
    return platform::entryInfo(nativePath()).isLink;
}

bool LocalFile::isDir() const
{
    return platform::entryInfo(nativePath()).isDirectory;
}

// Folders and other entries go to different removal helpers; the choice rests on the platform's
// view of the entry at its native path.
bool LocalFile::remove()
{
    if (isDir())
        return removeAllFiles(fileName(), true, false);
    return removePath(fileName(), false);
}

bool LocalFile::copy(const QString &givenTarget, const bool *cancel)
{
    if (fileName().isEmpty() || givenTarget.isEmpty())
        return false;
    // A trailing "/" would leave the last element's name empty.
    const QString source = QDir::cleanPath(fileName());
    const QString target = QDir::cleanPath(givenTarget);
    // Checked on the cleaned paths, so a target spelled with a trailing separator or ".." is
    // judged the same as its plain form.
    if (isCopyIntoItself(source, target)) {
        qWarning("copy refused, the target lies inside the source: %s", target.toUtf8().constData());
        return false;
    }
    // Starts false because the top entry is not inside a linked folder; copyFolder sets it while
    // it walks a link to a folder.
    bool inLinkedFolder = false;
    // source is passed again as the root, and every nested link is judged against it.
    return copyEntry(source, target, cancel, source, inLinkedFolder);
}

// Fails before anything is moved when the target already exists. On success the error is cleared
// and this object takes the target's name.
bool LocalFile::rename(const QString &target, const bool *cancel)
{
    if (fileName().isEmpty() || existsPath(target))
        return false;
    switch (platform::moveWithoutReplacing(nativePath(), QDir::toNativeSeparators(target))) {
    case platform::MoveResult::Moved:
        break;
    case platform::MoveResult::Failed:
        return false;
    // A move across file systems cannot be done in one step, so the whole entry is copied, given
    // the source's permissions and then removed from its old place. The rename succeeds once the
    // copy has, whatever remove returns.
    case platform::MoveResult::OtherDevice: {
        const platform::EntryInfo source = platform::entryInfo(nativePath());
        const bool plainFile = !source.isDirectory && !source.isLink;
        // Another program still writing the file would leave a torn copy.
        if (plainFile && !canOpenFile(fileName(), true))
            return false;
        if (!copy(target, cancel))
            return false;
        if (!source.isLink)   // a link's permissions are its target's
            QFile::setPermissions(target, permissions());
        remove();
        break;
    }
    }
    unsetError();
    setFileName(target);
    return true;
}

// Wrappers for callers that hold only paths; each builds a LocalFile on the stack for the one
// operation.
bool LocalFile::copy(const QString &from, const QString &to, const bool *cancel)
{
    LocalFile file(from);
    return file.copy(to, cancel);
}

bool LocalFile::rename(const QString &from, const QString &to, const bool *cancel)
{
    LocalFile file(from);
    return file.rename(to, cancel);
}

bool LocalFile::copyEntry(const QString &from, const QString &to, const bool *cancel,
                          const QString &root, bool &inLinkedFolder)
{
    // Each element of the tree must be new at its target, so nothing is ever copied over an
    // existing entry.
    if (existsPath(to))
        return false;
    const QFileInfo source(from);
    // Copies never follow a link out of the tree: such a link is made again.
    if (isLinkOutsideTree(source, root))
        return platform::makeSymbolicLink(reparsePointTarget(source), QDir::toNativeSeparators(to));
    if (platform::entryInfo(QDir::toNativeSeparators(from)).isDirectory)
        return copyFolder(from, to, cancel, root, inLinkedFolder);
    return platform::copyFileContents(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), cancel);
}

bool LocalFile::copyFolder(const QString &from, const QString &to, const bool *cancel,
                           const QString &root, bool &inLinkedFolder)
{
    const QFileInfo target(to);
    // mkdir makes only the last element. Its parent is the target folder that the enclosing
    // copyFolder call has already made.
    if (!QDir(target.path()).mkdir(target.fileName()))
        return false;
    DirIterator it(from);
    while (it.hasNext()) {
        // Checked once per entry, before the entry is taken. A cancelled copy removes everything
        // made so far.
        if (platform::isCancelRequested(cancel)) {
            removePartialCopy(to);
            return false;
        }
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (isInvalidLink(inLinkedFolder, entry))
            continue;
        // The flag is shared by reference through the recursion: it is set for the whole nested
        // copy of a linked folder and cleared when that copy returns.
        const bool linkedFolder = ::isReparsePoint(entry) && isDirectoryPath(entry);
        if (linkedFolder)
            inLinkedFolder = true;
        const bool copied = copyEntry(entry.filePath(), joinPath(to, entry.fileName()), cancel, root,
                                      inLinkedFolder);
        if (linkedFolder)
            inLinkedFolder = false;
        if (!copied) {
            removePartialCopy(to);
            return false;
        }
    }
    // A folder we could not list is no empty folder: a move built on this
    // copy would delete what it never copied.
    if (it.failed()) {
        qWarning("copy: cannot list folder %s", from.toUtf8().constData());
        removePartialCopy(to);
        return false;
    }
    // The modification time is set last because adding entries to the new folder would change it
    // again.
    it.close();
    setModifiedTime(to, QFileInfo(from).lastModified());
    return true;
}
