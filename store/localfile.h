#pragma once

#include <QFile>
#include <QString>

// A file or folder that copies itself (a whole tree, cancellably, never over
// an existing target) and renames itself (copy and delete across file
// systems). Made on the stack for one operation. The cancel flag may be set
// by another thread (stored atomically); it is looked at between chunks and entries.
class LocalFile : public QFile
{
    Q_OBJECT

public:
    using QFile::QFile;

    QString nativePath() const;
    bool exists() const;
    bool isReparsePoint() const;
    bool isDir() const;
    bool remove();
    bool copy(const QString &target, const bool *cancel);
    bool rename(const QString &target, const bool *cancel);

    static bool copy(const QString &from, const QString &to, const bool *cancel);
    static bool rename(const QString &from, const QString &to, const bool *cancel);

private:
    static bool copyEntry(const QString &from, const QString &to, const bool *cancel,
                          const QString &root, bool &inLinkedFolder);
    static bool copyFolder(const QString &from, const QString &to, const bool *cancel,
                           const QString &root, bool &inLinkedFolder);
};
