#include "common/rsasignature.h"
#include "store/configstore.h"
#include "support/httpstandin.h"
#include "support/testenvironment.h"
#include "updater/updatedialog.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QScopeGuard>
#include <QTimer>

#include <functional>
#include <string>

#include <sys/stat.h>

namespace {

// Both hold base64 text and stay empty until initTestCase fills them, so every dialog and
// signature in the cases depends on that slot having run first.
std::string testPublicKey;
std::string testPrivateKey;

// The dialog as the program builds it, but trusting the key this test signs
// with, starting a stand-in client, and recording its messages and its end
// instead of showing boxes and quitting.
class TestableUpdateDialog : public UpdateDialog
{
public:
    // client is the path clientProgram returns; with recordMessages false, each message is still
    // recorded but also passed to the dialog's own showMessage, which failureShowsMessageBox needs
    // to see the real box.
    explicit TestableUpdateDialog(const QString &client, bool recordMessages = true)
        : client(client)
        , recordMessages(recordMessages)
    {
        // Loading the test's public key into the inherited checker is what lets signatures made by
        // signText verify; without it every signed download would fail the check.
        signatureChecker.loadPublicKeyBase64(testPublicKey.data(), int(testPublicKey.size()));
    }

    // Every text handed to showMessage, in order; an empty list after waitForEnd means the dialog
    // reported no failure.
    QStringList messages;
    // Set by endApplication in place of quitting, so a case can check that pressing OK ends the
    // program while the test keeps running.
    bool ended = false;
    // Runs after the installer's check has passed, before it is run.
    std::function<void()> afterCheck;

    // Runs the dialog's own check, then calls afterCheck only when it passed, so
    // installerSwappedAfterCheck can change the file in the gap between check and run; the base
    // result is returned unchanged.
    bool verifyInstaller() override
    {
        const bool verified = UpdateDialog::verifyInstaller();
        if (verified && afterCheck)
            afterCheck();
        return verified;
    }

protected:
    void showMessage(const QString &text) override
    {
        messages << text;
        if (!recordMessages)
            UpdateDialog::showMessage(text);
    }
    void endApplication() override { ended = true; }
    QString clientProgram() const override { return client; }

private:
    QString client;
    bool recordMessages;
};

// Signs the bytes of text with the test's private key and returns the signature base64-encoded,
// the form setSignatureText takes.
QByteArray signText(const QByteArray &text)
{
    RsaSignature signer;
    signer.loadPrivateKeyBase64(testPrivateKey.data(), int(testPrivateKey.size()));
    return QByteArray::fromStdString(signer.sign(text.constData(), int(text.size()))).toBase64();
}

// The signature the dialog accepts covers the hex text of the file's SHA-1 digest (40 characters),
// not the file itself; the "raw signature" row signs the raw bytes to show those are refused.
QByteArray signDigestOf(const QByteArray &content)
{
    return signText(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

// Makes the file mode owner read, write and execute only, so the shell can run it; returns false
// when the file cannot be opened or its permissions set, while write errors go unchecked.
bool writeScript(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Names of plain files only, without folders or "." and "..", so an empty list means no file was
// left behind.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files);
}

// Each message starts with one of these texts; the cases match them as prefixes, since the dialog
// adds more text after them.
const char kDownloadFailed[] = "업데이트 다운로드에 실패했습니다. 다시 시도하세요.";
const char kNetworkProblem[] = "네트워크 문제로 업데이트를 완료하지 못했습니다.";
const char kCheckFailed[] = "업데이트 중 오류가 발생하여 업데이트를 완료하지 못했습니다.";

// Takes the pages the program hands to the desktop's browser.
class BrowserCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL opened through QDesktopServices while the catcher is registered, in the order they
    // were opened.
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

// QtTest runs the slots in declaration order, calls init before each case, and feeds each case the
// rows of the slot named after it with "_data".
class TestUpdateDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void offerIsShown();
    void goodUpdate_data();
    void goodUpdate();
    void failedUpdate_data();
    void failedUpdate();
    void installerThatCannotStart();
    void installerSwappedAfterCheck_data();
    void installerSwappedAfterCheck();
    void installerEndDecides_data();
    void installerEndDecides();
    void failureShowsMessageBox();
    void historyLink();

private:
    void startUpdate(TestableUpdateDialog &dialog, const QUrl &url, const QByteArray &signature);
    bool waitForEnd(TestableUpdateDialog &dialog);
    // The client script writes its argument count here when it runs; the file's presence is how
    // the cases tell that the client was started again.
    QString clientStartedMark() const { return caseFolder + QStringLiteral("/client-started"); }
    // The installer script writes each of its arguments here on a line of its own.
    QString installerRecord() const { return caseFolder + QStringLiteral("/installer-arguments"); }
    QByteArray installerScript() const;
    QString dataFolder() const { return TestEnvironment::instance()->appDataFolder(); }

    QString caseFolder;
    QString clientScript;
    // Counts cases to name their folders, e.g. "case3" for the third case run.
    int caseNumber = 0;
};

// One key pair serves the whole run; if generating it fails, no case could sign anything.
void TestUpdateDialog::initTestCase()
{
    RsaSignature maker;
    QVERIFY(maker.generateKeys());
    testPublicKey = maker.exportPublicKeyBase64();
    testPrivateKey = maker.exportPrivateKeyBase64();
}

void TestUpdateDialog::init()
{
    // A folder of its own per case: the system settings file is cached by
    // path within a process.
    caseFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("case%1").arg(++caseNumber));
    clientScript = caseFolder + QStringLiteral("/TavoCloud");
    // The mark's path is single-quoted inside the script, so a case folder containing a single
    // quote would break it.
    QVERIFY(writeScript(clientScript, "#!/bin/sh\necho \"$#\" > '" + QFile::encodeName(clientStartedMark()) + "'\n"));
    const QString systemConfig = caseFolder + QStringLiteral("/etc-xdg");
    QDir().mkpath(systemConfig);
    // The settings folder starts empty, so no system settings file exists unless a case writes
    // one, as goodUpdate does.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemConfig));
    // Emptied before each case so failedUpdate can check the data folder holds nothing, not even
    // leftovers from earlier cases.
    for (const QString &name : filesIn(dataFolder()))
        QFile::remove(dataFolder() + QLatin1Char('/') + name);
}

QByteArray TestUpdateDialog::installerScript() const
{
    return "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + QFile::encodeName(installerRecord()) + "'\n";
}

// Sets where to download and what signature to expect, shows the offer and clicks its update
// button; the caller then waits with waitForEnd.
void TestUpdateDialog::startUpdate(TestableUpdateDialog &dialog, const QUrl &url, const QByteArray &signature)
{
    dialog.setInstallerUrl(url);
    dialog.setSignatureText(QString::fromLatin1(signature));
    dialog.showDialog();
    dialog.findChild<QPushButton *>(QStringLiteral("btnUpdate"))->click();
}

// True once the download has ended one way or the other.
bool TestUpdateDialog::waitForEnd(TestableUpdateDialog &dialog)
{
    QPushButton *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOK"));
    // True once a failure message was recorded or the OK button became visible; false if neither
    // happens within 20 seconds.
    return QTest::qWaitFor([&] { return !dialog.messages.isEmpty() || ok->isVisible(); }, 20000);
}

// Before any click, the dialog sits inside a separate top-level window of 316 by 177 pixels, its
// update button shows uncovered, and neither OK nor the progress bar is visible.
void TestUpdateDialog::offerIsShown()
{
    TestableUpdateDialog dialog(clientScript);
    dialog.showDialog();
    QWidget *frame = dialog.window();
    QVERIFY(frame != &dialog);
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->size(), QSize(316, 177));
    QCOMPARE(frame->windowTitle(), QStringLiteral("Tavo vado 업데이트"));
    QVERIFY(!frame->grab().isNull());
    QPushButton *update = dialog.findChild<QPushButton *>(QStringLiteral("btnUpdate"));
    QVERIFY(update->isVisible());
    QCOMPARE(dialog.childAt(update->geometry().center()), update);   // not covered by the form
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("btnOK"))->isVisible());
    QVERIFY(!dialog.findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("label_1"))->text().contains(QStringLiteral("사항이 있습니다.")));
}

// Rows differ only in the system settings file; only a reboot value of 1 keeps the client from
// starting again after OK.
void TestUpdateDialog::goodUpdate_data()
{
    QTest::addColumn<QByteArray>("settings");   // "-": no system settings file
    QTest::addColumn<bool>("clientStarts");

    QTest::newRow("no settings file") << QByteArray("-") << true;
    QTest::newRow("reboot 0") << QByteArray("reboot=0\n") << true;
    QTest::newRow("reboot 1 stops the restart") << QByteArray("reboot=1\n") << false;
}

// Through a chain of redirects, the last one relative: only the final body is
// the installer; it runs with "/S", and OK restarts the client and removes it.
void TestUpdateDialog::goodUpdate()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, clientStarts);
    if (settings != "-") {
        // XDG_CONFIG_DIRS holds just the folder init made, so the settings file lands in the one
        // folder the dialog's settings reader searches.
        const QString folder = qEnvironmentVariable("XDG_CONFIG_DIRS") + QStringLiteral("/Tavo");
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/TavoCloud.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }

    const QByteArray installer = installerScript();
    HttpStandIn server;
    // Three requests in all: /latest redirects absolutely to /files/v2, whose relative "setup.run"
    // resolves against /files/ to /files/setup.run.
    server.on("GET", "/latest", StandInReply::withStatus(302, "moved").header("Location", server.url("/files/v2").toEncoded()));
    server.on("GET", "/files/v2", StandInReply::withStatus(301, "moved again").header("Location", "setup.run"));
    server.on("GET", "/files/setup.run", StandInReply::text(installer, "application/octet-stream"));

    TestableUpdateDialog dialog(clientScript);
    startUpdate(dialog, server.url("/latest"), signDigestOf(installer));
    QVERIFY(waitForEnd(dialog));
    QCOMPARE(dialog.messages, QStringList());
    // The window shrinks from 316 by 177 to 316 by 123 pixels once the update has started.
    QCOMPARE(dialog.window()->size(), QSize(316, 123));
    QCOMPARE(server.requestCount(), 3);
    QVERIFY(server.lastRequest().header("User-Agent") != "TavoCloud/1.1.0.45");

    QFile record(installerRecord());
    QVERIFY2(record.open(QIODevice::ReadOnly), "the installer did not run");
    // The installer wrote one line, so the dialog passed it exactly one argument, "/S".
    QCOMPARE(record.readAll(), QByteArray("/S\n"));
    const QString installerPath = dialog.installerFilePath();
    QVERIFY(installerPath.startsWith(dataFolder() + QLatin1Char('/')));
    // A fresh folder of its own that no one else may write.
    const QString installerFolder = QFileInfo(installerPath).path();
    QVERIFY(installerFolder != dataFolder());
    struct stat folderInfo;
    QCOMPARE(::stat(QFile::encodeName(installerFolder).constData(), &folderInfo), 0);
    // Masking with 07777 keeps the permission and special bits, which must be exactly 0700: owner
    // only, with no setuid, setgid or sticky bit.
    QCOMPARE(int(folderInfo.st_mode & 07777), 0700);
    QFile downloaded(installerPath);
    QVERIFY(downloaded.open(QIODevice::ReadOnly));
    QCOMPARE(downloaded.readAll(), installer);
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("label_1"))->text().contains(QStringLiteral("가 완료되었습니다.")));
    QVERIFY(!dialog.findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("btnOK"))->geometry(), QRect(133, 54, 45, 25));

    dialog.findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    QVERIFY(dialog.ended);
    // OK both ends the program and deletes the downloaded installer before click returns.
    QVERIFY(!QFile::exists(installerPath));
    if (clientStarts) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(clientStartedMark()), 10000);
    } else {
        QTest::qWait(500);   // a start would have shown by now
        QVERIFY(!QFile::exists(clientStartedMark()));
    }
}

void TestUpdateDialog::failedUpdate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fileStays");

    // The three signature rows receive the whole file, so it stays on disk but never made
    // executable; the network rows leave no file at all.
    QTest::newRow("signature over the raw file") << "raw signature" << kCheckFailed << true;
    QTest::newRow("signature of another file") << "other signature" << kCheckFailed << true;
    QTest::newRow("no signature given") << "no signature" << kCheckFailed << true;
    QTest::newRow("no Content-Length") << "no length" << kNetworkProblem << false;
    QTest::newRow("connection closed mid-body") << "cut" << kDownloadFailed << false;
    QTest::newRow("HTTP 404") << "404" << kDownloadFailed << false;
    QTest::newRow("eleven redirects") << "redirect loop" << kDownloadFailed << false;
    QTest::newRow("redirect to a local file") << "file redirect" << kDownloadFailed << false;
    QTest::newRow("server unreachable") << "unreachable" << kDownloadFailed << false;
}

// Every failure says so, leaves the installer unrun and not executable, and
// keeps the progress view without a button.
void TestUpdateDialog::failedUpdate()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(bool, fileStays);

    const QByteArray installer = installerScript();
    QByteArray signature = signDigestOf(installer);
    StandInReply reply = StandInReply::text(installer, "application/octet-stream");
    HttpStandIn server;
    QUrl url = server.url("/setup.run");
    // Each kind changes one thing from a good download: the signature, the reply, or the address
    // asked for.
    if (kind == "raw signature")
        signature = signText(installer);
    else if (kind == "other signature")
        signature = signDigestOf(installer + "\n");
    else if (kind == "no signature")
        signature.clear();
    else if (kind == "no length")
        reply.omitContentLength = true;
    else if (kind == "cut")
        reply.closeAfterBytes = 10;
    else if (kind == "404")
        reply = StandInReply::withStatus(404, "not here");
    else if (kind == "redirect loop")
        server.on("GET", "/hop", StandInReply::withStatus(302).header("Location", "/hop"));
    else if (kind == "file redirect")
        server.on("GET", "/hop", StandInReply::withStatus(302).header("Location", QUrl::fromLocalFile(clientScript).toEncoded()));
    else if (kind == "unreachable")
        url = QUrl(QStringLiteral("http://127.0.0.1:1/setup.run"));
    if (kind.contains("redirect"))
        url = server.url("/hop");
    server.on("GET", "/setup.run", reply);

    TestableUpdateDialog dialog(clientScript);
    startUpdate(dialog, url, signature);
    QVERIFY(waitForEnd(dialog));
    QCOMPARE(dialog.messages.size(), 1);
    QVERIFY2(dialog.messages.first().startsWith(message), qPrintable(dialog.messages.first()));
    if (kind == "redirect loop")
        QCOMPARE(server.requestCount(), 11);

    QVERIFY(!QFile::exists(installerRecord()));
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("btnOK"))->isVisible());
    QVERIFY(dialog.findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
    QVERIFY(!dialog.ended);
    QCOMPARE(filesIn(dataFolder()), QStringList());
    // installerFilePath can be empty when the download never began; then there is no folder to
    // search.
    const QString installerFolder = dialog.installerFilePath().isEmpty()
                                        ? QString() : QFileInfo(dialog.installerFilePath()).path();
    const QStringList files = installerFolder.isEmpty() ? QStringList() : filesIn(installerFolder);
    QCOMPARE(files.size(), fileStays ? 1 : 0);
    if (fileStays)
        QVERIFY(!(QFileInfo(installerFolder + QLatin1Char('/') + files.first()).permissions() & QFileDevice::ExeOwner));
}

// A file whose signature holds but that the system cannot run: the window
// says the update failed, and OK neither restarts the client nor removes it.
void TestUpdateDialog::installerThatCannotStart()
{
    // sizeof counts the closing NUL, hence the minus one.
    static const char kNotAProgram[] = "\x01\x02\x03 not a program";
    const QByteArray notAProgram(kNotAProgram, sizeof kNotAProgram - 1);
    HttpStandIn server;
    server.on("GET", "/setup.run", StandInReply::text(notAProgram, "application/octet-stream"));

    TestableUpdateDialog dialog(clientScript);
    startUpdate(dialog, server.url("/setup.run"), signDigestOf(notAProgram));
    QVERIFY(waitForEnd(dialog));
    QCOMPARE(dialog.messages, QStringList());
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("label_1"))->text().contains(QStringLiteral("를 실패했습니다.")));

    dialog.findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    QVERIFY(dialog.ended);
    // Unlike a good update, OK here leaves the downloaded file in place and starts no client.
    QVERIFY(QFile::exists(dialog.installerFilePath()));
    QTest::qWait(300);
    QVERIFY(!QFile::exists(clientStartedMark()));
}

void TestUpdateDialog::installerSwappedAfterCheck_data()
{
    QTest::addColumn<QString>("swap");
    QTest::newRow("another file renamed over it") << QStringLiteral("rename");
    QTest::newRow("a link to another file") << QStringLiteral("link");
    QTest::newRow("removed") << QStringLiteral("remove");
}

// Whatever stands at the installer's path once its signature was checked is
// never run unless it is the very file that was checked.
void TestUpdateDialog::installerSwappedAfterCheck()
{
    QFETCH(QString, swap);
    const QByteArray installer = installerScript();
    HttpStandIn server;
    server.on("GET", "/setup.run", StandInReply::text(installer, "application/octet-stream"));

    TestableUpdateDialog dialog(clientScript);
    const QString intruder = caseFolder + QStringLiteral("/intruder");
    QVERIFY(writeScript(intruder, installer));
    // The hook deletes the checked file, then puts the intruder in its place by rename or symbolic
    // link, or leaves the path empty; the intruder holds the same bytes, so only running the very
    // file that was checked would pass.
    dialog.afterCheck = [&] {
        const QString path = dialog.installerFilePath();
        QVERIFY(QFile::remove(path));
        if (swap == QLatin1String("rename"))
            QVERIFY(QFile::rename(intruder, path));
        else if (swap == QLatin1String("link"))
            QVERIFY(QFile::link(intruder, path));
    };
    startUpdate(dialog, server.url("/setup.run"), signDigestOf(installer));
    QVERIFY(waitForEnd(dialog));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("label_1"))->text().contains(QStringLiteral("를 실패했습니다.")));
    QVERIFY2(!QFile::exists(installerRecord()), "a file other than the checked one ran");
}

void TestUpdateDialog::installerEndDecides_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("succeeds");
    // The first row's script reads standard input to its end; it finishes only because the
    // dialog's input to it is empty.
    QTest::newRow("reads its input to the end") << QByteArray("cat > /dev/null\nexit 0\n") << true;
    QTest::newRow("ends with an error code") << QByteArray("exit 3\n") << false;
    QTest::newRow("ends by a signal") << QByteArray("kill -KILL $$\n") << false;
}

// The update succeeded only when the installer ended well; its input is
// empty, so one that reads it cannot hold the updater.
void TestUpdateDialog::installerEndDecides()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, succeeds);
    const QByteArray installer = "#!/bin/sh\n" + body;
    HttpStandIn server;
    server.on("GET", "/setup.run", StandInReply::text(installer, "application/octet-stream"));

    TestableUpdateDialog dialog(clientScript);
    startUpdate(dialog, server.url("/setup.run"), signDigestOf(installer));
    QVERIFY(waitForEnd(dialog));
    QCOMPARE(dialog.messages, QStringList());
    const QString headline = dialog.findChild<QLabel *>(QStringLiteral("label_1"))->text();
    QVERIFY2(headline.contains(succeeds ? QStringLiteral("가 완료되었습니다.") : QStringLiteral("를 실패했습니다.")),
             qPrintable(headline));
}

// The failures reach the user in the toolkit's information box with the
// window's title and a single OK.
void TestUpdateDialog::failureShowsMessageBox()
{
    TestableUpdateDialog dialog(clientScript, false);
    QString title;
    QString text;
    QTimer answerer;
    // Polls every 20 ms for a visible message box, records its title and text, checks it has a
    // single button and presses OK so the modal box returns.
    connect(&answerer, &QTimer::timeout, [&] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            title = box->windowTitle();
            text = box->text();
            QCOMPARE(box->buttons().size(), 1);
            box->button(QMessageBox::Ok)->click();
        }
    });
    answerer.start(20);

    // The connection to port 1 on the loopback address is expected to fail, so the download fails
    // before the signature is ever checked.
    startUpdate(dialog, QUrl(QStringLiteral("http://127.0.0.1:1/setup.run")), "c2ln");
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 20000);
    QCOMPARE(title, QStringLiteral("Tavo vado 업데이트"));
    QVERIFY2(text.startsWith(QString::fromUtf8(kDownloadFailed) + QStringLiteral("\n에러 내용(")), qPrintable(text));
    QTRY_VERIFY(!QApplication::activeModalWidget() || !qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
}

// The words "업데이트 내역" open the update history, and no other link does;
// once the update has started they lie outside the smaller window.
void TestUpdateDialog::historyLink()
{
    BrowserCatcher browser;
    // With both schemes handled by browser.open, no real browser starts; the scope guard
    // unregisters them even when a check fails early.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    auto restore = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    });

    // The page comes from the settings.
    ConfigStore::instance()->setValue(QString::fromLatin1(ConfigKey::UpdateHistoryUrl),
                                      QStringLiteral("http://127.0.0.1:1/notes/history.html"));
    TestableUpdateDialog dialog(clientScript);
    dialog.setInstallerUrl(QUrl(QStringLiteral("http://127.0.0.1:1/setup.run")));
    dialog.showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.window()));
    auto *link = dialog.findChild<QTextBrowser *>(QStringLiteral("updatelabel"));
    QVERIFY(link);
    // Scans the viewport's middle row for the first pixel over the "updatelist" anchor, then
    // clicks 2 pixels further right to land inside the words.
    QPoint onWords(-1, -1);
    for (int x = 0; x < link->viewport()->width() && onWords.x() < 0; ++x) {
        if (link->anchorAt(QPoint(x, link->viewport()->height() / 2)) == QLatin1String("updatelist"))
            onWords = QPoint(x + 2, link->viewport()->height() / 2);
    }
    QVERIFY2(onWords.x() >= 0, "no link in the window");
    QTest::mouseClick(link->viewport(), Qt::LeftButton, {}, onWords);
    QCOMPARE(browser.urls.size(), 1);
    QCOMPARE(browser.urls.first(), QUrl(QStringLiteral("http://127.0.0.1:1/notes/history.html")));

    // A link to any other address is ignored: the catcher still holds only the one page.
    Q_EMIT link->anchorClicked(QUrl(QStringLiteral("http://elsewhere.example/")));
    QCOMPARE(browser.urls.size(), 1);

    dialog.findChild<QPushButton *>(QStringLiteral("btnUpdate"))->click();
    QWidget *frame = dialog.window();
    // After the click the window shrinks, and the text browser's rectangle, mapped into window
    // coordinates, no longer overlaps the window.
    QVERIFY(!frame->rect().intersects(QRect(link->mapTo(frame, QPoint(0, 0)), link->size())));
}

TAVO_TEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
