/*
 * Builds the advanced settings tab at fixed pixel positions, fills it from the stored settings and
 * keeps each speed radio pair in step with its Kb/s field. The constructor lays out the widgets,
 * wires the four radios and installs a key filter on both speed fields. It then loads, so the load
 * goes through the same radio slots a click uses. Ticking web auto-login opens a password dialog.
 * When that dialog is rejected the box is unticked again, and after OK with a failed sign-in the
 * dialog's error text is shown.
 */
#include "ui/setup/envadvance.h"

#include "ui/setup/envactions.h"
#include "ui/setup/setupform.h"
#include "ui/setup/webautologindlg.h"
#include "ui/tray/usernotidialog.h"

#include <QKeyEvent>

using namespace SetupForm;

namespace EnvStyle {

bool isDigitFieldKey(int key)
{
    // The caller swallows any key code outside this list, such as letters or punctuation.
    return key == Qt::Key_Space || (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Tab
           || key == Qt::Key_Backspace;
}

void setTabTextColours(QWidget *w)
{
    QPalette colours = w->palette();
    // Active and Inactive get the same colours, so the text does not change when the window loses
    // focus. Disabled only greys the text and keeps the window colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Window, QColor(252, 252, 252));
        colours.setColor(group, QPalette::Base, Qt::white);
        colours.setColor(group, QPalette::WindowText, QColor(0x33, 0x33, 0x33));
        colours.setColor(group, QPalette::Text, QColor(0x33, 0x33, 0x33));
    }
    colours.setColor(QPalette::Disabled, QPalette::Window, QColor(252, 252, 252));
    colours.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    colours.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    w->setPalette(colours);
    // Without auto-fill, the Window colour set above is not painted as the widget's background.
    w->setAutoFillBackground(true);
    QFont font(QStringLiteral("돋움"));
    font.setWeight(QFont::Normal);
    w->setFont(font);
}

} // namespace EnvStyle

namespace {

QString richText(const QString &text, int weight)
{
    // Headings pass weight 600 and the Kb/s units 400. Both are 12 px in #333333.
    return paragraph(text, QStringLiteral("#333333"), 12, weight);
}

} // namespace

EnvAdvance::EnvAdvance(QWidget *parent)
    : QWidget(parent)
{
    setupForm();
    // Pins the indicator to the top left so it lines up with the first of the label's two lines.
    check_AutoLogin.setStyleSheet(
        QStringLiteral("QCheckBox::indicator{subcontrol-position: top left;}QCheckBox { margin-top: 2px;}"));
    for (QLabel *label : {&label_1, &label_2, &label_3})
        setPixelFont(label, 12, -1);
    connect(&radio_downloadlimit, &QRadioButton::clicked, this, &EnvAdvance::onClickedDownloadLimitRadio);
    connect(&radio_downloadnotlimit, &QRadioButton::clicked, this, &EnvAdvance::onClickedDownloadNotLimitRadio);
    connect(&radio_uploadlimit, &QRadioButton::clicked, this, &EnvAdvance::onClickedUploadLimitRadio);
    connect(&radio_uploadnotlimit, &QRadioButton::clicked, this, &EnvAdvance::onClickedUploadNotLimitRadio);
    // Key presses on both speed fields reach eventFilter before the field sees them.
    lineEdit_download.installEventFilter(this);
    lineEdit_upload.installEventFilter(this);
    // Loading last means the radios and fields already exist when setPair enables and styles them.
    loadSettings();
}

EnvAdvance::~EnvAdvance() = default;

void EnvAdvance::setupForm()
{
    setObjectName(QStringLiteral("EnvAdvance"));
    resize(400, 320);
    EnvStyle::setTabTextColours(this);

    placeLabel(&label_1, this, "label_1", QRect(0, 12, 141, 16), richText(QStringLiteral("· 웹 자동 로그인"), 600));
    placeChoice(&check_AutoLogin, this, "check_AutoLogin", QRect(10, 38, 361, 31),
                      QStringLiteral("PC 싱크 프로그램에서 웹 Radarizu 접속시\n웹에 자동으로 로그인합니다."));
    placeImage(&label_6, this, "label_6", QRect(0, 93, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    placeLabel(&label_2, this, "label_2", QRect(0, 114, 91, 16), richText(QStringLiteral("· 업로드 속도"), 600));
    placeChoice(&radio_uploadnotlimit, this, "radio_uploadnotlimit", QRect(95, 114, 121, 16),
                      QStringLiteral("제한하지 않음"));
    placeChoice(&radio_uploadlimit, this, "radio_uploadlimit", QRect(95, 138, 90, 16),
                      QStringLiteral("업로드 속도"));
    lineEdit_upload.setParent(this);
    lineEdit_upload.setObjectName(QStringLiteral("lineEdit_upload"));
    lineEdit_upload.setGeometry(183, 135, 51, 20);
    lineEdit_upload.setDragEnabled(true);
    placeLabel(&label_5, this, "label_5", QRect(239, 138, 81, 16), richText(QStringLiteral("Kb/s로 제한"), 400));
    placeImage(&label_7, this, "label_7", QRect(0, 172, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    placeLabel(&label_3, this, "label_3", QRect(0, 190, 101, 16), richText(QStringLiteral("· 다운로드 속도"), 600));
    placeChoice(&radio_downloadnotlimit, this, "radio_downloadnotlimit", QRect(95, 190, 121, 16),
                      QStringLiteral("제한하지 않음"));
    placeChoice(&radio_downloadlimit, this, "radio_downloadlimit", QRect(95, 214, 101, 16),
                      QStringLiteral("다운로드 속도"));
    lineEdit_download.setParent(this);
    lineEdit_download.setObjectName(QStringLiteral("lineEdit_download"));
    lineEdit_download.setGeometry(195, 211, 51, 20);
    lineEdit_download.setDragEnabled(true);
    placeLabel(&label_4, this, "label_4", QRect(251, 214, 81, 16), richText(QStringLiteral("Kb/s로 제한"), 400));
    for (QLabel *line : {&label_6, &label_7})
        line->setLineWidth(0);
    // Auto-exclusion is off because all four radios share this widget as parent. With it on, they
    // would exclude one another across upload and download. setPair pairs them by hand instead.
    for (QRadioButton *radio : {&radio_uploadnotlimit, &radio_uploadlimit, &radio_downloadnotlimit,
                                &radio_downloadlimit})
        radio->setAutoExclusive(false);
}

void EnvAdvance::loadSettings()
{
    check_AutoLogin.setChecked(EnvStyle::isOn(EnvStyle::setting("UseWebLogin")));
    // Each branch goes through the radio slot, so the field's enabled state and style follow the
    // stored flag just as after a click.
    if (EnvStyle::isOn(EnvStyle::setting("UseUploadLimit")))
        onClickedUploadLimitRadio();
    else
        onClickedUploadNotLimitRadio();
    if (EnvStyle::isOn(EnvStyle::setting("UseDownloadLimit")))
        onClickedDownloadLimitRadio();
    else
        onClickedDownloadNotLimitRadio();
    // The texts are loaded even into a disabled field, so switching the limit on later shows the
    // stored speed.
    lineEdit_download.setText(EnvStyle::setting("DownloadLimitSpeed"));
    lineEdit_upload.setText(EnvStyle::setting("UploadLimitSpeed"));
    // Connected only now: the load itself never asks for the password.
    connect(&check_AutoLogin, &QCheckBox::stateChanged, this, &EnvAdvance::onCheckedAutoLogin,
            Qt::UniqueConnection);
}

void EnvAdvance::setPair(QRadioButton *on, QRadioButton *off, QLineEdit *field, bool enabled)
{
    // Checking on again matters with auto-exclusion off: a click on an already checked radio
    // unticks it, and this puts the tick back.
    on->setChecked(true);
    off->setChecked(false);
    field->setEnabled(enabled);
    field->setStyleSheet(enabled ? EnvStyle::enabledField() : EnvStyle::disabledField());
}

void EnvAdvance::onClickedUploadLimitRadio()
{
    setPair(&radio_uploadlimit, &radio_uploadnotlimit, &lineEdit_upload, true);
}

void EnvAdvance::onClickedUploadNotLimitRadio()
{
    setPair(&radio_uploadnotlimit, &radio_uploadlimit, &lineEdit_upload, false);
}

void EnvAdvance::onClickedDownloadLimitRadio()
{
    setPair(&radio_downloadlimit, &radio_downloadnotlimit, &lineEdit_download, true);
}

void EnvAdvance::onClickedDownloadNotLimitRadio()
{
    setPair(&radio_downloadnotlimit, &radio_downloadlimit, &lineEdit_download, false);
}

void EnvAdvance::onCheckedAutoLogin(int nState)
{
    // Unchecking opens no dialog, and that includes the reset in onAuthReject.
    if (nState != Qt::Checked)
        return;
    // The dialog has no parent. m_webLoginDlg is a QPointer, so it reads null once the dialog is
    // destroyed.
    m_webLoginDlg = new WebAutoLoginDlg();
    connect(m_webLoginDlg, &QDialog::rejected, this, &EnvAdvance::onAuthReject);
    m_webLoginDlg->showDialog();
}

void EnvAdvance::onAuthReject()
{
    // A message appears only when OK was pressed and the sign-in failed. A null pointer, after the
    // dialog was destroyed, skips the message.
    if (m_webLoginDlg && !m_webLoginDlg->m_loginOk && m_webLoginDlg->m_okClicked) {
        auto *dialog = new UserNotiDialog();
        m_notiDlg = dialog;
        dialog->setCustomMessage(m_webLoginDlg->m_errorText);
        dialog->setWindowFlags(Qt::FramelessWindowHint);
        dialog->showDialog();
    }
    // The box is unticked whether or not a message was shown. The resulting Unchecked state makes
    // onCheckedAutoLogin return early.
    check_AutoLogin.setChecked(false);
}

bool EnvAdvance::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == &lineEdit_download || watched == &lineEdit_upload) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        qDebug("Key = %d", key);
        // Returning true consumes the press, so a refused key never reaches the field: "a" is
        // dropped while "7" passes.
        if (!EnvStyle::isDigitFieldKey(key)) {
            event->accept();
            return true;
        }
    }
    // Every other event, and every event of any other watched object, takes the normal path.
    return QWidget::eventFilter(watched, event);
}
