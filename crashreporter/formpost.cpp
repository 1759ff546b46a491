#include "crashreporter/formpost.h"

#include "common/networkrequest.h"
#include "common/utility.h"
#include "platform/regularfile.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// A name inside a quoted header parameter. Browsers write a double quote,
// CR and LF this way, and servers read them so; left as they are, a name
// could end the quoted text or the header line and add fields of its own.
QByteArray quotedParameter(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('"', "%22");
    bytes.replace('\r', "%0D");
    bytes.replace('\n', "%0A");
    return '"' + bytes + '"';
}

QByteArray delimiter(const QByteArray &boundary, bool first)
{
    return (first ? QByteArray() : kCrLf) + "--" + boundary + kCrLf;
}

} // namespace

FormPost::FormPost() = default;

void FormPost::addTextField(const QString &name, const QString &value)
{
    m_textNames.append(name);
    m_textValues.append(value);
}

void FormPost::addFileField(const QString &fieldName, const QString &filePath, const QString &mimeType)
{
    // The path comes from the command line: only a regular file is read, so a
    // named pipe cannot hold the reporter and a device cannot fill its memory.
    QByteArray bytes;
    QFile file;
    if (adoptForReading(file, platform::openRegularFileForReading(filePath))) {
        bytes = file.read(kMaxFileFieldBytes + 1);
        if (bytes.size() > kMaxFileFieldBytes) {
            qDebug("FormPost: %s is larger than %lld bytes, sent empty", qUtf8Printable(filePath),
                   static_cast<long long>(kMaxFileFieldBytes));
            bytes.clear();
        }
        file.close();
    } else {
        qDebug("FormPost cannot read %s", qUtf8Printable(filePath));
    }
    addFileField(fieldName, bytes, fileNameOf(filePath), mimeType);
}

void FormPost::addFileField(const QString &fieldName, const QByteArray &bytes, const QString &fileName,
                            const QString &mimeType)
{
    m_fileFieldNames.append(fieldName);
    m_fileNames.append(fileName);
    m_fileMimeTypes.append(mimeType);
    m_fileContents.append(bytes);
}

QString FormPost::fileNameOf(const QString &filePath)
{
    const int slash = filePath.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        return filePath.mid(slash + 1);
    const int backslash = filePath.lastIndexOf(QLatin1Char('\\'));
    if (backslash >= 0)
        return filePath.mid(backslash + 1);
    return filePath;
}

QString FormPost::hostOf(const QString &url)
{
    const int scheme = url.indexOf(QLatin1String("://"));
    QString host = scheme >= 0 ? url.mid(scheme + 3) : url;
    const int end = host.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        host.truncate(end);
    // User and password of an address never go into the Host header.
    const int at = host.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        host.remove(0, at + 1);
    return host;
}

QByteArray FormPost::makeBoundary(qint64 secondsSinceEpoch)
{
    // Seeded with the second, as the server has always seen it: two forms
    // sent in the same second share their boundary.
    QRandomGenerator random{quint32(secondsSinceEpoch)};
    const quint32 r1 = random.generate() >> 1;
    const quint32 r2 = random.generate() >> 1;
    const quint32 r3 = random.generate() >> 1;
    return QByteArray(27, '-') + QByteArray::number(r3) + QByteArray::number(r2) + QByteArray::number(r1);
}

QByteArray FormPost::buildBody(const QByteArray &boundary) const
{
    QByteArray body;
    bool first = true;
    for (int i = 0; i < m_textNames.size(); ++i) {
        body += delimiter(boundary, first);
        first = false;
        body += "Content-Disposition: form-data; name=" + quotedParameter(m_textNames.at(i)) + kCrLf;
        if (m_encoding == QLatin1String("utf-8"))
            body += "Content-Transfer-Encoding: 8bit" + kCrLf;
        body += kCrLf;
        // "ascii" converts with the program's C-string codec, which is UTF-8 too.
        body += m_textValues.at(i).toUtf8();
    }
    for (int i = 0; i < m_fileFieldNames.size(); ++i) {
        body += delimiter(boundary, first);
        first = false;
        body += "Content-Disposition: form-data; name=" + quotedParameter(m_fileFieldNames.at(i))
                + "; filename=" + quotedParameter(m_fileNames.at(i)) + kCrLf;
        body += "Content-Type: " + m_fileMimeTypes.at(i).toUtf8() + kCrLf + kCrLf;
        body += m_fileContents.at(i);
    }
    body += kCrLf + "--" + boundary + "--" + kCrLf;
    return body;
}

void FormPost::clearFields()
{
    m_textNames.clear();
    m_textValues.clear();
    m_fileFieldNames.clear();
    m_fileNames.clear();
    m_fileMimeTypes.clear();
    m_fileContents.clear();
}

QNetworkReply *FormPost::submit(const QString &url)
{
    const QByteArray boundary = makeBoundary(QDateTime::currentSecsSinceEpoch());
    const QByteArray body = buildBody(boundary);
    clearFields();

    // One manager per call, kept until the form goes, so every reply outlives
    // its caller's handlers. Connected first: readData has stored the body
    // before any handler the caller connects to the reply runs.
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &FormPost::readData);

    QNetworkRequest request = makeNetworkRequest(QUrl(url), false);
    request.setRawHeader("Host", hostOf(url).toUtf8());
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent.toUtf8());
    if (!m_referer.isEmpty())
        request.setRawHeader("Referer", m_referer.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    return manager->post(request, body);
}

void FormPost::readData(QNetworkReply *r)
{
    m_replyBody = r->readAll();
}

QByteArray FormPost::replyBody() const
{
    return m_replyBody;
}

QString FormPost::userAgent() const
{
    return m_userAgent;
}

void FormPost::setUserAgent(const QString &userAgent)
{
    m_userAgent = userAgent;
}

QString FormPost::referer() const
{
    return m_referer;
}

void FormPost::setReferer(const QString &referer)
{
    m_referer = referer;
}

QString FormPost::encoding() const
{
    return m_encoding;
}

void FormPost::setEncoding(const QString &encoding)
{
    if (encoding == QLatin1String("utf-8") || encoding == QLatin1String("ascii"))
        m_encoding = encoding;
}
