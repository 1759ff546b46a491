/*
 * Builds the sync wizard's last page and reports the user's choice back to the wizard that owns
 * it. The constructor lays out fixed-position labels, two read-only fields and two image buttons
 * through the SyncWizardForm helpers. setSummary fills the fields, and both buttons act only
 * through m_baseDialog, which the owner must set first. The help link is a plain label, so this
 * dialog filters its events to open a web page and change the cursor. Escape is ignored here so
 * that it never closes the page.
 */
#include "ui/setup/syncwizarddialog3.h"

#include "store/configstore.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/setup/syncwizardform.h"

#include <QKeyEvent>

using namespace SyncWizardForm;

SyncWizardDialog3::SyncWizardDialog3(QWidget *parent)
    : QDialog(parent)
    , btnPrev(QStringLiteral(":/image/res/bt_f01.png"), QStringLiteral(":/image/res/bt_f02.png"),
              QStringLiteral(":/image/res/bt_f03.png"))
    , btnComplete(QStringLiteral(":/image/res/bt_b01.png"), QStringLiteral(":/image/res/bt_b02.png"),
                  QStringLiteral(":/image/res/bt_b03.png"))
{
    // The labels are placed and filled before their fonts are set, so the pixel sizes below are
    // the ones that stay.
    setupForm();
    setPixelFont(this, 11, -1);
    setPixelFont(&label_state_2_1, 12, -1);
    for (QLabel *label : {&label_state_2_2, &label_state_2_3, &label_state_2_4, &label_state_2_5, &label_state_2_6})
        setPixelFont(label, 11, -1);
    // With the tighter spacing a blank between a Korean and a Latin letter
    // all but vanishes ("이 PC" read as "이PC"): widen the blanks again.
    for (QLabel *label : {&label_state_2_2, &label_state_2_3}) {
        // font() returns a copy, so the word spacing is changed on that copy and then set back on
        // the label.
        QFont font = label->font();
        font.setWordSpacing(2);
        label->setFont(font);
    }

    // Both buttons sit at y 268, inside the bottom image that setupForm places from y 255.
    placeButton(&btnPrev, this, "btnPrev", QPoint(110, 268), QStringLiteral("이전"),
                QStringLiteral("font: 12px \"돋움\"; font-weight:300; color:#333333;"), 14, 8);
    placeButton(&btnComplete, this, "btnComplete", QPoint(167, 268), QStringLiteral("닫기"),
                QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#FFFFFF;"), 14, 8);
    connect(&btnPrev, &QPushButton::clicked, this, &SyncWizardDialog3::onBtnPrevClicked);
    connect(&btnComplete, &QPushButton::clicked, this, &SyncWizardDialog3::onBtnCompleteClicked);

    // Without WA_Hover the label gets no HoverEnter or HoverLeave, so eventFilter could never
    // switch the cursor; the click reaches it either way.
    label_state_2_6.setAttribute(Qt::WA_Hover);
    label_state_2_6.installEventFilter(this);
}

SyncWizardDialog3::~SyncWizardDialog3() = default;

void SyncWizardDialog3::setupForm()
{
    setupPage(this, "SyncWizardDialog3");
    const QString grey = QStringLiteral("#777777");
    placeImage(&label_title, this, "label_title", QRect(0, 0, 330, 49), QStringLiteral(":/image/res/img_title.png"));
    placeLabel(&label_state_2_1, this, "label_state_2_1", QRect(25, 73, 281, 16),
               QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:12px;\"><p style=\" "
                              "margin:0px;\"><span style=\" font-weight:600; color:#333333;\">vado </span><span "
                              "style=\" font-weight:600; color:#526fe4;\">싱크 설정이 완료</span><span style=\" "
                              "font-weight:600; color:#333333;\">되었습니다.</span></p></body></html>"));
    placeImage(&label, this, "label", QRect(16, 100, 300, 62), QStringLiteral(":/image/res/wizrad3_middle_bg.png"));
    placeLabel(&label_state_2_2, this, "label_state_2_2", QRect(26, 113, 71, 16),
               paragraph(QStringLiteral("이 PC 이름 :"), grey, 11));
    placeLabel(&label_state_2_3, this, "label_state_2_3", QRect(26, 133, 50, 16),
               paragraph(QStringLiteral("폴더위치 :"), grey, 11));
    // The two fields differ only in name and place. Both are read-only and frameless because they
    // show the chosen values rather than take input. lineEdit_syncpath goes in through its
    // QLineEdit base.
    const struct { QLineEdit *field; const char *name; QRect geometry; } fields[] = {
        {&lineEdit_pcname, "lineEdit_pcname", QRect(95, 110, 211, 20)},
        {&lineEdit_syncpath, "lineEdit_syncpath", QRect(77, 130, 231, 20)},
    };
    for (const auto &entry : fields) {
        entry.field->setParent(this);
        entry.field->setObjectName(QString::fromLatin1(entry.name));
        entry.field->setGeometry(entry.geometry);
        entry.field->setReadOnly(true);
        entry.field->setFrame(false);
        entry.field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    placeLabel(&label_state_2_4, this, "label_state_2_4", QRect(26, 172, 331, 16),
               paragraph(QStringLiteral("싱크 설정은 환경설정에서 변경할 수 있습니다."), grey, 11));
    placeLabel(&label_state_2_5, this, "label_state_2_5", QRect(26, 190, 331, 16),
               paragraph(QStringLiteral("이제부터 vado와 이 PC의 싱크가 시작됩니다."), grey, 11));
    placeImage(&label_bottom, this, "label_bottom", QRect(0, 255, 330, 51), QStringLiteral(":/image/res/img_bottom.png"));
    placeLabel(&label_state_2_6, this, "label_state_2_6", QRect(278, 273, 45, 16),
               QStringLiteral("<html><head/><body><p style=\" margin:0px;\"><a href=\"#\"><span style=\" "
                              "font-size:11px; text-decoration: underline; color:#777777;\">이용안내</span></a></p>"
                              "</body></html>"));
}

// Each field gets its text and the shared field style. The text is also its tooltip, so a clipped
// value can still be read in full. The cursor goes to 0, so a long path is shown from its start.
void SyncWizardDialog3::setSummary(const QString &name, const QString &nativePath)
{
    const std::pair<QLineEdit *, QString> shown[] = {{&lineEdit_pcname, name}, {&lineEdit_syncpath, nativePath}};
    for (const auto &[field, text] : shown) {
        field->setText(text);
        field->setStyleSheet(fieldStyle());
        field->setToolTip(text);
        field->setCursorPosition(0);
    }
    // The dialog takes the focus itself, so neither read-only field opens with a text cursor in
    // it.
    setFocus(Qt::OtherFocusReason);
}

void SyncWizardDialog3::onBtnPrevClicked()
{
    // On a page that was never tied to a wizard the button does nothing.
    if (m_baseDialog)
        m_baseDialog->showPage(3);
}

void SyncWizardDialog3::onBtnCompleteClicked()
{
    if (!m_baseDialog)
        return;
    // The pointer is copied, so the later calls never read this page's member again, whatever
    // hiding or completing does. The wizard is hidden before completeSetup runs, and it is closed
    // last.
    SyncWizardBaseDialog *wizard = m_baseDialog;
    wizard->hide();
    wizard->completeSetup();
    wizard->closeWizard();
}

bool SyncWizardDialog3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &label_state_2_6) {
        const QEvent::Type type = event->type();
        // The page opens on release rather than on press, as a link does. A double-click also
        // opens it.
        if (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
            // The address is the configured web root plus a fixed help path; an empty setting
            // leaves only the path.
            SyncWizardBaseDialog::actions().openPage(
                ConfigStore::instance()->value(QString::fromLatin1(ConfigKey::WebRootUrl))
                + QStringLiteral("/disk/popup/help/info.tavo"));
        } else if (type == QEvent::HoverEnter) {
            setCursor(Qt::PointingHandCursor);
        } else if (type == QEvent::HoverLeave) {
            unsetCursor();
        }
    }
    // Events are never swallowed: after acting on them, each still goes on to QDialog's own
    // filtering.
    return QDialog::eventFilter(watched, event);
}

void SyncWizardDialog3::keyPressEvent(QKeyEvent *event)
{
    // This override never calls QDialog's handler, which would reject the dialog on Escape. Escape
    // is ignored so it can go on to a parent. Every other key, Return included, is accepted and
    // dropped.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    event->accept();
}
