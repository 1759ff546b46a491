#pragma once

#include "store/syncitem.h"

#include <QString>

class SyncFolderFiles;

// Where a download writes: a folder of its own inside ".tctemp" next to its
// target, on the target's drive. ".tctemp" is never synced, so nothing in it
// is ever uploaded or taken for the user's; the transfer can only write the
// one file it is given there, whatever name the server sends, and only a
// whole file ever takes the target's name.
//
// The folder's name is the record of what it holds: "dl-", a digest of the
// item's id, "-", a digest of its revision and size. A download cut short
// (a dropped connection, a stop, a drive without room, a killed run) leaves
// its part there, under the item's name, and the next download of the same
// revision goes on from it; a landing of the item for another revision goes
// as soon as the item is fetched again. Every step goes beneath the sync
// folder: a folder on the way swapped for a link out makes the landing fail
// instead of leading there.
class DownloadLanding
{
public:
    // Looks for the item's landing next to target's folder; writes nothing.
    // A part older than staleAfterMs (by its last write) is not one to go on
    // from.
    DownloadLanding(const SyncFolderFiles &files, const QString &folder, const SyncItem &item, qint64 staleAfterMs);
    // Removes the landing and what is in it, unless keepPart() was called
    // and a part worth going on from is there; ".tctemp" goes once empty.
    ~DownloadLanding();
    DownloadLanding(const DownloadLanding &) = delete;
    DownloadLanding &operator=(const DownloadLanding &) = delete;

    // The bytes of the part found (0: none to go on from).
    qint64 partSize() const { return part; }
    // Makes the landing folder where none was found; false when it cannot.
    bool make();
    bool isValid() const { return !own.isEmpty(); }
    QString path() const { return own; }
    QString filePath() const;
    // The part goes (it did not fit the file): the next transfer is whole.
    void dropPart();
    // Leaves what the transfer wrote for the next download, when it is a
    // part of the file (some bytes, fewer than the file's).
    void keepPart() { keep = true; }

    // Whether a landing folder found at a pass start records a part worth
    // keeping: a name of the recorded form, holding one regular file with
    // bytes, written within staleAfterMs. Every other landing is a leftover.
    static bool holdsKeptPart(const SyncFolderFiles &files, const QString &landing, qint64 staleAfterMs);
    static bool isLandingName(const QString &name);

private:
    static QString itemKey(const SyncItem &item);
    static QString versionKey(const SyncItem &item);
    // Removes the landing's files (never a folder in it) and the folder.
    static void removeLanding(const SyncFolderFiles &files, const QString &landing);

    const SyncFolderFiles &files;
    QString base;
    QString name;
    QString fileName;
    qint64 expected = 0;
    QString own;
    qint64 part = 0;
    bool keep = false;
};
