#pragma once

#include "platform/fileaccess.h"

#include "platform/folderlisting.h"
#include "service/syncprotocol.h"
#include "store/syncitem.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <QString>

// Small helpers that the engine's source files share; not part of the
// engine's interface. Relative paths are the database's: "/" for the root,
// "/a/b" below it.

// Every request starts from a clean status, so that a request that never
// got an answer (stopped, timed out) is not read as the previous answer.
inline void forgetAnswer(SyncProtocol &protocol)
{
    protocol.httpStatus = 0;
    protocol.networkError = 0;
}

// The SHA-1 of no bytes: what a new server file's empty placeholder holds.
inline const QString &emptyContentHash()
{
    static const QString hash = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    return hash;
}

// The folder part of a relative path: "/a/b" -> "/a", "/b" -> "/".
inline QString parentPath(const QString &relPath)
{
    const qsizetype slash = relPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : relPath.left(slash);
}

// The last name of a relative path: "/a/b" -> "b".
inline QString lastName(const QString &relPath)
{
    return relPath.mid(relPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// The share marker of a folder (".tcinfo"), read and written only as a
// plain file: a link at the name is never followed, a named pipe or a
// device never waited on. readShareMarker is false when no plain file could
// be read there; writeShareMarker replaces a plain file's content or makes
// the file, and is false for anything else at the name. A marker holds one
// short id: a file of the name larger than kShareMarkerMostBytes is no
// marker (false, with *tooLarge set), and only that much of it is read.
constexpr int kShareMarkerMostBytes = 512;
bool readShareMarker(const platform::FileAccess &files, const QString &markerPath, QString &id,
                     bool *tooLarge = nullptr);
bool writeShareMarker(const platform::FileAccess &files, const QString &markerPath, const QString &id);
// A regular file itself at the path, not a link to one.
bool isPlainFile(const QString &path);
// The names of the files the client itself keeps in its folders (the share
// marker, the downloads' temporary folder, the folder look), in any case.
bool isClientOwnName(const QString &name);
// The rows of one server listing's entries (rows[i] for listing[i], known[i]
// when there is one), and the entries the server walk drops without a row
// (leftOut[i]): no usable name here, the client's own names, and the entries
// of a name listed more than once in any letter case other than the one
// synced, which alone has a row. No later look takes a left-out entry for a
// change on the server; when no entry of such a name has a row, none is left
// out, since which one was synced cannot be told.
struct ListingRows {
    QList<SyncItem> rows;
    QList<bool> known;
    QList<bool> leftOut;
};
ListingRows listingRows(const QList<SyncItem> &listing, const QString &diskId);

// The modification time of a listed entry as QFileInfo::lastModified gives
// it: local time, invalid when the entry could not be examined.
inline QDateTime modifiedTime(const platform::FolderEntry &entry)
{
    return entry.examined ? QDateTime::fromMSecsSinceEpoch(entry.modifiedMs) : QDateTime();
}

// The key under which the database matches names and paths without regard
// to letter case: ASCII letters folded, every other character as it is.
inline QString databaseCaseKey(const QString &text)
{
    QString key = text;
    for (QChar &c : key) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return key;
}
