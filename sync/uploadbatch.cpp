/*
 * Collects one folder's queued uploads and, once they are done, sends a single completion report.
 * The report's kind is chosen from the counters the upload code fills in.
 */
#include "sync/uploadbatch.h"

#include "service/syncprotocol.h"

#include <QVariant>

UploadBatch::UploadBatch(SyncProtocol &protocol)
    : protocol(protocol)
{
}

void UploadBatch::add(const QString &hash, const SyncItem &item, bool wasIgnored, const LocalState &seen)
{
    entries.append(UploadEntry{hash, item, wasIgnored, seen});
}

void UploadBatch::fetchTaskId()
{
    // Once a task id is held, later calls make no request.
    if (!taskId.isEmpty())
        return;
    QVariant reply;
    if (protocol.historyTaskId(reply))
        taskId = reply.toString();
}

void UploadBatch::finish()
{
    if (finished)
        return;
    // Set before the checks, so a batch that finishes without a task id never reports, even if an
    // id arrives afterwards.
    finished = true;
    if (taskId.isEmpty() || uploadCount < 1)
        return;
    // uploadCount 3 with replacedCount 3 gives the file-act report; with replacedCount 2 it gives
    // the folder report.
    if (uploadCount > 1) {
        if (uploadCount == replacedCount)
            protocol.uploadCompleteFileAct(uploadCount, folderId, fileId, taskId);
        else
            protocol.uploadCompleteFolder(uploadCount, folderId, taskId);
    } else if (replacedAny) {
        protocol.uploadCompleteFileAct(1, folderId, fileId, taskId);
    } else {
        protocol.uploadCompleteFile(1, folderId, fileId, taskId);
    }
}
