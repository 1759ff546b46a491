#include "sync/asiderecord.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A journal this long with far fewer entries is rewritten.
constexpr int kLinesBeforeCompaction = 256;

int openJournal(const QString &path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
}

} // namespace

AsideRecord::~AsideRecord()
{
    platform::closeDescriptor(fd);
}

void AsideRecord::keepIn(const QString &path)
{
    if (path == journalPath)
        return;
    platform::closeDescriptor(fd);
    fd = -1;
    live.clear();
    linesWritten = 0;
    lineOpen = false;
    journalPath = path;
    if (path.isEmpty())
        return;
    QFile journal(path);
    if (!journal.open(QIODevice::ReadOnly))
        return;
    // Read in order: an entry, later its drop. A last line cut by a run
    // that ended while it was written (or by a full disk) is no record; the
    // next line written ends it first.
    while (!journal.atEnd()) {
        const QByteArray line = journal.readLine();
        if (!line.endsWith('\n')) {
            lineOpen = true;
            break;
        }
        ++linesWritten;
        readLine(line.chopped(1));
    }
}

void AsideRecord::readLine(const QByteArray &text)
{
    // A record starts its line; one that follows a cut piece (written by a
    // run that did not yet end it) starts after it.
    for (int at = 0; at + 2 <= text.size(); ++at) {
        const char kind = text.at(at);
        if ((kind != '+' && kind != '-') || text.at(at + 1) != ' ')
            continue;
        const QByteArray rest = text.mid(at + 2);
        AsideEntry entry;
        if (kind == '+' && AsideEntry::fromLine(rest, entry)) {
            live.insert(entry.tag, entry);
            return;
        }
        if (kind == '-' && rest.size() == AsideEntry::kTagLength && !rest.contains(' ')) {
            live.remove(rest);
            return;
        }
    }
}

bool AsideRecord::opened()
{
    if (fd >= 0)
        return true;
    QDir().mkpath(QFileInfo(journalPath).path());
    fd = openJournal(journalPath, O_APPEND);
    if (fd < 0)
        qWarning("aside record cannot be written: %s", QFile::encodeName(journalPath).constData());
    return fd >= 0;
}

bool AsideRecord::append(const QByteArray &line)
{
    if (journalPath.isEmpty())
        return true;
    if (!opened())
        return false;
    // One write of the whole line, after a line break that ends a cut line
    // before it: a record never continues a line that is not its own.
    const QByteArray text = (lineOpen ? QByteArray("\n") : QByteArray()) + line + '\n';
    const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    if (written != text.size()) {
        // Cut (a full disk): whatever part of it stands is ended before the
        // next line; nothing was written, nothing changed.
        if (written > 0)
            lineOpen = true;
        return false;
    }
    lineOpen = false;
    ++linesWritten;
    return true;
}

bool AsideRecord::add(const AsideEntry &entry)
{
    if (!append("+ " + entry.toLine()))
        return false;
    live.insert(entry.tag, entry);
    return true;
}

void AsideRecord::drop(const QByteArray &tag)
{
    if (live.remove(tag) == 0)
        return;
    if (live.isEmpty() && !journalPath.isEmpty() && opened() && ::ftruncate(fd, 0) == 0) {
        linesWritten = 0;
        lineOpen = false;
        return;
    }
    append("- " + tag);
    if (linesWritten > kLinesBeforeCompaction && linesWritten > 4 * live.size())
        compact();
}

void AsideRecord::compact()
{
    const QString fresh = journalPath + QStringLiteral(".new");
    const int out = openJournal(fresh, O_TRUNC);
    if (out < 0)
        return;
    QByteArray text;
    for (const AsideEntry &entry : std::as_const(live))
        text += "+ " + entry.toLine() + '\n';
    const bool written = ::write(out, text.constData(), size_t(text.size())) == text.size();
    platform::closeDescriptor(out);
    if (!written || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(journalPath).constData()) != 0)
        return;
    platform::closeDescriptor(fd);
    fd = -1;
    linesWritten = live.size();
    lineOpen = false;
}

bool AsideRecord::waitsAt(const QByteArray &folder, const QByteArray &origin) const
{
    for (const AsideEntry &entry : live) {
        if (entry.origin == origin && entry.folder == folder)
            return true;
    }
    return false;
}
