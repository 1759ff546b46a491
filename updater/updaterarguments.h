#pragma once

#include <QString>
#include <QStringList>

// What the client hands the updater on its command line.
struct UpdaterArguments
{
    QString url;         // "-url": the installer's address; empty ends the program
    QString signature;   // "-updatefilesig": Base64 signature of the installer's digest
};

// Scans the arguments after the program path. Options match in any letter
// case, take the next argument as their value whatever it looks like, and the
// scan goes on after that value; anything else is passed over. An option in
// last place has no value and counts as empty.
UpdaterArguments parseUpdaterArguments(const QStringList &arguments);
