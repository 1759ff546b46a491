#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Small file helpers of the transfer tests.

// Letters in a pattern that does not repeat within a few hundred bytes;
// seed shifts it, so two samples of one size differ.
inline QByteArray sampleContent(qint64 size, int seed = 0)
{
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        content[i] = char('a' + (i * 7 + i / 13 + seed) % 26);
    return content;
}

// Bytes of all values in a pattern that repeats only after many KiB.
inline QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}
