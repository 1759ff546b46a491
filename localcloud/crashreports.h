#pragma once

#include "localcloud/httpserver.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// The crash-report server's two addresses on the local cloud: the check
// ("/analyze/CheckServerState.do", answered 200: the dump is wanted) and the
// upload ("/analyze/CrashdumpFileUpload.do"), which takes the reporter's
// multipart form (four text fields and the dump) or its short URL-encoded
// form (the fields alone). Each report gets a folder of its own, named by
// the time it came and a random part, never by anything the request says:
//
//     <data>/crashreports/<yyyyMMdd-hhmmss>-<8 hex>/report.json
//     <data>/crashreports/<yyyyMMdd-hhmmss>-<8 hex>/<dump name>
//
// Folders 0700, files 0600. The dump keeps the name the reporter sent when
// that is a plain file name (letters, digits, ".", "-", "_"), else
// "minidump.dmp". A body is held in memory up to kMaxBody, and at most
// kMaxAtOnce bodies at a time; the text fields are cut to kMaxField bytes.
class CrashReports
{
public:
    static constexpr qint64 kMaxBody = 32 * 1024 * 1024;
    static constexpr int kMaxAtOnce = 4;
    static constexpr int kMaxField = 256;
    static const char kFolder[];   // under the data folder
    static const char kCheckPath[];
    static const char kUploadPath[];

    explicit CrashReports(QString dataFolder);

    static bool handles(const QString &path);
    // On the head of a request to one of the addresses: a reply when it is
    // answered at once, else a sink for the upload's body.
    std::optional<HttpReply> head(const HttpRequest &request, std::unique_ptr<HttpBodySink> &sink);
    // The check, and anything else that reached the addresses without a sink.
    HttpReply answer(const HttpRequest &request) const;

    // Keeps one report; the folder it went to, empty when it could not.
    QString keep(const QMap<QString, QString> &fields, const QByteArray &dumpName, const QByteArray &dump) const;
    // The reply to one whole upload body.
    HttpReply store(const HttpRequest &request, const QByteArray &body) const;

    // A plain file name the reporter sent, or the stand-in name.
    static QString dumpFileName(const QByteArray &sent);

private:
    friend class CrashUploadSink;

    QString folder;
    std::atomic<int> bodies{0};
};
