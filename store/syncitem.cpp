/*
 * Turns server metadata maps into SyncItem records and decides which names are unsafe or never
 * synced. fromServer reads every field through small helpers that give an empty string, false or 0
 * for a missing or unreadable key, so a partial map still yields a record. itemsFromServerList
 * builds one record per listing entry, drops those left without an id or a name, and sets fullPath
 * only on the records it keeps. isSafeServerName rejects names that could escape their folder, and
 * isIgnoredName covers local names excluded from sync.
 */
#include "store/syncitem.h"

#include "common/utility.h"

namespace {

// Four digits then five two-digit parts make fourteen characters, the length modifiedTime
// requires.
const char *const kModifiedFormat = "yyyyMMddhhmmss";

QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

bool flag(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toBool();
}

// A missing or non-numeric value gives 0, so an unreadable "bytes" field reads as an empty file.
qint64 number(const QVariantMap &map, const char *key)
{
    bool ok = false;
    const qint64 value = map.value(QLatin1String(key)).toLongLong(&ok);
    return ok ? value : 0;
}

// On a wrong length or a failed parse this returns an invalid QDateTime, and that invalid value is
// what modified holds.
QDateTime modifiedTime(const QString &value)
{
    // Exactly fourteen digits; QDateTime alone would accept some shorter forms.
    if (value.size() != 14)
        return QDateTime();
    const QDateTime time = QDateTime::fromString(value, QLatin1String(kModifiedFormat));
    return time.isValid() ? time : QDateTime();
}

} // namespace

SyncItem::SyncItem() = default;

SyncItem::SyncItem(const QString &name, bool isFolder, const QString &hash, const QString &id,
                   const QString &parentId, qint64 size, int shared, const QString &shareId,
                   int status, const QDateTime &modified, const QString &revisionId,
                   const QString &fullPath)
    : name(name), isFolder(isFolder), hash(hash), id(id), parentId(parentId), size(size),
      shared(shared), shareId(shareId), status(status), modified(modified),
      revisionId(revisionId), fullPath(fullPath)
{
}

SyncItem::SyncItem(const QVariantMap &serverItem)
{
    fromServer(serverItem);
}

SyncItem::SyncItem(const QVariantMap &serverItem, const QString &fullPath)
    : fullPath(fullPath)
{
    fromServer(serverItem);
}

void SyncItem::fromServer(const QVariantMap &serverItem)
{
    name = text(serverItem, "name");
    isFolder = flag(serverItem, "isDir");
    const QString extension = text(serverItem, "extension");
    // Only files get the extension: name "report" with extension "pdf" becomes "report.pdf", while
    // a folder keeps its bare name.
    if (!isFolder && !extension.isEmpty())
        name += QLatin1Char('.') + extension;
    // The check runs after the extension is joined, so a separator inside the extension also
    // clears the name. The warning logs the id rather than the refused name.
    if (!isSafeServerName(name)) {
        qWarning("refused server name of id %s", qPrintable(text(serverItem, "id")));
        name.clear();
    }
    hash = text(serverItem, "hash");
    id = text(serverItem, "id");
    parentId = text(serverItem, "parentId");
    size = number(serverItem, "bytes");
    // shareyn is read only when shareRootYn is "Y" in any case. Any other value sets shared to 0.
    const bool shareRoot = text(serverItem, "shareRootYn").compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0;
    shared = shareRoot ? shareFlagFromYn(text(serverItem, "shareyn")) : 0;
    shareId = text(serverItem, "shareid");
    // A server record can only get Disabled or Unset. Every other status is left for the engine to
    // set.
    status = flag(serverItem, "disable") ? ItemStatus::Disabled : ItemStatus::Unset;
    modified = modifiedTime(text(serverItem, "modified"));
    revisionId = text(serverItem, "revision");
}

void itemsFromServerList(const QVariantList &list, QMultiHash<QString, SyncItem> &out,
                         const QString &basePath)
{
    for (const QVariant &entry : list) {
        // A non-map entry converts to an empty map, so it gets no id and is skipped below.
        SyncItem item(entry.toMap());
        if (item.id.isEmpty() || item.name.isEmpty())
            continue;
        item.fullPath = joinPath(basePath, item.name);
        // QMultiHash::insert keeps earlier entries of the same name, so duplicates survive side by
        // side.
        out.insert(item.name, item);
    }
}

// "F" maps to 1 and "T" to 2, in either case. Any other value, including empty, maps to 0.
int shareFlagFromYn(const QString &value)
{
    if (value.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0)
        return 1;
    if (value.compare(QLatin1String("T"), Qt::CaseInsensitive) == 0)
        return 2;
    return 0;
}

bool isIgnoredName(const QString &name, bool isFolder)
{
    if (!isValidFileName(name))
        return true;
    // These names match case-insensitively, so "thumbs.db" is ignored too, and they apply to
    // folders as well as files.
    static const char *const kNeverSynced[] = {
        ".tcinfo", ".tctemp", ".tcmark", "Desktop.ini", "Thumbs.db", ".DS_Store", "Icon\r"};
    for (const char *ignored : kNeverSynced) {
        if (name.compare(QLatin1String(ignored), Qt::CaseInsensitive) == 0)
            return true;
    }
    // The tilde rules below apply to files only.
    if (isFolder)
        return false;
    if (name.startsWith(QLatin1Char('~')))
        return true;
    // ".~" alone is kept, but ".~x" is ignored, because at least one character must follow the
    // prefix.
    return name.size() >= 3 && name.startsWith(QLatin1String(".~"));
}

bool isSafeServerName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // c.unicode() == 0 catches an embedded NUL.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
    }
    return true;
}
