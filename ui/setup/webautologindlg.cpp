/*
 * Shows the password prompt inside a message-box frame. On "확인" it signs in again with the
 * session's user id and the typed password, then ends through done() after the outcome is stored
 * in the public members. The constructor builds the form, wraps the dialog in its frame and wires
 * the buttons and the frame's close. The destructor hands the frame to DialogFrame::releaseFrom,
 * which lets go of it unless the frame is itself deleting the dialog.
 */
#include "ui/setup/webautologindlg.h"

#include "service/tavosession.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envadvance.h"
#include "ui/setup/setupform.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/usernotidialog.h"

#include <QKeyEvent>

using namespace SetupForm;

WebAutoLoginDlg::WebAutoLoginDlg(QWidget *parent)
    : QDialog(parent)
    , btnOk(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
            QStringLiteral(":/image/res/bt_e03.png"))
    , btnCancel(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
                QStringLiteral(":/image/res/bt_e03.png"))
{
    setupForm();

    // The message box's frame, on a taller background.
    m_frame = UserNotiDialog::makeFrame(this, QStringLiteral(":/image/res/layer03.png"));
    // The flag is cleared again after makeFrame, so the dialog never shows a help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    placeButton(&btnOk, this, "btnOk", QPoint(95, 153), QStringLiteral("확인"),
                QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#222222;"), 10, 6);
    placeButton(&btnCancel, this, "btnCancel", QPoint(144, 153), QStringLiteral("취소"),
                QStringLiteral("font: 12px \"돋움\"; font-weight:400; color:#222222;"), 12, 6);
    label_2.setStyleSheet(QStringLiteral("border: 1px solid #c0c0c0; background: #fbfbfb;"));
    connect(&btnOk, &QPushButton::clicked, this, &WebAutoLoginDlg::onOkBtnClicked);
    connect(&btnCancel, &QPushButton::clicked, this, &WebAutoLoginDlg::onCancelBtnClicked);
    // The field takes the plain environment style and hides what is typed.
    lineEdit_password.setStyleSheet(EnvStyle::plainField());
    lineEdit_password.setEchoMode(QLineEdit::Password);
    setAttribute(Qt::WA_DeleteOnClose);
    // The frame's own close ends the dialog as rejected, just as the cancel button does.
    connect(m_frame, &BaseFrame::baseClosed, this, &WebAutoLoginDlg::onBaseClosed);
    // The id is read once, at construction. setupForm made this label plain text, so an id is
    // never read as markup.
    label_id.setText(TavoSession::instance()->userId());
}

WebAutoLoginDlg::~WebAutoLoginDlg()
{
    // Ending the dialog frees the frame too.
    DialogFrame::releaseFrom(m_frame, this);
}

void WebAutoLoginDlg::setupForm()
{
    setObjectName(QStringLiteral("WebAutoLoginDlg"));
    resize(291, 219);
    EnvStyle::setTabTextColours(this);
    QFont spaced = font();
    // Absolute spacing of -1 tightens every letter by one pixel; the title lines and the rest of
    // the form use this font.
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, -1.0);
    setFont(spaced);

    const auto title = [](const QString &text) {
        return paragraph(text, QStringLiteral("#333333"), 12, 600, Qt::AlignHCenter);
    };
    placeLabel(&label, this, "label", QRect(0, 0, 281, 20), title(QStringLiteral("웹 자동 로그인을 다시 설정하시려면,")));
    placeLabel(&label_5, this, "label_5", QRect(0, 19, 281, 20), title(QStringLiteral("Tavo비밀번호를 입력해 주세요.")));
    for (QLabel *line : {&label, &label_5}) {
        line->setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        line->setFont(spaced);
    }
    // label_2 is an empty box drawn behind the id and password rows; the constructor gives it its
    // border and fill.
    placeLabel(&label_2, this, "label_2", QRect(20, 50, 246, 70));
    label_2.setFrameShape(QFrame::Box);
    const auto field = [](const QString &text) {
        return paragraph(text, QStringLiteral("#333333"), 12, 600);
    };
    placeLabel(&label_3, this, "label_3", QRect(40, 64, 51, 16), field(QStringLiteral("아이디")));
    placeLabel(&label_4, this, "label_4", QRect(40, 89, 51, 16), field(QStringLiteral("비밀번호")));
    placeLabel(&label_id, this, "label_id", QRect(107, 64, 138, 16));
    label_id.setTextFormat(Qt::PlainText);
    for (QLabel *each : {&label_3, &label_4, &label_id})
        each->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    placeWidget(&lineEdit_password, this, "lineEdit_password", QRect(107, 87, 138, 20));
}

void WebAutoLoginDlg::showDialog()
{
    // The frame is shown before the focus is set, so the password field has focus in a window that
    // is already visible.
    if (m_frame)
        m_frame->showWithDialog();
    lineEdit_password.setFocus(Qt::OtherFocusReason);
}

void WebAutoLoginDlg::closeDialog()
{
    // Ends as the close cross does, so the owner hears the refusal.
    done(QDialog::Rejected);
}

void WebAutoLoginDlg::onOkBtnClicked()
{
    // m_okClicked is set before the sign-in is tried, so the owner can tell a failed sign-in from
    // a cancel; both end Rejected.
    m_okClicked = true;
    TavoSession *session = TavoSession::instance();
    if (session->login(session->userId(), lineEdit_password.text(), true)) {
        m_loginOk = true;
        done(QDialog::Accepted);
        return;
    }
    // Only a failure stores the session's error text; a success leaves m_errorText as it was.
    m_errorText = session->lastError();
    m_loginOk = false;
    done(QDialog::Rejected);
}

void WebAutoLoginDlg::onCancelBtnClicked()
{
    done(QDialog::Rejected);
}

void WebAutoLoginDlg::onBaseClosed()
{
    done(QDialog::Rejected);
}

void WebAutoLoginDlg::keyPressEvent(QKeyEvent *event)
{
    // Escape and the keypad's Enter answer as the close cross does; the
    // main Return key and every other key do nothing here.
    if (event->key() == Qt::Key_Escape
        || (event->key() == Qt::Key_Enter && (event->modifiers() & Qt::KeypadModifier)))
        done(QDialog::Rejected);
    // Every key is accepted, so none goes on to the frame that holds the dialog.
    event->accept();
}
