#pragma once

#include <QString>

#include <functional>

class QWidget;

// What the settings dialogs hand to the desktop and to the start-up
// controller. The defaults open the folder picker, stop and start the sync
// through SyncStartup, send click events and ask the disk's kind; tests
// install recorders. GUI thread only.
struct EnvActions
{
    std::function<QString(QWidget *parent, const QString &start)> browseForFolder;
    std::function<void(bool refreshIcon)> stopSync;     // SyncStartup::stop
    std::function<void(bool checkUpdate)> startSync;    // SyncStartup::start
    std::function<void(const QString &value)> sendClick; // tag "setting", no install id
    std::function<bool(const QString &path)> isFixedDrive;
};
EnvActions &envActions();
// Empty members keep the defaults.
void setEnvActions(const EnvActions &replacement);
void resetEnvActions();

namespace EnvStyle {
// The style of an enabled and of a disabled input field.
QString enabledField();
QString disabledField();
// The general tab's field style.
QString plainField();
// True when value reads as on: "true" in any letter case.
bool isOn(const QString &value);
QString setting(const char *key);
} // namespace EnvStyle
