#include "platform/folderlook.h"

#include <atomic>

namespace platform {

FolderLook::~FolderLook() = default;

namespace {

// Linux file managers take no folder icon or tip from a file in the folder,
// and a "desktop.ini" in the sync folder would only be clutter that syncs.
class SystemFolderLook : public FolderLook
{
public:
    bool available() const override { return false; }
    bool largeIcons() const override { return true; }
    bool exists(const QString &) const override { return false; }
    QString readValue(const QString &, const QString &, const QString &) const override { return {}; }
    bool writeValue(const QString &, const QString &, const QString &, const QString &) override
    {
        return false;
    }
    bool isHidden(const QString &) const override { return false; }
    bool setHidden(const QString &) override { return false; }
    bool isReadOnly(const QString &) const override { return false; }
    bool setReadOnly(const QString &, bool) override { return false; }
    bool removeFile(const QString &) override { return false; }
};

SystemFolderLook systemFolderLook;
std::atomic<FolderLook *> installed{nullptr};

} // namespace

FolderLook *folderLook()
{
    FolderLook *backend = installed.load();
    return backend ? backend : &systemFolderLook;
}

void setFolderLook(FolderLook *backend)
{
    installed.store(backend);
}

} // namespace platform
