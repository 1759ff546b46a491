#pragma once

#include <QString>

// The share marker of a folder (".tcinfo"), read and written only as a
// plain file: a link at the name is never followed, a named pipe or a
// device never waited on. readShareMarker is false when no plain file could
// be read there; writeShareMarker replaces a plain file's content or makes
// the file, and is false for anything else at the name. Defined beside the
// engine's shared-folder operations (syncmanager_shares.cpp).
bool readShareMarker(const QString &markerPath, QString &id);
bool writeShareMarker(const QString &markerPath, const QString &id);
// A regular file itself at the path, not a link to one.
bool isPlainFile(const QString &path);
