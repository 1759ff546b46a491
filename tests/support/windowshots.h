#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTest>

class QSystemTrayIcon;
class QWidget;

// Pictures of the programs' windows for the picture tests (tests/*/tst_*shots)
// that scripts/shoot-all.sh runs under a virtual X server with a tray host.
//
// Every window is checked twice: its own rendering must hold content (a
// window drawn in one colour is blank), and on a real X server the screen
// must show that rendering where the window stands (a window that never
// appeared leaves the background there). With SHOT_DIR set, each picture is
// written as SHOT_DIR/<name>.png: the screen's pixels on a real X server,
// the rendering offscreen.
//
// The functions return what is wrong, naming the window, or an empty text;
// a text starting with "skip: " asks to skip the case. TAVO_SHOT_CHECK turns
// that into the test's outcome.
namespace WindowShots {

// True on a real X server (the xcb platform).
bool onScreen();

// How many distinct colours image holds, counting at most cap.
int distinctColours(const QImage &image, int cap = 64);

// The share (0..1) of pixels of a and b that are nearly the same; images of
// different sizes share nothing. Transparent parts count as black, as a
// window server without a compositor shows them.
double likeness(const QImage &a, const QImage &b);

// The screen's pixels in area (global coordinates), clipped to the screen.
QImage grabScreen(const QRect &area);

// Writes image as SHOT_DIR/<name>.png when SHOT_DIR is set.
QString save(const QImage &image, const QString &name);

// Checks the shown top-level window and writes its picture.
QString take(QWidget *window, const QString &name);

// Checks each shown window and writes one picture of the screen around all
// of them and alsoShow (global coordinates), with a small margin.
QString takeArea(const QList<QWidget *> &windows, const QRect &alsoShow, const QString &name);

// Waits for a tray host on the screen. Without one (offscreen, in CTest) it
// asks to skip, unless SHOT_TRAY is set: then a missing host is a failure.
QString waitForTrayHost();

// Waits until the tray host has embedded icon, checks that the icon shows in
// the tray and writes the picture of it.
QString takeTrayIcon(QSystemTrayIcon *icon, const QString &name);

// Moves the pointer through the X server (xdotool) and, with button > 0,
// clicks there, as a user's hand would.
QString pointerAt(const QPoint &global, int button = 0);

} // namespace WindowShots

#define TAVO_SHOT_CHECK(call)                                                  \
    do {                                                                       \
        const QString shotProblem = (call);                                    \
        if (shotProblem.startsWith(QLatin1String("skip: ")))                   \
            QSKIP(qPrintable(shotProblem.mid(6)));                             \
        QVERIFY2(shotProblem.isEmpty(), qPrintable(shotProblem));              \
    } while (false)

#define TAVO_SHOT(window, name) TAVO_SHOT_CHECK(WindowShots::take((window), (name)))
