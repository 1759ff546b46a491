/*
 * Finds the system settings file by walking XDG_CONFIG_DIRS in order, and reads its "reboot" key
 * as an integer, returning 0 whenever any piece is missing.
 */
#include "updater/rebootflag.h"

#include <QFileInfo>
#include <QSettings>

namespace {
const char kSettingsFile[] = "Tavo/TavoCloud.ini";
}

QString machineSettingsPath()
{
    QString folders = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (folders.isEmpty())
        folders = QStringLiteral("/etc/xdg");
    // Empty entries such as the middle of "a::b" are skipped, and the first folder that holds the
    // file wins. /etc/xdg is searched only when the variable is unset or empty.
    for (const QString &folder : folders.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(kSettingsFile);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

int machineRebootValue()
{
    const QString path = machineSettingsPath();
    if (path.isEmpty())
        return 0;
    const QSettings settings(path, QSettings::IniFormat);
    bool ok = false;
    const int value = settings.value(QStringLiteral("reboot")).toInt(&ok);
    // A value such as "yes" fails toInt and counts as 0, the same as a missing key.
    return ok ? value : 0;
}
