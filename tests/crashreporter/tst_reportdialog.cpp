/*
 * Tests the crash report dialog from the parsed command line through the offer, the server check
 * and the upload to the dialog's end. Each case builds CrashArguments aimed at a
 * CrashReportStandIn server, shows a ProbeDialog (or a plain ReportDialog in programEnds), clicks
 * its buttons and then compares the dialog's widgets and the requests the server recorded. The
 * check reply decides what is sent: only a 200 answer from a given check address leads to the
 * multipart dump upload, and every other outcome sends the short url-encoded report. Data-driven
 * cases pair each slot with a _data table, and rows that write a dump use their data tag as the
 * folder name.
 */
#include "crashreporter/crasharguments.h"
#include "support/crashreportstandin.h"
#include "support/probereportdialog.h"
#include "support/testenvironment.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The explicit length of 9 keeps the bytes after the embedded zero byte, which a plain C-string
// constructor would cut off.
const QByteArray kDump("MDMP\0\x01\x02\r\n", 9);

// Every value except the dump path is fixed here, so the expected label text, query and form
// bodies below can be written out literally.
CrashArguments crashArguments(const CrashReportStandIn &server, const QString &dumpPath)
{
    CrashArguments args;
    args.clientName = QStringLiteral("TavoCloud");
    args.version = QStringLiteral("1.1.0.45");
    args.address = QStringLiteral("7ffe12a0");
    args.code = QStringLiteral("c0000005");
    args.dumpPath = dumpPath;
    args.checkAddress = server.checkAddress();
    args.uploadAddress = server.uploadAddress();
    return args;
}

// A dump as the crash hook leaves it: folder, "//", id, ".dmp".
QString writeDump(const QString &folderName)
{
    // The file is written through a single slash, but the returned path has the doubled separator,
    // so the dialog must open the dump through that form of path. If the file cannot be opened
    // nothing is written, yet the path is still returned.
    const QString folder = TestEnvironment::instance()->makeFolder(folderName);
    QFile file(folder + "/3f2a-91.dmp");
    if (file.open(QIODevice::WriteOnly))
        file.write(kDump);
    return folder + "//3f2a-91.dmp";
}

QWidget *child(ReportDialog &dialog, const char *name)
{
    // Looks up any descendant widget by object name and returns null when no such child exists.
    return dialog.findChild<QWidget *>(QLatin1String(name));
}

QString labelText(ReportDialog &dialog, const char *name)
{
    // Precondition: the named child exists and is a QLabel, since the cast is unchecked.
    return static_cast<QLabel *>(child(dialog, name))->text();
}

// Builds the body expected for a dump upload: four text parts, then the file part, then the
// closing boundary with a trailing "--". Only the first part lacks the leading CRLF, so parts are
// separated by exactly one CRLF before each boundary line.
QByteArray multipartLayout(const QByteArray &boundary, const QByteArray &dump)
{
    QByteArray body;
    const QList<QPair<QByteArray, QByteArray>> fields = {
        {"client", "TavoCloud"}, {"version", "1.1.0.45"}, {"address", "7ffe12a0"}, {"code", "c0000005"}};
    for (const auto &field : fields) {
        // For the first field body is still empty, so the body begins directly with "--" and the
        // boundary.
        body += QByteArray(body.isEmpty() ? "" : "\r\n") + "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + field.first + "\"\r\n";
        body += "Content-Transfer-Encoding: 8bit\r\n\r\n" + field.second;
    }
    body += "\r\n--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"3f2a-91.dmp\"\r\n";
    // An empty dump still yields the file part with no content between its headers and the closing
    // boundary.
    body += "Content-Type: application/octet-stream\r\n\r\n" + dump;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

} // namespace

// Each test slot with a _data companion runs once per row that the companion adds.
class TestReportDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void offerShowsVersionAndException_data();
    void offerShowsVersionAndException();
    void reportFlow_data();
    void reportFlow();
    void valuesCannotAddFields();
    void failedUploadEndsAfterTheBox_data();
    void failedUploadEndsAfterTheBox();
    void programEnds_data();
    void programEnds();
};

void TestReportDialog::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The expected list follows this order, which matches how commandLine assembles the parsed
    // fields.
    QTest::addColumn<QStringList>("expected");   // dump, name, version, address, code, upload, check

    QTest::newRow("as the crash hook writes them")
        << QStringList{"/V", "1.1.0.45", "/A", "7ffe12a0", "/E", "c0000005", "/D", "/d//x.dmp",
                       "/C", "http://c/check", "/S", "http://c/up", "/N", "TavoCloud"}
        << QStringList{"/d//x.dmp", "TavoCloud", "1.1.0.45", "7ffe12a0", "c0000005", "http://c/up", "http://c/check"};
    // Options are matched regardless of case, and arguments that are not options ("junk", "-x")
    // are skipped without consuming anything.
    QTest::newRow("lower case, other arguments passed over")
        << QStringList{"junk", "/s", "http://c/up", "-x", "/n", "Tavo", "/v", "2"}
        << QStringList{"", "Tavo", "2", "", "", "http://c/up", ""};
    QTest::newRow("a repeated option keeps the last value")
        << QStringList{"/S", "first", "/S", "second"}
        << QStringList{"", "", "", "", "", "second", ""};
    // "/N" takes "/S" as its value, so no upload address is set, and parsing resumes at "/V",
    // giving version "3".
    QTest::newRow("an option's value is never read as an option")
        << QStringList{"/N", "/S", "/V", "3"}
        << QStringList{"", "/S", "3", "", "", "", ""};
    // The trailing "/D" has no value and leaves the dump path empty, while the earlier "/S" value
    // is kept.
    QTest::newRow("an option last with nothing after it")
        << QStringList{"/S", "http://c/up", "/D"}
        << QStringList{"", "", "", "", "", "http://c/up", ""};
}

void TestReportDialog::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    const CrashArguments parsed = CrashArguments::parse(arguments);
    const QStringList got{parsed.dumpPath, parsed.clientName, parsed.version, parsed.address,
                          parsed.code, parsed.uploadAddress, parsed.checkAddress};
    QCOMPARE(got, expected);
}

void TestReportDialog::offerShowsVersionAndException_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("crash hook values") << "1.1.0.45" << "c0000005" << "버젼: 1.1.0.45 오류 : c0000005 (7ffe12a0)";
    // Checks that the label inserts the values without treating "%1"-style markers inside them as
    // placeholders to fill, so the text appears verbatim.
    QTest::newRow("markers inside values stay") << "%2%3" << "%1" << "버젼: %2%3 오류 : %1 (7ffe12a0)";
}

void TestReportDialog::offerShowsVersionAndException()
{
    QFETCH(QString, version);
    QFETCH(QString, code);
    QFETCH(QString, expected);
    CrashReportStandIn server;
    ProbeDialog dialog;
    // An empty dump path is enough here because nothing is sent before the upload button is
    // clicked.
    CrashArguments args = crashArguments(server, QString());
    args.version = version;
    args.code = code;
    dialog.setArguments(args);
    dialog.showDialog();

    QCOMPARE(labelText(dialog, "label_3"), expected);
    // The dialog sits inside a parent frame, and the frame (not the dialog) carries the window
    // size and title.
    QWidget *frame = dialog.parentWidget();
    QVERIFY(frame && frame->isVisible());
    QCOMPARE(frame->size(), QSize(316, 177));
    QCOMPARE(frame->windowTitle(), QString("Tavo vado 오류보고"));
    QCOMPARE(dialog.pos(), QPoint(3, 18));
    QVERIFY(child(dialog, "btnUpload")->isVisible());
    QVERIFY(!child(dialog, "btnOK")->isVisible());
    QVERIFY(!child(dialog, "progressBar")->isVisible());
    QCOMPARE(server.http().requestCount(), 0);   // nothing goes out before the click
}

void TestReportDialog::reportFlow_data()
{
    // Status 302 gets a Location header pointing back at the check address, so following it would
    // show up as a second check.
    QTest::addColumn<int>("checkStatus");      // 0: the check never answers
    QTest::addColumn<bool>("withCheckAddress");
    QTest::addColumn<bool>("dumpExists");
    QTest::addColumn<bool>("expectDump");

    QTest::newRow("200 sends the dump") << 200 << true << true << true;
    QTest::newRow("200 with the dump gone sends an empty file") << 200 << true << false << true;
    QTest::newRow("204 sends the short report") << 204 << true << true << false;
    QTest::newRow("404 sends the short report") << 404 << true << true << false;
    // A redirect is treated like any non-200 answer, so the short report is sent.
    QTest::newRow("redirect is not followed") << 302 << true << true << false;
    QTest::newRow("no answer in time") << 0 << true << true << false;
    // With the check address cleared no check request is made, and the short report goes out even
    // though a dump exists.
    QTest::newRow("no check address") << 200 << false << true << false;
}

void TestReportDialog::reportFlow()
{
    QFETCH(int, checkStatus);
    QFETCH(bool, withCheckAddress);
    QFETCH(bool, dumpExists);
    QFETCH(bool, expectDump);

    CrashReportStandIn server;
    if (checkStatus == 0)
        server.setCheckReply(StandInReply::stalled());
    else if (checkStatus == 302)
        server.setCheckReply(StandInReply::withStatus(302).header("Location", server.checkAddress().toUtf8()));
    else
        server.setCheckReply(StandInReply::withStatus(checkStatus));
    // Every row expects the upload to succeed, so each one ends on the completion state.
    server.setUploadReply(StandInReply::text("saved"));

    // The data tag gives each row a folder of its own, so removing the dump in one row cannot
    // affect another.
    const QString dumpPath = writeDump(QTest::currentDataTag());
    if (!dumpExists)
        QFile::remove(dumpPath);
    CrashArguments args = crashArguments(server, dumpPath);
    if (!withCheckAddress)
        args.checkAddress.clear();

    ProbeDialog dialog;
    // A short limit only where the check is meant to run out.
    dialog.setServerCheckTimeout(checkStatus == 0 ? 300 : 60000);
    dialog.setArguments(args);
    dialog.showDialog();
    QWidget *frame = dialog.parentWidget();
    qobject_cast<QPushButton *>(child(dialog, "btnUpload"))->click();

    // Sending: the smaller background, only the headline and the progress bar.
    QCOMPARE(frame->size(), QSize(316, 123));
    // These checks run right after the click, before any reply, so the sending layout must already
    // be in place.
    QVERIFY(!child(dialog, "label_2")->isVisible());
    QVERIFY(!child(dialog, "label_3")->isVisible());
    QVERIFY(!child(dialog, "label_bottom")->isVisible());
    QVERIFY(!child(dialog, "btnUpload")->isVisible());
    QVERIFY(child(dialog, "progressBar")->isVisible());
    QVERIFY(labelText(dialog, "label_1").contains("중입니다."));

    // Waits until the server has recorded one upload; the check happens before the upload, so it
    // is already recorded when the wait ends.
    QVERIFY(server.waitForUploads(1));
    if (withCheckAddress) {
        QCOMPARE(server.checks().size(), 1);   // a redirect leads nowhere further
        const StandInRequest check = server.checks().first();
        QCOMPARE(check.query.queryItemValue("client"), QString("TavoCloud"));
        QCOMPARE(check.query.queryItemValue("version"), QString("1.1.0.45"));
    }
    const StandInRequest upload = server.uploads().first();
    if (expectDump) {
        const QByteArray boundary = CrashReportStandIn::boundaryOf(upload);
        QVERIFY(!boundary.isEmpty());
        // The boundary is read back from the request, since the dialog chooses it; the expected
        // body is then rebuilt around it.
        QCOMPARE(upload.body, multipartLayout(boundary, dumpExists ? kDump : QByteArray()));
    } else {
        QCOMPARE(upload.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(upload.body, QByteArray("client=TavoCloud&version=1.1.0.45&address=7ffe12a0&code=c0000005"));
    }

    // Done: the completion headline and OK in place of the progress bar.
    QWidget *ok = child(dialog, "btnOK");
    // The OK button appears only after the upload reply arrives, hence the retrying wait.
    QTRY_VERIFY(ok->isVisible());
    QCOMPARE(ok->geometry(), QRect(133, 54, 45, 25));
    QVERIFY(!child(dialog, "progressBar")->isVisible());
    QVERIFY(labelText(dialog, "label_1").contains("가 완료되었습니다."));
    QVERIFY(dialog.failures.isEmpty());
    // Finishing the upload alone must not end the dialog; only the OK click does, raising endCount
    // to exactly one.
    QCOMPARE(dialog.endCount, 0);
    qobject_cast<QPushButton *>(ok)->click();
    QCOMPARE(dialog.endCount, 1);
    // Clicking OK must not trigger a second upload.
    QCOMPARE(server.uploads().size(), 1);
}

void TestReportDialog::valuesCannotAddFields()
{
    CrashReportStandIn server;
    // A 204 reply selects the url-encoded short report, so the form can be decoded as a query.
    server.setCheckReply(StandInReply::withStatus(204));
    CrashArguments args = crashArguments(server, QString());
    // Each value carries a character that has a meaning in queries or forms (&, =, #, +, %). The
    // item counts below fail if any of them is passed through unencoded.
    args.clientName = QStringLiteral("Tavo Cloud&version=9");
    args.version = QStringLiteral("1.1#frag");
    args.address = QStringLiteral("a+b=c");
    args.code = QStringLiteral("100%");

    ProbeDialog dialog;
    dialog.setArguments(args);
    dialog.showDialog();
    qobject_cast<QPushButton *>(child(dialog, "btnUpload"))->click();
    QVERIFY(server.waitForUploads(1));

    const QUrlQuery check = server.checks().first().query;
    // Only client and version go into the check query, so exactly two items.
    QCOMPARE(check.queryItems().size(), 2);
    QCOMPARE(check.queryItemValue("client", QUrl::FullyDecoded), args.clientName);
    QCOMPARE(check.queryItemValue("version", QUrl::FullyDecoded), args.version);

    const QUrlQuery form = server.uploads().first().form();
    QCOMPARE(form.queryItems().size(), 4);
    QCOMPARE(form.queryItemValue("client", QUrl::FullyDecoded), args.clientName);
    QCOMPARE(form.queryItemValue("version", QUrl::FullyDecoded), args.version);
    QCOMPARE(form.queryItemValue("address", QUrl::FullyDecoded), args.address);
    QCOMPARE(form.queryItemValue("code", QUrl::FullyDecoded), args.code);
}

void TestReportDialog::failedUploadEndsAfterTheBox_data()
{
    QTest::addColumn<int>("checkStatus");
    QTest::addColumn<bool>("serverGone");
    QTest::newRow("dump upload answered 500") << 200 << false;
    QTest::newRow("short report answered 500") << 204 << false;
    // Points the upload at loopback port 1 so the request fails at the connection level instead of
    // with an HTTP status.
    QTest::newRow("no server at the upload address") << 204 << true;
}

void TestReportDialog::failedUploadEndsAfterTheBox()
{
    QFETCH(int, checkStatus);
    QFETCH(bool, serverGone);
    CrashReportStandIn server;
    server.setCheckReply(StandInReply::withStatus(checkStatus));
    server.setUploadReply(StandInReply::withStatus(500, "broken"));
    CrashArguments args = crashArguments(server, writeDump(QTest::currentDataTag()));
    if (serverGone)
        args.uploadAddress = QStringLiteral("http://127.0.0.1:1/analyze/CrashdumpFileUpload.do");

    ProbeDialog dialog;
    dialog.setArguments(args);
    dialog.showDialog();
    qobject_cast<QPushButton *>(child(dialog, "btnUpload"))->click();

    // The dialog ends by itself once the failure text has been reported, without any button click.
    QTRY_COMPARE(dialog.endCount, 1);
    QCOMPARE(dialog.failures.size(), 1);
    const QString text = dialog.failures.first();
    // The length check asks for some error detail between the parentheses, not just the fixed
    // wording.
    QVERIFY2(text.startsWith("오류 데이터 전송에 실패했습니다.\n에러 내용(") && text.endsWith(")")
                 && text.size() > 28,
             qPrintable(text));
    // After a failure neither the OK button nor the completion headline appears.
    QVERIFY(!child(dialog, "btnOK")->isVisible());
    QVERIFY(!labelText(dialog, "label_1").contains("가 완료되었습니다."));
}

// The program's own ways out, without the test seams: the modal run ends.
void TestReportDialog::programEnds_data()
{
    QTest::addColumn<bool>("sendReport");
    QTest::newRow("close button on the offer sends nothing") << false;
    QTest::newRow("failed upload, after the box") << true;
}

void TestReportDialog::programEnds()
{
    QFETCH(bool, sendReport);
    CrashReportStandIn server;
    server.setCheckReply(StandInReply::withStatus(204));
    // A 503 answer makes the upload fail, so the send row ends through the failure message box.
    server.setUploadReply(StandInReply::withStatus(503));

    ReportDialog dialog;
    dialog.setArguments(crashArguments(server, QString()));
    dialog.showDialog();
    QWidget *frame = dialog.parentWidget();
    QString boxText;
    QTimer poll;
    // A running modal QMessageBox would block this test, so every 20 ms the timer records the
    // title and text of any active box and accepts it.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    poll.start(20);
    // The zero-delay timer fires only once exec() below has started its event loop, so the click
    // happens inside the modal run.
    QTimer::singleShot(0, this, [&] {
        if (sendReport)
            qobject_cast<QPushButton *>(child(dialog, "btnUpload"))->click();
        else
            frame->findChild<QPushButton *>("btnClose")->click();
    });
    // Both ways out must end the modal run with result 0 and hide the frame.
    QCOMPARE(dialog.exec(), 0);
    QVERIFY(!frame->isVisible());
    if (sendReport) {
        QVERIFY2(boxText.startsWith("Tavo vado 오류보고|오류 데이터 전송에 실패했습니다.\n에러 내용("),
                 qPrintable(boxText));
        QCOMPARE(server.uploads().size(), 1);
    } else {
        QVERIFY(boxText.isEmpty());
        // Closing the offer sends no request at all, not even the check.
        QCOMPARE(server.http().requestCount(), 0);
    }
}

TAVO_TEST_MAIN(TestReportDialog)
#include "tst_reportdialog.moc"
