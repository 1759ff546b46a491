/*
 * Keeps the installation's identifier as the "GUID" key of an INI file under the generic config
 * location, read and written through QSettings; writing first asks makePrivateFolder for the
 * file's folder.
 */
#include "platform/installid.h"

#include "platform/userfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {
const char *const kGuidKey = "GUID";
}

QString installIdFile()
{
    const QString config = QDir::fromNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return config + QStringLiteral("/Tavo/Tavo.ini");
}

QString readInstallId()
{
    QSettings settings(installIdFile(), QSettings::IniFormat);
    return settings.value(QString::fromLatin1(kGuidKey)).toString();
}

bool writeInstallId(const QString &id)
{
    const QString file = installIdFile();
    if (!makePrivateFolder(QFileInfo(file).path()))
        return false;
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kGuidKey), id);
    // sync writes at once instead of on destruction, so status can tell whether the write
    // succeeded.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace platform
