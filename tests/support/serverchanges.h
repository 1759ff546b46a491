#pragma once

#include <QString>
#include <QStringList>

class SyncBench;

// Server changes as another device makes them, written in a table row's
// text, ';' apart: "write:L/a.txt=text" (made, with its parents, or
// rewritten), "write:L/new/" (a folder made), "ren:L/a.txt>b.txt" (renamed
// in place), "rm:L/a.txt" (removed with what is below it).

// The trimmed, non-empty parts of a ';'-separated text.
QStringList splitOperations(const QString &text);

// Applies every change to the bench's stand-in; false (with a warning
// naming it) at the first one that fails.
bool applyServerChanges(SyncBench &bench, const QString &text);
