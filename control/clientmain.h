#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class InvokeThread;
class SyncStartup;

namespace platform {
class SingleInstanceLock;
}

// The windows the client's entry uses, which live in the tray layer above
// this one: the program fills them in (app/main.cpp), tests give
// recorders. Without createMainWindow the client runs without a window;
// without confirmUninstall the uninstaller's question counts as refused.
struct ClientWindows
{
    // The uninstall confirmation, modal; true when the user confirmed.
    std::function<bool()> confirmUninstall;
    // Builds the main window with the tray and connects it to the
    // forwarding thread and the start-up controller; kept until the event
    // loop has ended.
    std::function<std::unique_ptr<QObject>(InvokeThread &invoke, SyncStartup &startup)> createMainWindow;
};

// The client's entry: prepares the process, answers the uninstaller's
// "-unsync" (exit 3 not set up, 2 confirmed, 0 refused) and "-remove [0]"
// (0 done or not set up, 1 no stored login, 2 login failed), then either
// forwards the arguments to the running first instance (or "-dual" without
// any) and returns 0, or, as the first instance, ends at once on "-close"
// or runs the client until it quits.
int clientMain(int argc, char **argv, const ClientWindows &windows);

// --- the entry's steps ---

// The window icon of every window of the client.
QIcon clientWindowIcon();
// The crash reporter: "Crashwick" beside the program, else where the build
// tree puts it.
QString crashReporterPath();
// Sets up the crash hook with the data folder, the reporter, the product and
// the crash server of the settings.
void setUpCrashHook();
// The uninstaller's question: 3, 2 or 0 as above.
int runUninstallQuestion(const ClientWindows &windows);
// "-remove" at index of arguments: 0, 1 or 2 as above.
int runRemoval(const QStringList &arguments, int index);
// Handles "-unsync" or "-remove", whichever comes first (letter case does
// not count); true and the exit code in exitCode when one did.
bool handleUninstallerArguments(const QStringList &arguments, const ClientWindows &windows, int &exitCode);
// The first run of this account on this PC: the "install" event, and
// "FirstRun" and "AppPath" saved.
void recordFirstRun();
// A later start: hands arguments (or "-dual" without any) to the first
// instance at the address it published in lock, also when that instance
// was started from another environment; when it cannot, says on standard
// error that a client already runs for this data folder. True when handed
// over.
bool forwardToFirstInstance(InvokeThread &invoke, const platform::SingleInstanceLock &lock,
                            const QStringList &arguments);
// Whether arguments hold "-close" (letter case does not count).
bool hasCloseArgument(const QStringList &arguments);
