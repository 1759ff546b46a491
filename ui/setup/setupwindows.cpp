#include "ui/setup/setupwindows.h"

#include "ui/setup/envbasedialog.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/traycontextmgr.h"

void installSetupWindows()
{
    TraySettingsUi settings;
    settings.show = [](bool syncActive) {
        EnvBaseDialog *dialog = EnvBaseDialog::instance();
        dialog->m_syncActive = syncActive;
        dialog->showDialog();
        // A window already open may stand behind others: to the front.
        if (QWidget *frame = dialog->frame()) {
            frame->raise();
            frame->activateWindow();
        }
    };
    // Hiding and closing reach a settings window that is open; they never
    // build one only to hide or close it.
    settings.hideForUnsync = [] {
        if (EnvBaseDialog *dialog = EnvBaseDialog::existing()) {
            dialog->closeUnSyncPopup();
            dialog->setVisible(false);
        }
    };
    settings.close = [] {
        if (EnvBaseDialog *dialog = EnvBaseDialog::existing())
            dialog->closeDialog();
    };
    setTraySettingsUi(std::move(settings));
    // The wizard opens through the start-up controller and the tray.
    SyncWizardBaseDialog::install();
}
