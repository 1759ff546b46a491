#pragma once

#include "sync/asideentry.h"

#include <QHash>
#include <QString>

// The entries the engine's guarded steps have aside: each one recorded
// before its rename and dropped once the step is over, so what a run that
// ended in the moment left aside is found again, and nothing else is ever
// taken for one. Kept in a journal in the client's data folder (a line
// appended for each entry and each drop, emptied whenever nothing is
// aside), or only in memory while no journal is named. A line cut short
// (a full disk, a power cut) is never a record, and never swallows the next
// one: it is ended before the next line, and a record glued to one is
// still read.
class AsideRecord
{
public:
    AsideRecord() = default;
    ~AsideRecord();
    AsideRecord(const AsideRecord &) = delete;
    AsideRecord &operator=(const AsideRecord &) = delete;

    // The journal at path, read now; another path than before forgets the
    // entries known so far (they are the other journal's).
    void keepIn(const QString &path);
    QString path() const { return journalPath; }

    // False when it could not be written: then the step must not move
    // anything aside.
    bool add(const AsideEntry &entry);
    void drop(const QByteArray &tag);

    bool isEmpty() const { return live.isEmpty(); }
    QList<AsideEntry> entries() const { return live.values(); }
    // Whether an entry of origin in folder is aside already.
    bool waitsAt(const QByteArray &folder, const QByteArray &origin) const;
    bool hasTag(const QByteArray &tag) const { return live.contains(tag); }

private:
    bool opened();
    bool append(const QByteArray &line);
    // One line as read back: an entry or a drop, also where it follows
    // a line a run cut short (which never reads as a record itself).
    void readLine(const QByteArray &text);
    // Writes the live entries alone, once the journal holds many drops.
    void compact();

    QString journalPath;
    int fd = -1;
    int linesWritten = 0;
    bool lineOpen = false;   // the journal ends in a cut line: end it before the next
    QHash<QByteArray, AsideEntry> live;
};
