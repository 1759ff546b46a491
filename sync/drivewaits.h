#pragma once

#include "store/syncitem.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What may have left with a drive mounted inside the sync folder. A user
// who moves files onto a stick and pulls it (or ejects it) before the next
// pass leaves the source places empty and the stick away: the pass cannot
// tell the move from a delete. So what vanished between the last pass that
// found a drive present and the first pass that finds it away (and in the
// pass it left during) is no delete: its rows stay and wait, by row id, for
// that drive, kept across a restart. Once the drive is back, what the user
// moved onto it goes up as moves (the moves scan finds the files there) and
// what the drive lost is fetched back from the server: a row that still
// waits when its drive is back is settling, never deleted on the server.
// A row held while several drives left waits for all of them. A wait ends
// with a pass that walked the whole local tree while its drives were there,
// or, once each of its drives is back or its record ended (its mount point
// removed, or found nowhere), with the fetch of the row back from the
// server: a record that ends takes nothing from the cloud, and the folder
// of a drive whose record ended comes down as an ordinary folder.
//
// The state is kept in a journal. One that cannot be read (damaged, cut,
// emptied) or that is missing while drives are recorded is taken for
// "every recorded drive was present at the last pass": what is missing of a
// drive away now waits for it, which the drive's return settles. The
// journal is kept for as long as a drive is recorded, so a missing one is
// never the normal state.
//
// Drives are named by the row of the folder they are mounted at, which
// their records follow through renames and moves (by their folder relative
// to the sync folder, "NAS", where no row is known).
//
// Nothing here costs a pass whose drives did not change: the state is read
// once, and written only when it changed.
class DriveWaits
{
public:
    // journal: the file the state is kept in (empty keeps it in memory);
    // syncFolder: the folder it speaks of (a journal of another one, left
    // from an earlier registration, speaks for nothing here).
    void keepIn(const QString &journal, const QString &syncFolder = QString());

    // At a pass's start, once the drives inside were checked: present, the
    // recorded drives at their place; absent, those away now. A drive
    // present at the last pass and away now makes this pass hold what
    // vanished; a waited-for drive back makes its rows settle; a drive no
    // longer recorded ends its waits.
    void startPass(const QStringList &present, const QStringList &absent,
                   const QHash<QString, QString> &folders = {});
    // Whether the drive's record ended (its folder no longer recorded)
    // since a walk last settled what waited for it.
    bool ended(const QString &drive) const { return endedDrives.contains(drive); }
    bool anyEnded() const { return !endedDrives.isEmpty(); }
    // The drives whose records ended, by their key, with their folder
    // relative to the sync folder.
    const QHash<QString, QString> &endedFolders() const { return endedDrives; }
    // During the pass, the drives it found present at its start (to look
    // whether one left since).
    const QStringList &presentAtStart() const { return presentNow; }
    // A drive's folder relative to the sync folder, as the pass's start
    // found it.
    QString folderOf(const QString &drive) const { return driveFolders.value(drive, drive); }
    // A drive present at the pass's start left during it: what vanished in
    // this pass is held for it as well.
    void driveLeft(const QString &drive);
    // Whether the pass holds what it finds vanished (a drive left).
    bool holding() const { return !leftNow.isEmpty(); }
    // The drives that left since the last pass or during this one.
    const QStringList &leftDrives() const { return leftNow; }
    // The local walk found row's entry missing while holding(): the row
    // waits for every drive that left.
    void hold(const SyncItem &row);
    // Whether the row waits (for drives still away, or settling).
    bool has(const SyncItem &row) const { return waits.contains(key(row.id, row.isFolder)); }
    // The drives the row waits for (empty when it waits for none).
    QStringList drivesOf(const SyncItem &row) const;
    // Whether one of drives (those a wait was for) is the drive the pass's
    // start found at folder (an item path: from the sync folder, with a
    // leading "/").
    bool oneOfAt(const QStringList &drives, const QString &folder) const;
    // Whether a missing row waits for a drive still away: no delete goes.
    bool waiting(const SyncItem &row) const;
    // Whether a missing row waited for drives that are all back (or whose
    // records ended): its file is fetched back from the server, never
    // deleted there.
    bool settling(const SyncItem &row) const;
    bool anySettling() const { return settlingCount > 0; }
    // The rows (id and kind) that settle in this pass.
    struct RowKey
    {
        QString id;
        bool isFolder = false;
    };
    QList<RowKey> settlingRows() const;
    bool any() const { return !waits.isEmpty(); }
    // Whether nothing is kept: no drive was present at the last pass and
    // nothing waits (read at the first call).
    bool idle();
    // At the pass's end: present, the drives at their place now; walked,
    // the whole local tree was walked (the settling waits are done).
    // recorded: the drives recorded now, with their folders.
    void endPass(const QStringList &present, bool walked, const QHash<QString, QString> &recorded = {});
    // How the journal read: Missing and Unreadable are taken at the next
    // startPass as every recorded drive present at the last pass.
    enum class Journal { NotRead, Read, Missing, Unreadable };
    Journal journalRead() const { return journalState; }

private:
    struct Wait
    {
        QStringList drives;
        bool isFolder = false;
        QString fullPath;   // where the row was when it began to wait (for the log)
    };
    static QString key(const QString &id, bool isFolder);
    // Whether each of the wait's drives is back at its place (and was at
    // the pass's start), or its record ended.
    bool allBack(const Wait &wait, const QStringList &present) const;
    void load();
    void save();

    QString journal;
    QString syncFolder;
    bool loaded = false;
    bool changed = false;
    // The drives present at the end of the last pass (as kept).
    QStringList presentBefore;
    // The drives present at this pass's start, and those of them still
    // taken as present (not found gone since).
    QStringList presentStart;
    QStringList presentNow;
    QStringList absentNow;
    QStringList leftNow;
    QHash<QString, QString> driveFolders;
    // The drives recorded at the end of the last pass, with their folders,
    // and those whose records ended since (until a walk settled them).
    QHash<QString, QString> recordedBefore;
    QHash<QString, QString> endedDrives;
    Journal journalState = Journal::NotRead;
    // By key(row id, kind).
    QHash<QString, Wait> waits;
    int settlingCount = 0;
};
