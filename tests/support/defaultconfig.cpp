/*
 * Builds and writes the settings file a test's settings store starts from. writeDefaultConfig puts
 * each pair as a UTF-8 key=value line into default.cfg in the test environment's app-data folder.
 * loopbackServers produces entries pointing every server setting at one host and port.
 */
#include "support/defaultconfig.h"

#include "store/configstore.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QUrl>

bool writeDefaultConfig(const ConfigEntries &entries)
{
    // Truncate drops any earlier file, and a file that cannot be opened gives false.
    QFile file(TestEnvironment::instance()->appDataFolder() + QStringLiteral("/default.cfg"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    for (const auto &entry : entries)
        file.write((entry.first + QLatin1Char('=') + entry.second + QLatin1Char('\n')).toUtf8());
    // The result is that of flush; the file closes when it goes out of scope.
    return file.flush();
}

ConfigEntries loopbackServers(const QString &hostAndPort)
{
    const QString http = QStringLiteral("http://") + hostAndPort;
    const QString https = QStringLiteral("https://") + hostAndPort;
    ConfigEntries entries;
    for (const char *host : {ConfigKey::Server, ConfigKey::SyncServer, ConfigKey::UploadServer,
                             ConfigKey::DownloadServer})
        entries.append({QString::fromLatin1(host), hostAndPort});
    for (const char *url : {ConfigKey::WebRootUrl, ConfigKey::LogoutServerUrl,
                            ConfigKey::ClickServerUrl, ConfigKey::AppSiteUrl,
                            ConfigKey::ProductSiteUrl, ConfigKey::OpenCounterServerUrl,
                            ConfigKey::CrashServerUrl})
        entries.append({QString::fromLatin1(url), http});
    for (const char *url : {ConfigKey::LoginServerUrl, ConfigKey::AccountServerUrl})
        entries.append({QString::fromLatin1(url), https});
    entries.append({QString::fromLatin1(ConfigKey::UpdateHistoryUrl), http + QStringLiteral("/history.html")});
    entries.append({QString::fromLatin1(ConfigKey::LoginReturnUrl),
                    QString::fromLatin1(QUrl::toPercentEncoding(http + QLatin1Char('/')))});
    return entries;
}
