#pragma once

#include "platform/confinedfolder.h"

#include <QString>

// Whether the symbolic link at path (an absolute path under the folder)
// is one the walks never follow nor send, as looked at through the held
// sync folder, never through the path: a link inside a linked folder
// (inLinkedFolder), a folder link that leads back to its own folder or one
// above it, a link whose target is missing or itself a link, or a file
// link to a folder and the reverse. False for anything that is no link. A
// link whose target lies outside the folder is left to the caller's own
// check of where the way leads.
bool isInvalidLinkIn(const platform::ConfinedFolder &folder, bool inLinkedFolder, const QString &path);
