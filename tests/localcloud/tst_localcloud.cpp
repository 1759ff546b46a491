/*
 * Runs the local cloud as a child QProcess and checks it from a client's side, through the
 * client's own sync classes, raw HTTP form posts and plain push sockets. initTestCase starts one
 * cloud on ports the system picks, reads the real ports from its first output line and signs the
 * client session in. The slots then share that process and the values they store, in declaration
 * order. The file id, token and device id saved by early slots are checked again after
 * keepsItsDataAcrossARestart kills the cloud and starts it on the same ports. refusesToStart runs
 * short-lived extra copies against the running one, which must still be alive.
 */
#include "common/utility.h"
#include "service/filesyncmgr.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>

#include <memory>

// The local cloud program as a client meets it: it starts and serves the
// sync API and the file servers, signs in, tells the other push members of
// a change, keeps its data across a restart, and refuses a busy port or an
// unwritable data folder with a message and an exit code of its own.

namespace {

// Path to the program under test, fixed at build time by the TAVO_LOCALCLOUD_PROGRAM macro; both
// test files start the same program.
const QString kProgram = QStringLiteral(TAVO_LOCALCLOUD_PROGRAM);
// Success paths wait this long at most: a loaded machine is slow, never wrong.
const int kWaitMs = 120000;

// One push member: logs in and collects the lines it hears.
struct PushMember
{
    QTcpSocket socket;
    // Each complete line the server sent, trimmed, in arrival order; the readyRead handler fills
    // it, so it grows only while the event loop runs (qWaitFor, QTRY_* or qWait).
    QList<QByteArray> lines;

    // Returns true only when the server's first two lines begin with "210 " and "200 ". The wait
    // also ends early on a first line that is not a 210, so a refused login fails at once rather
    // than after kWaitMs. Because qWaitFor's result alone does not tell these cases apart, the
    // lines are checked again after it.
    bool logIn(quint16 port, const QByteArray &cookie)
    {
        // Connected before connectToHost so no line is missed; one readyRead may carry several
        // lines, or a partial one that canReadLine leaves buffered for the next signal.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            while (socket.canReadLine())
                lines.append(socket.readLine().trimmed());
        });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(kWaitMs))
            return false;
        // The user name carries the HTTP session cookie between "pc_" and "_S1"; a cookie the HTTP
        // side never issued is turned away, as tellsTheOtherPushMembersOfAChange checks.
        socket.write("USER pc_" + cookie + "_S1@DISK1:CH1 disk disk_profile\n");
        return QTest::qWaitFor([this] { return lines.size() >= 2 || (!lines.isEmpty() && !lines.at(0).startsWith("210 ")); },
                               kWaitMs)
               && lines.size() >= 2 && lines.at(0).startsWith("210 ") && lines.at(1).startsWith("200 ");
    }
};

} // namespace

class TestLocalCloud : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void servesTheSyncApiAndFiles();
    void signsInWithTheAccountOnly();
    void tellsTheOtherPushMembersOfAChange();
    void registersEachPcApart();
    void keepsItsDataAcrossARestart();
    void refusesToStart_data();
    void refusesToStart();

private:
    bool startCloud(quint16 httpPort, quint16 pushPort);
    void stopCloud();
    QByteArray post(const QString &path, const QByteArray &form, const QByteArray &cookie = QByteArray(),
                    QByteArray *errorHeader = nullptr, QByteArray *session = nullptr);

    // The running cloud, or null before startCloud and after stopCloud; refusesToStart needs it
    // alive so its ports and data folder are taken.
    std::unique_ptr<QProcess> cloud;
    // Passed as --data on every start; the restart and the "shared" refusal both reuse it.
    QString dataFolder;
    QString passwordFile;
    // Real ports read from the cloud's startup line, not the ones requested: a request of 0 leaves
    // the choice to the system.
    quint16 httpPort = 0;
    quint16 pushPort = 0;
    // Set by servesTheSyncApiAndFiles and looked up again after the restart; it stays empty if
    // that slot failed, and the restart slot checks for that first.
    QString uploadedId;
    // Non-ASCII text repeated 2000 times; every size check below uses its byte count, not its
    // character count.
    QByteArray uploaded = QByteArray("로컬 클라우드 ").repeated(2000);
    // Auth token issued for device U1 in signsInWithTheAccountOnly and presented again after the
    // restart.
    QString token;
    // Id of the second PC registered in registersEachPcApart; the restart slot expects it to
    // survive and never to be handed out again.
    QString keptDeviceId;
};

// Starts the cloud with the demo account and password file on the given ports, and has it write
// the client's default.cfg. It reads standard output up to the first full line and takes both real
// ports from it. It returns false if the process does not start, stays silent for kWaitMs, or the
// line lacks the "host:port (push on host:port)" form.
bool TestLocalCloud::startCloud(quint16 http, quint16 push)
{
    cloud = std::make_unique<QProcess>();
    // Standard error goes straight to the test's stderr, so startup errors show in the log while
    // standard output carries only what is parsed.
    cloud->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString config = TestEnvironment::instance()->appDataFolder() + QStringLiteral("/default.cfg");
    cloud->start(kProgram, {QStringLiteral("--data"), dataFolder, QStringLiteral("--http-port"), QString::number(http),
                            QStringLiteral("--push-port"), QString::number(push), QStringLiteral("--account"),
                            QStringLiteral("demo"), QStringLiteral("--password-file"), passwordFile,
                            QStringLiteral("--write-config"), config});
    if (!cloud->waitForStarted(kWaitMs))
        return false;
    QByteArray out;
    // Output may arrive in pieces; only a complete first line is matched, so a port number is
    // never cut short.
    while (!out.contains('\n')) {
        if (!cloud->waitForReadyRead(kWaitMs))
            return false;
        out += cloud->readAllStandardOutput();
    }
    static const QRegularExpression ports(QStringLiteral("127\\.0\\.0\\.1:(\\d+) \\(push on 127\\.0\\.0\\.1:(\\d+)\\)"));
    const QRegularExpressionMatch match = ports.match(QString::fromUtf8(out));
    if (!match.hasMatch())
        return false;
    // Overwrites the stored ports on each start; the restart slot copies them first for that
    // reason.
    httpPort = quint16(match.captured(1).toUInt());
    pushPort = quint16(match.captured(2).toUInt());
    return true;
}

// Kills the process instead of asking it to stop, so the restart sees only what was already on
// disk. A second call does nothing because cloud is reset.
void TestLocalCloud::stopCloud()
{
    if (!cloud)
        return;
    cloud->kill();
    cloud->waitForFinished(kWaitMs);
    cloud.reset();
}

// Sends one form POST to the running cloud and blocks on a QSignalSpy for up to kWaitMs. A given
// cookie goes out as HM_CU. errorHeader receives X-TavoLogin-Error, which the login routes fill
// with a status such as "200" or "404". session receives the last HM_CU value the reply sets. On
// timeout it returns an empty array and leaves both out parameters untouched.
QByteArray TestLocalCloud::post(const QString &path, const QByteArray &form, const QByteArray &cookie,
                                QByteArray *errorHeader, QByteArray *session)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (!cookie.isEmpty())
        request.setRawHeader("Cookie", "HM_CU=" + cookie);
    // Declared after the manager, so the reply is deleted first, while its manager still exists.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, form));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Checking isFinished first means a reply that finished before the spy was made is not waited
    // on for the full kWaitMs.
    if (!reply->isFinished() && !finished.wait(kWaitMs))
        return QByteArray();
    if (errorHeader)
        *errorHeader = reply->rawHeader("X-TavoLogin-Error");
    if (session) {
        const auto cookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        for (const QNetworkCookie &each : cookies) {
            if (each.name() == "HM_CU")
                *session = each.value();
        }
    }
    return reply->readAll();
}

void TestLocalCloud::initTestCase()
{
    // The data folder must outlive the restart. The file holds the password with a trailing
    // newline, while every sign-in sends it without one, so the cloud has to drop the line end.
    dataFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("cloud"));
    passwordFile = TestEnvironment::instance()->root() + QStringLiteral("/password");
    QVERIFY(writeAll(passwordFile, "secret pw\n"));
    // The client reads default.cfg once, so the ports chosen here are kept
    // for the restart.
    QVERIFY2(startCloud(0, 0), "the local cloud did not start");
    // --write-config must have produced the client's settings before the client session signs in
    // below.
    QVERIFY(QFile::exists(TestEnvironment::instance()->appDataFolder() + QStringLiteral("/default.cfg")));
    // The sync API and the file servers answer a signed-in session only.
    QVERIFY(TavoSession::instance()->tokenLogin(QStringLiteral("demo"), QStringLiteral("secret pw"), false));
}

void TestLocalCloud::cleanupTestCase()
{
    stopCloud();
}

// A full round trip through the client classes: account info, a folder under the root, an upload,
// a download into a fresh folder, then a folder listing. The push port the API reports must match
// the one the cloud printed, and the downloaded bytes and their SHA-1 must match the upload.
void TestLocalCloud::servesTheSyncApiAndFiles()
{
    SyncProtocol protocol;
    QVariantMap account;
    QVERIFY(protocol.accountInfo(account));
    QCOMPARE(account.value(QStringLiteral("port")).toString(), QString::number(pushPort));
    const QString rootId = account.value(QStringLiteral("rootId")).toString();

    QVariantMap created;
    QVERIFY(protocol.fileOpsCreateFolder(rootId, QStringLiteral("문서"), created));
    const QString folderId = created.value(QStringLiteral("folder")).toMap().value(QStringLiteral("id")).toString();
    QVERIFY(!folderId.isEmpty());

    const QString local = TestEnvironment::instance()->makeFolder(QStringLiteral("upload"));
    const QString source = joinPath(local, QStringLiteral("보고서.txt"));
    QVERIFY(writeAll(source, uploaded));
    FileSyncMgr sender;
    QCOMPARE(sender.upload(source, folderId, QStringLiteral("T1"), QString(), false), 1);
    // Kept for keepsItsDataAcrossARestart, which fetches this file again after the restart.
    uploadedId = sender.fileId;
    QVERIFY(!uploadedId.isEmpty());

    const QString target = TestEnvironment::instance()->makeFolder(QStringLiteral("download"));
    FileSyncMgr receiver;
    QCOMPARE(receiver.download(target, folderId, uploadedId, uploaded.size(), QStringLiteral("보고서.txt")), 1);
    QCOMPARE(readAll(joinPath(target, QStringLiteral("보고서.txt"))), uploaded);
    QCOMPARE(receiver.sha1, QCryptographicHash::hash(uploaded, QCryptographicHash::Sha1));

    QVariantMap meta;
    // The new folder must list exactly the one file just uploaded, under the id the upload
    // returned.
    QVERIFY(protocol.metaDataQueryFolder(folderId, QStringLiteral("1"), QStringLiteral("100"), meta, false));
    const QVariantList contents = meta.value(QStringLiteral("metaInfo")).toMap().value(QStringLiteral("contents")).toList();
    QCOMPARE(contents.size(), 1);
    QCOMPARE(contents.first().toMap().value(QStringLiteral("id")).toString(), uploadedId);
}

// Exercises the device-bound token routes with raw posts. A wrong password gets 404 and no token;
// the right one, its space sent as %20, gets a token for udid U1. That token is refused for U2 and
// accepted for U1. Then the cloud's database files are read directly: only the token's SHA-256 hex
// digest may be stored.
void TestLocalCloud::signsInWithTheAccountOnly()
{
    QByteArray code;
    const QByteArray refused = post(QStringLiteral("/accounts/pccreateauthtoken.do"), "id=demo&pw=wrong&udid=U1",
                                    QByteArray(), &code);
    QVERIFY2(code.startsWith("404"), code.constData());
    QVERIFY(!refused.contains("authToken"));

    const QByteArray answer = post(QStringLiteral("/accounts/pccreateauthtoken.do"), "id=demo&pw=secret%20pw&udid=U1",
                                   QByteArray(), &code);
    QVERIFY2(code.startsWith("200"), code.constData());
    token = QJsonDocument::fromJson(answer).object().value(QStringLiteral("authToken")).toString();
    QVERIFY(!token.isEmpty());

    post(QStringLiteral("/accounts/pcauthtoken.do"), "id=demo&authtoken=" + token.toUtf8() + "&udid=U2",
         QByteArray(), &code);
    QVERIFY2(code.startsWith("404"), "a token is only good for its device");
    post(QStringLiteral("/accounts/pcauthtoken.do"), "id=demo&authtoken=" + token.toUtf8() + "&udid=U1",
         QByteArray(), &code);
    QVERIFY2(code.startsWith("200"), code.constData());

    // Neither the password nor the token is kept in the clear.
    const QByteArray tokenDigest = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
    // Written before the answer; its newest pages may still be in the log.
    const QByteArray state = readAll(dataFolder + QStringLiteral("/state.db"))
                             + readAll(dataFolder + QStringLiteral("/state.db-wal"));
    QVERIFY(state.contains(tokenDigest));
    QVERIFY(!state.contains("secret pw"));
    QVERIFY(!state.contains(token.toUtf8()));
}

void TestLocalCloud::tellsTheOtherPushMembersOfAChange()
{
    // Two sign-ins of the account, each with a session of its own.
    QByteArray first, second;
    // Two logins with the same credentials must yield two different HM_CU sessions, each of which
    // then joins the push server.
    post(QStringLiteral("/accounts/login.do"), "id=demo&pw=secret%20pw", QByteArray(), nullptr, &first);
    post(QStringLiteral("/accounts/login.do"), "id=demo&pw=secret%20pw", QByteArray(), nullptr, &second);
    QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);
    PushMember changer, other;
    QVERIFY(changer.logIn(pushPort, first));
    QVERIFY(other.logIn(pushPort, second));
    // Lines the changer holds after login, the 210 and 200 replies; any later line would be a
    // notice of its own change.
    const int changerHeard = changer.lines.size();
    // A login with no session of the disk is no member.
    PushMember stranger;
    QVERIFY(!stranger.logIn(pushPort, "0123abcd"));

    // A folder made by the first session.
    const QByteArray answer = post(QStringLiteral("/disk/api/0/fileops/check_folder"),
                                   "folderid=1&foldername=pushed", first);
    QVERIFY2(answer.contains("pushed"), answer.constData());
    // Waits for the two login lines plus exactly one notice on the other member.
    QTRY_VERIFY_WITH_TIMEOUT(other.lines.size() == 3, kWaitMs);
    QVERIFY2(other.lines.last().startsWith(":tavo MSG HIST 1"), other.lines.last().constData());
    // The other's message went first; by now the changer would have had its own.
    QTest::qWait(200);
    QCOMPARE(changer.lines.size(), changerHeard);
}

// Two PCs of one account: each has a device record of its own, and one
// PC's unsync leaves the other registered. The API host needs no label.
void TestLocalCloud::registersEachPcApart()
{
    SyncProtocol protocol;
    QVariant label;
    QVERIFY(protocol.infoHost(label));
    QCOMPARE(label.toString(), QString());

    QVariantMap first, second, answer;
    QVERIFY(protocol.deviceAdd(QStringLiteral("첫 PC"), first));
    QVERIFY(protocol.deviceAdd(QStringLiteral("second pc"), second));
    const QString firstId = first.value(QStringLiteral("id")).toString();
    // The second device is the one kept: its id is checked after the restart, and a newly added
    // device must not reuse it.
    keptDeviceId = second.value(QStringLiteral("id")).toString();
    QVERIFY(!firstId.isEmpty());
    QVERIFY(firstId != keptDeviceId);

    // Status "N" marks the first PC's unsync; the second must keep "Y" and its name.
    QVERIFY(protocol.deviceUpdate(firstId, QStringLiteral("첫 PC"), QStringLiteral("N"), answer));
    QVERIFY(protocol.deviceInfo(firstId, answer));
    QCOMPARE(answer.value(QStringLiteral("status")).toString(), QStringLiteral("N"));
    QVERIFY(protocol.deviceInfo(keptDeviceId, answer));
    QCOMPARE(answer.value(QStringLiteral("status")).toString(), QStringLiteral("Y"));
    QCOMPARE(answer.value(QStringLiteral("name")).toString(), QStringLiteral("second pc"));

    // An unknown device id is refused both when read (HTTP 404) and when updated.
    QVERIFY(!protocol.deviceInfo(QStringLiteral("DEV999"), answer));
    QCOMPARE(protocol.httpStatus, 404);
    QVERIFY(!protocol.deviceUpdate(QStringLiteral("DEV999"), QStringLiteral("x"), QStringLiteral("Y"), answer));
}

// Restarts the cloud on its old ports and checks that the history cursor, quota usage, file
// metadata and bytes, the U1 token and the device records all survived, and that a new device gets
// a fresh id.
void TestLocalCloud::keepsItsDataAcrossARestart()
{
    QVERIFY(!uploadedId.isEmpty());
    QString historyBefore;
    {
        SyncProtocol protocol;
        QVERIFY(protocol.historyCurrent(historyBefore, QString(), false));
    }
    // A kill at once, not a clean stop: every answered change is on disk.
    const quint16 http = httpPort, push = pushPort;
    stopCloud();
    QVERIFY2(startCloud(http, push), "the local cloud did not start again on its ports");

    SyncProtocol protocol;
    QString historyAfter;
    QVERIFY(protocol.historyCurrent(historyAfter, QString(), false));
    QCOMPARE(historyAfter, historyBefore);
    // The usage counts the one stored file.
    QVariantMap account;
    QVERIFY(protocol.accountInfo(account));
    QCOMPARE(account.value(QStringLiteral("quota_info")).toMap().value(QStringLiteral("used")).toLongLong(),
             qint64(uploaded.size()));
    QVariantMap meta;
    QVERIFY(protocol.metaDataQuery(uploadedId, meta, false));
    // The stored name is the file name without its .txt extension.
    QCOMPARE(meta.value(QStringLiteral("metaInfo")).toMap().value(QStringLiteral("name")).toString(),
             QStringLiteral("보고서"));

    const QString target = TestEnvironment::instance()->makeFolder(QStringLiteral("after-restart"));
    FileSyncMgr receiver;
    // The parent folder id comes from the metadata, because the earlier slot kept only the file
    // id.
    const QString folderId = meta.value(QStringLiteral("metaInfo")).toMap().value(QStringLiteral("parentId")).toString();
    QCOMPARE(receiver.download(target, folderId, uploadedId, uploaded.size(), QStringLiteral("보고서.txt")), 1);
    QCOMPARE(readAll(joinPath(target, QStringLiteral("보고서.txt"))), uploaded);

    QByteArray code;
    post(QStringLiteral("/accounts/pcauthtoken.do"), "id=demo&authtoken=" + token.toUtf8() + "&udid=U1",
         QByteArray(), &code);
    QVERIFY2(code.startsWith("200"), "a sign-in outlives the restart");

    QVariantMap device;
    QVERIFY(!keptDeviceId.isEmpty());
    QVERIFY(protocol.deviceInfo(keptDeviceId, device));
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("second pc"));
    QVariantMap added;
    QVERIFY(protocol.deviceAdd(QStringLiteral("third"), added));
    QVERIFY2(added.value(QStringLiteral("id")).toString() != keptDeviceId, "device ids are not handed out twice");
}

// Each row names the resource to take away, the exit code expected (3 for a port, 2 for the data
// folder) and a piece of the message expected on standard error.
void TestLocalCloud::refusesToStart_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("busy sync API port") << "http" << 3 << "cannot listen on 127.0.0.1";
    QTest::newRow("busy push port") << "push" << 3 << "for the push server";
    QTest::newRow("data folder under a file") << "data" << 2 << "cannot create the data folder";
    QTest::newRow("data folder of a running cloud") << "shared" << 2 << "is in use by another TavoLocalCloud";
}

// Starts a second copy that must exit normally with the row's code and message. Its ports default
// to 0 and its data to a fresh folder. Each row replaces one of these: the running cloud's HTTP or
// push port, the running cloud's own data folder, or a path beneath a regular file, which cannot
// be created.
void TestLocalCloud::refusesToStart()
{
    QFETCH(QString, what);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QVERIFY(cloud);

    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("refused-") + what);
    const QString blocker = root + QStringLiteral("/file");
    QVERIFY(writeAll(blocker, "x"));
    QString data = root + QStringLiteral("/data");
    QStringList arguments{QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--push-port"),
                          QStringLiteral("0")};
    // arguments[1] and arguments[3] are the values that follow --http-port and --push-port.
    if (what == QLatin1String("http"))
        arguments[1] = QString::number(httpPort);
    else if (what == QLatin1String("push"))
        arguments[3] = QString::number(pushPort);
    else if (what == QLatin1String("shared"))
        data = dataFolder;
    else
        data = blocker + QStringLiteral("/data");
    arguments << QStringLiteral("--data") << data;

    QProcess second;
    second.start(kProgram, arguments);
    QVERIFY(second.waitForFinished(kWaitMs));
    // NormalExit rules out a crash: the refusal must be a deliberate exit with its own code.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    const QString error = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
}

TAVO_TEST_MAIN(TestLocalCloud)
#include "tst_localcloud.moc"
