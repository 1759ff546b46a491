#pragma once

#include "platform/fileaccess.h"
#include "store/filehasher.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;
class BackgroundSha1;
class UploadBodyDevice;

// Results of a transfer. 1 is success, 2 an X-CODE that the status table
// does not list; the 41xx/42xx values are one family that the sync engine
// reacts to.
enum TransferResult {
    TransferOk = 1,
    TransferUnknownStatus = 2,
    TransferLocalFileError = 4101,
    TransferWriteError = 4119,
    TransferBadRequest = 4130,
    TransferUnauthorized = 4131,
    TransferForbidden = 4132,
    TransferNotFound = 4133,
    TransferConflict = 4135,
    TransferServerError = 4136,
    TransferPreconditionFailed = 4137,
    TransferStatus506 = 4147,
    TransferQuotaExceeded = 4148,
    TransferDiskFull = 4152,
    TransferHashMismatch = 4153,
    TransferRejected = 4164,
    TransferSizeMismatch = 4176,
    TransferNetworkError = 4178,
    TransferServiceUnavailable = 4179,
    TransferInterrupted = 4192,
    TransferNoResultCode = 4193,
    TransferStatus420 = 4194,
    TransferRevisionMismatch = 4195,
    TransferStatus423 = 4196,
    TransferStatus424 = 4197,
    TransferNotImplemented = 4198,
    TransferBadGateway = 4199,
    TransferTooManyItems = 4200,
    TransferBlockedContent = 4201,
    TransferStatus507 = 4208,
    TransferStatus560 = 4209,
};

// Moves the content of one file between the local disk and the file servers:
// download (a whole file into a folder), downloadContinue (completes a partial
// file) and upload. One object serves one transfer on the thread that built
// it: each operation sends one request, waits for it in a nested event loop
// and returns a TransferResult; the other results (sha1, revisionId, fileId,
// modifiedTime) stay in the members for the caller to read.
//
// The network manager is either the caller's, shared with the transfers
// before and after this one on the same thread (see TransferNetwork), or,
// without one, a manager of this object's own.
//
// The servers answer in headers (X-CODE decides, the HTTP status line is not
// looked at). A download is hashed and written while it arrives; an upload
// streams from the file. Both honour their speed limit from the settings.
class FileSyncMgr : public QObject
{
    Q_OBJECT
public:
    static constexpr int kInactivityLimitMs = 600000;
    static constexpr int kHeaderLimitMs = 45000;             // for the whole head of a download answer
    // The free-space reserve: 500 MiB beyond the bytes at hand. A download
    // starts only when the bytes still to come (the whole file, or what a
    // resumed one lacks) and the reserve fit on its drive, and stops when
    // the bytes waiting and the reserve no longer do; bytes written are
    // never asked for their room again.
    static constexpr qint64 kFreeSpaceMargin = 524288000;

    explicit FileSyncMgr(QNetworkAccessManager *sharedManager = nullptr);
    ~FileSyncMgr() override;

    QNetworkAccessManager *networkManager() const { return manager; }

    int download(const QString &folder, const QString &folderId, const QString &fileId, qint64 expectedSize,
                 const QString &fileName);
    int downloadContinue(const QString &localPath, const QString &folderId, const QString &fileId,
                         const QString &revisionId, qint64 expectedSize, const QString &fileName);
    int upload(const QString &localPath, const QString &folderId, const QString &taskId,
               const QString &revisionId, bool overwrite);

    static int resultFromHttpStatus(int status);
    void delay(qint64 ms);
    void waitForFinished(QNetworkReply *reply, QEventLoop::ProcessEventsFlags flags);

    // What the last operation left for its caller.
    QString targetPath;
    QString folderId;
    QString fileId;
    QString revisionId;
    QByteArray sha1;                 // raw 20-byte digest of the last download
    QDateTime modifiedTime;          // X-FILEMODIFIED; invalid when the answer had none
    QString downloadBase;            // "http://[prefix.]DownloadServer/file/d/"
    QString uploadBase;              // "http://UploadServer"; the caller may replace it

    // Test seams: the inactivity and header limits, and the free-space question (the
    // real disk is never near-full in a test).
    int inactivityLimitMs = kInactivityLimitMs;
    int headerLimitMs = kHeaderLimitMs;
    std::function<bool(const QString &path, qint64 bytes)> freeSpaceCheck;
    // The caller asked the drive for the room of the bytes still to come
    // and the reserve itself, before it made the folder the file lands in
    // (whose own few blocks then come out of the reserve): the operations
    // do not ask again before their request.
    bool roomAskedByCaller = false;
    // How the transfer's files are opened, removed and stamped: by name, or
    // beneath the sync folder for the engine's transfers.
    const platform::FileAccess *files = &platform::FileAccess::plain();

Q_SIGNALS:
    void stopDownload();
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal, int nSpeed);
    void downloadProgress(qint64 bytesGot, qint64 bytesTotal, int nSpeed);

public Q_SLOTS:
    void slotError(QNetworkReply::NetworkError err);
    void readyToReadDownload();
    void readytoReadContinuedDownload();
    void interruptDownload();
    void onUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void onDownloadProgress(qint64 bytesGot, qint64 bytesTotal);

private:
    int uploadResult(bool stopped);
    qint64 answerLength() const;
    QNetworkRequest transferRequest(const QString &url, const QString &fileName) const;
    void startDownload(const QNetworkRequest &request, bool continued);
    void finishDownloadWait();
    void readArrivedData(bool continued);
    bool acceptAnswer(bool continued);
    int judgeDownload(const char *counterPrefix);
    int finishNewDownload(qint64 contentLength, qint64 expectedSize);
    int finishContinuedDownload(qint64 start, qint64 contentLength, qint64 expectedSize);
    void resetForDownload(const QString &fileId, const QString &folderId, const QString &target);
    int judgeReceived(const char *counterPrefix);
    int settleDownloadedFile(const QString &path, qint64 expectedFileSize);
    void readAnswerHeaders();
    bool hashMatches(const QString &etag) const;
    void removeAfterHashMismatch(const QString &path);
    void pauseForLimit(bool isUpload, qint64 bytes);
    void reportToCounter(const QString &key);
    void releaseReply(QNetworkReply *&which);

    static QString headerText(const QNetworkReply *reply, const QByteArray &name);
    static qint64 headerNumber(const QNetworkReply *reply, const QByteArray &name);
    static bool isAcceptableFileName(const QString &name);

    std::unique_ptr<QNetworkAccessManager> ownManager;   // only without a shared one
    QNetworkAccessManager *manager = nullptr;
    QNetworkReply *uploadReply = nullptr;
    QNetworkReply *reply = nullptr;
    std::unique_ptr<UploadBodyDevice> uploadBody;
    QFile file;
    QString localName;               // the percent-decoded X-RAWFILENAME of the answer
    bool interrupted = false;
    bool diskFull = false;
    bool fileOpened = false;
    bool fileRefused = false;        // the answer's file could not be opened, or its name was refused
    int networkError = 0;
    bool writeFailed = false;
    bool accepted = false;
    bool continuedDownload = false;
    bool pausing = false;
    qint64 bytesThisRequest = 0;     // read from the download reply so far
    qint64 lastSpaceCheckAt = 0;     // bytesThisRequest when the disk was last asked for room
    static constexpr qint64 kLengthUnread = -2;
    qint64 announcedLength = kLengthUnread;   // the answer's Content-Length, -1 without one
    Sha1Digest hasher;
    // Feeds hasher while a long body arrives; declared after it, so that it
    // ends before the digest goes.
    std::unique_ptr<BackgroundSha1> backgroundHash;
    QByteArray copyBuffer;           // the pieces of readArrivedData and the seed
    QElapsedTimer transferStart;
    QTimer inactivityTimer;
    QTimer headerTimer;

    bool useUploadLimit = false;
    int uploadLimitKBps = 0;
    bool useDownloadLimit = false;
    int downloadLimitKBps = 0;
};
