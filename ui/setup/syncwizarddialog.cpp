/*
 * Builds and runs the wizard's sign-in page. The constructor lays out the widgets, loads the
 * IP-security switch from the config store and wires Enter and the button to onBtnSubmitClicked.
 * That slot checks the fields, signs in through TavoSession, then asks the wizard (m_baseDialog)
 * for page 1 and turns the returned code into a status line. eventFilter serves the three
 * clickable labels: two open account pages through the wizard's Actions, and one flips the switch.
 * The switch value reaches the config store only after a result of 0.
 */
#include "ui/setup/syncwizarddialog.h"

#include "service/tavosession.h"
#include "store/configstore.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/setup/syncwizardform.h"

#include <QKeyEvent>

using namespace SyncWizardForm;

namespace {

// Appends pathAndQuery to the configured account server address with no separator added, so each
// caller's argument begins with '/'.
QString accountPage(const QString &pathAndQuery)
{
    return ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::AccountServerUrl)) + pathAndQuery;
}

} // namespace

SyncWizardDialog::SyncWizardDialog(QWidget *parent)
    : QDialog(parent)
    , m_btnComplete(QStringLiteral(":/image/res/bt_d01.png"), QStringLiteral(":/image/res/bt_d02.png"),
                    QStringLiteral(":/image/res/bt_d03.png"))
{
    setupForm();

    setPixelFont(&label_state_0_1, 12, 0);
    for (QLabel *label : {&label_state_0_3, &label_state_0_4, &label_state_0_5})
        setPixelFont(label, 11, -1);
    for (QLineEdit *field : {&lineEdit_state_0_id, &lineEdit_state_0_password})
        field->setStyleSheet(fieldStyle());

    // The button sits on the password field's row (y 171), just right of the fields, which start
    // at x 70 and are 126 pixels wide, so they end at 196.
    placeButton(&m_btnComplete, this, "btnComplete", QPoint(201, 171), QStringLiteral("인증하기"),
                QStringLiteral("font: 11px \"돋움\"; font-weight:600; color:#FFFFFF;"), 7, 6);
    setPixelFont(&m_btnComplete, 11, -1);

    // WA_Hover makes these labels receive HoverEnter and HoverLeave, which eventFilter turns into
    // the pointing-hand cursor; the same filter catches their clicks.
    for (QLabel *label : {&label_state_0_4, &label_state_0_5, &label_secure_onoff}) {
        label->setAttribute(Qt::WA_Hover);
        label->installEventFilter(this);
    }
    // Only a case-insensitive "true" turns the switch on and any other stored text turns it off,
    // so the member's default of true is always overwritten here.
    m_bIPSecurity = ConfigStore::instance()->value(QStringLiteral("IPSecurity")).compare(
                        QLatin1String("true"), Qt::CaseInsensitive) == 0;
    showSwitch();

    connect(&m_btnComplete, &QPushButton::clicked, this, &SyncWizardDialog::onBtnSubmitClicked);
    // Enter in the id field only moves focus to the password field; Enter there submits, as the
    // button does.
    connect(&lineEdit_state_0_id, &QLineEdit::returnPressed, &lineEdit_state_0_password,
            [this] { lineEdit_state_0_password.setFocus(); });
    connect(&lineEdit_state_0_password, &QLineEdit::returnPressed, this, &SyncWizardDialog::onBtnSubmitClicked);
}

SyncWizardDialog::~SyncWizardDialog() = default;

void SyncWizardDialog::setupForm()
{
    setupPage(this, "SyncWizardDialog");
    placeImage(&label_title, this, "label_title", QRect(0, 0, 330, 49), QStringLiteral(":/image/res/img_title.png"));
    placeLabel(&label_state_0_1, this, "label_state_0_1", QRect(0, 88, 330, 20),
               paragraph(QStringLiteral("vado 싱크 설정을 시작합니다."), QStringLiteral("#333333"), 12, 400,
                         Qt::AlignHCenter));
    placeLabel(&label_state_0_2, this, "label_state_0_2", QRect(0, 110, 330, 16),
               QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:12px;\"><p align=\"center\" "
                              "style=\" margin:0px;\"><span style=\" font-weight:600; color:#5176e4;\">Tavo아이디와 "
                              "비밀번호</span><span style=\" color:#333333;\">를 입력해주세요.</span></p></body></html>"));
    label_state_0_1.setAlignment(Qt::AlignCenter);
    label_state_0_2.setAlignment(Qt::AlignCenter);

    lineEdit_state_0_id.setParent(this);
    lineEdit_state_0_id.setObjectName(QStringLiteral("lineEdit_state_0_id"));
    lineEdit_state_0_id.setGeometry(70, 145, 126, 20);
    lineEdit_state_0_id.setPlaceholderText(QStringLiteral("아이디"));
    lineEdit_state_0_id.setMaxLength(50);

    lineEdit_state_0_password.setParent(this);
    lineEdit_state_0_password.setObjectName(QStringLiteral("lineEdit_state_0_password"));
    lineEdit_state_0_password.setGeometry(70, 171, 126, 20);
    lineEdit_state_0_password.setPlaceholderText(QStringLiteral("비밀번호"));
    lineEdit_state_0_password.setMaxLength(32);
    lineEdit_state_0_password.setEchoMode(QLineEdit::Password);

    placeLabel(&label_secure_onoff, this, "label_secure_onoff", QRect(201, 145, 58, 20));
    placeLabel(&label_state_0_4, this, "label_state_0_4", QRect(71, 200, 47, 16),
               QStringLiteral("<html><head/><body><p style=\" margin:0px;\"><a href=\"#\"><span style=\" "
                              "font-size:11px; text-decoration: underline; color:#777777;\">회원가입</span></a></p>"
                              "</body></html>"));
    placeImage(&label_img_bar, this, "label_img_bar", QRect(118, 202, 1, 10), QStringLiteral(":/image/res/img_bar.png"));
    placeLabel(&label_state_0_5, this, "label_state_0_5", QRect(125, 200, 108, 16),
               QStringLiteral("<html><head/><body><p style=\" margin:0px;\"><a href=\"#\"><span style=\" "
                              "font-size:11px; text-decoration: underline; color:#777777;\">아이디.비밀번호 찾기"
                              "</span></a></p></body></html>"));
    placeImage(&label_noti, this, "label_noti", QRect(30, 271, 12, 11), QStringLiteral(":/image/res/img_noti.png"));
    placeLabel(&label_state_0_3, this, "label_state_0_3", QRect(50, 270, 521, 20));
    // The standing note in grey; each later setStatusText replaces it.
    setStatusText(QStringLiteral("싱크를 위해 로그인 정보가 최대 2주간 유지됩니다."), QStringLiteral("777777"));
}

// Redraws the switch from m_bIPSecurity; called at construction and after each toggle.
void SyncWizardDialog::showSwitch()
{
    label_secure_onoff.setPixmap(QPixmap(m_bIPSecurity ? QStringLiteral(":/image/res/img_ip.png")
                                                       : QStringLiteral(":/image/res/img_ip_off.png")));
    // The pictures name the switch; the tooltip says where it stands and
    // what it is for.
    label_secure_onoff.setToolTip(
        (m_bIPSecurity ? QStringLiteral("IP 보안 기능을 사용합니다.") : QStringLiteral("IP 보안 기능을 사용하지 않습니다."))
        + QStringLiteral("\n타인이 로그인 정보를 가로채어 부정하게 사용하는 것을 방지합니다.\n누르면 바뀝니다."));
}

void SyncWizardDialog::setStatusText(const QString &text, const QString &color)
{
    // The text may come from a server's answer: shown as text, never as markup.
    label_state_0_3.setTextFormat(Qt::RichText);
    // The colour comes without '#': "FF0000" becomes "#FF0000" in the paragraph markup.
    label_state_0_3.setText(paragraph(text.toHtmlEscaped(), QLatin1Char('#') + color, 11));
}

void SyncWizardDialog::setUserId(const QString &id)
{
    lineEdit_state_0_id.setText(id);
}

void SyncWizardDialog::focusUserId()
{
    lineEdit_state_0_id.setFocus(Qt::OtherFocusReason);
}

void SyncWizardDialog::saveUserId()
{
    // Writes the id field's current text under "TavoId" and saves the store at once; nothing here
    // checks that a sign-in succeeded.
    ConfigStore *store = ConfigStore::instance();
    store->setValue(QStringLiteral("TavoId"), lineEdit_state_0_id.text());
    store->save();
}

void SyncWizardDialog::onBtnSubmitClicked()
{
    const QString id = lineEdit_state_0_id.text();
    const QString password = lineEdit_state_0_password.text();
    const QString red = QStringLiteral("FF0000");
    const QString grey = QStringLiteral("777777");
    // Checks run in this order and stop at the first fault: empty id, empty password, then an id
    // holding '@', which is refused as an e-mail address.
    if (id.isEmpty()) {
        setStatusText(QStringLiteral("인증할 아이디를 입력하세요."), red);
        return;
    }
    if (password.isEmpty()) {
        setStatusText(QStringLiteral("패스워드를 입력하세요."), red);
        return;
    }
    if (id.contains(QLatin1Char('@'))) {
        setStatusText(QStringLiteral("이메일 대신 아이디만 입력해주세요."), red);
        return;
    }
    // Set before the sign-in call, so a failure below replaces it and an unlisted result code
    // leaves it standing.
    setStatusText(QStringLiteral("Tavo vado에 접속 중 입니다."), grey);

    TavoSession *session = TavoSession::instance();
    // A failed sign-in, or a page with no wizard attached, shows the session's last error and
    // stays on this page.
    if (!session->tokenLogin(id, password, m_bIPSecurity) || !m_baseDialog) {
        setStatusText(session->lastError(), red);
        return;
    }

    // The code from the wizard's showPage(1) picks the message: 0 counts as success, four codes
    // get their own text, and any other, such as -1, leaves the connecting text.
    switch (m_baseDialog->showPage(1)) {
    case 0: {
        setStatusText(QStringLiteral("로그인 인증을 성공하였습니다."), grey);
        ConfigStore *store = ConfigStore::instance();
        // The switch setting is stored only here, after a successful result, so the next wizard
        // built reads the last setting that led to success.
        store->setValue(QStringLiteral("IPSecurity"), m_bIPSecurity ? QStringLiteral("true") : QStringLiteral("false"));
        store->save();
        break;
    }
    case 402:
        setStatusText(QStringLiteral("실명인증 된 아이디로 이용해주세요."), red);
        break;
    case 410:
        setStatusText(QStringLiteral("Tavo vado에 가입 후 사용하세요."), red);
        break;
    case 407:
        setStatusText(QStringLiteral("사용중인 기존 아이디와 연결 후 사용하세요."), red);
        break;
    case 550:
        setStatusText(QStringLiteral("서비스 점검 중입니다. 잠시 뒤 이용해주세요."), red);
        break;
    default:
        break;
    }
}

bool SyncWizardDialog::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Clicks act on release or double-click; presses pass through untouched.
    if (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
        if (watched == &label_state_0_4) {
            // Opens the sign-up page through Actions::openPage, which can be replaced with a
            // recorder.
            SyncWizardBaseDialog::actions().openPage(accountPage(QStringLiteral("/joinuser/join_step1.do")));
        } else if (watched == &label_state_0_5) {
            SyncWizardBaseDialog::actions().openPage(
                accountPage(QStringLiteral("/finduser/findid.do?t__nil_loginbox=id")));
        } else if (watched == &label_secure_onoff) {
            // Flipping changes only the member and the picture; the config store gets it after a
            // successful sign-in.
            m_bIPSecurity = !m_bIPSecurity;
            showSwitch();
        }
    } else if (type == QEvent::HoverEnter) {
        // The cursor is set on the whole page, not on the label, and HoverLeave resets it.
        setCursor(Qt::PointingHandCursor);
    } else if (type == QEvent::HoverLeave) {
        unsetCursor();
    }
    // Always forwards, so the labels still get every event, including the clicks acted on above.
    return QDialog::eventFilter(watched, event);
}

void SyncWizardDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is ignored so it goes on to the parent widget instead of being handled by this page;
    // every other key is accepted and stops here.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    event->accept();
}
