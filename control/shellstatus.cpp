/*
 * Turns one request text into its reply using only the lookups it is given. shellReply splits the
 * request and passes both pieces to shellStatusLetter. That function checks, in order, the item's
 * name, whether it lies under root, the IGNORED rows and the item's row. For "S", sharedLetter
 * then climbs the parent folders until one of them is shared. databaseShellLookup binds the four
 * lookups to the process's sync database for one disk id.
 */
#include "control/shellstatus.h"

#include "common/utility.h"
#include "store/fileoperations.h"
#include "store/syncdatabase.h"

namespace {

// Trailing slashes are dropped first, so "/a/b/" gives "b". "/" is kept as it is and gives an
// empty name.
QString lastComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// The row itself being shared gives "S". Otherwise up to kShellMaxParentDepth ancestors are
// fetched by id, and an empty parent id or a folder that is not found ends the chain with "X".
QChar sharedLetter(const SyncItem &row, const ShellStatusLookup &lookup)
{
    if (row.shared != 0)
        return QLatin1Char('S');
    QString parentId = row.parentId;
    for (int depth = 0; depth < kShellMaxParentDepth; ++depth) {
        SyncItem parent;
        if (parentId.isEmpty() || !lookup.folderById(parentId, parent))
            return QLatin1Char('X');
        if (parent.shared != 0)
            return QLatin1Char('S');
        parentId = parent.parentId;
    }
    qWarning("IPC : parent chain of %s is too long", row.fullPath.toUtf8().constData());
    return QLatin1Char('X');
}

} // namespace

QString shellRelativePath(const QString &path, const QString &root)
{
    // An empty root matches no path.
    if (root.isEmpty() || !path.startsWith(root))
        return QString();
    if (path.size() == root.size())
        return QStringLiteral("/");
    // Whole components only: "/home/u/Cloud2" is not inside "/home/u/Cloud".
    if (!root.endsWith(QLatin1Char('/')) && path.at(root.size()) != QLatin1Char('/'))
        return QString();
    // Example: root "/home/u/Cloud/" and path "/home/u/Cloud/a/" give "/a/" from offset 13, then
    // "/a" once the slash is chopped; root "/home/u/Cloud" gives the same.
    QString relative = path.mid(root.endsWith(QLatin1Char('/')) ? root.size() - 1 : root.size());
    while (relative.size() > 1 && relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    return relative;
}

QChar shellStatusLetter(const QString &path, const QString &command, const QString &root,
                        const ShellStatusLookup &lookup)
{
    const bool shareQuery = command == QLatin1String("S");
    const bool isFolder = lookup.isFolder(path);
    // The name test comes before the root test, so an ignored name answers "I" (or "X" for "S")
    // even outside the sync folder.
    if (isIgnoredName(lastComponent(path), isFolder))
        return QLatin1Char(shareQuery ? 'X' : 'I');
    const QString relative = shellRelativePath(path, root);
    // Outside the sync folder there is no row to speak of, whatever a row's
    // relative path might happen to spell.
    if (relative.isEmpty())
        return QLatin1Char('X');
    // A share query skips the IGNORED rows and goes straight to the item's row.
    if (!shareQuery && lookup.isIgnored(relative))
        return QLatin1Char('I');
    SyncItem row;
    if (!lookup.itemByPath(relative, isFolder, row))
        return QLatin1Char('X');
    if (shareQuery)
        return sharedLetter(row, lookup);
    return QLatin1Char(statusLetter(row.status));
}

QString shellReply(const QString &request, const QString &root, const ShellStatusLookup &lookup)
{
    // Empty pieces are skipped, so "a||S" and "|a|S" both give two pieces, while "a|b|c" gives
    // three and no answer.
    const QStringList pieces = request.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return QString();
    const QChar letter = shellStatusLetter(pieces.at(0), pieces.at(1), root, lookup);
    return pieces.at(0) + QLatin1Char('|') + letter;
}

ShellStatusLookup databaseShellLookup(const QString &diskId)
{
    ShellStatusLookup lookup;
    // Each lambda captures diskId by value, so the lookup stays usable after the caller's string
    // is gone.
    lookup.isFolder = [](const QString &absolutePath) { return isDirectoryPath(absolutePath); };
    lookup.isIgnored = [diskId](const QString &relativePath) {
        SyncItem row;
        return SyncDatabase::instance()->ignoredByPath(diskId, relativePath, row);
    };
    lookup.itemByPath = [diskId](const QString &relativePath, bool isFolder, SyncItem &row) {
        return SyncDatabase::instance()->itemByPath(diskId, relativePath, isFolder, row, true);
    };
    lookup.folderById = [diskId](const QString &folderId, SyncItem &row) {
        return SyncDatabase::instance()->itemById(diskId, folderId, true, row);
    };
    return lookup;
}
