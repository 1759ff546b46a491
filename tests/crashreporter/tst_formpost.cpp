#include "crashreporter/formpost.h"
#include "support/crashreportstandin.h"
#include "support/testenvironment.h"

#include <QNetworkReply>
#include <QRegularExpression>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Text fields as name/value pairs; file fields as field name, file name,
// MIME type and content.
using Fields = QStringList;

void fill(FormPost &form, const Fields &texts, const Fields &files)
{
    for (int i = 0; i + 1 < texts.size(); i += 2)
        form.addTextField(texts.at(i), texts.at(i + 1));
    for (int i = 0; i + 3 < files.size(); i += 4)
        form.addFileField(files.at(i), files.at(i + 3).toUtf8(), files.at(i + 1), files.at(i + 2));
}

QByteArray withBoundary(QByteArray layout, const QByteArray &boundary)
{
    return layout.replace("{B}", boundary);
}

const QByteArray kDump("MDMP\x93\xa7\0\x01\r\n--tail", 15);

// The crash reporter's form, row by row as the server expects it.
QByteArray crashReportLayout()
{
    return "--{B}\r\n"
           "Content-Disposition: form-data; name=\"client\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "TavoCloud\r\n"
           "--{B}\r\n"
           "Content-Disposition: form-data; name=\"version\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "1.1.0.45\r\n"
           "--{B}\r\n"
           "Content-Disposition: form-data; name=\"address\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "7ffe12a0\r\n"
           "--{B}\r\n"
           "Content-Disposition: form-data; name=\"code\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "c0000005\r\n"
           "--{B}\r\n"
           "Content-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"3f2a.dmp\"\r\n"
           "Content-Type: application/octet-stream\r\n"
           "\r\n"
           + kDump + "\r\n--{B}--\r\n";
}

void fillCrashReport(FormPost &form)
{
    form.addTextField("client", "TavoCloud");
    form.addTextField("version", "1.1.0.45");
    form.addTextField("address", "7ffe12a0");
    form.addTextField("code", "c0000005");
    form.addFileField("upload_file_minidump", kDump, "3f2a.dmp", "application/octet-stream");
}

} // namespace

class TestFormPost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bodyLayout_data();
    void bodyLayout();
    void fileNameFromPath_data();
    void fileNameFromPath();
    void unreadableFileSentEmpty();
    void onlyRegularFilesRead_data();
    void onlyRegularFilesRead();
    void boundaryFollowsTheSecond();
    void hostText_data();
    void hostText();
    void submitSendsTheBuiltForm();
    void submitSendsOptionalHeaders();
    void replyBodyKeptOnError();
};

void TestFormPost::bodyLayout_data()
{
    QTest::addColumn<Fields>("texts");
    QTest::addColumn<Fields>("files");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no fields") << Fields() << Fields() << QString() << QByteArray("\r\n--{B}--\r\n");
    QTest::newRow("only files")
        << Fields()
        << Fields{"a", "x.bin", "application/octet-stream", "one", "b", "y.txt", "text/plain", ""}
        << QString()
        << QByteArray("--{B}\r\n"
                      "Content-Disposition: form-data; name=\"a\"; filename=\"x.bin\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n"
                      "one\r\n"
                      "--{B}\r\n"
                      "Content-Disposition: form-data; name=\"b\"; filename=\"y.txt\"\r\n"
                      "Content-Type: text/plain\r\n\r\n"
                      "\r\n--{B}--\r\n");
    QTest::newRow("ascii drops the transfer encoding")
        << Fields{"k", "v", "name", "값"} << Fields() << QString("ascii")
        << QByteArray("--{B}\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv"
                      "\r\n--{B}\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n\xea\xb0\x92"
                      "\r\n--{B}--\r\n");
    QTest::newRow("capital UTF-8 is ignored")
        << Fields{"k", "v"} << Fields() << QString("UTF-8")
        << QByteArray("--{B}\r\nContent-Disposition: form-data; name=\"k\"\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n\r\nv\r\n--{B}--\r\n");
    QTest::newRow("quotes and line breaks in names cannot add fields")
        << Fields{"a\"b", "v"}
        << Fields{"f", "x\"; name=\"evil\r\nX: y.dmp", "application/octet-stream", "z"}
        << QString()
        << QByteArray("--{B}\r\nContent-Disposition: form-data; name=\"a%22b\"\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n\r\nv"
                      "\r\n--{B}\r\n"
                      "Content-Disposition: form-data; name=\"f\"; filename=\"x%22; name=%22evil%0D%0AX: y.dmp\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\nz\r\n--{B}--\r\n");
}

void TestFormPost::bodyLayout()
{
    QFETCH(Fields, texts);
    QFETCH(Fields, files);
    QFETCH(QString, encoding);
    QFETCH(QByteArray, expected);

    FormPost form;
    if (!encoding.isEmpty())
        form.setEncoding(encoding);
    fill(form, texts, files);
    const QByteArray boundary = FormPost::makeBoundary(1700000000);
    QCOMPARE(form.buildBody(boundary), withBoundary(expected, boundary));
}

void TestFormPost::fileNameFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("crash hook path with //") << "/home/u/.local/share/Tavo/TavoCloud//3f2a.dmp" << "3f2a.dmp";
    QTest::newRow("only backslashes") << "C:\\dumps\\sub\\9e.dmp" << "9e.dmp";
    QTest::newRow("mixed: last slash wins") << "C:\\a/b\\c.dmp" << "b\\c.dmp";
    QTest::newRow("bare name") << "x.dmp" << "x.dmp";
}

void TestFormPost::fileNameFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QCOMPARE(FormPost::fileNameOf(path), fileName);
}

void TestFormPost::unreadableFileSentEmpty()
{
    const QString folder = TestEnvironment::instance()->makeFolder("unreadable");
    const QString readable = folder + "/ok.dmp";
    QFile file(readable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kDump);
    file.close();

    FormPost form;
    form.addFileField("a", readable, "application/octet-stream");
    form.addFileField("b", folder + "/missing.dmp", "application/octet-stream");
    const QByteArray boundary = FormPost::makeBoundary(1);
    QCOMPARE(form.buildBody(boundary),
             withBoundary("--{B}\r\nContent-Disposition: form-data; name=\"a\"; filename=\"ok.dmp\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n" + kDump
                          + "\r\n--{B}\r\nContent-Disposition: form-data; name=\"b\"; filename=\"missing.dmp\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n\r\n--{B}--\r\n",
                          boundary));
}

void TestFormPost::onlyRegularFilesRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sent");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("link to a regular file") << "link" << true;
    QTest::newRow("named pipe without a writer") << "pipe" << false;
    QTest::newRow("endless device") << "/dev/zero" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("larger than the limit") << "huge" << false;
}

// The dump path comes from the command line: nothing at it may hold the
// reporter (a pipe) or fill its memory (a device, a huge file).
void TestFormPost::onlyRegularFilesRead()
{
    QFETCH(QString, kind);
    QFETCH(bool, sent);
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("special-%1").arg(QTest::currentDataTag()));
    const QString regular = folder + "/real.dmp";
    QFile file(regular);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kDump);
    file.close();

    QString path = folder + "/3f2a.dmp";
    if (kind == "file")
        path = regular;
    else if (kind == "link")
        QVERIFY(QFile::link(regular, path));
    else if (kind == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "huge") {
        QCOMPARE(::truncate(QFile::encodeName(regular).constData(), FormPost::kMaxFileFieldBytes + 1), 0);
        path = regular;
    } else
        path = kind;

    FormPost form;
    form.addFileField("upload_file_minidump", path, "application/octet-stream");
    const QByteArray body = form.buildBody(FormPost::makeBoundary(1));
    QCOMPARE(body.contains(kDump), sent);
    QVERIFY2(body.size() < 4096 || sent, "only a regular file's bytes are sent");
}

void TestFormPost::boundaryFollowsTheSecond()
{
    const QByteArray boundary = FormPost::makeBoundary(1700000000);
    QCOMPARE(FormPost::makeBoundary(1700000000), boundary);
    QVERIFY(FormPost::makeBoundary(1700000001) != boundary);
    QVERIFY2(QRegularExpression("^-{27}[0-9]{3,30}$").match(QString::fromLatin1(boundary)).hasMatch(),
             boundary.constData());
    QVERIFY(boundary.size() <= 70);   // the longest boundary a multipart body may have
}

void TestFormPost::hostText_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::newRow("with port and path") << "http://crash.example:8080/analyze/x.do" << "crash.example:8080";
    QTest::newRow("no path") << "http://crash.example" << "crash.example";
    QTest::newRow("query without path") << "http://crash.example?a=/b" << "crash.example";
    QTest::newRow("user-info left out") << "http://user:secret@crash.example/x" << "crash.example";
}

void TestFormPost::hostText()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QCOMPARE(FormPost::hostOf(url), host);
}

void TestFormPost::submitSendsTheBuiltForm()
{
    CrashReportStandIn server;
    server.setUploadReply(StandInReply::text("stored"));
    FormPost form;
    fillCrashReport(form);
    QNetworkReply *reply = form.submit(server.uploadAddress());

    QByteArray seenByHandler;
    connect(reply, &QNetworkReply::finished, this, [&] { seenByHandler = form.replyBody(); });
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(seenByHandler, QByteArray("stored"));

    QCOMPARE(server.uploads().size(), 1);
    const StandInRequest request = server.uploads().first();
    const QByteArray boundary = CrashReportStandIn::boundaryOf(request);
    QVERIFY(boundary.startsWith(QByteArray(27, '-')));
    QCOMPARE(request.body, withBoundary(crashReportLayout(), boundary));
    QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
    QCOMPARE(request.header("Host"), server.http().hostAndPort().toUtf8());
    QVERIFY(!request.hasHeader("Referer"));
    QVERIFY(request.header("User-Agent") != "TavoCloud/1.1.0.45");
    const auto parts = CrashReportStandIn::multipartParts(request);
    QCOMPARE(parts.size(), 5);
    QCOMPARE(parts.last().content, kDump);

    // The fields went out with the first form; a second one is empty.
    QNetworkReply *second = form.submit(server.uploadAddress());
    QTRY_VERIFY(second->isFinished());
    const StandInRequest empty = server.uploads().last();
    QCOMPARE(empty.body, "\r\n--" + CrashReportStandIn::boundaryOf(empty) + "--\r\n");
}

void TestFormPost::submitSendsOptionalHeaders()
{
    CrashReportStandIn server;
    FormPost form;
    form.setUserAgent("Probe/1");
    form.setReferer("http://origin.example/page");
    QNetworkReply *reply = form.submit(server.uploadAddress());
    QTRY_VERIFY(reply->isFinished());
    const StandInRequest request = server.uploads().first();
    QCOMPARE(request.header("User-Agent"), QByteArray("Probe/1"));
    QCOMPARE(request.header("Referer"), QByteArray("http://origin.example/page"));
}

void TestFormPost::replyBodyKeptOnError()
{
    CrashReportStandIn server;
    server.setUploadReply(StandInReply::withStatus(500, "disk full"));
    FormPost form;
    QNetworkReply *reply = form.submit(server.uploadAddress());
    QTRY_VERIFY(reply->isFinished());
    QVERIFY(reply->error() != QNetworkReply::NoError);
    QCOMPARE(form.replyBody(), QByteArray("disk full"));
}

TAVO_TEST_MAIN(TestFormPost)
#include "tst_formpost.moc"
