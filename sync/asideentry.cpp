/*
 * Records an entry moved aside and lets it be checked and stored as one text line. made gives the
 * entry a random tag of kTagLength letters or digits, along with its folder, origin name and file
 * stamp. holds checks whether a freshly read stamp still describes the same file. toLine and
 * fromLine convert the entry to and from a space-separated line.
 */
#include "sync/asideentry.h"

#include <QList>
#include <QRandomGenerator>

AsideEntry AsideEntry::made(const QByteArray &folder, const QByteArray &origin, const platform::EntryStamp &stamp)
{
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    AsideEntry entry;
    entry.tag.resize(kTagLength);
    for (int i = 0; i < kTagLength; ++i)
        entry.tag[i] = kLetters[QRandomGenerator::global()->bounded(36)];
    // An empty folder is stored as ".", so the folder field is never empty, and fromLine rejects
    // an empty one.
    entry.folder = folder.isEmpty() ? QByteArray(".") : folder;
    entry.origin = origin;
    entry.stamp = stamp;
    return entry;
}

bool AsideEntry::holds(const platform::EntryStamp &found) const
{
    // changedNs is written to the line but not compared, so only a change in existence, device,
    // inode, size or modification time counts as a different file.
    return found.exists && found.device == stamp.device && found.inode == stamp.inode && found.size == stamp.size
           && found.modifiedNs == stamp.modifiedNs;
}

// "<tag> <device> <inode> <size> <modified> <changed> <folder> <origin>",
// and " <target>" for a rename, the names percent-encoded (no space, no
// line break, no '+' in them).
QByteArray AsideEntry::toLine() const
{
    // Percent-encoding turns spaces into "%20", so split(' ') in fromLine recovers exactly these
    // fields. Folder and target keep '/' unencoded, while origin encodes it.
    QByteArray line = tag + ' ' + QByteArray::number(stamp.device) + ' ' + QByteArray::number(stamp.inode) + ' '
                      + QByteArray::number(stamp.size) + ' ' + QByteArray::number(stamp.modifiedNs) + ' '
                      + QByteArray::number(stamp.changedNs) + ' ' + folder.toPercentEncoding("/") + ' '
                      + origin.toPercentEncoding();
    if (!target.isEmpty())
        line += ' ' + target.toPercentEncoding("/");
    return line;
}

bool AsideEntry::fromLine(const QByteArray &line, AsideEntry &entry)
{
    const QList<QByteArray> fields = line.split(' ');
    // A line has 8 fields without a target and 9 with one.
    if ((fields.size() != 8 && fields.size() != 9) || fields.at(0).size() != kTagLength)
        return false;
    for (const char letter : fields.at(0)) {
        if (!((letter >= '0' && letter <= '9') || (letter >= 'a' && letter <= 'z')))
            return false;
    }
    // Every field is assigned before any number is checked, so on a false return the entry may be
    // partly overwritten.
    bool ok[5] = {};
    entry.tag = fields.at(0);
    entry.stamp = platform::EntryStamp();
    entry.stamp.exists = true;
    entry.stamp.device = fields.at(1).toULongLong(&ok[0]);
    entry.stamp.inode = fields.at(2).toULongLong(&ok[1]);
    entry.stamp.size = fields.at(3).toLongLong(&ok[2]);
    entry.stamp.modifiedNs = fields.at(4).toLongLong(&ok[3]);
    entry.stamp.changedNs = fields.at(5).toLongLong(&ok[4]);
    entry.folder = QByteArray::fromPercentEncoding(fields.at(6));
    entry.origin = QByteArray::fromPercentEncoding(fields.at(7));
    entry.target = fields.size() == 9 ? QByteArray::fromPercentEncoding(fields.at(8)) : QByteArray();
    for (bool each : ok) {
        if (!each)
            return false;
    }
    // After decoding, origin must be a single name with no '/', and not "." or "..". A 9-field
    // line also needs a non-empty target.
    return !entry.folder.isEmpty() && !entry.origin.isEmpty() && !entry.origin.contains('/')
           && entry.origin != "." && entry.origin != ".." && (fields.size() == 8 || !entry.target.isEmpty());
}
