#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

// Names of the settings that hold the service's addresses. The host settings
// ("Server" and the three file servers) are bare host names, optionally with
// ":port"; the *Url settings are origins, "scheme://host[:port]" without a
// trailing slash, to which the caller appends its own fixed path. Each has a
// built-in default that "default.cfg" in the data folder can override, which
// is how tests point every server at a loopback stand-in.
namespace ConfigKey {
inline constexpr char Server[] = "Server";                 // the service's web host
inline constexpr char SyncServer[] = "SyncServer";         // sync host of the transfer client
inline constexpr char UploadServer[] = "UploadServer";
inline constexpr char DownloadServer[] = "DownloadServer";

// Deployment addresses that have no key of the original settings table.
inline constexpr char WebRootUrl[] = "WebRootUrl";         // plain-HTTP web site: "/info/host", the
                                                           // connectivity page, web pages, cookie root
inline constexpr char LoginServerUrl[] = "LoginServerUrl"; // the login server (https)
inline constexpr char LogoutServerUrl[] = "LogoutServerUrl"; // the second login host (plain http)
inline constexpr char LoginReturnUrl[] = "LoginReturnUrl"; // value of the login form's "url" field,
                                                           // already percent-encoded
inline constexpr char AccountServerUrl[] = "AccountServerUrl"; // member join, find id, name check (https)
inline constexpr char ClickServerUrl[] = "ClickServerUrl"; // click-log endpoint origin
inline constexpr char AppSiteUrl[] = "AppSiteUrl";         // the maker's application site (click referer)
inline constexpr char ProductSiteUrl[] = "ProductSiteUrl"; // the product's web site (click "url")
inline constexpr char OpenCounterServerUrl[] = "OpenCounterServerUrl"; // open-counter endpoint origin
inline constexpr char CrashServerUrl[] = "CrashServerUrl"; // crash-report server, with its port
inline constexpr char UpdateHistoryUrl[] = "UpdateHistoryUrl"; // full address of the update-history page
} // namespace ConfigKey

// The process-wide key/value settings: the current values (loaded from and
// saved to the CONFIG rows of the local database) over the defaults (the
// built-in table, then "default.cfg" over it). Values are plain text; every
// reader converts them itself ("true"/"false", decimal numbers).
//
// Lock order: the store's mutex is taken before the database lock and never
// after it. load() and save() hold the mutex while the database runs; code
// that holds the database lock must never call into the store.
class ConfigStore
{
public:
    // Builds a store as the process-wide one is built: built-in defaults,
    // "default.cfg", then the CONFIG rows. Tests make their own this way.
    ConfigStore();

    static ConfigStore *instance();

    // The current value, else the default, else an empty text.
    QString value(const QString &key) const;
    void setValue(const QString &key, const QString &value);

    // Removes name and its fourteen credential part keys (name + "_KS0".."_KS6"
    // and name + "_FP0".."_FP6") from the current values. Their CONFIG rows stay.
    void remove(const QString &name);

    // Adds the CONFIG rows to the current values (nothing is cleared).
    bool load();
    // Writes every current value as a CONFIG row (nothing is deleted).
    bool save();

    // Reads "default.cfg" of the data folder into the defaults; false when
    // the file cannot be opened.
    bool loadDefaultsFile();

    // The built-in defaults in table order (the 33 keys of the settings
    // table, then the deployment addresses of ConfigKey).
    static const QList<QPair<QString, QString>> &builtInDefaults();

private:
    QHash<QString, QString> values;
    QHash<QString, QString> defaults;
    mutable QMutex mutex;

    Q_DISABLE_COPY(ConfigStore)
};
