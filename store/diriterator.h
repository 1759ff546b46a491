#pragma once

#include <QFileInfo>
#include <QString>

#include <memory>

namespace platform {
class DirectoryStream;
}

// A forward walk over the entries of one folder: every entry, hidden ones
// included, in the order the file system lists them, without "." and "..".
// Each entry comes as a QFileInfo of the joined path. The walk holds an open
// directory stream until it runs out, is closed or is destroyed.
class DirIterator
{
public:
    explicit DirIterator(const QString &dirPath);
    ~DirIterator();
    DirIterator(const DirIterator &) = delete;
    DirIterator &operator=(const DirIterator &) = delete;

    bool hasNext() const;
    QString next();
    QFileInfo fileInfo() const;
    QString filePath() const;
    QString fileName() const;
    void close();
    // True when the folder could not be listed, or not to its end: a walk
    // that must see every entry (a copy, a move) fails on it. Set once the
    // walk has run out, so read it after hasNext() turned false.
    bool failed() const;

private:
    void findNext();

    QString dirPath;
    std::unique_ptr<platform::DirectoryStream> searchHandle;
    QFileInfo current;
    QFileInfo pending;
    bool hasPending = false;
    int errorNumber = 0;
};
