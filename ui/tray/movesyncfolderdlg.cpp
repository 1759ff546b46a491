/*
 * Builds the busy window: the dialog lays out a wheel label and two text lines, then becomes the
 * content of a DialogFrame that draws the title and background and refuses the window manager's
 * close. A repeating timer steps m_index through the m_count pixmaps loaded at construction and
 * wraps to zero, so the wheel turns until the owner calls closeDialog(). That call, like
 * showDialog(), goes through the frame. The destructor stops the timer before it hands the frame
 * back.
 */
#include "ui/tray/movesyncfolderdlg.h"

#include "common/backgroundimage.h"
#include "ui/tray/dialogframe.h"

MoveSyncFolderDlg::MoveSyncFolderDlg(QWidget *parent)
    : QDialog(parent)
{
    setupForm();

    m_frame = new DialogFrame();
    m_frame->titleWidth = 240;
    m_frame->titleHeight = 25;
    setBackgroundImage(m_frame, QStringLiteral(":/image/res/bg.png"));
    m_frame->setClientModal();
    m_frame->contentX = 2;
    m_frame->buttonTop = 5;
    m_frame->buttonRightMargin = 5;
    m_frame->setWindowTitle(QStringLiteral("싱크폴더 이동"));
    m_frame->setRefuseWindowClose(true);
    m_frame->setContentWidget(this);
    setAttribute(Qt::WA_DeleteOnClose);

    // Loads frames 1 to m_count, so m_frames holds m_count pixmaps at indexes 0 to m_count-1; with
    // m_count 8 the names run from img_ani01 to img_ani08.
    for (int i = 1; i <= m_count; ++i)
        m_frames.append(QPixmap(QStringLiteral(":/image/res/img_ani0%1.png").arg(i)));
    // The first frame is shown at once, matching m_index 0, so the wheel has an image before the
    // first tick.
    ani_label.setPixmap(m_frames.first());
    connect(&m_timer, &QTimer::timeout, this, &MoveSyncFolderDlg::onChangeImg);
    m_timer.setInterval(kFrameIntervalMs);
    m_timer.start();
    m_index = 0;
}

MoveSyncFolderDlg::~MoveSyncFolderDlg()
{
    m_timer.stop();
    // m_frame is a QPointer, so a frame that is already destroyed is passed here as null rather
    // than as a dangling pointer.
    DialogFrame::releaseFrom(m_frame, this);
}

void MoveSyncFolderDlg::setupForm()
{
    setObjectName(QStringLiteral("MoveSyncFolderDlg"));
    resize(240, 135);
    QPalette white = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::Window, Qt::white);
        white.setColor(group, QPalette::Base, Qt::white);
    }
    setPalette(white);
    setStyleSheet(QStringLiteral("font: 12px \"돋움\";"));
    setWindowTitle(QStringLiteral("싱크폴더이동"));

    ani_label.setParent(this);
    ani_label.setObjectName(QStringLiteral("ani_label"));
    ani_label.setGeometry(112, 0, 17, 17);
    line1_label.setParent(this);
    line1_label.setObjectName(QStringLiteral("line1_label"));
    line1_label.setGeometry(0, 27, 240, 14);
    line2_label.setParent(this);
    line2_label.setObjectName(QStringLiteral("line2_label"));
    line2_label.setGeometry(0, 46, 240, 12);
    for (QLabel *each : {&line1_label, &line2_label}) {
        each->setTextFormat(Qt::RichText);
        each->setAlignment(Qt::AlignCenter);
    }
    line1_label.setText(QStringLiteral("Line1"));
    line2_label.setText(QStringLiteral("Line2"));
}

const QPixmap *MoveSyncFolderDlg::shownPixmap() const
{
    // m_index stays within 0 to m_count-1 because onChangeImg wraps it, and m_frames holds m_count
    // entries, so at() never steps past the list.
    return &m_frames.at(m_index);
}

void MoveSyncFolderDlg::setText(const QString &line1, const QString &line2)
{
    // Each line is escaped before it goes into the markup, so a name such as "a<b" shows as typed;
    // the upper line is bolder and darker than the lower.
    line1_label.setText(
        QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:12px; font-weight:400;\">"
                       "<p align=\"center\" style=\" margin:0px;\"><span style=\" font-weight:600; "
                       "color:#333333;\">%1</span></p></body></html>")
            .arg(line1.toHtmlEscaped()));
    line2_label.setText(
        QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:11px; font-weight:200;\">"
                       "<p align=\"center\" style=\" margin:0px;\"><span style=\" font-weight:400; "
                       "color:#777777;\">%1</span></p></body></html>")
            .arg(line2.toHtmlEscaped()));
}

void MoveSyncFolderDlg::showDialog()
{
    // When the frame is already gone the QPointer reads null and nothing happens; closeDialog
    // below follows the same rule.
    if (m_frame)
        m_frame->showWithDialog();
}

void MoveSyncFolderDlg::closeDialog()
{
    if (m_frame)
        m_frame->closeByOwner();
}

void MoveSyncFolderDlg::onChangeImg()
{
    // Wraps after the last frame: with m_count 8, index 7 steps to 8, which resets to 0.
    ++m_index;
    if (m_index >= m_count)
        m_index = 0;
    ani_label.setPixmap(m_frames.at(m_index));
}
