#pragma once

#include <QHash>
#include <QString>

#include <functional>

class SyncItem;

// The record of an upload under way (table UPLOADING): the path, hash and
// size of the bytes an upload sends, written before its request and gone
// with its answer. A run that ends in between leaves it behind, and it then
// tells the next run one thing: whether the server's file at that path is
// the one that upload sent. It speaks only for that upload:
//  - it is asked once, at the server's first sight of the path after the
//    run (the history replay or the server walk), or by the local walk for
//    the row the upload left transferring, and goes whatever the answer
//    (a stop before the answer was acted on leaves it);
//  - it goes once the local walk has walked the path's folder without
//    sending the path (the file gone, renamed or unchanged since), and
//    when a download decides what the name holds.
// What the answer allows is the engine's (SyncManager::leftByEndedRun):
// a record never deletes a server file on its own strength.
class UploadRecord
{
public:
    // diskId is the engine's, read at each use.
    explicit UploadRecord(const QString &diskId)
        : diskId(diskId)
    {
    }

    // At the start of a pass: the records the table holds are those of runs
    // that ended (an upload of this run takes its record with its answer).
    void load();

    // Before an upload's request, and once its answer is in.
    bool write(const QString &path, const QString &hash, qint64 size);
    void answered(const QString &path);
    // Something else decided what path holds (a download, the file gone on
    // the server): a record a run that ended left there goes.
    void forget(const QString &path);

    // A server move followed here (by the history replay or the walk of
    // the server tree) took the rows at from (a file, or a folder with what
    // is below it) to to: a record a run that ended left there follows, so
    // the row it speaks for still finds it at the row's new place.
    void followed(const QString &from, const QString &to);

    // Whether a run that ended left a record at path: a row at path left
    // transferring is then an upload's, else a download's that never landed.
    bool leftAt(const QString &path);
    // The one question a record answers: did the upload recorded at path
    // send what the server now holds (its hash and size)? It is asked once:
    // the asker forgets the record once it acted on the answer.
    bool sentWhatServerHolds(const QString &path, const SyncItem &server);

    // The local walk walked folderPath: the records of its files that were
    // not sent again in that walk go.
    void walkedFolder(const QString &folderPath);
    // The local walk walked the whole tree: every record left goes but for
    // those at a path the walk could not reach (reachable says false).
    void walkedEverything(const std::function<bool(const QString &path)> &reachable);

private:
    struct Sent
    {
        QString path;   // as recorded
        QString hash;
        qint64 size = 0;
    };
    void ensureLoaded();
    static QString key(const QString &path);

    const QString &diskId;
    QString loadedFor;
    bool loaded = false;
    // The records of runs that ended, by key(path); usually none.
    QHash<QString, Sent> left;
};
