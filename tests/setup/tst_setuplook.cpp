// What the set-up windows show, where a check of widgets and texts alone
// would not see a fault: the words in the pictures that stand alone, the
// help balloon's place, the finish page's blanks and its path.
#include "support/defaultconfig.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/elidedpathfield.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envbasedialog.h"
#include "ui/setup/envcommon.h"
#include "ui/setup/envdialog.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/setup/syncwizarddialog3.h"
#include "ui/tray/dialogframe.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QPaintDevice>
#include <QPaintEngine>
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

// Where a picture shows something on its ground within area: how many rows
// hold ink, and the most separate strokes one row crosses. Words make many
// rows and strokes; a plain fill, a bar or a knob make few.
struct Ink
{
    int rows = 0;
    int strokes = 0;
};

Ink inkIn(const QImage &picture, const QRect &area)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const auto far = [](QRgb a, QRgb b) {
        return qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b)))) > 48;
    };
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // The ground is the row's colour at the area's left edge, where no
        // words start.
        const QRgb ground = image.pixel(area.left(), y);
        int strokes = 0;
        bool inStroke = false;
        for (int x = area.left(); x <= area.right(); ++x) {
            const bool inked = far(image.pixel(x, y), ground);
            if (inked && !inStroke)
                ++strokes;
            inStroke = inked;
        }
        if (strokes > 0)
            ++ink.rows;
        ink.strokes = qMax(ink.strokes, strokes);
    }
    return ink;
}

// A paint device that keeps the texts drawn on it: what a widget really
// shows, whatever it says it shows.
class TextRecorder : public QPaintDevice
{
public:
    explicit TextRecorder(const QSize &size)
        : size(size)
        , engine(this)
    {
    }
    QPaintEngine *paintEngine() const override { return &engine; }
    QStringList texts;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size.width();
        case PdmHeight: return size.height();
        case PdmWidthMM: return size.width() * 254 / 960;
        case PdmHeightMM: return size.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(TextRecorder *device)
            : QPaintEngine(QPaintEngine::AllFeatures)
            , device(device)
        {
        }
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { device->texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }

    private:
        TextRecorder *device;
    };

    QSize size;
    mutable Engine engine;
};

} // namespace

class TestSetupLook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void picturesCarryWords_data();
    void picturesCarryWords();
    void helpBalloon_data();
    void helpBalloon();
    void finishPageBlanks();
    void finishPagePath_data();
    void finishPagePath();
    void finishPageDrawsPath();
    void settingsDrawPath_data();
    void settingsDrawPath();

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

void TestSetupLook::picturesCarryWords_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QRect>("words");   // where the words go, clear of knob, mark and edges
    // The IP-security switch: the words beside the knob, on the right when
    // off, on the left when on.
    QTest::newRow("IP switch on") << QStringLiteral(":/image/res/img_ip.png") << QRect(4, 4, 35, 12);
    QTest::newRow("IP switch off") << QStringLiteral(":/image/res/img_ip_off.png") << QRect(20, 4, 31, 12);
    // The title banners: the product name right of the cloud mark.
    QTest::newRow("wizard banner") << QStringLiteral(":/image/res/img_title.png") << QRect(64, 2, 200, 44);
    QTest::newRow("about banner") << QStringLiteral(":/image/res/img_title_v2.png") << QRect(64, 2, 200, 44);
    QTest::newRow("terms banner") << QStringLiteral(":/image/res/img_title03.png") << QRect(66, 2, 300, 45);
}

// Pictures that stand alone in a window say what they are in words of
// their own: a switch that is only a slider or a banner with a blank bar
// tells the user nothing.
void TestSetupLook::picturesCarryWords()
{
    QFETCH(QString, picture);
    QFETCH(QRect, words);
    const QImage image(picture);
    QVERIFY2(!image.isNull(), qPrintable(picture));
    QVERIFY(image.rect().contains(words));
    const Ink ink = inkIn(image, words);
    QVERIFY2(ink.rows >= 6 && ink.strokes >= 3,
             qPrintable(QStringLiteral("%1 shows no words: ink on %2 rows, at most %3 strokes in a row")
                            .arg(picture).arg(ink.rows).arg(ink.strokes)));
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

// What the finish page's path field draws, not what it reports: a long
// path cut in its middle with the folder's own name at its end.
void TestSetupLook::finishPageDrawsPath()
{
    const QString path = QStringLiteral("/home/tavo/Documents/회사 자료/2026년 프로젝트/보관함/TavoCloud2");
    SyncWizardDialog3 page;
    page.show();
    page.setSummary(QStringLiteral("내 PC"), path);
    QWidget *field = page.pathField();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    TextRecorder recorder(field->size());
    field->render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
    const QString drawn = recorder.texts.join(QString());
    QVERIFY2(!drawn.isEmpty(), "the field drew no text");
    QVERIFY2(drawn.contains(QChar(0x2026)) && drawn.endsWith(QStringLiteral("/TavoCloud2"))
                 && drawn.startsWith(QStringLiteral("/home")),
             qPrintable(QStringLiteral("the field drew \"%1\"").arg(drawn)));
    QVERIFY2(field->fontMetrics().horizontalAdvance(drawn) <= field->width(), qPrintable(drawn));
}

void TestSetupLook::settingsDrawPath_data()
{
    QTest::addColumn<bool>("singlePage");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    for (const bool singlePage : {false, true}) {
        const char *window = singlePage ? "one-page settings" : "general tab";
        QTest::addRow("%s: long, the name kept", window)
            << singlePage << QStringLiteral("/home/tavo/Documents/회사 자료/2026년 프로젝트/보관함/TavoCloud2")
            << QStringLiteral("/TavoCloud2");
        QTest::addRow("%s: long Korean name kept", window)
            << singlePage << QStringLiteral("/home/tavo/Documents/a/very/deep/folder/tree/of/many/levels/내 클라우드")
            << QStringLiteral("/내 클라우드");
    }
}

// The settings' 폴더 위치 (the general tab's and the one-page window's)
// draws a long place as the finish page does:
// cut in its middle, the folder's own name at its end; the tooltip holds the
// whole place.
void TestSetupLook::settingsDrawPath()
{
    QFETCH(bool, singlePage);
    QFETCH(QString, path);
    QFETCH(QString, name);
    EnvCommon page;
    QPointer<EnvDialog> dialog;
    QLineEdit *field = nullptr;
    if (singlePage) {
        dialog = EnvDialog::instance();
        dialog->showDialog();
        field = dialog->syncPathEdit();
    } else {
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        field = page.syncPathEdit();
    }
    // As the window fills it after loading or a new place was chosen.
    field->setText(path);
    field->setCursorPosition(0);
    TextRecorder recorder(field->size());
    field->render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
    const QString drawn = recorder.texts.join(QString());
    QVERIFY2(drawn.contains(QChar(0x2026)) && drawn.endsWith(name) && drawn.startsWith(QStringLiteral("/home")),
             qPrintable(QStringLiteral("the field drew \"%1\"").arg(drawn)));
    QVERIFY2(field->fontMetrics().horizontalAdvance(drawn) <= field->width(), qPrintable(drawn));
    QCOMPARE(field->text(), path);
    QCOMPARE(field->toolTip(), path);
    if (dialog) {
        dialog->closeDialog();
        QTRY_VERIFY(dialog.isNull());
    }
}

TAVO_TEST_MAIN(TestSetupLook)
#include "tst_setuplook.moc"
