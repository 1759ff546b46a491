/*
 * Serves the cloud's HTTP side. head() screens a request as its head arrives and, for an upload to
 * /file/u/, opens a temporary file in incoming/ and gives the body to an UploadSink, which hashes
 * and writes it and then hands it to commitUpload. answer() takes the store's write lock for any
 * request that mayChange, then routes login, crash reports, fixed answers, web pages and
 * session-bound requests. Session requests run inside beginChange: a reply that refuses is rolled
 * back, any other is committed before it is sent. diskRoute maps the sync API's paths onto
 * CloudDisk calls and history entries, and download() serves a blob by file descriptor, with
 * resume and byte ranges.
 */
#include "localcloud/localcloud.h"

#include "localcloud/cloudanswers.h"

#include <QFile>
#include <QMutexLocker>
#include <QSet>
#include <QRegularExpression>
#include <QUrl>

#include <cryptopp/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace CloudAnswers;

// An upload's body on its way into the data folder: written to a file of
// its own in incoming/ and hashed as it arrives, renamed into blobs/ only
// when the whole body is in. A body that never completes leaves nothing.
class UploadSink : public HttpBodySink
{
public:
    // The sink owns fd and the file at path; both are closed and removed by the destructor unless
    // finish() has handed them on.
    UploadSink(LocalCloud *cloud, QString account, QString path, int fd)
        : cloud(cloud), account(std::move(account)), tempPath(std::move(path)), fd(fd)
    {
    }
    // A sink dropped before finish(), such as on a cut connection, closes and unlinks its temp
    // file; after finish() or a failed write both are already cleared, so nothing more happens.
    ~UploadSink() override
    {
        if (fd >= 0)
            ::close(fd);
        if (!tempPath.isEmpty())
            ::unlink(QFile::encodeName(tempPath).constData());
    }

    bool write(const char *data, size_t size) override
    {
        // The hash and byte count cover every byte received, before it is written, so they
        // describe the whole body.
        hasher.Update(reinterpret_cast<const CryptoPP::byte *>(data), size);
        bytes += qint64(size);
        // ::write may take only part of the buffer; the loop advances data and size until all of
        // it is on disk.
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            // An interrupted write is retried with the same buffer.
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A full disk, most likely: what arrived goes at once, to
                // give the room back, and the client hears of it at the end.
                qWarning("upload: cannot write %s: %s", qPrintable(tempPath), strerror(errno));
                ::close(fd);
                fd = -1;
                ::unlink(QFile::encodeName(tempPath).constData());
                tempPath.clear();
                return false;
            }
            data += written;
            size -= size_t(written);
        }
        return true;
    }

    HttpReply finish(const HttpRequest &request) override
    {
        CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
        // The SHA-1 hex digest names the blob in blobs/, so uploads of identical content share one
        // file.
        hasher.Final(digest);
        const QString hash = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
        // fd is -1 only after write() failed and already removed the temp file.
        if (fd < 0)
            return transferAnswer(500);   // write() gave up
        // close can report a delayed write error; tempPath is kept, so the destructor still
        // unlinks the file.
        if (::close(fd) != 0) {
            fd = -1;
            return transferAnswer(500);
        }
        fd = -1;
        // commitUpload takes the store lock and the mutex itself and, on each path, either renames
        // the temp file into blobs/ or unlinks it.
        HttpReply reply = cloud->commitUpload(request, account, tempPath, hash, bytes);
        tempPath.clear();   // moved into blobs/, or removed there
        return reply;
    }

private:
    // Not owned by the sink; used only in finish().
    LocalCloud *cloud;
    QString account;
    QString tempPath;
    int fd;
    qint64 bytes = 0;
    CryptoPP::SHA1 hasher;
};

// --- the HTTP side ----------------------------------------------------------

std::optional<HttpReply> LocalCloud::head(const HttpRequest &request, std::unique_ptr<HttpBodySink> &sink)
{
    // Runs on the request head, before any body: only crash reports and uploads are handled here,
    // and an answer from here refuses an upload before its body is written anywhere.
    const QString &path = request.path;
    if (CrashReports::handles(path))
        return crashReports->head(request, sink);
    if (!path.startsWith(QLatin1String("/file/u/")))
        return std::nullopt;
    // The mutex covers only the session lookup and the checks; the body arrives without it, which
    // is why commitUpload checks again.
    QMutexLocker locker(&mutex);
    const QString account = sessionAccount(request);
    if (account.isEmpty())
        return transferAnswer(401);
    if (std::optional<HttpReply> refused = checkUpload(request, *accounts[account].disk))
        return refused;
    QByteArray name = QFile::encodeName(options.dataFolder + QLatin1Char('/') + QLatin1String(kIncomingFolder)
                                        + QStringLiteral("/upload-XXXXXX"));
    // mkstemp fills in the XXXXXX and creates the file exclusively, so concurrent uploads never
    // share a temp file; name then holds the real path.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        qWarning("upload: cannot create a file in %s: %s", qPrintable(options.dataFolder), strerror(errno));
        return transferAnswer(500);
    }
    sink = std::make_unique<UploadSink>(this, account, QFile::decodeName(name), fd);
    return std::nullopt;
}

bool LocalCloud::mayChange(const HttpRequest &request)
{
    // Paths in this set, downloads, metadata and client logs only read, so they skip the store's
    // write lock and are answered while another program holds the store.
    static const QSet<QString> reads{
        QStringLiteral("/accounts/auth.gif"),
        QStringLiteral("/disk/api/1/history"),
        QStringLiteral("/disk/api/1/history/async"),
        QStringLiteral("/disk/api/0/history/cnt"),
        QStringLiteral("/disk/api/0/history/cnt/async"),
        QStringLiteral("/disk/api/0/history/current"),
        QStringLiteral("/disk/api/0/history/current/async"),
        QStringLiteral("/disk/api/0/history/current/check"),
        QStringLiteral("/disk/api/0/shareinfo"),
        QStringLiteral("/file/c.json"),
        QStringLiteral("/disk/api/0/account/info"),
        QStringLiteral("/disk/api/0/device/info"),
        QStringLiteral("/disk/api/0/noti/call"),
        QStringLiteral("/disk/api/0/device/feed"),
        QStringLiteral("/disk/api/0/upload/complete"),
        QStringLiteral("/file/api/0/check"),
    };
    const QString &path = request.path;
    if (reads.contains(path) || path.startsWith(QLatin1String("/file/d/"))
        || path.startsWith(QLatin1String("/disk/api/2/metadata/")) || path.startsWith(QLatin1String("/disk/log/")))
        return false;
    // Among /accounts/ and session paths, anything not listed as a read counts as a change; every
    // other path takes no lock.
    return path.startsWith(QLatin1String("/accounts/")) || needsSession(path);
}

bool LocalCloud::refuses(const HttpReply &reply)
{
    // An error status refuses; below 400 the first X-CODE header decides, so a file server's error
    // can carry a low status and only an X-CODE other than "200".
    if (reply.status >= 400)
        return true;
    for (const auto &header : reply.headers) {
        if (header.first == "X-CODE")
            return header.second != "200";
    }
    return false;
}

HttpReply LocalCloud::answer(const HttpRequest &request)
{
    const QString &path = request.path;
    // A change takes the store's write lock before the cloud's own: while
    // another program holds the store, only the changes wait for it, on the
    // answer lane, and every read is answered meanwhile.
    std::optional<CloudStore::WriteLock> storeLock;
    // The store lock comes before the mutex here as in commitUpload, so no request holds the mutex
    // while waiting for the store.
    if (mayChange(request)) {
        storeLock.emplace(*store);
        // Without the store's lock the request is refused before anything changes, in the transfer
        // format or the API's.
        if (!storeLock->held())
            return isTransfer(path) ? transferAnswer(500) : notSaved();
    }
    if (path.startsWith(QLatin1String("/accounts/")))
        return loginRoute(request);
    if (path == QLatin1String("/localcloud/instance"))
        return HttpReply::text(instance.toLatin1() + '\n');
    if (CrashReports::handles(path))
        return crashReports->answer(request);
    if (path == QLatin1String("/runcel/opencounter/Open.do") || path.startsWith(QLatin1String("/ostra.front/")))
        return HttpReply::text("OK");
    if (path == QLatin1String("/info/host"))
        // No label: the client puts a label in front of the API host, and
        // "<label>.127.0.0.1" names no host.
        return HttpReply::text("\n");
    if (path == QLatin1String("/disk/api/1/version")) {
        // versionInfo is read under the mutex.
        QMutexLocker locker(&mutex);
        return jsonReply(versionInfo);
    }
    // Without a session: GET gets a web page, any other method gets 404.
    if (!needsSession(path))
        return request.method == "GET" ? webPage(path) : notFound();

    QMutexLocker locker(&mutex);
    const QString account = sessionAccount(request);
    // An unknown or missing session gets 401 on a transfer and the expired sign-in answer on the
    // API.
    if (account.isEmpty())
        return isTransfer(path) ? transferAnswer(401) : expired();
    // Every session request runs as a change, reads included; commitChange writes only what
    // changed.
    beginChange(account);
    HttpReply reply = diskRoute(request, account);
    // A refusal leaves nothing behind, also when the route refused after a
    // part of what was asked was done.
    if (refuses(reply)) {
        rollBackChange();
        return reply;
    }
    // The change is on disk before anyone hears of it; one that cannot be
    // saved is undone.
    if (!commitChange()) {
        // A download reply carries an open fd; it is closed here because that reply is not sent.
        if (reply.fd >= 0)
            ::close(reply.fd);
        return isTransfer(path) ? transferAnswer(500) : notSaved();
    }
    return reply;
}

HttpReply LocalCloud::diskRoute(const HttpRequest &request, const QString &accountId)
{
    // Called under the mutex with a change begun by answer(), which commits or rolls back whatever
    // this changes.
    CloudDisk &disk = *accounts[accountId].disk;
    const QString &path = request.path;
    const auto param = [&request](const char *key) { return request.param(key); };
    const QUrlQuery form = request.form();
    const auto field = [&form](const char *key) {
        return form.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    // Records the change under a file code and a folder code, then reports the disk's new current
    // history id.
    const auto changedWith = [&](const QString &fileCode, const QString &folderCode, const QString &id) {
        disk.record(fileCode, folderCode, id);
        historyChanged(disk, QString::number(disk.currentHistoryId()), request);
    };

    if (path.startsWith(QLatin1String("/file/d/")))
        return download(request, disk);
    // An upload whose body went to an UploadSink is answered by its finish(); one that reaches
    // here had no sink.
    if (path.startsWith(QLatin1String("/file/u/")))
        return transferAnswer(400);   // an upload comes through its sink

    // History.
    if (path == QLatin1String("/disk/api/1/history") || path == QLatin1String("/disk/api/1/history/async")) {
        // hmode is ES when absent; histid and length pick the page of history.
        const QString hmode = param("hmode").isEmpty() ? QStringLiteral("ES") : param("hmode");
        return jsonReply(CloudFormat::historyPage(disk.history(hmode), param("histid").toLongLong(),
                                                  param("length").toInt()));
    }
    if (path == QLatin1String("/disk/api/0/history/cnt") || path == QLatin1String("/disk/api/0/history/cnt/async")) {
        const int count = CloudFormat::historyCount(disk.history(param("hmode")), param("historyid").toLongLong());
        return HttpReply::json(QByteArray::number(count));
    }
    if (path == QLatin1String("/disk/api/0/history/current") || path == QLatin1String("/disk/api/0/history/current/async"))
        return HttpReply::json(QByteArray::number(disk.currentHistoryId()));
    if (path == QLatin1String("/disk/api/0/history/current/check")) {
        return jsonReply(QVariantMap{{QStringLiteral("async"), false},
                                     {QStringLiteral("current"), disk.currentHistoryId()},
                                     {QStringLiteral("now"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))}});
    }
    if (path == QLatin1String("/disk/api/0/history/dummy")) {
        // Appends an E00 entry with no fields and announces the id that append returns.
        historyChanged(disk, disk.append(QStringLiteral("E00"), QVariantMap()), request);
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/history/taskid")) {
        return HttpReply::json('"' + disk.newTaskId().toUtf8() + '"');
    }

    // Metadata: ".../metadata/<id>" for an item, ".../metadata/<id>/" for a
    // folder with one page of its contents.
    const QStringList &parts = request.segments;   // "", "disk", "api", "2", "metadata", id[, ""]
    if (path.startsWith(QLatin1String("/disk/api/2/metadata/")) && (parts.size() == 6 || parts.size() == 7)) {
        const bool listing = parts.size() == 7;
        const CloudDisk::Item *found = disk.find(parts.at(5));
        // A seventh segment that is not empty ('.../abc/x') is neither an item nor a listing, so
        // 404; an unknown id is 404 too.
        if (!found || (listing && !parts.at(6).isEmpty()))
            return notFound();
        if (!listing)
            return jsonReply(QVariantMap{{QStringLiteral("metaInfo"), disk.meta(*found)}});
        return jsonReply(CloudFormat::listing(*found, disk.childrenOf(found->id), param("to"), param("length")));
    }

    // Moves and renames.
    if (path == QLatin1String("/disk/api/0/file/move") || path == QLatin1String("/disk/api/0/folder/move")
        || path == QLatin1String("/disk/api/0/fileops/move")) {
        // fileid wins when both ids are given; a refused move is answered before recordMove writes
        // any history.
        const QString id = param("fileid").isEmpty() ? param("folderid") : param("fileid");
        const CloudDisk::Refusal why = disk.move(id, param("target"));
        if (why != CloudDisk::Refusal::None)
            return refusal(why);
        disk.recordMove(id);
        historyChanged(disk, QString::number(disk.currentHistoryId()), request);
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/file/rename") || path == QLatin1String("/disk/api/0/folder/rename")) {
        // The kind comes from the path; filename=a with extension=txt renames to a.txt.
        const bool file = path.contains(QLatin1String("/file/"));
        QString name = file ? param("filename") : param("foldername");
        if (file && !param("extension").isEmpty())
            name += QLatin1Char('.') + param("extension");
        const QString id = file ? param("fileid") : param("folderid");
        const CloudDisk::Item *item = disk.find(id);
        // An id of the wrong kind for the path, such as a folder sent to file/rename, is 404.
        if (!item || item->isDir == file)
            return notFound();
        const CloudDisk::Refusal why = disk.rename(id, name);
        if (why != CloudDisk::Refusal::None)
            return refusal(why);
        changedWith(QStringLiteral("EF6"), QStringLiteral("ED6"), id);
        return okReply();
    }

    // Copies, folder creation and deletes (form POSTs).
    if (path == QLatin1String("/disk/api/0/file/copy")) {
        QString id;
        // On success copy fills id with the new item, and the answer describes that copy.
        const CloudDisk::Refusal why = disk.copy(field("fileid"), field("targetfolderid"), field("filenm"), &id);
        if (why != CloudDisk::Refusal::None)
            return refusal(why);
        changedWith(QStringLiteral("EF2"), QStringLiteral("ED2"), id);
        const QVariantMap info = disk.meta(*disk.find(id));
        return jsonReply(QVariantMap{{QStringLiteral("file"), info}, {QStringLiteral("metaInfo"), info}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/copy")) {
        QStringList copied;
        // Folder first, then file: when the file's copy is refused after the folder's succeeded,
        // answer() rolls back the folder copy as well.
        for (const char *key : {"folderid", "fileid"}) {
            const QString from = field(key);
            if (from.isEmpty())
                continue;
            QString id;
            const CloudDisk::Refusal why = disk.copy(from, field("targetfolderid"), QString(), &id);
            if (why != CloudDisk::Refusal::None)
                return refusal(why);
            changedWith(QStringLiteral("EF2"), QStringLiteral("ED2"), id);
            copied.append(id);
        }
        return jsonReply(QVariantMap{{QStringLiteral("result"), QStringLiteral("ok")}, {QStringLiteral("ids"), copied}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/check_folder")) {
        const QString parent = field("folderid");
        const QString name = field("foldername");
        // An existing folder of that name is the answer; a file of it is not.
        QString id = disk.childNamed(parent, name);
        if (!id.isEmpty() && !disk.find(id)->isDir)
            return refusal(CloudDisk::Refusal::NameTaken);
        if (id.isEmpty()) {
            CloudDisk::Refusal why = CloudDisk::Refusal::None;
            // addFolder returns an empty id with why set when it refuses.
            id = disk.addFolder(parent, name, &why);
            if (id.isEmpty())
                return refusal(why);
            // Only a newly made folder gets a history entry; an existing one is answered as it is.
            changedWith(QStringLiteral("EF0"), QStringLiteral("ED0"), id);
        }
        return jsonReply(QVariantMap{{QStringLiteral("folder"), disk.meta(*disk.find(id))}});
    }
    if (path == QLatin1String("/disk/api/0/fileops/delete")) {
        const bool isFile = !field("fileid").isEmpty();
        const QString id = isFile ? field("fileid") : field("folderid");
        const CloudDisk::Item *item = disk.find(id);
        bool removed = false;
        // The root is never removed; it is answered like a missing item.
        if (item && id != disk.rootId()) {
            // The entry names the item as it was.
            const QVariantMap fields = CloudFormat::itemFields(*item);
            const QString acttype = item->isDir ? QStringLiteral("ED4") : QStringLiteral("EF4");
            removed = disk.remove(id);
            historyChanged(disk, disk.append(acttype, fields), request);
        }
        // Answered per item; a missing one makes the whole answer partial.
        const QVariantMap items{{id, QVariantList{removed ? 200 : 404}}};
        return jsonReply(QVariantMap{{isFile ? QStringLiteral("file") : QStringLiteral("folder"), items}},
                         removed ? 200 : 206);
    }

    // Shares.
    if (path == QLatin1String("/disk/api/0/drop")) {
        const QString id = param("folderid");
        if (!disk.has(id))
            return notFound();
        if (id == disk.rootId())
            return refusal(CloudDisk::Refusal::NotFound);   // as a delete of the root is
        // deleteyn=Y removes the folder and writes an ED4 entry from a copy taken before removal;
        // otherwise setShare gets N and an empty value, with no history entry.
        if (param("deleteyn") == QLatin1String("Y")) {
            const CloudDisk::Item gone = *disk.find(id);
            disk.remove(id);
            historyChanged(disk, disk.append(QStringLiteral("ED4"), {{QStringLiteral("folderid"), gone.id},
                                                                     {QStringLiteral("foldername"), gone.name}}),
                           request);
        } else {
            disk.setShare(id, QStringLiteral("N"), QString());
        }
        return okReply();
    }
    if (path == QLatin1String("/disk/api/0/withdraw")) {
        const QString id = param("folderid");
        if (!disk.has(id))
            return notFound();
        // Withdrawing sets both share values to N and writes no history.
        disk.setShare(id, QStringLiteral("N"), QStringLiteral("N"));
        return jsonReply(QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("folderId"), id}}}});
    }
    if (path == QLatin1String("/disk/api/0/shareinfo")) {
        QVariantList shared;
        // Lists the direct child folders whose shareRootYn is Y, in any case.
        for (const CloudDisk::Item &child : disk.childrenOf(param("folderid"))) {
            if (child.isDir && child.shareRootYn.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0)
                shared.append(child.id);
        }
        return jsonReply(QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("folderIdList"), shared}}}});
    }
    if (path == QLatin1String("/file/c.json"))
        return jsonReply(QVariantMap{{QStringLiteral("uploadpath"), origin()}});

    // Account and devices. Each PC that registers gets a device record of
    // its own, so one PC's unsync ("N") never reads as the removal of another.
    if (path == QLatin1String("/disk/api/0/account/info")) {
        // used is filled from the disk's current usage on every call; the copy leaves disk.account
        // as it is.
        QVariantMap info = disk.account;
        QVariantMap quota = info.value(QStringLiteral("quota_info")).toMap();
        quota.insert(QStringLiteral("used"), disk.usedBytes());
        info.insert(QStringLiteral("quota_info"), quota);
        return jsonReply(info);
    }
    if (path == QLatin1String("/disk/api/0/device/add")) {
        return jsonReply(disk.addDevice(param("name")));
    }
    if (path == QLatin1String("/disk/api/0/device/info")) {
        const auto found = disk.devices.constFind(param("device_id"));
        return found == disk.devices.constEnd() ? notFound() : jsonReply(*found);
    }
    if (path == QLatin1String("/disk/api/0/device/update")) {
        // Overwrites name and status with whatever came, empty values included.
        const auto found = disk.devices.find(param("id"));
        if (found == disk.devices.end())
            return notFound();
        found->insert(QStringLiteral("name"), param("name"));
        found->insert(QStringLiteral("status"), param("status"));
        return jsonReply(*found);
    }
    if (path == QLatin1String("/disk/log/fullsyncstart")) {
        // A client walks the whole disk: worth a line, since history that
        // a client cannot replay shows here first.
        qInfo("a client of %s starts a full sync (reason \"%s\", last error %s, history %s)", qPrintable(accountId),
              qPrintable(param("acttype")), qPrintable(param("lasterror")), qPrintable(param("histid")));
        return okReply();
    }
    // Acknowledged without doing anything; every /disk/log/ path other than fullsyncstart lands
    // here.
    if (path == QLatin1String("/disk/api/0/noti/call") || path == QLatin1String("/disk/api/0/device/feed")
        || path == QLatin1String("/disk/api/0/upload/complete") || path == QLatin1String("/file/api/0/check")
        || path.startsWith(QLatin1String("/disk/log/")))
        return okReply();
    // An unknown session path is 404, and answer() rolls back the change.
    return notFound();
}

// /file/d/<folder>/<file>/ or, resumed, /file/d/<folder>/<file>/<revision>/
// with the start in X-FILE-SEEK-POS; a Range of bytes is served as well.
HttpReply LocalCloud::download(const HttpRequest &request, CloudDisk &disk)
{
    // For /file/d/F/X/ the segments are "", file, d, F, X, "", so parts becomes F, X, "".
    const QStringList parts = request.segments.mid(3);   // after "", "file", "d"
    const CloudDisk::Item *file = parts.size() >= 2 ? disk.find(parts.at(1)) : nullptr;
    // The folder in the path is the file's own.
    if (!file || file->isDir || file->parentId != parts.at(0))
        return transferAnswer(404);
    // A trailing empty segment is no resume; a revision given must be the file's current one, else
    // 412.
    const bool resumed = parts.size() >= 3 && !parts.at(2).isEmpty();
    if (resumed && parts.at(2) != file->revision)
        return transferAnswer(412);
    // The descriptor is opened close-on-exec, and fstat on it gives the size of the very file
    // served.
    const int fd = ::open(QFile::encodeName(blobPath(file->hash)).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        qWarning("download: the content of %s cannot be read", qPrintable(file->id));
        return transferAnswer(500);
    }
    const qint64 size = qint64(info.st_size);
    // X-FILE-SEEK-POS counts only on a resumed path; a Range header, when present, replaces it.
    qint64 start = resumed ? request.header("X-FILE-SEEK-POS").toLongLong() : 0;
    qint64 end = size;   // one past the last byte
    int status = 200;
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch ranged = range.match(QString::fromLatin1(request.header("Range")).trimmed());
    // Only one range is understood; "bytes=-" with neither number is ignored and the whole file is
    // served with 200.
    if (ranged.hasMatch() && !(ranged.captured(1).isEmpty() && ranged.captured(2).isEmpty())) {
        if (ranged.captured(1).isEmpty()) {
            // bytes=-500 of a 2000-byte file gives start 1500 and end 2000; a suffix longer than
            // the file starts at 0.
            start = qMax<qint64>(0, size - ranged.captured(2).toLongLong());
        } else {
            // bytes=100-199 gives start 100 and end 200; an end past the file is cut to its size,
            // and bytes=100- runs to the end.
            start = ranged.captured(1).toLongLong();
            if (!ranged.captured(2).isEmpty())
                end = qMin(size, ranged.captured(2).toLongLong() + 1);
        }
        if (start >= size || start >= end) {
            ::close(fd);
            HttpReply reply = transferAnswer(416);
            reply.status = 416;
            reply.header("Content-Range", "bytes */" + QByteArray::number(size));
            return reply;
        }
        status = 206;
    }
    // The seek position is not checked above: a negative one starts at 0, and one past the end
    // gives length 0.
    start = qBound<qint64>(0, start, size);
    HttpReply reply = transferAnswer(200);
    reply.status = status;
    if (status == 206)
        reply.header("Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end - 1) + '/'
                                          + QByteArray::number(size));
    reply.header("Content-Type", "application/octet-stream");
    reply.header("X-RAWFILENAME", QUrl::toPercentEncoding(file->name));
    reply.header("X-REVISIONID", file->revision.toUtf8());
    reply.header("X-FILEMODIFIED", file->modified.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss")).toUtf8());
    reply.header("ETAG", file->hash.toUtf8());
    // The reply takes the descriptor; answer() closes it itself only when the commit fails.
    reply.fd = fd;
    reply.offset = start;
    reply.length = end - start;
    return reply;
}

std::optional<HttpReply> LocalCloud::checkUpload(const HttpRequest &request, CloudDisk &disk)
{
    // Runs in head() and again in commitUpload, under the mutex each time, so a name taken or a
    // revision changed while the body arrived is caught.
    if (request.method != "POST")
        return transferAnswer(400);
    const QString folder = QString::fromUtf8(request.header("X-FOLDERID"));
    const QString name = QUrl::fromPercentEncoding(request.header("X-FILENAME"));
    const CloudDisk::Item *parent = disk.find(folder);
    if (!parent || !parent->isDir)
        return transferAnswer(404);
    if (!CloudDisk::validName(name))
        return transferAnswer(400);
    // A new name passes; an existing folder of that name is 409.
    const QString id = disk.childNamed(folder, name);
    if (id.isEmpty())
        return std::nullopt;
    const CloudDisk::Item &existing = *disk.find(id);
    if (existing.isDir)
        return transferAnswer(409);
    const bool overwrite = request.header("X-UPLOADMODE") == "OVERWRITE";
    // Without OVERWRITE an existing file is 409, and the reply carries its current revision.
    if (!overwrite) {
        HttpReply reply = transferAnswer(409);
        reply.header("X-REVISIONID", existing.revision.toUtf8());
        return reply;
    }
    // fix=1 overwrites whatever the revision; otherwise X-REVISIONID must equal the file's current
    // one, else 422.
    const bool forced = request.param("fix") == QLatin1String("1");
    if (!forced && QString::fromUtf8(request.header("X-REVISIONID")) != existing.revision)
        return transferAnswer(422);
    return std::nullopt;
}

HttpReply LocalCloud::commitUpload(const HttpRequest &request, const QString &accountId, const QString &tempPath,
                                   const QString &hash, qint64 bytes)
{
    // Unlinks the temp file; used on every refusal before it is renamed.
    const auto drop = [&tempPath] { ::unlink(QFile::encodeName(tempPath).constData()); };
    // The store first, as every change does (see answer()).
    const CloudStore::WriteLock storeLock(*store);
    // Taken before the mutex, in the same order as answer().
    if (!storeLock.held()) {
        drop();
        return transferAnswer(500);
    }
    QMutexLocker locker(&mutex);
    auto account = accounts.find(accountId);
    // An account not found here answers 401 in the transfer format.
    if (account == accounts.end()) {
        drop();
        return transferAnswer(401);
    }
    CloudDisk &disk = *account->disk;
    if (std::optional<HttpReply> refused = checkUpload(request, disk)) {
        drop();
        return *refused;
    }
    const QByteArray announced = request.header("X-CONTENT-LENGTH");
    // When sent, X-CONTENT-LENGTH must equal the bytes received: 100 announced with 99 received is
    // 400.
    if (!announced.isEmpty() && announced.toLongLong() != bytes) {
        drop();
        return transferAnswer(400);
    }
    const QString blob = blobPath(hash);
    const bool newBlob = !QFile::exists(blob);
    // Content already in blobs/ keeps its file and the temp copy goes; otherwise rename(2) puts
    // the new name in place in one step, so blobs/ never holds part of a body.
    if (!newBlob) {
        drop();
    } else if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(blob).constData()) != 0) {
        qWarning("upload: cannot keep %s: %s", qPrintable(blob), strerror(errno));
        drop();
        return transferAnswer(500);
    }
    // The change begins only after the blob is in place; newBlob decides below whether a refused
    // commit removes it.
    beginChange(accountId);
    const QString folder = QString::fromUtf8(request.header("X-FOLDERID"));
    const QString name = QUrl::fromPercentEncoding(request.header("X-FILENAME"));
    QString id = disk.childNamed(folder, name);
    // An existing name, already checked to be a file, gets its content replaced under EF1/ED1; a
    // new name is added under EF0/ED0.
    if (!id.isEmpty()) {
        disk.replaceContent(id, hash, bytes);
        disk.record(QStringLiteral("EF1"), QStringLiteral("ED1"), id);
    } else {
        id = disk.addFile(folder, name, hash, bytes);
        disk.record(QStringLiteral("EF0"), QStringLiteral("ED0"), id);
    }
    historyChanged(disk, QString::number(disk.currentHistoryId()), request);
    // A blob that existed before may serve other items, so it stays.
    if (!commitChange()) {
        // No item uses a content that came with this upload.
        if (newBlob)
            ::unlink(QFile::encodeName(blob).constData());
        return transferAnswer(500);
    }
    // The reply gives the item's new revision, which a later overwrite must send back in
    // X-REVISIONID.
    HttpReply reply = transferAnswer(200);
    reply.header("X-FILEID", id.toUtf8());
    reply.header("X-REVISIONID", disk.find(id)->revision.toUtf8());
    return reply;
}
