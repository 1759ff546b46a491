#pragma once

// The answers and names the local cloud's source files share.

#include "localcloud/clouddisk.h"
#include "localcloud/httpserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QVariant>

namespace CloudAnswers {

const char kStateDatabase[] = "state.db";
// The whole-file state of the earlier formats, moved into kStateDatabase.
const char kStateFile[] = "state.json";
const char kBlobFolder[] = "blobs";
const char kIncomingFolder[] = "incoming";
const char kInstanceFile[] = "instance";
// Sign-ins an account keeps at once; the oldest goes first.
const int kMaxSessions = 32;

enum ExitCode { ExitBadOptions = 1, ExitDataFolder = 2, ExitPort = 3, ExitDamagedData = 4 };

inline QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : raw)
        byte = char(random->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

inline QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

inline QByteArray toJson(const QVariant &value)
{
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

inline HttpReply jsonReply(const QVariant &value, int status = 200)
{
    return HttpReply::json(toJson(value), status);
}

inline HttpReply okReply()
{
    return jsonReply(QVariantMap{{QStringLiteral("result"), QStringLiteral("ok")}});
}

inline HttpReply notFound()
{
    return HttpReply::json("{\"result\":\"not found\"}", 404);
}

// A change that the store could not keep: it is not acknowledged.
inline HttpReply notSaved()
{
    return HttpReply::json("{\"result\":\"fail\",\"message\":\"the change could not be saved\"}", 500);
}

// The sync API's answer to a request without a valid sign-in.
inline HttpReply expired()
{
    return HttpReply::json("{\"result\":\"fail\",\"message\":\"login required\"}", 401);
}

inline HttpReply refusal(CloudDisk::Refusal why)
{
    switch (why) {
    case CloudDisk::Refusal::None:
        return okReply();
    case CloudDisk::Refusal::NotFound:
        return notFound();
    case CloudDisk::Refusal::NotAFolder:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"the target is not a folder\"}", 409);
    case CloudDisk::Refusal::NameTaken:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"the name exists already\"}", 409);
    case CloudDisk::Refusal::IntoItself:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"a folder cannot go into itself\"}", 409);
    case CloudDisk::Refusal::BadName:
        return HttpReply::json("{\"result\":\"fail\",\"message\":\"the name is not allowed\"}", 400);
    }
    return notFound();
}

// The file servers answer in X- headers; the status line is always 200.
inline HttpReply transferAnswer(int code)
{
    HttpReply reply;
    reply.header("X-CODE", QByteArray::number(code));
    reply.header("X-DESC", code == 200 ? "OK" : "FAIL");
    return reply;
}

inline HttpReply webPage(const QString &path)
{
    const QByteArray title = "TavoCloud local cloud";
    const QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>"
                            "<body><h1>" + title + "</h1><p>"
                            + path.toHtmlEscaped().toUtf8()
                            + "</p><p>This page stands in for the service's web site.</p></body></html>";
    return HttpReply::text(body, "text/html; charset=utf-8");
}

inline QByteArray outcome(const QString &id, bool ok)
{
    if (id.isEmpty())
        return "400 no id";
    return ok ? QByteArray("200 OK") : QByteArray("404 wrong id or password");
}

inline bool isTransfer(const QString &path)
{
    return path.startsWith(QLatin1String("/file/d/")) || path.startsWith(QLatin1String("/file/u/"));
}

// Paths open without a sign-in: the web host's side endpoints and the
// update check, which runs before any sign-in and tells nothing about a disk.
inline bool isPublic(const QString &path)
{
    return path == QLatin1String("/info/host") || path == QLatin1String("/disk/api/1/version")
           || path.startsWith(QLatin1String("/runcel/")) || path.startsWith(QLatin1String("/ostra.front/"));
}

inline bool needsSession(const QString &path)
{
    return !isPublic(path) && (path.startsWith(QLatin1String("/disk/")) || path.startsWith(QLatin1String("/file/")));
}

} // namespace CloudAnswers
