#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

// Every file content below root (hidden files and conflict copies included),
// sorted, for trees whose names are not known beforehand; the engine's own
// landing folders (".tctemp") are left out.
inline QStringList fileContentsBelow(const QString &root)
{
    QStringList contents;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/.tctemp")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            contents.append(QString::fromUtf8(file.readAll()));
    }
    contents.sort();
    return contents;
}
