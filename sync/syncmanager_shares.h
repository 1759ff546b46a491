#pragma once

#include "platform/fileaccess.h"

#include <QString>

// The share marker of a folder (".tcinfo"), read and written only as a
// plain file: a link at the name is never followed, a named pipe or a
// device never waited on. readShareMarker is false when no plain file could
// be read there; writeShareMarker replaces a plain file's content or makes
// the file, and is false for anything else at the name. A marker holds one
// short id: a file of the name larger than kShareMarkerMostBytes is no
// marker (false, with *tooLarge set), and only that much of it is read.
// Defined beside the engine's shared-folder operations
// (syncmanager_shares.cpp).
constexpr int kShareMarkerMostBytes = 512;
bool readShareMarker(const platform::FileAccess &files, const QString &markerPath, QString &id,
                     bool *tooLarge = nullptr);
bool writeShareMarker(const platform::FileAccess &files, const QString &markerPath, const QString &id);
// A regular file itself at the path, not a link to one.
bool isPlainFile(const QString &path);
