// The client's entry with recording windows: "-unsync" is answered by the
// environment variable TAVO_TEST_CONFIRM ("1" confirms), and the main window
// writes one line to standard output when it is made ("window") and for each
// signal of the forwarding thread ("showEnv", "showDuplicateToast").
// TAVO_TEST_SLOW_START=<ms> makes the start-up wait that long in an event
// loop of its own after the window is made, as a slow sign-in does.
#include "control/clientmain.h"
#include "control/invokethread.h"

#include <QEventLoop>
#include <QTimer>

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
        const int slowStartMs = qEnvironmentVariableIntValue("TAVO_TEST_SLOW_START");
        if (slowStartMs > 0) {
            QEventLoop loop;
            QTimer::singleShot(slowStartMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return window;
    };
    return clientMain(argc, argv, windows);
}
