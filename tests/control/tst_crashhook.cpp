/*
 * Tests the crash hook at three levels: the number formatting helpers in platform, BreakpadQt's
 * settings (reporter and dump paths, product text and the reporter's argument list), and a real
 * crash of the helper program tavo_crashchild. runChild starts that child with a dump folder, a
 * reporter path and the kind of crash, and reads the dump id it prints to standard output.
 * crashStartsTheReporter puts a shell script in the reporter's place that writes down its
 * arguments, then checks them and the dump file's text. BreakpadQt is one shared instance, so
 * settings made in one test function stay for later ones.
 */
#include "control/breakpadqt.h"

#include "platform/crashhandler.h"
#include "support/logcapture.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

class TestCrashHook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void hexAndCodes_data();
    void hexAndCodes();
    void relativePathsBelowTheProgram();
    void absoluteDumpPathIsMadeAndNotLogged();
    void tooLongTextIsRefused();
    void reporterArguments();
    void crashStartsTheReporter_data();
    void crashStartsTheReporter();
    void missingReporterIsReported();

private:
    // The child lies next to the test program; initTestCase fails at once if it is not there or
    // not executable.
    QString child() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/tavo_crashchild"); }
    // Runs the crashing child; its standard output (the dump id) and error.
    bool runChild(const QString &dumpFolder, const QString &reporter, const QString &how,
                  const QString &record, QByteArray &out, QByteArray &error);
};

void TestCrashHook::initTestCase()
{
    QVERIFY2(QFileInfo(child()).isExecutable(), qPrintable(child()));
}

void TestCrashHook::hexAndCodes_data()
{
    // Each signal maps to one code; SIGSEGV and SIGBUS share the same one.
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("SIGSEGV") << SIGSEGV << QByteArray("c0000005");
    QTest::newRow("SIGBUS") << SIGBUS << QByteArray("c0000005");
    QTest::newRow("SIGILL") << SIGILL << QByteArray("c000001d");
    QTest::newRow("SIGFPE") << SIGFPE << QByteArray("c0000094");
    QTest::newRow("SIGABRT") << SIGABRT << QByteArray("40000015");
}

void TestCrashHook::hexAndCodes()
{
    QFETCH(int, signal);
    QFETCH(QByteArray, code);
    char text[32];
    // formatHex returns a nonzero length on success and writes lowercase digits with no leading
    // zeros, so 0x0040f00a gives "40f00a".
    QVERIFY(platform::formatHex(text, sizeof text, platform::exceptionCodeForSignal(signal)) > 0);
    QCOMPARE(QByteArray(text), code);

    // The comma operator runs the formatter first and then reads text.
    QCOMPARE((platform::formatHex(text, sizeof text, 0), QByteArray(text)), QByteArray("0"));
    QCOMPARE((platform::formatHex(text, sizeof text, 0x0040f00a), QByteArray(text)), QByteArray("40f00a"));
    // "abc" needs three digits plus the NUL, four bytes, so a three-byte buffer makes it return 0.
    QCOMPARE(platform::formatHex(text, 3, 0xabc), std::size_t(0));   // no room for the NUL
    QCOMPARE((platform::formatDecimal(text, sizeof text, -42), QByteArray(text)), QByteArray("-42"));
}

void TestCrashHook::relativePathsBelowTheProgram()
{
    LogCapture log;
    BreakpadQt *hook = BreakpadQt::instance();
    const QString program = QCoreApplication::applicationDirPath();
    // A bare name is placed in the program's folder, and the change is logged once.
    hook->setReporter(QStringLiteral("Crashwick"));
    QCOMPARE(hook->reporterPath(), program + QStringLiteral("/Crashwick"));
    QCOMPARE(log.linesContaining(QStringLiteral("BreakpadQt: setReporter: Crashwick -> ")).size(), 1);

    // The process id keeps parallel runs apart; the folder lies below the program, so it is
    // removed at the end.
    const QString relative = QStringLiteral("crashhook-dumps-%1").arg(QCoreApplication::applicationPid());
    hook->setDumpPath(relative);
    QCOMPARE(hook->dumpPath(), program + QLatin1Char('/') + relative);
    // setDumpPath creates the folder as well as storing it.
    QVERIFY(QFileInfo(hook->dumpPath()).isDir());
    QCOMPARE(log.linesContaining(QStringLiteral("BreakpadQt: setDumpPath: ") + relative).size(), 1);
    QDir(hook->dumpPath()).removeRecursively();
}

void TestCrashHook::absoluteDumpPathIsMadeAndNotLogged()
{
    LogCapture log;
    BreakpadQt *hook = BreakpadQt::instance();
    const QString folder = TestEnvironment::instance()->root() + QStringLiteral("/dumps/deeper");
    // Kept to show that pointing at a new folder gives a new dump id.
    const QString before = hook->dumpId();
    hook->setDumpPath(folder);
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(hook->dumpPath(), folder);
    QVERIFY(!hook->dumpId().isEmpty());
    QVERIFY(hook->dumpId() != before);   // a new folder gets a new dump id
    // Unlike the relative path in relativePathsBelowTheProgram, setting an absolute path writes no
    // log line.
    QVERIFY(log.linesContaining(QStringLiteral("setDumpPath")).isEmpty());
}

void TestCrashHook::tooLongTextIsRefused()
{
    BreakpadQt *hook = BreakpadQt::instance();
    hook->setProductName(QStringLiteral("TavoCloud"));
    // One byte over kMaxTextBytes is refused and "TavoCloud" stays; exactly kMaxTextBytes is
    // accepted. 'n' is one byte, so characters equal bytes here.
    hook->setProductName(QString(BreakpadQt::kMaxTextBytes + 1, QLatin1Char('n')));
    QCOMPARE(hook->reporterArguments(QString(), QString()).last(), QStringLiteral("TavoCloud"));
    const QString longest(BreakpadQt::kMaxTextBytes, QLatin1Char('n'));
    hook->setProductName(longest);
    QCOMPARE(hook->reporterArguments(QString(), QString()).last(), longest);
}

void TestCrashHook::reporterArguments()
{
    BreakpadQt *hook = BreakpadQt::instance();
    const QString folder = TestEnvironment::instance()->root() + QStringLiteral("/dumps");
    hook->setDumpPath(folder);
    hook->setProductName(QStringLiteral("TavoCloud"));
    hook->setProductVersion(QStringLiteral("1.1.0.45"));
    hook->setServerUrl(QStringLiteral("http://crash.tavo.test:8082/"));
    // Switches come in pairs with their values, "/N" and the product name last. The dump path
    // joins folder and id with "//", and /C and /S add "analyze/..." to the server URL, which
    // already ends in "/".
    const QStringList expected = {
        "/V", "1.1.0.45", "/A", "7f001234", "/E", "c0000005",
        "/D", folder + "//" + hook->dumpId() + ".dmp",
        "/C", "http://crash.tavo.test:8082/analyze/CheckServerState.do",
        "/S", "http://crash.tavo.test:8082/analyze/CrashdumpFileUpload.do",
        "/N", "TavoCloud"};
    QCOMPARE(hook->reporterArguments(QStringLiteral("7f001234"), QStringLiteral("c0000005")), expected);
}

bool TestCrashHook::runChild(const QString &dumpFolder, const QString &reporter, const QString &how,
                             const QString &record, QByteArray &out, QByteArray &error)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVO_RECORD"), record);
    // In a sanitizer build the crash signals stay ours, as in a release build.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Existing sanitizer options are kept and these appended after ":", so the sanitizer leaves
    // the crash signals to the hook.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':'))
                           + QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"));
    process.setProcessEnvironment(environment);
    process.start(child(), {dumpFolder, reporter, how});
    // A timeout returns false, and so does a normal exit: only a crashed child counts as success.
    if (!process.waitForFinished(60000))
        return false;
    out = process.readAllStandardOutput().trimmed();
    error = process.readAllStandardError();
    return process.exitStatus() == QProcess::CrashExit;
}

void TestCrashHook::crashStartsTheReporter_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("code");
    QTest::newRow("null pointer") << "null" << "c0000005";
    QTest::newRow("abort") << "abort" << "40000015";
    QTest::newRow("stack overflow on a worker thread") << "overflow" << "c0000005";
}

void TestCrashHook::crashStartsTheReporter()
{
    QFETCH(QString, how);
    QFETCH(QString, code);
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("crash-") + how);
    const QString record = folder + QStringLiteral("/arguments.txt");
    // A reporter that writes down its arguments, one a line.
    const QString reporter = folder + QStringLiteral("/Crashwick");
    {
        QFile script(reporter);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes $0 and each argument on its own line to a ".part" file, then renames
        // it, so the record appears only when complete and the wait below never reads half a file.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TAVO_RECORD.part\"\n"
                     "mv \"$TAVO_RECORD.part\" \"$TAVO_RECORD\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QString dumps = folder + QStringLiteral("/dumps");
    QByteArray out, error;
    QVERIFY2(runChild(dumps, reporter, how, record, out, error), error.constData());
    const QString id = QString::fromLatin1(out);
    // The dump id is 36 characters of lowercase hex digits and hyphens.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$")).match(id).hasMatch(), out.constData());

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The final newline leaves one empty piece; the 15 lines are the script's own path plus seven
    // switch and value pairs.
    QCOMPARE(arguments.takeLast(), QString());
    QCOMPARE(arguments.size(), 15);
    QCOMPARE(arguments.takeFirst(), reporter);
    // After the script path is taken off, index 3 follows "/V", the version and "/A"; the address
    // must have no leading zero.
    const QString address = arguments.at(3);
    QVERIFY2(QRegularExpression(QStringLiteral("^[1-9a-f][0-9a-f]*$")).match(address).hasMatch(), qPrintable(address));
    const QStringList expected = {
        "/V", "1.1.0.45", "/A", address, "/E", code,
        "/D", dumps + "//" + id + ".dmp",
        "/C", "http://crash.tavo.test:8082/analyze/CheckServerState.do",
        "/S", "http://crash.tavo.test:8082/analyze/CrashdumpFileUpload.do",
        "/N", "TavoCloud"};
    QCOMPARE(arguments, expected);

    // The dump is id plus ".dmp" in the dump folder, read here with a single slash.
    QFile dump(dumps + QLatin1Char('/') + id + QStringLiteral(".dmp"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray content = dump.readAll();
    QVERIFY(content.startsWith("TavoCloud crash dump\nsignal: "));
    QVERIFY2(content.contains("\ninstruction address: 0x" + address.toLatin1() + "\n"), content.left(300).constData());
    QVERIFY(content.contains("\ncode: " + code.toLatin1() + "\n"));
    QVERIFY(content.contains("\nbacktrace:\n"));
    QVERIFY(content.contains("\nmemory map:\n"));
    QVERIFY(content.contains("tavo_crashchild"));
    // Only the null pointer crash has a known fault address, zero.
    if (how == QLatin1String("null"))
        QVERIFY(content.contains("\nfault address: 0x0\n"));
}

void TestCrashHook::missingReporterIsReported()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("crash-missing"));
    QByteArray out, error;
    // The reporter path does not exist: the child must still crash, name the failure on standard
    // error and leave a dump under the printed id.
    QVERIFY2(runChild(folder, folder + QStringLiteral("/NoSuchReporter"), QStringLiteral("null"),
                      folder + QStringLiteral("/unused"), out, error),
             error.constData());
    QVERIFY2(error.contains("Last Error : 2"), error.constData());
    QVERIFY(error.contains("알 수 없는 오류가 발생하여 프로그램을 종료 합니다."));
    QVERIFY(QFile::exists(folder + QLatin1Char('/') + QString::fromLatin1(out) + QStringLiteral(".dmp")));
}

TAVO_TEST_MAIN(TestCrashHook)
#include "tst_crashhook.moc"
