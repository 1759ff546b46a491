/*
 * Fills in the status header and the bounded path lists that make up a pass's SyncResult. Each
 * list keeps only its newest paths up to its capacity while total counts every add. The long-name
 * and restricted adds all go through addIfAbsent, which checks only the paths still retained.
 */
#include "sync/syncresult.h"

#include <QFileInfo>

void SyncStatus::set(int newCode, const QString &newMessage, bool newIsFolder, int newDirection)
{
    code = newCode;
    message = newMessage;
    isFolder = newIsFolder;
    direction = newDirection;
}

void SyncStatus::setCode(int newCode)
{
    set(newCode, QString(), false, SyncDirection::None);
}

SyncResultList::SyncResultList(int capacity)
    : capacity(capacity)
{
}

void SyncResultList::clear()
{
    names.clear();
    total = 0;
    multipleFolders = false;
}

void SyncResultList::add(const QString &path)
{
    // The new path is compared with the oldest retained path before it is appended, by parent
    // folder: "a/b.txt" after "a/c.txt" leaves the flag clear, and "d/e.txt" sets it.
    if (!multipleFolders && !names.isEmpty()
        && QFileInfo(path).path() != QFileInfo(names.first()).path())
        multipleFolders = true;
    names.append(path);
    // With capacity 10, the eleventh add drops the oldest path, so names holds 10 and total is 11.
    if (names.size() > capacity)
        names.removeFirst();
    ++total;
}

SyncResult::SyncResult() = default;

void SyncResult::clear()
{
    code = SyncCode::Ok;
    fullDrives.clear();
    refusedFiles.clear();
    for (SyncResultList *list : {&addedFolders, &addedFiles, &renamedFolders, &renamedFiles,
                                 &modifiedFiles, &deletedFolders, &deletedFiles, &longNameFolders,
                                 &longNameFiles, &restrictedFiles, &reserved, &refusedVersions})
        list->clear();
}

void SyncResult::addIfAbsent(SyncResultList &list, const QString &path)
{
    // A path already dropped for capacity is no longer seen here, so it can be added again and
    // counted again in total.
    if (!list.names.contains(path, Qt::CaseSensitive))
        list.add(path);
}

void SyncResult::addLongNameFolder(const QString &path)
{
    addIfAbsent(longNameFolders, path);
}

void SyncResult::addLongNameFile(const QString &path)
{
    addIfAbsent(longNameFiles, path);
}

void SyncResult::addRestrictedFile(const QString &path)
{
    addIfAbsent(restrictedFiles, path);
}

void registerSyncResultTypes()
{
    qRegisterMetaType<SyncStatus>("SyncStatus");
    qRegisterMetaType<SyncResult>("SyncResult");
}
