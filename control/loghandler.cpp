/*
 * Routes every toolkit message into one log file per day. logMessageHandler drops a message whose
 * level, from logLevelOf, is below the atomic current level. Otherwise it takes one process-wide
 * lock, opens the file for today's date, appends the line that formatLogLine builds and closes the
 * file again. A thread-local flag drops any message raised on a thread that is already inside the
 * handler.
 */
#include "control/loghandler.h"

#include "common/utility.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace {

std::atomic_int currentLevel{1};
QMutex fileMutex;
// Per thread, so a message logged from inside the handler returns at once instead of locking the
// non-recursive fileMutex a second time on the same thread.
thread_local bool writing = false;

const char *wordFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return " Debug: ";
    case QtWarningMsg:
    case QtInfoMsg:
        return " Info: ";
    case QtCriticalMsg:
        return " Critical: ";
    case QtFatalMsg:
        return " Fatal: ";
    }
    // A value outside the named cases gets no word, so formatLogLine returns an empty line.
    return nullptr;
}

} // namespace

void installLogHandler()
{
    qInstallMessageHandler(logMessageHandler);
}

void setLogLevel(int level)
{
    currentLevel.store(level);
}

int logLevel()
{
    return currentLevel.load();
}

int logLevelFromSetting(const QString &text)
{
    bool ok = false;
    const int level = text.trimmed().toInt(&ok, 10);
    // " 3 " gives 3; "abc" or an empty text gives 0, which lets every message through.
    return ok ? level : 0;
}

int logLevelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtWarningMsg:
    case QtInfoMsg:
        return 1;
    case QtCriticalMsg:
        return 2;
    case QtFatalMsg:
        return 3;
    }
    // Above every named level, so such a message passes any level from 0 to 4.
    return 4;
}

QString logFileName(const QDate &date)
{
    return QStringLiteral("log_") + QString::fromLatin1(kProgramVersion) + QLatin1Char('_')
           + date.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}

QString logFilePath(const QDate &date)
{
    return joinPath(appDataPath(), logFileName(date));
}

QByteArray formatLogLine(QtMsgType type, const QTime &time, const QString &message)
{
    const char *word = wordFor(type);
    if (!word)
        return QByteArray();
    QByteArray line = time.toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();
    line += word;
    line += message.toUtf8();
    line += '\n';
    return line;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Example: at level 1 a debug message (0 < 1) is dropped, and a warning (1) is written.
    if (logLevelOf(type) < logLevel() || writing)
        return;
    writing = true;
    {
        QMutexLocker locker(&fileMutex);
        // The date of the name and the time of the line are read apart: a
        // line written at midnight may carry the new day's time.
        QFile file(logFilePath(QDate::currentDate()));
        // If the file cannot be opened, the line is lost without any report.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(formatLogLine(type, QTime::currentTime(), message));
            file.close();
        }
    }
    writing = false;
}
