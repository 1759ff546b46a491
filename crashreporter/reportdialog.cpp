/*
 * Drives the crash report window from its first display to the end of the program. The constructor
 * builds the form, two image buttons and a frame that hosts this dialog as its content, and
 * showDialog shows the frame and fills in the details label. A click on the upload button swaps
 * the view for a progress bar and starts a 100 ms timer. When it fires, the dialog asks the server
 * whether a dump is wanted, then either sends the dump as a multipart form through FormPost or
 * sends the four fields URL-encoded through infoManager. Both paths meet in onUploadFinished
 * through watchUpload, which ends the dialog at once after an error or shows the OK button after
 * success.
 */
#include "crashreporter/reportdialog.h"

#include "common/backgroundimage.h"
#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "common/updaterframe.h"
#include "crashreporter/formpost.h"
#include "ui_reportdialog.h"

#include <QMessageBox>
#include <QNetworkReply>
#include <QTimerEvent>
#include <QUrl>

namespace {

const QString kTitle = QStringLiteral("Tavo vado 오류보고");

// Two words of a headline: the blue one, then the dark one, both bold.
QString headline(const QString &blue, const QString &dark)
{
    // Both parts are HTML-escaped before they go in, so a title or message holding '<' or '&'
    // shows as text, not markup.
    return QStringLiteral("<span style=\"color:#526fe9; font-weight:600;\">%1</span>"
                          "<span style=\"color:#333333; font-weight:600;\">%2</span>")
        .arg(blue.toHtmlEscaped(), dark.toHtmlEscaped());
}

// Values sent in a query or a form body: nothing in them may start another
// field or end the query.
QByteArray encoded(const QString &value)
{
    // Only unreserved characters stay as they are, so '&', '=', '?' and spaces become %XX; for
    // example "a&b c" becomes "a%26b%20c".
    return QUrl::toPercentEncoding(value);
}

} // namespace

ReportDialog::ReportDialog(QWidget *parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::ReportDialog>()),
      btnUpload(QStringLiteral(":/image/res/bt_c01.png"), QStringLiteral(":/image/res/bt_c02.png"),
                QStringLiteral(":/image/res/bt_c03.png")),
      btnOK(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
            QStringLiteral(":/image/res/bt_e03.png"))
{
    ui->setupUi(this);
    // Stays hidden until OnUploadButtonClicked shows it.
    ui->progressBar->hide();
    applyLetterSpacing();
    buildButtons();
    buildFrame();
    // Removes the title bar's help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(&btnUpload, &QPushButton::clicked, this, &ReportDialog::OnUploadButtonClicked);
    connect(&btnOK, &QPushButton::clicked, this, &ReportDialog::OnOkButtonClicked);
}

ReportDialog::~ReportDialog()
{
    // currentReply is a QPointer: if the reply is already gone, data() is null and the delete does
    // nothing.
    delete currentReply.data();
    formPost.reset();
    // The frame would delete its content with it; this dialog is owned by
    // whoever built it, so it leaves the frame first and takes the frame along.
    if (frame) {
        frame->releaseContent();
        delete frame.data();
    }
}

void ReportDialog::applyLetterSpacing()
{
    // label_3 gets 11 px and the others 12 px; all three get -1 px absolute letter spacing.
    for (QLabel *label : {ui->label_1, ui->label_2, ui->label_3}) {
        QFont font = label->font();
        font.setPixelSize(label == ui->label_3 ? 11 : 12);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -1);
        label->setFont(font);
    }
}

void ReportDialog::buildButtons()
{
    btnUpload.place(this, QStringLiteral("btnUpload"), QRect(121, 116, 69, 25),
                    QStringLiteral("오류보고"), QStringLiteral("#FFFFFF"));
    // OK is placed at 0,0 and hidden; onUploadFinished moves it under the headline and shows it
    // only after a successful upload.
    btnOK.place(this, QStringLiteral("btnOK"), QRect(0, 0, 45, 25),
                QStringLiteral("확인"), QStringLiteral("#222222"));
    btnOK.hide();
}

void ReportDialog::buildFrame()
{
    // The frame supplies the title bar, close button and background; setContentWidget makes this
    // dialog its content, which is why the destructor detaches it.
    frame = new UpdaterFrame();
    frame->titleWidth = 316;
    frame->titleHeight = 18;
    frame->flags = BaseFrame::ShowClose;
    frame->contentX = 3;
    frame->buttonRightMargin = 6;
    frame->buttonTop = 5;
    setBackgroundImage(frame, QStringLiteral(":/image/res/bg_update01.png"));
    // While the frame is shown, the program's other windows take no input.
    frame->setWindowModality(Qt::ApplicationModal);
    frame->setContentWidget(this);
    frame->setWindowTitle(kTitle);
}

void ReportDialog::showDialog()
{
    // The frame is shown first; label_3's text is expected to hold %1, %2 and %3, which are
    // replaced by version, code and address in that order.
    frame->showFrame();
    // All three in one pass: a value holding "%2" stays as it is.
    ui->label_3->setText(ui->label_3->text().arg(args.version, args.code, args.address));
}

void ReportDialog::closeDialog()
{
    // frame is a QPointer, so once the frame is gone this does nothing.
    if (frame)
        frame->close();
}

void ReportDialog::OnUploadButtonClicked()
{
    setBackgroundImage(frame, QStringLiteral(":/image/res/bg_update02.png"));
    ui->label_2->hide();
    ui->label_3->hide();
    ui->label_bottom->hide();
    // Disconnected before closing, so no further clicked signal can start a second check and
    // upload.
    disconnect(&btnUpload, &QPushButton::clicked, nullptr, nullptr);
    btnUpload.close();
    ui->progressBar->show();
    ui->label_1->setText(headline(kTitle, QStringLiteral("중입니다.")));
    // Lets the window repaint before the check holds the GUI thread.
    startTimer.start(100, this);
}

void ReportDialog::timerEvent(QTimerEvent *event)
{
    // Only startTimer is handled here; any other timer goes to the base class.
    if (event->timerId() != startTimer.timerId()) {
        QDialog::timerEvent(event);
        return;
    }
    // A QBasicTimer repeats until stopped; stopping it first makes the check run once.
    startTimer.stop();
    // queryNeedDump writes this only when an answer arrives in time.
    bool sendDump = false;
    // When the server cannot be asked, the short report still goes out.
    queryNeedDump(sendDump);
    if (sendDump)
        uploadDump(args.dumpPath);
    else
        uploadInfo();
}

bool ReportDialog::queryNeedDump(bool &bSendDump)
{
    const QString address = QStringLiteral("%1?client=%2&version=%3")
                                .arg(args.checkAddress, QString::fromLatin1(encoded(args.clientName)),
                                     QString::fromLatin1(encoded(args.version)));
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(makeNetworkRequest(QUrl(address), false));
    NetworkReplyWait waiter(reply);
    // The wait is bounded by serverCheckTimeoutMs and keeps user input out while it lasts.
    if (!waiter.wait(serverCheckTimeoutMs, QEventLoop::ExcludeUserInputEvents)) {
        // On timeout the request is aborted and bSendDump is left untouched.
        reply->abort();
        reply->deleteLater();
        return false;
    }
    // Only a status of exactly 200 asks for the dump; any other status, or none (toInt gives 0),
    // means the short report.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read and thrown away.
    reply->readAll();
    reply->deleteLater();
    bSendDump = status == 200;
    return true;
}

void ReportDialog::uploadDump(const QString &fileName)
{
    // A member, not a local: its manager sent the reply, and onUploadFinished reads its replyBody
    // after the reply ends.
    formPost = std::make_unique<FormPost>();
    formPost->addTextField(QStringLiteral("client"), args.clientName);
    formPost->addTextField(QStringLiteral("version"), args.version);
    formPost->addTextField(QStringLiteral("address"), args.address);
    formPost->addTextField(QStringLiteral("code"), args.code);
    formPost->addFileField(QStringLiteral("upload_file_minidump"), fileName,
                           QStringLiteral("application/octet-stream"));
    // submit empties the form's fields; the reply it returns is watched for progress and for its
    // end.
    watchUpload(formPost->submit(args.uploadAddress));
}

void ReportDialog::uploadInfo()
{
    // Example: client "x", version "1.0", address "7f" and code "12" give
    // "client=x&version=1.0&address=7f&code=12".
    const QByteArray body = "client=" + encoded(args.clientName) + "&version=" + encoded(args.version)
                            + "&address=" + encoded(args.address) + "&code=" + encoded(args.code);
    QNetworkRequest request = makeNetworkRequest(QUrl(args.uploadAddress), false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    // infoManager is a member, so it lives as long as the reply it creates.
    watchUpload(infoManager.post(request, body));
}

void ReportDialog::watchUpload(QNetworkReply *reply)
{
    // A QPointer: it turns null by itself if the reply is deleted elsewhere.
    currentReply = reply;
    connect(reply, &QNetworkReply::uploadProgress, this, &ReportDialog::onUploadProgress);
    connect(reply, &QNetworkReply::finished, this, &ReportDialog::onUploadFinished);
}

void ReportDialog::updateDataReadProgress(qint64 bytesRead, qint64 totalBytes)
{
    ui->progressBar->setMaximum(int(totalBytes));
    ui->progressBar->setValue(int(bytesRead));
}

void ReportDialog::onUploadProgress(qint64 sent, qint64 total)
{
    // The maximum is set before the value, so the value falls inside the new range.
    ui->progressBar->setMaximum(int(total));
    ui->progressBar->setValue(int(sent));
}

void ReportDialog::onUploadFinished()
{
    QNetworkReply *reply = currentReply;
    // A null pointer means the reply is already gone; nothing more is shown.
    if (!reply)
        return;
    // Any network or HTTP error shows a message box with the error text and ends the dialog
    // without the OK step.
    if (reply->error() != QNetworkReply::NoError) {
        showFailure(QStringLiteral("오류 데이터 전송에 실패했습니다.\n에러 내용(%1)").arg(reply->errorString()));
        endApplication();
        return;
    }
    qDebug("upload complete");
    // formPost exists only on the dump path; the short report's answer is not logged.
    if (formPost) {
        QByteArray answer = formPost->replyBody();
        // The answer is cut at its first NUL so that %s prints only the part before it.
        const int zero = answer.indexOf('\0');
        if (zero >= 0)
            answer.truncate(zero);
        qDebug("%s", answer.constData());
    }
    reply->close();
    // deleteLater, not delete: this runs inside the reply's own finished signal.
    reply->deleteLater();
    currentReply = nullptr;
    ui->label_1->setText(headline(kTitle, QStringLiteral("가 완료되었습니다.")));
    // The button takes the size of its normal image.
    btnOK.setGeometry(133, 54, btnOK.normalPixmap.width(), btnOK.normalPixmap.height());
    btnOK.show();
    ui->progressBar->hide();
}

void ReportDialog::OnOkButtonClicked()
{
    endApplication();
}

void ReportDialog::showFailure(const QString &text)
{
    QMessageBox::information(this, kTitle, text, QMessageBox::Ok);
}

void ReportDialog::endApplication()
{
    // The entry runs this dialog's loop, not the application's: ending the
    // dialog ends the program.
    done(0);
}
