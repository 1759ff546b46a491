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
// whose records ended); this adds what holds below a folder and which rows
// can have left with a drive at all, and holds a row when a drive left.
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
    };
    // The folder row of an id; false when there is none.
    using FolderRow = std::function<bool(const QString &id, SyncItem &folder)>;
    // Whether a file row lies anywhere below a folder row.
    using HoldsFiles = std::function<bool(const SyncItem &folder)>;

    MissingEntry(DriveWaits &waits, FolderRow folderRow, HoldsFiles holdsFiles);

    // The entry of row is missing at its place. landed: the row's bytes
    // were on this disk once (a download that never landed, or a file
    // refused for room, never left with a drive). A row that nothing holds
    // is held (waits) while a drive left since the last pass or during it.
    Answer judge(const SyncItem &row, bool landed);

    // The server's side of a missing file, asked once judge answered
    // UsersDelete or FetchBack (fetchBack then).
    enum class Server {
        Gone,        // deleted there already
        AsRecorded,  // the version and place the row records
        Changed,     // a newer version
        Moved,       // moved or renamed since the row
        Unknown,     // could not be asked
    };
    static Answer weigh(Server server, bool fetchBack);

    static const char *name(Verdict verdict);

private:
    // The nearest folder above row (or row itself) that waits, or whose
    // drive's record ended; false when none.
    bool heldAbove(const SyncItem &row, SyncItem &holder) const;
    bool endedDriveFolder(const SyncItem &folder) const;

    DriveWaits &waits;
    FolderRow folderRow;
    HoldsFiles holdsFiles;
};
