#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Tells which files below a folder were opened (read or written) by anyone
// while the watch stood, whatever path or link led there: inotify watches
// the folders themselves. Build it after the test's own last look at the
// folder and read opened() before its next one.
//
//     FileAccessWatch watch(canary);
//     ... the pass ...
//     QVERIFY2(watch.opened().isEmpty(), qPrintable(watch.opened().join(", ")));
class FileAccessWatch
{
public:
    explicit FileAccessWatch(const QString &folder);
    ~FileAccessWatch();
    FileAccessWatch(const FileAccessWatch &) = delete;
    FileAccessWatch &operator=(const FileAccessWatch &) = delete;

    // False when inotify could not watch every folder.
    bool isWatching() const { return watching; }
    // Paths below the folder of the files opened so far, each once, in the
    // order first seen; the folders' own listings are left out.
    QStringList opened();

private:
    int fd = -1;
    bool watching = false;
    QHash<int, QString> folders;   // watch descriptor -> path below the folder ("" the folder)
    QStringList seen;
};
