#pragma once

#include "store/syncitem.h"
#include "sync/localstate.h"

#include <QList>
#include <QString>

class SyncProtocol;

// One file queued for upload by the local folder walk.
struct UploadEntry
{
    QString hash;          // lower-case hex SHA-1 when known, else empty
    SyncItem item;         // the file's row, or a new item
    bool wasIgnored = false;  // the file has an IGNORED row
    LocalState seen;       // the file as the walk looked at it before hashing
};

// The uploads of one local folder. The walk queues the folder's files,
// fetches a task id when more than one is queued, uploads them with this
// batch (SyncManager::upload counts into it) and then calls finish(), which
// reports the finished uploads to the server. The report is an explicit step
// rather than the destructor's work, so leaving a scope never blocks on a
// request.
class UploadBatch
{
public:
    explicit UploadBatch(SyncProtocol &protocol);
    UploadBatch(const UploadBatch &) = delete;
    UploadBatch &operator=(const UploadBatch &) = delete;

    void add(const QString &hash, const SyncItem &item, bool wasIgnored, const LocalState &seen = LocalState());
    // Asks the server for a task id when there is none yet; a failed request
    // leaves it empty.
    void fetchTaskId();
    // Sends the upload-completion report once; nothing without a task id or
    // without a finished upload. The answers are not read.
    void finish();

    SyncProtocol &protocol;
    QString taskId;
    QString folderId;
    QString fileId;           // server id of the last file uploaded
    int uploadCount = 0;      // successful uploads
    int replacedCount = 0;    // of those, uploads that replaced a server file
    bool replacedAny = false; // at least one upload replaced a server file
    QList<UploadEntry> entries;

private:
    bool finished = false;
};
