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
// A wait ends with a pass that walked the whole local tree while its drive
// was there, or when the drive's record ends (its mount point removed).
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
    // journal: the file the state is kept in (empty keeps it in memory).
    void keepIn(const QString &journal);

    // At a pass's start, once the drives inside were checked: present, the
    // recorded drives at their place; absent, those away now. A drive
    // present at the last pass and away now makes this pass hold what
    // vanished; a waited-for drive back makes its rows settle; a drive no
    // longer recorded ends its waits.
    void startPass(const QStringList &present, const QStringList &absent,
                   const QHash<QString, QString> &folders = {});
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
    // The local walk found row's entry missing while holding(): the row
    // waits for the drive that left.
    void hold(const SyncItem &row);
    // Whether a missing row waits for a drive still away: no delete goes.
    bool waiting(const SyncItem &row) const;
    // Whether a missing row waited for a drive that is back: its file is
    // fetched back from the server, never deleted there.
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
    void endPass(const QStringList &present, bool walked);

private:
    struct Wait
    {
        QString drive;
        bool isFolder = false;
        QString fullPath;   // where the row was when it began to wait (for the log)
    };
    static QString key(const QString &id, bool isFolder);
    void load();
    void save();

    QString journal;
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
    // By key(row id, kind).
    QHash<QString, Wait> waits;
    int settlingCount = 0;
};
