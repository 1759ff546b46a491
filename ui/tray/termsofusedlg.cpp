/*
 * Builds the terms-of-use dialog inside a DialogFrame, fills it from license.txt and reports the
 * answer only as the dialog's accept or reject. The constructor lays out the widgets, hands the
 * dialog to the frame as its content, wires the two buttons to accept and reject, and loads the
 * text last. showDialog and closeDialog act on the frame, not on the dialog itself. The license
 * folder is a file-wide setting read at each load, so setLicenseFolder must run before a dialog is
 * built to affect it.
 */
#include "ui/tray/termsofusedlg.h"

#include "ui/tray/dialogframe.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

namespace {
// Empty means the application's own directory; one value serves every dialog built afterwards.
QString licenseFolder;
}

QString TermsOfUseDlg::licensePath()
{
    // A folder of "/opt/app" gives "/opt/app/license.txt".
    const QString folder = licenseFolder.isEmpty() ? QCoreApplication::applicationDirPath() : licenseFolder;
    return folder + QStringLiteral("/license.txt");
}

void TermsOfUseDlg::setLicenseFolder(const QString &folder)
{
    licenseFolder = folder;
}

TermsOfUseDlg::TermsOfUseDlg(QWidget *parent)
    : QDialog(parent)
    , btnAccept(QStringLiteral(":/image/res/bt_b01.png"), QStringLiteral(":/image/res/bt_b02.png"),
                QStringLiteral(":/image/res/bt_b03.png"))
    , btnReject(QStringLiteral(":/image/res/bt_f01.png"), QStringLiteral(":/image/res/bt_f02.png"),
                QStringLiteral(":/image/res/bt_f03.png"))
{
    setupForm();

    // The frame has no parent and is held through a QPointer, so m_frame reads null once the frame
    // is gone, and showDialog and closeDialog then do nothing.
    m_frame = new DialogFrame();
    m_frame->titleWidth = 541;
    m_frame->titleHeight = 24;
    m_frame->setStyleSheet(QStringLiteral(
        "BaseFrame {border-color: transparent; border-width: 3px; border-image: url(:image/res/bg_setting.png) "
        "30 30 52 30; border-top: 30px transparent; border-bottom: 52px transparent; "
        "border-right: 30px transparent; border-left: 30px transparent;}"));
    m_frame->setClientModal();
    m_frame->flags = BaseFrame::ShowClose;
    m_frame->titleColor = Qt::white;
    m_frame->contentX = 3;
    m_frame->buttonRightMargin = 9;
    m_frame->buttonTop = 10;
    m_frame->setWindowTitle(QStringLiteral("이용약관동의"));
    // The height is the 24-pixel title plus the dialog's fixed 360 plus 3; the width 553 is 6 more
    // than the dialog's 547.
    m_frame->resize(553, 24 + 360 + 3);
    m_frame->setContentWidget(this);
    // The dialog deletes itself when closed, so a caller must not use its pointer after the close.
    setAttribute(Qt::WA_DeleteOnClose);

    // Both buttons end the dialog through QDialog's own result, which is all a caller gets back.
    connect(&btnAccept, &QPushButton::clicked, this, &QDialog::accept);
    connect(&btnReject, &QPushButton::clicked, this, &QDialog::reject);
    // Runs after setupForm has created the browser and buttons, because a failed read disables the
    // accept button.
    loadTerms();
}

TermsOfUseDlg::~TermsOfUseDlg()
{
    DialogFrame::releaseFrom(m_frame, this);
}

void TermsOfUseDlg::setupForm()
{
    setObjectName(QStringLiteral("TermsOfUseDlg"));
    setFixedSize(547, 360);
    QPalette light = palette();
    light.setColor(QPalette::Window, QColor(252, 252, 252));
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Disabled, QPalette::Base, QColor(252, 252, 252));
    setPalette(light);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("이용약관동의"));

    // Every widget is a member parented to the dialog and placed at absolute coordinates; no
    // layout manages them.
    label.setParent(this);
    label.setObjectName(QStringLiteral("label"));
    label.setGeometry(0, 3, 541, 50);
    label.setTextFormat(Qt::RichText);
    label.setText(QStringLiteral("<img src=\":/image/res/img_title03.png\"/>"));

    // One rich-text template for both grey hint lines; %1 takes each line's text, which already
    // holds &quot; entities for its quotes.
    const QString grey = QStringLiteral(
        "<html><head/><body><p style=\" margin:0px;\"><span style=\" font-family:'돋움'; font-size:11px; "
        "color:#777777;\">%1</span></p></body></html>");
    label_5.setParent(this);
    label_5.setObjectName(QStringLiteral("label_5"));
    label_5.setGeometry(20, 70, 481, 16);
    label_5.setText(grey.arg(QStringLiteral("이용약관을 읽어보시고 동의하시면 &quot;동의&quot;버튼을 눌러주세요")));
    label_6.setParent(this);
    label_6.setObjectName(QStringLiteral("label_6"));
    label_6.setGeometry(20, 90, 330, 16);
    label_6.setText(grey.arg(QStringLiteral("프로그램 사용을 위해서는 반드시 동의가 필요합니다.")));
    for (QLabel *each : {&label_5, &label_6}) {
        QFont normal(QStringLiteral("돋움"));
        normal.setWeight(QFont::Normal);
        each->setFont(normal);
        each->setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
        each->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        each->setTextFormat(Qt::RichText);
    }

    browser.setParent(this);
    browser.setObjectName(QStringLiteral("textBrowser"));
    browser.setGeometry(20, 120, 504, 167);

    btnAccept.setParent(this);
    btnAccept.setObjectName(QStringLiteral("btnAccept"));
    // Each image button takes its size from its normal pixmap and only its top-left corner is
    // fixed.
    btnAccept.setGeometry(QRect(QPoint(217, 319), btnAccept.normalPixmap.size()));
    btnAccept.setText(QStringLiteral("동의"));
    btnAccept.setStyleSheet(QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#ffffff;"));
    QPalette white = btnAccept.palette();
    white.setColor(QPalette::WindowText, Qt::white);
    white.setColor(QPalette::Text, Qt::white);
    btnAccept.setPalette(white);
    btnAccept.textX = 14;
    btnAccept.textBottomInset = 8;

    btnReject.setParent(this);
    btnReject.setObjectName(QStringLiteral("btnReject"));
    btnReject.setGeometry(QRect(QPoint(273, 319), btnReject.normalPixmap.size()));
    btnReject.setText(QStringLiteral("취소"));
    btnReject.setStyleSheet(QStringLiteral("font: 11px \"돋움\"; font-weight:300; color:#222222;"));
    btnReject.textX = 15;
    btnReject.textBottomInset = 8;
}

void TermsOfUseDlg::loadTerms()
{
    QFile file(licensePath());
    // Without the file the browser shows an error and accept is disabled, so the only way out is
    // to cancel.
    if (!file.open(QIODevice::ReadOnly)) {
        browser.setText(QStringLiteral("이용약관파일을 읽어올 수 없습니다."));
        btnAccept.setEnabled(false);
        return;
    }
    QByteArray bytes = file.readAll();
    // Read as a zero-terminated string: a zero byte ends the text.
    const int end = bytes.indexOf('\0');
    // A file holding "abc", a zero byte and "def" keeps only "abc".
    if (end >= 0)
        bytes.truncate(end);
    QStringDecoder decoder("EUC-KR");
    // If this Qt build has no EUC-KR decoder, the bytes are read as Latin-1 and the dialog still
    // opens with that text.
    const QString text = decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
    browser.setText(text);
}

void TermsOfUseDlg::showDialog()
{
    // Null once the frame has been destroyed; nothing is shown then.
    if (m_frame)
        m_frame->showWithDialog();
}

void TermsOfUseDlg::closeDialog()
{
    if (m_frame)
        m_frame->close();
}
