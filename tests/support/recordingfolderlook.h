#pragma once

#include "platform/folderlook.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>

namespace platform {

// A folder-look backend that keeps its settings files and marks in memory and
// records every change it is asked for, one line each: "write <key>=<value>",
// "hide <path>", "read-only <path>", "writable <path>", "delete <path>".
// For tests of the compare-and-write logic above the platform layer.
class RecordingFolderLook : public FolderLook
{
public:
    bool available() const override { return true; }
    bool largeIcons() const override;
    bool exists(const QString &path) const override;
    QString readValue(const QString &file, const QString &section, const QString &key) const override;
    bool writeValue(const QString &file, const QString &section, const QString &key,
                    const QString &value) override;
    bool isHidden(const QString &path) const override;
    bool setHidden(const QString &path) override;
    bool isReadOnly(const QString &path) const override;
    bool setReadOnly(const QString &path, bool readOnly) override;
    bool removeFile(const QString &path) override;

    // Set-up and inspection; set-up is not recorded.
    void setLargeIcons(bool large);
    void putValue(const QString &file, const QString &section, const QString &key,
                  const QString &value);
    void putMark(const QString &path, bool hidden, bool readOnly);
    QStringList takeChanges();

private:
    using Section = QMap<QString, QString>;
    using File = QMap<QString, Section>;

    mutable QMutex mutex;
    bool large = true;
    QHash<QString, File> files;
    QSet<QString> hidden;
    QSet<QString> readOnly;
    QStringList changes;
};

} // namespace platform
