#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

// Watches folder trees for changes and reports them through the event loop
// of the thread it lives in. Each added path is a root: the root and every
// folder below it are watched (inotify), folders made or moved in later join
// as they appear, folders removed or moved out leave. Symbolic links below a
// root are not followed; a root that is itself a link is watched through it.
//
// directoryChanged gives the folder in which something changed. When the
// kernel's event queue overflowed, or a folder could not get a watch, changes
// may have been missed: it then gives the root, so the caller syncs the whole
// tree. Reaching the per-user watch limit (fs.inotify.max_user_watches) is
// logged once per root; what is watched stays watched.
//
// A drive mounted in a watched tree is watched as the rest of it, from the
// moment it is mounted (the mount table is watched too, event-driven, no
// polling); a drive that leaves takes its watches along and the folder it
// covered is watched again. A mount or unmount at or below a root reports
// the mount point; one at or above a root watches the whole root afresh and
// reports it.
class FileSystemWatcher : public QObject
{
    Q_OBJECT

public:
    explicit FileSystemWatcher(QObject *parent = nullptr);
    ~FileSystemWatcher() override;

    // Adds a folder tree; false when the path is no folder or the system
    // gives no watch for the root. Adding a root twice changes nothing.
    bool addPath(const QString &path);
    // Drops a root and every watch below it; false when it is not a root.
    bool removePath(const QString &path);
    // The roots, as they were added.
    QStringList directories() const;

    // The number of folders watched over all roots (diagnostics and tests).
    int watchCount() const;
    // A cap on watched folders below the system's own limit; 0 (the
    // default) leaves only the system's. Reaching it acts as the system's
    // limit does.
    void setWatchLimit(int limit);
    bool watchLimitReached() const;
    // Entries whose name this accepts are the caller's own working files
    // (a folder of transfers in progress, a marker): their changes, and
    // anything inside such a folder, are not reported. Set before addPath.
    void setIgnoredNames(std::function<bool(const QString &name)> ignored);

Q_SIGNALS:
    void directoryChanged(const QString &path);

private:
    void readEvents();
    void readMounts();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
