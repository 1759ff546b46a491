#include "support/filebytes.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

// The start script and its check, run as a user runs them: the script keeps
// the log of the local cloud's previous run, and suggests only ports that
// are free; the check counts only the clients of its own homes.

namespace {

const QString kCloudProgram = QStringLiteral(TAVO_LOCALCLOUD_PROGRAM);
const QString kSourceDir = QStringLiteral(TAVO_SOURCE_DIR);
const int kWaitMs = 120000;

// Ports first..first+count-1 all free just now.
bool freePorts(quint16 first, int count)
{
    for (int i = 0; i < count; ++i) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, quint16(first + i)))
            return false;
    }
    return true;
}

// Below the range the system hands out to outgoing connections: no other
// program's connection takes one of them before the script uses it.
quint16 freeRun(int count)
{
    int top = readAll(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range")).split('\t').value(0).trimmed().toInt()
              - count - 1;
    if (top <= 20100)
        top = 59000;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 first = quint16(20000 + QRandomGenerator::global()->bounded(top - 20000));
        if (freePorts(first, count))
            return first;
    }
    return 0;
}

// A build folder holding the real local cloud and, as the client, a program
// that ends at once.
QString fakeBuild(const QString &root)
{
    const QString build = root + QStringLiteral("/build");
    if (!QDir().mkpath(build + QStringLiteral("/app")) || !QDir().mkpath(build + QStringLiteral("/localcloud"))
        || !QFile::link(kCloudProgram, build + QStringLiteral("/localcloud/TavoLocalCloud"))
        || !writeAll(build + QStringLiteral("/app/TavoCloud"), "#!/bin/sh\nexit 0\n"))
        return QString();
    QFile::setPermissions(build + QStringLiteral("/app/TavoCloud"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return build;
}

struct ScriptRun
{
    int exitCode = -1;
    QByteArray output;
    qint64 cloudPid = 0;
};

ScriptRun runScript(const QString &build, const QString &home, quint16 http, quint16 push,
                    const QHash<QString, QString> &more = {})
{
    QProcess script;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("RUN_CLIENT_NO_BUILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("BUILD_DIR"), build);
    environment.insert(QStringLiteral("TAVO_CLOUD_HTTP_PORT"), QString::number(http));
    environment.insert(QStringLiteral("TAVO_CLOUD_PUSH_PORT"), QString::number(push));
    for (auto it = more.begin(); it != more.end(); ++it)
        environment.insert(it.key(), it.value());
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {kSourceDir + QStringLiteral("/scripts/run-client.sh")});
    ScriptRun run;
    if (!script.waitForFinished(kWaitMs)) {
        script.kill();
        script.waitForFinished(kWaitMs);
    }
    run.output = script.readAll();
    run.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    static const QRegularExpression pid(QStringLiteral("runs as process (\\d+);"));
    run.cloudPid = pid.match(QString::fromUtf8(run.output)).captured(1).toLongLong();
    return run;
}

void endCloud(qint64 pid, int number)
{
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), number);
    // Not a child of the test (the script starts it in a session of its
    // own), so it is gone once the signal cannot reach it.
    [[maybe_unused]] const bool gone = QTest::qWaitFor([pid] { return ::kill(pid_t(pid), 0) != 0; }, kWaitMs);
}

} // namespace

class TestRunClientScripts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsTheLogOfThePreviousRun();
    void leavesASetUpClientWithItsCloud_data();
    void leavesASetUpClientWithItsCloud();
    void suggestsOnlyFreePorts();
    void checkCountsOnlyItsOwnClients();
};

void TestRunClientScripts::keepsTheLogOfThePreviousRun()
{
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("log"));
    const QString build = fakeBuild(root);
    QVERIFY(!build.isEmpty());
    const quint16 http = freeRun(2);
    QVERIFY(http != 0);
    const QString home = root + QStringLiteral("/home");
    const QString log = home + QStringLiteral("/.local/share/TavoLocalCloud/localcloud.log");

    const ScriptRun first = runScript(build, home, http, quint16(http + 1));
    QVERIFY2(first.exitCode == 0 && first.cloudPid > 0, first.output.constData());
    QVERIFY2(!first.output.contains("localcloud.log.1"), first.output.constData());   // there is none yet
    endCloud(first.cloudPid, SIGKILL);   // a crash: no closing line
    const QByteArray crashed = readAll(log);
    QVERIFY2(crashed.contains("serving"), crashed.constData());

    const ScriptRun second = runScript(build, home, http, quint16(http + 1));
    const auto stop = qScopeGuard([&second] { endCloud(second.cloudPid, SIGTERM); });
    QVERIFY2(second.exitCode == 0 && second.cloudPid > 0, second.output.constData());
    QCOMPARE(readAll(log + QStringLiteral(".1")), crashed);
    QVERIFY2(second.output.contains("localcloud.log.1"), second.output.constData());
    QCOMPARE(QFile::permissions(log + QStringLiteral(".1")) & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains("serving"), kWaitMs);
}

void TestRunClientScripts::leavesASetUpClientWithItsCloud_data()
{
    // The client of the homes, once the script has pointed it at a first
    // cloud and it has been used; the script then runs for a second cloud.
    QTest::addColumn<bool>("running");      // the client runs (holds its instance lock)
    QTest::addColumn<bool>("signedIn");     // its database holds an account
    QTest::addColumn<bool>("asked");        // TAVO_CLIENT_REPOINT=1
    QTest::addColumn<bool>("moved");        // its default.cfg names the second cloud afterwards
    QTest::newRow("beside a running client") << true << false << false << false;
    QTest::newRow("beside a running client, asked") << true << true << true << false;
    QTest::newRow("a signed-in client") << false << true << false << false;
    QTest::newRow("a signed-in client, asked") << false << true << true << true;
    QTest::newRow("a client never signed in") << false << false << false << true;
}

// The script writes default.cfg only for a client it starts, and moves a
// signed-in client to another cloud only when asked; otherwise it says why
// and ends with an error, before it starts anything.
void TestRunClientScripts::leavesASetUpClientWithItsCloud()
{
    QFETCH(bool, running);
    QFETCH(bool, signedIn);
    QFETCH(bool, asked);
    QFETCH(bool, moved);
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("repoint-")
                                                                + QString::fromLatin1(QTest::currentDataTag()));
    const QString build = fakeBuild(root);
    QVERIFY(!build.isEmpty());
    const quint16 http = freeRun(4);
    QVERIFY(http != 0);
    const QString home = root + QStringLiteral("/home");
    const QString clientData = home + QStringLiteral("/.local/share/Tavo/TavoCloud");
    const QString config = clientData + QStringLiteral("/default.cfg");

    const ScriptRun first = runScript(build, home, http, quint16(http + 1));
    const auto stopFirst = qScopeGuard([&first] { endCloud(first.cloudPid, SIGTERM); });
    QVERIFY2(first.exitCode == 0 && first.cloudPid > 0, first.output.constData());
    const QByteArray firstConfig = readAll(config);
    QVERIFY2(firstConfig.contains("Server=127.0.0.1:" + QByteArray::number(http) + '\n'), firstConfig.constData());

    if (signedIn) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("client"));
        db.setDatabaseName(clientData + QStringLiteral("/tavocloud.sqlite"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE CONFIG (KEY UNIQUE ON CONFLICT REPLACE,VALUE)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO CONFIG VALUES ('TavoId', 'demo')")));
        query = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("client"));
    }
    // A running client holds its instance lock; this test holds it for one.
    const int lock = ::open(QFile::encodeName(clientData + QStringLiteral("/instance.lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(lock >= 0);
    const auto unlock = qScopeGuard([lock] { ::close(lock); });
    if (running)
        QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);

    QHash<QString, QString> second{{QStringLiteral("TAVO_CLOUD_DATA"), root + QStringLiteral("/second-cloud")}};
    if (asked)
        second.insert(QStringLiteral("TAVO_CLIENT_REPOINT"), QStringLiteral("1"));
    const ScriptRun other = runScript(build, home, quint16(http + 2), quint16(http + 3), second);
    const auto stopOther = qScopeGuard([&other] { endCloud(other.cloudPid, SIGTERM); });
    if (moved) {
        QVERIFY2(other.exitCode == 0, other.output.constData());
        QVERIFY2(readAll(config).contains("Server=127.0.0.1:" + QByteArray::number(http + 2) + '\n'),
                 other.output.constData());
    } else {
        QCOMPARE(readAll(config), firstConfig);
        QVERIFY2(other.exitCode != 0, other.output.constData());
        QVERIFY2(other.output.contains("127.0.0.1:" + QByteArray::number(http)), other.output.constData());
        QVERIFY2(other.cloudPid == 0, other.output.constData());   // nothing started
    }
}

// Another program on the script's port, and on the pair the script would
// suggest first: the suggestion is a pair that is free.
void TestRunClientScripts::suggestsOnlyFreePorts()
{
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("ports"));
    const QString build = fakeBuild(root);
    QVERIFY(!build.isEmpty());
    const quint16 http = freeRun(32);
    QVERIFY(http != 0);
    QTcpServer busy;
    QTcpServer busyNext;
    QVERIFY(busy.listen(QHostAddress::LocalHost, http));
    QVERIFY(busyNext.listen(QHostAddress::LocalHost, quint16(http + 10)));

    const ScriptRun run = runScript(build, root + QStringLiteral("/home"), http, quint16(http + 1));
    QCOMPARE(run.exitCode, 1);
    static const QRegularExpression hint(QStringLiteral("TAVO_CLOUD_HTTP_PORT=(\\d+) TAVO_CLOUD_PUSH_PORT=(\\d+)"));
    const QRegularExpressionMatch match = hint.match(QString::fromUtf8(run.output));
    QVERIFY2(match.hasMatch(), run.output.constData());
    const quint16 suggestedHttp = quint16(match.captured(1).toUInt());
    const quint16 suggestedPush = quint16(match.captured(2).toUInt());
    QVERIFY2(suggestedHttp != http + 10, run.output.constData());
    QVERIFY(freePorts(suggestedHttp, 1));
    QVERIFY(freePorts(suggestedPush, 1));
}

// A client of the same build that someone else runs, with homes of their
// own, does not count as one of the check's.
void TestRunClientScripts::checkCountsOnlyItsOwnClients()
{
#if defined(TAVO_CLIENT_PROGRAM) && defined(TAVO_BUILD_DIR)
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        QSKIP("xvfb-run and trayer are needed");
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("stranger"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/runtime")));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess stranger;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    stranger.setProcessEnvironment(environment);
    stranger.setProcessChannelMode(QProcess::ForwardedChannels);
    stranger.start(QStringLiteral(TAVO_CLIENT_PROGRAM), QStringList());
    QVERIFY(stranger.waitForStarted(kWaitMs));
    const auto end = qScopeGuard([&stranger] {
        stranger.kill();
        stranger.waitForFinished(kWaitMs);
    });
    // Running before the check starts its own.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root + QStringLiteral("/.local/share/Tavo/TavoCloud/instance.lock")),
                             kWaitMs);
    QCOMPARE(stranger.state(), QProcess::Running);

    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment checkEnvironment = QProcessEnvironment::systemEnvironment();
    checkEnvironment.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(TAVO_BUILD_DIR));
    check.setProcessEnvironment(checkEnvironment);
    check.start(QStringLiteral("bash"), {kSourceDir + QStringLiteral("/scripts/check-run-client.sh")});
    QVERIFY(check.waitForFinished(600000));
    const QByteArray output = check.readAll();
    QVERIFY2(check.exitCode() == 0, output.right(3000).constData());
    QVERIFY2(output.contains("every step passed"), output.right(3000).constData());
    QCOMPARE(stranger.state(), QProcess::Running);
#else
    QSKIP("the client is not part of this build");
#endif
}

TAVO_TEST_MAIN(TestRunClientScripts)
#include "tst_runclientscripts.moc"
