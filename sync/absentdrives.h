#pragma once

#include <QString>
#include <QStringList>

// The answer of one pass about the drives inside the sync folder: the local
// paths of those absent now (not at their recorded place at the pass's
// start, gone from it since, or mounted over a folder that holds synced
// entries). Nothing here is kept past the pass; the records are elsewhere.
class AbsentDrives
{
public:
    void clear() { folders.clear(); }
    void add(const QString &path) { folders.append(path); }
    void remove(const QString &path) { folders.removeOne(path); }

    bool any() const { return !folders.isEmpty(); }
    // Whether the local path lies at or below an absent drive.
    bool at(const QString &path) const;
    // Whether an absent drive lies below the local path.
    bool below(const QString &path) const;
    // The absent drives' local paths, in the order they were found.
    const QStringList &all() const { return folders; }

private:
    QStringList folders;
};
