/*
 * Keeps the desktop autostart entry under the XDG config folder. The Exec value is built with two
 * layers of escaping, the entry is written through a temporary file and moved into place, and it
 * is removed on request. Whether the entry exists is the only on/off state.
 */
#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/TavoCloud.desktop");
}

bool hasAutostartEntry()
{
    return QFileInfo::exists(autostartEntryPath());
}

QString autostartExecLine(const QString &programPath)
{
    // An empty path also yields an empty result, which writeAutostartEntry treats as failure.
    if (programPath.isEmpty() || programPath.contains(QLatin1Char('\n')) || programPath.contains(QLatin1Char('\r'))
        || programPath.contains(QChar(0)))
        return QString();
    // Quoting rules of the Exec key first, then the escapes of a string value.
    QString quoted;
    // For /opt/a$b%c, the '$' gets a backslash and the '%' is doubled, giving "/opt/a\$b%%c" in
    // quotes. The replace below then turns that into "/opt/a\\$b%%c".
    for (const QChar c : programPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return quoted;
}

bool writeAutostartEntry(const QString &programPath)
{
    const QString exec = autostartExecLine(programPath);
    if (exec.isEmpty())
        return false;
    const QString path = autostartEntryPath();
    // Creates the autostart folder when it is missing.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=TavoCloud\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

bool removeAutostartEntry()
{
    const QString path = autostartEntryPath();
    // exists() follows links, so a link whose target is missing is still caught by isSymLink and
    // removed.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    return QFile::remove(path);
}

} // namespace platform
