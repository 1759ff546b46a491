/*
 * Runs the updater's one window. It starts as a prompt with an update button and a history link.
 * After the click it becomes a progress view that downloads the installer into a fresh private
 * folder, follows http(s) redirects, checks the length and a SHA-1 signature, and runs the
 * installer with "/S". Control moves from the click to the timer, then downloadFile, requestFile,
 * the reply signals, httpFinished, verifyInstaller, runInstaller and showResult, and ends with OK,
 * which may restart the client and then ends the application. The shared state is reply,
 * installerFile, installerDescriptor and installerFolder. Each is cleared as it is handed on, or
 * in the destructor.
 */
#include "updater/updatedialog.h"
#include "ui_updatedialog.h"

#include "common/backgroundimage.h"
#include "common/updaterframe.h"
#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "common/utility.h"
#include "platform/regularfile.h"
#include "platform/userfolders.h"
#include "store/configstore.h"
#include "updater/rebootflag.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimerEvent>

namespace {

// Used both as the frame's title and as the title of every message box.
const char kTitle[] = "Tavo vado 업데이트";
// This is the link's href, and onAnchorClicked compares clicked URLs against it.
const char kHistoryLinkTarget[] = "updatelist";

// The download starts from a timer, after the click handler has returned, so the changed view can
// be painted first.
const int kStartDelayMs = 100;
// The number of tries the OK handler makes to remove the installer.
const int kInstallerRemoveAttempts = 101;
const int kScriptWaitMs = 5000;
// Names are drawn at random in the data folder; give up on a folder full of
// files that cannot be removed rather than loop for ever.
const int kNameAttempts = 1000;
// The installer is hashed in 64 KiB reads rather than loaded whole.
const int kHashChunk = 64 * 1024;

QString tr8(const char *text)
{
    return QString::fromUtf8(text);
}

// The detail, such as a network error string, fills %1 on the second line.
QString downloadFailedText(const QString &detail)
{
    return tr8("업데이트 다운로드에 실패했습니다. 다시 시도하세요.\n에러 내용(%1)").arg(detail);
}

// Besides tightening the spacing by one pixel, this also fixes the font's pixel size.
void setLetterSpacing(QWidget *widget, int pixelSize)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    widget->setFont(font);
}

} // namespace

QString fileSha1Hex(const QString &path)
{
    return QString::fromLatin1(fileSha1(path).toHex());
}

UpdateDialog::UpdateDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::UpdateDialog>())
    , btnUpdate(QStringLiteral(":/image/res/bt_c01.png"), QStringLiteral(":/image/res/bt_c02.png"),
                QStringLiteral(":/image/res/bt_c03.png"))
    , btnOK(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
            QStringLiteral(":/image/res/bt_e03.png"))
{
    // The buttons are placed before setupUi, which is why they are raised again below.
    buildButtons();
    ui->setupUi(this);
    styleForm();
    buildLink();
    buildFrame();
    // The form's bottom picture is created after the buttons and would
    // cover them.
    btnUpdate.raise();
    btnOK.raise();

    connect(&updatelabel, &QTextBrowser::anchorClicked, this, &UpdateDialog::onAnchorClicked);
    connect(&btnUpdate, &QPushButton::clicked, this, &UpdateDialog::OnUpdateButtonClicked);
    connect(&btnOK, &QPushButton::clicked, this, &UpdateDialog::OnOkButtonClicked);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// The descriptor is still open here only when verification ran but runInstaller did not take it
// over. Removing installerFolder also deletes the installer inside it.
UpdateDialog::~UpdateDialog()
{
    launchTimer.stop();
    platform::closeDescriptor(installerDescriptor);
    if (!installerFolder.isEmpty())
        QDir(installerFolder).removeRecursively();
    // The manager below takes any reply in flight with it; nothing of it
    // may call back into a dialog that is going away.
    if (reply)
        disconnect(reply, nullptr, this, nullptr);
    // The frame outlives the dialog it draws; let it go once the dialog has
    // left its list of children.
    if (frame) {
        frame->releaseContent();
        frame->deleteLater();
    }
}

// btnOK is parked at (0, 0) and hidden. showResult moves it to (133, 54) and shows it.
void UpdateDialog::buildButtons()
{
    btnUpdate.place(this, QStringLiteral("btnUpdate"), QRect(121, 116, 69, 25),
                    tr8("업데이트"), QStringLiteral("#FFFFFF"));
    btnOK.place(this, QStringLiteral("btnOK"), QRect(0, 0, 45, 25),
                tr8("확인"), QStringLiteral("#222222"));
    btnOK.hide();
}

void UpdateDialog::styleForm()
{
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(0xfc, 0xfc, 0xfc));
    look.setColor(QPalette::Base, Qt::white);
    setPalette(look);
    setLetterSpacing(ui->label_1, 12);
    setLetterSpacing(ui->label_2, 12);
    setLetterSpacing(ui->label_3, 11);
    // The progress bar stays hidden until the update button is clicked.
    ui->progressBar->hide();
}

void UpdateDialog::buildLink()
{
    updatelabel.setParent(this);
    updatelabel.setObjectName(QStringLiteral("updatelabel"));
    updatelabel.setGeometry(231, 128, 80, 20);
    updatelabel.setReadOnly(true);
    updatelabel.setFrameShape(QFrame::NoFrame);
    updatelabel.setLineWidth(0);
    // With both off, a click only emits anchorClicked, and the browser never navigates by itself.
    updatelabel.setOpenLinks(false);
    updatelabel.setOpenExternalLinks(false);
    updatelabel.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updatelabel.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updatelabel.document()->setDocumentMargin(0);
    // The text width matches the 80-pixel widget, so the link never wraps into a scrolled area.
    updatelabel.document()->setTextWidth(80);
    updatelabel.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette linkLook = updatelabel.palette();
    linkLook.setColor(QPalette::Base, QColor(0xfd, 0xfd, 0xfd));
    linkLook.setColor(QPalette::Text, QColor(0x33, 0x33, 0x33));
    updatelabel.setPalette(linkLook);
    // The link sits on the bottom picture; let the picture show through
    // rather than a lighter box around the words.
    updatelabel.viewport()->setAutoFillBackground(false);
    setLetterSpacing(&updatelabel, 11);
    updatelabel.setHtml(QStringLiteral("<a href=\"%1\" style=\"color:#526fe4; text-decoration:none;\">%2</a>")
                            .arg(QLatin1String(kHistoryLinkTarget), tr8("업데이트 내역")));
}

void UpdateDialog::buildFrame()
{
    // The frame has no parent, and the destructor frees it.
    frame = new UpdaterFrame(nullptr, Qt::WindowFlags());
    frame->titleWidth = 316;
    frame->titleHeight = 18;
    frame->flags = BaseFrame::ShowClose;
    frame->contentX = 3;
    frame->buttonRightMargin = 6;
    frame->buttonTop = 5;
    setBackgroundImage(frame, QStringLiteral(":/image/res/bg_update01.png"));
    frame->setWindowModality(Qt::ApplicationModal);
    // This makes the dialog the frame's content. That is why the destructor releases it before the
    // frame is deleted.
    frame->setContentWidget(this);
    frame->setWindowTitle(tr8(kTitle));
}

void UpdateDialog::showDialog()
{
    frame->showFrame();
}

void UpdateDialog::closeDialog()
{
    frame->close();
}

void UpdateDialog::showMessage(const QString &text)
{
    // The box is modal and returns only after OK, so each caller's next step waits for it.
    QMessageBox::information(this, tr8(kTitle), text, QMessageBox::Ok);
}

void UpdateDialog::endApplication()
{
    QCoreApplication::exit(0);
}

QString UpdateDialog::clientProgram() const
{
    // The client program is expected beside the updater, in the same directory.
    return joinPath(QCoreApplication::applicationDirPath(), QStringLiteral("TavoCloud"));
}

void UpdateDialog::setHeadline(const QString &blueWords, const QString &greyWords)
{
    // Both parts are escaped, so the words appear exactly as given, in blue and grey bold.
    ui->label_1->setText(QStringLiteral("<span style=\"color:#526fe9; font-weight:600;\">%1</span>"
                                        "<span style=\"color:#333333; font-weight:600;\">%2</span>")
                             .arg(blueWords.toHtmlEscaped(), greyWords.toHtmlEscaped()));
    ui->label_1->setAlignment(Qt::AlignCenter);
}

void UpdateDialog::onAnchorClicked(const QUrl &url)
{
    // Only the dialog's own link is followed. The target address is read from ConfigStore at click
    // time.
    if (url == QUrl(QLatin1String(kHistoryLinkTarget)))
        QDesktopServices::openUrl(
            QUrl(ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::UpdateHistoryUrl))));
}

void UpdateDialog::OnUpdateButtonClicked()
{
    setBackgroundImage(frame, QStringLiteral(":/image/res/bg_update02.png"));
    ui->label_2->hide();
    ui->label_3->hide();
    ui->label_bottom->hide();
    ui->label_noti->hide();
    // Disconnecting the button first means a second click cannot start another download while it
    // is being closed.
    disconnect(&btnUpdate, &QPushButton::clicked, nullptr, nullptr);
    btnUpdate.close();
    ui->progressBar->show();
    setHeadline(tr8("Tavo vado 업데이트 "), tr8("중입니다."));
    // A single delayed start. timerEvent stops the timer after its first run.
    launchTimer.start(kStartDelayMs, this);
}

void UpdateDialog::timerEvent(QTimerEvent *event)
{
    // Events from other timers are ignored.
    if (event->timerId() != launchTimer.timerId())
        return;
    downloadFile();
    launchTimer.stop();
}

// A fresh folder of our own (mode 0700) for each download: no other user can
// put or swap a file in it between the check and the run.
QString UpdateDialog::chooseInstallerPath()
{
    // The folder is made once for each dialog and reused on a later attempt. If it cannot be made,
    // the empty path tells downloadFile to report the failure.
    if (installerFolder.isEmpty())
        installerFolder = platform::makeFreshPrivateFolder(appDataPath(), QStringLiteral("update-"));
    if (installerFolder.isEmpty())
        return QString();
    const QString folder = installerFolder;
    QString path;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // The file runs by itself on Linux, so it carries no ".exe".
        path = joinPath(folder, QStringLiteral("%1.run").arg(QRandomGenerator::global()->bounded(32768)));
        if (!QFile::exists(path) || QFile::remove(path))
            break;
    }
    return path;
}

void UpdateDialog::downloadFile()
{
    installerPath = chooseInstallerPath();
    installerFile = std::make_unique<QFile>(installerPath);
    if (installerPath.isEmpty()) {
        installerFile.reset();
        showMessage(downloadFailedText(QStringLiteral("no private folder for the download")));
        return;
    }
    // Truncate empties any file left under the same name.
    if (!installerFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString error = installerFile->errorString();
        installerFile.reset();
        showMessage(downloadFailedText(error));
        return;
    }
    // Both are reset on every download, so an earlier cancel or chain of redirects does not carry
    // over.
    cancelled = false;
    redirectCount = 0;
    requestFile(installerUrl);
}

void UpdateDialog::requestFile(const QUrl &address)
{
    reply = manager.get(makeNetworkRequest(address, false));
    // Without a reply there is nothing to wait for, so the updater tells the user and ends.
    if (!reply) {
        showMessage(tr8("업데이트 다운로드에 실패했습니다."));
        endApplication();
        return;
    }
    connect(reply, &QNetworkReply::finished, this, &UpdateDialog::httpFinished);
    connect(reply, &QIODevice::readyRead, this, &UpdateDialog::httpReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateDialog::updateDataReadProgress);
}

void UpdateDialog::httpReadyRead()
{
    // Both guards matter. After a failure the file is gone, and after finished the reply pointer
    // is cleared.
    if (installerFile && reply)
        installerFile->write(reply->readAll());
}

void UpdateDialog::updateDataReadProgress(qint64 bytesRead, qint64 totalBytes)
{
    // After a cancel the bar stays where it was.
    if (cancelled)
        return;
    ui->progressBar->setMaximum(int(totalBytes));
    ui->progressBar->setValue(int(bytesRead));
}

void UpdateDialog::cancelDownload()
{
    cancelled = true;
    // abort() makes the reply emit finished. httpFinished then sees cancelled and deletes the
    // partial file.
    if (reply)
        reply->abort();
}

void UpdateDialog::failDownload(const QString &errorText)
{
    if (installerFile) {
        installerFile->remove();
        installerFile.reset();
    }
    showMessage(downloadFailedText(errorText));
}

void UpdateDialog::httpFinished()
{
    QNetworkReply *finished = reply;
    // Signals from any reply other than the current one are ignored.
    if (!finished || sender() != finished)
        return;
    // deleteLater rather than delete, because this slot runs inside the reply's own signal.
    finished->deleteLater();
    reply = nullptr;
    if (cancelled || !installerFile) {
        if (installerFile) {
            installerFile->close();
            installerFile->remove();
            installerFile.reset();
        }
        return;
    }

    // The flush comes before size so that buffered bytes are counted.
    installerFile->flush();
    const qint64 received = installerFile->size();
    installerFile->close();
    const QVariant target = finished->attribute(QNetworkRequest::RedirectionTargetAttribute);

    // A network error is checked before a redirect target, so a failed reply is never followed.
    if (finished->error() != QNetworkReply::NoError) {
        failDownload(finished->errorString());
        return;
    }
    if (target.isValid()) {
        followRedirect(target.toUrl());
        return;
    }
    // A missing Content-Length reads as 0, so any non-empty body without it fails here. Likewise
    // 5000000 bytes announced against 4999000 received removes the file and shows the message.
    const qint64 announced = finished->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced != received) {
        installerFile->remove();
        installerFile.reset();
        showMessage(tr8("네트워크 문제로 업데이트를 완료하지 못했습니다.\n"
                        "업데이트를 수동으로 다운로드하시거나 고객센터에 문의해 주세요."));
        return;
    }
    // Only the QFile object is released. The file stays at installerPath, and verification reopens
    // it through a descriptor.
    installerFile.reset();

    if (!verifyInstaller()) {
        showMessage(tr8("업데이트 중 오류가 발생하여 업데이트를 완료하지 못했습니다.\n"
                        "계속해서 업데이트에 실패할 경우 고객센터에 문의부탁드립니다."));
        return;
    }
    showResult(runInstaller());
}

bool UpdateDialog::followRedirect(const QUrl &target)
{
    // resolved() handles relative targets: "/new/setup.run" becomes a full address on the current
    // host.
    const QUrl next = installerUrl.resolved(target);
    // The count goes up before the test, so kMaxRedirects redirects are followed and the next one
    // fails.
    if (++redirectCount > kMaxRedirects) {
        failDownload(QStringLiteral("Too many redirects"));
        return false;
    }
    // Only web addresses: a redirect must not make us read local files.
    if (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")) {
        failDownload(QStringLiteral("Unsupported redirect target"));
        return false;
    }
    // Later relative redirects resolve against this newest address.
    installerUrl = next;
    // The redirect's own body is dropped.
    if (!installerFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failDownload(installerFile->errorString());
        return false;
    }
    requestFile(installerUrl);
    return true;
}

// The digest of the file open as fd, read through the descriptor itself;
// empty when it cannot be read whole.
static QByteArray descriptorSha1Hex(int fd)
{
    QFile file;
    // DontCloseHandle leaves the descriptor open for runInstaller after hashing.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk(kHashChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        // A read error gives an empty result rather than the digest of part of the file.
        if (got < 0)
            return QByteArray();
        if (got == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), got));
    }
    return hash.result().toHex();
}

// The installer is opened once: the descriptor is hashed here, made
// runnable in runInstaller, and the path must still name it when it runs.
bool UpdateDialog::verifyInstaller()
{
    // The signature text is passed as UTF-8 bytes. If it cannot be loaded, the file is never read.
    const QByteArray signature = signatureText.toUtf8();
    if (!signatureChecker.setSignature(signature.constData(), int(signature.size()))) {
        qWarning("set Signature fail(updatefile)(%d) : %s", signatureChecker.errorCode,
                 signatureChecker.errorText.c_str());
        return false;
    }
    // A descriptor left by an earlier verification is closed before a new one is opened.
    platform::closeDescriptor(installerDescriptor);
    installerDescriptor = platform::openRegularFileForReading(installerPath);
    const QByteArray digest = descriptorSha1Hex(installerDescriptor);
    // An unreadable file gives an empty digest and is rejected without being verified.
    if (digest.isEmpty() || !signatureChecker.verify(digest.constData())) {
        qWarning("Update File Varified fail (%d) : %s", signatureChecker.errorCode,
                 signatureChecker.errorText.c_str());
        return false;
    }
    return true;
}

bool UpdateDialog::runInstaller()
{
    // Made executable (and read-only) only now that its signature holds,
    // through the descriptor that was checked; the path must still name
    // that file.
    const int checked = installerDescriptor;
    // The descriptor is taken over here, so the destructor will not close it a second time.
    installerDescriptor = -1;
    const bool ready = platform::makeReadOnlyExecutable(checked) && platform::isSameFile(checked, installerPath);
    platform::closeDescriptor(checked);   // no writer may hold it when it runs
    if (!ready) {
        qWarning("the checked installer is no longer the file at its path");
        return false;
    }
    QProcess installer;
    // The installer's output is passed straight to the updater's own stdout and stderr.
    installer.setProcessChannelMode(QProcess::ForwardedChannels);
    // Nothing to read: an installer that asks would otherwise wait for ever.
    installer.setStandardInputFile(QProcess::nullDevice());
    // Wait in a loop of our own so the window still paints; clicks are held
    // back until the installer has ended.
    QEventLoop wait;
    // The loop ends either when the installer finishes or when QProcess reports an error.
    connect(&installer, &QProcess::finished, &wait, &QEventLoop::quit);
    connect(&installer, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
    installer.start(installerPath, {QStringLiteral("/S")});
    if (!installer.waitForStarted(-1))
        return false;
    // The loop starts only while the installer is running. One that ended already has emitted
    // finished before exec, and the loop would never return.
    if (installer.state() != QProcess::NotRunning)
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    // Leaving the loop while the installer is still running (an error signal) ends in a kill and a
    // failure result.
    if (installer.state() != QProcess::NotRunning) {
        installer.kill();
        installer.waitForFinished(-1);
        return false;
    }
    // Only a normal exit with code 0 counts as installed.
    if (installer.exitStatus() != QProcess::NormalExit || installer.exitCode() != 0) {
        qWarning("installer ended with status %d, code %d", int(installer.exitStatus()), installer.exitCode());
        return false;
    }
    return true;
}

void UpdateDialog::showResult(bool installerRan)
{
    // OnOkButtonClicked reads this to decide whether to restart the client.
    installed = installerRan;
    if (installerRan)
        setHeadline(tr8("Tavo vado 업데이트"), tr8("가 완료되었습니다."));
    else
        setHeadline(tr8("Tavo vado 업데이트"), tr8("를 실패했습니다."));
    btnOK.setGeometry(133, 54, 45, 25);
    btnOK.show();
    ui->progressBar->hide();
}

void UpdateDialog::OnOkButtonClicked()
{
    if (installed) {
        // A reboot value of 1 holds the client back. Any other value, including 0 for a missing
        // file, starts it detached so it outlives the updater.
        if (machineRebootValue() != 1)
            QProcess::startDetached(clientProgram(), QStringList());
        // The loop stops as soon as the file is gone. The destructor still removes the whole
        // folder afterwards.
        for (int attempt = 0; attempt < kInstallerRemoveAttempts; ++attempt) {
            if (!QFile::exists(installerPath) || QFile::remove(installerPath))
                break;
        }
    }
    endApplication();
}

bool UpdateDialog::fetchUpdateScript()
{
    // Downloads installerUrl to update.sh in the app data folder, using a manager that lives only
    // for this call. It waits at most 5000 ms with user input held back, and returns false on an
    // open failure, a timeout or a network error. The body is written only on success.
    scriptPath = joinPath(appDataPath(), QStringLiteral("update.sh"));
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QNetworkAccessManager scriptManager;
    QNetworkReply *scriptReply = scriptManager.get(makeNetworkRequest(installerUrl, false));
    NetworkReplyWait waiter(scriptReply);
    if (!waiter.wait(kScriptWaitMs, QEventLoop::ExcludeUserInputEvents)
        || scriptReply->error() != QNetworkReply::NoError)
        return false;
    script.write(scriptReply->readAll());
    script.close();
    return true;
}
