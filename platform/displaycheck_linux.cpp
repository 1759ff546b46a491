/*
 * Picks the platform list that the toolkit would use and tries each entry in order. xcb is checked
 * by a real connection through libxcb loaded at run time, and Wayland by checking that the socket
 * file exists. The first reachable entry, or any entry with no check, returns an empty text.
 * Otherwise the failures are joined into one message.
 */
#include "platform/displaycheck.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QList>
#include <QStringList>

#include <cstring>

namespace platform {

namespace {

QByteArray platformList(int argc, char **argv)
{
    // i + 1 < argc makes sure a value follows the flag, and the first occurrence wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QByteArray(argv[i + 1]);
    }
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty())
        return chosen;
    // Gives "wayland;xcb", so X11 is tried after Wayland.
    if (qgetenv("XDG_SESSION_TYPE") == "wayland")
        return QByteArrayLiteral("wayland;xcb");
    return QByteArrayLiteral("xcb");
}

// Connects to the X server the way the toolkit will (its own X library, so
// the display name, the socket and the authorisation are all looked at)
// and disconnects at once.
bool xDisplayReachable(QString &problem)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        problem = QStringLiteral("DISPLAY is not set");
        return false;
    }
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    // Loading libxcb at run time means a missing library becomes a message instead of a failed
    // start.
    QLibrary xcb(QStringLiteral("xcb"), 1);
    const auto connect = reinterpret_cast<Connect>(xcb.resolve("xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(xcb.resolve("xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(xcb.resolve("xcb_disconnect"));
    if (!connect || !hasError || !disconnect) {
        problem = QStringLiteral("the X11 client library (libxcb) is missing");
        return false;
    }
    void *connection = connect(display.constData(), nullptr);
    // libxcb reports a failed connection either through a null result or through the error flag,
    // so both are checked.
    const bool reached = connection && hasError(connection) == 0;
    if (connection)
        disconnect(connection);
    if (!reached)
        problem = QStringLiteral("the X11 display \"%1\" cannot be reached").arg(QString::fromLocal8Bit(display));
    return reached;
}

bool waylandDisplayReachable(QString &problem)
{
    // With no WAYLAND_DISPLAY, the client library's default socket name "wayland-0" is assumed.
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QByteArrayLiteral("wayland-0");
    QString socket = QString::fromLocal8Bit(name);
    // A relative name lives in the runtime folder, so "wayland-1" becomes
    // "$XDG_RUNTIME_DIR/wayland-1".
    if (!QDir::isAbsolutePath(socket)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) {
            problem = QStringLiteral("the Wayland display \"%1\" cannot be reached (XDG_RUNTIME_DIR is not set)")
                          .arg(QString::fromLocal8Bit(name));
            return false;
        }
        socket = runtime + QLatin1Char('/') + socket;
    }
    // Only existence is checked; no connection is attempted.
    if (QFileInfo::exists(socket))
        return true;
    problem = QStringLiteral("the Wayland display \"%1\" cannot be reached").arg(QString::fromLocal8Bit(name));
    return false;
}

} // namespace

QString missingDisplay(int argc, char **argv)
{
    QStringList problems;
    const QList<QByteArray> candidates = platformList(argc, argv).split(';');
    for (const QByteArray &candidate : candidates) {
        // Options after a colon are dropped, so "xcb:foo" is tested as "xcb". Any name starting
        // with "wayland", such as "wayland-egl", takes the Wayland check.
        const QByteArray name = candidate.split(':').value(0).trimmed();
        if (name.isEmpty())
            continue;
        QString problem;
        if (name == "xcb") {
            if (xDisplayReachable(problem))
                return QString();
        } else if (name.startsWith("wayland")) {
            if (waylandDisplayReachable(problem))
                return QString();
        } else {
            // offscreen, a frame buffer, a VNC server ...: nothing to look at
            // beforehand.
            return QString();
        }
        problems << problem;
    }
    // Reached only when every entry was empty, for example QT_QPA_PLATFORM=";".
    if (problems.isEmpty())
        return QString();
    return QStringLiteral("TavoCloud cannot start: there is no display to show its windows on (%1). "
                          "Start it inside a desktop session, or set DISPLAY or WAYLAND_DISPLAY.")
        .arg(problems.join(QStringLiteral("; ")));
}

} // namespace platform
