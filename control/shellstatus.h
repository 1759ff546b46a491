#pragma once

#include "store/syncitem.h"

#include <QString>

#include <functional>

// The answers of the shell-extension channel, worked out from a request text
// and lookups given by the caller, so the rules can be tested without a
// database, a socket or a disk.
//
// A request is a full path, "|" and a command. The command "S" asks whether
// the item lies in a shared folder ("S", else "X"); any other command asks
// for the overlay letter: "I" for never-synced names and IGNORED rows, the
// letter of the row's status ("GTFDUII"), "X" without a row.
struct ShellStatusLookup {
    // Whether the path is a folder on disk (a link counts as what it leads to).
    std::function<bool(const QString &absolutePath)> isFolder;
    // An IGNORED row exists for the relative path.
    std::function<bool(const QString &relativePath)> isIgnored;
    // The FOLDER or DISKFILE row for the relative path.
    std::function<bool(const QString &relativePath, bool isFolder, SyncItem &row)> itemByPath;
    // The FOLDER row with that id (the parent walk of "S").
    std::function<bool(const QString &folderId, SyncItem &row)> folderById;
};

// The parent walk of "S" stops after this many folders; a longer chain can
// only be a loop in the rows.
inline constexpr int kShellMaxParentDepth = 1024;

// The path relative to the sync folder ("/" for the folder itself) when path
// lies at or below root (whole components, letter case exact); empty when it
// lies elsewhere.
QString shellRelativePath(const QString &path, const QString &root);

// The letter for one item: command "S" gives the shared state, any other the
// overlay status.
QChar shellStatusLetter(const QString &path, const QString &command, const QString &root,
                        const ShellStatusLookup &lookup);

// The reply to a request: the request's first piece, "|" and the letter.
// Empty (no answer) when the request does not split into exactly two
// non-empty pieces at "|".
QString shellReply(const QString &request, const QString &root, const ShellStatusLookup &lookup);

// Lookups on the process's database for one disk.
ShellStatusLookup databaseShellLookup(const QString &diskId);
