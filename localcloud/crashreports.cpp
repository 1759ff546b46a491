/*
 * Takes crash reports sent to the two crash addresses and keeps each in a folder of its own. For
 * an upload, head() checks the announced length and how many bodies are held, then gives a
 * CrashUploadSink that buffers the body. The sink's finish(), or answer() when no sink was made,
 * passes the whole body to store(). store() parses a URL-encoded or multipart form into the known
 * text fields and at most one dump, and keep() writes them to disk. The bodies counter is shared:
 * head() raises it once per sink and the sink's destructor lowers it, so no more than kMaxAtOnce
 * bodies are held.
 */
#include "localcloud/crashreports.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char CrashReports::kFolder[] = "crashreports";
const char CrashReports::kCheckPath[] = "/analyze/CheckServerState.do";
const char CrashReports::kUploadPath[] = "/analyze/CrashdumpFileUpload.do";

namespace {

const QStringList kFields{QStringLiteral("client"), QStringLiteral("version"), QStringLiteral("address"),
                          QStringLiteral("code")};
const char kDumpField[] = "upload_file_minidump";

// Makes the folder owner-only; when it already exists, chmod resets it to 0700. On false, errno is
// left for the caller's message.
bool makePrivateFolder(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), S_IRWXU) == 0
           || (errno == EEXIST && ::chmod(QFile::encodeName(path).constData(), S_IRWXU) == 0);
}

// O_EXCL refuses a path that already exists and O_NOFOLLOW refuses a symlink, so only a file this
// call creates is written. Interrupted writes are retried and short writes go on from where they
// stopped.
bool writeNew(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        data += written;
        left -= written;
    }
    // The bytes reach the disk before true is returned; a failed sync or close removes the file,
    // so a file is left only when it is whole.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

// A parameter such as name="x" of a Content-Disposition line; the reporter
// writes the values in double quotes, without escapes.
std::optional<QByteArray> dispositionValue(const QByteArray &line, const QByteArray &parameter)
{
    const QByteArray key = parameter + "=\"";
    int at = 0;
    // A match counts only at the line's start or after a blank or ';'. In `form-data;
    // filename="b"; name="a"`, the search for `name="` first hits inside `filename`, which is
    // skipped, and then finds `a`. An empty line yields nullopt.
    while ((at = line.indexOf(key, at)) >= 0) {
        if (at == 0 || line.at(at - 1) == ' ' || line.at(at - 1) == ';')
            break;
        at += key.size();
    }
    if (at < 0)
        return std::nullopt;
    const int from = at + key.size();
    const int end = line.indexOf('"', from);
    if (end < 0)
        return std::nullopt;
    return line.mid(from, end - from);
}

// For `multipart/form-data; boundary="xyz"; charset=x` this gives xyz. A boundary longer than 200
// bytes comes back empty, which store() answers with 400.
QByteArray boundaryOf(const QByteArray &contentType)
{
    const QByteArray key = "boundary=";
    const int at = contentType.indexOf(key);
    if (at < 0)
        return QByteArray();
    QByteArray boundary = contentType.mid(at + key.size());
    const int end = boundary.indexOf(';');
    if (end >= 0)
        boundary.truncate(end);
    boundary = boundary.trimmed();
    if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    return boundary.size() <= 200 ? boundary : QByteArray();
}

QString fieldText(const QByteArray &value)
{
    return QString::fromUtf8(value.left(CrashReports::kMaxField));
}

} // namespace

// An upload's body, in memory up to its bound; a larger one is read on and
// dropped, and answered 413.
class CrashUploadSink : public HttpBodySink
{
public:
    explicit CrashUploadSink(CrashReports *reports) : reports(reports) {}
    // head() raised bodies before making this sink, so each sink lowers it exactly once.
    ~CrashUploadSink() override { reports->bodies.fetch_sub(1); }

    bool write(const char *data, size_t size) override
    {
        // Past kMaxBody the bytes held so far are freed. After a false, the server reads the rest
        // of the body and drops it, and finish() answers 413.
        if (qint64(body.size()) + qint64(size) > CrashReports::kMaxBody) {
            tooLarge = true;
            body.clear();
            return false;
        }
        body.append(data, qsizetype(size));
        return true;
    }
    HttpReply finish(const HttpRequest &request) override
    {
        if (tooLarge)
            return HttpReply::text("request body too large\n", "text/plain; charset=utf-8", 413);
        return reports->store(request, body);
    }

private:
    CrashReports *reports;
    QByteArray body;
    bool tooLarge = false;
};

CrashReports::CrashReports(QString dataFolder) : folder(std::move(dataFolder) + QLatin1Char('/') + QLatin1String(kFolder))
{
}

bool CrashReports::handles(const QString &path)
{
    return path == QLatin1String(kCheckPath) || path == QLatin1String(kUploadPath);
}

std::optional<HttpReply> CrashReports::head(const HttpRequest &request, std::unique_ptr<HttpBodySink> &sink)
{
    // Only a POST to the upload address gets a sink; anything else is left to answer(). A missing
    // or unreadable length passes here, and the sink enforces the bound instead.
    if (request.path != QLatin1String(kUploadPath) || request.method != "POST")
        return std::nullopt;
    bool known = false;
    const qint64 length = request.header("content-length").toLongLong(&known);
    if (known && length > kMaxBody)
        return HttpReply::text("request body too large\n", "text/plain; charset=utf-8", 413);
    // The slot is reserved before it is checked. With four bodies in flight, a fifth sees 4, gives
    // the slot back and gets 503.
    if (bodies.fetch_add(1) >= kMaxAtOnce) {
        bodies.fetch_sub(1);
        return HttpReply::text("busy, try again\n", "text/plain; charset=utf-8", 503);
    }
    sink = std::make_unique<CrashUploadSink>(this);
    return std::nullopt;
}

HttpReply CrashReports::answer(const HttpRequest &request) const
{
    if (request.path == QLatin1String(kCheckPath)) {
        if (request.method != "GET")
            return HttpReply::text("method not allowed\n", "text/plain; charset=utf-8", 405);
        return HttpReply::text("OK");   // every dump is wanted here
    }
    if (request.method != "POST")
        return HttpReply::text("method not allowed\n", "text/plain; charset=utf-8", 405);
    return store(request, request.body);   // no sink was made: an empty body
}

QString CrashReports::dumpFileName(const QByteArray &sent)
{
    // The first character cannot be '.', so neither a hidden name nor ".." gets through. Bytes
    // outside ASCII fail the pattern after the Latin-1 conversion, and "report.json" is refused so
    // the dump can never replace the record.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    const QString name = QString::fromLatin1(sent);
    if (!sent.isEmpty() && plain.match(name).hasMatch() && name != QLatin1String("report.json"))
        return name;
    return QStringLiteral("minidump.dmp");
}

HttpReply CrashReports::store(const HttpRequest &request, const QByteArray &body) const
{
    const QByteArray type = request.header("content-type");
    QMap<QString, QString> fields;
    std::optional<QByteArray> dumpName;
    QByteArray dump;
    // Only the names in kFields are kept; each value is fully decoded and then cut to kMaxField
    // bytes.
    if (type.startsWith("application/x-www-form-urlencoded")) {
        const QUrlQuery form(QString::fromUtf8(body));
        for (const QString &name : kFields) {
            if (form.hasQueryItem(name))
                fields.insert(name, fieldText(form.queryItemValue(name, QUrl::FullyDecoded).toUtf8()));
        }
    } else if (type.startsWith("multipart/form-data")) {
        const QByteArray boundary = boundaryOf(type);
        if (boundary.isEmpty())
            return HttpReply::text("no boundary\n", "text/plain; charset=utf-8", 400);
        const QByteArray delimiter = "--" + boundary;
        // Parts lie between "--B" lines; the body ends with "--B--".
        int at = body.startsWith(delimiter) ? 0 : body.indexOf("\r\n" + delimiter);
        if (at < 0)
            return HttpReply::text("no parts\n", "text/plain; charset=utf-8", 400);
        at = body.indexOf(delimiter, at) + delimiter.size();
        // A CRLF after a delimiter means another part follows. A part's head ends at its first
        // blank line, and its content runs to the CRLF before the next delimiter. A head that
        // reaches past that delimiter is refused.
        while (body.mid(at, 2) == "\r\n") {
            const int headEnd = body.indexOf("\r\n\r\n", at + 2);
            const int next = body.indexOf("\r\n" + delimiter, at + 2);
            if (headEnd < 0 || next < 0 || headEnd > next)
                return HttpReply::text("a part does not parse\n", "text/plain; charset=utf-8", 400);
            QByteArray disposition;
            // Splitting on '\n' and trimming drops each line's '\r'; the last Content-Disposition
            // line wins.
            for (const QByteArray &line : body.mid(at + 2, headEnd - at - 2).split('\n')) {
                const QByteArray trimmed = line.trimmed();
                if (trimmed.toLower().startsWith("content-disposition:"))
                    disposition = trimmed;
            }
            const QByteArray content = body.mid(headEnd + 4, next - headEnd - 4);
            const std::optional<QByteArray> name = dispositionValue(disposition, "name");
            const std::optional<QByteArray> fileName = dispositionValue(disposition, "filename");
            // Only the first part named upload_file_minidump that carries a filename becomes the
            // dump. A text field counts only without a filename, and a later duplicate replaces
            // the earlier one.
            if (name && *name == kDumpField && fileName && !dumpName) {
                dumpName = *fileName;
                dump = content;
            } else if (name && kFields.contains(QString::fromLatin1(*name)) && !fileName) {
                fields.insert(QString::fromLatin1(*name), fieldText(content));
            }
            // next points at the CRLF ahead of the delimiter, so both are skipped.
            at = next + 2 + delimiter.size();
        }
        // After the last delimiter, "--" must close the form.
        if (body.mid(at, 2) != "--")
            return HttpReply::text("the form does not end\n", "text/plain; charset=utf-8", 400);
    } else {
        return HttpReply::text("not a form\n", "text/plain; charset=utf-8", 415);
    }
    if (fields.isEmpty() && !dumpName)
        return HttpReply::text("an empty report\n", "text/plain; charset=utf-8", 400);
    const QString kept = keep(fields, dumpName.value_or(QByteArray()), dump);
    if (kept.isEmpty())
        return HttpReply::text("the report could not be kept\n", "text/plain; charset=utf-8", 500);
    qInfo("crash report kept in %s", qPrintable(kept));
    return HttpReply::text("OK");
}

QString CrashReports::keep(const QMap<QString, QString> &fields, const QByteArray &dumpName,
                           const QByteArray &dump) const
{
    if (!makePrivateFolder(folder)) {
        qWarning("crash reports: cannot create %s: %s", qPrintable(folder), strerror(errno));
        return QString();
    }
    const QDateTime now = QDateTime::currentDateTime();
    QString report;
    // On a name clash mkdir fails with EEXIST, so a fresh random part is drawn, up to 16 times;
    // any other error stops the loop. A random value of 0xa3f1 is padded to `0000a3f1`.
    for (int attempt = 0; attempt < 16 && report.isEmpty(); ++attempt) {
        const QString candidate = folder + QLatin1Char('/') + now.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                                  + QLatin1Char('-')
                                  + QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, QLatin1Char('0'));
        if (::mkdir(QFile::encodeName(candidate).constData(), S_IRWXU) == 0)
            report = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (report.isEmpty()) {
        qWarning("crash reports: cannot create a report folder in %s: %s", qPrintable(folder), strerror(errno));
        return QString();
    }
    QJsonObject record;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.insert(it.key(), it.value());
    record.insert(QStringLiteral("received"), now.toString(Qt::ISODate));
    // There is a dump when the form named one or sent any bytes for it.
    const bool withDump = !dumpName.isEmpty() || !dump.isEmpty();
    const QString name = dumpFileName(dumpName);
    const QString dumpPath = report + QLatin1Char('/') + name;
    const QString recordPath = report + QStringLiteral("/report.json");
    if (withDump) {
        record.insert(QStringLiteral("dump"), name);
        record.insert(QStringLiteral("dumpBytes"), double(dump.size()));
    }
    // A report is kept whole or not at all.
    if ((withDump && !writeNew(dumpPath, dump)) || !writeNew(recordPath, QJsonDocument(record).toJson())) {
        qWarning("crash reports: cannot write into %s: %s", qPrintable(report), strerror(errno));
        ::unlink(QFile::encodeName(dumpPath).constData());
        ::rmdir(QFile::encodeName(report).constData());
        return QString();
    }
    return report;
}
