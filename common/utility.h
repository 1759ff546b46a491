#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

class QFile;
class QNetworkCookieJar;

// Stateless helpers shared by the three programs: paths, the data folder,
// small file operations, names, versions and the overlay letters.

extern const char *const kProgramVersion;   // "1.1.0.45"

QString joinPath(const QString &a, const QString &b);
QString appDataPath();
QString userAgent();

bool existsPath(const QString &path);
bool existsPath(const QFileInfo &info);
bool setModifiedTime(const QString &path, const QDateTime &time);
bool writeTextFile(const QString &path, const QString &text);
bool readTextFile(const QString &path, QString &out);
bool hasFreeSpace(const QString &path, qint64 bytes);
bool isFixedDrive(const QString &path);

int compareVersion(const QString &a, const QString &b);
bool isValidFileName(const QString &name);
QString toValidFileName(const QString &name);

QString cookieValue(QNetworkCookieJar *jar, const QString &url, const QString &name);
QByteArray fileSha1(const QString &path);
// Reads through fd from now on (closed with file); false, fd closed, when
// file cannot take it or fd is -1.
bool adoptForReading(QFile &file, int fd);
char statusLetter(int status);
void sleepMs(int ms);
QString redecodeAsUtf8(const QString &text);
