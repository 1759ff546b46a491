#include "sync/missingentry.h"

#include "sync/drivewaits.h"

#include <QSet>

namespace {

// A row's path as the drives' records name their folders ("NAS/dst").
QString relativeOf(const QString &fullPath)
{
    QString path = fullPath;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

MissingEntry::MissingEntry(DriveWaits &waits, FolderRow folderRow, VisitBelow visitBelow, BytesHere bytesHere)
    : waits(waits), folderRow(std::move(folderRow)), visitBelow(std::move(visitBelow)), bytesHere(std::move(bytesHere))
{
}

bool MissingEntry::holdsFiles(const SyncItem &folder) const
{
    bool files = false;
    visitBelow(folder, [&files](const SyncItem &row) {
        files = !row.isFolder;
        return !files;
    });
    return files;
}

bool MissingEntry::heldBelow(const SyncItem &folder, Answer &answer) const
{
    if (!folder.isFolder || !waits.any())
        return false;
    // One row below still waiting for a drive away holds the folder; rows
    // that only settle (their drives back) bring it back with them.
    bool waiting = false;
    bool settling = false;
    SyncItem first;
    visitBelow(folder, [&](const SyncItem &row) {
        if (!waits.has(row))
            return true;
        const bool settles = waits.settling(row);
        if (first.id.isEmpty() || (!settles && !waiting))
            first = row;
        waiting = waiting || !settles;
        settling = settling || settles;
        return !waiting;
    });
    if (!waiting && !settling)
        return false;
    answer.drives = waits.drivesOf(first);
    answer.verdict = waiting ? Verdict::WaitsForDrive : Verdict::FetchBack;
    answer.reason = (waiting ? QStringLiteral("a row below it waits: ")
                             : QStringLiteral("a row below it is not on the drives it waited for: "))
                    + first.fullPath;
    return true;
}

const char *MissingEntry::name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::UsersDelete:
        return "the user's delete";
    case Verdict::WaitsForDrive:
        return "waits for a drive";
    case Verdict::FetchBack:
        return "fetch back";
    case Verdict::FollowServer:
        return "follow the server";
    case Verdict::Settled:
        return "settled";
    }
    return "";
}

bool MissingEntry::endedDriveFolder(const SyncItem &folder) const
{
    if (!folder.isFolder || !waits.anyEnded())
        return false;
    const QHash<QString, QString> &ended = waits.endedFolders();
    if (ended.contains(folder.id))
        return true;
    const QString path = relativeOf(folder.fullPath);
    for (auto it = ended.cbegin(); it != ended.cend(); ++it) {
        if (it.key() == path || (it.key() == it.value() && it.value() == path))
            return true;
    }
    return false;
}

bool MissingEntry::nearestAbove(const SyncItem &row, const std::function<bool(const SyncItem &)> &holds,
                                SyncItem &holder) const
{
    QString parentId = row.parentId;
    QSet<QString> seen;
    SyncItem folder;
    // Up to the root; a loop in damaged rows ends the look.
    while (!parentId.isEmpty() && !seen.contains(parentId) && folderRow(parentId, folder)) {
        seen.insert(parentId);
        if (holds(folder)) {
            holder = folder;
            return true;
        }
        parentId = folder.parentId;
    }
    return false;
}

bool MissingEntry::heldAbove(const SyncItem &row, SyncItem &holder) const
{
    if (!waits.any() && !waits.anyEnded())
        return false;
    return nearestAbove(
        row, [this](const SyncItem &folder) { return waits.has(folder) || endedDriveFolder(folder); }, holder);
}

bool MissingEntry::waitingHolder(const SyncItem &row, SyncItem &holder) const
{
    if (!waits.any())
        return false;
    if (waits.has(row)) {
        holder = row;
        return true;
    }
    return nearestAbove(row, [this](const SyncItem &folder) { return waits.has(folder); }, holder);
}

MissingEntry::Answer MissingEntry::judge(const SyncItem &row) const
{
    Answer answer;
    // The folder of a drive whose record ended is the computer's folder
    // now: it and what is below it come down, never deleted on the server.
    if (endedDriveFolder(row)) {
        answer.verdict = Verdict::FetchBack;
        answer.reason = QStringLiteral("the drive's record ended, its folder comes from the server");
        return answer;
    }
    // The row itself waits, or a folder above it does: what is below a
    // folder that waits waits with it, also when a folder of its name
    // stands again at its place.
    SyncItem holder = row;
    const bool own = waits.has(row);
    if (own || heldAbove(row, holder)) {
        if (!waits.has(holder)) {
            answer.verdict = Verdict::FetchBack;
            answer.reason = QStringLiteral("below the folder of a drive whose record ended: ") + holder.fullPath;
            return answer;
        }
        answer.drives = waits.drivesOf(holder);
        if (waits.waiting(holder)) {
            answer.verdict = Verdict::WaitsForDrive;
            answer.reason = own ? QStringLiteral("waits for a drive")
                                : QStringLiteral("waits with its folder ") + holder.fullPath;
            return answer;
        }
        if (waits.settling(holder)) {
            // A folder of no files that waited is what the user moved onto
            // the drive whole (the moves scan sent what it held): its
            // place empty, it goes as any folder the user deleted, once
            // nothing below it waits still.
            if (own && row.isFolder && !holdsFiles(row) && !heldBelow(row, answer)) {
                answer.reason = QStringLiteral("a folder of no files, not on the drives it waited for");
                return answer;
            }
            answer.verdict = Verdict::FetchBack;
            answer.reason = own ? QStringLiteral("not on the drives it waited for")
                                : QStringLiteral("below a folder not on the drives it waited for: ")
                                      + holder.fullPath;
            return answer;
        }
        // Its drives are recorded and neither away nor back: the wait is
        // left to the pass that sees them.
        answer.verdict = Verdict::WaitsForDrive;
        answer.reason = QStringLiteral("waits for a drive not seen in this pass");
        return answer;
    }
    // A folder goes only once nothing below it waits: it waits with what
    // waits below it (a folder emptied onto a stick, then removed).
    if (heldBelow(row, answer))
        return answer;
    // Only bytes that were here can have left with a drive.
    if (!row.isFolder && !bytesHere(row)) {
        answer.reason = QStringLiteral("never landed here: no drive took it");
        return answer;
    }
    const QStringList drives = waits.holding() ? waits.holdFor(row.fullPath) : QStringList();
    if (!drives.isEmpty()) {
        answer.hold = true;
        answer.drives = drives;
        // Held for drives all here (or whose records ended): it comes back
        // at once, never deleted.
        if (waits.allBack(drives)) {
            answer.verdict = Verdict::FetchBack;
            answer.reason = QStringLiteral("what a drive may have taken, the drives here or their records ended");
            return answer;
        }
        answer.verdict = Verdict::WaitsForDrive;
        answer.reason = QStringLiteral("a drive left, it may be there");
        return answer;
    }
    answer.reason = QStringLiteral("nothing holds it");
    return answer;
}

MissingEntry::Answer MissingEntry::weigh(Server server, bool fetchBack)
{
    Answer answer;
    switch (server) {
    case Server::Gone:
        answer.verdict = Verdict::Settled;
        answer.reason = QStringLiteral("gone on the server");
        break;
    case Server::Moved:
        answer.verdict = Verdict::FollowServer;
        answer.reason = QStringLiteral("moved on the server");
        break;
    case Server::Changed:
        // An edit elsewhere wins over a delete here.
        answer.verdict = Verdict::FetchBack;
        answer.reason = QStringLiteral("changed on the server");
        break;
    case Server::AsRecorded:
        answer.verdict = fetchBack ? Verdict::FetchBack : Verdict::UsersDelete;
        answer.reason = fetchBack ? QStringLiteral("not on the drive it waited for")
                                  : QStringLiteral("as recorded on the server");
        break;
    case Server::Unknown:
        answer.verdict = Verdict::Settled;
        answer.reason = QStringLiteral("the server could not be asked: kept for the next pass");
        break;
    }
    return answer;
}
