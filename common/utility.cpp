/*
 * Helpers over Qt and the platform layer that share no state. They cover separator-tolerant path
 * joining and the per-user data folder. Existence, time, space and text-file calls hand native
 * paths to platform functions. The rest are version and file-name checks, cookie lookup and a
 * SHA-1 over regular files only.
 */
#include "common/utility.h"

#include "platform/diskspace.h"
#include "platform/filetimes.h"
#include "platform/pathstatus.h"
#include "platform/regularfile.h"
#include "platform/userfolders.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTextStream>
#include <QThread>
#include <QUrl>

const char *const kProgramVersion = "1.1.0.45";

namespace {

const char kDataFolder[] = "Tavo/TavoCloud";
const char kStatusLetters[] = "GTFDUII";
const int kSha1ReadChunk = 4096;

// In the order the service's own table lists them.
const QChar kForbiddenNameChars[] = {
    QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('*'), QLatin1Char('?'),
    QLatin1Char('"'), QLatin1Char('<'), QLatin1Char('>'), QLatin1Char('|')};

bool isForbiddenNameChar(QChar c)
{
    for (QChar forbidden : kForbiddenNameChars) {
        if (c == forbidden)
            return true;
    }
    return false;
}

} // namespace

QString joinPath(const QString &a, const QString &b)
{
    const bool aEnds = a.endsWith(QLatin1Char('/'));
    const bool bStarts = b.startsWith(QLatin1Char('/'));
    QString result;
    if (aEnds && bStarts)
        result = a.left(a.size() - 1) + b;
    else if (aEnds || bStarts)
        result = a + b;
    else
        result = a + QLatin1Char('/') + b;
    // Trailing slashes are trimmed but a lone "/" stays. "a/" + "/b" gives "a/b", "a" + "b/" gives
    // "a/b", and two empty parts give "/".
    while (result.size() >= 2 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString appDataPath()
{
    const QString location = platform::userDataLocation();
    const QString path = joinPath(location, QString::fromLatin1(kDataFolder));
    platform::makePrivateFolder(path);   // a failure shows at the caller's open
    return path;
}

QString userAgent()
{
    return QStringLiteral("TavoCloud/") + QString::fromLatin1(kProgramVersion);
}

bool existsPath(const QString &path)
{
    int error = 0;
    // The native form is passed, and error receives the platform's error number for the warning
    // below.
    switch (platform::pathState(QDir::toNativeSeparators(path), &error)) {
    case platform::PathState::Exists:
        return true;
    case platform::PathState::Missing:
        return false;
    case platform::PathState::Unknown:
        break;
    }
    // A path we cannot examine is never taken for deleted.
    qWarning("existsPath GetLastError = %d", error);
    return true;
}

bool existsPath(const QFileInfo &info)
{
    return existsPath(info.filePath());
}

bool setModifiedTime(const QString &path, const QDateTime &time)
{
    return platform::setModificationTime(QDir::toNativeSeparators(path), time.toSecsSinceEpoch());
}

bool writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    // A full disk shows only in the stream status or at the final flush.
    if (stream.status() != QTextStream::Ok)
        return false;
    if (!file.flush())
        return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}

bool readTextFile(const QString &path, QString &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    out = stream.readAll();
    return true;
}

bool hasFreeSpace(const QString &path, qint64 bytes)
{
    const qint64 free = platform::freeBytesForUser(QDir::toNativeSeparators(path));
    // A negative count is the platform's failure value and means no room; otherwise a request of 0
    // bytes always fits.
    if (free < 0)
        return false;
    return bytes <= free;
}

bool isFixedDrive(const QString &path)
{
    return platform::isFixedDisk(QDir::toNativeSeparators(path));
}

int compareVersion(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const int l = i < left.size() ? left.at(i).toInt(nullptr, 10) : 0;
        const int r = i < right.size() ? right.at(i).toInt(nullptr, 10) : 0;
        if (l != r)
            return l > r ? 1 : -1;
    }
    return 0;
}

bool isValidFileName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (isForbiddenNameChar(c) || !c.isPrint())
            return false;
        // Only the last character is checked for a dot or space, so "a.b" passes and "a." fails.
        if (i == name.size() - 1 && (c == QLatin1Char('.') || c == QLatin1Char(' ')))
            return false;
    }
    return true;
}

QString toValidFileName(const QString &name)
{
    QString result = name;
    for (QChar &c : result) {
        // Each forbidden or non-printable character becomes '_', so "a:b?" gives "a_b_". A
        // trailing dot or space and an empty name are left as they are.
        if (isForbiddenNameChar(c) || !c.isPrint())
            c = QLatin1Char('_');
    }
    return result;
}

QString cookieValue(QNetworkCookieJar *jar, const QString &url, const QString &name)
{
    if (!jar)
        return QString();
    const QList<QNetworkCookie> cookies = jar->cookiesForUrl(QUrl(url));
    for (const QNetworkCookie &cookie : cookies) {
        // The first cookie with exactly that name wins; no match or a null jar gives an empty
        // string.
        if (QString::fromUtf8(cookie.name().constData()) == name)
            return QString::fromUtf8(cookie.value().constData());
    }
    return QString();
}

bool adoptForReading(QFile &file, int fd)
{
    if (fd < 0)
        return false;
    // On success the QFile owns fd and closes it with itself. On failure fd is closed here, so the
    // caller never closes it.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    platform::closeDescriptor(fd);
    return false;
}

QByteArray fileSha1(const QString &path)
{
    // Only a regular file has content to hash: a named pipe would hold us
    // for ever waiting for a writer, and a device would never end.
    QFile file;
    if (!adoptForReading(file, platform::openRegularFileForReading(path)))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    char buffer[kSha1ReadChunk];
    // Reads 4096-byte chunks until read returns 0 at end of file.
    for (;;) {
        const qint64 read = file.read(buffer, sizeof buffer);
        if (read < 0)
            return QByteArray();   // never the digest of part of a file
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer, read));
    }
    // Returns the raw 20-byte digest; an empty array marks any failure.
    return hash.result();
}

char statusLetter(int status)
{
    const unsigned index = unsigned(status);
    // The cast turns a negative status into a huge index, so anything outside 0..6 gives 'X'.
    // Status 3 gives 'D' and -1 gives 'X'.
    return index < sizeof kStatusLetters - 1 ? kStatusLetters[index] : 'X';
}

void sleepMs(int ms)
{
    QThread::msleep(ulong(ms));
}

QString redecodeAsUtf8(const QString &text)
{
    // Each character is taken as one Latin-1 byte, and the bytes are decoded again as UTF-8.
    const QByteArray bytes = text.toLatin1();
    return QString::fromUtf8(bytes.constData());
}
