/*
 * Builds the general settings tab at fixed pixel positions: account id, PC name, the sync folder's
 * name and place, and the autostart, IP security and notification switches. loadSettings reads the
 * switches and looks up the signed-in user's sync record. When the record is found, it fills the
 * place, asks the service for the PC name and takes the folder name from the place. Typing a
 * folder name rewrites the shown place under the same parent, and the browse button replaces the
 * place. The settings dialog reads the values and saves them.
 */
#include "ui/setup/envcommon.h"

#include "common/utility.h"
#include "platform/autostart.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/fileoperations.h"
#include "store/syncdatabase.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envsavesteps.h"
#include "ui/setup/setupform.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QUrl>
#include <QVariantMap>

using namespace SetupForm;

namespace {

QString heading(const QString &text)
{
    // The text is HTML-escaped here, unlike in caption, whose callers pass fixed text.
    return paragraph(text.toHtmlEscaped(), QStringLiteral("#333333"), 12, 600);
}

QString caption(const QString &text)
{
    return QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:11px;\"><p style=\" "
                          "margin:0px;\"><span style=\" font-size:12px; color:#777777;\">%1</span></p>"
                          "</body></html>")
        .arg(text);
}

void placeSeparator(QLabel *label, QWidget *page, const char *name, int y)
{
    placeImage(label, page, name, QRect(0, y, 350, 1), QStringLiteral(":/image/res/img_dot.png"));
    label->setLineWidth(0);
}

// Characters a folder name of the service may not hold, refused as keys.
bool isRefusedNameKey(int key)
{
    // eventFilter refuses any key code in this list; every other key passes.
    switch (key) {
    case 0x22: case 0x23: case 0x2A: case 0x2E: case 0x2F: case 0x3A:
    case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C:
        return true;
    default:
        return false;
    }
}

} // namespace

EnvCommon::EnvCommon(QWidget *parent)
    : QWidget(parent)
    , m_unSyncButton(QStringLiteral(":/image/res/bt_h01.png"), QStringLiteral(":/image/res/bt_h02.png"),
                     QStringLiteral(":/image/res/bt_h03.png"))
    , m_changePathButton(QStringLiteral(":/image/res/bt_g01.png"), QStringLiteral(":/image/res/bt_g02.png"),
                         QStringLiteral(":/image/res/bt_g03.png"))
{
    setupForm();
    for (QWidget *w : std::initializer_list<QWidget *>{&label_1, &label_2, &label_3, &label_4, &label_5,
                                                       &check_AutoStart, &check_IPSecurity,
                                                       &check_ShowNotification})
        setPixelFont(w, 12, -1);
    setPixelFont(&label_6, 11, -1);
    setPixelFont(&label_7, 11, -1);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    placeButton(&m_unSyncButton, this, "btnUnSync", QPoint(278, 10), QStringLiteral("싱크 해제"),
                QStringLiteral("font: 11px \"돋움\";"), 6, 6);
    setPixelFont(&m_unSyncButton, 11, -1);
    placeButton(&m_changePathButton, this, "btnChangePath", QPoint(281, 152), QStringLiteral("찾아보기"),
                QStringLiteral("font: 11px \"돋움\"; font-weight:300; color:#222222;"), 6, 6);
    setPixelFont(&m_changePathButton, 11, -1);

    // This runs after setupForm, so this geometry replaces the one placeImage gave the help icon.
    label_tooltip.setGeometry(250, 237, 30, 20);

    for (QLineEdit *field :
         std::initializer_list<QLineEdit *>{&lineEdit_PCName, &lineEdit_foldername, &lineEdit_syncpath})
        field->setStyleSheet(EnvStyle::plainField());

    connect(&m_unSyncButton, &QPushButton::clicked, this, &EnvCommon::onUnSyncButtonClicked);
    connect(&m_changePathButton, &QPushButton::clicked, this, &EnvCommon::onChangepathButtonClicked);
    connect(&lineEdit_foldername, &QLineEdit::textChanged, this, &EnvCommon::onRootFolderNameChanged);
    // Key presses and context menus on the folder name reach eventFilter first.
    lineEdit_foldername.installEventFilter(this);
    loadSettings();
}

EnvCommon::~EnvCommon()
{
    closeUnSyncPopup();
}

void EnvCommon::setupForm()
{
    setObjectName(QStringLiteral("EnvCommon"));
    resize(400, 320);
    setWindowTitle(QStringLiteral("Form"));
    fillBackground(this, QColor(252, 252, 252));

    placeLabel(&label_1, this, "label_1", QRect(0, 12, 90, 15), heading(QStringLiteral("· 아이디")));
    placeLabel(&label_id, this, "label_id", QRect(93, 12, 189, 16), QStringLiteral(" "));
    label_id.setStyleSheet(QStringLiteral("font: 12px \"돋움\"; font-weight:600;"));
    placeLabel(&label_2, this, "label_2", QRect(0, 41, 90, 15), heading(QStringLiteral("· PC 이름")));
    placeWidget(&lineEdit_PCName, this, "lineEdit_PCName", QRect(91, 41, 242, 20));
    lineEdit_PCName.setMaxLength(30);
    placeSeparator(&label_10, this, "label_10", 83);
    placeLabel(&label_3, this, "label_3", QRect(0, 104, 90, 16), heading(QStringLiteral("· 싱크폴더")));
    placeLabel(&label_6, this, "label_6", QRect(9, 130, 51, 16), caption(QStringLiteral("폴더 이름")));
    placeWidget(&lineEdit_foldername, this, "lineEdit_foldername", QRect(91, 128, 242, 20));
    placeLabel(&label_7, this, "label_7", QRect(9, 154, 51, 16), caption(QStringLiteral("폴더 위치")));
    for (QLabel *label : {&label_6, &label_7})
        label->setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
    placeWidget(&lineEdit_syncpath, this, "lineEdit_syncpath", QRect(91, 152, 186, 20));
    // The place changes only through the browse button or by editing the folder name.
    lineEdit_syncpath.setReadOnly(true);
    // The field may show the place cut; its tooltip holds all of it.
    connect(&lineEdit_syncpath, &QLineEdit::textChanged, &lineEdit_syncpath, &QWidget::setToolTip);
    placeSeparator(&label_11, this, "label_11", 194);
    placeLabel(&label_4, this, "label_4", QRect(0, 216, 91, 16), heading(QStringLiteral("· 싱크 실행")));
    placeChoice(&check_AutoStart, this, "check_AutoStart", QRect(91, 216, 211, 16),
               QStringLiteral(" 컴퓨터 시작시 자동실행합니다."));
    placeChoice(&check_IPSecurity, this, "check_IPSecurity", QRect(91, 240, 191, 16),
               QStringLiteral(" IP 보안 기능을 사용합니다."));
    placeImage(&label_tooltip, this, "label_tooltip", QRect(260, 237, 20, 20),
               QStringLiteral(":/image/res/img_help.png"));
    label_tooltip.setStatusTip(QStringLiteral("타인이 로그인 정보를 가로채어 부정하게 사용하는 것을 방지합니다."));
    placeSeparator(&label_12, this, "label_12", 276);
    placeLabel(&label_5, this, "label_5", QRect(0, 297, 91, 16), heading(QStringLiteral("· 알림설정")));
    placeChoice(&check_ShowNotification, this, "check_ShowNotification", QRect(91, 297, 241, 16),
               QStringLiteral("알림을 받습니다."));
}

QString EnvCommon::shortenedId(const QString &id, int labelWidth, int charWidth)
{
    // A zero or negative character width turns shortening off.
    if (charWidth <= 0)
        return id;
    const int needed = charWidth * int(id.size());
    // Cuts the id when it is wider than the label or leaves a gap narrower than one character.
    // With width 189 and 7 px per character, 27 characters fill the label exactly and stay whole.
    // 28 characters need 196 and become the first 23 (189/7 - 4) plus "..". With 8 px per
    // character, 23 characters leave a 5 px gap and become the first 19 plus "..".
    if (labelWidth < needed || (labelWidth - needed > 0 && labelWidth - needed < charWidth))
        return id.left(qMax(0, labelWidth / charWidth - 4)) + QStringLiteral("..");
    return id;
}

void EnvCommon::loadSettings()
{
    // Autostart is read from the platform's entry, not from the store.
    check_AutoStart.setChecked(platform::hasAutostartEntry());
    check_IPSecurity.setChecked(EnvStyle::isOn(EnvStyle::setting("IPSecurity")));
    check_ShowNotification.setChecked(EnvStyle::isOn(EnvStyle::setting("ShowNotification")));

    const QString user = TavoSession::instance()->userId();
    QString diskId, syncId, histId, status, path;
    // An empty user skips the lookup. When no record is found, the place, PC name and folder name
    // keep their previous text.
    const bool found = !user.isEmpty()
                       && SyncDatabase::instance()->getDiskUser(user, diskId, syncId, histId, status, path);
    if (found) {
        m_syncPath = path;
        lineEdit_syncpath.setText(QDir::toNativeSeparators(m_syncPath));
        lineEdit_syncpath.setCursorPosition(0);
    }

    label_id.setToolTip(QStringLiteral("<p style=\"font-family:'돋움'; font-size:12px; font-weight:400;\">%1</p>")
                            .arg(user.toHtmlEscaped()));
    // Every character is counted as wide as "x" in the label's font.
    const int charWidth = QFontMetrics(label_id.font()).horizontalAdvance(QLatin1Char('x'));
    label_id.setText(QStringLiteral("<p style=\"font-family:'돋움'; font-size:12px; font-weight:600; margin:0px;\">"
                                    "%1</p>")
                         .arg(shortenedId(user, label_id.width(), charWidth).toHtmlEscaped()));

    if (found) {
        SyncProtocol protocol;
        QVariantMap answer;
        // The service returns the PC name percent-encoded, and it is decoded as UTF-8. A failed
        // query leaves the field as it was.
        if (protocol.deviceInfo(syncId, answer))
            lineEdit_PCName.setText(
                QUrl::fromPercentEncoding(answer.value(QStringLiteral("name")).toString().toUtf8()));
        // The whole name: a name holding a dot must not lose its last part,
        // or a save that changes nothing would rename the folder.
        lineEdit_foldername.setText(QFileInfo(m_syncPath).fileName());
    }
}

void EnvCommon::closeUnSyncPopup()
{
    // closeDialog() can clear the pointer, either through onUnSyncClose or by destroying the
    // popup; hence the second check before delete.
    if (m_unSyncPopup)
        m_unSyncPopup->closeDialog();
    if (m_unSyncPopup)
        delete m_unSyncPopup.data();
    m_unSyncPopup = nullptr;
}

void EnvCommon::onUnSyncButtonClicked()
{
    envActions().sendClick(QStringLiteral("unsync"));
    // Any earlier popup is closed first, so at most one exists.
    closeUnSyncPopup();
    m_unSyncPopup = new UnSyncPopupDlg();
    connect(m_unSyncPopup, &UnSyncPopupDlg::envClose, this, &EnvCommon::onEnvClose);
    connect(m_unSyncPopup, &UnSyncPopupDlg::closed, this, &EnvCommon::onUnSyncClose);
    m_unSyncPopup->showDialog();
}

void EnvCommon::onEnvClose()
{
    emit envClose();
}

void EnvCommon::onUnSyncClose()
{
    // Only the pointer is dropped here; the popup itself is not deleted.
    m_unSyncPopup = nullptr;
}

void EnvCommon::onRootFolderNameChanged(const QString &name)
{
    // The parent comes from the shown place: /home/a/Sync gives /home/a, and typing Docs shows
    // /home/a/Docs. An empty name keeps a trailing separator (/home/a/), so the next keystroke
    // finds the same parent.
    const QString parent = QFileInfo(QDir::fromNativeSeparators(lineEdit_syncpath.text())).path();
    const QString path = name.isEmpty() ? parent + QLatin1Char('/') : joinPath(parent, name);
    lineEdit_syncpath.setText(QDir::toNativeSeparators(path));
    lineEdit_syncpath.setCursorPosition(0);
}

void EnvCommon::showMessage(int kind)
{
    m_notiDialog = UserNotiDialog::showMessage(kind);
}

void EnvCommon::onChangepathButtonClicked()
{
    int refusal = -1;
    const QString place = EnvSaveSteps::chooseSyncFolderPlace(this, lineEdit_syncpath.text(), refusal);
    // A refusal of 0 or more shows that message. The place is still taken when it is non-empty,
    // whatever the refusal.
    if (refusal >= 0)
        showMessage(refusal);
    if (place.isEmpty())
        return;
    m_newSyncPath = place;
    // The folder name field is not updated here. The textChanged connection made in setupForm
    // copies the new place into the tooltip.
    lineEdit_syncpath.setText(m_newSyncPath);
    lineEdit_syncpath.setCursorPosition(0);
}

bool EnvCommon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &lineEdit_foldername) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Pasting and refused characters are dropped, and the context menu below is blocked
            // too, so text arrives only by typing allowed keys.
            if (key->matches(QKeySequence::Paste) || isRefusedNameKey(key->key())) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::ContextMenu) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
