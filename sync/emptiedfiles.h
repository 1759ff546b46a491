#pragma once

#include "sync/localstate.h"

#include <QHash>
#include <QString>

// The files a drive's pull left empty whose bytes are owed here. A stick
// pulled before its cache reached it may keep a moved file's name with no
// bytes; the engine takes that empty file for the item it was (moved on the
// server to its place) and fetches the item's bytes over it. That fetch may
// be refused (no room on the stick), fail, or be cut by the end of the run;
// the empty file must then never be taken for the user's: not sent as the
// item's new version, not kept aside as a conflict copy. So the empty file
// is recorded (the item's id, its place, the file as it was found) before
// the server moves the item, and the record stays until the item's bytes
// landed there, kept across a restart. It speaks only for that file: once
// the entry at the place is no longer the one recorded (the user wrote into
// it, removed or replaced it), it is the user's and the record goes.
//
// A drive cut as the pass flushed the move it sent (the item already moved
// on the server) may keep the moved file's name with no bytes as well; no
// file was found then, so the record holds none (found.exists false), and
// an empty file at that place once the drive is back is the cut's. Such a
// record ends once the place is seen holding bytes (the drive kept the file
// after all, or the user wrote there): a later empty file there is the
// user's.
//
// A journal that cannot speak (removed, damaged, unreadable) is no evidence
// that nothing is owed: a row left transferring whose file at its place is
// empty may be one whose record was lost, and is taken for one (recorded
// again) rather than for the user's. The journal is kept, empty too, once a
// pass has met every row; so a missing one is a lost one, and it says so
// in what it holds until such a pass again.
class EmptiedFiles
{
public:
    struct Emptied
    {
        QString id;
        QString fullPath;   // the item path where the item's bytes are owed
        LocalState found;   // the empty file as it was found (its path local);
                            // not existing for a move the drive did not take
    };

    // journal: the file the records are kept in (empty keeps them in memory).
    void keepIn(const QString &journal);

    // Before the server moves the item: false when the record could not be
    // kept, and nothing may be taken then.
    bool record(const Emptied &emptied);
    // The record at an item path (any letter case), or none.
    const Emptied *at(const QString &fullPath);
    const Emptied *of(const QString &id);
    // The item's bytes landed, the server no longer has it, or the entry is
    // no longer the one recorded.
    void forget(const QString &id);
    bool any();
    // Every record, for a look at each (a copy: forget() may be called
    // while it is walked).
    QList<Emptied> all();

    // Whether the records are all there are: false while the journal was
    // found missing or unreadable, until a pass met every row since.
    bool speaks();
    // A pass met every row (none left on a drive away): what a journal
    // that could not speak held is recorded again by now.
    void everyRowMet();

private:
    void load();
    void save();
    static QString key(const QString &fullPath) { return fullPath.toCaseFolded(); }

    QString journal;
    bool loaded = false;
    // The journal read missing or unreadable, or said so of the one before.
    bool lost = false;
    // By id; usually none.
    QHash<QString, Emptied> records;
};
