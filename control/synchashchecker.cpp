#include "control/synchashchecker.h"

#include "common/utility.h"
#include "store/diriterator.h"
#include "store/fileoperations.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "platform/threadsignalstack.h"

#include <QList>

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The rows keep modification times in milliseconds (LASTDTTM), taken from
// the same file information the walk reads here; comparing at that
// precision is what makes an unchanged file count as unchanged.
bool sameStoredTime(const QDateTime &fileTime, const QDateTime &rowTime)
{
    return fileTime.isValid() && rowTime.isValid()
           && fileTime.toMSecsSinceEpoch() == rowTime.toMSecsSinceEpoch();
}

} // namespace

SyncHashChecker::SyncHashChecker(QObject *parent)
    : QThread(parent)
{
}

SyncHashChecker::~SyncHashChecker()
{
    stop();
    wait();
}

void SyncHashChecker::stop()
{
    if (!isRunning())
        return;
    qWarning("stop check hash");
    stopRequested = true;
    hasher.cancel();
    wait();
}

int SyncHashChecker::selectTypesForRun(int runCount, bool &allTypes, bool &extendedTypes)
{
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
    if (localRoot.isEmpty() || diskId.isEmpty())
        qWarning("hash checker: no sync folder set");
    else
        checkFolder(QStringLiteral("/"), 0);
    qDebug("hash checker finished");
}

bool SyncHashChecker::checkSymLink(const QFileInfo &entry)
{
    // The walks' one link rule: one level of folder links, never a link to
    // an ancestor (whole path components), never a dangling link or one to
    // a link; it logs the "invalid symbolic link(...)" lines.
    return isInvalidLink(inLinkedFolder, entry);
}

bool SyncHashChecker::qualifies(const QFileInfo &entry) const
{
    const QString name = entry.fileName();
    return (extendedTypes && isCheckedType(name, true)) || allTypes
           || isCheckedType(name, false);
}

bool SyncHashChecker::checkFolder(const QString &relativePath, int depth)
{
    if (depth > kMaxDepth) {
        qWarning("check hash: %s is nested too deep", utf8(relativePath).constData());
        return true;
    }
    QList<QFileInfo> kept;
    DirIterator it(joinPath(localRoot, relativePath));
    while (!stopRequested && it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (checkSymLink(entry))
            continue;
        const bool isFolder = isDirectoryPath(entry);
        if (isIgnoredName(entry.fileName(), isFolder))
            continue;
        if (!isFolder && entry.size() > kMaxCheckedSize)
            continue;
        kept.append(entry);
    }
    it.close();
    if (stopRequested) {
        qDebug("check hash failed: stop");
        return false;
    }

    for (const QFileInfo &entry : std::as_const(kept)) {
        if (stopRequested) {
            qDebug("check hash failed: stop");
            return false;
        }
        const QString childPath = joinPath(relativePath, entry.fileName());
        const bool isFolder = isDirectoryPath(entry);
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
        const bool isLink = isReparsePoint(entry);
        if (isLink) {
            inLinkedFolder = true;
            Q_EMIT symLink(entry.filePath());
        }
        const bool completed = checkFolder(childPath, depth + 1);
        if (isLink)
            inLinkedFolder = false;
        if (!completed || stopRequested) {
            qDebug("check hash failed: stop");
            return false;
        }
    }
    return true;
}

bool SyncHashChecker::checkFile(const QFileInfo &entry, const QString &relativePath, SyncItem row)
{
    if (!qualifies(entry))
        return true;
    if (row.status != ItemStatus::InSync || entry.size() != row.size
        || !sameStoredTime(entry.lastModified(), row.modified))
        return true;
    const QString path = entry.filePath();
    if (!canOpenFile(path, false)) {
        skippedSome = true;
        return true;
    }
    const QString hash = hasher.sha1Hex(path, -1, 1);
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
    Q_EMIT sendOstraLog(QStringLiteral("hashfile"), QStringLiteral("PCW.") + entry.suffix(),
                        sizeClass(entry.size()));
    row.status = ItemStatus::LocalAhead;
    row.fullPath = relativePath;
    SyncDatabase::instance()->insertItem(diskId, row);
    foundChange = true;
    return true;
}
