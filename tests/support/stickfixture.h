#pragma once

#include "support/mounteddisk.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class SyncBench;

// A stick (a fresh ext4 disk, 60 s journal commit) mounted at a folder
// inside the sync folder, and what leaving does to it.
struct Stick
{
    MountedDisk disk;

    // Why nothing was mounted at the folder (relative to the sync
    // folder), empty when it was.
    QString mount(SyncBench &bench, const QString &folder = QStringLiteral("NAS"));
    bool flush();
    bool unmount();
    bool cut();
    bool mountAgain();
    // how: "ejected" (flushed, unmounted); "pulled" or "pulled, names
    // lost" (cut with what was written since the last flush only in the
    // system's cache: the names moved onto it lost); "pulled, names kept
    // empty" (the names of movedPath, a file or a folder's files, reached
    // the stick, their bytes did not).
    bool leave(const QString &how, const QString &movedPath = QString());
};

// The server's items of a tree's files: id by path, and content.
struct ServerFiles
{
    QHash<QString, QString> ids;
    QHash<QString, QByteArray> contents;
};
ServerFiles serverFiles(SyncBench &bench, const QString &tree);

// What of the files the server no longer holds as they were: each item
// still there, under its id, with its bytes (wherever it is now).
QString lostOnServer(SyncBench &bench, const ServerFiles &files);

// The files moved (each a path of the tree serverFiles read) that are not
// at their new place under the same item on the server.
QString notMovedAsTheSameItems(SyncBench &bench, const ServerFiles &files, const QString &from, const QString &to);

// The contents the server holds more than once (a file sent again as a
// copy, or fetched back and sent again).
QString heldTwiceOnServer(SyncBench &bench);

// The tree with entry (a path of it, a folder's files with it) moved to to.
QString movedIn(const QString &tree, const QString &from, const QString &to);

// The journal of what waits for a drive, of the bench's disk.
QString driveWaitsJournal(SyncBench &bench);
