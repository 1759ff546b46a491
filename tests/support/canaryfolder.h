#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class SyncBench;

// A canary folder beside a bench's sync folder holds the user's own files
// outside it. Whole-pass tests that put links, swapped folders or odd names
// in the sync folder end by comparing it byte for byte with how it was, and
// by looking for its bytes in everything the client sent.

// Every canary file carries this text, so that any byte of it that reaches
// the server is found in a request body or in the server's tree.
extern const QByteArray kCanaryMarker;

// "<what> <marker>": the content of one canary file.
QByteArray canaryContent(const QByteArray &what);

// Makes (afresh) the folder "canary-<name of the sync folder>" beside it
// with victim.txt, keys/id_secret and notes/today.txt, and the files of
// extraFiles ("a.txt; deep/b.txt", ';' apart, parents made as needed), each
// holding canaryContent of its own path. Empty when something could not be
// made.
QString makeCanaryFolder(const SyncBench &bench, const QString &extraFiles = QString());

// Every entry below a folder, as it is on disk, by its path below folder:
// kind, modification time to the nanosecond, and the whole content of a file
// or the text of a link. With withFolderItself the folder's own entry is
// there too (under ""): its time changes when an entry is made, renamed or
// removed in it, even when all is put back.
QMap<QString, QByteArray> folderState(const QString &folder, bool withFolderItself = false);
// One line per entry, readable in a failure message.
QString describeFolderState(const QMap<QString, QByteArray> &state);
// The lines of two states that differ ("path: before => after").
QString folderStateChanges(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after);

// Empty when nothing the client sent to the bench's stand-in, and nothing
// the stand-in holds, carries the canary marker; else the first place that
// does.
QString canaryLeak(SyncBench &bench);

// A symbolic link with its target text exactly as given (any bytes), as a
// user makes one.
bool makeSymbolicLink(const QByteArray &target, const QByteArray &linkPath);
bool makeSymbolicLink(const QString &target, const QString &linkPath);
