/*
 * Runs the hash check on its own thread. run() opens the sync folder as a confined folder and
 * checks that it is the registered one. It then points the hasher at that folder and walks the
 * tree with checkFolder, which hands each known file to checkFile. Across the recursion,
 * inLinkedFolder marks a descent through a folder link. stopRequested is set by stop() from
 * another thread and read between entries, so the walk unwinds with false. The static helpers pick
 * the file types for a run and name the size class sent with each change found.
 */
#include "control/synchashchecker.h"

#include "common/utility.h"
#include "platform/regularfile.h"
#include "platform/threadsignalstack.h"
#include "store/fileoperations.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"

#include <QDateTime>
#include <QDir>

#include <vector>

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The rows keep modification times in milliseconds (LASTDTTM), taken from
// the same file information the walk reads here; comparing at that
// precision is what makes an unchanged file count as unchanged.
bool sameStoredTime(qint64 fileTimeMs, const QDateTime &rowTime)
{
    // An invalid row time never matches, so such a file is not hashed.
    return rowTime.isValid() && fileTimeMs == rowTime.toMSecsSinceEpoch();
}

} // namespace

SyncHashChecker::SyncHashChecker(QObject *parent)
    : QThread(parent)
{
}

SyncHashChecker::~SyncHashChecker()
{
    // stop() returns at once for a thread that is not running; either way run() has ended before
    // the members are destroyed.
    stop();
    wait();
}

void SyncHashChecker::stop()
{
    if (!isRunning())
        return;
    qWarning("stop check hash");
    stopRequested = true;
    // Cancelling the hasher ends a long hash of one file; the flag alone is only seen between
    // entries.
    hasher.cancel();
    wait();
}

int SyncHashChecker::selectTypesForRun(int runCount, bool &allTypes, bool &extendedTypes)
{
    // Checked first, so 100 sets allTypes although it is also a multiple of 10, and restarts the
    // count at 1; extendedTypes keeps whatever it held. Example: 20 sets extendedTypes and gives
    // 21, while 23 clears both flags and gives 24.
    if (runCount % 100 == 0) {
        allTypes = true;
        return 1;
    }
    if (runCount % 10 == 0) {
        extendedTypes = true;
        return runCount + 1;
    }
    allTypes = false;
    extendedTypes = false;
    return runCount + 1;
}

QString SyncHashChecker::sizeClass(qint64 size)
{
    static const struct {
        qint64 bound;
        const char *name;
    } kClasses[] = {
        {Q_INT64_C(1048576), "1M"},     {Q_INT64_C(10485760), "10M"},
        {Q_INT64_C(52428800), "50M"},   {Q_INT64_C(104857600), "100M"},
        {Q_INT64_C(209715200), "200M"}, {Q_INT64_C(314572800), "300M"},
        {Q_INT64_C(419430400), "400M"}, {Q_INT64_C(524288000), "500M"},
        {Q_INT64_C(1073741824), "1G"},
    };
    // The first bound not below size wins: 5,000,000 bytes passes 1M and falls in 10M, and exactly
    // 1048576 is still 1M.
    for (const auto &sizeClass : kClasses) {
        if (size <= sizeClass.bound)
            return QLatin1String(sizeClass.name);
    }
    return QStringLiteral("4G");
}

bool SyncHashChecker::isCheckedType(const QString &fileName, bool extended)
{
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0)
        return true;
    if (!extended)
        return false;
    for (const char *type : {"ppt", "xlsx", "hwp", "jpg"}) {
        if (suffix.compare(QLatin1String(type), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void SyncHashChecker::run()
{
    const platform::ThreadSignalStack signalStack;   // the crash handler runs on it
    qDebug("hash checker begin");
    inLinkedFolder = false;
    foundChange = false;
    skippedSome = false;
    // Without a root the walk would start at the file system's own.
    if (localRoot.isEmpty() || diskId.isEmpty()) {
        qWarning("hash checker: no sync folder set");
    } else if (!folder.open(QDir::cleanPath(localRoot))) {
        qWarning("hash checker: cannot open %s", utf8(localRoot).constData());
    } else if (const platform::FolderIdentity registered = RegisteredFolder::recorded(localRoot);
               registered.isValid() && folder.identity() != registered) {
        qWarning("hash checker: %s is not the registered sync folder", utf8(localRoot).constData());
    } else {
        // The hasher reads through the confined folder only while the walk runs. It is put back to
        // plain file access afterwards, also when the walk never started.
        hasher.files = &folder;
        checkFolder(QStringLiteral("/"), 0);
    }
    hasher.files = &platform::FileAccess::plain();
    folder.close();
    qDebug("hash checker finished");
}

bool SyncHashChecker::checkSymLink(const QString &path)
{
    // The walks' one link rule: one level of folder links, never a link to
    // an ancestor (whole path components), never a dangling link or one to
    // a link; it logs the "invalid symbolic link(...)" lines. Where the link
    // leads, the kernel says: only a way that stays beneath the folder.
    return isInvalidLink(inLinkedFolder, QFileInfo(path)) || !folder.leadsInside(path);
}

bool SyncHashChecker::qualifies(const QString &fileName) const
{
    return (extendedTypes && isCheckedType(fileName, true)) || allTypes || isCheckedType(fileName, false);
}

bool SyncHashChecker::checkFolder(const QString &relativePath, int depth)
{
    // Too deep counts as done, not as stopped, so the rest of the tree is still walked.
    if (depth > kMaxDepth) {
        qWarning("check hash: %s is nested too deep", utf8(relativePath).constData());
        return true;
    }
    const QString folderPath = joinPath(localRoot, relativePath);
    std::vector<platform::FolderEntry> listed;
    folder.list(folderPath, platform::ListingDetail::Sizes, listed);
    // The listing is filtered in full before any row is read or any folder entered, so a stop
    // during the filter ends the walk before any database work.
    std::vector<platform::FolderEntry> kept;
    for (platform::FolderEntry &entry : listed) {
        if (stopRequested)
            break;
        if (!entry.exists)
            continue;
        if (entry.isLink && checkSymLink(joinPath(folderPath, entry.name)))
            continue;
        if (isIgnoredName(entry.name, entry.isDirectory))
            continue;
        if (!entry.isDirectory && entry.size > kMaxCheckedSize)
            continue;
        kept.push_back(std::move(entry));
    }
    if (stopRequested) {
        qDebug("check hash failed: stop");
        return false;
    }

    for (const platform::FolderEntry &entry : kept) {
        if (stopRequested) {
            qDebug("check hash failed: stop");
            return false;
        }
        const QString childPath = joinPath(relativePath, entry.name);
        const bool isFolder = entry.isDirectory;
        SyncItem row;
        // New items are the engine's business.
        if (!SyncDatabase::instance()->itemByPath(diskId, childPath, isFolder, row, true))
            continue;
        if (!isFolder) {
            if (!checkFile(entry, childPath, row))
                return false;
            continue;
        }
        if (row.status == ItemStatus::ServerDeleted)
            continue;
        if (entry.isLink) {
            // Set only around the descent into the link, so checkSymLink rejects any further link
            // met inside it: one level of folder links.
            inLinkedFolder = true;
            Q_EMIT symLink(joinPath(folderPath, entry.name));
        }
        const bool completed = checkFolder(childPath, depth + 1);
        if (entry.isLink)
            inLinkedFolder = false;
        if (!completed || stopRequested) {
            qDebug("check hash failed: stop");
            return false;
        }
    }
    return true;
}

bool SyncHashChecker::checkFile(const platform::FolderEntry &entry, const QString &relativePath, SyncItem row)
{
    if (!qualifies(entry.name))
        return true;
    // Only a file the local scan would take for unchanged is hashed: in sync, examined, and with
    // size and time equal to its row's. Any other file is left to the normal pass.
    if (row.status != ItemStatus::InSync || !entry.examined || entry.size != row.size
        || !sameStoredTime(entry.modifiedMs, row.modified))
        return true;
    const QString path = joinPath(localRoot, relativePath);
    // A test open through the folder descriptor, closed at once. A file that cannot be opened
    // there counts as skipped, not as changed.
    const int probe = folder.openForReading(path, true);
    platform::closeDescriptor(probe);
    if (probe < 0) {
        skippedSome = true;
        return true;
    }
    const QString hash = hasher.sha1Hex(path, -1, 1);
    // An empty hash is a cancel when a stop was asked; otherwise it is a read failure that only
    // sets skippedSome.
    if (hash.isEmpty()) {
        if (stopRequested) {
            qDebug("check hash failed: stop hash");
            return false;
        }
        skippedSome = true;
        return true;
    }
    if (hash.compare(row.hash, Qt::CaseInsensitive) == 0)
        return true;

    qWarning("check found changed file: %s", utf8(relativePath).constData());
    Q_EMIT sendOstraLog(QStringLiteral("hashfile"), QStringLiteral("PCW.") + QFileInfo(entry.name).suffix(),
                        sizeClass(entry.size));
    // row is a copy: the new status and the path reach the database through insertItem.
    row.status = ItemStatus::LocalAhead;
    row.fullPath = relativePath;
    SyncDatabase::instance()->insertItem(diskId, row);
    foundChange = true;
    return true;
}
