// The program TavoCloud. The entry's steps live in control/clientmain.cpp;
// this folder sits above control/ and the windows of ui/ and wires them
// together: when the tray provides "ui/tray/clientwindows.h" with
//     ClientWindows trayClientWindows();
// (the uninstall confirmation and the main window with its connections to
// InvokeThread::showEnv/showDuplicateToast and SyncStartup's sync direction
// slots), the program uses it; until then it runs without a main window.
#include "control/clientmain.h"

#if __has_include("ui/tray/clientwindows.h")
#include "ui/tray/clientwindows.h"
#define TAVO_HAVE_TRAY_WINDOWS 1
#elif __has_include("ui/tray/removepopupdlg.h")
#include "ui/tray/removepopupdlg.h"
#define TAVO_HAVE_REMOVE_POPUP 1
#endif

#if __has_include("ui/setup/setupwindows.h")
#include "ui/setup/setupwindows.h"
#define TAVO_HAVE_SETUP_WINDOWS 1
#endif

namespace {

ClientWindows clientWindows()
{
#ifdef TAVO_HAVE_TRAY_WINDOWS
    return trayClientWindows();
#else
    ClientWindows windows;
#ifdef TAVO_HAVE_REMOVE_POPUP
    windows.confirmUninstall = [] {
        removepopupdlg dialog;
        return dialog.exec() == QDialog::Accepted;
    };
#endif
    return windows;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef TAVO_HAVE_SETUP_WINDOWS
    installSetupWindows();
#endif
    return clientMain(argc, argv, clientWindows());
}
