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
// of a drive whose record ended comes down as an ordinary folder. A record
// that ends in the very pass that finds its drive gone counts as a drive
// that left: what vanished is held, and settles at once (fetched back).
//
// Drives that leave in one window share it: what is on one of them may have
// come from any other (a folder moved from one stick to another, both
// pulled with their hub). The drives found gone in one pass (or leaving
// during it) make a window, kept until each of them was seen back by a
// walk. A drive of a window back while another of it is still away holds
// what is missing on it for the others, until a walk saw it back: only then
// is a delete on it the user's.
//
// The state is kept in a journal. One that cannot speak for this sync
// folder (damaged, cut, emptied, missing while drives are recorded, or kept
// for another folder) tells nothing of which drives were here nor of what
// waited: in that pass, whatever is missing is held for every recorded
// drive, present ones too, so it settles at once where all are here
// (fetched back, never deleted) and waits for those away. A wait for a
// drive the journal never recorded is nothing's, and is dropped.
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
    // endedNow: the records the pass's check found ended (by key, with
    // their folders), told also when the journal cannot say they were
    // recorded.
    void startPass(const QStringList &present, const QStringList &absent,
                   const QHash<QString, QString> &folders = {}, const QHash<QString, QString> &endedNow = {});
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
    // Whether the pass may hold what it finds vanished: a drive left, a
    // drive of a window is back while another is away, or the journal could
    // not speak.
    bool holding() const { return unspoken || !leftNow.isEmpty() || !returning.isEmpty(); }
    // The drives that left since the last pass or during this one.
    const QStringList &leftDrives() const { return leftNow; }
    // The drives a row missing at fullPath (an item path, "/NAS/a.txt") is
    // held for in this pass; empty when nothing holds it.
    QStringList holdFor(const QString &fullPath) const;
    // Whether each of drives is back at its place (and was at the pass's
    // start), or its record ended: a row held for them settles at once.
    bool allBack(const QStringList &drives) const { return allBackIn(drives, presentNow); }
    // A row found missing that holdFor answered for: it waits for drives.
    void hold(const SyncItem &row, const QStringList &drives);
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
    // How the journal read: Missing, Unreadable and OtherFolder cannot
    // speak (see above) at the next startPass.
    enum class Journal { NotRead, Read, Missing, Unreadable, OtherFolder };
    Journal journalRead() const { return journalState; }

private:
    struct Wait
    {
        QStringList drives;
        bool isFolder = false;
        QString fullPath;   // where the row was when it began to wait (for the log)
    };
    // Drives found gone in one pass; back: those of them a walk saw back.
    struct Window
    {
        QStringList drives;
        QStringList back;
    };
    static QString key(const QString &id, bool isFolder);
    // Whether each of drives is back at its place (and was at the pass's
    // start), or its record ended.
    bool allBackIn(const QStringList &drives, const QStringList &present) const;
    // The drives found gone join a window (one they share a drive with, or
    // a new one).
    void openWindow(const QStringList &drives);
    // The window's drives back at this pass's start, unseen by a walk,
    // while another of it is away: each with the drives still away.
    void findReturning();
    void endWindows(const QStringList &present, const QHash<QString, QString> &recorded);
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
    // The journal could not speak in this pass: what is missing is held for
    // every recorded drive (recordedNow).
    bool unspoken = false;
    QStringList recordedNow;
    // Whether the journal kept the recorded drives (a journal of an older
    // version did not: its waits for unknown drives ended with them).
    bool knewRecords = false;
    QList<Window> windows;
    // This pass: a drive of a window back while others of it are away, by
    // key, with those others.
    QHash<QString, QStringList> returning;
    // By key(row id, kind).
    QHash<QString, Wait> waits;
    int settlingCount = 0;
};
