#pragma once

#include "service/syncprotocol.h"
#include "service/transfernetwork.h"
#include "store/filehasher.h"
#include "store/syncitem.h"
#include "sync/drivewaits.h"
#include "sync/emptiedfiles.h"
#include "sync/localpresence.h"
#include "sync/localstate.h"
#include "sync/missingentry.h"
#include "sync/syncfolderfiles.h"
#include "sync/syncresult.h"
#include "sync/uploadrecord.h"
#include "sync/uploadbatch.h"
#include "sync/waitednames.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>

// The sync engine: one object per run of the sync thread, working for the
// signed-in user. It holds the user's registration (disk, device, cloud root,
// local sync folder), the tuning values the server hands out with the
// account information, its own SyncProtocol through which every engine
// request goes, the result record of the current pass and the flags the
// engine's operations share.
//
// The object lives on the sync thread, which runs every operation except
// stop() (any thread).
// Paths: an item's fullPath is relative to the sync folder with a leading
// "/"; its local path is joinPath(rootPath, fullPath).
//
// The engine reaches nothing above it directly: the sync control installs a
// creation hook (setCreatedHook) that connects the engine's signals to its
// controller, and shell-change notes go through the common library's hook.
class SyncManager : public QObject
{
    Q_OBJECT
public:
    // Called by the constructor with the new engine, on the constructing
    // thread; the sync control uses it to connect progress() to its
    // controller (queued). Install before the sync thread starts.
    using CreatedHook = std::function<void(SyncManager &engine)>;
    static void setCreatedHook(CreatedHook hook);

    explicit SyncManager(QObject *parent = nullptr);
    // Writes the DISKUSER status "X" when a disk is registered.
    ~SyncManager() override;

    // The progress kinds of progress().
    enum ProgressKind : int {
        DownloadProgress = 0,
        UploadProgress = 1,
        RenameStarted = 2,
        ServerFolderStarted = 4,
        OperationEnded = 5
    };

    // ------------------------------------------------------------------
    // syncmanager.cpp: the object, its waits and stop, initialisation and
    // server history state, item bookkeeping, the notification poll.
    // ------------------------------------------------------------------

    // Keeps the thread's events flowing for ms milliseconds; false as soon
    // as a stop was requested.
    bool wait(int ms);
    // Emits modified() once per pass and records the time of every call.
    void markModified();
    // Any thread: ends every wait, request, transfer and hash of the engine.
    void stop();
    bool renameLocal(const QString &fromPath, const QString &toPath);

    bool init();
    bool checkServerHistory(QString &current);

    static int maxPathLength(bool isFolder);
    bool isPathTooLong(const QFileInfo &info, bool isFolder) const;
    // op 0/1 write the row (1 also tells the shell), 2/3 write the row and
    // the paths below a folder (3 also tells the shell), 4 deletes the row.
    // A failed database write sets LocalStateError in result.
    void applyItem(const SyncItem &item, int op);
    void setItemStatus(SyncItem &item, int status);
    // The item, then every ancestor up to the root folder; false when an
    // ancestor's row is missing (or the chain of parents loops).
    bool setStatusToRoot(SyncItem &item, int status);
    bool isInSharedFolder(const SyncItem &item);
    QString readShareInfo(const QString &folderPath) const;
    bool saveShareInfo(const SyncItem &folder);
    bool isInvalidLink(const QFileInfo &info);
    QString conflictName(const QFileInfo &info) const;
    static int historyActionCode(const QString &acttype);
    // The key of name-keyed hashes (placeholders, letter-case groups): names
    // that differ only in letter case share a key.
    static QString nameKey(const QString &name);
    // The local path of an item path, or empty when the joined path would
    // leave the sync folder (a ".." or an absolute part from a server), also
    // through a symbolic link on the way (each such link logged once a pass),
    // or when it is or lies below a named pipe, socket or device. A path
    // check only: whether a drive inside it lies on is at its place is the
    // judge's, which reachablePath asks.
    QString localPath(const QString &fullPath) const;
    // The local path where the pass may look or act: localPath's, and empty
    // too at or below a drive inside that is absent in this pass (its rows
    // stay). What every step that acts at an item's place asks.
    QString reachablePath(const QString &fullPath) const { return presence.reachable(localPath(fullPath)); }

    // The poll and notiHistId belong to the engine's thread; a call from
    // another thread is posted there and returns true. Each notice is
    // delivered once, oldest first. A poll asked for while one runs (from a
    // slot that runs inside its request waits, or from a notify() handler)
    // returns true at once and is folded into it: one more poll follows the
    // running one, however often it was asked for meanwhile. No lock is held
    // across the waits, so the thread's events run during a poll as during
    // any other request.
    bool fetchNotifications();

    // ------------------------------------------------------------------
    // syncmanager_items.cpp: server-side deletes, shared folders, upload and
    // download of one file, the server metadata (copyright) check.
    // ------------------------------------------------------------------

    bool deleteServerFile(const SyncItem &item);
    bool deleteServerFolder(const SyncItem &item);

    bool collectShareInfos(const QString &relPath, QMultiHash<QString, QString> &out);
    bool syncSharedFolder();
    bool moveSharedFolder(SyncItem folder, const QString &newRelPath);
    bool getFolder(const QString &relPath, SyncItem &out, bool create);

    // seen: the file as the walk looked at it before it took hash; the hash
    // is taken again when the file is no longer so.
    bool upload(SyncItem &item, QString &hash, UploadBatch &batch, bool wasIgnored,
                const LocalState *seen = nullptr);
    bool uploadImpl(SyncItem &item, UploadBatch &batch, bool wasIgnored);

    // decided: the target as the caller decided to replace it (read before
    // any hash of it); a file that differs from it when the download lands
    // is the user's and is kept under a conflict name. The whole file comes
    // every time, and only a whole file takes the name: a download that
    // fails leaves nothing there, and the row as it was before (see
    // recordsBytesHeldHere), or none where nothing is there.
    bool download(SyncItem &item, const QString &hash, const LocalState *decided = nullptr);
    bool downloadImpl(SyncItem &item, const LocalState *decided = nullptr);
    bool downloadRenamedIgnored(int actionCode, SyncItem &item, const QString &newPath,
                                const QString &newName, const QString &logText);
    // A row speaks only for what its drive holds: download() leaves a
    // landed file's row transferring (as it was while the file came) and
    // queues the row the landing earned; a rename, a move or a removal the
    // engine makes for the server's side queues the row that records it
    // (applyAfterFlush). This flushes every drive written since the last
    // flush (the landed files, the folders made, renamed and removed
    // entries, their folder entries) and only then writes the queued rows,
    // in one transaction, in the order they were queued. Inside a walk of
    // the server tree the rows wait for the end of their folder's walk, or
    // for a full batch; the local walk commits at the end of each folder,
    // the history replay after each item (before the history position moves
    // past it); any other download commits at once. A sent file's row
    // waits the same way (upload() queues it with the row it replaces):
    // the drive holding the file is flushed before its row says synced, so
    // a save the drive never took is not recorded as this device's. False
    // (code 4, naming the drive that failed: the sync folder or the drive
    // inside) when a drive reported a write error: the rows stay as they
    // were before the change (a sent file's as before its upload), so the
    // next pass fetches those files again, or keeps both versions, never
    // takes a change undone by the drive for the user's.
    bool commitLandings();
    // Queues a row write (op as applyItem's) that records a change on disk,
    // for the next commitLandings(). Nothing read before that commit sees
    // it: the caller commits before the row is read again.
    void applyAfterFlush(const SyncItem &item, int op);
    // The landings a walk queues before it flushes (tests lower it).
    int mostUnflushedLandings = 500;
    // Called right before commitLandings() flushes: tests cut a drive off
    // at exactly that moment.
    std::function<void()> flushHook;

    bool checkCopyrighted(SyncItem &item, const QFileInfo &local);

    // A transfer during which no byte moved for this long ends (tests
    // shorten it); the file transfers' own inactivity limit.
    int transferInactivityLimitMs = 600000;
    // The downloads' question whether the local drive has room; empty keeps
    // the transfer's own (tests answer it, a real disk is never near full).
    std::function<bool(const QString &path, qint64 bytes)> downloadSpaceCheck;
    // A part of a download cut short is gone on from by the next download
    // of the same revision while it was written to within this long (tests
    // shorten it); an older one goes at a pass start.
    qint64 partStaleAfterMs = qint64(7) * 24 * 3600 * 1000;
    // --- A file that cannot come ---
    // A download refused for want of room (code 8, naming the drive) or
    // whose file cannot be written here (code 4, naming the file) ends
    // nothing but itself: the server walk, the history replay and the local
    // walk go on, and the pass ends with that code once nothing else
    // failed. download() returns false with downloadNotCome set and the
    // result as it was before it; the file is owed (filesNotCome, by id,
    // kept between passes). A new file keeps a row left transferring, so
    // the local walk (and a restart) fetch it: one refused for room as soon
    // as its drive has the room (asked before any request), one that could
    // not be written only in a pass that is not local-only (the scheduler's
    // retry), never once per local change. A newer version of a file here
    // marks the row of the version here as owing it (DownloadFailed), and
    // the local walk asks for it by itself there (fetchOwedHere). Only a
    // file whose row no walk meets (its folder is not a folder here, or the
    // server moved it) owes one walk of the server tree.
    struct FileNotCome
    {
        int code = 0;       // SyncCode::DiskFull or SyncCode::AccessError
        QString path;       // the drive's folder (code 8) or the file (code 4)
        QString fullPath;   // the file as the server names it
        qint64 size = 0;    // the server's size: the room it needs
    };
    QHash<QString, FileNotCome> filesNotCome;   // by file id
    // The ids noted in this pass, in the order they were met.
    QStringList notComeThisPass;
    bool downloadNotCome = false;
    FileNotCome lastNotCome;   // set by downloadImpl for download()
    bool walkOwedForNotCome = false;
    // The one room rule for a download of bytes still to come onto the
    // drive of target's folder (asked through downloadSpaceCheck in tests).
    bool roomForDownload(const QString &target, qint64 bytes) const;
    void noteNotCome(const QString &id, const FileNotCome &what);
    // Whether the local walk may ask for the owed row's file in this pass;
    // false notes it as still owed (no request made).
    bool mayFetchOwed(const SyncItem &row);
    // Whether the walk owed for what could not come may bring any of it
    // now: a drive short of room still costs no walk of the server tree.
    bool owedMayComeNow() const;
    // The local walk meets the row of a file owed here (a newer version
    // refused, its row marked DownloadFailed; a file left transferring with
    // the user's file at its name, by a refusal this run noted or by any
    // download that never landed, also before a restart; the empty file a
    // drive's pull left, see EmptiedFiles): the file is asked for by itself
    // (its metadata, then the download under the conflict rule, which keeps
    // both), never by a walk of the server tree; only a file the server
    // moved since owes one walk. While it cannot come it is noted again, so
    // the pass ends with its code, and the user's edit at its name is never
    // sent over the server's newer revision. False only on a stop.
    bool fetchOwedHere(SyncItem &folder, const SyncItem &row);
    // A pass that asks the server nothing meets a row left transferring
    // that nothing in memory names as owed (a restart since): a drive short
    // of room for the size the row records is noted (code 8) all the same.
    void owedRoomKnownHere(const SyncItem &row);
    // True, with the row's file noted as owed (code 8 naming the drive),
    // when target's drive has no room for size bytes.
    bool noRoomNoted(const SyncItem &row, const QString &target, qint64 size);
    // Sets the pass's result from what could not come in it; false when
    // nothing did.
    bool reportNotCome();
    bool passIsLocalOnly = false;

    // The landings with a part a pass start kept (see DownloadLanding).
    QStringList partsKept;
    // A pass that fetched everything it owed from the server drops the
    // parts no download of it took (their file was deleted, or fetched by
    // another way).
    void dropLeftParts();
    // The item's status before upload() marked it as transferring, for the
    // choice of the upload's way.
    int uploadStatusBefore = ItemStatus::Unset;
    // What a run that ended before an answer left for a server file: server
    // is the file as the server holds it now (its path as this client names
    // it), row its row when it has one.
    //  - UploadTaken: an upload the server took. Either row was left
    //    transferring by an upload recorded at row's path, or there is no
    //    row and a local file is at server's path, where the upload was
    //    recorded; and that upload sent the bytes the server holds. The row
    //    is written from server at row's place (or server's): synced while
    //    the local file holds those bytes, ahead of them after a save since,
    //    and, for row only, synced without a file when the user deleted it
    //    (the delete goes up). A record alone never makes a server file
    //    this client's: with no row and no local file, the file is another
    //    device's as far as anything here can tell.
    //  - UploadNotTaken: row was left transferring by an upload recorded
    //    at row's path, and the server holds other bytes than it sent. The
    //    row goes back to the version it records (synced before the
    //    upload, its bytes were here): ahead of it while a local file is at
    //    row's place (the edit goes up as the next version), synced without
    //    one (the user's delete goes up, while the server holds that
    //    version). Every route (the history replay, the walks of both
    //    trees) takes the row as written here.
    //  - DownloadNotLanded: row is a file row left transferring with no
    //    upload recorded for it: a download that never landed, no synced
    //    file.
    //  - Nothing: neither; Stopped: a stop ended the hash.
    // The record asked goes, whatever the answer (UploadRecord). Callers
    // read row again after UploadTaken and UploadNotTaken.
    enum class LeftByEndedRun { Nothing, UploadTaken, UploadNotTaken, DownloadNotLanded, Stopped };
    LeftByEndedRun leftByEndedRun(const SyncItem &server, const SyncItem *row);
    // Called with the file's local path once the server answered an upload
    // and before its row is written: tests end a run at exactly that moment.
    std::function<void(const QString &path)> uploadAnsweredHook;

    // ------------------------------------------------------------------
    // syncmanager_conflicts.cpp: local renames and conflict resolution,
    // deleting local folders removed on the server, the letter-case lookup.
    // ------------------------------------------------------------------

    bool prepareLocalRename(const QString &relPath);
    // Clears relPath's place for the server's item: the local entry there is
    // removed when it is the synced version, else kept under a conflict
    // name. hashed is the entry the caller hashed, as it was before the
    // hash, with that hash (empty: not hashed); a hash comes only with the
    // state of the entry it was taken of, and one of another entry (another
    // letter case) is not used. left, the state the step left at relPath,
    // for the download that follows to compare with.
    bool resolveConflict(const QString &relPath, const LocalState &hashed, LocalState *left = nullptr);
    bool syncServerFile(SyncItem &folder, SyncItem &serverItem, SyncItem &dbItem, QFileInfo &local);
    // True when the local file already holds the server's version (the same
    // size and digest). localHash is the file's digest when known, and is
    // filled in when this hashes the file.
    bool holdsServerVersion(const QString &localFile, const SyncItem &server, QString &localHash);
    bool deleteLocalFolder(SyncItem folder, bool &kept);
    // Whether row's file left with a drive (the row, or a folder above it,
    // waits for one, see DriveWaits), so that what stands at its place is
    // another file: while the drive is away, and once it is back for a
    // place off that drive (a file found on the drive at the row's place
    // is the item itself, moved back or changed there).
    bool fileLeftWithADrive(const SyncItem &row) const;
    // The user's file at path stands at the name of a row that waits for a
    // drive, and the server holds that row's item there: the file goes
    // under a conflict name beside it (keptPath), so that both are seen
    // and the name stays the waiting item's. False, logged with the result
    // set, when it could not be renamed (or the engine stops).
    bool keepBesideWaitingRow(const SyncItem &row, const QString &path, QString &keptPath);
    // The local path of relPath when it exists exactly, else the entry that
    // differs from it only in letter case, else empty.
    QString findLocalEntry(const QString &relPath) const;
    // Whether something stands at the local path, or may (see
    // LocalPresence): only an entry the judge finds gone counts as gone.
    bool localEntryPresent(const QString &path) const;
    // Gives an entry that differs from relPath only in the letter case of
    // its last name the name relPath holds; returns the local path of what
    // is there afterwards (empty when nothing is).
    QString matchLetterCase(const QString &relPath);
    // The pause before the second try at removing a folder.
    int folderRemoveRetryMs = 1000;

    // ------------------------------------------------------------------
    // syncmanager_serverwalk.cpp: the server tree walk and folder creation
    // from a history item.
    // ------------------------------------------------------------------

    bool syncServerFolder(SyncItem folder);
    bool syncServerFolderImpl(SyncItem folder);
    bool createFolderFromHistory(const QString &folderId, const QString &folderName);
    // The steps of the walk for one listed entry: bring it in line with its
    // row (or take it as new), fetch it, follow a move or rename the server
    // made, follow a change of letter case only.
    bool reconcileServerEntry(SyncItem &folder, SyncItem &item);
    bool fetchServerEntry(SyncItem &folder, SyncItem &item, const QString &hash,
                          const LocalState *decided = nullptr);
    bool followServerMove(SyncItem &folder, SyncItem &item, SyncItem &row);
    // Whether the local file holds the bytes a synced file row records
    // (its size and digest): found where the server moved the row's item
    // while the row's own place is empty, it is that file.
    bool holdsRowBytes(const QString &localFile, const SyncItem &row);
    bool followLetterCase(SyncItem &item, SyncItem &row);

    // ------------------------------------------------------------------
    // syncmanager_asrecorded.cpp: whether the server's item is still what
    // its row recorded, so that a delete on this side may go there (an edit
    // elsewhere wins over a delete). The full walk and the local walk both
    // decide by it.
    // ------------------------------------------------------------------

    enum class RecordedCheck { AsRecorded, Changed, Stopped };
    // A file: at the recorded revision, or with the recorded content (hash
    // and size). A folder: every entry below it that this client could have
    // synced has a row, and every such file is as recorded; a folder that
    // could not be listed counts as changed, one gone meanwhile as recorded.
    // Only item's id and kind are read for a folder.
    RecordedCheck serverAsRecorded(const SyncItem &item, const SyncItem &row);
    static bool fileAsRecorded(const SyncItem &server, const SyncItem &row);
    // The server's side of a row whose entry is missing here, weighed one
    // way for files and folders by every walk (see MissingEntry::weigh).
    // listed: server is the item the walk of the server tree found at the
    // row's place; else the server is asked by the row's id, and server is
    // set to what it answered (Moved: the item's new parent and name).
    // False only when the pass was asked to stop.
    bool weighServerSide(const SyncItem &row, bool listed, SyncItem &server, MissingEntry::Server &side);
    // Whether a file row records bytes this device held at its place: a
    // row synced, ahead of the server or deleted there. A row still
    // transferring (a placeholder, a download cut or not flushed yet, an
    // upload a run that ended left before leftByEndedRun settled it) or one
    // whose download failed records none: its file missing here is fetched,
    // never deleted on the server. A folder row is decided by what is below.
    static bool recordsBytesHeldHere(const SyncItem &row);

    // ------------------------------------------------------------------
    // syncmanager_history.cpp: the server history replay and its items.
    // ------------------------------------------------------------------

    bool syncHistory(int max);
    bool syncHistoryItem(QVariantMap &item);

    // ------------------------------------------------------------------
    // syncmanager_localwalk.cpp: the local tree walk and local moves,
    // renames and copies.
    // ------------------------------------------------------------------

    bool syncLocalFolder(SyncItem &folder);
    bool syncLocalFolderImpl(SyncItem &folder);
    bool syncLocalFileMoveOrRename(const QString &relPath);
    bool syncMovedFile(const QFileInfo &local, const QString &relPath, const QString &folderPath,
                       const QMultiHash<QString, SyncItem> &candidates);
    // Whether a row of the flush queue is that of one of candidates.
    bool rowsWaitFor(const QMultiHash<QString, SyncItem> &candidates) const;
    // The server folder a file moves or is copied into, made when the
    // server has none yet (see the definition).
    bool moveTargetFolder(const QString &folderPath, SyncItem &target);
    // Queues the row a move, a rename or a copy sent earned for the flush
    // of the drive localFile lies on; before is the row that stands should
    // that flush fail (none for a copy). False when a full batch was
    // committed and its flush failed.
    bool applyAfterMoveFlush(const SyncItem &row, const SyncItem *before, const QString &localFile);
    // A file that waited for a drive, renamed by the server while it
    // waited, found on the drive under the name it had before (see
    // WaitedNames): moved under the server's name, the local file renamed
    // to it. False when it is no such file, or its name is taken there.
    bool sendMoveUnderServerName(const QFileInfo &local, const QString &folderPath, SyncItem candidate,
                                 bool &sent);
    WaitedNames &waitedNameRecords();
    WaitedNames waitedNames;
    // The server renamed row's item (to newName) while row waits for a
    // drive: the name before is kept for the drive's return.
    void noteRenamedWhileWaiting(const SyncItem &row, const QString &newName);
    // The names kept for rows that no longer wait go (once a pass).
    void forgetNamesNoLongerWaiting();
    // A file the moves scan found on a drive back in this pass that no row
    // knows and whose bytes are no row's: a file that waited for that drive,
    // of its name, edited on the drive while it was away. Taken once the
    // scan is through, when it is the only one of its name on the drive and
    // one row of that name waited for it (takeFilesEditedOnDrives).
    struct FoundOnDrive
    {
        QString localFile;
        QString relPath;
        QString folderPath;
        QString drive;   // the drive's folder, as an item path
    };
    void noteFoundOnDrive(const QString &localFile, const QString &relPath, const QString &folderPath);
    bool takeFilesEditedOnDrives();
    // Sent as the row's move, its bytes then as its next version: only
    // while the server holds the version the row records.
    bool takeEditedFile(SyncItem row, const FoundOnDrive &found);
    QList<FoundOnDrive> foundOnDrives;
    // Whether something a server delete left in place in this pass (see
    // keptForSending) is not on the server yet; waiting names the first.
    bool keptChangesWaiting(QString &waiting) const;

    // ------------------------------------------------------------------
    // syncmanager_drivewaits.cpp: what vanished as a drive inside left is
    // no delete (see DriveWaits).
    // ------------------------------------------------------------------
    // At a pass's start, once the drives inside were checked; at its end,
    // walked: the whole local tree was walked. Nothing is read or written
    // while no drive is recorded and nothing waits.
    void startDriveWaits();
    void endDriveWaits(bool walked);
    // A walk found row's entry missing at its place: what it is (see
    // MissingEntry), logged with its reason. A drive present at the pass's
    // start that left since is found here first, so what vanished in this
    // pass waits for it. where names the asking walk in the log.
    MissingEntry::Answer judgeMissing(const SyncItem &row, const char *where);
    // The judge's answer for a missing row, in the shape a walk acts on:
    // true when nothing is to be done now (the row waits); fetchBack is set
    // when the server's copy comes down in place of a delete.
    bool waitsForDrive(const SyncItem &row, bool &fetchBack, const char *where);
    // The server moved or renamed row's item (to item) while row's entry is
    // missing: true when the row waits for a drive, and it follows the
    // server in the row only.
    bool waitsForMovedRow(SyncItem &row, const SyncItem &item);
    bool folderRowById(const QString &id, SyncItem &folder) const;
    // Visits the rows below a folder row, depth first, until visit answers
    // false (see MissingEntry::VisitBelow).
    void visitRowsBelow(const SyncItem &folderRow, const std::function<bool(const SyncItem &)> &visit) const;
    // Whether the bytes a file row records were on this disk (see
    // MissingEntry::BytesHere): a row left transferring is a download that
    // never landed unless an upload of this client's was recorded there.
    bool rowBytesWereHere(const SyncItem &row);
    // The full walk found the entry of row (its server item: item, its
    // local path: path) missing, and row waited for a drive that is back:
    // the server's copy comes down (a folder's whole).
    bool fetchWaitedBack(SyncItem &folder, SyncItem &item, const SyncItem &row, const QString &path);
    // syncmanager_emptied.cpp: the moves scan found an empty file (local
    // path localFile, item path relPath, in the folder folderPath) that no
    // row knows, on a drive back in this pass: when a row that waited for
    // the drive names a file of that name (below a folder that waited: of
    // that path within it) below the drive's folder, whose place is empty,
    // it is that file. An empty one is sent as a move; one whose bytes the
    // pull lost is moved on the server (the same item) and fetched over the
    // empty one, never sent empty (takeEmptiedRow). False when it is none
    // such.
    bool takeEmptiedFile(const QString &localFile, const QString &relPath, const QString &folderPath);
    // Only while the server still holds the row's version at the row's
    // place (or where this client's own move, recorded, put it): the empty
    // file is recorded as owing the item's bytes (see EmptiedFiles) before
    // the server's move; a fetch that does not land leaves the row
    // transferring there, owed.
    bool takeEmptiedRow(SyncItem row, const QString &localFile, const QString &relPath, const QString &folderPath);
    // The folder (item path) of the drive inside that localFile lies on,
    // when the pass found that drive at its place; empty otherwise.
    QString driveBackAt(const QString &localFile) const;
    // Whether the entry at relPath (local path targetPath) is the empty
    // file a drive's pull left whose item's bytes are owed there, still as
    // it was found: found is then the state the download replaces, never
    // kept as a conflict copy. A record whose entry changed goes.
    bool emptiedByPullAt(const QString &relPath, const QString &targetPath, LocalState &found);
    // While the records cannot speak (EmptiedFiles::speaks): a row left
    // transferring, whose bytes are owed, with an empty file at its place
    // (local path targetPath) is recorded as emptied, its bytes fetched over
    // the file, never sent as the user's. True when it was recorded.
    bool recordOwedEmptyFile(const SyncItem &row, const QString &targetPath);
    // At a pass's start: the record of a move a cut drive did not take ends
    // where its place, on a drive present, holds bytes.
    void endCutRecordsHeld();
    // The records of the files a pull emptied, kept beside the database.
    EmptiedFiles &emptiedRecords();
    EmptiedFiles emptiedFiles;
    // The files of the rows settling in this pass, by their name key, with
    // the tail of their path that a move onto the drive keeps ("a.txt",
    // "pack/p01.jpg"); read once a pass, when first asked.
    struct SettlingFile
    {
        QString tail;
        SyncItem row;
        QStringList drives;   // the drives its wait (or its folder's) was for
    };
    QMultiHash<QString, SettlingFile> settlingFiles;
    bool settlingFilesRead = false;
    // ------------------------------------------------------------------
    // syncmanager_pass.cpp: one sync pass and its steps.
    // ------------------------------------------------------------------

    bool sync(bool full, bool local, bool server);
    // The steps of a pass: the reset of a re-initialised cloud's local copy
    // (to the trash only, after the wholesale-removal checks), the account
    // refresh before a full walk, and the catch-up with the history the pass
    // itself produced.
    bool resetLocalCopy();
    // Opens the sync folder for the pass and holds the pass to it when it
    // is the folder the user registered (recorded here at the first pass
    // of an install that predates the record, when the folder holds what
    // the database knows); false for another folder at the path.
    bool holdRegisteredFolder();
    // Whether the folder at the sync folder's path now is the registered
    // one, as the next pass would find it (its marker included); written
    // nowhere, held nowhere. Asked while the vanished-folder question is
    // open.
    bool registeredFolderAtPath() const;
    // Whether folder (open at the sync folder's path, no record of it kept)
    // holds what the database knows at its top, or the database knows
    // nothing there yet.
    bool holdsSyncedNames(const platform::ConfinedFolder &folder) const;
    // Whether the folder the pass holds still stands at its path; false
    // (code 13 set) once it was moved, swapped or unmounted; and whether
    // the drive inside it that path lies on still is at its place (else
    // false, code 4 for that drive's folder). Asked before a delete goes to
    // the server for an entry the folder lacks.
    bool heldFolderInPlace(const QString &path);
    // At a pass's end, for code 4 at a path whose drive went (a drive
    // inside left or is absent, the sync folder's disk was pulled): the
    // result names that drive's folder (code 4), or the sync folder (code
    // 13), never a file of it as though it were in use.
    void nameWhatWent();
    // The rows of the server's deletes at or below a drive inside that is
    // absent now (with every row below a deleted folder): their removal on
    // the drive is owed, so the pass's end keeps them.
    QList<SyncItem> deletesOwedOnAbsentDrives() const;

    // syncmanager_mounts.cpp: a server move that the kernel refuses to
    // rename locally because it crosses the edge of a mount inside the sync
    // folder (or moves a mount point). The item comes down at its new place
    // and its old copy goes where it is still the synced one (what was
    // changed locally stays, and is sent from there as new). Logged once a
    // pass; never an error of the pass. A folder's new place is walked at
    // once with walkNow, else the pass is asked for a walk of the server
    // tree (code 5 and false, as a history item that cannot be replayed).
    // A rename this engine made for the server's side whose rows were
    // never written (the flush failed, or the run ended first) is the
    // engine's, whichever name the device kept: an entry found under the
    // new name while the rows still name the old one goes back to it, so
    // the server's change is applied again and nothing takes it for the
    // user's rename. Asked at a pass's start, before any walk.
    void settleRenamesNotConfirmed();
    bool moveFileAcrossMount(const SyncItem &row, const QString &oldFile, SyncItem moved);
    bool moveFolderAcrossMount(const SyncItem &row, const QString &oldFolder, SyncItem moved, bool walkNow);
    // The server moved the folder a recorded drive is mounted at (moved: its
    // row at the new place): see DriveRecords::leaveDriveBehind.
    bool leaveDriveBehind(const SyncItem &moved, const QString &oldFolder, const QString &newFolder);
    // At a pass's start: the mount points the user moved here while their
    // drives were away (see DriveRecords::mountPointsMovedHere) are moved on
    // the server, their rows with them.
    void sendMountPointsMovedHere();
    // Whether the server's folder item is an away drive's folder moved
    // back to where the drive was left (a place absent in the pass, whose
    // entry is still walked so that the move is followed).
    bool awayDrivesFolderGoesBack(const SyncItem &item) const;
    // The server moved or renamed the folder of a recorded drive that is
    // away here (row: as the rows have it; moved: the server's new place):
    // the drive's record follows as leaveDriveBehind has it, its rows with
    // it. False when row is no such folder (nothing done); done then holds
    // the step's outcome otherwise.
    bool followAwayDrivesFolder(const SyncItem &row, const SyncItem &moved, bool &done);
    bool refreshAccount(QString &currentHistId);
    bool catchUpHistory();
    bool sendKeptChanges(SyncItem &root);
    // The wait before the catch-up, less the seconds since the pass's last
    // change, and the pause before the second try at a reset's removal
    // (tests shorten both).
    int historyCatchUpWaitMs = 10000;
    int resetRetryMs = 1000;

    // ------------------------------------------------------------------
    // Members, in the order of their life. The sync thread and the push
    // thread read the account values after a pass.
    // ------------------------------------------------------------------

    SyncProtocol protocol;
    // One network manager for all of this engine's transfers, made on the
    // engine's thread at the first transfer and gone with the engine.
    TransferNetwork transferNetwork;
    QString rootId;       // server id of the cloud root folder
    QString diskId;       // DISKUSER DISKID; key of every item row
    QString syncId;       // DISKUSER SYNCID: this PC's device id
    QString histId;       // last server history id applied locally
    QString rootPath;     // the local sync folder
    // Every file operation of the engine inside rootPath goes through it.
    SyncFolderFiles files{rootPath};
    // Whether a missing entry may be taken as deleted: every such decision
    // asks it. It holds the drives mounted inside rootPath; nothing at or
    // below one that is absent in a pass is synced (reachable() refuses it).
    LocalPresence presence{rootPath, files};
    // What may have left with a drive inside: rows that wait for it.
    DriveWaits driveWaits;
    // Whether a missing entry is the user's delete: every walk asks it
    // (through judgeMissing).
    MissingEntry missingEntries{
        driveWaits, [this](const QString &id, SyncItem &folder) { return folderRowById(id, folder); },
        [this](const SyncItem &folder, const std::function<bool(const SyncItem &)> &visit) {
            visitRowsBelow(folder, visit);
        },
        [this](const SyncItem &row) { return rowBytesWereHere(row); }};
    // The records of uploads under way, and of those a run that ended left.
    UploadRecord uploads{diskId};
    QString deviceName;   // this PC's name as the server holds it
    QString notiHistId;   // newest notice delivered by fetchNotifications
    int countHistoryForFullsync = 100;
    int syncRetryInterval = 60;            // seconds
    int insertDummyHistoryInterval = 10;   // days
    QString pushServer;
    int pushPort = 0;
    QString pushChannel;
    QDateTime accountInfoTime;
    // Written by stop() on another thread, read by every loop of the engine.
    std::atomic_bool stopRequested{false};
    bool lastPassOk = true;
    bool localScanRequested = false;
    int uploadsSinceNoti = 0;
    int notiCount = 5;
    bool inLinkedFolder = false;
    bool inSharedFolder = false;
    bool shellRefreshPending = true;
    bool modifiedSignalled = false;
    bool serverAsync = false;
    // New server files just created as empty local placeholders, by nameKey.
    QHash<QString, SyncItem> placeholders;
    // Each placeholder as it was made, by the same key.
    QHash<QString, LocalState> placeholderStates;
    // The server folders the server walk is inside, outermost first.
    QStringList serverWalkIds;
    FileHasher hasher;
    QString uploadPath;
    QString transferPath;
    bool downloadRefused = false;
    // The file the last download landed, as it was just before it landed:
    // what the row records (a save right after the landing is not it).
    platform::EntryStamp landedStamp;
    // The row writes landings and other changes on disk earned, waiting
    // for commitLandings().
    struct UnflushedRow
    {
        SyncItem item;
        int op = 1;
        // A sent file's row (an upload, or a move, a rename or a copy the
        // server made for the user's): what stands instead when the flush
        // fails (the row as it was before, or none), and the path an
        // upload was recorded at (the record goes with the commit, so a
        // run that ends before still knows the upload as its own).
        bool sent = false;
        bool hadRow = false;
        SyncItem before;
        QString recordedUpload;
        // A move, a rename or a copy the server made: should the flush
        // fail, the server's history already holds it, and replayed it
        // finds no file to move here; the server tree is walked instead.
        bool moved = false;
    };
    QList<UnflushedRow> unflushedRows;
    // A flush failed in this pass: nothing more is sent from the drives.
    bool flushFailed = false;
    // Rows of files the server deleted whose local removal failed in this
    // pass: they stay, so the next pass removes again (never uploads).
    QList<SyncItem> owedRemovals;
    // What a server delete left in place in this pass because the user
    // changed it (relative paths, a file or a kept folder): the local walk
    // sends it up as new, and the pass does not succeed while some of it is
    // not on the server. Walks of the local tree a pass adds for what
    // changed again while it was sent (tests shorten it).
    QStringList keptForSending;
    int keptResendWalks = 2;
    SyncResult result;
    // The links out of the sync folder and the named pipes, sockets and
    // devices localPath() refused in this pass (each logged once).
    mutable QSet<QString> refusedPlaces;
    bool uploadReplaced = false;
    bool transientFailure = false;
    int syncRequestInterval = 0;   // ms before each folder listing request
    QString fullSyncReason;
    int metadataPageLength = 1000;
    qint64 lastModifiedTime = 0;   // seconds since 1970 (UTC)

    // The stop flag for the store's cancellable copy and rename calls, which
    // poll a plain flag.
    const bool *stopFlag() const;

Q_SIGNALS:
    void reset();
    void modified();
    void needToStop();
    void notify(QVariantMap history);
    void serviceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void progress(int type, QString sPath, qint64 bytesProgress, qint64 bytesTotal, int speed);
    void restartRequest(int msec);

public Q_SLOTS:
    void onDownloadProgress(qint64 bytesGot, qint64 bytesTotal, int nSpeed);
    void onUploadProgress(qint64 bytesSent, qint64 bytesTotal, int nSpeed);

private:
    // One poll of the notices after notiHistId.
    bool pollNotifications();
    // True (logged once a pass) when path is, or lies below, a named pipe,
    // socket or device.
    bool refusedAtSpecialEntry(const QString &path, const QString &root) const;

    // The engine's thread only: a poll runs, and another was asked for
    // while it ran.
    bool notificationPollRunning = false;
    bool notificationPollAgain = false;
};
