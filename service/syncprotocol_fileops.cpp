/*
 * Builds the requests that change the cloud disk or ask about one folder, and classifies their
 * replies through the core in syncprotocol.cpp. Moves, renames, drops, withdrawals and
 * notifications are GETs that carry their values in the query. Copies, folder creation, deletion
 * and the upload-path lookup by name are POSTs with a form body. Calls that only need success use
 * checkReply with deletion, and calls that return data use readJsonMap. Deletion alone reads its
 * reply by hand, because a 206 status carries the results of each item, and those decide the
 * outcome.
 */
#include "service/syncprotocol.h"

#include <QNetworkReply>

// Requests that change the cloud disk or ask about one folder. Ids go into
// the templates as they are; names are percent-encoded first.

namespace {

// The converted text lives as a temporary until the end of the qWarning statement, so the pointer
// from constData stays valid for the whole call.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

bool SyncProtocol::fileMove(const QString &target, const QString &fileid)
{
    // The ids are logged with qWarning rather than qDebug, so every change request leaves a trace
    // even when debug output is turned off.
    qWarning("p: mv %s, %s", utf8(target).constData(), utf8(fileid).constData());
    const QString path = QStringLiteral("/disk/api/0/file/move?target=%1&fileid=%2&cd=PCW");
    // The ids are inserted raw into a URL parsed in tolerant mode; only names pass through
    // encodeName.
    return checkReply(get(plainUrl(path.arg(target, fileid))), true);
}

bool SyncProtocol::folderMove(const QString &target, const QString &folderid)
{
    qWarning("p: mv %s, %s", utf8(target).constData(), utf8(folderid).constData());
    const QString path = QStringLiteral("/disk/api/0/folder/move?target=%1&folderid=%2&cd=PCW");
    return checkReply(get(plainUrl(path.arg(target, folderid))), true);
}

bool SyncProtocol::fileOpsMoveFolder(const QString &current, const QString &target, const QString &folderid)
{
    qWarning("p: mv %s, %s, %s", utf8(current).constData(), utf8(target).constData(), utf8(folderid).constData());
    const QString path = QStringLiteral("/disk/api/0/fileops/move?current=%1&target=%2&folderid=%3&cd=PCW");
    return checkReply(get(plainUrl(path.arg(current, target, folderid))), true);
}

bool SyncProtocol::fileOpsMoveFile(const QString &target, const QString &fileid)
{
    qWarning("p: mv %s, %s", utf8(target).constData(), utf8(fileid).constData());
    const QString path = QStringLiteral("/disk/api/0/fileops/move?target=%1&fileid=%2&cd=PCW");
    return checkReply(get(plainUrl(path.arg(target, fileid))), true);
}

// The name is split at its last dot as a file-name parser does: "a.b.c" is
// filename "a.b" and extension "c"; "README" and "a." keep the whole name.
bool SyncProtocol::fileRename(const QString &fileid, const QString &name)
{
    qWarning("p: ren %s, %s", utf8(fileid).constData(), utf8(name).constData());
    QString base = name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For "a.b.c" the dot is at 3, giving base "a.b" and extension "c". For "a." the dot is the
    // last character, so the test fails and the whole name stays as the base. For ".bashrc" the
    // dot is at 0, giving an empty base and the extension "bashrc".
    if (dot >= 0 && dot < name.size() - 1) {
        base = name.left(dot);
        extension = name.mid(dot + 1);
    }
    const QString path = QStringLiteral("/disk/api/0/file/rename?fileid=%1&filename=%2&extension=%3&cd=PCW");
    // encodedUrl takes the text as already encoded, so the %XX escapes from encodeName are not
    // encoded again; an empty extension is sent as "extension=".
    return checkReply(get(encodedUrl(path.arg(fileid, encodeName(base), encodeName(extension)))), true);
}

bool SyncProtocol::folderRename(const QString &folderid, const QString &name)
{
    qWarning("p: ren %s, %s", utf8(folderid).constData(), utf8(name).constData());
    const QString path = QStringLiteral("/disk/api/0/folder/rename?folderid=%1&foldername=%2&cd=PCW");
    return checkReply(get(encodedUrl(path.arg(folderid, encodeName(name)))), true);
}

bool SyncProtocol::fileCopy(const QString &fileid, const QString &targetfolderid, const QString &name, QVariantMap &out)
{
    qWarning("p: cp %s, %s, %s", utf8(fileid).constData(), utf8(targetfolderid).constData(), utf8(name).constData());
    // The name is percent-encoded into the form while the ids go raw, because formBody adds no
    // escaping of its own.
    const QByteArray body = formBody({{QStringLiteral("targetfolderid"), targetfolderid},
                                      {QStringLiteral("fileid"), fileid},
                                      {QStringLiteral("filenm"), encodeName(name)}});
    return readJsonMap(post(plainUrl(QStringLiteral("/disk/api/0/file/copy?cd=PCW")), body), out);
}

bool SyncProtocol::fileOpsCopyFolder(const QString &folderid, const QString &targetfolderid, QVariantMap &out)
{
    qWarning("p: cp %s, %s", utf8(folderid).constData(), utf8(targetfolderid).constData());
    const QByteArray body = formBody({{QStringLiteral("folderid"), folderid},
                                      {QStringLiteral("targetfolderid"), targetfolderid}});
    return readJsonMap(post(plainUrl(QStringLiteral("/disk/api/0/fileops/copy?cd=PCW")), body), out);
}

bool SyncProtocol::fileOpsCopyFile(const QString &fileid, const QString &targetfolderid, QVariantMap &out)
{
    qWarning("p: cp %s, %s", utf8(fileid).constData(), utf8(targetfolderid).constData());
    const QByteArray body = formBody({{QStringLiteral("targetfolderid"), targetfolderid},
                                      {QStringLiteral("fileid"), fileid}});
    return readJsonMap(post(plainUrl(QStringLiteral("/disk/api/0/fileops/copy?cd=PCW")), body), out);
}

bool SyncProtocol::fileOpsCopy(const QString &folderid, const QString &targetfolderid, const QString &fileid, QVariantMap &out)
{
    qWarning("p: cp %s, %s, %s", utf8(folderid).constData(), utf8(targetfolderid).constData(), utf8(fileid).constData());
    // With an empty fileid the body holds only the two folder fields, in the same order that
    // fileOpsCopyFolder sends them.
    FormFields fields{{QStringLiteral("folderid"), folderid}, {QStringLiteral("targetfolderid"), targetfolderid}};
    if (!fileid.isEmpty())
        fields.append({QStringLiteral("fileid"), fileid});
    const QByteArray body = formBody(fields);
    return readJsonMap(post(plainUrl(QStringLiteral("/disk/api/0/fileops/copy?cd=PCW")), body), out);
}

bool SyncProtocol::fileOpsCreateFolder(const QString &parentId, const QString &name, QVariantMap &out)
{
    qWarning("p: md %s, %s", utf8(parentId).constData(), utf8(name).constData());
    const QByteArray body = formBody({{QStringLiteral("folderid"), parentId},
                                      {QStringLiteral("foldername"), encodeName(name)}});
    // The request goes to the check_folder endpoint, and its JSON answer is returned as a map.
    return readJsonMap(post(plainUrl(QStringLiteral("/disk/api/0/fileops/check_folder?cd=PCW")), body), out);
}

bool SyncProtocol::fileOpsDeleteFile(const QString &fileid)
{
    // The empty folder id is what makes deleteItem and deleteItemRequest treat the call as a file
    // delete.
    return deleteItem(QString(), fileid);
}

bool SyncProtocol::fileOpsDeleteFolder(const QString &folderid)
{
    return deleteItem(folderid, QString());
}

QNetworkReply *SyncProtocol::deleteItemRequest(const QString &folderid, const QString &fileid)
{
    qWarning("p: rm %s, %s", utf8(folderid).constData(), utf8(fileid).constData());
    // One of the two ids is empty and is left out with its key.
    FormFields fields;
    // For a file delete the body is just "fileid=" followed by the raw id; for a folder delete it
    // is "folderid=" followed by the id.
    if (!folderid.isEmpty())
        fields.append({QStringLiteral("folderid"), folderid});
    if (!fileid.isEmpty())
        fields.append({QStringLiteral("fileid"), fileid});
    const QByteArray body = formBody(fields);
    return post(plainUrl(QStringLiteral("/disk/api/0/fileops/delete?cd=PCW")), body);
}

// A 206 carries one status per item: {"file": {"<id>": [status, ...]}}. The
// item's own status decides, so a 404 inside reads as already deleted.
bool SyncProtocol::deleteItem(const QString &folderid, const QString &fileid)
{
    QNetworkReply *reply = deleteItemRequest(folderid, fileid);
    const bool passed = checkReply(reply, false);
    // Only a reply that finished was classified; a failed wait leaves the
    // status of an earlier request behind.
    if (!reply || !reply->isFinished() || (!passed && httpStatus != 206)) {
        // discard aborts a reply that may still be running and schedules its deletion; a null
        // reply is skipped.
        discard(reply);
        return false;
    }
    // Any reply that reaches this point has finished, with either a 200 or a 206, so its body is
    // complete.
    replyBody = reply->readAll();
    delete reply;
    QVariant value;
    // The body is parsed before the 206 check, so a body that is not JSON makes the call fail even
    // when the item's status is 200.
    const bool parsed = parseJson(replyBody, value);
    // A file delete of id "f1" answered with a 206 and {"file":{"f1":[404]}} sets httpStatus to
    // 404 and returns false, leaving the 404 for the caller to read. Only the first status in the
    // list counts; an empty or missing list leaves 206, which also fails.
    if (httpStatus == 206) {
        const bool isFile = folderid.isEmpty();
        const QVariantMap items = value.toMap().value(isFile ? QStringLiteral("file") : QStringLiteral("folder")).toMap();
        const QVariantList status = items.value(isFile ? fileid : folderid).toList();
        if (!status.isEmpty())
            httpStatus = status.first().toInt();
    }
    // Success needs both a parsed body and a final status of 200, whether that status came from
    // the reply itself or from the item.
    return parsed && httpStatus == 200;
}

bool SyncProtocol::shareDrop(const QString &folderid, bool deleteFolder)
{
    // The flag is sent as the text "Y" or "N" in the deleteyn field.
    const QString yn = deleteFolder ? QStringLiteral("Y") : QStringLiteral("N");
    qWarning("p: drop %s, %s", utf8(folderid).constData(), utf8(yn).constData());
    const QString path = QStringLiteral("/disk/api/0/drop?folderid=%1&deleteyn=%2&cd=PCW");
    return checkReply(get(plainUrl(path.arg(folderid, yn))), true);
}

bool SyncProtocol::shareWithdraw(const QString &folderid, QVariantMap &out)
{
    qWarning("p: withdraw %s", utf8(folderid).constData());
    const QString path = QStringLiteral("/disk/api/0/withdraw?folderid=%1&cd=PCW");
    return readJsonMap(get(plainUrl(path.arg(folderid))), out);
}

bool SyncProtocol::shareInfo(const QString &folderid, QVariantList &out)
{
    const QString path = QStringLiteral("/disk/api/0/shareinfo?folderid=%1&cd=PCW");
    QVariantMap map;
    if (!readJsonMap(get(plainUrl(path.arg(folderid))), map))
        return false;
    // A missing data key or folderIdList key gives an empty list, yet the call still returns true.
    out = map.value(QStringLiteral("data")).toMap().value(QStringLiteral("folderIdList")).toList();
    return true;
}

bool SyncProtocol::notiCall(const QString &folderid, QVariantMap &out)
{
    qWarning("DNR %s", utf8(folderid).constData());
    const QString path = QStringLiteral("/disk/api/0/noti/call?folderid=%1&cd=PCW");
    return readJsonMap(get(plainUrl(path.arg(folderid))), out);
}

bool SyncProtocol::uploadPathInfo(QVariantMap &out)
{
    // Same path as uploadPathInfoFor, but sent as a GET with no body.
    return readJsonMap(get(plainUrl(QStringLiteral("/file/c.json?cd=PCW"))), out);
}

bool SyncProtocol::uploadPathInfoFor(const QString &name, const QString &folderid, QVariantMap &out)
{
    // The field names are upper case; the file name is encoded, and the folder id goes raw.
    const QByteArray body = formBody({{QStringLiteral("FOLDERID"), folderid},
                                      {QStringLiteral("FILENAME"), encodeName(name)}});
    return readJsonMap(post(plainUrl(QStringLiteral("/file/c.json?cd=PCW")), body), out);
}
