#pragma once

#include "platform/fileaccess.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <functional>
#include <utility>

// Saves content at path the way editors do: a new file written beside it,
// then renamed over the name (a new inode; a descriptor open on the old file
// keeps reading the old bytes).
inline bool saveByRename(const QString &path, const QByteArray &content)
{
    const QString temporary = path + QStringLiteral(".swp~");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        qWarning("cannot save %s", qPrintable(temporary));
        return false;
    }
    file.close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        qWarning("cannot rename %s", qPrintable(temporary));
        return false;
    }
    return true;
}

// Opens files as the inner access does, and once, right after the first
// open of one path for reading (the engine's hasher starting on it), saves
// that file by rename while the open descriptor keeps the old one: the
// moment between a decision's hash and its step, hit every time.
class SaveWhileOpen : public platform::FileAccess
{
public:
    SaveWhileOpen(const platform::FileAccess &inner, QString path, QByteArray content)
        : inner(inner), path(std::move(path)), content(std::move(content))
    {
    }
    int openForReading(const QString &at, bool followLink) const override
    {
        const int fd = inner.openForReading(at, followLink);
        if (fd >= 0 && at == path && !saved) {
            saved = true;
            saveByRename(path, content);
        }
        return fd;
    }
    int openForWriting(const QString &at, WriteMode mode) const override { return inner.openForWriting(at, mode); }
    bool removeFile(const QString &at) const override { return inner.removeFile(at); }
    bool setModificationTime(const QString &at, qint64 seconds) const override
    {
        return inner.setModificationTime(at, seconds);
    }
    mutable bool saved = false;

private:
    const platform::FileAccess &inner;
    const QString path;
    const QByteArray content;
};

// Opens files as the inner access does, and once, right after the first
// open of one path for reading (the engine's hasher starting on it), runs
// act: another program's change placed at that moment.
class ActAtOpen : public platform::FileAccess
{
public:
    ActAtOpen(const platform::FileAccess &inner, QString path, std::function<void()> act)
        : inner(inner), path(std::move(path)), act(std::move(act))
    {
    }
    int openForReading(const QString &at, bool followLink) const override
    {
        const int fd = inner.openForReading(at, followLink);
        if (fd >= 0 && at == path && !acted) {
            acted = true;
            act();
        }
        return fd;
    }
    int openForWriting(const QString &at, WriteMode mode) const override { return inner.openForWriting(at, mode); }
    bool removeFile(const QString &at) const override { return inner.removeFile(at); }
    bool setModificationTime(const QString &at, qint64 seconds) const override
    {
        return inner.setModificationTime(at, seconds);
    }
    mutable bool acted = false;

private:
    const platform::FileAccess &inner;
    const QString path;
    const std::function<void()> act;
};
