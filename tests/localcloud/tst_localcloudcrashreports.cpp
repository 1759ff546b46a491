/*
 * Starts the local cloud with merged output, reads its HTTP port from the "serving" line and the
 * crash server address from a --print-config run, then drives the crash upload routes three ways.
 * The reporter dialog is driven as a user would; a hand-built multipart form carries hostile file
 * names; and a raw request announces an oversized body. Each check compares the report folders
 * under the data folder before and after one request, so every slot relies on nothing else writing
 * there meanwhile.
 */
#include "crashreporter/crasharguments.h"
#include "crashreporter/formpost.h"
#include "support/filebytes.h"
#include "support/probereportdialog.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpSocket>

#include <sys/stat.h>

#include <memory>

// The crash reporter against the local cloud that the start script points
// the client at: the cloud answers the crash server's check and upload
// addresses and keeps each report in a folder of its own with its dump.

namespace {

const QString kProgram = QStringLiteral(TAVO_LOCALCLOUD_PROGRAM);
const int kWaitMs = 120000;

// Permission bits of path, setuid, setgid and sticky included, or -1 if stat fails; the checks
// compare the result with octal values such as 0700 and 0600.
int mode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A dump as the crash hook leaves it: folder, "//", id, ".dmp"; larger than
// a request body the cloud keeps in memory for its other routes.
QByteArray dumpBytes()
{
    // A fixed 9-byte header holding NUL, CR and LF bytes, then decimal counters, each followed by
    // NUL or, when the counter is a multiple of 7, a newline, until the size passes 300 KiB. Any
    // text or line-based handling of the body would therefore change the stored bytes.
    QByteArray bytes("MDMP\0\x01\x02\r\n", 9);
    for (int i = 0; bytes.size() < 300 * 1024; ++i)
        bytes += QByteArray::number(i) + (i % 7 ? '\0' : '\n');
    return bytes;
}

} // namespace

class TestLocalCloudCrashReports : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void reporterSendsToTheCloud_data();
    void reporterSendsToTheCloud();
    void keepsNoPathFromTheRequest_data();
    void keepsNoPathFromTheRequest();
    void boundsTheUpload();

private:
    // The report folders the cloud made so far.
    QStringList reportFolders() const;
    // Both routes hang off the crash server address taken from the printed config, not off a port
    // built by the test.
    QString checkAddress() const { return crashServer + QStringLiteral("/analyze/CheckServerState.do"); }
    QString uploadAddress() const { return crashServer + QStringLiteral("/analyze/CrashdumpFileUpload.do"); }

    std::unique_ptr<QProcess> cloud;
    // Everything the cloud has written so far, both streams merged; shown if the startup wait
    // fails.
    QByteArray output;
    quint16 httpPort = 0;
    QString dataFolder;
    QString crashServer;   // the crash server's address in the client's default.cfg
};

void TestLocalCloudCrashReports::initTestCase()
{
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("cloud"));
    dataFolder = root + QStringLiteral("/data");
    QVERIFY(writeAll(root + QStringLiteral("/demo"), "demo pw\n"));
    cloud = std::make_unique<QProcess>();
    // Merged so the "serving" line is found whichever stream carries it.
    cloud->setProcessChannelMode(QProcess::MergedChannels);
    cloud->start(kProgram, {QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--push-port"),
                            QStringLiteral("0"), QStringLiteral("--data"), dataFolder, QStringLiteral("--account"),
                            QStringLiteral("demo"), QStringLiteral("--password-file"), root + QStringLiteral("/demo")});
    QVERIFY(cloud->waitForStarted(kWaitMs));
    static const QRegularExpression serving(QStringLiteral("serving http://127\\.0\\.0\\.1:(\\d+)"));
    while (!serving.match(QString::fromUtf8(output)).hasMatch()) {
        QVERIFY2(cloud->waitForReadyRead(kWaitMs), output.constData());
        output += cloud->readAll();
    }
    httpPort = quint16(serving.match(QString::fromUtf8(output)).captured(1).toUInt());

    // The addresses the client's crash hook is given, from the settings the
    // start script writes for it.
    QProcess print;
    // A second run with --print-config prints the settings the start script would give the client
    // and exits. It gets the real HTTP port so the crash address names it.
    print.start(kProgram, {QStringLiteral("--http-port"), QString::number(httpPort), QStringLiteral("--print-config")});
    QVERIFY(print.waitForFinished(kWaitMs));
    static const QRegularExpression crashLine(QStringLiteral("^CrashServerUrl=(.*)$"),
                                              QRegularExpression::MultilineOption);
    crashServer = crashLine.match(QString::fromUtf8(print.readAllStandardOutput())).captured(1).trimmed();
    QCOMPARE(crashServer, QStringLiteral("http://127.0.0.1:") + QString::number(httpPort));
}

void TestLocalCloudCrashReports::cleanupTestCase()
{
    if (cloud) {
        cloud->kill();
        cloud->waitForFinished(kWaitMs);
    }
}

QStringList TestLocalCloudCrashReports::reportFolders() const
{
    return QDir(dataFolder + QStringLiteral("/crashreports")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

void TestLocalCloudCrashReports::reporterSendsToTheCloud_data()
{
    QTest::addColumn<bool>("withCheckAddress");
    QTest::addColumn<bool>("expectDump");
    QTest::newRow("the check wants the dump: the form with it") << true << true;
    QTest::newRow("no check address: the short form") << false << false;
}

// The reporter's one button, as the user presses it after a crash.
void TestLocalCloudCrashReports::reporterSendsToTheCloud()
{
    QFETCH(bool, withCheckAddress);
    QFETCH(bool, expectDump);
    const QString folder = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    const QByteArray dump = dumpBytes();
    // Written under a single slash but passed below with the doubled slash the crash hook
    // produces; the cloud must still keep it under the bare file name.
    QVERIFY(writeAll(folder + QStringLiteral("/3f2a-91.dmp"), dump));

    CrashArguments args;
    args.clientName = QStringLiteral("TavoCloud");
    args.version = QStringLiteral("1.1.0.45");
    args.address = QStringLiteral("7ffe12a0");
    args.code = QStringLiteral("c0000005");
    args.dumpPath = folder + QStringLiteral("//3f2a-91.dmp");
    // Without a check address the reporter skips the check and sends the form without the dump, as
    // the second row expects.
    args.checkAddress = withCheckAddress ? checkAddress() : QString();
    args.uploadAddress = uploadAddress();

    const QStringList before = reportFolders();
    ProbeDialog dialog;
    dialog.setServerCheckTimeout(kWaitMs);
    dialog.setArguments(args);
    dialog.showDialog();
    // Presses upload by object name; the dialog then shows btnOK on success or records a failure,
    // and the wait ends on either.
    qobject_cast<QPushButton *>(dialog.findChild<QWidget *>(QStringLiteral("btnUpload")))->click();
    QWidget *ok = dialog.findChild<QWidget *>(QStringLiteral("btnOK"));
    QTRY_VERIFY_WITH_TIMEOUT(ok->isVisible() || !dialog.failures.isEmpty(), kWaitMs);
    QVERIFY2(dialog.failures.isEmpty(), qPrintable(dialog.failures.join(QLatin1Char('\n'))));

    // Only the folder that appeared during this press counts, so the rows can share one data
    // folder.
    QStringList added = reportFolders();
    for (const QString &name : before)
        added.removeAll(name);
    QCOMPARE(added.size(), 1);
    const QString report = dataFolder + QStringLiteral("/crashreports/") + added.first();
    // Reports and dumps are kept private: folders 0700, files 0600.
    QCOMPARE(mode(dataFolder + QStringLiteral("/crashreports")), 0700);
    QCOMPARE(mode(report), 0700);
    const QJsonObject record = QJsonDocument::fromJson(readAll(report + QStringLiteral("/report.json"))).object();
    QCOMPARE(record.value(QStringLiteral("client")).toString(), QStringLiteral("TavoCloud"));
    QCOMPARE(record.value(QStringLiteral("version")).toString(), QStringLiteral("1.1.0.45"));
    QCOMPARE(record.value(QStringLiteral("address")).toString(), QStringLiteral("7ffe12a0"));
    QCOMPARE(record.value(QStringLiteral("code")).toString(), QStringLiteral("c0000005"));
    QCOMPARE(mode(report + QStringLiteral("/report.json")), 0600);
    if (expectDump) {
        QCOMPARE(record.value(QStringLiteral("dump")).toString(), QStringLiteral("3f2a-91.dmp"));
        QVERIFY2(readAll(report + QStringLiteral("/3f2a-91.dmp")) == dump, "the dump was not kept as sent");
        QCOMPARE(mode(report + QStringLiteral("/3f2a-91.dmp")), 0600);
    } else {
        QVERIFY(!record.contains(QStringLiteral("dump")));
        // Without the dump the folder holds report.json alone.
        QCOMPARE(QDir(report).entryList(QDir::Files), QStringList{QStringLiteral("report.json")});
    }
}

void TestLocalCloudCrashReports::keepsNoPathFromTheRequest_data()
{
    // Only a plain name is kept as sent. Traversal, absolute, hidden, reserved or empty names all
    // fall back to minidump.dmp.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("kept");
    QTest::newRow("a plain name") << "a1-b_2.dmp" << "a1-b_2.dmp";
    QTest::newRow("up the tree") << "../../escaped.dmp" << "minidump.dmp";
    QTest::newRow("an absolute path") << "/tmp/escaped.dmp" << "minidump.dmp";
    QTest::newRow("a hidden name") << ".profile" << "minidump.dmp";
    QTest::newRow("the report's own name") << "report.json" << "minidump.dmp";
    QTest::newRow("empty") << "" << "minidump.dmp";
}

// The file name the form sends (the reporter's own code builds the form) is
// a name inside the report's folder, or none.
void TestLocalCloudCrashReports::keepsNoPathFromTheRequest()
{
    QFETCH(QString, fileName);
    QFETCH(QString, kept);
    const QStringList before = reportFolders();
    FormPost form;
    form.addTextField(QStringLiteral("client"), QStringLiteral("TavoCloud"));
    form.addFileField(QStringLiteral("upload_file_minidump"), QByteArray("dump bytes"), fileName,
                      QStringLiteral("application/octet-stream"));
    // Polled rather than spied on; the reply finishes once the cloud has answered the whole form.
    QNetworkReply *reply = form.submit(uploadAddress());
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWaitMs);
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    QStringList added = reportFolders();
    for (const QString &name : before)
        added.removeAll(name);
    QCOMPARE(added.size(), 1);
    const QDir report(dataFolder + QStringLiteral("/crashreports/") + added.first());
    // Hidden files are listed too, so a kept ".profile" would show up; exactly the kept name and
    // report.json must exist.
    QCOMPARE(report.entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({kept, QStringLiteral("report.json")}));
    QCOMPARE(readAll(report.filePath(kept)), QByteArray("dump bytes"));
    // "../../escaped.dmp" from crashreports/<id> would resolve to the data folder itself, so
    // neither that spot nor the absolute path may hold a file.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escaped.dmp")));
    QVERIFY(!QFileInfo::exists(dataFolder + QStringLiteral("/escaped.dmp")));
}

// A body above the bound is refused on its head, before it is read.
void TestLocalCloudCrashReports::boundsTheUpload()
{
    const QStringList before = reportFolders();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), httpPort);
    QVERIFY(socket.waitForConnected(kWaitMs));
    // Only headers are sent, declaring a body of 1073741824 bytes (1 GiB); the answer must come
    // from Content-Length alone.
    socket.write("POST /analyze/CrashdumpFileUpload.do HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 1073741824\r\n\r\n");
    QByteArray raw;
    // Reads until the end of the response head, or until the socket is silent for kWaitMs.
    while (!raw.contains("\r\n\r\n") && socket.waitForReadyRead(kWaitMs))
        raw += socket.readAll();
    QVERIFY2(raw.startsWith("HTTP/1.1 413"), raw.left(100).constData());
    // The refused request must not leave a report folder behind.
    QCOMPARE(reportFolders(), before);
}

TAVO_TEST_MAIN(TestLocalCloudCrashReports)
#include "tst_localcloudcrashreports.moc"
