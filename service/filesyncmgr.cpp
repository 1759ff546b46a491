#include "service/filesyncmgr.h"

#include "common/networkrequest.h"
#include "common/utility.h"
#include "platform/confinedfolder.h"
#include "platform/regularfile.h"
#include "service/backgroundsha1.h"
#include "service/runcel.h"
#include "service/speedlimiter.h"
#include "service/syncprotocol.h"
#include "service/transfernetwork.h"
#include "service/uploadbodydevice.h"
#include "store/configstore.h"
#include "store/fileoperations.h"

#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <cerrno>

namespace {

// The reply's own buffer is bounded, so a fast server can never fill memory
// and a paused download really stops the socket. A limited transfer gets a
// small buffer: whatever sits in it is read at once after each pause, and
// the next pause has to make up for it.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr qint64 kLimitedReadBufferBytes = 64 * 1024;
// Arrived data is hashed and written, and a partial file hashed, in pieces
// of this size: one write per piece, the file being unbuffered, and small
// enough to stay in the processor's cache from the copy to the write.
constexpr qint64 kCopyPieceBytes = 256 * 1024;
// While a download's body arrives, the disk is asked for room again after
// this many bytes.
constexpr qint64 kSpaceCheckStepBytes = 64 * 1024 * 1024;
// The room a download's own blocks may take beyond its bytes (rounding to
// the file system's blocks, the blocks that map the file), forgiven while it
// arrives: 1 MiB, and 1/256 of what arrived.
constexpr qint64 kBlockRoundingBytes = 1024 * 1024;
// A body at least this long is hashed on a thread of its own while it is
// written (see BackgroundSha1); a shorter one is not worth the thread.
constexpr qint64 kBackgroundHashBytes = 16 * 1024 * 1024;
static_assert(kCopyPieceBytes <= BackgroundSha1::kPieceBytes, "a piece must fit the background hash's buffers");

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// The size of the regular file at path (a link there not followed), reached
// the way the transfer writes it: beneath the sync folder for the engine,
// so a folder swapped at the path meanwhile says nothing. -1: none there.
qint64 regularFileSize(const platform::FileAccess &files, const QString &path)
{
    QFile file;
    return adoptForReading(file, files.openForReading(path, false)) ? file.size() : -1;
}

// Whether nothing at all stands at path (anything else there, a link or a
// named pipe too, is something), as the transfer's own access finds it.
bool isMissing(const platform::FileAccess &files, const QString &path)
{
    QFile file;
    errno = 0;   // an entry that is no regular file fails the open without an error number
    if (adoptForReading(file, files.openForReading(path, false)))
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

// Only a regular file at exactly this name is ever written: a link sitting
// there is not followed (its target may lie anywhere), and a named pipe or
// a device is refused instead of holding the thread or taking the data.
bool openRegularTarget(const platform::FileAccess &files, QFile &file, const QString &path, bool truncate)
{
    const int fd = files.openForWriting(path, truncate ? platform::FileAccess::WriteMode::Truncate
                                                       : platform::FileAccess::WriteMode::OpenOrCreate);
    if (fd < 0)
        return false;
    file.setFileName(path);
    // Unbuffered, so that a full disk shows in the write that met it
    // instead of vanishing in a flush at close.
    if (file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    platform::closeDescriptor(fd);
    return false;
}

} // namespace

FileSyncMgr::FileSyncMgr(QNetworkAccessManager *sharedManager)
    : manager(sharedManager)
{
    if (!manager) {
        ownManager = TransferNetwork::makeManager();
        manager = ownManager.get();
    }
    freeSpaceCheck = [](const QString &path, qint64 bytes) { return hasFreeSpace(path, bytes); };

    inactivityTimer.setInterval(kInactivityLimitMs);
    connect(&inactivityTimer, &QTimer::timeout, this, &FileSyncMgr::interruptDownload);
    headerTimer.setSingleShot(true);
    connect(&headerTimer, &QTimer::timeout, this, [this] {
        qWarning("Download headers did not arrive within %d ms", headerLimitMs);
        interruptDownload();
    });

    const ConfigStore *config = ConfigStore::instance();
    const QString prefix = SyncProtocol::hostPrefix();
    downloadBase = QStringLiteral("http://") + (prefix.isEmpty() ? QString() : prefix + QLatin1Char('.'))
                   + config->value(QString::fromLatin1(ConfigKey::DownloadServer)) + QStringLiteral("/file/d/");
    uploadBase = QStringLiteral("http://") + config->value(QString::fromLatin1(ConfigKey::UploadServer));

    useUploadLimit = isTrue(config->value(QStringLiteral("UseUploadLimit")));
    uploadLimitKBps = config->value(QStringLiteral("UploadLimitSpeed")).toInt();
    useDownloadLimit = isTrue(config->value(QStringLiteral("UseDownloadLimit")));
    downloadLimitKBps = config->value(QStringLiteral("DownloadLimitSpeed")).toInt();
}

// The replies go before the body device they may still be reading from.
FileSyncMgr::~FileSyncMgr()
{
    releaseReply(reply);
    releaseReply(uploadReply);
}

int FileSyncMgr::resultFromHttpStatus(int status)
{
    static const QHash<int, int> table = {
        {200, TransferOk},
        {400, TransferBadRequest},
        {401, TransferUnauthorized},
        {402, TransferUnauthorized},
        {403, TransferForbidden},
        {404, TransferNotFound},
        {409, TransferConflict},
        {411, TransferRejected},
        {412, TransferPreconditionFailed},
        {420, TransferStatus420},
        {421, TransferQuotaExceeded},
        {422, TransferRevisionMismatch},
        {423, TransferStatus423},
        {424, TransferStatus424},
        {426, TransferTooManyItems},
        {500, TransferServerError},
        {501, TransferNotImplemented},
        {502, TransferBadGateway},
        {503, TransferServiceUnavailable},
        {506, TransferStatus506},
        {507, TransferStatus507},
        {508, TransferBlockedContent},
        {560, TransferStatus560},
    };
    return table.value(status, TransferUnknownStatus);
}

// A stop that came before the pause leaves nothing to wait for.
void FileSyncMgr::delay(qint64 ms)
{
    if (ms <= 0 || interrupted)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);   // a coarse timer may end a pause 5% early
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &FileSyncMgr::stopDownload, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    timer.start(int(qMin<qint64>(ms, std::numeric_limits<int>::max())));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void FileSyncMgr::waitForFinished(QNetworkReply *which, QEventLoop::ProcessEventsFlags flags)
{
    if (!which || which->isFinished())
        return;
    QEventLoop loop;
    connect(which, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(this, &FileSyncMgr::stopDownload, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec(flags);
}

void FileSyncMgr::slotError(QNetworkReply::NetworkError err)
{
    networkError = int(err);
}

void FileSyncMgr::interruptDownload()
{
    qDebug("interrupt file transferring");
    interrupted = true;
    Q_EMIT stopDownload();
}

// ---------------------------------------------------------------- headers

QString FileSyncMgr::headerText(const QNetworkReply *which, const QByteArray &name)
{
    if (!which)
        return QString();
    QByteArray value = which->rawHeader(name);
    const int nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    return QString::fromUtf8(value);
}

qint64 FileSyncMgr::headerNumber(const QNetworkReply *which, const QByteArray &name)
{
    bool ok = false;
    const qint64 number = headerText(which, name).toLongLong(&ok);
    return ok ? number : 0;
}

// The name becomes a path below the target folder: it must stay one plain
// entry of that folder.
bool FileSyncMgr::isAcceptableFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QNetworkRequest FileSyncMgr::transferRequest(const QString &url, const QString &fileName) const
{
    QNetworkRequest request = makeNetworkRequest(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("X-SYNCMODE", "1");
    request.setRawHeader("X-FILENAME", SyncProtocol::encodeName(fileName).toLatin1());
    return request;
}

void FileSyncMgr::reportToCounter(const QString &key)
{
    Runcel counter;
    counter.send(key);
}

void FileSyncMgr::releaseReply(QNetworkReply *&which)
{
    if (!which)
        return;
    disconnect(which, nullptr, this, nullptr);
    if (!which->isFinished())
        which->abort();
    delete which;
    which = nullptr;
}

// ---------------------------------------------------------------- progress

void FileSyncMgr::onDownloadProgress(qint64 bytesGot, qint64 bytesTotal)
{
    const qint64 elapsed = transferStart.isValid() ? transferStart.elapsed() : 0;
    const int nSpeed = SpeedLimiter::speed(bytesGot, elapsed);
    pauseForLimit(false, bytesGot);
    Q_EMIT downloadProgress(bytesGot, bytesTotal, nSpeed);
}

void FileSyncMgr::onUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    const qint64 elapsed = transferStart.isValid() ? transferStart.elapsed() : 0;
    const int nSpeed = SpeedLimiter::speed(bytesSent, elapsed);
    pauseForLimit(true, bytesSent);
    Q_EMIT uploadProgress(bytesSent, bytesTotal, nSpeed);
}

// Progress that arrives while a pause runs (its loop delivers it) is only
// passed on: the running pause already accounts for the time, and a nested
// pause would stack waits without bound.
void FileSyncMgr::pauseForLimit(bool isUpload, qint64 bytes)
{
    if (pausing || interrupted)
        return;
    const SpeedLimiter limiter = isUpload ? SpeedLimiter(useUploadLimit, uploadLimitKBps)
                                          : SpeedLimiter(useDownloadLimit, downloadLimitKBps);
    const qint64 elapsed = transferStart.isValid() ? transferStart.elapsed() : 0;
    const qint64 wait = limiter.pauseFor(bytes, elapsed);
    if (wait <= 0)
        return;

    // Holding still is not enough: the network layer keeps moving bytes
    // while our loop runs. The upload body gives nothing and the download
    // handler reads nothing until the pause ends, so the bounded buffers
    // fill and the socket waits with us.
    // A pause of our own is no silence of the server: the inactivity limit
    // sleeps through it.
    pausing = true;
    if (isUpload && uploadBody)
        uploadBody->hold();
    const bool watching = !isUpload && inactivityTimer.isActive();
    if (watching)
        inactivityTimer.stop();
    delay(wait);
    pausing = false;
    if (isUpload) {
        if (uploadBody)
            uploadBody->release();
    } else if (reply && !interrupted) {
        if (watching)
            inactivityTimer.start();
        QMetaObject::invokeMethod(this, [this] { readArrivedData(continuedDownload); }, Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------- data

void FileSyncMgr::readyToReadDownload()
{
    readArrivedData(false);
}

void FileSyncMgr::readytoReadContinuedDownload()
{
    readArrivedData(true);
}

bool FileSyncMgr::acceptAnswer(bool continued)
{
    if (resultFromHttpStatus(int(headerNumber(reply, "X-CODE"))) != TransferOk)
        return false;
    if (continued) {
        accepted = true;
        return true;
    }
    if (fileRefused || !reply->hasRawHeader("X-RAWFILENAME") || file.isOpen())
        return false;
    localName = QUrl::fromPercentEncoding(utf8(headerText(reply, "X-RAWFILENAME")));
    if (!isAcceptableFileName(localName)) {
        qWarning("Download refused file name = %s", utf8(localName).constData());
        fileRefused = true;
        interruptDownload();
        return false;
    }
    fileOpened = openRegularTarget(*files, file, joinPath(targetPath, localName), true);
    if (!fileOpened) {
        fileRefused = true;
        interruptDownload();
        return false;
    }
    accepted = true;
    return true;
}

// A call still queued when the download ended finds no reply and must not
// wake the inactivity timer again.
void FileSyncMgr::readArrivedData(bool continued)
{
    if (!reply)
        return;
    inactivityTimer.start();
    if (interrupted || pausing)
        return;
    if (!accepted && !acceptAnswer(continued)) {
        // Never written, but drained, so that the bounded buffer cannot
        // hold the answer back from finishing.
        if (reply)
            reply->skip(reply->bytesAvailable());
        return;
    }
    // The disk is asked for room when the body starts and then after every
    // kSpaceCheckStepBytes; the margin asked for beyond the waiting bytes
    // is far larger than one step.
    if (bytesThisRequest == 0 || bytesThisRequest - lastSpaceCheckAt >= kSpaceCheckStepBytes) {
        const QString where = continued ? targetPath : joinPath(targetPath, localName);
        // What was written already took its room, rounded up to the file
        // system's blocks and with the blocks that map it: that rounding is
        // forgiven, so a file that fitted by the rule when it started is
        // never stopped by its own bytes.
        const qint64 forgiven = kBlockRoundingBytes + bytesThisRequest / 256;
        if (!freeSpaceCheck(where, reply->bytesAvailable() + kFreeSpaceMargin - forgiven)) {
            diskFull = true;
            interruptDownload();
            return;
        }
        lastSpaceCheckAt = bytesThisRequest;
    }
    if (announcedLength == kLengthUnread) {
        announcedLength = reply->hasRawHeader("Content-Length") ? headerNumber(reply, "Content-Length") : -1;
        if (announcedLength >= kBackgroundHashBytes && !useDownloadLimit)
            backgroundHash = std::make_unique<BackgroundSha1>(hasher);
    }
    if (!backgroundHash && copyBuffer.size() < kCopyPieceBytes)
        copyBuffer.resize(kCopyPieceBytes);
    qint64 readNow = 0;
    while (reply->bytesAvailable() > 0) {
        char *piece = backgroundHash ? backgroundHash->nextBuffer() : copyBuffer.data();
        const qint64 got = reply->read(piece, kCopyPieceBytes);
        if (got <= 0)
            break;
        readNow += got;
        if (backgroundHash)
            backgroundHash->submit(got);
        else
            hasher.addData(piece, got);
        const qint64 written = file.write(piece, got);
        if (written != got) {
            if (continued)
                qDebug("file downlaod continue mismatch size = %d, %d", int(written), int(got));
            else
                qDebug("file download mismatch size = %d, %d", int(written), int(got));
            writeFailed = true;
            interruptDownload();
        }
    }
    // Progress, and with it the limit, follows every piece taken from the
    // reply: the reply's own progress signal comes at most every 100 ms,
    // and on a fast line a whole file passes between two of them.
    if (readNow > 0) {
        bytesThisRequest += readNow;
        onDownloadProgress(bytesThisRequest, announcedLength);
    }
}

// ---------------------------------------------------------------- downloads

void FileSyncMgr::startDownload(const QNetworkRequest &request, bool continued)
{
    continuedDownload = continued;
    diskFull = false;
    bytesThisRequest = 0;
    lastSpaceCheckAt = 0;
    announcedLength = kLengthUnread;
    transferStart.start();
    inactivityTimer.setInterval(inactivityLimitMs);
    inactivityTimer.start();
    headerTimer.setInterval(headerLimitMs);
    headerTimer.start();
    reply = manager->get(request);
    // The head must be whole within its own limit: the inactivity limit
    // alone would let a server hold us (and grow our memory) with header
    // lines that never end.
    connect(reply, &QNetworkReply::metaDataChanged, &headerTimer, &QTimer::stop);
    reply->setReadBufferSize(useDownloadLimit ? kLimitedReadBufferBytes : kReadBufferBytes);
    if (continued)
        connect(reply, &QNetworkReply::readyRead, this, &FileSyncMgr::readytoReadContinuedDownload,
                Qt::QueuedConnection);
    else
        connect(reply, &QNetworkReply::readyRead, this, &FileSyncMgr::readyToReadDownload, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileSyncMgr::slotError);
    waitForFinished(reply, QEventLoop::ExcludeUserInputEvents);
}

// The handler runs queued, so finished() can end the wait while the last
// piece still sits in the reply; it is read here rather than lost.
void FileSyncMgr::finishDownloadWait()
{
    if (!interrupted && reply && reply->bytesAvailable() > 0)
        readArrivedData(continuedDownload);
    inactivityTimer.stop();
    headerTimer.stop();
    file.close();
    if (backgroundHash) {
        backgroundHash->finish();
        backgroundHash.reset();
    }
    sha1 = hasher.result();
}

void FileSyncMgr::readAnswerHeaders()
{
    const QString code = headerText(reply, "X-CODE");
    const QString desc = headerText(reply, "X-DESC");
    revisionId = headerText(reply, "X-REVISIONID");
    modifiedTime = QDateTime::fromString(headerText(reply, "X-FILEMODIFIED"), QStringLiteral("yyyyMMddHHmmss"));
    qWarning("Download = %s(%s)", utf8(code).constData(), utf8(desc).constData());
    if (!headerText(reply, "X-DELAY").isEmpty())
        delay(headerNumber(reply, "X-DELAY"));
}

int FileSyncMgr::judgeDownload(const char *counterPrefix)
{
    const QString code = headerText(reply, "X-CODE");
    const QString prefix = QString::fromLatin1(counterPrefix);
    if (code.isEmpty()) {
        if (reply->error() == QNetworkReply::NoError)
            reportToCounter(prefix + QStringLiteral("NOERRORCODE"));
        return TransferNoResultCode;
    }
    const int status = int(headerNumber(reply, "X-CODE"));
    if (status >= 400 && status <= 499)
        reportToCounter(prefix + code);
    return resultFromHttpStatus(status);
}

bool FileSyncMgr::hashMatches(const QString &etag) const
{
    if (etag.size() != 40)
        return true;   // not a SHA-1: nothing to compare with
    return etag.compare(QString::fromLatin1(sha1.toHex()), Qt::CaseInsensitive) == 0;
}

void FileSyncMgr::removeAfterHashMismatch(const QString &path)
{
    if (!files->removeFile(path))
        qWarning("d:h failed: remove file %s", utf8(path).constData());
}

// The checks every finished download ends with, on the file as written:
// the content hash, the size, then the server's time. The room was asked
// for before the request and while the bytes came; bytes that are there
// are never asked for their room again (a file of S bytes would land only
// with twice S and the reserve free).
int FileSyncMgr::settleDownloadedFile(const QString &path, qint64 expectedFileSize)
{
    if (!hashMatches(headerText(reply, "ETAG"))) {
        removeAfterHashMismatch(path);
        return TransferHashMismatch;
    }
    if (regularFileSize(*files, path) != expectedFileSize)
        return TransferSizeMismatch;
    if (diskFull)
        return TransferDiskFull;
    if (modifiedTime.isValid())
        files->setModificationTime(path, modifiedTime.toSecsSinceEpoch());
    qDebug("Download Complete = %s", utf8(path).constData());
    return TransferOk;
}

// The state one download keeps, fresh for each call.
void FileSyncMgr::resetForDownload(const QString &fileId, const QString &folderId, const QString &target)
{
    interrupted = false;
    writeFailed = false;
    accepted = false;
    sha1.clear();
    hasher.reset();
    this->fileId = fileId;
    this->folderId = folderId;
    targetPath = target;
    modifiedTime = QDateTime::currentDateTime();
    networkError = 0;
}

int FileSyncMgr::download(const QString &folder, const QString &folderId, const QString &fileId,
                          qint64 expectedSize, const QString &fileName)
{
    resetForDownload(fileId, folderId, folder);
    fileOpened = false;
    fileRefused = false;
    localName.clear();
    // A file its drive has no room for beside the reserve is never started:
    // it would fill the drive and stop short.
    if (!roomAskedByCaller && !freeSpaceCheck(folder, qMax<qint64>(expectedSize, 0) + kFreeSpaceMargin)) {
        qWarning("Download refused: no room for %lld bytes in %s", static_cast<long long>(expectedSize),
                 utf8(folder).constData());
        return TransferDiskFull;
    }

    startDownload(transferRequest(downloadBase + folderId + QLatin1Char('/') + fileId + QStringLiteral("/?cd=PCW"),
                                  fileName),
                  false);
    finishDownloadWait();
    const int result = finishNewDownload(answerLength(), expectedSize);
    releaseReply(reply);
    return result;
}

// What went wrong on our side or the wire decides first; then the answer's
// own code, counted under the given open-counter prefix.
int FileSyncMgr::judgeReceived(const char *counterPrefix)
{
    if (diskFull)
        return TransferDiskFull;
    if (writeFailed)
        return TransferWriteError;
    if (interrupted)
        return TransferInterrupted;
    if (networkError >= 1 && networkError <= 199) {
        qWarning("Download Network Error = %d", networkError);
        return TransferNetworkError;
    }
    readAnswerHeaders();
    return judgeDownload(counterPrefix);
}

// The body's length as announced; without a Content-Length (an answer that
// ends by closing the connection) what really arrived is the length, never
// a zero that would make any body pass as an empty file.
qint64 FileSyncMgr::answerLength() const
{
    if (reply && reply->hasRawHeader("Content-Length"))
        return headerNumber(reply, "Content-Length");
    return bytesThisRequest;
}

int FileSyncMgr::finishNewDownload(qint64 contentLength, qint64 expectedSize)
{
    // A stop before the first byte is a stop, not a missing local file.
    if (!fileOpened && contentLength != 0 && (fileRefused || !interrupted))
        return TransferLocalFileError;
    const int status = judgeReceived("DW_");
    if (status != TransferOk)
        return status;
    if (contentLength != expectedSize)
        return TransferSizeMismatch;

    if (!reply->hasRawHeader("X-RAWFILENAME"))
        return TransferLocalFileError;
    localName = QUrl::fromPercentEncoding(utf8(headerText(reply, "X-RAWFILENAME")));
    if (!isAcceptableFileName(localName)) {
        qWarning("Download refused file name = %s", utf8(localName).constData());
        return TransferLocalFileError;
    }
    const QString path = joinPath(targetPath, localName);
    if (contentLength == 0 && !fileOpened) {
        // No data arrived to create the file; an empty file is still a file.
        QFile empty;
        if (!openRegularTarget(*files, empty, path, true))
            return TransferLocalFileError;
    }
    return settleDownloadedFile(path, contentLength);
}

int FileSyncMgr::downloadContinue(const QString &localPath, const QString &folderId, const QString &fileId,
                                  const QString &revisionId, qint64 expectedSize, const QString &fileName)
{
    resetForDownload(fileId, folderId, localPath);

    if (isMissing(*files, localPath))
        return TransferNotFound;
    if (!openRegularTarget(*files, file, localPath, false))
        return TransferLocalFileError;
    // Appending writes into the file itself: never into one with another
    // name (a hard link elsewhere would take the bytes too).
    if (platform::ConfinedFolder::stampOfOpen(file.handle()).links != 1) {
        qWarning("d:c refused: %s has more than one link", utf8(localPath).constData());
        file.close();
        return TransferLocalFileError;
    }
    // Room for the bytes still to come: the part has its room already.
    if (!roomAskedByCaller
        && !freeSpaceCheck(localPath, qMax<qint64>(expectedSize - file.size(), 0) + kFreeSpaceMargin)) {
        qWarning("Download refused: no room for the rest of %s", utf8(localPath).constData());
        file.close();
        return TransferDiskFull;
    }
    // The seed is read through the descriptor the rest is written to. The
    // size read at the start bounds the seed, so a file that grows
    // meanwhile (or a device that never ends) cannot keep us here.
    const qint64 start = file.size();
    if (copyBuffer.size() < kCopyPieceBytes)
        copyBuffer.resize(kCopyPieceBytes);
    char *piece = copyBuffer.data();
    for (qint64 left = start; left > 0;) {
        const qint64 got = file.read(piece, qMin(left, kCopyPieceBytes));
        if (got <= 0) {
            file.close();
            return TransferLocalFileError;
        }
        hasher.addData(piece, got);
        left -= got;
    }
    fileOpened = true;

    QNetworkRequest request = transferRequest(downloadBase + folderId + QLatin1Char('/') + fileId + QLatin1Char('/')
                                                  + revisionId + QStringLiteral("/?cd=PCW"),
                                              fileName);
    request.setRawHeader("X-FILE-SEEK-POS", QByteArray::number(start));
    startDownload(request, true);
    finishDownloadWait();
    const int result = finishContinuedDownload(start, answerLength(), expectedSize);
    releaseReply(reply);
    return result;
}

int FileSyncMgr::finishContinuedDownload(qint64 start, qint64 contentLength, qint64 expectedSize)
{
    const int status = judgeReceived("DWC_");
    if (status != TransferOk)
        return status;
    const qint64 total = start + contentLength;
    if (total != expectedSize)
        return TransferSizeMismatch;
    return settleDownloadedFile(targetPath, total);
}

// ---------------------------------------------------------------- upload

int FileSyncMgr::upload(const QString &localPath, const QString &folderId, const QString &taskId,
                        const QString &revisionId, bool overwrite)
{
    this->folderId = folderId;
    // The body's own open tells whether the file can be read (a regular
    // file, reached through the transfer's file access only).
    uploadBody = std::make_unique<UploadBodyDevice>(localPath, nullptr, *files);
    if (!uploadBody->open(QIODevice::ReadOnly)) {
        uploadBody.reset();
        return TransferLocalFileError;
    }

    QString url = uploadBase + QStringLiteral("/file/u/?cd=PCW");
    // The User-Agent has its own place among the upload's headers.
    QNetworkRequest request = makeNetworkRequest(QUrl(), false);
    request.setRawHeader("X-FOLDERID", utf8(folderId));
    request.setRawHeader("X-FILENAME", SyncProtocol::encodeName(QFileInfo(localPath).fileName()).toLatin1());
    request.setRawHeader("X-SYNCMODE", "1");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    if (!taskId.isEmpty())
        request.setRawHeader("X-TASKID", utf8(taskId));
    request.setRawHeader("User-Agent", userAgent().toLatin1());
    if (overwrite) {
        if (!revisionId.isEmpty() && revisionId != QLatin1String("0"))
            request.setRawHeader("X-REVISIONID", utf8(revisionId));
        else
            url += QStringLiteral("&fix=1");
        request.setRawHeader("X-UPLOADMODE", "OVERWRITE");
    }
    request.setRawHeader("X-CONTENT-LENGTH", QByteArray::number(uploadBody->size()));
    request.setHeader(QNetworkRequest::ContentLengthHeader, uploadBody->size());
    request.setUrl(QUrl(url, QUrl::TolerantMode));

    transferStart.start();
    uploadReply = manager->post(request, uploadBody.get());
    // Progress and the limit follow the body as it is handed over (see
    // UploadBodyDevice); queued, so a pause never runs inside the pull.
    // With a limit, each piece waits for its verdict: without that, the
    // network layer pulls a whole file before the first queued look.
    const qint64 total = uploadBody->size();
    uploadBody->setHoldAfterEachRead(useUploadLimit);
    connect(uploadBody.get(), &UploadBodyDevice::bodyRead, this, [this, total](qint64 position) {
        onUploadProgress(position, total);
        if (uploadBody && !pausing)
            uploadBody->release();
    }, Qt::QueuedConnection);
    waitForFinished(uploadReply, QEventLoop::ExcludeUserInputEvents);
    // A stop ends the transfer before anything else runs: the report below
    // waits for its own answer, and the body would stream on meanwhile with
    // no limit to hold it.
    const bool stopped = !uploadReply->isFinished();
    if (stopped)
        uploadReply->abort();
    const int result = uploadResult(stopped);
    releaseReply(uploadReply);
    uploadBody.reset();
    return result;
}

int FileSyncMgr::uploadResult(bool stopped)
{
    const QString code = headerText(uploadReply, "X-CODE");
    const QString desc = headerText(uploadReply, "X-DESC");
    const QString newFileId = headerText(uploadReply, "X-FILEID");
    const QString newRevisionId = headerText(uploadReply, "X-REVISIONID");
    const QString delayText = headerText(uploadReply, "X-DELAY");
    if (code.isEmpty()) {
        if (stopped || uploadReply->error() == QNetworkReply::NoError)
            reportToCounter(QStringLiteral("UP_NOERRORCODE"));
        return TransferNoResultCode;
    }
    const int status = int(headerNumber(uploadReply, "X-CODE"));
    if (status >= 400 && status <= 499)
        reportToCounter(QStringLiteral("UP_") + code);
    const int result = resultFromHttpStatus(status);
    qWarning("Upload = %s(%s)", utf8(code).constData(), utf8(desc).constData());
    if (!delayText.isEmpty())
        delay(headerNumber(uploadReply, "X-DELAY"));
    if (result == TransferConflict) {
        revisionId = newRevisionId;
    } else if (result == TransferOk) {
        fileId = newFileId;
        revisionId = newRevisionId;
    }
    return result;
}
