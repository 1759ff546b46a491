#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>
#include <QtGlobal>

// The client's log file: every message of every thread whose level is at
// least the log level goes, one line each, to "log_1.1.0.45_<yyyyMMdd>.txt"
// in the data folder. Levels: 0 debug, 1 warning (and the toolkit's info
// messages, which the file calls "Info" like warnings), 2 critical, 3 fatal.
// Lines end in "\n" alone: nothing that reads the file needs "\r\n".
//
// The handler serialises the writers with one lock and opens, appends to and
// closes the file for every message, so a crash loses nothing written.
// Failures of the file are silent; a message logged while a message is being
// written on the same thread (by the data-folder helpers) is dropped.

// Installs logMessageHandler as the toolkit's message handler.
void installLogHandler();
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The level below which messages are dropped; 1 until set.
void setLogLevel(int level);
int logLevel();
// The setting "LogLevel" as a level: a decimal number, anything else 0.
int logLevelFromSetting(const QString &text);

// The file of a day, and its path in the data folder.
QString logFileName(const QDate &date);
QString logFilePath(const QDate &date);
// The line for one message, "hh:mm:ss.zzz Info: text\n"; empty for a type
// that is not written.
QByteArray formatLogLine(QtMsgType type, const QTime &time, const QString &message);
// The level of a message type (info counts as a warning).
int logLevelOf(QtMsgType type);
