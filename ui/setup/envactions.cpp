/*
 * Holds one process-wide set of callbacks for the setup screens' outside effects (picking folders,
 * stopping and starting sync, click reports, drive checks), filled with the real actions on first
 * use. setEnvActions swaps in only the members a replacement sets; resetEnvActions puts all of
 * them back. EnvStyle gives the path fields' style sheets and reads settings by key.
 */
#include "ui/setup/envactions.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "control/syncstartup.h"
#include "service/ostralog.h"
#include "store/configstore.h"

namespace {

EnvActions defaults()
{
    EnvActions actions;
    actions.browseForFolder = [](QWidget *parent, const QString &start) { return browseForFolder(parent, start); };
    // Both sync actions do nothing while SyncStartup::instance is null.
    actions.stopSync = [](bool refreshIcon) {
        if (SyncStartup::instance)
            SyncStartup::instance->stop(refreshIcon);
    };
    actions.startSync = [](bool checkUpdate) {
        if (SyncStartup::instance)
            SyncStartup::instance->start(checkUpdate);
    };
    actions.sendClick = [](const QString &value) {
        // Fixed words only; no install id goes with them.
        OstraLog::instance()->send(OstraLog::clickAddress() + QStringLiteral("setting=") + value
                                       + QStringLiteral("&nil_no=1.1.0.45"),
                                   true);
    };
    actions.isFixedDrive = [](const QString &path) { return ::isFixedDrive(path); };
    return actions;
}

} // namespace

EnvActions &envActions()
{
    // Built by defaults on the first call; C++ runs this initialisation once even when threads
    // race to it.
    static EnvActions actions = defaults();
    return actions;
}

// An empty std::function in replacement keeps the current member, so a caller may replace just one
// action; resetEnvActions undoes every replacement.
void setEnvActions(const EnvActions &replacement)
{
    EnvActions &actions = envActions();
    if (replacement.browseForFolder)
        actions.browseForFolder = replacement.browseForFolder;
    if (replacement.stopSync)
        actions.stopSync = replacement.stopSync;
    if (replacement.startSync)
        actions.startSync = replacement.startSync;
    if (replacement.sendClick)
        actions.sendClick = replacement.sendClick;
    if (replacement.isFixedDrive)
        actions.isFixedDrive = replacement.isFixedDrive;
}

void resetEnvActions()
{
    envActions() = defaults();
}

namespace EnvStyle {

// The enabled and disabled sheets differ only in background colour; plainField sets none.
QString enabledField()
{
    return QStringLiteral("QLineEdit {background: #fcfcfc; border: 1px solid #b1b1b1; border-radius: 3px; "
                          "padding: 0 3px; font-family:'돋움'; font-size:11px; font-weight:400; "
                          "font-style:normal; color:#777777;}");
}

QString disabledField()
{
    return QStringLiteral("QLineEdit {background: #f0f0f0; border: 1px solid #b1b1b1; border-radius: 3px; "
                          "padding: 0 3px; font-family:'돋움'; font-size:11px; font-weight:400; "
                          "font-style:normal; color:#777777;}");
}

QString plainField()
{
    return QStringLiteral("QLineEdit {border: 1px solid #b1b1b1; border-radius: 3px; padding: 0 3px; "
                          "font-family:'돋움'; font-size:11px; font-weight:400; font-style:normal; "
                          "color:#777777;}");
}

bool isOn(const QString &value)
{
    // Only "true" in any letter case counts as on; "1", "yes" and an empty value are off.
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

} // namespace EnvStyle
