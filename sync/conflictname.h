#pragma once

#include <QString>

#include <functional>

// The name a local file or folder is kept under when it gives way to the
// server's version: base(owner-stamp).suffix, the suffix only for a file
// that has one.
struct ConflictNameParts
{
    QString base;     // the name without its last suffix (a folder's whole name)
    QString owner;    // the device name, or the user id inside a shared folder
    QString stamp;    // the local date and time of the conflict
    QString suffix;   // empty for a folder and for a file without one
};

// The conflict name of parts that is not taken: taken(name) tells whether
// the folder already holds that name in any letter case. A name that two
// conflicts of one moment would share is numbered ("-2" after the stamp),
// so that no conflict name falls into another name's letter-case group.
// The name always fits the 255 bytes a name may take on disk: whole characters come off the end
// of the base first, then of the owner, and only then of the suffix; the
// stamp and the number stay.
QString makeConflictName(const ConflictNameParts &parts, const std::function<bool(const QString &)> &taken);
