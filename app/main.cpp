// The program TavoCloud. The entry's steps live in control/clientmain.cpp;
// this folder sits above control/ and the windows of ui/ and wires them
// together: when the tray provides "ui/tray/clientwindows.h" with
//     ClientWindows trayClientWindows();
// (the uninstall confirmation and the main window with its connections to
// InvokeThread::showEnv/showDuplicateToast and SyncStartup's sync direction
// slots), the program uses it; until then it runs without a main window.
#include "control/clientmain.h"
#include "platform/displaycheck.h"
#include "ui/tray/toolkittranslations.h"

#include <QCoreApplication>

#include <cstdio>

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

// As soon as the application object exists, before any window: the
// toolkit's own dialogs (the folder picker, the uninstall question's
// buttons) speak Korean like the client's windows.
void loadKoreanToolkitTexts()
{
    loadToolkitTranslations();
}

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

Q_COREAPP_STARTUP_FUNCTION(loadKoreanToolkitTexts)

int main(int argc, char *argv[])
{
    // Without a display the toolkit would abort the process with nothing on
    // the terminal.
    const QString noDisplay = missingDisplay(argc, argv);
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s\n", noDisplay.toLocal8Bit().constData());
        return 1;
    }
#ifdef TAVO_HAVE_SETUP_WINDOWS
    installSetupWindows();
#endif
    return clientMain(argc, argv, clientWindows());
}
