/*
 * Builds the about box, of which at most one exists, inside its own DialogFrame. The constructor
 * lays out a title image, five text lines and "확인". It then creates the frame, sets up the frame's
 * title strip, close button and border image, and makes the dialog the frame's content. instance()
 * keeps the box in theInstance, and the destructor clears it, so the next call builds a new box.
 * The version and build-date lines keep a %1 that showDialog fills from the constants.
 */
#include "ui/tray/aboutdialog.h"

#include "ui/tray/dialogframe.h"

#include <QKeyEvent>

namespace {

// The open about box, or null. Only the destructor of the box it points to clears it.
AboutDialog *theInstance = nullptr;

const char kVersion[] = "1.1.0.45";
const char kBuildDate[] = "2013.06.24";

// Wraps one line in the rich-text paragraph every line uses, at 11 pixels, in the given colour.
// The two-string arg replaces %1 and %2 in a single pass, so a %1 inside the text, as in the
// version line, survives for showDialog to fill.
QString line(const QString &colour, const QString &text)
{
    return QStringLiteral("<html><head/><body style=\" font-family:'돋움'; font-size:11px;\"><p style=\" "
                          "margin:0px;\"><span style=\" color:%1;\">%2</span></p></body></html>")
        .arg(colour, text);
}

} // namespace

AboutDialog *AboutDialog::instance()
{
    // The box is built with no parent on first use and lives until it is closed.
    if (!theInstance)
        theInstance = new AboutDialog();
    return theInstance;
}

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , btnOk(QStringLiteral(":/image/res/bt_b01.png"), QStringLiteral(":/image/res/bt_b02.png"),
            QStringLiteral(":/image/res/bt_b03.png"))
{
    setupForm();

    QFont spaced = font();
    // Letter spacing is set to an absolute 0 on the dialog, and again on the two lines that
    // showDialog rewrites.
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    setFont(spaced);
    for (QLabel *each : {&label_1, &label_2}) {
        QFont labelFont = each->font();
        labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        each->setFont(labelFont);
    }

    btnOk.setParent(this);
    btnOk.setObjectName(QStringLiteral("btnOk"));
    // The button is exactly as large as its normal image, with its top-left corner at (139, 196).
    btnOk.setGeometry(QRect(QPoint(139, 196), btnOk.normalPixmap.size()));
    btnOk.setText(QStringLiteral("확인"));
    btnOk.setStyleSheet(QStringLiteral("font: 12px \"돋움\"; font-weight:600; color:#FFFFFF;"));
    btnOk.textX = 14;
    btnOk.textBottomInset = 8;
    connect(&btnOk, &QPushButton::clicked, this, &AboutDialog::onOkBtnClicked);

    // The frame has no parent. It becomes the window, and the dialog is placed inside it.
    m_frame = new DialogFrame();
    m_frame->titleWidth = 336;
    m_frame->titleHeight = 18;
    m_frame->flags = BaseFrame::ShowClose;
    m_frame->contentX = 3;
    m_frame->buttonTop = 5;
    m_frame->buttonRightMargin = 6;
    m_frame->setClientModal();
    m_frame->setWindowTitle(QStringLiteral("Tavo vado"));
    m_frame->setStyleSheet(QStringLiteral(
        "BaseFrame {border-color: transparent; border-width: 3px; border-image: url(:image/res/bg_set05.png) "
        "30 30 52 30; border-top: 30px transparent; border-bottom: 52px transparent; "
        "border-right: 30px transparent; border-left: 30px transparent;}"));
    // The height is the 18-pixel title strip, the dialog's 239 and 3 more, 260 in all. The width
    // of 336 leaves 3 pixels on each side of the 330-pixel dialog, matching contentX.
    m_frame->resize(336, 18 + 239 + 3);
    m_frame->setContentWidget(this);
    setAttribute(Qt::WA_DeleteOnClose);
}

// theInstance is cleared only when it points at this box. releaseFrom then returns at once if the
// frame is the one deleting this dialog.
AboutDialog::~AboutDialog()
{
    if (theInstance == this)
        theInstance = nullptr;
    DialogFrame::releaseFrom(m_frame, this);
}

void AboutDialog::setupForm()
{
    setObjectName(QStringLiteral("AboutDialog"));
    resize(330, 239);
    QPalette white = palette();
    // Window and Base are white in all three colour groups, and autofill paints that background,
    // so the box stays white when it is inactive.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::Window, Qt::white);
        white.setColor(group, QPalette::Base, Qt::white);
    }
    setPalette(white);
    setAutoFillBackground(true);
    QFont dialogFont(QStringLiteral("돋움"));
    dialogFont.setWeight(QFont::Normal);
    setFont(dialogFont);
    const QString style = QStringLiteral("font: 12px \"돋움\";");
    setStyleSheet(style);
    setWindowTitle(QStringLiteral("Tavo vado"));

    label_title.setParent(this);
    label_title.setGeometry(0, 0, 330, 49);
    label_title.setPixmap(QPixmap(QStringLiteral(":/image/res/img_title_v2.png")));

    const struct { QLabel *label; const char *name; QRect geometry; QString text; } lines[] = {
        {&label_1, "label_1", QRect(25, 72, 291, 16), line(QStringLiteral("#333333"), QStringLiteral("버전 : v%1"))},
        {&label_2, "label_2", QRect(25, 90, 291, 16), line(QStringLiteral("#333333"), QStringLiteral("제작 : %1"))},
        {&label_3, "label_3", QRect(25, 108, 330, 16),
         line(QStringLiteral("#333333"), QStringLiteral("Copyright © Tavo Corp. All rights reserved."))},
        {&label_5, "label_5", QRect(25, 139, 330, 16),
         line(QStringLiteral("#777777"), QStringLiteral("이 프로그램의 저작권은 Tavo에 있습니다."))},
        {&label_6, "label_6", QRect(25, 160, 330, 16),
         line(QStringLiteral("#777777"), QStringLiteral("Qt가 활용된 프로그램입니다."))},
    };
    // The shared font style is set on each line, the lines are anchored top-left, and rich text is
    // forced so the HTML is never shown as text.
    for (const auto &entry : lines) {
        entry.label->setParent(this);
        entry.label->setObjectName(QString::fromLatin1(entry.name));
        entry.label->setGeometry(entry.geometry);
        entry.label->setStyleSheet(style);
        entry.label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        entry.label->setTextFormat(Qt::RichText);
        entry.label->setText(entry.text);
    }

    label_bottom.setParent(this);
    label_bottom.setGeometry(0, 180, 330, 51);
    label_bottom.setPixmap(QPixmap(QStringLiteral(":/image/res/img_bottom.png")));
}

void AboutDialog::showDialog()
{
    // Once the frame is gone there is nothing to show, so the call does nothing.
    if (!m_frame)
        return;
    m_frame->showWithDialog();
    btnOk.setFocus(Qt::OtherFocusReason);
    // Filled at each showing; a second showing finds no placeholder left.
    label_1.setText(label_1.text().replace(QLatin1String("%1"), QLatin1String(kVersion)));
    label_2.setText(label_2.text().replace(QLatin1String("%1"), QLatin1String(kBuildDate)));
}

void AboutDialog::closeDialog()
{
    // The frame deletes itself on close. Its destructor deletes this dialog when it owns it, and
    // the dialog's destructor then clears theInstance.
    if (m_frame)
        m_frame->close();
}

void AboutDialog::onOkBtnClicked()
{
    done(QDialog::Accepted);
}

void AboutDialog::keyPressEvent(QKeyEvent *event)
{
    // Qt::Key_Enter is the keypad's Enter key; the main Return key is accepted but closes nothing.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter)
        closeDialog();
    event->accept();
}
