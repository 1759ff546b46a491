/*
 * Builds and runs the single settings dialog. The constructor lays out labels, fields, checkboxes
 * and image buttons at fixed pixel places, puts the dialog into a DialogFrame that draws the title
 * and background, and loads the current values. loadSettings fills the controls from the autostart
 * entry, the stored switches, the disk user record read through m_steps, the session's user id and
 * the device info the sync service returns. Cancel, Escape and a close request all reload first,
 * so unsaved edits are dropped. saveSettings writes the switches, then the PC name, then moves the
 * sync folder if its place changed, and saves the config store only when both of the last two
 * succeed.
 */
#include "ui/setup/envdialog.h"

#include "common/backgroundimage.h"
#include "common/utility.h"
#include "platform/autostart.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/fileoperations.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envadvance.h"
#include "ui/setup/envcommon.h"
#include "ui/setup/setupform.h"

#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QUrl>

using namespace SetupForm;

namespace {

// The one dialog that exists; instance() sets it and the destructor clears it, but only when it
// points at the dialog being destroyed.
EnvDialog *theInstance = nullptr;

QString heading(const QString &text)
{
    // The grey, bold 12px paragraph used for every row title on this page.
    return paragraph(text, QStringLiteral("#333333"), 12, 600);
}

} // namespace

QString EnvDialog::mailDomain = QStringLiteral("tavo.com");

// Builds the dialog on first use. Once the destructor has reset theInstance, the next call builds
// a fresh dialog.
EnvDialog *EnvDialog::instance()
{
    if (!theInstance)
        theInstance = new EnvDialog();
    return theInstance;
}

// Never creates a dialog: it returns null when none exists, so callers can reach an open dialog
// without opening one.
EnvDialog *EnvDialog::existing()
{
    return theInstance;
}

// Each image button gets three pictures, one for each of its drawn states.
EnvDialog::EnvDialog(QWidget *parent)
    : QDialog(parent)
    , btnUnSync(QStringLiteral(":/image/res/bt_h01.png"), QStringLiteral(":/image/res/bt_h02.png"),
                QStringLiteral(":/image/res/bt_h03.png"))
    , btnChangePath(QStringLiteral(":/image/res/bt_g01.png"), QStringLiteral(":/image/res/bt_g02.png"),
                    QStringLiteral(":/image/res/bt_g03.png"))
    , btnSave(QStringLiteral(":/image/res/bt_a01.png"), QStringLiteral(":/image/res/bt_a02.png"),
              QStringLiteral(":/image/res/bt_a03.png"))
    , btnCancel(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
                QStringLiteral(":/image/res/bt_e03.png"))
{
    // Lays out the child widgets before the frame takes the dialog as its content.
    setupForm();

    m_frame = new DialogFrame();
    m_frame->titleWidth = 374;
    m_frame->titleHeight = 29;
    setBackgroundImage(m_frame, QStringLiteral(":/image/res/bg_setting.png"));
    m_frame->setClientModal();
    m_frame->setContentWidget(this);
    m_steps.frame = m_frame;
    m_frame->flags = BaseFrame::ShowTitle | BaseFrame::ShowMinimize | BaseFrame::ShowClose;
    m_frame->titleText = QStringLiteral("환경설정");
    m_frame->titleStyleSheet = QStringLiteral(
        "QLabel {  font-family: 돋움; font-size: 12px; selection-color: white; font-weight: bold; }");
    m_frame->titleColor = Qt::white;
    m_frame->contentX = 3;
    m_frame->buttonRightMargin = 9;
    m_frame->buttonTop = 10;

    for (QWidget *w : std::initializer_list<QWidget *>{&label_3, &label_5, &label_6, &label_7, &label_8,
                                                       &check_AutoStart, &check_IPSecurity,
                                                       &check_ShowNotification, &label_2})
        setPixelFont(w, 12, -1);
    // Keeps the context help button out of the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    placeButton(&btnUnSync, this, "btnUnSync", QPoint(262, 13), QStringLiteral("싱크 해제"),
                QStringLiteral("font: 11px \"돋움\";"), 6, 6);
    setPixelFont(&btnUnSync, 11, -1);
    placeButton(&btnChangePath, this, "btnChangePath", QPoint(304, 73), QStringLiteral("찾아보기"),
                QStringLiteral("font: 11px \"돋움\"; font-weight:300; color:#222222;"), 6, 6);
    setPixelFont(&btnChangePath, 11, -1);
    placeButton(&btnSave, this, "btnSave", QPoint(137, 268), QStringLiteral("저장"),
                QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#ffffff;"), 10, 8);
    // The Save picture is dark, so its caption is white in both the WindowText and the Text roles.
    QPalette white = btnSave.palette();
    white.setColor(QPalette::WindowText, Qt::white);
    white.setColor(QPalette::Text, Qt::white);
    btnSave.setPalette(white);
    placeButton(&btnCancel, this, "btnCancel", QPoint(186, 268), QStringLiteral("취소"), QString(), 11, 8);

    label_tooltip.setGeometry(269, 159, 30, 20);

    connect(&btnUnSync, &QPushButton::clicked, this, &EnvDialog::onUnSyncButtonClicked);
    connect(&btnChangePath, &QPushButton::clicked, this, &EnvDialog::onChangepathButtonClicked);
    connect(&btnSave, &QPushButton::clicked, this, &EnvDialog::onSaveButtonClicked);
    connect(&btnCancel, &QPushButton::clicked, this, &EnvDialog::onCancelButtonClicked);
    loadSettings();
    setAttribute(Qt::WA_DeleteOnClose);
    m_frame->setWindowTitle(QStringLiteral("환경설정"));
}

// Closes any unsync popup so it does not outlive the dialog, then hands the frame back.
EnvDialog::~EnvDialog()
{
    if (theInstance == this)
        theInstance = nullptr;
    closeUnSyncPopup();
    DialogFrame::releaseFrom(m_frame, this);
}

void EnvDialog::setupForm()
{
    setObjectName(QStringLiteral("EnvDialog"));
    // Every place below is in pixels inside this fixed 369×295 area.
    setFixedSize(369, 295);
    EnvStyle::setTabTextColours(this);
    setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
    setWindowTitle(QStringLiteral("Tavo vado 환경설정"));

    placeLabel(&label_3, this, "label_3", QRect(15, 17, 101, 15), heading(QStringLiteral("· 아이디")));
    placeLabel(&label_id, this, "label_id", QRect(112, 17, 142, 15));
    // The width capped here is the one loadSettings passes to shortenedId, so the shortened id
    // fits the label.
    label_id.setMaximumSize(142, 17);
    QPalette blue = label_id.palette();
    // Blue while active or inactive, grey when disabled.
    blue.setColor(QPalette::Active, QPalette::WindowText, QColor(82, 111, 228));
    blue.setColor(QPalette::Inactive, QPalette::WindowText, QColor(82, 111, 228));
    blue.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    label_id.setPalette(blue);
    placeLabel(&label_5, this, "label_5", QRect(15, 47, 101, 15), heading(QStringLiteral("· PC 이름")));
    placeWidget(&lineEdit_PCName, this, "lineEdit_PCName", QRect(112, 43, 238, 20));
    // The PC name is capped at 30 characters before it reaches savePcName.
    lineEdit_PCName.setMaxLength(30);
    placeLabel(&label_6, this, "label_6", QRect(15, 77, 101, 15), heading(QStringLiteral("· 폴더위치")));
    placeWidget(&lineEdit_syncpath, this, "lineEdit_syncpath", QRect(112, 73, 182, 20));
    // Read-only, so the place changes only through the picker in onChangepathButtonClicked.
    lineEdit_syncpath.setReadOnly(true);
    // The field may show the place cut in its middle; its tooltip holds all of it.
    connect(&lineEdit_syncpath, &QLineEdit::textChanged, &lineEdit_syncpath, &QWidget::setToolTip);
    for (QLineEdit *field : std::initializer_list<QLineEdit *>{&lineEdit_PCName, &lineEdit_syncpath})
        field->setStyleSheet(EnvStyle::plainField());
    placeImage(&label, this, "label", QRect(11, 116, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    placeLabel(&label_7, this, "label_7", QRect(15, 138, 91, 16), heading(QStringLiteral("· 싱크 실행")));
    placeChoice(&check_AutoStart, this, "check_AutoStart", QRect(112, 138, 211, 16),
               QStringLiteral(" 컴퓨터 시작시 자동실행합니다."));
    placeChoice(&check_IPSecurity, this, "check_IPSecurity", QRect(112, 162, 191, 16),
               QStringLiteral(" IP 보안 기능을 사용합니다."));
    placeImage(&label_tooltip, this, "label_tooltip", QRect(279, 159, 20, 20),
               QStringLiteral(":/image/res/img_help.png"));
    // m_helpBalloon watches this icon and shows its picture while the pointer rests on it.
    label_tooltip.setStatusTip(QStringLiteral("타인이 로그인 정보를 가로채어 부정하게 사용하는 것을 방지합니다."));
    placeImage(&label_2, this, "label_2", QRect(11, 196, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    placeLabel(&label_8, this, "label_8", QRect(15, 218, 91, 16), heading(QStringLiteral("· 알림설정")));
    placeChoice(&check_ShowNotification, this, "check_ShowNotification", QRect(112, 218, 241, 16),
               QStringLiteral("알림을 받습니다."));
}

// Drops any leftover popup and reloads, so the dialog always opens with the stored values and not
// with edits from its last showing.
void EnvDialog::showDialog()
{
    closeUnSyncPopup();
    loadSettings();
    if (m_frame)
        m_frame->showWithDialog();
}

void EnvDialog::closeDialog()
{
    if (m_frame)
        m_frame->close();
}

void EnvDialog::onEnvClose()
{
    closeDialog();
}

// Asks the popup to close and then deletes it. QPointer turns null if closeDialog already
// destroyed the popup, so the second check keeps it from being deleted twice.
void EnvDialog::closeUnSyncPopup()
{
    if (m_unSyncPopup)
        m_unSyncPopup->closeDialog();
    if (m_unSyncPopup)
        delete m_unSyncPopup.data();
    m_unSyncPopup = nullptr;
}

// The popup closed itself, so the pointer is only forgotten and nothing is deleted.
void EnvDialog::onUnSyncClose()
{
    m_unSyncPopup = nullptr;
}

void EnvDialog::loadSettings()
{
    // Autostart is read from the platform's entry, not from a stored setting.
    check_AutoStart.setChecked(platform::hasAutostartEntry());
    check_IPSecurity.setChecked(EnvStyle::isOn(EnvStyle::setting("IPSecurity")));
    check_ShowNotification.setChecked(EnvStyle::isOn(EnvStyle::setting("ShowNotification")));
    QString diskId, syncId;
    // When no disk user is recorded, the path field keeps its text and syncId stays empty, so
    // deviceInfo is asked about an empty id.
    if (m_steps.readDiskUser(diskId, syncId)) {
        lineEdit_syncpath.setText(QDir::toNativeSeparators(m_steps.syncPath));
        // Keeps the start of the path in view.
        lineEdit_syncpath.setCursorPosition(0);
    }
    const QString user = TavoSession::instance()->userId();
    // For a user id "abc" the address is "abc@" followed by mailDomain.
    const QString address = user + QLatin1Char('@') + mailDomain;
    // The full address is escaped, so a '<' or '&' in the id cannot break the rich text.
    label_id.setToolTip(QStringLiteral("<p style=\"font-family:'돋움'; font-size:12px; font-weight:400;\">%1</p>")
                            .arg(address.toHtmlEscaped()));
    // shortenedId uses the width of an 'x' in the label's own font, together with the label's
    // width, to decide how much of the address to keep.
    const int charWidth = QFontMetrics(label_id.font()).horizontalAdvance(QLatin1Char('x'));
    label_id.setText(QStringLiteral("<p style=\"font-weight:600; margin:0px;\">%1</p>")
                         .arg(EnvCommon::shortenedId(address, label_id.width(), charWidth).toHtmlEscaped()));
    SyncProtocol protocol;
    QVariantMap answer;
    // The device name arrives percent-encoded: "My%20PC" becomes "My PC". If the request fails,
    // the field keeps its earlier text.
    if (protocol.deviceInfo(syncId, answer))
        lineEdit_PCName.setText(QUrl::fromPercentEncoding(answer.value(QStringLiteral("name")).toString().toUtf8()));
}

void EnvDialog::onChangepathButtonClicked()
{
    int refusal = -1;
    // refusal stays -1 unless the picker turned a place down. A refusal message can be shown and
    // the place still come back empty.
    const QString place = EnvSaveSteps::chooseSyncFolderPlace(this, lineEdit_syncpath.text(), refusal);
    if (refusal >= 0)
        m_steps.showMessage(refusal);
    if (place.isEmpty())
        return;
    // The new place is only shown here. saveSettings later compares the field against
    // m_steps.syncPath and does the move.
    m_newSyncPath = place;
    lineEdit_syncpath.setText(m_newSyncPath);
}

void EnvDialog::setAutoRun(bool on)
{
    EnvSaveSteps::setAutoRun(on);
}

bool EnvDialog::saveSettings()
{
    // The steps get the pause before any move can run.
    m_steps.removeRetryPauseMs = removeRetryPauseMs;
    // The switches are written first and stay written even if a later step fails.
    EnvSaveSteps::saveSwitches(check_AutoStart.isChecked(), check_IPSecurity.isChecked(),
                               check_ShowNotification.isChecked());
    if (!m_steps.savePcName(lineEdit_PCName.text()))
        return false;

    // The field shows native separators, so it is turned back to '/' form before the comparison.
    // "C:\Sync" becomes "C:/Sync" and matches an unchanged syncPath.
    const QString target = QDir::fromNativeSeparators(lineEdit_syncpath.text());
    if (target != m_steps.syncPath) {
        // Checked again now: the chosen folder may have filled up since it
        // was picked, and a move never merges into someone's files.
        if (existsPath(target) && !isEmptyFolder(target)) {
            m_steps.showMessage(UserNotiKind::FolderAlreadyExists);
            return false;
        }
        if (!m_steps.moveSyncFolder(target))
            return false;
    }
    // The config store is saved only after the PC name and any move have both succeeded.
    ConfigStore::instance()->save();
    return true;
}

void EnvDialog::onUnSyncButtonClicked()
{
    // Any earlier popup is closed before a new one replaces it. The popup's envClose closes this
    // dialog's frame, and its closed signal clears the pointer.
    envActions().sendClick(QStringLiteral("unsync"));
    closeUnSyncPopup();
    m_unSyncPopup = new UnSyncPopupDlg();
    connect(m_unSyncPopup, &UnSyncPopupDlg::envClose, this, &EnvDialog::onEnvClose);
    connect(m_unSyncPopup, &UnSyncPopupDlg::closed, this, &EnvDialog::onUnSyncClose);
    m_unSyncPopup->showDialog();
}

void EnvDialog::onSaveButtonClicked()
{
    // On failure the dialog stays open; the save steps have already shown their message.
    if (saveSettings())
        setVisible(false);
}

void EnvDialog::onCancelButtonClicked()
{
    // Reloads so the edits are thrown away before the frame closes.
    loadSettings();
    closeDialog();
}

void EnvDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape drops the edits the same way Cancel does, but it hides the dialog instead of
        // closing the frame.
        loadSettings();
        setVisible(false);
    }
    event->accept();
}

void EnvDialog::closeEvent(QCloseEvent *event)
{
    // A close request never destroys the dialog: it reloads the stored values, refuses the close
    // and only hides, so the same instance serves the next showDialog.
    loadSettings();
    event->ignore();
    setVisible(false);
}
