/*
 * Tests the frameless window frame and its buttons: where the close and minimise buttons, title
 * label and content are placed, and how hiding, minimising and closing the content or the frame
 * affect each other. They also cover client-modal blocking, dragging by the title bar, which
 * button image shows in each hover and press state, background images, and how the updater frame
 * ends its loops. Helpers write solid PNG files once per run, so image sizes and centre pixels are
 * known in advance. Each test sets the frame's public layout fields first, because layoutFrame or
 * showFrame reads them all when it is called.
 */
#include "common/backgroundimage.h"
#include "common/baseframe.h"
#include "common/imagebutton.h"
#include "common/systembutton.h"
#include "common/updaterframe.h"
#include "support/testenvironment.h"
#include "support/userclick.h"

#include <QDialog>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

namespace {

// A solid picture of the given size and colour, written once per test run.
QString solidImage(const QString &name, QSize size, QColor colour)
{
    // The folder is made once and shared by every image. Files are keyed by name alone, so a name
    // must also encode its size and colour.
    static const QString folder = TestEnvironment::instance()->makeFolder("images");
    const QString path = folder + QLatin1Char('/') + name;
    // An existing file is reused as it is. Asking for a known name with a different size or colour
    // still returns the first file.
    if (!QFileInfo::exists(path)) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(path, "PNG");
    }
    return path;
}

// The size is part of the name, so a 20 by 20 image becomes grey20x20.png and each size gets its
// own file.
QString imageOfSize(QSize size)
{
    return solidImage(QStringLiteral("grey%1x%2.png").arg(size.width()).arg(size.height()),
                      size, Qt::gray);
}

void sendHover(QWidget *w, QEvent::Type type)
{
    // The event is sent straight to the widget, so its hover handling runs without a real pointer
    // over it.
    QHoverEvent event(type, QPointF(1, 1), QPointF(1, 1), QPointF(-1, -1));
    QCoreApplication::sendEvent(w, &event);
}

QColor centreColour(QWidget *w)
{
    // grab renders the widget into a pixmap. The centre pixel keeps clear of any edge drawing, so
    // it shows which image or brush was painted.
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestBaseFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void programImagesAreBuiltIn();
    // Each _data slot adds rows that the test slot of the same name reads back with QFETCH.
    void buttonGeometry_data();
    void buttonGeometry();
    void titleAndContentPlaces_data();
    void titleAndContentPlaces();
    void hidingContentHidesFrame();
    void minimisingKeepsTheFrame();
    void closeButtonSignalsBeforeClosing();
    void closingDeletesFrameAndContent();
    void clientModalBlocksOnlyClientWindows();
    void titleBarDragsTheFrame();
    void buttonImages_data();
    void buttonImages();
    void imageButtonCursorFollowsHover();
    void backgroundImageSizesWidget();
    void updaterFrameQuitsOnClose();
    void closingUpdaterFrameEndsItsDialog_data();
    void closingUpdaterFrameEndsItsDialog();
};

void TestBaseFrame::programImagesAreBuiltIn()
{
    // A default frame must already hold its close and minimise pixmaps, which come from the
    // program's resources.
    BaseFrame frame;
    QVERIFY(!frame.closeButton.normalPixmap.isNull());
    QVERIFY(!frame.closeButton.hoverPixmap.isNull());
    QVERIFY(!frame.closeButton.pressedPixmap.isNull());
    QVERIFY(!frame.minButton.normalPixmap.isNull());
    QVERIFY(!frame.minButton.pressedPixmap.isNull());
    // Each listed name must load from the resource prefix; QVERIFY2 reports the name that failed.
    for (const char *name : {"bt_c01", "bt_e03", "img_bottom", "img_noti", "img_progress02",
                             "bg_update01", "bg_update02"}) {
        QVERIFY2(!QPixmap(QStringLiteral(":/image/res/%1.png").arg(QLatin1String(name))).isNull(),
                 name);
    }
}

void TestBaseFrame::buttonGeometry_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("titleWidth");
    QTest::addColumn<int>("rightMargin");
    QTest::addColumn<int>("top");
    QTest::addColumn<QSize>("closeSize");
    QTest::addColumn<QSize>("minSize");
    QTest::addColumn<QRect>("closeRect");
    QTest::addColumn<QRect>("minRect");
    // Close x is titleWidth - rightMargin - close width, so 320 - 7 - 20 = 293, and y is top. The
    // two corner points give a 20 by 20 rect, and the null minimise rect means no minimise button.
    QTest::newRow("close only, 20 by 20")
        << 4 << 320 << 7 << 3 << QSize(20, 20) << QSize(20, 20)
        << QRect(QPoint(293, 3), QPoint(312, 22)) << QRect();
    // Minimise x is close x - 10 - minimise width, so 293 - 10 - 20 = 263.
    QTest::newRow("both, 20 wide: minimise 10 plus a width left of close")
        << 6 << 320 << 7 << 3 << QSize(20, 20) << QSize(20, 20)
        << QRect(293, 3, 20, 20) << QRect(263, 3, 20, 20);
    // Close is at 374 - 9 - 8 = 357 and minimise at 357 - 10 - 12 = 335. Each button keeps its own
    // image size.
    QTest::newRow("settings window with a title")
        << 7 << 374 << 9 << 10 << QSize(8, 9) << QSize(12, 9)
        << QRect(357, 10, 8, 9) << QRect(335, 10, 12, 9);
    // The close image does not load, so its width counts as 0: close is at 300 - 5 - 0 = 295 with
    // an empty size, and minimise at 295 - 10 - 10 = 275.
    QTest::newRow("unloadable close image has no size")
        << 6 << 300 << 5 << 5 << QSize() << QSize(10, 10)
        << QRect(295, 5, 0, 0) << QRect(275, 5, 10, 10);
}

void TestBaseFrame::buttonGeometry()
{
    QFETCH(int, flags);
    QFETCH(int, titleWidth);
    QFETCH(int, rightMargin);
    QFETCH(int, top);
    QFETCH(QSize, closeSize);
    QFETCH(QSize, minSize);
    QFETCH(QRect, closeRect);
    QFETCH(QRect, minRect);

    BaseFrame frame;
    // An invalid QSize selects a path that does not exist, which gives the unloadable close image
    // of the last row.
    const QString close = closeSize.isValid() ? imageOfSize(closeSize) : QStringLiteral("/nowhere.png");
    frame.setCloseButtonImages(close, close, close);
    frame.minButton.setImages(imageOfSize(minSize), imageOfSize(minSize), imageOfSize(minSize));
    frame.titleWidth = titleWidth;
    frame.titleHeight = 25;
    frame.buttonRightMargin = rightMargin;
    frame.buttonTop = top;
    frame.flags = flags;
    frame.layoutFrame();

    QCOMPARE(frame.closeButton.geometry(), closeRect);
    QCOMPARE(frame.closeButton.parentWidget(), &frame);
    QCOMPARE(frame.closeButton.objectName(), QStringLiteral("btnClose"));
    QVERIFY(frame.closeButton.isFlat());
    // With no minimise rect expected, the minimise button must either not be a child of the frame
    // or be hidden.
    if (minRect.isNull()) {
        QVERIFY(frame.minButton.parentWidget() != &frame || frame.minButton.isHidden());
    } else {
        QCOMPARE(frame.minButton.geometry(), minRect);
        QCOMPARE(frame.minButton.objectName(), QStringLiteral("btnMin"));
    }
}

void TestBaseFrame::titleAndContentPlaces_data()
{
    QTest::addColumn<int>("titleWidth");
    QTest::addColumn<int>("titleHeight");
    QTest::addColumn<int>("contentX");
    QTest::addColumn<QRect>("labelRect");
    // The label is at (13, 8), half the title width wide and titleHeight - 8 high: 320 / 2 = 160
    // and 25 - 8 = 17.
    QTest::newRow("25 high") << 320 << 25 << 3 << QRect(13, 8, 160, 17);
    // Integer halving gives 291 / 2 = 145.
    QTest::newRow("odd width halves down") << 291 << 25 << 2 << QRect(13, 8, 145, 17);
    QTest::newRow("29 high") << 374 << 29 << 3 << QRect(13, 8, 187, 21);
}

void TestBaseFrame::titleAndContentPlaces()
{
    QFETCH(int, titleWidth);
    QFETCH(int, titleHeight);
    QFETCH(int, contentX);
    QFETCH(QRect, labelRect);

    BaseFrame frame;
    auto *content = new QWidget;
    content->resize(200, 100);
    frame.setContentWidget(content);
    frame.titleWidth = titleWidth;
    frame.titleHeight = titleHeight;
    frame.contentX = contentX;
    frame.flags = BaseFrame::ShowTitle | BaseFrame::ShowClose;
    frame.titleText = QStringLiteral("설정");
    frame.titleColor = QColor(0x52, 0x6f, 0xe9);
    frame.showFrame();

    QCOMPARE(frame.objectName(), QStringLiteral("BaseFrame"));
    QVERIFY(frame.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(frame.titleBar.parentWidget(), &frame);
    QCOMPARE(frame.titleBar.geometry(), QRect(0, 0, titleWidth, titleHeight));
    QVERIFY(frame.titleBar.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(frame.titleLabel.parentWidget(), &frame.titleBar);
    QCOMPARE(frame.titleLabel.geometry(), labelRect);
    QCOMPARE(frame.titleLabel.text(), QStringLiteral("설정"));
    // The base frame's title uses an absolute letter spacing of -1; the updater frame uses -1.5.
    QCOMPARE(frame.titleLabel.font().letterSpacing(), -1.0);
    QCOMPARE(frame.titleLabel.font().letterSpacingType(), QFont::AbsoluteSpacing);
    QCOMPARE(frame.titleLabel.palette().color(QPalette::Inactive, QPalette::WindowText),
             QColor(0x52, 0x6f, 0xe9));
    QCOMPARE(content->parentWidget(), &frame);
    // The content is placed just under the title bar at (contentX, titleHeight) and keeps its own
    // 200 by 100 size.
    QCOMPARE(content->geometry(), QRect(contentX, titleHeight, 200, 100));
    QVERIFY(content->isVisible());
    QVERIFY(frame.isVisible());
    QVERIFY(frame.titleLabel.isVisible());
}

void TestBaseFrame::hidingContentHidesFrame()
{
    BaseFrame frame;
    auto *content = new QWidget;
    frame.setContentWidget(content);
    frame.titleWidth = 240;
    frame.titleHeight = 25;
    frame.showFrame();
    QVERIFY(frame.isVisible());

    // Hiding the content takes the whole frame off the screen.
    content->hide();
    QVERIFY(!frame.isVisible());
    QVERIFY(content->parentWidget() == &frame); // hidden, not closed or deleted

    // show() brings back only the frame. showFrame is the call that shows both the frame and its
    // content.
    frame.show();
    QVERIFY(frame.isVisible());
    QVERIFY2(!content->isVisible(), "showing the frame alone brings the content back");

    frame.showFrame();
    QVERIFY(content->isVisible());
    QVERIFY(frame.isVisible());
}

// A minimised window hides its children for the window system (spontaneous
// hide events); that must not take the frame off the screen for good.
void TestBaseFrame::minimisingKeepsTheFrame()
{
    BaseFrame frame;
    auto *content = new QWidget;
    frame.setContentWidget(content);
    frame.titleWidth = 320;
    frame.titleHeight = 25;
    frame.flags = BaseFrame::ShowMinimize | BaseFrame::ShowClose;
    frame.showFrame();
    // The window must be exposed before minimising, or the window-state change has no real window
    // to act on.
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    frame.minButton.click();
    // The state change can arrive later, so QTRY polls for it.
    QTRY_VERIFY(frame.windowState() & Qt::WindowMinimized);
    QVERIFY2(!frame.isHidden(), "the minimised frame was hidden");
    frame.showNormal();
    QTRY_VERIFY(content->isVisible());

    // Setting the state directly takes the same path as a window manager minimising the frame,
    // without the button.
    frame.setWindowState(Qt::WindowMinimized); // as the window manager does it
    QVERIFY2(!frame.isHidden(), "minimised by the window manager, the frame was hidden");
    frame.setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(content->isVisible());
    QVERIFY(frame.isVisible());
}

void TestBaseFrame::closeButtonSignalsBeforeClosing()
{
    BaseFrame frame;
    auto *content = new QWidget;
    frame.setContentWidget(content);
    frame.titleWidth = 320;
    frame.titleHeight = 25;
    frame.flags = BaseFrame::ShowClose;
    frame.showFrame();

    bool visibleAtSignal = false;
    int emitted = 0;
    // The lambda records whether the frame was still visible when the signal came. Clicking close
    // must emit baseClosed exactly once, before the frame hides.
    connect(&frame, &BaseFrame::baseClosed, this, [&] {
        ++emitted;
        visibleAtSignal = frame.isVisible();
    });
    frame.closeButton.click();
    QCOMPARE(emitted, 1);
    QVERIFY2(visibleAtSignal, "the frame closed before its dialog heard of it");
    QVERIFY(!frame.isVisible());
}

void TestBaseFrame::closingDeletesFrameAndContent()
{
    // QPointer turns null once its object is deleted. WA_DeleteOnClose deletes the frame through
    // the event loop, hence the QTRY wait.
    QPointer<BaseFrame> frame = new BaseFrame;
    QPointer<QWidget> content = new QWidget;
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setContentWidget(content);
    frame->titleWidth = 290;
    frame->titleHeight = 25;
    frame->flags = BaseFrame::ShowClose;
    frame->showFrame();
    frame->closeButton.click();
    QTRY_VERIFY(frame.isNull());
    // The content goes with the frame because setContentWidget made it a child.
    QVERIFY(content.isNull());
}

void TestBaseFrame::clientModalBlocksOnlyClientWindows()
{
    // A top-level window outside any frame; clicks on it show whether a frame's modality reaches
    // beyond its own windows.
    TrayIconStandIn tray;
    tray.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tray));

    // Each frame deletes itself on close and holds a push button, so a click reaching the button
    // can be seen. setClientModal is called before showFrame.
    auto makeFrame = [](const QString &text, QPoint at) {
        auto *frame = new BaseFrame;
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->titleWidth = 200;
        frame->titleHeight = 25;
        auto *content = new QPushButton(text);
        content->resize(200, 60);
        frame->setContentWidget(content);
        frame->resize(200, 90);
        frame->move(at);
        frame->setClientModal();
        frame->showFrame();
        return QPointer<BaseFrame>(frame);
    };
    QPointer<BaseFrame> settings = makeFrame(QStringLiteral("settings"), QPoint(50, 50));
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    auto *settingsButton = qobject_cast<QPushButton *>(settings->content.data());
    // On its own, the settings frame blocks nothing, not even its own button.
    QVERIFY(clickAsUser(settingsButton));

    // A message over it: the settings take nothing, the message and the tray
    // still take their clicks.
    QPointer<BaseFrame> message = makeFrame(QStringLiteral("message"), QPoint(300, 50));
    QVERIFY(QTest::qWaitForWindowExposed(message));
    QVERIFY2(!clickAsUser(settingsButton), "the message does not block the settings");
    QVERIFY2(clickAsUser(&tray), "the message blocks the tray icon");
    // Qt::WindowModal blocks input only within its window hierarchy, so the tray outside it keeps
    // its clicks.
    QCOMPARE(message->windowModality(), Qt::WindowModal);
    QVERIFY(clickAsUser(qobject_cast<QPushButton *>(message->content.data())));

    // Hidden and shown again, the frame still hangs from the same root.
    message->hide();
    // While the message is hidden it blocks nothing. Shown again, it blocks the settings as
    // before.
    QVERIFY(clickAsUser(settingsButton));
    message->show();
    QVERIFY(!clickAsUser(settingsButton));
    QVERIFY(clickAsUser(&tray));

    message->close();
    // The message deletes itself on close, and the settings take clicks again.
    QTRY_VERIFY(message.isNull());
    QVERIFY(clickAsUser(settingsButton));
    settings->close();
    QTRY_VERIFY(settings.isNull());
}

void TestBaseFrame::titleBarDragsTheFrame()
{
    BaseFrame frame;
    auto *content = new QWidget;
    content->resize(300, 100);
    frame.setContentWidget(content);
    frame.titleWidth = 306;
    frame.titleHeight = 25;
    frame.resize(306, 128);
    frame.move(100, 100);
    frame.showFrame();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const QPoint start = frame.pos();

    const QPoint local(40, 10);
    // The press happens 40 by 10 inside the title bar, and the bar keeps that point as its press
    // offset.
    const QPoint global = frame.titleBar.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&frame.titleBar, &press);
    QCOMPARE(frame.titleBar.pressOffset, local);

    // A move of (55, 33) in global coordinates must shift the frame by the same amount, so the
    // pressed point stays under the pointer.
    const QPoint to = global + QPoint(55, 33);
    QMouseEvent move(QEvent::MouseMove, frame.titleBar.mapFromGlobal(to), to, Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame.titleBar, &move);
    QCOMPARE(frame.pos(), start + QPoint(55, 33));
}

void TestBaseFrame::buttonImages_data()
{
    QTest::addColumn<bool>("imageButton");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("down");
    QTest::addColumn<QColor>("shown");
    // Both button kinds get the same four states. Pressed (blue) wins over hovered (green), and
    // rest shows normal (red).
    for (bool imageButton : {false, true}) {
        const char *kind = imageButton ? "image button" : "system button";
        QTest::addRow("%s at rest", kind) << imageButton << false << false << QColor(Qt::red);
        QTest::addRow("%s hovered", kind) << imageButton << true << false << QColor(Qt::green);
        QTest::addRow("%s held", kind) << imageButton << false << true << QColor(Qt::blue);
        QTest::addRow("%s held while hovered", kind) << imageButton << true << true << QColor(Qt::blue);
    }
}

void TestBaseFrame::buttonImages()
{
    QFETCH(bool, imageButton);
    QFETCH(bool, hovered);
    QFETCH(bool, down);
    QFETCH(QColor, shown);

    // Three distinct colours let the centre pixel tell which of the three pixmaps was painted.
    const QString normal = solidImage("red.png", {30, 20}, Qt::red);
    const QString hover = solidImage("green.png", {30, 20}, Qt::green);
    const QString pressed = solidImage("blue.png", {30, 20}, Qt::blue);
    // Either kind is held as a QPushButton, so the checks below are the same for both.
    std::unique_ptr<QPushButton> button;
    if (imageButton) {
        button = std::make_unique<ImageButton>(normal, hover, pressed);
    } else {
        auto system = std::make_unique<SystemButton>();
        system->setImages(normal, hover, pressed);
        button = std::move(system);
    }
    button->resize(30, 20);
    // Without WA_Hover the widget is not repainted on hover enter and leave, so the hover image
    // would never show.
    QVERIFY(button->testAttribute(Qt::WA_Hover));
    if (hovered)
        sendHover(button.get(), QEvent::HoverEnter);
    button->setDown(down);
    QCOMPARE(centreColour(button.get()), shown);

    // After the pointer leaves and the button is released, the button must go back to its normal
    // image rather than keep its hover state.
    if (hovered) {
        sendHover(button.get(), QEvent::HoverLeave);
        button->setDown(false);
        QCOMPARE(centreColour(button.get()), QColor(Qt::red));
    }
}

void TestBaseFrame::imageButtonCursorFollowsHover()
{
    // None of the three paths exists, so every pixmap is null and painting falls back to the
    // palette's Button brush.
    ImageButton button(QStringLiteral("/missing/a.png"), QStringLiteral("/missing/b.png"),
                       QStringLiteral("/missing/c.png"));
    QVERIFY(button.normalPixmap.isNull());
    QCOMPARE(button.textX, 0);
    QCOMPARE(button.textBottomInset, 0);
    button.resize(20, 10);
    QPalette palette;
    palette.setBrush(QPalette::Button, QColor(Qt::magenta));
    button.setPalette(palette);
    QCOMPARE(centreColour(&button), QColor(Qt::magenta)); // no image: the button brush

    sendHover(&button, QEvent::HoverEnter);
    // WA_SetCursor shows that a cursor was set explicitly: a pointing hand on hover enter, and
    // back to the arrow on leave.
    QVERIFY(button.testAttribute(Qt::WA_SetCursor));
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    sendHover(&button, QEvent::HoverLeave);
    QCOMPARE(button.cursor().shape(), Qt::ArrowCursor);
}

void TestBaseFrame::backgroundImageSizesWidget()
{
    QWidget widget;
    // The widget takes the image's size, and the image becomes the texture of the background
    // brush. That brush is checked in the Disabled group and also by painting.
    setBackgroundImage(&widget, solidImage("face.png", {316, 177}, Qt::cyan));
    QCOMPARE(widget.size(), QSize(316, 177));
    QCOMPARE(widget.palette().brush(QPalette::Disabled, widget.backgroundRole()).textureImage().size(),
             QSize(316, 177));
    QCOMPARE(centreColour(&widget), QColor(Qt::cyan));

    // An image that does not load has no size, so the widget shrinks to 0 by 0.
    setBackgroundImage(&widget, QStringLiteral("/missing/face.png"));
    QCOMPARE(widget.size(), QSize(0, 0));
}

void TestBaseFrame::updaterFrameQuitsOnClose()
{
    UpdaterFrame frame;
    auto *content = new QWidget;
    frame.setContentWidget(content);
    frame.titleWidth = 316;
    frame.titleHeight = 18;
    frame.flags = BaseFrame::ShowTitle | BaseFrame::ShowClose;
    frame.showFrame();
    QCOMPARE(frame.titleLabel.font().letterSpacing(), -1.5);
    // Closing an updater frame quits the application and must not emit baseClosed; the count is
    // checked at the end.
    QSignalSpy closed(&frame, &BaseFrame::baseClosed);

    // quit() only ends a running application loop; the test runs one.
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    // The click is queued so that it runs inside exec. The 10 second timer ends the loop with 7
    // instead, so a return of 0 shows that the quit ended it.
    QTimer::singleShot(0, &frame.closeButton, &QPushButton::click);
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QApplication::exec(), 0); // ended by the quit, not the time limit
    QCOMPARE(quitting.count(), 1);
    QVERIFY(!content->isVisible());
    QVERIFY(!frame.isVisible());
    QCOMPARE(closed.count(), 0);
}

void TestBaseFrame::closingUpdaterFrameEndsItsDialog_data()
{
    QTest::addColumn<bool>("byWindowSystem");
    QTest::newRow("closed by the program") << false;
    QTest::newRow("closed by the window manager (Alt+F4)") << true;
}

// The updater and the crash reporter run their dialog's own loop, not the
// application's, so quitting the application ends nothing there. A frame
// closed in any other way than its close button must still end the dialog,
// or the program would go on running with no window.
void TestBaseFrame::closingUpdaterFrameEndsItsDialog()
{
    // Runs once for a close from the program and once for a close through the window system.
    QFETCH(bool, byWindowSystem);
    UpdaterFrame frame;
    auto *dialog = new QDialog;
    frame.setContentWidget(dialog);
    frame.titleWidth = 316;
    frame.titleHeight = 18;
    frame.flags = BaseFrame::ShowClose;
    frame.showFrame();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    // The close is queued so that it happens while dialog->exec is running its own loop.
    QTimer::singleShot(0, &frame, [&frame, byWindowSystem] {
        // Closing the window handle takes the window system's path, as Alt+F4 would.
        if (byWindowSystem)
            frame.windowHandle()->close();
        else
            frame.close();
    });
    // A time limit that ends the dialog with 7, so a hang fails the comparison below instead of
    // blocking the test.
    QTimer::singleShot(5000, dialog, [dialog] { dialog->done(7); });
    // Rejected means the frame's closing ended the dialog; 7 would mean only the time limit did.
    QCOMPARE(dialog->exec(), int(QDialog::Rejected));   // not ended by the time limit
    QVERIFY(!frame.isVisible());
}

TAVO_TEST_MAIN(TestBaseFrame)
#include "tst_baseframe.moc"
