#pragma once

#include "support/httpstandin.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Stand-ins of the download and upload file servers (and the open counter
// they report to) on one HttpStandIn. Files are served under
// "/file/d/<folder>/<file>/" and, resumed from X-FILE-SEEK-POS, under
// "/file/d/<folder>/<file>/<revision>/"; uploads go to "/file/u/". Answers
// carry X-CODE, X-DESC, X-RAWFILENAME, X-REVISIONID, X-FILEMODIFIED, ETAG
// and Content-Length as the real servers do, with a 200 status line.
//
//     TransferStandIn files;
//     writeDefaultConfig(loopbackServers(files.hostAndPort()));
//     files.addFile("F1", "D1", "a.txt", "abc");
//     files.setFault("D1", TransferStandIn::Fault::withCode(404));
//
// Big bodies never sit in memory: addFileFromDisk() streams a file's content
// (resume included), and uploads are only counted beyond the recording limit
// (setRecordBodyLimit of http()). Everything is safe to call while the
// client's requests run.
class TransferStandIn
{
public:
    // How the answer for one file departs from the good one.
    struct Fault
    {
        int code = 200;                 // X-CODE; 0 leaves the header out
        QByteArray errorBody;           // the body of an answer whose code is not 200
        QByteArray etag;                // sent in place of the true SHA-1 when non-empty
        bool sendModified = true;       // X-FILEMODIFIED
        bool sendRawName = true;        // X-RAWFILENAME
        QByteArray rawName;             // sent as X-RAWFILENAME when non-empty
        int delayHeaderMs = -1;         // X-DELAY when >= 0
        bool ignoreSeek = false;        // a resume gets the whole content
        bool stall = false;             // no answer at all
        qint64 stallAfterBytes = -1;    // head and this much body, then silence
        qint64 closeAfterBytes = -1;    // head and this much body, then a closed connection
        int dripBytes = 0;              // the body in pieces of this size ...
        int dripIntervalMs = 0;         // ... this far apart

        static Fault withCode(int code, const QByteArray &errorBody = QByteArray());
    };

    struct UploadAnswer
    {
        int code = 200;                 // X-CODE; 0 leaves the header out
        QByteArray desc = "OK";
        QByteArray fileId;              // X-FILEID; empty: a fresh id for each upload
        QByteArray revisionId = "2";    // X-REVISIONID (also sent with 409)
        int delayHeaderMs = -1;         // X-DELAY when >= 0
        bool stall = false;             // never answer
    };

    TransferStandIn();
    ~TransferStandIn();
    TransferStandIn(const TransferStandIn &) = delete;
    TransferStandIn &operator=(const TransferStandIn &) = delete;

    HttpStandIn &http() { return server; }
    QString hostAndPort() const { return server.hostAndPort(); }

    // --- downloads ---
    void addFile(const QString &folderId, const QString &fileId, const QString &name, const QByteArray &content,
                 const QDateTime &modified = QDateTime(), const QString &revision = QStringLiteral("1"));
    // Serves the content of path as it is on disk when asked; its SHA-1 is
    // read once here.
    void addFileFromDisk(const QString &folderId, const QString &fileId, const QString &name, const QString &path,
                         const QDateTime &modified = QDateTime(), const QString &revision = QStringLiteral("1"));
    void setFault(const QString &fileId, const Fault &fault);
    void clearFaults();
    static QString sha1Hex(const QByteArray &content);

    // --- uploads ---
    void setUploadAnswer(const UploadAnswer &answer);
    QList<StandInRequest> uploads() const;

    // --- what was asked ---
    QList<StandInRequest> downloads() const;   // requests under "/file/d/"
    QStringList counterKeys() const;           // the open counter's "key" values
    void clearRequests() { server.clearRequests(); }

private:
    struct State;
    StandInReply handleDownload(const StandInRequest &request);
    StandInReply handleUpload(const StandInRequest &request);

    std::shared_ptr<State> state;
    HttpStandIn server;
};
