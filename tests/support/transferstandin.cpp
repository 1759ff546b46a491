#include "support/transferstandin.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QUrl>

namespace {

// counterKeys() selects recorded requests by this path.
const QString kCounterPath = QStringLiteral("/runcel/opencounter/Open.do");

// The HTTP status is always 200; the outcome travels in X-CODE and X-DESC, and code 0 omits
// X-CODE.
StandInReply answer(int code, const QByteArray &desc)
{
    StandInReply reply = StandInReply::withStatus(200);
    if (code != 0)
        reply.header("X-CODE", QByteArray::number(code));
    reply.header("X-DESC", desc);
    return reply;
}

} // namespace

struct TransferStandIn::State
{
    // One file keyed by its id; the body comes from content when path is empty, otherwise from
    // path.
    struct Served
    {
        QString folderId;
        QString name;
        QString revision;
        QByteArray content;
        QString path;                // streamed from here when set
        qint64 size = 0;
        QByteArray sha1;             // lower-case hex of the whole content
        QDateTime modified;
    };

    mutable QMutex mutex;
    QHash<QString, Served> files;
    // Keyed by file id; a file with no entry gets a default Fault, which is the good answer.
    QHash<QString, Fault> faults;
    UploadAnswer upload;
    // Feeds the fresh upload ids "U1", "U2" and so on; clearFaults() does not reset it.
    int nextFileId = 1;
    // Tails of disk files for resumed answers; kept until the stand-in goes,
    // since the connection streams from them after the handler returned.
    QList<std::shared_ptr<QTemporaryFile>> tails;
};

TransferStandIn::Fault TransferStandIn::Fault::withCode(int code, const QByteArray &errorBody)
{
    Fault fault;
    fault.code = code;
    fault.errorBody = errorBody;
    return fault;
}

// server is declared after state, so it is destroyed first and state outlives every handler call.
TransferStandIn::TransferStandIn()
    : state(std::make_shared<State>())
{
    server.on("GET", QStringLiteral("/file/d/*"), [this](const StandInRequest &r) { return handleDownload(r); });
    server.on("POST", QStringLiteral("/file/u/*"), [this](const StandInRequest &r) { return handleUpload(r); });
    server.on("GET", kCounterPath, StandInReply::text("OK"));
}

TransferStandIn::~TransferStandIn() = default;

QString TransferStandIn::sha1Hex(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

void TransferStandIn::addFile(const QString &folderId, const QString &fileId, const QString &name,
                              const QByteArray &content, const QDateTime &modified, const QString &revision)
{
    State::Served served;
    served.folderId = folderId;
    served.name = name;
    served.revision = revision;
    served.content = content;
    served.size = content.size();
    served.sha1 = sha1Hex(content).toLatin1();
    served.modified = modified;
    QMutexLocker lock(&state->mutex);
    state->files.insert(fileId, served);
}

void TransferStandIn::addFileFromDisk(const QString &folderId, const QString &fileId, const QString &name,
                                      const QString &path, const QDateTime &modified, const QString &revision)
{
    State::Served served;
    served.folderId = folderId;
    served.name = name;
    served.revision = revision;
    served.path = path;
    served.modified = modified;
    QFile file(path);
    // When the file cannot be opened the SHA-1 stays empty and the size 0, so ETAG is empty and
    // any resume seek is bounded to 0.
    if (file.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        served.sha1 = hash.result().toHex();
        served.size = file.size();
    }
    QMutexLocker lock(&state->mutex);
    state->files.insert(fileId, served);
}

void TransferStandIn::setFault(const QString &fileId, const Fault &fault)
{
    QMutexLocker lock(&state->mutex);
    // Replaces any earlier fault for the same file id.
    state->faults.insert(fileId, fault);
}

void TransferStandIn::clearFaults()
{
    QMutexLocker lock(&state->mutex);
    state->faults.clear();
    // Also puts the upload answer back to its defaults.
    state->upload = UploadAnswer();
}

void TransferStandIn::setUploadAnswer(const UploadAnswer &answer)
{
    QMutexLocker lock(&state->mutex);
    state->upload = answer;
}

QList<StandInRequest> TransferStandIn::uploads() const
{
    QList<StandInRequest> found;
    for (const StandInRequest &request : server.requests()) {
        if (request.path.startsWith(QLatin1String("/file/u/")))
            found.append(request);
    }
    return found;
}

QList<StandInRequest> TransferStandIn::downloads() const
{
    QList<StandInRequest> found;
    for (const StandInRequest &request : server.requests()) {
        if (request.path.startsWith(QLatin1String("/file/d/")))
            found.append(request);
    }
    return found;
}

QStringList TransferStandIn::counterKeys() const
{
    QStringList keys;
    // An empty string for a counter request without a key.
    for (const StandInRequest &request : server.requests(kCounterPath))
        keys.append(request.query.queryItemValue(QStringLiteral("key")));
    return keys;
}

// Runs on the stand-in's thread.
StandInReply TransferStandIn::handleDownload(const StandInRequest &request)
{
    QMutexLocker lock(&state->mutex);
    // <folder>/<file>/ or, resumed, <folder>/<file>/<revision>/
    const QStringList parts = request.path.mid(8).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString fileId = parts.value(1);
    // Looked up before the file's existence is checked, so a stall also applies to an unknown id.
    const Fault fault = state->faults.value(fileId);
    if (fault.stall)
        return StandInReply::stalled();
    const auto found = state->files.constFind(fileId);
    // Too few parts, an unknown id and a folder that does not match all give 404.
    if (parts.size() < 2 || found == state->files.constEnd() || found->folderId != parts.at(0))
        return answer(404, "NOT FOUND");
    const State::Served &file = *found;
    // A resume naming a revision other than the stored one gets 412 and no body.
    if (parts.size() >= 3 && parts.at(2) != file.revision)
        return answer(412, "REVISION");

    // A code of 0 still counts as not 200: X-CODE is left out, X-DESC is FAIL and the error body
    // is returned.
    StandInReply reply = answer(fault.code, fault.code == 200 ? "OK" : "FAIL");
    if (fault.delayHeaderMs >= 0)
        reply.header("X-DELAY", QByteArray::number(fault.delayHeaderMs));
    if (fault.code != 200) {
        reply.body = fault.errorBody;
        return reply;
    }

    // Only a resumed path seeks, clamped to the file: a size of 10 with a header of 25 gives 10
    // and an empty body; a missing header gives 0.
    const qint64 seek = parts.size() >= 3 && !fault.ignoreSeek
                            ? qBound<qint64>(0, request.header("X-FILE-SEEK-POS").toLongLong(), file.size)
                            : 0;
    if (file.path.isEmpty()) {
        reply.body = file.content.mid(seek);
    } else if (seek == 0) {
        reply.bodyFile = file.path;
    } else {
        // The server streams from the start of its file only: the tail goes
        // through a temporary copy, piece by piece.
        auto tail = std::make_shared<QTemporaryFile>();
        QFile source(file.path);
        if (tail->open() && source.open(QIODevice::ReadOnly) && source.seek(seek)) {
            // Copied in 1 MiB pieces so a big file never sits in memory whole.
            while (!source.atEnd())
                tail->write(source.read(1 << 20));
            tail->flush();
            reply.bodyFile = tail->fileName();
            // Kept so the temporary file exists while the connection streams it; the list grows
            // with each resumed disk download.
            state->tails.append(tail);
        }
    }
    if (fault.sendRawName)
        reply.header("X-RAWFILENAME", fault.rawName.isEmpty() ? QUrl::toPercentEncoding(file.name) : fault.rawName);
    reply.header("X-REVISIONID", file.revision.toUtf8());
    if (fault.sendModified && file.modified.isValid())
        reply.header("X-FILEMODIFIED", file.modified.toString(QStringLiteral("yyyyMMddHHmmss")).toUtf8());
    // The stored SHA-1 unless the fault gives a different ETAG.
    reply.header("ETAG", fault.etag.isEmpty() ? file.sha1 : fault.etag);
    // Transport faults that HttpStandIn applies after the headers.
    reply.stallAfterBytes = fault.stallAfterBytes;
    reply.closeAfterBytes = fault.closeAfterBytes;
    reply.dripBytes = fault.dripBytes;
    reply.dripIntervalMs = fault.dripIntervalMs;
    return reply;
}

StandInReply TransferStandIn::handleUpload(const StandInRequest &)
{
    QMutexLocker lock(&state->mutex);
    // Every upload gets this same answer; the request itself is not read.
    const UploadAnswer &upload = state->upload;
    if (upload.stall)
        return StandInReply::stalled();
    StandInReply reply = answer(upload.code, upload.desc);
    if (upload.delayHeaderMs >= 0)
        reply.header("X-DELAY", QByteArray::number(upload.delayHeaderMs));
    if (upload.code == 200) {
        // A fresh id only for a 200 answer with no fixed fileId: the first is U1, the next U2.
        const QByteArray id =
            upload.fileId.isEmpty() ? "U" + QByteArray::number(state->nextFileId++) : upload.fileId;
        reply.header("X-FILEID", id);
    }
    if (upload.code == 200 || upload.code == 409)
        reply.header("X-REVISIONID", upload.revisionId);
    return reply;
}
