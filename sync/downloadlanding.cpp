/*
 * Keeps a download's bytes in a folder of its own under ".tctemp" and decides whether an earlier
 * part may be continued. The constructor only looks and prunes: it removes the item's landings for
 * other revisions, and accepts its own one only when partIn finds one non-empty regular file under
 * the item's name that is smaller than expected and not stale. make() creates the folder when none
 * was accepted. The destructor removes it unless keepPart() was called and a usable part remains.
 */
#include "sync/downloadlanding.h"

#include "common/utility.h"
#include "sync/syncfolderfiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include <vector>

namespace {

// Hex digits kept from each SHA-1 digest, giving every landing name the fixed form isLandingName
// matches.
constexpr int kKeyDigits = 12;

QString digestOf(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(kKeyDigits));
}

// The one plain file a landing holds that can be a part: a regular file (a
// link or anything else is never written to), with bytes. Empty name: none.
platform::FolderEntry partIn(const SyncFolderFiles &files, const QString &landing)
{
    // Listed with sizes so that the file's bytes and last write can be judged from this one
    // listing.
    std::vector<platform::FolderEntry> entries;
    files.folder().list(landing, platform::ListingDetail::Sizes, entries);
    platform::FolderEntry none;
    none.exists = false;
    platform::FolderEntry found = none;
    // Two or more regular files mean no single part, so that case returns none just as an empty
    // landing does.
    int plain = 0;
    for (const platform::FolderEntry &entry : entries) {
        if (!entry.exists)
            continue;
        if (entry.isLink || entry.isDirectory || entry.isSpecial)
            return none;
        ++plain;
        found = entry;
    }
    if (plain != 1 || found.size <= 0)
        return none;
    return found;
}

bool isStale(const platform::FolderEntry &part, qint64 staleAfterMs)
{
    // Example: with staleAfterMs at 86400000, a part last written 25 hours ago is stale and one
    // written 23 hours ago is not.
    return QDateTime::currentMSecsSinceEpoch() - part.modifiedMs > staleAfterMs;
}

} // namespace

DownloadLanding::DownloadLanding(const SyncFolderFiles &files, const QString &folder, const SyncItem &item,
                                 qint64 staleAfterMs)
    : files(files),
      base(joinPath(folder, QStringLiteral(".tctemp"))),
      name(QStringLiteral("dl-") + itemKey(item) + QLatin1Char('-') + versionKey(item)),
      fileName(item.name),
      expected(item.size)
{
    const platform::FolderEntry baseEntry = files.lookAt(base);
    // Without a real ".tctemp" folder (missing, a link or a file) nothing is looked at; own stays
    // empty and part stays 0, so make() must create one.
    if (!baseEntry.exists || baseEntry.isLink || !baseEntry.isDirectory)
        return;
    // The item's landings for another revision (or size) go: their bytes
    // are of another file.
    const QString itemPrefix = QStringLiteral("dl-") + itemKey(item) + QLatin1Char('-');
    std::vector<platform::FolderEntry> landings;
    files.folder().list(base, platform::ListingDetail::Kinds, landings);
    for (const platform::FolderEntry &landing : landings) {
        if (!landing.exists || landing.isLink || !landing.isDirectory || !landing.name.startsWith(itemPrefix))
            continue;
        // Same item prefix under another name means another revision or size, so its bytes are of
        // another file.
        if (landing.name != name) {
            qWarning("download: a part of another revision goes: %s", qPrintable(joinPath(base, landing.name)));
            removeLanding(files, joinPath(base, landing.name));
            continue;
        }
        own = joinPath(base, name);
        const platform::FolderEntry found = partIn(files, own);
        // The part must carry the item's current name, because filePath() joins own with fileName.
        if (!found.exists || found.name != fileName) {
            // Nothing to go on from (a cut before the first byte), or not
            // the file's part: the landing starts empty.
            removeLanding(files, own);
            own.clear();
        } else if (found.size >= expected || isStale(found, staleAfterMs)) {
            // A part as large as the file or larger leaves nothing to continue, and a stale one is
            // past staleAfterMs.
            qWarning("download: a part that cannot be the file's goes (%lld of %lld bytes): %s",
                     static_cast<long long>(found.size), static_cast<long long>(expected), qPrintable(own));
            removeLanding(files, own);
            own.clear();
        } else {
            part = found.size;
        }
    }
}

DownloadLanding::~DownloadLanding()
{
    if (!own.isEmpty()) {
        const platform::FolderEntry found = partIn(files, own);
        // Looked at again now: the transfer may have written the whole file or more since the
        // constructor ran.
        const bool worthKeeping = keep && found.exists && found.name == fileName && found.size < expected;
        if (worthKeeping)
            qWarning("download: the part stays for the next download (%lld of %lld bytes): %s",
                     static_cast<long long>(found.size), static_cast<long long>(expected), qPrintable(own));
        else
            removeLanding(files, own);
    }
    // Only once nothing is left in it: what else it holds is not ours.
    files.folder().removeEmptyFolder(base);
}

bool DownloadLanding::make()
{
    // A landing accepted by the constructor or by an earlier call is reused, keeping its part.
    if (!own.isEmpty())
        return true;
    const platform::FolderEntry entry = files.lookAt(base);
    if (!entry.exists) {
        if (!files.makeFolder(base))
            return false;
    } else if (entry.isLink || !entry.isDirectory) {
        // A link or file named ".tctemp" is never followed or replaced; the landing fails instead.
        return false;
    }
    const QString candidate = joinPath(base, name);
    if (!files.makeFolder(candidate))
        return false;
    own = candidate;
    return true;
}

QString DownloadLanding::filePath() const
{
    return joinPath(own, fileName);
}

void DownloadLanding::dropPart()
{
    // Only a part the constructor accepted is removed; after make() alone part is 0 and nothing is
    // removed.
    if (!own.isEmpty() && part > 0)
        files.removeFile(filePath());
    part = 0;
}

bool DownloadLanding::isLandingName(const QString &landingName)
{
    static const QRegularExpression form(
        QStringLiteral("^dl-[0-9a-f]{%1}-[0-9a-f]{%1}$").arg(kKeyDigits));
    return form.match(landingName).hasMatch();
}

bool DownloadLanding::holdsKeptPart(const SyncFolderFiles &files, const QString &landing, qint64 staleAfterMs)
{
    // Only the last path component is matched, so landing may be given as a longer path.
    if (!isLandingName(landing.section(QLatin1Char('/'), -1)))
        return false;
    const platform::FolderEntry found = partIn(files, landing);
    // No expected size is known here, so a part is judged only by its name, being the one file,
    // and its age.
    return found.exists && !isStale(found, staleAfterMs);
}

QString DownloadLanding::itemKey(const SyncItem &item)
{
    return digestOf(item.id);
}

QString DownloadLanding::versionKey(const SyncItem &item)
{
    // The size goes into the key, so the same revision with another size yields another landing
    // name.
    return digestOf(item.revisionId + QLatin1Char('\n') + QString::number(item.size));
}

void DownloadLanding::removeLanding(const SyncFolderFiles &files, const QString &landing)
{
    // Only what a transfer leaves: plain files (or links), never a folder.
    std::vector<platform::FolderEntry> left;
    files.folder().list(landing, platform::ListingDetail::Kinds, left);
    for (const platform::FolderEntry &entry : left) {
        if (entry.exists && (entry.isLink || !entry.isDirectory))
            files.removeFile(joinPath(landing, entry.name));
    }
    // Folders inside are never removed, so a landing that holds one stays after its files go.
    files.folder().removeEmptyFolder(landing);
}
