#pragma once

#include "platform/confinedfolder.h"
#include "store/filehasher.h"
#include "store/syncitem.h"

#include <QFileInfo>
#include <QString>
#include <QThread>

#include <atomic>

// Walks the sync folder after a pass and hashes again the files whose size
// and modification time are exactly those of their synced rows: the local
// scan takes such files for unchanged, so a content change that kept both
// would never be uploaded. A file whose hash differs gets status 4
// (ItemStatus::LocalAhead), which makes the next pass upload it, and one
// "hashfile" click-log event. Folders reached through symbolic links are
// reported through symLink so the scheduler can watch them too. Like the
// engine, it reaches the files only beneath a descriptor of the sync folder
// (and only of the folder the user registered): a link or a swapped folder
// that leads out is neither followed nor read.
//
// The scheduler (SyncThread) builds one with no parent, sets diskId,
// localRoot and the type flags, starts it with the idle priority, reads
// stopRequested, foundChange and skippedSome once finished() arrived, and
// stops and deletes it before every pass. It also connects sendOstraLog to
// the start-up controller's onSendOstraLog, which sends the event.
class SyncHashChecker : public QThread
{
    Q_OBJECT

public:
    // The depth at which the walk stops going down; only a loop of folder
    // links could make a tree deeper.
    static constexpr int kMaxDepth = 1024;
    // Files above this size are never hashed.
    static constexpr qint64 kMaxCheckedSize = Q_INT64_C(4294967296);

    explicit SyncHashChecker(QObject *parent = nullptr);
    ~SyncHashChecker() override;

    // Set by the scheduler before start().
    QString diskId;
    QString localRoot;
    bool allTypes = false;        // every file, whatever its type
    bool extendedTypes = false;   // the extended types as well as the basic one

    // Results, read once the thread has finished.
    std::atomic_bool stopRequested{false};   // set by stop(); never cleared
    bool skippedSome = false;     // a file that qualified could not be read or hashed
    bool foundChange = false;     // at least one row was marked as changed

    // When running: logs "stop check hash", cancels the hash under way and
    // waits for the thread. A checker that is not running is not touched.
    void stop();

    // The scheduler's choice of types for its run number runCount (kept
    // between 1 and 100): a multiple of 100 sets allTypes and gives 1 as the
    // next number; a multiple of 10 sets extendedTypes; any other clears
    // both. A flag the rule does not name keeps its value. Returns the next
    // run number.
    static int selectTypesForRun(int runCount, bool &allTypes, bool &extendedTypes);

    // "1M" .. "1G" by upper bound, "4G" above.
    static QString sizeClass(qint64 size);
    // The basic type "xls"; with extended also "ppt", "xlsx", "hwp", "jpg";
    // by the text after the last dot, in any letter case.
    static bool isCheckedType(const QString &fileName, bool extended);

Q_SIGNALS:
    // A valid folder link inside the sync folder is about to be walked;
    // sPath is the link's own path.
    void symLink(QString sPath);
    // A click-log event: tag "hashfile", value "PCW." + the suffix, the size
    // class as the nil id.
    void sendOstraLog(QString sTag, QString sValue, QString sNilIdValue);

protected:
    void run() override;

private:
    // False when the walk was stopped.
    bool checkFolder(const QString &relativePath, int depth);
    bool checkFile(const platform::FolderEntry &entry, const QString &relativePath, SyncItem row);
    // True when the walk passes the link at path by.
    bool checkSymLink(const QString &path);
    bool qualifies(const QString &fileName) const;

    bool inLinkedFolder = false;
    platform::ConfinedFolder folder;
    FileHasher hasher;
};
