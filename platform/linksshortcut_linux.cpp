/*
 * Keeps the installed backend in an atomic pointer; when none is installed, callers get a static
 * backend whose every operation fails.
 */
#include "platform/linksshortcut.h"

#include <atomic>

namespace platform {

LinksShortcut::~LinksShortcut() = default;

namespace {

class SystemLinksShortcut : public LinksShortcut
{
public:
    bool available() const override { return false; }
    bool create(const QString &, const QString &) override { return false; }
    bool remove(const QString &) override { return false; }
};

SystemLinksShortcut systemLinksShortcut;
std::atomic<LinksShortcut *> installed{nullptr};

} // namespace

LinksShortcut *linksShortcut()
{
    // A null pointer, including one stored by setLinksShortcut(nullptr), selects the system
    // backend.
    LinksShortcut *backend = installed.load();
    return backend ? backend : &systemLinksShortcut;
}

void setLinksShortcut(LinksShortcut *backend)
{
    installed.store(backend);
}

} // namespace platform
