/*
 * Fills a ClientWindows with two factories. One asks the uninstall question modally and reports
 * whether it was accepted. The other builds the main window around a new tray control and connects
 * that window to the forwarding thread and the start-up controller.
 */
#include "ui/tray/clientwindows.h"

#include "control/invokethread.h"
#include "control/syncstartup.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/quitcancelsquestions.h"
#include "ui/tray/removepopupdlg.h"
#include "ui/tray/trayviewcontrol.h"

ClientWindows trayClientWindows()
{
    ClientWindows windows;
    windows.confirmUninstall = [] {
        removepopupdlg dialog;
        return dialog.exec() == QDialog::Accepted;
    };
    // The returned pointer owns the window, and through parenting it also owns the control and the
    // quit hook.
    windows.createMainWindow = [](InvokeThread &invoke, SyncStartup &startup) -> std::unique_ptr<QObject> {
        auto *control = new SyncStartupTrayControl(&startup);
        auto window = std::make_unique<MainDialog>(control);
        // The control goes with the window, after the window's members.
        control->setParent(window.get());
        // A quit while a question is open ends the program; the question
        // counts as cancelled.
        new QuitCancelsQuestions(window.get());
        // Requests forwarded by the thread reach the window, while the window's sync choices go to
        // the start-up controller.
        QObject::connect(&invoke, &InvokeThread::showEnv, window.get(), &MainDialog::onShowEnv);
        QObject::connect(&invoke, &InvokeThread::showDuplicateToast, window.get(), &MainDialog::onShowDuplicateToast);
        QObject::connect(window.get(), &MainDialog::SyncToServer, &startup, &SyncStartup::onSyncToServer);
        QObject::connect(window.get(), &MainDialog::SyncFromServer, &startup, &SyncStartup::onSyncFromServer);
        return window;
    };
    return windows;
}
