#pragma once

#include "ui/setup/syncwizardbasedialog.h"

#include <QString>
#include <QUrl>

// The set-up wizard's outward actions turned to nothing: no browser, no
// file manager, no sync start; its folder picker keeps its default.
inline void quietenWizardActions()
{
    SyncWizardBaseDialog::Actions quiet;
    quiet.openFolder = [](const QUrl &) {};
    quiet.openPage = [](const QString &) {};
    quiet.openWithLogin = [](const QString &) {};
    quiet.startSync = [] {};
    SyncWizardBaseDialog::setActions(quiet);
}
