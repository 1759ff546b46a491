#pragma once

#include "platform/confinedfolder.h"

#include <QByteArray>

// One entry the engine moves aside: the short name it stands under while
// aside, the folder it is in (relative to the sync folder), the name it goes
// back to and the stamp it was compared with; for a rename, also the name it
// was on its way to. The name aside never carries the origin, so an origin
// of any length has one of a fixed size; the origin lives in the record (see
// AsideRecord).
struct AsideEntry
{
    QByteArray tag;       // kTagLength of [0-9a-z], unique among the records
    QByteArray folder;    // relative to the sync folder, "." for its top
    QByteArray origin;    // the name it goes back to
    platform::EntryStamp stamp;   // device, inode, size and times as held
    QByteArray target;    // a rename's destination, relative to the sync folder; empty otherwise

    static constexpr int kTagLength = 8;

    // A new entry for origin in folder, with a fresh tag.
    static AsideEntry made(const QByteArray &folder, const QByteArray &origin, const platform::EntryStamp &stamp);

    // The name while aside; the same tag under the replaced form once a
    // landing is about to take the origin's name (the entry is the decided
    // one: once that name is taken, it has no way back).
    QByteArray name() const { return QByteArray(".~tc") + tag; }
    QByteArray replacedName() const { return QByteArray(".~td") + tag; }
    // The origin's path relative to the sync folder.
    QByteArray originPath() const { return folder == "." ? origin : folder + '/' + origin; }

    // Whether the entry found aside is the one moved there, unwritten: the
    // same file with the size and modification time it had.
    bool holds(const platform::EntryStamp &found) const;

    // One line of the record (no line break); fromLine false on a line that
    // is not one.
    QByteArray toLine() const;
    static bool fromLine(const QByteArray &line, AsideEntry &entry);
};
