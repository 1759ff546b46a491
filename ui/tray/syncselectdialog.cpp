/*
 * Builds the sync-direction question: two choices with syncfromserver checked by default, and an
 * image button that answers. Like the busy window, it sits as content in a DialogFrame that
 * refuses the window manager's close, and it deletes itself once closed. onOkBtnClicked emits
 * SyncFromServer or SyncToServer by the checked choice and then closes through the frame. A flag
 * keeps the answer to one per dialog, and an owner withdraws the question with closeDialog().
 */
#include "ui/tray/syncselectdialog.h"

#include "ui/tray/dialogframe.h"

SyncSelectDialog::SyncSelectDialog(QWidget *parent)
    : QDialog(parent)
    , btnOk(QStringLiteral(":/image/res/bt_e01.png"), QStringLiteral(":/image/res/bt_e02.png"),
            QStringLiteral(":/image/res/bt_e03.png"))
{
    setupForm();

    m_frame = new DialogFrame();
    m_frame->titleWidth = 320;
    m_frame->titleHeight = 25;
    m_frame->flags = 0;
    m_frame->contentX = 2;
    m_frame->buttonRightMargin = 7;
    m_frame->buttonTop = 3;
    m_frame->setCloseButtonImages(QStringLiteral(":/image/res/ic_closeb01.png"),
                                  QStringLiteral(":/image/res/ic_closeb02.png"),
                                  QStringLiteral(":/image/res/ic_closeb03.png"));
    m_frame->setClientModal();
    m_frame->setWindowTitle(QStringLiteral("싱크선택"));
    m_frame->setStyleSheet(QStringLiteral(
        "BaseFrame {border-color: transparent; border-width: 3px; border-image: url(:image/res/layer01.png) "
        "30 30 52 30; border-top: 30px transparent; border-bottom: 52px transparent; "
        "border-right: 30px transparent; border-left: 30px transparent;}"));
    // The height is the 25-pixel title, the 139-pixel content set in setupForm, and 3 more; the
    // width of 417 exceeds the content's 413 by 4.
    m_frame->resize(417, 25 + 139 + 3);
    m_frame->setRefuseWindowClose(true);
    m_frame->setContentWidget(this);
    // The dialog deletes itself once closed, so anyone holding it keeps a QPointer, which then
    // reads null.
    setAttribute(Qt::WA_DeleteOnClose);

    connect(&btnOk, &QPushButton::clicked, this, &SyncSelectDialog::onOkBtnClicked);
}

SyncSelectDialog::~SyncSelectDialog()
{
    // m_frame is a QPointer, so a frame already destroyed is passed as null.
    DialogFrame::releaseFrom(m_frame, this);
}

void SyncSelectDialog::setupForm()
{
    setObjectName(QStringLiteral("SyncSelectDialog"));
    resize(413, 139);
    QPalette white = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::Window, Qt::white);
        white.setColor(group, QPalette::Base, Qt::white);
    }
    setPalette(white);
    setWindowTitle(QStringLiteral("싱크선택"));

    label.setParent(this);
    label.setObjectName(QStringLiteral("label"));
    label.setGeometry(36, 10, 341, 21);
    QFont labelFont(QStringLiteral("돋움"));
    labelFont.setWeight(QFont::Normal);
    label.setFont(labelFont);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.setTextFormat(Qt::RichText);
    label.setText(QStringLiteral(
        "<html><head/><body><p style=\" margin:0px;\"><span style=\" font-family:'돋움'; font-size:12px; "
        "font-weight:600; color:#333333;\">현재 이 PC에 </span><span style=\" font-family:'돋움'; "
        "font-size:12px; font-weight:600; color:#526fe4;\">Tavo vado 폴더</span><span style=\" "
        "font-family:'돋움'; font-size:12px; font-weight:600; color:#333333;\">가 존재하지 않습니다.</span>"
        "</p></body></html>"));

    syncfromserver.setParent(this);
    syncfromserver.setObjectName(QStringLiteral("syncfromserver"));
    syncfromserver.setGeometry(36, 40, 351, 16);
    syncfromserver.setText(QStringLiteral("vado에 저장된 데이터를 이 PC로 싱크하겠습니다."));
    // Because syncfromserver starts checked, a press on the button without any change answers
    // SyncFromServer.
    syncfromserver.setChecked(true);
    synctoserver.setParent(this);
    synctoserver.setObjectName(QStringLiteral("synctoserver"));
    synctoserver.setGeometry(36, 60, 351, 16);
    synctoserver.setText(QStringLiteral("vado에 저장된 데이터를 모두 삭제하겠습니다."));
    for (QWidget *each : std::initializer_list<QWidget *>{&label, &syncfromserver, &synctoserver}) {
        QPalette text = each->palette();
        // The label keeps the colours its rich text sets, while the two choices turn grey; all
        // three get the same grey for the disabled state.
        if (each != &label)
            text.setColor(QPalette::WindowText, QColor(0x77, 0x77, 0x77));
        text.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
        text.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
        each->setPalette(text);
    }

    btnOk.setParent(this);
    btnOk.setObjectName(QStringLiteral("btnOk"));
    // The button takes the size of its normal pixmap, so its click area matches the image.
    btnOk.setGeometry(QRect(QPoint(183, 100), btnOk.normalPixmap.size()));
    btnOk.setText(QStringLiteral("확인"));
    btnOk.setStyleSheet(QStringLiteral("font: 11px \"돋움\"; font-weight:600; color:#222222;"));
    btnOk.textX = 10;
    btnOk.textBottomInset = 8;
}

void SyncSelectDialog::showDialog()
{
    if (m_frame)
        m_frame->showWithDialog();
}

void SyncSelectDialog::closeDialog()
{
    if (m_frame)
        m_frame->closeByOwner();
}

void SyncSelectDialog::onOkBtnClicked()
{
    // A second press while the frame is closing must not answer twice.
    if (answered)
        return;
    answered = true;
    // answered is set before any signal, so a re-entrant press during emission also returns.
    // Receivers may delete the dialog, so closeDialog runs only while self is still set. If
    // neither choice is checked, no signal is sent and the dialog still closes.
    QPointer<SyncSelectDialog> self(this);
    if (syncfromserver.isChecked())
        Q_EMIT SyncFromServer();
    else if (synctoserver.isChecked())
        Q_EMIT SyncToServer();
    if (self)
        closeDialog();
}
