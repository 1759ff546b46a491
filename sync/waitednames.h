#pragma once

#include <QHash>
#include <QString>

// The names files had when they began to wait for a drive, kept for those
// the server renamed while they waited. A waiting row follows the other
// device's rename in the row only (nothing is fetched while the drive is
// away); once the drive is back, the user's file on it still carries the
// name the row had before. That file under its old name is the row moved
// by the user, and the other device's rename stands: the move is sent
// under the row's name, never renamed back. A file under a third name was
// renamed by the user as well, and goes as the user named it.
//
// Kept across a restart (the drive may come back to a later run), by row
// id; usually empty, and then nothing is read or written.
class WaitedNames
{
public:
    // journal: the file the names are kept in (empty keeps them in memory).
    void keepIn(const QString &journal);

    // The server renamed the waiting file of id while its name was name: the
    // first rename of a wait is kept, as the user's file carries the name
    // from before all of them.
    void renamedWhileWaiting(const QString &id, const QString &name);
    // The name before the server's renames; empty when there were none.
    QString nameBefore(const QString &id);
    // The row's move was sent, or it no longer waits.
    void forget(const QString &id);
    bool any();
    QList<QString> ids();

private:
    void load();
    void save();

    QString journal;
    bool loaded = false;
    QHash<QString, QString> names;
};
