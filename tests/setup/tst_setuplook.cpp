// What the set-up windows show, where a check of widgets and texts alone
// would not see a fault: the help balloon's place, the finish page's blanks
// and its path.
#include "support/defaultconfig.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/elidedpathfield.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envbasedialog.h"
#include "ui/setup/envdialog.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/setup/syncwizarddialog3.h"
#include "ui/tray/dialogframe.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Where a check box draws its words, in global coordinates.
QRect wordsOf(QCheckBox *box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    const int width = box->fontMetrics().horizontalAdvance(box->text());
    return QRect(box->mapToGlobal(contents.topLeft()), QSize(width, contents.height()));
}

// The balloon's drawn pixels, in global coordinates.
QList<QPoint> drawnPixels(QLabel *balloon)
{
    QList<QPoint> pixels;
    const QImage image = balloon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                pixels << balloon->geometry().topLeft() + QPoint(x, y);
        }
    }
    return pixels;
}

// The gap a blank leaves between the letters around it, as the label lays
// out its rich text.
qreal blankWidth(QLabel *label, int blankAt)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setHtml(label->text());
    document.setTextWidth(-1);
    document.adjustSize();
    const QTextLayout *layout = document.begin().layout();
    const QTextLine line = layout->lineAt(0);
    return line.cursorToX(blankAt + 1) - line.cursorToX(blankAt);
}

} // namespace

class TestSetupLook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void helpBalloon_data();
    void helpBalloon();
    void finishPageBlanks();
    void finishPagePath_data();
    void finishPagePath();

private:
    SyncApiStandIn api;
};

void TestSetupLook::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(api.hostAndPort())));
    EnvActions actions;
    actions.sendClick = [](const QString &) {};
    setEnvActions(actions);
}

void TestSetupLook::helpBalloon_data()
{
    QTest::addColumn<bool>("singlePage");
    QTest::newRow("settings, general tab") << false;
    QTest::newRow("single-page settings") << true;
}

// The balloon stands above the help mark, its tail on its bottom edge with
// the tip at the mark; it stays inside the window and leaves the words of
// the line above the mark readable.
void TestSetupLook::helpBalloon()
{
    QFETCH(bool, singlePage);
    QPointer<QWidget> frame;
    QLabel *icon = nullptr;
    QLabel *balloon = nullptr;
    QCheckBox *autoStart = nullptr;
    if (singlePage) {
        EnvDialog *dialog = EnvDialog::instance();
        dialog->showDialog();
        frame = dialog->frame();
        icon = dialog->helpIcon();
        balloon = dialog->helpPopup();
        autoStart = dialog->autoStartBox();
    } else {
        EnvBaseDialog *dialog = EnvBaseDialog::instance();
        dialog->m_syncActive = true;
        dialog->showDialog();
        frame = dialog->frame();
        icon = dialog->commonTab()->helpIcon();
        balloon = dialog->commonTab()->helpPopup();
        autoStart = dialog->commonTab()->autoStartBox();
    }
    QVERIFY(frame);
    QVERIFY(QTest::qWaitForWindowExposed(frame));

    QEnterEvent enter(QPointF(5, 5), icon->mapToGlobal(QPointF(5, 5)), icon->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(icon, &enter);
    QVERIFY(balloon->isVisible());

    const QRect window(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    QVERIFY2(window.contains(balloon->geometry()), "the balloon sticks out of the window");

    const QList<QPoint> pixels = drawnPixels(balloon);
    QVERIFY(!pixels.isEmpty());
    const QRect words = wordsOf(autoStart);
    int lowest = pixels.first().y();
    for (const QPoint &pixel : pixels) {
        QVERIFY2(!words.contains(pixel), "the balloon covers the words of the line above the help mark");
        lowest = qMax(lowest, pixel.y());
    }
    const QSize markSize = icon->pixmap().size();
    const QRect mark(icon->mapToGlobal(QStyle::alignedRect(icon->layoutDirection(), icon->alignment(), markSize,
                                                           icon->contentsRect()).topLeft()),
                     markSize);
    QVERIFY2(lowest < mark.top() && lowest >= mark.top() - 3, "the balloon's lowest point is not just above the mark");
    for (const QPoint &pixel : pixels) {
        if (pixel.y() == lowest)
            QVERIFY2(pixel.x() >= mark.left() && pixel.x() <= mark.right(), "the tail does not point at the mark");
    }

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(icon, &leave);
    QVERIFY(!balloon->isVisible());
    QPointer<QWidget> guard = frame;
    QMetaObject::invokeMethod(frame, "close");
    QTRY_VERIFY(guard.isNull());
}

void TestSetupLook::finishPageBlanks()
{
    SyncWizardDialog3 page;
    // A blank between a Korean and a Latin letter stays a visible gap.
    QVERIFY2(blankWidth(page.findChild<QLabel *>(QStringLiteral("label_state_2_2")), 1) >= 3,
             "the blank of \"이 PC 이름 :\" is lost");
    QVERIFY(blankWidth(page.findChild<QLabel *>(QStringLiteral("label_state_2_3")), 4) >= 3);
}

void TestSetupLook::finishPagePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("fits") << QStringLiteral("/home/tavo/TavoCloud") << QStringLiteral("/TavoCloud");
    QTest::newRow("long, the name kept")
        << QStringLiteral("/home/tavo/Documents/회사 자료/2026년 프로젝트/보관함/TavoCloud2") << QStringLiteral("/TavoCloud2");
    QTest::newRow("long Korean name kept")
        << QStringLiteral("/home/tavo/Documents/a/very/deep/folder/tree/of/many/levels/내 클라우드")
        << QStringLiteral("/내 클라우드");
}

// The finish page shows a long path cut in its middle and keeps the folder's
// own name; the field's text and tooltip keep the whole path.
void TestSetupLook::finishPagePath()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    SyncWizardDialog3 page;
    page.show();
    page.setSummary(QStringLiteral("내 PC"), path);
    ElidedPathField *field = page.pathField();
    QCOMPARE(field->text(), path);
    QCOMPARE(field->toolTip(), path);
    const QString shown = field->shownText();
    QVERIFY2(shown.endsWith(name), qPrintable(shown));
    QVERIFY2(field->fontMetrics().horizontalAdvance(shown) <= field->width(), qPrintable(shown));
    if (shown != path) {
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("/home")), qPrintable(shown));
    }

    // A name too long for the field is cut as well, and still fits.
    const QString longName = QStringLiteral("/") + QString(80, QLatin1Char('n'));
    const QString cut = ElidedPathField::elidedPath(path + longName, field->fontMetrics(), 150);
    QVERIFY2(field->fontMetrics().horizontalAdvance(cut) <= 150, qPrintable(cut));
}

TAVO_TEST_MAIN(TestSetupLook)
#include "tst_setuplook.moc"
