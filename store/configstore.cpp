/*
 * Builds and serves the process-wide settings. The constructor fills the defaults from the
 * built-in table, lets "default.cfg" replace them, then loads the CONFIG rows into the current
 * values, which value() prefers over the defaults. setValue() and remove() change only memory
 * until save() writes the current values back, and the mutex guards each read and change made
 * through the public methods.
 */
#include "store/configstore.h"

#include "common/utility.h"
#include "store/syncdatabase.h"

#include <QFile>
#include <QMutexLocker>
#include <QTextStream>

namespace {

const char kDefaultsFileName[] = "default.cfg";
const int kCredentialPartCount = 7;   // digits 0 to 6

// The table is read as Latin-1, so it can hold only Latin-1 text, and its order is the order
// builtInDefaults() reports.
QList<QPair<QString, QString>> makeBuiltInDefaults()
{
    const char *const table[][2] = {
        {"DeleteOnUnsync", "false"},
        {"AutoRun", "true"},
        {"IPSecurity", "true"},
        {"ShowNotification", "true"},
        {"TavoId", ""},
        {"SyncState", "false"},
        {"AppPath", ""},
        {"FirstRun", "false"},
        {ConfigKey::Server, "cloud.tavovado.example"},
        {ConfigKey::SyncServer, "sync.cloud.tavovado.example"},
        {ConfigKey::UploadServer, "up.cloud.tavovado.example"},
        {ConfigKey::DownloadServer, "down.cloud.tavovado.example"},
        {"GUID", ""},
        {"TimeUserLog", "0"},
        {"TimeUserSyncLog", "0"},
        {"LogLevel", "1"},
        {"TermsOfUse", "false"},
        {"OstraCookies", ""},
        {"LastNotiId", ""},
        {"UseWebLogin", "true"},
        {"UseUploadLimit", "false"},
        {"UploadLimitSpeed", "500"},
        {"UseDownloadLimit", "false"},
        {"DownloadLimitSpeed", "600"},
        {"UseProxy", "false"},
        {"ProxyType", "HTTP"},
        {"ProxyServer", ""},
        {"ProxyPort", "8080"},
        {"UseProxyAuth", "false"},
        {"ProxyId", ""},
        {"ProxyPass", ""},
        {"ChangeProxyInfo", "false"},
        {"TimeUpdateToken", "0"},
        // Deployment addresses.
        {ConfigKey::WebRootUrl, "http://cloud.tavovado.example"},
        {ConfigKey::LoginServerUrl, "https://login.tavovado.example"},
        {ConfigKey::LogoutServerUrl, "http://nid.tavovado.example"},
        {ConfigKey::LoginReturnUrl, "http%3A%2F%2Fcloud.tavovado.example%2F"},
        {ConfigKey::AccountServerUrl, "https://member.tavovado.example"},
        {ConfigKey::ClickServerUrl, "http://click.tavovado.example"},
        {ConfigKey::AppSiteUrl, "http://apps.tavovado.example"},
        {ConfigKey::ProductSiteUrl, "http://cloud.tavovado.example"},
        {ConfigKey::OpenCounterServerUrl, "http://stat.tavovado.example"},
        {ConfigKey::CrashServerUrl, "http://crash.tavovado.example:8082"},
        {ConfigKey::UpdateHistoryUrl, "http://apps.tavovado.example/tavocloud/history.html"},
    };
    QList<QPair<QString, QString>> list;
    // A key listed twice would appear twice in the list; the constructor's insert keeps the later
    // value.
    for (const auto &row : table)
        list.append({QString::fromLatin1(row[0]), QString::fromLatin1(row[1])});
    return list;
}

} // namespace

const QList<QPair<QString, QString>> &ConfigStore::builtInDefaults()
{
    // Built once, on the first call; a function-local static is initialised only once even if
    // threads race.
    static const QList<QPair<QString, QString>> list = makeBuiltInDefaults();
    return list;
}

ConfigStore::ConfigStore()
{
    // Order matters because insert replaces: if "default.cfg" holds "LogLevel=3", the default
    // becomes "3" over the built-in "1", and a CONFIG row "LogLevel"="2" then wins in value().
    for (const auto &entry : builtInDefaults())
        defaults.insert(entry.first, entry.second);
    loadDefaultsFile();
    load();
}

ConfigStore *ConfigStore::instance()
{
    // The first call does the whole construction, reading the file and the database.
    static ConfigStore store;
    return &store;
}

QString ConfigStore::value(const QString &key) const
{
    QMutexLocker locker(&mutex);
    // An empty current value still hides the default; only remove() lets the default show again.
    auto current = values.constFind(key);
    if (current != values.constEnd())
        return current.value();
    return defaults.value(key);
}

void ConfigStore::setValue(const QString &key, const QString &value)
{
    QMutexLocker locker(&mutex);
    values.insert(key, value);
}

void ConfigStore::remove(const QString &name)
{
    // Each of the fifteen removals takes the lock on its own.
    auto removeOne = [this](const QString &key) {
        QMutexLocker locker(&mutex);
        values.remove(key);
    };
    removeOne(name);
    for (int digit = 0; digit < kCredentialPartCount; ++digit) {
        removeOne(name + QStringLiteral("_KS%1").arg(digit));
        removeOne(name + QStringLiteral("_FP%1").arg(digit));
    }
}

bool ConfigStore::load()
{
    QMutexLocker locker(&mutex);
    // Holding the mutex across loadConfig() is the store-then-database lock order.
    return SyncDatabase::instance()->loadConfig(values);
}

bool ConfigStore::save()
{
    QMutexLocker locker(&mutex);
    // Rows of keys dropped with remove() stay in the database, so a later load() brings those keys
    // back.
    return SyncDatabase::instance()->saveConfig(values);
}

bool ConfigStore::loadDefaultsFile()
{
    // A missing file returns false and leaves the built-in defaults as they are.
    QFile file(joinPath(appDataPath(), QString::fromLatin1(kDefaultsFileName)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    QHash<QString, QString> read;
    QString line;
    // Lines are trimmed, blank and "#" lines skipped, and each splits at its first "=": "a=b=c"
    // gives key "a" and value "b=c", and a line without "=" is ignored. A key given twice keeps
    // its last value.
    while (stream.readLineInto(&line)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // Blanks next to the "=" belong to the key or the value, as written.
        read.insert(trimmed.left(equals), trimmed.mid(equals + 1));
    }
    // Only the merge takes the lock, so reading the file never blocks readers of the store.
    QMutexLocker locker(&mutex);
    for (auto it = read.constBegin(); it != read.constEnd(); ++it)
        defaults.insert(it.key(), it.value());
    return true;
}
