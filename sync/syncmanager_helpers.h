#pragma once

#include "platform/folderlisting.h"
#include "service/syncprotocol.h"

#include <QDateTime>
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

// Whether path is folder or lies below it, comparing whole names ("/a/bc"
// is not below "/a/b").
inline bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// The last name of a relative path: "/a/b" -> "b".
inline QString lastName(const QString &relPath)
{
    return relPath.mid(relPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// The modification time of a listed entry as QFileInfo::lastModified gives
// it: local time, invalid when the entry could not be examined.
inline QDateTime modifiedTime(const platform::FolderEntry &entry)
{
    return entry.examined ? QDateTime::fromMSecsSinceEpoch(entry.modifiedMs) : QDateTime();
}

// A regular file, as a look through the held folder found it: what
// QFileInfo's isFile() and !isSymLink() told by path.
inline bool isPlainFileLook(const platform::FolderEntry &look)
{
    return look.exists && look.examined && !look.isLink && !look.isDirectory && !look.isSpecial;
}

// A regular file or a link to one, as a look through the held folder found
// it: what QFileInfo's isFile() told by path.
inline bool isFileLook(const platform::FolderEntry &look)
{
    return look.exists && look.examined && !look.isDirectory && !look.isSpecial;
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
