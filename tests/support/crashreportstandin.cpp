/*
 * Runs a crash-report server on an HttpStandIn, with a GET route for the server check and a POST
 * route for the upload, and takes uploaded multipart/form-data bodies apart for tests. The
 * constructor installs default replies through the same setters a test calls later. The recorded
 * requests are filtered by the two fixed paths. multipartParts gets its delimiter from boundaryOf
 * and each part from parsePart, and answers an empty list as soon as any step fails.
 */
#include "support/crashreportstandin.h"

#include <QDeadlineTimer>
#include <QTest>

const QString CrashReportStandIn::checkPath = QStringLiteral("/analyze/CheckServerState.do");
const QString CrashReportStandIn::uploadPath = QStringLiteral("/analyze/CrashdumpFileUpload.do");

namespace {

// The value of a parameter such as name="x" in a Content-Disposition line.
bool parameterValue(const QByteArray &line, const QByteArray &parameter, QByteArray &value)
{
    // The leading "; " keeps name from matching inside filename: in form-data; name="dump";
    // filename="a.dmp", the key ; name=" is found only at the first parameter.
    const QByteArray key = "; " + parameter + "=\"";
    const int start = line.indexOf(key);
    if (start < 0)
        return false;
    const int from = start + key.size();
    // The value runs to the next quote, so for name="dump" from points at d, end at the closing
    // quote, and mid gives dump.
    const int end = line.indexOf('"', from);
    if (end < 0)
        return false;
    value = line.mid(from, end - from);
    return true;
}

// The headers run up to the blank line, each as Name: value; the whole part is rejected when a
// header line has no colon or an empty name, or when the disposition is not form-data with a name.
bool parsePart(const QByteArray &raw, CrashReportStandIn::Part &part)
{
    const int headerEnd = raw.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    // Splitting on '\n' leaves a '\r' on each line, which trimmed() removes.
    const QList<QByteArray> lines = raw.left(headerEnd).split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        part.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    const QByteArray disposition = part.header("Content-Disposition");
    if (!disposition.startsWith("form-data") || !parameterValue(disposition, "name", part.name))
        return false;
    // hasFileName tells a text field apart from a file sent with filename="", whose fileName is
    // also empty.
    part.hasFileName = parameterValue(disposition, "filename", part.fileName);
    // The +4 skips the blank line; the caller has already cut off the delimiter, together with the
    // CRLF in front of it.
    part.content = raw.mid(headerEnd + 4);
    return true;
}

} // namespace

// Name comparison ignores case, the first match wins, and an absent header gives an empty array.
QByteArray CrashReportStandIn::Part::header(const QByteArray &headerName) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(headerName, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return QByteArray();
}

CrashReportStandIn::CrashReportStandIn()
{
    setCheckReply(StandInReply::withStatus(200));
    setUploadReply(StandInReply::text("OK"));
}

void CrashReportStandIn::setCheckReply(const StandInReply &reply)
{
    server.on("GET", checkPath, reply);
}

void CrashReportStandIn::setUploadReply(const StandInReply &reply)
{
    server.on("POST", uploadPath, reply);
}

QString CrashReportStandIn::checkAddress() const
{
    return server.url(checkPath).toString();
}

QString CrashReportStandIn::uploadAddress() const
{
    return server.url(uploadPath).toString();
}

QList<StandInRequest> CrashReportStandIn::checks() const
{
    return server.requests(checkPath);
}

QList<StandInRequest> CrashReportStandIn::uploads() const
{
    return server.requests(uploadPath);
}

// Polls every 10 ms with QTest::qWait, which runs the caller's event loop meanwhile. A count of
// zero or less returns true at once; false means the deadline passed with fewer uploads.
bool CrashReportStandIn::waitForUploads(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (uploads().size() < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QByteArray CrashReportStandIn::boundaryOf(const StandInRequest &request)
{
    // The boundary is taken to the end of the header: multipart/form-data; boundary=XyZ gives XyZ.
    const QByteArray type = request.header("Content-Type");
    const QByteArray key = "boundary=";
    const int at = type.indexOf(key);
    if (!type.startsWith("multipart/form-data") || at < 0)
        return QByteArray();
    return type.mid(at + key.size());
}

QList<CrashReportStandIn::Part> CrashReportStandIn::multipartParts(const StandInRequest &request)
{
    const QByteArray boundary = boundaryOf(request);
    const QByteArray &body = request.body;
    const QByteArray first = "--" + boundary + "\r\n";
    const QByteArray next = "\r\n--" + boundary;
    // A body must end with the closing delimiter CRLF--boundary--CRLF, and a boundary must be
    // found; otherwise nothing parses.
    if (boundary.isEmpty() || !body.endsWith("\r\n--" + boundary + "--\r\n"))
        return {};
    QList<Part> parts;
    if (!body.startsWith(first))
        return parts;   // a form without parts, or one that does not parse
    int from = first.size();
    for (;;) {
        // Each part ends at the next CRLF--boundary, so its content carries no trailing CRLF.
        const int end = body.indexOf(next, from);
        if (end < 0)
            return {};
        Part part;
        if (!parsePart(body.mid(from, end - from), part))
            return {};
        parts.append(part);
        const int after = end + next.size();
        // Two dashes after a delimiter mark the closing one, and a CRLF means another part
        // follows; anything else rejects the whole body.
        if (body.mid(after, 2) == "--")
            return parts;
        if (body.mid(after, 2) != "\r\n")
            return {};
        from = after + 2;
    }
}
