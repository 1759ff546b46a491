/*
 * Works a loop-device stick mounted inside a bench's sync folder through the ways it can leave,
 * and compares the server with tree strings. A tree string holds "path=content" entries split by
 * ';', and folder entries end in '/'. serverFiles captures each file's server id and expected
 * bytes before a test acts. lostOnServer, notMovedAsTheSameItems and heldTwiceOnServer then report
 * what differs as sorted, comma-joined text, empty when nothing does. movedIn rewrites such a tree
 * string for a move, so it can be compared afterwards.
 */
#include "support/stickfixture.h"

#include "common/utility.h"
#include "support/loopdisk.h"
#include "support/syncbench.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>

QString Stick::mount(SyncBench &bench, const QString &folder)
{
    return disk.mount(bench.localPath(folder), QStringLiteral("commit=60"));
}

bool Stick::flush()
{
    return LoopDisk::flush(disk.folder);
}

bool Stick::unmount()
{
    // Flags 0 asks for a plain unmount; only a return of 0 counts as success.
    return ::umount2(QFile::encodeName(disk.folder).constData(), 0) == 0;
}

bool Stick::cut()
{
    return LoopDisk::cutOff(disk.folder);
}

bool Stick::mountAgain()
{
    // Reuses the device, folder and options that the first mount stored in disk.
    return disk.disk->mount(disk.device, disk.folder, disk.options);
}

bool Stick::leave(const QString &how, const QString &movedPath)
{
    // Flushing first puts the written data on the device before it is unmounted; && stops at the
    // first step that fails.
    if (how == QLatin1String("ejected"))
        return flush() && unmount();
    // Only the moved file, or the regular files directly in a moved folder (not those in
    // subfolders), are truncated. The flush then puts their names, now empty, on the device before
    // the cut. Every other how, including unknown text, falls through to cut and unmount without a
    // flush.
    if (how == QLatin1String("pulled, names kept empty")) {
        QStringList emptied{movedPath};
        if (QFileInfo(movedPath).isDir()) {
            emptied.clear();
            for (const QString &name : QDir(movedPath).entryList(QDir::Files))
                emptied << movedPath + QLatin1Char('/') + name;
        }
        for (const QString &file : std::as_const(emptied)) {
            if (!QFile::resize(file, 0))
                return false;
        }
        if (!flush())
            return false;
    }
    // Cutting before unmounting leaves anything written since the last flush only in the system's
    // cache.
    return cut() && unmount();
}

ServerFiles serverFiles(SyncBench &bench, const QString &tree)
{
    ServerFiles files;
    // Example: "a/=; a/x=hi" skips "a/", then gives "a/x" the id of "/a/x" and content "hi".
    // section(1) keeps everything after the first '=', so content may itself contain '='. An id is
    // empty when the path is not on the server.
    for (const QString &line : tree.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString entry = line.trimmed();
        const QString path = entry.section(QLatin1Char('='), 0, 0);
        if (path.endsWith(QLatin1Char('/')))
            continue;
        files.ids.insert(path, bench.api().idOfPath(QLatin1Char('/') + path));
        files.contents.insert(path, entry.section(QLatin1Char('='), 1).toUtf8());
    }
    return files;
}

QString lostOnServer(SyncBench &bench, const ServerFiles &files)
{
    QStringList lost;
    for (auto it = files.ids.cbegin(); it != files.ids.cend(); ++it) {
        // An empty id is reported as deleted without asking the server.
        const QString now = it.value().isEmpty() ? QString() : bench.api().pathOf(it.value());
        if (now.isEmpty())
            lost << it.key() + QStringLiteral(" (deleted)");
        else if (bench.serverContent(now.mid(1)) != files.contents.value(it.key()))
            lost << it.key() + QStringLiteral(" (other bytes at ") + now + QLatin1Char(')');
    }
    lost.sort();
    return lost.join(QStringLiteral(", "));
}

QString notMovedAsTheSameItems(SyncBench &bench, const ServerFiles &files, const QString &from, const QString &to)
{
    QStringList wrong;
    for (auto it = files.ids.cbegin(); it != files.ids.cend(); ++it) {
        // Takes the entry named from itself and every entry below "from/", but not a sibling such
        // as "from2".
        if (it.key() != from && !it.key().startsWith(from + QLatin1Char('/')))
            continue;
        // Example: from "a", to "b/c" and key "a/x" expect "/b/c/x".
        const QString expected = QLatin1Char('/') + to + it.key().mid(from.size());
        if (bench.api().pathOf(it.value()) != expected)
            wrong << it.key() + QStringLiteral(" is at ") + bench.api().pathOf(it.value());
    }
    wrong.sort();
    return wrong.join(QStringLiteral(", "));
}

QString heldTwiceOnServer(SyncBench &bench)
{
    QHash<QString, QStringList> byHash;
    for (const QString &line : bench.serverTree()) {
        if (line.endsWith(QLatin1Char('/')))
            continue;
        // Files are grouped by their second and third space-separated fields and listed by the
        // first; lines with fewer than three fields are ignored.
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() >= 3)
            byHash[parts.at(1) + QLatin1Char(' ') + parts.at(2)] << parts.at(0);
    }
    QStringList twice;
    for (const QStringList &paths : std::as_const(byHash)) {
        if (paths.size() > 1)
            twice << paths.join(QStringLiteral(" and "));
    }
    twice.sort();
    return twice.join(QStringLiteral(", "));
}

QString movedIn(const QString &tree, const QString &from, const QString &to)
{
    QStringList moved;
    for (const QString &line : tree.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString entry = line.trimmed();
        // Example: from "a", to "b" turns "a/x=1" into "b/x=1" and "a=2" into "b=2". The output is
        // joined with "; " whatever the input's spacing was.
        if (entry.startsWith(from + QLatin1Char('=')) || entry.startsWith(from + QLatin1Char('/')))
            moved << to + entry.mid(from.size());
        else
            moved << entry;
    }
    return moved.join(QStringLiteral("; "));
}

QString driveWaitsJournal(SyncBench &bench)
{
    // The disk id goes into the name as UTF-8 hex, so "AB" becomes "4142".
    return joinPath(appDataPath(),
                    QStringLiteral("drive-waits-%1.json").arg(QString::fromLatin1(bench.diskId().toUtf8().toHex())));
}
