#pragma once

#include <QString>

namespace platform {

// What the folder look of the file manager needs of the system: a folder
// settings file of sections and keys (read and written one key at a time,
// other keys and sections kept), its hidden mark, the folder's read-only
// mark, and deleting the file. Paths are in native form.
//
// The file manager of this platform reads no such file, so the system's own
// backend is unavailable and the callers leave folders as they are. Tests
// install a RecordingFolderLook to check the compare-and-write logic.
class FolderLook
{
public:
    virtual ~FolderLook();

    // False when the platform has no folder looks; callers then do nothing.
    virtual bool available() const = 0;
    // True when the shell draws the large (256 pixel) icon frames.
    virtual bool largeIcons() const = 0;

    virtual bool exists(const QString &path) const = 0;
    // The value, or an empty text when the file, section or key is missing.
    virtual QString readValue(const QString &file, const QString &section,
                              const QString &key) const = 0;
    virtual bool writeValue(const QString &file, const QString &section, const QString &key,
                            const QString &value) = 0;
    virtual bool isHidden(const QString &path) const = 0;
    virtual bool setHidden(const QString &path) = 0;
    virtual bool isReadOnly(const QString &path) const = 0;
    virtual bool setReadOnly(const QString &path, bool readOnly) = 0;
    virtual bool removeFile(const QString &path) = 0;
};

// The installed backend; the system's own unless a test installed another.
FolderLook *folderLook();
// Installs backend (not owned; it must outlive its use); nullptr restores the
// system's own. Meant for start-up and tests, before other threads use it.
void setFolderLook(FolderLook *backend);

} // namespace platform
