#include "common/baseframe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWindow>

namespace {

// The hidden window every client-modal frame hangs from. A window-modal
// frame blocks the windows that share an ancestor with it: all the other
// frames under this one, and never a window outside it (the tray icon's, the
// tray menu, a toast). It is never put on the screen.
QPointer<QWindow> modalRoot;

void dropModalRoot()
{
    delete modalRoot.data();
}

QWindow *clientModalRoot()
{
    if (!modalRoot) {
        modalRoot = new QWindow;
        // Gone before the window system is, at the application's end.
        qAddPostRoutine(dropModalRoot);
    }
    return modalRoot;
}

} // namespace

BaseFrame::BaseFrame(QWidget *parent, Qt::WindowFlags f)
    : QFrame(parent, f)
{
    minButton.setImages(QStringLiteral(":/image/res/ic_down01.png"),
                        QStringLiteral(":/image/res/ic_down02.png"),
                        QStringLiteral(":/image/res/ic_down03.png"));
    closeButton.setImages(QStringLiteral(":/image/res/ic_close01.png"),
                          QStringLiteral(":/image/res/ic_close02.png"),
                          QStringLiteral(":/image/res/ic_close03.png"));
    layout.setContentsMargins(0, 0, 0, 0);
    layout.setSpacing(0);
    connect(&closeButton, &QPushButton::clicked, this, &BaseFrame::onClosed);
    connect(&minButton, &QPushButton::clicked, this, &QWidget::showMinimized);
}

BaseFrame::~BaseFrame()
{
    if (content)
        content->removeEventFilter(this);
}

void BaseFrame::setContentWidget(QWidget *w)
{
    if (content)
        content->removeEventFilter(this);
    content = w;
    if (w)
        w->installEventFilter(this);
}

void BaseFrame::setCloseButtonImages(const QString &normal, const QString &hover,
                                     const QString &pressed)
{
    closeButton.setImages(normal, hover, pressed);
}

void BaseFrame::showFrame()
{
    layoutFrame();
    if (content)
        content->show();
    show();
}

void BaseFrame::setClientModal()
{
    clientModal = true;
    setWindowModality(Qt::WindowModal);
}

void BaseFrame::setVisible(bool visible)
{
    // The window is made here, after the flags are final: changing flags
    // makes a new window, which would lose its tie to the root.
    if (visible && clientModal && isWindow()) {
        create();
        if (QWindow *window = windowHandle())
            window->setTransientParent(clientModalRoot());
    }
    QFrame::setVisible(visible);
}

void BaseFrame::releaseContent()
{
    if (!content)
        return;
    content->removeEventFilter(this);
    if (content->parentWidget() == this)
        content->setParent(nullptr);
    content = nullptr;
}

void BaseFrame::layoutFrame()
{
    setWindowFlags(Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("BaseFrame"));

    titleBar.setParent(this);
    titleBar.setWindowFlags(Qt::FramelessWindowHint);
    titleBar.setGeometry(0, 0, titleWidth, titleHeight);
    titleBar.setAttribute(Qt::WA_TranslucentBackground);
    titleBar.show();

    layoutTitle();
    layoutButtons();

    if (content) {
        content->setParent(this);
        content->move(contentX, titleHeight);
    }
    // The layout only lists the strip; it is never installed and places
    // nothing. The content stays out of it: an entry for a dialog that
    // deletes itself would be left pointing at freed memory.
    if (layout.indexOf(&titleBar) < 0)
        layout.addWidget(&titleBar);
}

void BaseFrame::layoutTitle()
{
    if (!(flags & ShowTitle)) {
        titleLabel.hide();
        return;
    }
    titleLabel.setParent(&titleBar);
    QFont font = titleLabel.font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, titleLetterSpacing);
    titleLabel.setFont(font);
    titleLabel.setText(titleText);
    titleLabel.setGeometry(13, 8, titleWidth / 2, titleHeight - 8);
    titleLabel.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    titleLabel.setStyleSheet(titleStyleSheet);
    QPalette palette(titleColor);
    palette.setBrush(QPalette::WindowText, QBrush(titleColor, Qt::SolidPattern));
    titleLabel.setPalette(palette);
    titleLabel.show();
}

void BaseFrame::layoutButtons()
{
    const int closeWidth = closeButton.currentPixmap->width();
    if (flags & ShowMinimize) {
        const QPixmap &image = *minButton.currentPixmap;
        minButton.setObjectName(QStringLiteral("btnMin"));
        minButton.setParent(this);
        minButton.setFlat(true);
        minButton.setGeometry(titleWidth - 10 - buttonRightMargin - image.width() - closeWidth,
                              buttonTop, image.width(), image.height());
        minButton.show();
    } else {
        minButton.hide();
    }
    if (flags & ShowClose) {
        closeButton.setObjectName(QStringLiteral("btnClose"));
        closeButton.setParent(this);
        closeButton.setFlat(true);
        closeButton.setGeometry(titleWidth - buttonRightMargin - closeWidth, buttonTop,
                                closeWidth, closeButton.currentPixmap->height());
        closeButton.show();
    } else {
        closeButton.hide();
    }
}

bool BaseFrame::eventFilter(QObject *watched, QEvent *event)
{
    // Whatever hides the dialog (accept, reject, hide) takes its frame along.
    // A minimised window hides its children spontaneously, for the window
    // system; following those would take the frame off the screen for good.
    if (watched == content && event->type() == QEvent::Hide && !event->spontaneous())
        hide();
    return QFrame::eventFilter(watched, event);
}

void BaseFrame::onClosed()
{
    Q_EMIT baseClosed();
    close();
}
