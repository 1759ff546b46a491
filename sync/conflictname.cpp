#include "sync/conflictname.h"

#include <QFile>
#include <QTextBoundaryFinder>

namespace {

// The longest name, in bytes on disk, that the file systems of the sync
// folder hold.
constexpr qsizetype kLongestNameBytes = 255;

// A name's length as the file system counts it.
qsizetype nameBytes(const QString &text)
{
    return QFile::encodeName(text).size();
}

// text without as many whole characters off its end as it takes to fit
// maxBytes. A character is what the reader sees as one (a syllable written
// as several combining jamo goes as a whole), so no half of one is left.
QString fitBytes(const QString &text, qsizetype maxBytes)
{
    if (nameBytes(text) <= maxBytes)
        return text;
    if (maxBytes <= 0)
        return QString();
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    boundaries.toEnd();
    for (qsizetype end = boundaries.toPreviousBoundary(); end > 0; end = boundaries.toPreviousBoundary()) {
        const QString head = text.left(end);
        if (nameBytes(head) <= maxBytes)
            return head;
    }
    return QString();
}

QString fittedName(const ConflictNameParts &parts, int number)
{
    QString tag = QLatin1Char('-') + parts.stamp;
    if (number > 1)
        tag += QLatin1Char('-') + QString::number(number);
    const QString open = QStringLiteral("(");
    const QString close = QStringLiteral(")");
    qsizetype room = kLongestNameBytes - nameBytes(open + tag + close);

    QString suffix;
    if (!parts.suffix.isEmpty()) {
        suffix = fitBytes(QLatin1Char('.') + parts.suffix, room);
        if (suffix.size() < 2)
            suffix.clear();   // a lone dot would be no suffix at all
    }
    room -= nameBytes(suffix);
    const QString owner = fitBytes(parts.owner, room);
    room -= nameBytes(owner);
    const QString base = fitBytes(parts.base, room);
    return base + open + owner + tag + close + suffix;
}

} // namespace

QString makeConflictName(const ConflictNameParts &parts, const std::function<bool(const QString &)> &taken)
{
    // A folder holds far fewer names than this; past it the last number is
    // given and the rename itself tells whether the name was free.
    constexpr int kMostNumbers = 10000;
    QString name;
    for (int number = 1; number <= kMostNumbers; ++number) {
        name = fittedName(parts, number);
        if (!taken || !taken(name))
            break;
    }
    return name;
}
