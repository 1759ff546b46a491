/*
 * Builds the client's small message box: a 284 by 130 white form with a rich-text label, a
 * one-pixel divider picture and two image buttons, placed by makeFrame inside a modal DialogFrame,
 * which is the window that actually appears. setMessage picks one of the fixed HTML layouts by
 * kind, and for the two question kinds it brings the cancel button into view. showMessage chains
 * construction, message and showing. The buttons answer through done(). Escape and keypad Enter
 * close the frame instead, so no answer is given. The destructor hands the frame back through
 * DialogFrame::releaseFrom.
 */
#include "ui/tray/usernotidialog.h"

#include "common/backgroundimage.h"
#include "ui/tray/dialogframe.h"

#include <QKeyEvent>

namespace {

// One centred paragraph whose top margin may be negative to pull a line upward. The second arg
// call fills %2 and %3 in a single pass, so a "%1" inside style or text is not expanded again.
// Text goes in as markup, so callers escape anything that is not fixed.
QString para(int topMargin, const QString &style, const QString &text)
{
    return QStringLiteral("<p align=\"center\" style=\" margin-top:%1px; margin-bottom:0px; margin-left:0px; "
                          "margin-right:0px;\"><span style=\" %2\">%3</span></p>")
        .arg(topMargin)
        .arg(style, text);
}

// The colour and weight come from these styles, and the 12px size comes from the body set in
// document(). Only kSmallGrey overrides the size, to 11px.
const QString kBold = QStringLiteral("font-weight:600; color:#333333;");
const QString kNormal = QStringLiteral("font-weight:400; color:#333333;");
const QString kSmallGrey = QStringLiteral("font-size:11px; font-weight:400; color:#777777;");

// Every layout is wrapped here, so all messages share the same font family and 12px base size.
QString document(const QString &body)
{
    return QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:12px;\">%1</body></html>")
        .arg(body);
}

QString layoutA(const QString &a)
{
    return document(para(0, kBold, a));
}

QString layoutB(const QString &a, const QString &b)
{
    return document(para(0, kBold, a) + para(0, kBold, b));
}

QString layoutC(const QString &a, const QString &b, const QString &c)
{
    // Margins of -5, 5 and 9 pixels pull the first line up and set the grey third line apart. An
    // empty c still yields an empty paragraph, so the spacing does not change.
    return document(para(-5, kBold, a) + para(5, kBold, b) + para(9, kSmallGrey, c));
}

QString layoutD(const QString &a, const QString &b, const QString &c)
{
    // Same shape as layoutC, but the second line is normal weight and the grey line sits 15 pixels
    // lower.
    return document(para(-5, kBold, a) + para(3, kNormal, b) + para(15, kSmallGrey, c));
}

QString layoutE(const QString &a, const QString &b, const QString &c, const QString &d)
{
    return document(para(-5, kBold, a) + para(5, kBold, b) + para(9, kSmallGrey, c)
                    + para(9, kSmallGrey, d));
}

// The first line is three spans on one paragraph, with only the middle words in #7c84ef. Lines d,
// e and f follow with the layoutE spacing.
QString layoutF(const QString &a, const QString &highlight, const QString &c, const QString &d,
                const QString &e, const QString &f)
{
    const QString first = QStringLiteral(
                              "<p align=\"center\" style=\" margin-top:-5px; margin-bottom:0px; margin-left:0px; "
                              "margin-right:0px;\"><span style=\" %1\">%2</span><span style=\" "
                              "font-weight:600; color:#7c84ef;\">%3</span><span style=\" %1\">%4</span></p>")
                              .arg(kBold, a, highlight, c);
    return document(first + para(5, kBold, d) + para(9, kSmallGrey, e) + para(9, kSmallGrey, f));
}

// The message literals are written in UTF-8 and must be decoded as such to show correctly.
QString t(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

UserNotiDialog::UserNotiDialog(QWidget *parent)
    : QDialog(parent)
    , m_okButton(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
                 QStringLiteral(":/image/res/bt_e03.png"))
    , m_cancelButton(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
                     QStringLiteral(":/image/res/bt_e03.png"))
{
    // The form and its label are built before the frame so that setContentWidget receives a
    // finished dialog.
    setupForm();

    m_frame = makeFrame(this, QStringLiteral(":/image/res/layer02.png"));

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    QFont spaced = font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, -1.0);
    setFont(spaced);
    QFont labelFont = label.font();
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, -1.0);
    label.setFont(labelFont);

    // Both buttons take the size of the OK button's normal picture. OK sits at (120, 90), below
    // the divider at y 80.
    const QSize buttonSize = m_okButton.normalPixmap.size();
    m_okButton.setParent(this);
    m_okButton.setObjectName(QStringLiteral("btnOk"));
    m_okButton.setGeometry(QRect(QPoint(120, 90), buttonSize));
    m_okButton.setText(QStringLiteral("확인"));
    m_okButton.setStyleSheet(QStringLiteral("font: 11px \"돋움\"; font-weight:600; color:#222222;"));

    m_cancelButton.setParent(this);
    m_cancelButton.setObjectName(QStringLiteral("btnCancel"));
    // Cancel is parked outside the dialog, at minus twice its own size, so only OK shows.
    // setMessage moves it into view for kinds 4 and 18.
    m_cancelButton.setGeometry(QRect(QPoint(-2 * buttonSize.width(), -2 * buttonSize.height()), buttonSize));
    m_cancelButton.setText(QStringLiteral("취소"));
    m_cancelButton.setStyleSheet(QStringLiteral("font: 11px \"돋움\"; font-weight:400; color:#222222;"));

    // Both buttons draw their text 10 pixels from the left and 8 pixels above the bottom edge.
    for (ImageButton *button : {&m_okButton, &m_cancelButton}) {
        button->textX = 10;
        button->textBottomInset = 8;
    }
    connect(&m_okButton, &QPushButton::clicked, this, &UserNotiDialog::onOkBtnClicked);
    connect(&m_cancelButton, &QPushButton::clicked, this, &UserNotiDialog::onCancelBtnClicked);
    // With this attribute, done() from either button deletes the dialog. setMessage clears it for
    // kind 18, whose caller deletes the dialog itself.
    setAttribute(Qt::WA_DeleteOnClose);
}

UserNotiDialog::~UserNotiDialog()
{
    // m_frame is a QPointer, so it is already null if the frame went first.
    DialogFrame::releaseFrom(m_frame, this);
}

void UserNotiDialog::setupForm()
{
    setObjectName(QStringLiteral("UserNotiDialog"));
    resize(284, 130);
    QPalette white = palette();
    // Base and Window are set to white in all three colour groups, so the box stays white when it
    // is inactive or disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::Base, Qt::white);
        white.setColor(group, QPalette::Window, Qt::white);
    }
    setPalette(white);
    const QString style = QStringLiteral("font: 12px \"돋움\";");
    setStyleSheet(style);
    setWindowTitle(QStringLiteral("Tavo vado"));

    label.setParent(this);
    label.setObjectName(QStringLiteral("label"));
    label.setGeometry(0, 0, 284, 79);
    label.setStyleSheet(style);
    QFont labelFont(QStringLiteral("돋움"));
    labelFont.setWeight(QFont::Normal);
    labelFont.setItalic(false);
    label.setFont(labelFont);
    label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label.setTextFormat(Qt::RichText);
    // This text stays only until setMessage or setCustomMessage replaces it.
    label.setText(layoutA(t("내 PC이름을 입력해주세요.")));

    label_bar.setParent(this);
    label_bar.setObjectName(QStringLiteral("label_bar"));
    // The divider sits at y 80, just below the label (0 to 79) and above the buttons at y 90.
    label_bar.setGeometry(0, 80, 284, 1);
    label_bar.setTextFormat(Qt::RichText);
    label_bar.setText(QStringLiteral("<img src=\":/image/res/img_uncert_bar.png\"/>"));
}

// kind selects one fixed layout. text is used only by SetupError and CoveredFolderInside, and in
// both it is escaped before it goes into the markup.
void UserNotiDialog::setMessage(int kind, const QString &text)
{
    using namespace UserNotiKind;
    QString html;
    switch (kind) {
    case PcNameEmpty:
        html = layoutA(t("이 PC이름을 입력해주세요."));
        break;
    case SetupError:
        html = layoutD(t("설정 중 오류가 발생하였습니다."), t("다시 설정해주시기 바랍니다."),
                       t("오류코드: ") + text.toHtmlEscaped());
        break;
    case NewIdTerms:
        html = layoutC(t("Tavo vado를"), t("처음 사용하는 아이디입니다."),
                       t("이용을 위해서는 운영원칙 동의가 필요합니다."));
        break;
    case OtherIdInUse:
        html = layoutB(t("다른 아이디로 이용 중입니다."), t("아이디 연동 후 이용해주시기 바랍니다."));
        break;
    case FolderExistsMerge:
        html = layoutC(t("선택한 위치에 Tavo vado 폴더가"), t("이미 있습니다."), t("폴더의 내용을 합치시겠습니까?"));
        break;
    case InsideSyncFolder:
        // An empty third argument leaves the grey paragraph empty but keeps the layoutD spacing.
        html = layoutD(t("다른 폴더 위치를 선택해주세요."), t("싱크 중인 폴더의 하위로 이동할 수 없습니다."), QString());
        break;
    case FolderAlreadyExists:
        html = layoutC(t("선택한 위치에 이미 동일한 폴더가 있습니다"), t("다른 위치를 선택하여 주시기 바랍니다."),
                       QString());
        break;
    case FolderCreateFailed:
        html = layoutD(t("설정 중 오류가 발생하였습니다."), t("다시 설정해주시기 바랍니다."),
                       t("선택한 위치에 폴더를 생성하지 못했습니다."));
        break;
    case Maintenance:
        html = layoutD(t("죄송합니다. 서비스 점검 중입니다."), t("안정적인 서비스 제공을 위해 점검 중입니다."),
                       t("잠시 뒤 이용해주세요"));
        break;
    case RealNameRequired:
        html = layoutE(t("실명인증이 안된 아이디입니다."), t("실명인증 후 이용해주세요."), t("vado는 실명인증 된 아이디로"),
                       t("이용하실 수 있습니다."));
        break;
    case ExternalDrive:
        html = layoutC(t("외장 하드 및 USB로 "), t("폴더위치를 설정할 수 없습니다."),
                       t("다른 폴더위치를 선택하여 주시기 바랍니다."));
        break;
    case FolderNameEmpty:
        html = layoutA(t("싱크 폴더 이름을 입력해주세요."));
        break;
    case FolderNameInvalid:
        html = layoutD(t("사용할 수 없는 문자가 포함되어 있습니다."), t("싱크 폴더 이름을 수정해 주세요."), QString());
        break;
    case SpeedOutOfRange:
        html = layoutB(t("업로드/다운로드 속도는"), t("0 부터 999999 사이의 숫자로 입력해 주세요."));
        break;
    case PasswordMismatch:
        html = layoutB(t("입력하신 비밀번호가 일치하지 않습니다."), t(" 비밀번호는 대/소문자가 구분됩니다."));
        break;
    case ProxyAuthMissing:
        html = layoutA(t("프록시 사용자와 암호를 입력해 주세요."));
        break;
    case ProxyServerMissing:
        html = layoutA(t("프록시 서버와 포트를 입력해 주세요."));
        break;
    case ProxyInvalid:
        html = layoutA(t("프록시 설정이 잘못 되었습니다."));
        break;
    case UnsyncWhileSyncing:
        html = layoutF(t("아직"), t(" 폴더와 파일이 싱크 중"), t("입니다."), t("지금 싱크를 해제 하시겠습니까?"),
                       t("싱크가 완료되지 않은 폴더와 파일은"), t("Tavo vado에 저장되지 않습니다."));
        break;
    case CoveredFolderInside:
        html = layoutD(t("다른 드라이브가 연결된 폴더가 있어 이동할 수 없습니다."),
                       t("아래 폴더의 드라이브 연결을 먼저 해제해주세요."), text.toHtmlEscaped());
        break;
    default:
        // An unknown kind leaves the label empty and returns before any button is moved, so only
        // OK remains in view.
        label.clear();
        return;
    }
    label.setText(html);

    // These are the two questions. OK moves from x 120 to 95 and cancel comes in at x 144, both at
    // y 90, so the pair sits side by side.
    if (kind == FolderExistsMerge || kind == UnsyncWhileSyncing) {
        m_okButton.move(95, 90);
        m_cancelButton.move(144, 90);
    }
    if (kind == UnsyncWhileSyncing) {
        // The unsync popup keeps this question after its answer and deletes
        // it itself.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }
}

void UserNotiDialog::setCustomMessage(const QString &text)
{
    label.setText(layoutA(text.toHtmlEscaped()));
}

DialogFrame *UserNotiDialog::makeFrame(QDialog *content, const QString &background)
{
    auto *frame = new DialogFrame();
    frame->titleWidth = 290;
    frame->titleHeight = 25;
    setBackgroundImage(frame, background);
    frame->setClientModal();
    frame->setCloseButtonImages(QStringLiteral(":/image/res/ic_closeb01.png"),
                                QStringLiteral(":/image/res/ic_closeb02.png"),
                                QStringLiteral(":/image/res/ic_closeb03.png"));
    frame->setContentWidget(content);
    frame->flags = BaseFrame::ShowClose;
    frame->contentX = 2;
    frame->buttonTop = 5;
    frame->buttonRightMargin = 5;
    frame->setWindowTitle(QStringLiteral("Tavo vado"));
    return frame;
}

UserNotiDialog *UserNotiDialog::showMessage(int kind, const QString &text)
{
    auto *dialog = new UserNotiDialog();
    dialog->setMessage(kind, text);
    // The box is frameless, so the only window decoration is the DialogFrame built in the
    // constructor.
    dialog->setWindowFlags(Qt::FramelessWindowHint);
    dialog->showDialog();
    return dialog;
}

void UserNotiDialog::showDialog()
{
    // Without a frame nothing would appear, so the call does nothing.
    if (!m_frame)
        return;
    m_frame->showWithDialog();
    // Focus starts on OK so keys reach this dialog's keyPressEvent.
    m_okButton.setFocus(Qt::OtherFocusReason);
}

void UserNotiDialog::onOkBtnClicked()
{
    done(QDialog::Accepted);
}

void UserNotiDialog::onCancelBtnClicked()
{
    done(QDialog::Rejected);
}

void UserNotiDialog::keyPressEvent(QKeyEvent *event)
{
    // Only Escape and Qt::Key_Enter (the keypad key) are handled, and they close the frame without
    // accepted() or rejected(). Every key is accepted and the base class is never called, so
    // QDialog's own Escape and Return handling never runs.
    if ((event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter) && m_frame)
        m_frame->close();
    event->accept();
}
