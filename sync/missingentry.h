#pragma once

#include "store/syncitem.h"

#include <QString>
#include <QStringList>

#include <functional>

class DriveWaits;

// Whether an entry missing at its row's place is the user's delete. The
// local walk, the walk of the server tree and the history replay each find
// rows whose entry is gone; none of them keeps a rule of its own about the
// drives inside the sync folder that left: they ask here and act on the
// answer. Asked only once the walk made sure nothing stands at the row's
// place (LocalPresence said Gone); nothing here looks at the disk.
//
// The drives' side is kept in DriveWaits (what waits, for which drives,
// whose records ended); this adds what holds above and below a folder and
// which rows can have left with a drive at all. Asking changes nothing: an
// answer that holds the row says so (hold), and holding it is the caller's
// step, so a second question gets the same answer.
class MissingEntry
{
public:
    enum class Verdict {
        UsersDelete,    // nothing holds it: weighed against the server, then sent
        WaitsForDrive,  // it may be on a drive away: nothing goes, nothing comes
        FetchBack,      // not where it waited: the server's copy comes down
        FollowServer,   // the server moved or renamed it: the row follows
        Settled,        // nothing is left to do (gone on the server too)
    };
    struct Answer
    {
        Verdict verdict = Verdict::UsersDelete;
        QString reason;        // for the log
        QStringList drives;    // the drives it waits for (or waited for)
        // A row nothing held before, to be held for drives (DriveWaits::hold)
        // by whoever acts on the answer.
        bool hold = false;
    };
    // The folder row of an id; false when there is none.
    using FolderRow = std::function<bool(const QString &id, SyncItem &folder)>;
    // Visits the rows below a folder row, depth first, until visit answers
    // false.
    using VisitBelow = std::function<void(const SyncItem &folder, const std::function<bool(const SyncItem &)> &visit)>;
    // Whether the bytes a file row records were on this disk: a download
    // that never landed, or a new file refused for room, never left with a
    // drive; the version here of a row owing a newer one did.
    using BytesHere = std::function<bool(const SyncItem &row)>;

    MissingEntry(DriveWaits &waits, FolderRow folderRow, VisitBelow visitBelow, BytesHere bytesHere);

    // The entry of row is missing at its place. A folder below which a row
    // waits waits with it (or comes back with it); a row that nothing holds
    // is held while a drive left since the last pass or during it, while a
    // drive that left with others is back before them, or while the journal
    // of what waits cannot speak.
    Answer judge(const SyncItem &row) const;

    // The server's side of a missing file or folder (see
    // SyncManager::weighServerSide), asked once judge answered UsersDelete
    // or FetchBack (fetchBack then): every walk acts on this answer.
    enum class Server {
        Gone,        // deleted there already
        AsRecorded,  // the version and place the row records
        Changed,     // a newer version (a folder: anything below it)
        Moved,       // moved or renamed since the row
        Unknown,     // could not be asked
    };
    static Answer weigh(Server server, bool fetchBack);

    static const char *name(Verdict verdict);

    // The row itself, or the nearest folder above it, that waits for a drive
    // (or settles once its drives are back); false when none.
    bool waitingHolder(const SyncItem &row, SyncItem &holder) const;

private:
    // The nearest folder strictly above row for which holds answers true;
    // false when none.
    bool nearestAbove(const SyncItem &row, const std::function<bool(const SyncItem &)> &holds,
                      SyncItem &holder) const;
    // The nearest folder above row that waits, or whose drive's record
    // ended; false when none.
    bool heldAbove(const SyncItem &row, SyncItem &holder) const;
    bool endedDriveFolder(const SyncItem &folder) const;
    // What the rows below a missing folder that wait make of it; false when
    // none waits.
    bool heldBelow(const SyncItem &folder, Answer &answer) const;
    bool holdsFiles(const SyncItem &folder) const;

    DriveWaits &waits;
    FolderRow folderRow;
    VisitBelow visitBelow;
    BytesHere bytesHere;
};
