#pragma once

#include <QString>

// The engine's journals in the client's data folder that speak of the sync
// folder by its path: what waits for a drive (kept for one sync folder,
// named in it) and the files a drive's pull emptied (by their local paths).
// Like the records of the drives inside, they belong to the registered
// folder, not to its path: when the user moves the sync folder, they go
// with it. Left naming the old path, the next pass would take the waits
// for another folder's and delete on the server a file waiting for a stick.
namespace SyncJournals {

// The journals of one disk in dataFolder (the client's data folder).
QString driveWaitsFile(const QString &dataFolder, const QString &diskId);
QString emptiedFilesFile(const QString &dataFolder, const QString &diskId);
// The names of files the server renamed while they waited (by row id: a
// move of the sync folder leaves it as it is).
QString waitedNamesFile(const QString &dataFolder, const QString &diskId);

// The sync folder of diskId moved from one path to another (renamed, or
// copied to another disk): its journals are rewritten to speak of to, each
// written whole or not at all. A journal that is missing, or that names
// another folder, is left as it is; one that cannot be read is left too,
// with a warning (the engine reads it as one that cannot speak, which holds
// what is missing). False when a journal could not be written.
bool carry(const QString &dataFolder, const QString &diskId, const QString &from, const QString &to);

} // namespace SyncJournals
