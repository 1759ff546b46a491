// The client's entry with recording windows: "-unsync" is answered by the
// environment variable TAVO_TEST_CONFIRM ("1" confirms), and the main window
// writes one line to standard output when it is made ("window") and for each
// signal of the forwarding thread ("showEnv", "showDuplicateToast").
#include "control/clientmain.h"
#include "control/invokethread.h"

#include <cstdio>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    ClientWindows windows;
    windows.confirmUninstall = [] { return qgetenv("TAVO_TEST_CONFIRM") == "1"; };
    windows.createMainWindow = [](InvokeThread &invoke, SyncStartup &) {
        auto window = std::make_unique<QObject>();
        QObject::connect(&invoke, &InvokeThread::showEnv, window.get(), [] { say("showEnv"); });
        QObject::connect(&invoke, &InvokeThread::showDuplicateToast, window.get(), [] { say("showDuplicateToast"); });
        say("window");
        return window;
    };
    return clientMain(argc, argv, windows);
}
