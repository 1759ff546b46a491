/*
 * Keeps the folder look in memory behind one mutex, so the code under test may call from any
 * thread. Settings files are nested maps from file to section to key to value, and the marks are
 * sets of paths. The interface's change calls alter that state and append one line to changes.
 * setLargeIcons and the put calls alter it silently for set-up. takeChanges() hands the lines over
 * and empties them.
 */
#include "support/recordingfolderlook.h"

#include <QMutexLocker>

#include <utility>

namespace platform {

bool RecordingFolderLook::largeIcons() const
{
    QMutexLocker lock(&mutex);
    return large;
}

bool RecordingFolderLook::exists(const QString &path) const
{
    QMutexLocker lock(&mutex);
    // A file exists only once a value was written or put into it; a mark alone does not make one.
    return files.contains(path);
}

QString RecordingFolderLook::readValue(const QString &file, const QString &section,
                                       const QString &key) const
{
    QMutexLocker lock(&mutex);
    // A missing file, section or key gives an empty string through the chain of value() defaults.
    return files.value(file).value(section).value(key);
}

bool RecordingFolderLook::writeValue(const QString &file, const QString &section,
                                     const QString &key, const QString &value)
{
    QMutexLocker lock(&mutex);
    // operator[] creates the file and section as needed.
    files[file][section][key] = value;
    // The line names the key and value but not the file or section.
    changes.append(QStringLiteral("write %1=%2").arg(key, value));
    return true;
}

bool RecordingFolderLook::isHidden(const QString &path) const
{
    QMutexLocker lock(&mutex);
    return hidden.contains(path);
}

bool RecordingFolderLook::setHidden(const QString &path)
{
    QMutexLocker lock(&mutex);
    hidden.insert(path);
    changes.append(QStringLiteral("hide ") + path);
    return true;
}

bool RecordingFolderLook::isReadOnly(const QString &path) const
{
    QMutexLocker lock(&mutex);
    return readOnly.contains(path);
}

bool RecordingFolderLook::setReadOnly(const QString &path, bool on)
{
    QMutexLocker lock(&mutex);
    if (on)
        readOnly.insert(path);
    else
        readOnly.remove(path);
    // Logged even when the mark was already in that state.
    changes.append((on ? QStringLiteral("read-only ") : QStringLiteral("writable ")) + path);
    return true;
}

bool RecordingFolderLook::removeFile(const QString &path)
{
    QMutexLocker lock(&mutex);
    // Logged even when no such file existed. The hidden mark goes with the file but a read-only
    // mark stays, and the result is false when there was no file.
    changes.append(QStringLiteral("delete ") + path);
    hidden.remove(path);
    return files.remove(path) > 0;
}

void RecordingFolderLook::setLargeIcons(bool on)
{
    QMutexLocker lock(&mutex);
    large = on;
}

void RecordingFolderLook::putValue(const QString &file, const QString &section,
                                   const QString &key, const QString &value)
{
    QMutexLocker lock(&mutex);
    files[file][section][key] = value;
}

void RecordingFolderLook::putMark(const QString &path, bool isHidden, bool isReadOnly)
{
    QMutexLocker lock(&mutex);
    // Marks are only added; false leaves an existing mark in place.
    if (isHidden)
        hidden.insert(path);
    if (isReadOnly)
        readOnly.insert(path);
}

QStringList RecordingFolderLook::takeChanges()
{
    QMutexLocker lock(&mutex);
    // Each call sees only the changes made since the previous one.
    return std::exchange(changes, {});
}

} // namespace platform
