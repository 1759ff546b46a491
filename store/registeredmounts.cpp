/*
 * Keeps the sync folder's drive records and its covered folders as two text values in ConfigStore.
 * The first line of each value is the cleaned sync folder path. recorded and covered parse the
 * remaining lines into Mount values and drop malformed ones; record and recordCovered rewrite a
 * whole value and save the store. kept reads only the first line, and carry rewrites the first
 * line of both values when the sync folder moves. Identities use RegisteredFolder's text form, and
 * folder names and ids are percent-encoded so a space never splits a field.
 */
#include "store/registeredmounts.h"

#include "store/configstore.h"
#include "store/registeredfolder.h"

#include <QDir>
#include <QUrl>

namespace {

// The sync folder's path on the first line, then one line a mount:
// "<missed 0|1> <identity> <folder, percent-encoded>[ <folder id, percent-encoded>[ <left at, percent-encoded>[ <place>[ <place stood by> <former folders>]]]]"
// (lines written before the id was kept have three fields, before the place
// five, before the time it stood by six; the place is an identity with its
// device, inode and birth time alone, the former folders each
// percent-encoded, joined by commas). The first line
// alone says that this version kept the records.
const char kMountsKey[] = "SyncFolderMounts";
// The sync folder's path on the first line, then one covered folder a line:
// "<folder, percent-encoded>[ <folder id, percent-encoded> <identity>]"
// (lines written before the row and the drive were kept have one field).
const char kCoveredKey[] = "SyncFolderCoveredByMounts";

// Persists the store after a setValue. A failed save is logged with the sync folder path and
// reported as false.
bool saved(const QString &syncFolder)
{
    if (!ConfigStore::instance()->save()) {
        qWarning("mounts inside the sync folder not saved: %s", syncFolder.toUtf8().constData());
        return false;
    }
    return true;
}

} // namespace

namespace RegisteredMounts {

QList<Mount> recorded(const QString &syncFolder)
{
    QList<Mount> mounts;
    // An empty setting splits into a single empty line, so lines.first() always exists to compare.
    const QStringList lines = ConfigStore::instance()->value(QString::fromLatin1(kMountsKey)).split(QLatin1Char('\n'));
    if (syncFolder.isEmpty() || lines.first() != QDir::cleanPath(syncFolder))
        return mounts;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char(' '));
        // Only the counts written by record are accepted: 3, 4, 5, 6 and 8. There is never a line
        // of 7, since placeStoodByNs and the former folders are written as a pair.
        if (fields.size() < 3 || fields.size() > 8 || fields.size() == 7)
            continue;
        Mount mount;
        // Any first field other than "1" reads as not missed.
        mount.missed = fields.at(0) == QLatin1String("1");
        mount.identity = RegisteredFolder::identityFromText(fields.at(1));
        // toLatin1 loses nothing here, because percent-encoding leaves only ASCII.
        mount.folder = QUrl::fromPercentEncoding(fields.at(2).toLatin1());
        if (fields.size() >= 4)
            mount.folderId = QUrl::fromPercentEncoding(fields.at(3).toLatin1());
        if (fields.size() >= 5)
            mount.leftAt = QUrl::fromPercentEncoding(fields.at(4).toLatin1());
        if (fields.size() >= 6)
            mount.place = RegisteredFolder::identityFromText(fields.at(5));
        if (fields.size() == 8) {
            // A malformed number reads as 0, which is the value for not known.
            mount.placeStoodByNs = fields.at(6).toLongLong();
            // SkipEmptyParts turns an empty last field back into no former folders, rather than
            // one empty entry.
            for (const QString &former : fields.at(7).split(QLatin1Char(','), Qt::SkipEmptyParts))
                mount.formerly.append(QUrl::fromPercentEncoding(former.toLatin1()));
        }
        // A line whose identity does not parse, or whose folder is empty, is dropped without
        // notice.
        if (mount.identity.isValid() && !mount.folder.isEmpty())
            mounts.append(mount);
    }
    return mounts;
}

bool record(const QString &syncFolder, const QList<Mount> &mounts)
{
    QStringList lines{QDir::cleanPath(syncFolder)};
    for (const Mount &mount : mounts) {
        // Each optional field is written whenever any later field is set, so every field keeps its
        // position. For example, a mount with only place set is written with six fields, two of
        // them empty; recorded() reads those back as an empty folderId and an empty leftAt.
        QString line = QStringLiteral("%1 %2 %3")
                           .arg(mount.missed ? QLatin1Char('1') : QLatin1Char('0'))
                           .arg(RegisteredFolder::identityText(mount.identity),
                                QString::fromLatin1(QUrl::toPercentEncoding(mount.folder)));
        // more covers the last two fields, which are always written together.
        const bool more = mount.placeStoodByNs != 0 || !mount.formerly.isEmpty();
        if (!mount.folderId.isEmpty() || !mount.leftAt.isEmpty() || mount.place.isValid() || more)
            line += QLatin1Char(' ') + QString::fromLatin1(QUrl::toPercentEncoding(mount.folderId));
        if (!mount.leftAt.isEmpty() || mount.place.isValid() || more)
            line += QLatin1Char(' ') + QString::fromLatin1(QUrl::toPercentEncoding(mount.leftAt));
        if (mount.place.isValid() || more)
            line += QLatin1Char(' ') + RegisteredFolder::identityText(mount.place);
        if (more) {
            QStringList formerly;
            for (const QString &former : mount.formerly)
                formerly.append(QString::fromLatin1(QUrl::toPercentEncoding(former)));
            // An empty formerly list still writes an empty eighth field. For example, a place
            // stood by at 123 with no former folders ends the line with " 123 ".
            line += QStringLiteral(" %1 %2").arg(mount.placeStoodByNs).arg(formerly.join(QLatin1Char(',')));
        }
        lines.append(line);
    }
    ConfigStore::instance()->setValue(QString::fromLatin1(kMountsKey), lines.join(QLatin1Char('\n')));
    return saved(syncFolder);
}

QList<Mount> covered(const QString &syncFolder)
{
    QList<Mount> folders;
    // Empty lines are skipped here, so an empty value yields no lines and the isEmpty test catches
    // it.
    const QStringList lines =
        ConfigStore::instance()->value(QString::fromLatin1(kCoveredKey)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (syncFolder.isEmpty() || lines.isEmpty() || lines.first() != QDir::cleanPath(syncFolder))
        return folders;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Three fields give the id and the identity. Any other count keeps the folder alone, as
        // the one-field lines of older versions do.
        const QStringList fields = lines.at(i).split(QLatin1Char(' '));
        Mount mount;
        mount.folder = QUrl::fromPercentEncoding(fields.at(0).toLatin1());
        if (fields.size() == 3) {
            mount.folderId = QUrl::fromPercentEncoding(fields.at(1).toLatin1());
            mount.identity = RegisteredFolder::identityFromText(fields.at(2));
        }
        if (!mount.folder.isEmpty())
            folders.append(mount);
    }
    return folders;
}

bool recordCovered(const QString &syncFolder, const QList<Mount> &folders)
{
    QStringList lines{QDir::cleanPath(syncFolder)};
    for (const Mount &mount : folders) {
        lines.append(QStringLiteral("%1 %2 %3")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(mount.folder)),
                              QString::fromLatin1(QUrl::toPercentEncoding(mount.folderId)),
                              RegisteredFolder::identityText(mount.identity)));
    }
    // With no folders the key is cleared entirely instead of keeping a lone path line, so
    // covered() then finds nothing.
    ConfigStore::instance()->setValue(QString::fromLatin1(kCoveredKey),
                                      folders.isEmpty() ? QString() : lines.join(QLatin1Char('\n')));
    return saved(syncFolder);
}

// Only the first line is compared. A value that holds just the path, as record() writes with no
// mounts, still counts as kept.
bool kept(const QString &syncFolder)
{
    const QString stored = ConfigStore::instance()->value(QString::fromLatin1(kMountsKey));
    return !syncFolder.isEmpty() && stored.section(QLatin1Char('\n'), 0, 0) == QDir::cleanPath(syncFolder);
}

bool carry(const QString &from, const QString &to)
{
    ConfigStore *config = ConfigStore::instance();
    const QString source = QDir::cleanPath(from);
    bool carried = false;
    for (const char *key : {kMountsKey, kCoveredKey}) {
        QStringList lines = config->value(QString::fromLatin1(key)).split(QLatin1Char('\n'));
        // Each key is checked on its own, so a key stored under another path is left alone.
        if (from.isEmpty() || to.isEmpty() || lines.first() != source)
            continue;
        lines.first() = QDir::cleanPath(to);
        config->setValue(QString::fromLatin1(key), lines.join(QLatin1Char('\n')));
        carried = true;
    }
    // Saves only when a key changed. With nothing to carry the result is true.
    return !carried || saved(to);
}

} // namespace RegisteredMounts
