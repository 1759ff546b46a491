/*
 * Takes screenshots of the client's windows and tray icon, and first checks that they are really
 * shown. A window must be visible, at least 10 pixels each way, and have enough colours; on a real
 * X server, the screen pixels where it stands must also match its own rendering, retried until
 * they agree or time runs out. take and takeArea run check and save the picture only when it
 * passes, and save writes a PNG only when SHOT_DIR is set. The public functions return an empty
 * string on success, or otherwise a message naming the problem.
 */
#include "support/windowshots.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QRegion>
#include <QScreen>
#include <QSet>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdlib>

namespace WindowShots {

namespace {

// Antialiased text alone brings more colours than this; a window of one or
// two flat colours does not.
const int kMinColours = 8;
// The tray icon is small; its picture still has a few shades.
const int kMinIconColours = 4;
// A caret or a turning wait mark may differ between the rendering and the
// screen; a window that is not there differs almost everywhere.
const double kMinLikeness = 0.95;
// Largest difference in any one channel for which two pixels still count as the same.
const int kChannelTolerance = 24;
const int kWaitMs = 10000;

// Painting over black drops alpha, so both images are compared as they would look on a black
// background.
QImage overBlack(const QImage &image)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::black);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

// A shaped window (a balloon with a tail) shows what lies below it outside
// its shape: only its shape is compared.
void blankOutside(QImage &image, const QRegion &shape)
{
    // An empty mask means the window is not shaped, so nothing is blanked.
    if (shape.isEmpty() || image.isNull())
        return;
    QPainter painter(&image);
    painter.setClipRegion(QRegion(image.rect()).subtracted(shape));
    painter.fillRect(image.rect(), Qt::black);
}

QRect screenArea()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

// The window's rendering and, on a real X server, the screen's pixels where
// it stands, waited for until they agree.
QString check(QWidget *window, const QString &name, QImage &shown)
{
    if (!window)
        return name + QStringLiteral(": there is no window");
    QCoreApplication::processEvents();
    if (!window->isVisible())
        return name + QStringLiteral(": the window is not shown");
    // Offscreen, there is no exposure to wait for.
    if (onScreen() && !QTest::qWaitForWindowExposed(window, kWaitMs))
        return name + QStringLiteral(": the window did not appear on the screen");

    const QRect geometry = window->geometry();
    const QRect visible = geometry & screenArea();
    QImage rendered;
    double best = 0;
    const QDeadlineTimer deadline(kWaitMs);
    // Retries every 50 ms until the screen matches the rendering or kWaitMs passes; best ends as
    // the last likeness measured.
    for (;;) {
        QCoreApplication::processEvents();
        // Offscreen, only the rendering is taken, and only once.
        rendered = window->grab().toImage();
        if (!onScreen())
            break;
        // Only the part on the screen can be compared.
        rendered = rendered.copy(visible.translated(-geometry.topLeft()));
        shown = grabScreen(visible);
        QImage renderedShape = rendered.convertToFormat(QImage::Format_RGB32);
        QImage shownShape = shown.convertToFormat(QImage::Format_RGB32);
        // The mask is in window coordinates. Shifting it by the window's top-left minus the
        // cutout's top-left moves it into the cutout. For example, a window at x=-20 clipped to
        // x=0 shifts the mask by -20.
        const QRegion shape = window->mask().translated(geometry.topLeft() - visible.topLeft());
        blankOutside(renderedShape, shape);
        blankOutside(shownShape, shape);
        best = likeness(renderedShape, shownShape);
        if (best >= kMinLikeness || deadline.hasExpired())
            break;
        QTest::qWait(50);
    }
    // Under 10 pixels in either direction counts as having no size.
    if (rendered.isNull() || rendered.width() < 10 || rendered.height() < 10)
        return name + QStringLiteral(": the window has no size on the screen");
    const int colours = distinctColours(rendered);
    if (colours < kMinColours)
        return name + QStringLiteral(": the window is blank (%1 colours)").arg(colours);
    if (!onScreen()) {
        // Offscreen, the rendering is the picture that gets saved.
        shown = rendered;
        return QString();
    }
    if (best < kMinLikeness)
        return name + QStringLiteral(": the screen does not show the window (%1% of its pixels match)")
                          .arg(int(best * 100));
    return QString();
}

} // namespace

bool onScreen()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

int distinctColours(const QImage &image, int cap)
{
    QSet<QRgb> colours;
    const QImage flat = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < flat.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(flat.constScanLine(y));
        for (int x = 0; x < flat.width(); ++x) {
            colours.insert(line[x]);
            // Counting stops at cap, so a busy image costs little, but the result is then cap
            // rather than the true count.
            if (colours.size() >= cap)
                return cap;
        }
    }
    return colours.size();
}

double likeness(const QImage &a, const QImage &b)
{
    // A null first image, or images of different sizes, score 0.
    if (a.isNull() || a.size() != b.size())
        return 0;
    const QImage left = overBlack(a);
    const QImage right = overBlack(b);
    qint64 same = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            if (std::abs(qRed(l[x]) - qRed(r[x])) <= kChannelTolerance
                && std::abs(qGreen(l[x]) - qGreen(r[x])) <= kChannelTolerance
                && std::abs(qBlue(l[x]) - qBlue(r[x])) <= kChannelTolerance)
                ++same;
        }
    }
    // The share of pixels whose three channels each differ by at most kChannelTolerance. For
    // example, 950 matching pixels out of 1000 gives 0.95, just enough.
    return double(same) / (qint64(left.width()) * left.height());
}

QImage grabScreen(const QRect &area)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // The area is clipped to the primary screen; when nothing of it is on the screen, a null image
    // results.
    const QRect clipped = area & screenArea();
    if (!screen || clipped.isEmpty())
        return QImage();
    return screen->grabWindow(0, clipped.x(), clipped.y(), clipped.width(), clipped.height()).toImage();
}

QString save(const QImage &image, const QString &name)
{
    // Without SHOT_DIR, nothing is written and the call still succeeds.
    const QString folder = qEnvironmentVariable("SHOT_DIR");
    if (folder.isEmpty())
        return QString();
    QDir().mkpath(folder);
    if (!image.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG"))
        return name + QStringLiteral(": the picture cannot be written to ") + folder;
    return QString();
}

QString take(QWidget *window, const QString &name)
{
    QImage shown;
    const QString problem = check(window, name, shown);
    return problem.isEmpty() ? save(shown, name) : problem;
}

QString takeArea(const QList<QWidget *> &windows, const QRect &alsoShow, const QString &name)
{
    QRect area = alsoShow;
    for (QWidget *window : windows) {
        QImage shown;
        const QString problem = check(window, name, shown);
        if (!problem.isEmpty())
            return problem;
        // The saved picture covers alsoShow and every window, widened by 8 pixels on each side.
        area |= window->geometry();
    }
    if (!onScreen()) {
        // Offscreen there is no screen around the windows: the first one.
        return windows.isEmpty() ? QString() : save(windows.first()->grab().toImage(), name);
    }
    return save(grabScreen(area.adjusted(-8, -8, 8, 8)), name);
}

QString waitForTrayHost()
{
    const bool required = qEnvironmentVariableIsSet("SHOT_TRAY");
    // It waits for a host only when SHOT_TRAY is set and on a real X server; otherwise it checks
    // just once.
    const QDeadlineTimer deadline(required && onScreen() ? kWaitMs : 0);
    while (!QSystemTrayIcon::isSystemTrayAvailable() && !deadline.hasExpired())
        QTest::qWait(100);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return QString();
    if (required)
        return QStringLiteral("tray: no tray host on the screen");
    // Without SHOT_TRAY, a missing host yields a skip message rather than the failure message.
    return QStringLiteral("skip: no tray host here (scripts/shoot-all.sh starts one)");
}

QString takeTrayIcon(QSystemTrayIcon *icon, const QString &name)
{
    if (!icon)
        return name + QStringLiteral(": there is no tray icon");
    if (!onScreen())
        return QStringLiteral("skip: the tray icon is seen on a real X server only");
    // The host embeds the icon some time after it is shown, and paints it
    // after that.
    QImage shown;
    int colours = 0;
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        const QRect place = icon->geometry();
        // The icon counts as painted once its place on the screen shows at least kMinIconColours
        // colours; the saved picture then adds a margin of 12 by 6 pixels.
        if (icon->isVisible() && place.isValid() && !(place & screenArea()).isEmpty()) {
            colours = distinctColours(grabScreen(place));
            if (colours >= kMinIconColours) {
                shown = grabScreen(place.adjusted(-12, -6, 12, 6));
                break;
            }
        }
        QTest::qWait(50);
    }
    if (shown.isNull()) {
        // An invalid geometry means the host never placed the icon; otherwise it was placed but
        // stayed too plain.
        if (!icon->geometry().isValid())
            return name + QStringLiteral(": the tray host did not take the icon");
        return name + QStringLiteral(": the icon is blank in the tray (%1 colours)").arg(colours);
    }
    return save(shown, name);
}

QString pointerAt(const QPoint &global, int button)
{
    QStringList arguments{QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
    // A button above 0 clicks after the move; 0 or below only moves the pointer.
    if (button > 0)
        arguments << QStringLiteral("click") << QString::number(button);
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // A failure to start, a timeout, a crash and a nonzero exit code all count as failure.
    if (!xdotool.waitForFinished(kWaitMs) || xdotool.exitStatus() != QProcess::NormalExit
        || xdotool.exitCode() != 0)
        return QStringLiteral("pointer: xdotool did not move the pointer (%1)").arg(xdotool.errorString());
    return QString();
}

} // namespace WindowShots
