// The program TavoCloud. The entry's steps live in control/clientmain.cpp;
// this folder sits above control/ and the windows of ui/ and wires them
// together: the tray's windows (the uninstall confirmation and the main
// window with its connections to InvokeThread and SyncStartup), the setup
// wizard's hooks and the toolkit's Korean texts.
#include "control/clientmain.h"
#include "platform/displaycheck.h"
#include "ui/setup/setupwindows.h"
#include "ui/tray/clientwindows.h"
#include "ui/tray/toolkittranslations.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Without a display the toolkit would abort the process with nothing on
    // the terminal.
    const QString noDisplay = platform::missingDisplay(argc, argv);
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s\n", noDisplay.toLocal8Bit().constData());
        return 1;
    }
    // Run by the application object's constructor, before any window: the
    // toolkit's own dialogs (the folder picker, the uninstall question's
    // buttons) speak Korean like the client's windows.
    qAddPreRoutine([] { loadToolkitTranslations(); });
    installSetupWindows();
    return clientMain(argc, argv, trayClientWindows());
}
