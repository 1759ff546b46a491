/*
 * Checks the client's log handler: how a level setting is read, which message types each level
 * lets through, the dated file name and path, the exact line layout, appending to today's file,
 * and whole lines when several threads write at once. Tests that write install logMessageHandler
 * only around their own logging and then read back the file for the current date. cleanup deletes
 * that file and sets the level back to 1 after every test and every data row, so each one starts
 * with no file and the default level.
 */
#include "control/loghandler.h"

#include "support/testenvironment.h"

#include <QFile>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

class TestLogHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void levelFromSetting_data();
    void levelFromSetting();
    void filter_data();
    void filter();
    void fileName();
    void lineFormat_data();
    void lineFormat();
    void warningAppendsOneLine();
    void threadsWriteWholeLines();

private:
    // Logs through the client's handler only, then puts QTest's back.
    static void logWithHandler(const std::function<void()> &log)
    {
        // Swapping in the client's handler makes the messages reach the log file; the previous
        // handler is put back so QTest's own messages after this go where they went before.
        const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
        log();
        qInstallMessageHandler(previous);
    }
    static QByteArray todaysLog()
    {
        QFile file(logFilePath(QDate::currentDate()));
        // A file that does not exist or cannot be opened reads as empty, so a search for a line in
        // it simply finds nothing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestLogHandler::cleanup()
{
    // The filter rows all log the same text, so a file left over from an earlier row would make a
    // later row that expects nothing written fail.
    QFile::remove(logFilePath(QDate::currentDate()));
    setLogLevel(1);
}

void TestLogHandler::levelFromSetting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::newRow("default 1") << "1" << 1;
    QTest::newRow("0 writes debug lines") << "0" << 0;
    QTest::newRow("2 keeps critical and fatal") << "2" << 2;
    // Text that is not a number falls to 0, the level that writes debug lines, and so does empty
    // text.
    QTest::newRow("not a number gives 0") << "verbose" << 0;
    QTest::newRow("empty gives 0") << "" << 0;
}

void TestLogHandler::levelFromSetting()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QCOMPARE(logLevelFromSetting(text), level);
}

void TestLogHandler::filter_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("written");
    // Level 0 keeps every type, 1 drops only debug, and 2 keeps only critical and fatal; info is
    // filtered the same way as a warning.
    QTest::newRow("debug dropped at 1") << 1 << int(QtDebugMsg) << false;
    QTest::newRow("warning kept at 1") << 1 << int(QtWarningMsg) << true;
    QTest::newRow("info counts as a warning") << 1 << int(QtInfoMsg) << true;
    QTest::newRow("debug kept at 0") << 0 << int(QtDebugMsg) << true;
    QTest::newRow("warning dropped at 2") << 2 << int(QtWarningMsg) << false;
    QTest::newRow("info dropped at 2") << 2 << int(QtInfoMsg) << false;
    QTest::newRow("critical kept at 2") << 2 << int(QtCriticalMsg) << true;
}

void TestLogHandler::filter()
{
    QFETCH(int, level);
    QFETCH(int, type);
    QFETCH(bool, written);
    setLogLevel(level);
    // Each row picks the matching macro so the handler sees the real message type; any type not
    // listed goes out as critical.
    logWithHandler([type] {
        switch (type) {
        case QtDebugMsg:
            qDebug("filtered line");
            break;
        case QtInfoMsg:
            qInfo("filtered line");
            break;
        case QtWarningMsg:
            qWarning("filtered line");
            break;
        default:
            qCritical("filtered line");
            break;
        }
    });
    QCOMPARE(todaysLog().contains("filtered line"), written);
}

void TestLogHandler::fileName()
{
    // The date part is year, month and day with zero padding, so month 3 and day 7 become 0307;
    // the path puts the name in the test environment's app data folder.
    QCOMPARE(logFileName(QDate(2026, 3, 7)), QStringLiteral("log_1.1.0.45_20260307.txt"));
    QCOMPARE(QFileInfo(logFilePath(QDate(2026, 3, 7))).absoluteFilePath(),
             TestEnvironment::instance()->appDataFolder() + QStringLiteral("/log_1.1.0.45_20260307.txt"));
}

void TestLogHandler::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("line");
    // The time is hh:mm:ss.zzz, so 9:05:01 with 7 ms gives 09:05:01.007; warnings are labelled
    // Info like info messages, the text is kept as given with its non-ASCII characters, and each
    // line ends in a bare newline.
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("09:05:01.007 Debug: 한글 text\n");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("09:05:01.007 Info: 한글 text\n");
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("09:05:01.007 Info: 한글 text\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("09:05:01.007 Critical: 한글 text\n");
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("09:05:01.007 Fatal: 한글 text\n");
}

void TestLogHandler::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QByteArray, line);
    QCOMPARE(formatLogLine(QtMsgType(type), QTime(9, 5, 1, 7), QStringLiteral("한글 text")), line);
}

void TestLogHandler::warningAppendsOneLine()
{
    // cleanup removed today's file, so the first message must create it.
    QVERIFY(!QFile::exists(logFilePath(QDate::currentDate())));
    logWithHandler([] { qWarning("main start"); });
    const QByteArray content = todaysLog();
    QVERIFY2(content.endsWith(" Info: main start\n"), content.constData());
    QCOMPARE(content.count('\n'), 1);
    QVERIFY(!content.contains('\r'));
    // The first 12 bytes are the time stamp: 8 for hh:mm:ss, the dot, and 3 for milliseconds.
    QVERIFY(QTime::fromString(QString::fromLatin1(content.left(12)), QStringLiteral("hh:mm:ss.zzz")).isValid());

    logWithHandler([] { qWarning("second"); });
    // The second message adds a line instead of replacing the file.
    QCOMPARE(todaysLog().count('\n'), 2);
}

void TestLogHandler::threadsWriteWholeLines()
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Four threads log 200 lines each through the same handler at the same time.
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < kLines; ++i)
                qWarning("thread %d line %d with some text to make it longer", t, i);
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    qInstallMessageHandler(previous);

    const QList<QByteArray> lines = todaysLog().split('\n');
    // 800 lines, each ending in a newline, split into 801 pieces.
    QCOMPARE(lines.size(), kThreads * kLines + 1);   // the last piece is empty
    // Each line must end in the fixed tail; if two writes were mixed into one line, at least one
    // piece would not.
    for (int i = 0; i < kThreads * kLines; ++i)
        QVERIFY2(lines.at(i).endsWith("with some text to make it longer"), lines.at(i).constData());
}

TAVO_TEST_MAIN(TestLogHandler)
#include "tst_loghandler.moc"
