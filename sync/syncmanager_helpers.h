#pragma once

#include "service/syncprotocol.h"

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
