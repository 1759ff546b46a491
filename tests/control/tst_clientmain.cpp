#include "control/clientmain.h"

#include "support/httpstandin.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

// The client's entry as a program: every case runs the child tavo_entrychild
// (the entry with recording windows) in XDG folders of its own, with every
// server address at a loopback stand-in.
class TestClientMain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // This fails the whole run at once if the child program is not built next to the test binary.
    void initTestCase();
    void init();
    void uninstallerArguments_data();
    void uninstallerArguments();
    void closeWithNothingRunning();
    void laterInstanceForwards();
    void killedFirstInstanceLeavesNothingBehind();
    void closeDuringStartUp();
    void noPrivateRuntimeFolder();
    void startFromAnotherEnvironment_data();
    void startFromAnotherEnvironment();
    void firstInstanceOutOfReach();

private:
    // A child with the case's environment; settings go to its "default.cfg",
    // except "env:NAME=value", which go to its environment, and
    // "unset:NAME", which is taken from it. "%HOME%" in a value is the
    // case's folder.
    std::unique_ptr<QProcess> startChild(const QStringList &arguments, const QStringList &settings = {});
    // This returns -1 when the child does not end within 120 seconds or ends by a crash, a value
    // no row expects, and logs the child's standard error.
    int runChild(const QStringList &arguments, const QStringList &settings = {});
    // Starts the first instance and waits until it has made its window.
    std::unique_ptr<QProcess> startFirst();
    // Output read is added to seen, which persists across calls, so a line read earlier still
    // counts and returns true at once.
    bool waitForLine(QProcess &process, const QByteArray &line, QByteArray &seen);
    QStringList clickValues() const;

    HttpStandIn servers;
    QString home;
    // Raised in each init, giving folders case1, case2 and so on, so no case sees another's lock,
    // socket or config.
    int caseNumber = 0;
};

void TestClientMain::initTestCase()
{
    const QString child = QCoreApplication::applicationDirPath() + QStringLiteral("/tavo_entrychild");
    QVERIFY2(QFileInfo(child).isExecutable(), qPrintable(child));
}

void TestClientMain::init()
{
    // Each case's home holds its own data, config and runtime folders, made on demand by
    // startChild.
    home = TestEnvironment::instance()->makeFolder(QStringLiteral("case%1").arg(++caseNumber));
    servers.clearRequests();
}

std::unique_ptr<QProcess> TestClientMain::startChild(const QStringList &arguments, const QStringList &settings)
{
    const QString data = home + QStringLiteral("/data");
    QDir().mkpath(data + QStringLiteral("/Tavo/TavoCloud"));
    QDir().mkpath(home + QStringLiteral("/config"));
    QDir().mkpath(home + QStringLiteral("/runtime"));
    // The XDG runtime folder is expected to be owned by the user with mode 0700, and Qt checks
    // this when it looks the folder up.
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(data + QStringLiteral("/Tavo/TavoCloud/default.cfg"));
    // The config is written only by the first child of a case. Later children reuse it, so any
    // plain settings they pass are ignored and only their env: and unset: entries take effect.
    if (!QFile::exists(config.fileName()) && config.open(QIODevice::WriteOnly)) {
        const QString http = QStringLiteral("http://") + servers.hostAndPort();
        QStringList lines;
        for (const char *key : {"WebRootUrl", "ClickServerUrl", "AppSiteUrl", "ProductSiteUrl",
                                "OpenCounterServerUrl", "CrashServerUrl", "LogoutServerUrl"})
            lines << QString::fromLatin1(key) + QLatin1Char('=') + http;
        for (const char *key : {"Server", "SyncServer", "UploadServer", "DownloadServer"})
            lines << QString::fromLatin1(key) + QLatin1Char('=') + servers.hostAndPort();
        lines << QStringLiteral("LoginServerUrl=https://") + servers.hostAndPort();
        lines << QStringLiteral("LogLevel=0");
        // Plain settings such as "SyncState=true" are appended after the defaults as written.
        for (const QString &setting : settings) {
            if (!setting.startsWith(QLatin1String("env:")) && !setting.startsWith(QLatin1String("unset:")))
                lines << setting;
        }
        config.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        config.close();
    }
    auto process = std::make_unique<QProcess>();
    // The system environment is the base, and the overrides here point the child at this case's
    // folders and run Qt without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Each setting is copied, so replacing %HOME% leaves the caller's list as it was. The env: and
    // unset: entries are applied after the XDG values, so they can replace or remove them. For
    // example, "env:TMPDIR=%HOME%/tmp" sets TMPDIR to the case's home followed by "/tmp", and
    // everything after the first '=' is the value.
    for (QString setting : settings) {
        setting.replace(QLatin1String("%HOME%"), home);
        if (setting.startsWith(QLatin1String("env:")))
            environment.insert(setting.mid(4).section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        else if (setting.startsWith(QLatin1String("unset:")))
            environment.remove(setting.mid(6));
    }
    process->setProcessEnvironment(environment);
    // The start is not waited on here; callers either wait for the exit or look for output lines.
    process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/tavo_entrychild"), arguments);
    return process;
}

int TestClientMain::runChild(const QStringList &arguments, const QStringList &settings)
{
    std::unique_ptr<QProcess> process = startChild(arguments, settings);
    if (!process->waitForFinished(120000) || process->exitStatus() != QProcess::NormalExit) {
        qWarning("child did not end normally: %s", process->readAllStandardError().constData());
        return -1;
    }
    return process->exitCode();
}

bool TestClientMain::waitForLine(QProcess &process, const QByteArray &line, QByteArray &seen)
{
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        seen += process.readAllStandardOutput();
        // Whole lines are compared, so "window" cannot match a longer line, and a line still being
        // written matches only once complete.
        if (seen.split('\n').contains(line))
            return true;
        // State is checked after reading, so the output of a child that has just ended is still
        // scanned once.
        if (process.state() == QProcess::NotRunning)
            return false;
        // Each wait is capped at 200 ms, so the deadline and the child's state are checked again
        // often.
        process.waitForReadyRead(200);
    }
    return false;
}

std::unique_ptr<QProcess> TestClientMain::startFirst()
{
    std::unique_ptr<QProcess> first = startChild({});
    QByteArray seen;
    if (!waitForLine(*first, "window", seen))
        qWarning("first instance made no window: %s", first->readAllStandardError().constData());
    return first;
}

QStringList TestClientMain::clickValues() const
{
    QStringList values;
    for (const StandInRequest &request : servers.requests()) {
        // The marker is searched for in the percent-decoded target, and 7 is its length, so the
        // value starts right after it and ends at the next '&'. A target holding
        // "t__nil_install%3Dtotal&x=1" yields "install=total".
        const QByteArray target = QByteArray::fromPercentEncoding(request.target);
        const int at = target.indexOf("t__nil_");
        if (at >= 0)
            values << QString::fromUtf8(target.mid(at + 7).split('&').first());
    }
    return values;
}

void TestClientMain::uninstallerArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("click");   // a click event that must have been sent

    // Rows marked set up run with this setting in the child's default.cfg.
    const QStringList setUp = {"SyncState=true"};
    // Options match in any letter case, a leading non-option argument is ignored, and only the
    // earliest of -unsync and -remove acts, as the last row shows with exit code 3.
    QTest::newRow("-unsync when not set up") << QStringList{"-unsync"} << QStringList{} << 3 << QString();
    QTest::newRow("-unsync confirmed") << QStringList{"-unsync"} << (setUp + QStringList{"env:TAVO_TEST_CONFIRM=1"}) << 2 << QString();
    QTest::newRow("-unsync refused") << QStringList{"-UNSYNC"} << setUp << 0 << QString();
    QTest::newRow("-remove when not set up") << QStringList{"-remove"} << QStringList{} << 0 << "remove=remove";
    QTest::newRow("-remove without a stored login") << QStringList{"-remove"} << setUp << 1 << "remove=remove";
    QTest::newRow("-Remove 0 in another letter case") << QStringList{"-Remove", "0"} << setUp << 1 << "remove=remove";
    QTest::newRow("the earlier of the two acts") << QStringList{"x", "-unsync", "-remove"} << QStringList{} << 3 << QString();
}

void TestClientMain::uninstallerArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, settings);
    QFETCH(int, exitCode);
    QFETCH(QString, click);
    QCOMPARE(runChild(arguments, settings), exitCode);
    if (!click.isEmpty())
        QVERIFY2(clickValues().contains(click), qPrintable(clickValues().join(QLatin1Char(','))));
    // Handled before the single-instance test: no forwarding channel made.
    QVERIFY(!QFile::exists(home + QStringLiteral("/runtime/TavoCloud/invoke")));
}

void TestClientMain::closeWithNothingRunning()
{
    // A -close with no client running ends with 0 and makes no forwarding socket.
    QCOMPARE(runChild({QStringLiteral("-close")}), 0);
    QVERIFY(!QFile::exists(home + QStringLiteral("/runtime/TavoCloud/invoke")));
}

void TestClientMain::laterInstanceForwards()
{
    std::unique_ptr<QProcess> first = startFirst();
    QCOMPARE(first->state(), QProcess::Running);
    QByteArray seen;

    // -env reaches the first instance as showEnv, and a start with no arguments reaches it as
    // showDuplicateToast, while each later child ends with 0.
    QCOMPARE(runChild({QStringLiteral("-env")}), 0);
    QVERIFY2(waitForLine(*first, "showEnv", seen), seen.constData());
    QCOMPARE(runChild({}), 0);
    QVERIFY2(waitForLine(*first, "showDuplicateToast", seen), seen.constData());
    // "-unsync" is answered by the later instance itself.
    QCOMPARE(runChild({QStringLiteral("-unsync")}), 3);
    QCOMPARE(first->state(), QProcess::Running);

    QCOMPARE(runChild({QStringLiteral("-close")}), 0);
    QVERIFY(first->waitForFinished(120000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    // The first instance sends this click during its run.
    QVERIFY(clickValues().contains(QStringLiteral("install=total")));
}

void TestClientMain::killedFirstInstanceLeavesNothingBehind()
{
    std::unique_ptr<QProcess> first = startFirst();
    QCOMPARE(first->state(), QProcess::Running);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(60000));

    std::unique_ptr<QProcess> next = startFirst();
    QCOMPARE(next->state(), QProcess::Running);
    QByteArray seen;
    QCOMPARE(runChild({}), 0);
    QVERIFY2(waitForLine(*next, "showDuplicateToast", seen), seen.constData());
    QCOMPARE(runChild({QStringLiteral("-close")}), 0);
    QVERIFY(next->waitForFinished(120000));
    QCOMPARE(next->exitCode(), 0);
}

// A "-close" forwarded while the first instance is still starting (its
// start-up waits in loops of its own) ends it once its event loop runs.
void TestClientMain::closeDuringStartUp()
{
    // The window line is printed before the 3000 ms wait, so the -close below arrives while
    // start-up is still inside its own event loop.
    std::unique_ptr<QProcess> first = startChild({}, {QStringLiteral("env:TAVO_TEST_SLOW_START=3000")});
    QByteArray seen;
    QVERIFY2(waitForLine(*first, "window", seen), first->readAllStandardError().constData());
    QCOMPARE(runChild({QStringLiteral("-close")}), 0);
    QVERIFY2(first->waitForFinished(60000), "the forwarded -close was lost");
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
}

// With no runtime folder of its own (another account owns the one named),
// the client keeps its sockets in a private folder under its data folder.
void TestClientMain::noPrivateRuntimeFolder()
{
    const QString foreign = home + QStringLiteral("/foreign");
    QVERIFY(QDir().mkpath(foreign));
    // Giving the folder to another account needs the privilege to change owners, so this case
    // passes only where the tests have it.
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QStringList settings{QStringLiteral("env:XDG_RUNTIME_DIR=") + foreign};
    std::unique_ptr<QProcess> first = startChild({}, settings);
    QByteArray seen;
    QVERIFY2(waitForLine(*first, "window", seen), first->readAllStandardError().constData());
    QVERIFY(QFileInfo::exists(home + QStringLiteral("/data/Tavo/TavoCloud/instance.lock")));
    // QTRY_VERIFY polls, because the socket can appear after the window line.
    QTRY_VERIFY(QFileInfo::exists(home + QStringLiteral("/data/Tavo/TavoCloud/run/invoke")));
    const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The fallback run folder must give group and others no access at all.
    QVERIFY(!(QFileInfo(home + QStringLiteral("/data/Tavo/TavoCloud/run")).permissions() & others));

    // Each later child passes the same settings so that it looks in the same foreign runtime
    // folder; -dual is answered as a plain start.
    QCOMPARE(runChild({QStringLiteral("-dual")}, settings), 0);
    QVERIFY2(waitForLine(*first, "showDuplicateToast", seen), seen.constData());
    QCOMPARE(runChild({QStringLiteral("-close")}, settings), 0);
    QVERIFY(first->waitForFinished(60000));
    QCOMPARE(first->exitCode(), 0);
}

namespace {

// A shell without a desktop session (ssh, cron): no XDG_RUNTIME_DIR, so
// the toolkit's runtime folder below the temporary folder is used.
const QStringList kShellEnvironment{QStringLiteral("unset:XDG_RUNTIME_DIR"), QStringLiteral("env:TMPDIR=%HOME%/tmp")};

} // namespace

void TestClientMain::startFromAnotherEnvironment_data()
{
    QTest::addColumn<QStringList>("firstEnvironment");
    QTest::addColumn<QStringList>("laterEnvironment");
    QTest::newRow("desktop first, then a shell") << QStringList{} << kShellEnvironment;
    QTest::newRow("shell first, then the desktop") << kShellEnvironment << QStringList{};
}

// One data folder, one client: a start from another environment finds the
// running client by the lock in the data folder and hands its command line
// over, although its own runtime folder is another.
void TestClientMain::startFromAnotherEnvironment()
{
    QFETCH(QStringList, firstEnvironment);
    QFETCH(QStringList, laterEnvironment);
    // TMPDIR points here in the shell environment, and the toolkit's fallback runtime folder is
    // made below it.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/tmp")));
    std::unique_ptr<QProcess> first = startChild({}, firstEnvironment);
    QByteArray seen;
    QVERIFY2(waitForLine(*first, "window", seen), first->readAllStandardError().constData());

    // The later child's runtime folder differs from the first's, yet its -env still arrives.
    QCOMPARE(runChild({QStringLiteral("-env")}, laterEnvironment), 0);
    QVERIFY2(waitForLine(*first, "showEnv", seen), seen.constData());
    QCOMPARE(runChild({QStringLiteral("-close")}, laterEnvironment), 0);
    QVERIFY(first->waitForFinished(60000));
    QCOMPARE(first->exitCode(), 0);
}

// When the running client's socket cannot be reached from here, the later
// start says so on standard error and ends; it never runs a second client.
void TestClientMain::firstInstanceOutOfReach()
{
    std::unique_ptr<QProcess> first = startFirst();
    QCOMPARE(first->state(), QProcess::Running);
    const QString socketFolder = home + QStringLiteral("/runtime/TavoCloud");
    // Once it listens, the first instance has made its folder and looks at
    // it no more.
    QTRY_VERIFY(QFileInfo::exists(socketFolder + QStringLiteral("/invoke")));
    // Others get read and search access to the socket folder, so it is no longer owner-only. A
    // later start from another runtime folder then reports the running client instead of
    // forwarding to it.
    QVERIFY(QFile::setPermissions(socketFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther));

    QVERIFY(QDir().mkpath(home + QStringLiteral("/tmp")));
    std::unique_ptr<QProcess> later = startChild({QStringLiteral("-env")}, kShellEnvironment);
    QVERIFY(later->waitForFinished(60000));
    // Even when it cannot forward, the later start ends with 0.
    QCOMPARE(later->exitCode(), 0);
    const QByteArray errors = later->readAllStandardError();

    QVERIFY2(errors.contains("a client already runs for this data folder"), errors.constData());
    // No window line shows that no second client was started.
    QVERIFY(!later->readAllStandardOutput().contains("window"));

    // The folder is made owner-only again, so that a -close from the first instance's own
    // environment is forwarded.
    QVERIFY(QFile::setPermissions(socketFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(runChild({QStringLiteral("-close")}), 0);
    QVERIFY(first->waitForFinished(60000));
    QByteArray rest;
    // The first instance has already ended, so this only gathers its remaining output; the refused
    // -env must never have been delivered.
    waitForLine(*first, "showEnv", rest);
    QVERIFY2(!rest.contains("showEnv"), rest.constData());
}

TAVO_TEST_MAIN(TestClientMain)
#include "tst_clientmain.moc"
