#include "support/canaryfolder.h"

#include "support/syncapistandin.h"
#include "support/syncbench.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

const QByteArray kCanaryMarker = "CANARY-7f3a9c";

namespace {

// Parent directories are made first, and a failure there shows up as a failed open. The result is
// true only if every byte was written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// One entry as it is on disk; lstat, so a link is described by itself.
QByteArray entryState(const QString &path)
{
    struct stat info;
    // An entry that lstat cannot read is recorded as "<gone>".
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "<gone>";
    // st_mode includes the file-type bits, so a file replaced by a link or a folder changes the
    // line even if its time is kept. A directory's line ends after the time, with no content.
    QByteArray line = QByteArray::number(qint64(info.st_mode)) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_sec))
                      + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' ';
    if (S_ISLNK(info.st_mode)) {
        line += QFile::encodeName(QFile::symLinkTarget(path));
    } else if (S_ISREG(info.st_mode)) {
        QFile file(path);
        line += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    return line;
}

} // namespace

QByteArray canaryContent(const QByteArray &what)
{
    return what + ' ' + kCanaryMarker;
}

QString makeCanaryFolder(const SyncBench &bench, const QString &extraFiles)
{
    // For a bench root "/tmp/x/sync", this gives "/tmp/x/canary-sync". Any leftover folder is
    // removed first, so old files do not stay.
    const QString canary = QFileInfo(bench.root()).path() + QStringLiteral("/canary-")
                           + QFileInfo(bench.root()).fileName();
    QDir(canary).removeRecursively();
    bool made = QDir().mkpath(canary) && writeFile(canary + "/victim.txt", canaryContent("victim"))
                && writeFile(canary + "/keys/id_secret", canaryContent("secret key"))
                && writeFile(canary + "/notes/today.txt", canaryContent("today"));
    // Parts are split on ';' and trimmed, so "a.txt; deep/b.txt" writes a.txt and deep/b.txt. Once
    // made turns false, the && skips every later write.
    for (const QString &part : extraFiles.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString relPath = part.trimmed();
        if (!relPath.isEmpty())
            made = made && writeFile(canary + QLatin1Char('/') + relPath, canaryContent(relPath.toUtf8()));
    }
    return made ? canary : QString();
}

QMap<QString, QByteArray> folderState(const QString &folder, bool withFolderItself)
{
    QMap<QString, QByteArray> state;
    if (withFolderItself)
        state.insert(QString(), entryState(folder));
    // Hidden and System include dot files and special entries. Without FollowSymlinks, the
    // iterator does not walk into a directory through a link.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray line = entryState(path);
        // An entry that went between the listing and the look keeps its
        // whole path, as it always has.
        state.insert(line == "<gone>" ? path : path.mid(folder.size()), line);
    }
    return state;
}

QString describeFolderState(const QMap<QString, QByteArray> &state)
{
    QStringList lines;
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        lines.append(it.key() + QLatin1String(": ") + QString::fromUtf8(it.value()));
    return lines.join(QLatin1Char('\n'));
}

QString folderStateChanges(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QSet<QString> paths;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        paths.insert(it.key());
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        paths.insert(it.key());
    QStringList sorted(paths.cbegin(), paths.cend());
    sorted.sort();
    // Enough to tell what happened; a flood of changes is cut short.
    constexpr int kMostLines = 25;
    QStringList lines;
    int more = 0;
    for (const QString &path : std::as_const(sorted)) {
        const QByteArray was = before.value(path, "<none>");
        const QByteArray now = after.value(path, "<none>");
        if (was == now)
            continue;
        if (lines.size() == kMostLines) {
            ++more;
            continue;
        }
        lines.append((path.isEmpty() ? QStringLiteral("(the folder itself)") : path) + QLatin1String(": ")
                         + QString::fromUtf8(was.left(200)) + QLatin1String(" => ") + QString::fromUtf8(now.left(200)));
    }
    if (more > 0)
        lines.append(QStringLiteral("... and %1 more").arg(more));
    return lines.join(QLatin1Char('\n'));
}

QString canaryLeak(SyncBench &bench)
{
    // Each request's body and target are searched in order, then each item the server holds, and
    // the first hit is returned.
    for (const StandInRequest &request : bench.http().requests()) {
        if (request.body.contains(kCanaryMarker) || request.target.contains(kCanaryMarker))
            return QStringLiteral("request %1 carries canary content").arg(QString::fromUtf8(request.target));
    }
    for (const SyncApiStandIn::Item &item : bench.api().snapshot().items) {
        if (item.content.contains(kCanaryMarker))
            return QStringLiteral("the server holds canary content at %1").arg(bench.api().pathOf(item.id));
    }
    return QString();
}

// The target text is stored as given; it is neither resolved nor required to exist.
bool makeSymbolicLink(const QByteArray &target, const QByteArray &linkPath)
{
    return ::symlink(target.constData(), linkPath.constData()) == 0;
}

bool makeSymbolicLink(const QString &target, const QString &linkPath)
{
    return makeSymbolicLink(QFile::encodeName(target), QFile::encodeName(linkPath));
}
