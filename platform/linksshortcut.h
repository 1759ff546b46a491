#pragma once

#include <QString>

namespace platform {

// The entry of a folder among the favourites of the file manager's navigation
// pane: a shortcut file in the user's "Links" folder. Paths use "/".
//
// This platform's file managers keep their bookmarks elsewhere and in their
// own formats, so the system's backend is unavailable and makes nothing.
// Tests install a RecordingLinksShortcut.
class LinksShortcut
{
public:
    virtual ~LinksShortcut();

    virtual bool available() const = 0;
    virtual bool create(const QString &targetPath, const QString &linkPath) = 0;
    virtual bool remove(const QString &linkPath) = 0;
};

// The installed backend; the system's own unless a test installed another.
LinksShortcut *linksShortcut();
// Installs backend (not owned); nullptr restores the system's own.
void setLinksShortcut(LinksShortcut *backend);

} // namespace platform
