/*
 * Asks whether to end this PC's sync, inside a DialogFrame that draws the title bar and close
 * button around it. OK goes straight to onAcceptUnSync when the installed SyncStateControl reports
 * the synced state; otherwise it opens a second UserNotiDialog question whose accept leads to the
 * same place and whose reject frees it. The accept path hides the popup, asks the installed
 * control to unsync and closes the frame, checking after each signal that the popup still exists.
 * Cancel and the frame's close button free any open question and close the frame. The file also
 * holds the one SyncStateControl pointer that install() sets and current() reads.
 */
#include "ui/tray/unsyncpopupdlg.h"

#include "ui/tray/dialogframe.h"
#include "ui/tray/syncstatecontrol.h"
#include "ui/tray/usernotidialog.h"

namespace {
// Not owned here; stays null until install() is called, and a later install() replaces it.
SyncStateControl *installedControl = nullptr;

// Only the Disabled group is changed, so the labels turn grey when disabled and keep their normal
// colours otherwise.
void setGreyDisabledText(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    widget->setPalette(palette);
}
} // namespace

SyncStateControl *SyncStateControl::current()
{
    return installedControl;
}

void SyncStateControl::install(SyncStateControl *control)
{
    installedControl = control;
}

UnSyncPopupDlg::UnSyncPopupDlg(QWidget *parent)
    : QDialog(parent)
    , btnOK(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
            QStringLiteral(":/image/res/bt_e03.png"))
    , btnSave(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
              QStringLiteral(":/image/res/bt_e03.png"))
{
    setupForm();

    // The frame is made without a parent and takes the dialog as its content; the destructor hands
    // it back through DialogFrame::releaseFrom.
    m_frame = new DialogFrame();
    m_frame->titleWidth = 320;
    m_frame->titleHeight = 25;
    m_frame->flags = BaseFrame::ShowClose;
    m_frame->contentX = 2;
    m_frame->buttonRightMargin = 7;
    m_frame->buttonTop = 3;
    m_frame->setCloseButtonImages(QStringLiteral(":/image/res/ic_closeb01.png"),
                                  QStringLiteral(":/image/res/ic_closeb02.png"),
                                  QStringLiteral(":/image/res/ic_closeb03.png"));
    m_frame->setClientModal();
    m_frame->setWindowTitle(QStringLiteral("싱크해제"));
    m_frame->setStyleSheet(QStringLiteral(
        "BaseFrame {border-color: transparent; border-width: 3px; border-image: url(:image/res/layer01.png) "
        "30 30 52 30; border-top: 30px transparent; border-bottom: 52px transparent; "
        "border-right: 30px transparent; border-left: 30px transparent;}"));
    // 25 pixels of title over the 149-pixel content that setupForm sizes.
    m_frame->resize(324, 25 + 149);
    m_frame->setContentWidget(this);
    // When the dialog closes it is deleted, and the destructor then deletes any question still
    // open.
    setAttribute(Qt::WA_DeleteOnClose);

    // The frame's close button and Cancel take the same path.
    connect(m_frame, &BaseFrame::baseClosed, this, &UnSyncPopupDlg::onCancelButtonClick);
    connect(&btnOK, &QPushButton::clicked, this, &UnSyncPopupDlg::onOkButtonClick);
    connect(&btnSave, &QPushButton::clicked, this, &UnSyncPopupDlg::onCancelButtonClick);
}

UnSyncPopupDlg::~UnSyncPopupDlg()
{
    delete m_confirmDlg.data();
    m_confirmDlg = nullptr;
    // closed() is emitted here as well as by the cancel and accept paths, so a popup destroyed any
    // other way still reports it.
    Q_EMIT closed();
    DialogFrame::releaseFrom(m_frame, this);
}

void UnSyncPopupDlg::setupForm()
{
    setObjectName(QStringLiteral("UnSyncPopupDlg"));
    resize(320, 149);
    QPalette face = palette();
    face.setColor(QPalette::Window, QColor(252, 252, 252));
    face.setColor(QPalette::Base, Qt::white);
    setPalette(face);
    QFont dialogFont(QStringLiteral("돋움"));
    dialogFont.setWeight(QFont::Normal);
    setFont(dialogFont);
    setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
    setWindowTitle(QStringLiteral("Tavo vado"));

    label.setParent(this);
    label.setObjectName(QStringLiteral("label"));
    label.setGeometry(36, 4, 260, 31);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.setTextFormat(Qt::RichText);
    label.setText(QStringLiteral(
        "<html><head/><body><p style=\" margin:0px;\"><span style=\" font-family:'돋움'; font-size:12px; "
        "font-weight:600; color:#333333;\">이 PC와 Tavo vado의 </span><span style=\" font-family:'돋움'; "
        "font-size:12px; font-weight:600; color:#526fe4;\">싱크를 해제</span><span style=\" "
        "font-family:'돋움'; font-size:12px; font-weight:600; color:#333333;\"><br/>하시겠습니까?</span>"
        "</p></body></html>"));

    const QString small = QStringLiteral("font: 11px \"돋움\";");
    label_4.setParent(this);
    label_4.setObjectName(QStringLiteral("label_4"));
    label_4.setGeometry(50, 47, 311, 16);
    label_4.setText(QStringLiteral("싱크는 해제되지만, 이전에 PC에 저장됐던"));
    label_5.setParent(this);
    label_5.setObjectName(QStringLiteral("label_5"));
    label_5.setGeometry(60, 63, 311, 16);
    label_5.setText(QStringLiteral("vado 폴더는 삭제되지 않습니다."));
    for (QLabel *line : {&label_4, &label_5}) {
        line->setStyleSheet(small);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QPalette grey = line->palette();
        grey.setColor(QPalette::WindowText, QColor(0x77, 0x77, 0x77));
        line->setPalette(grey);
    }
    for (QLabel *each : {&label, &label_4, &label_5})
        setGreyDisabledText(each);

    btnOK.setParent(this);
    btnOK.setObjectName(QStringLiteral("btnOK"));
    // Each button is as large as its normal-state image, the two placed side by side at x 112 and
    // 161.
    btnOK.setGeometry(QRect(QPoint(112, 108), btnOK.normalPixmap.size()));
    btnOK.setText(QStringLiteral("확인"));
    btnOK.setStyleSheet(QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#222222;"));
    QPalette dark = btnOK.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::WindowText, QColor(0x22, 0x22, 0x22));
        dark.setColor(group, QPalette::Text, QColor(0x22, 0x22, 0x22));
    }
    btnOK.setPalette(dark);

    btnSave.setParent(this);
    btnSave.setObjectName(QStringLiteral("btnSave"));
    btnSave.setGeometry(QRect(QPoint(161, 108), btnSave.normalPixmap.size()));
    btnSave.setText(QStringLiteral("취소"));
    for (ImageButton *button : {&btnOK, &btnSave}) {
        button->textX = 10;
        button->textBottomInset = 8;
    }
}

void UnSyncPopupDlg::showDialog()
{
    if (m_frame)
        m_frame->showWithDialog();
}

void UnSyncPopupDlg::closeDialog()
{
    if (m_frame)
        m_frame->close();
}

void UnSyncPopupDlg::onOkButtonClick()
{
    SyncStateControl *control = SyncStateControl::current();
    // Already synced: no second question, the unsync runs at once.
    if (control && control->syncState() == SyncStateControl::kSynced) {
        onAcceptUnSync();
        return;
    }
    if (m_confirmDlg)
        return;   // the question is already open
    m_confirmDlg = new UserNotiDialog();
    // Accept leads into the same unsync as the direct path; reject only frees the question.
    connect(m_confirmDlg, &QDialog::accepted, this, &UnSyncPopupDlg::onAcceptUnSync);
    connect(m_confirmDlg, &QDialog::rejected, this, &UnSyncPopupDlg::onRejectUnSync);
    m_confirmDlg->setMessage(18);
    m_confirmDlg->setWindowFlags(Qt::FramelessWindowHint);
    m_confirmDlg->showDialog();
}

void UnSyncPopupDlg::onAcceptUnSync()
{
    // Hiding, envClose, the unsync and unSynced can each reach code that deletes this popup; the
    // guard is checked after each so no member is touched once it is gone.
    QPointer<UnSyncPopupDlg> self(this);
    hide();
    Q_EMIT envClose();
    if (!self)
        return;
    if (SyncStateControl *control = SyncStateControl::current())
        control->unsync(false);
    else
        qWarning("unsync popup: no start-up controller");
    if (!self)
        return;
    Q_EMIT unSynced();
    if (!self)
        return;
    // closeDialog closes the frame; closed() then tells listeners the popup is done.
    closeDialog();
    Q_EMIT closed();
}

void UnSyncPopupDlg::onRejectUnSync()
{
    // The refused question has hidden itself; it is freed here rather than
    // kept until the popup goes.
    if (m_confirmDlg)
        m_confirmDlg->deleteLater();
    // Nulling the pointer lets OK open a new question next time.
    m_confirmDlg = nullptr;
}

void UnSyncPopupDlg::onCancelButtonClick()
{
    // A question still open is freed as well, and the pointer cleared so the destructor does not
    // delete it a second time.
    if (m_confirmDlg)
        m_confirmDlg->deleteLater();
    m_confirmDlg = nullptr;
    closeDialog();
    Q_EMIT closed();
}
