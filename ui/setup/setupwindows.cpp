#include "ui/setup/setupwindows.h"

#include "ui/setup/envbasedialog.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/traycontextmgr.h"

void installSetupWindows()
{
    TraySettingsUi settings;
    settings.show = [](bool syncActive) {
        EnvBaseDialog *dialog = EnvBaseDialog::instance();
        dialog->m_syncActive = syncActive;
        dialog->showDialog();
    };
    settings.hideForUnsync = [] {
        EnvBaseDialog *dialog = EnvBaseDialog::instance();
        dialog->closeUnSyncPopup();
        dialog->setVisible(false);
    };
    settings.close = [] { EnvBaseDialog::instance()->closeDialog(); };
    setTraySettingsUi(std::move(settings));
    // The wizard opens through the start-up controller and the tray.
    SyncWizardBaseDialog::install();
}
