#pragma once

#include <memory>

class ShellNotifyThread;
class SyncStartup;

// The process-wide hooks through which the lower layers of the client reach
// the higher ones, installed in one place by the program's entry:
// - the database check's click-log events go to the click log;
// - the proxy settings read the settings store and the stored proxy password;
// - shell-change notes go to a shell-notification thread owned here;
// - every new sync engine sends its progress to the start-up controller.
// Build it before the start-up controller and keep it until after the
// controller is gone (the scheduler hands the notice thread to its channel).
// The controller installs itself as the login session's start-up control.
class ClientHooks
{
public:
    ClientHooks();
    // Removes the shell-change hook and stops the notice thread.
    ~ClientHooks();
    ClientHooks(const ClientHooks &) = delete;
    ClientHooks &operator=(const ClientHooks &) = delete;

    // Hands the notice thread to the controller, for every scheduler it makes.
    void attach(SyncStartup *startup);

    ShellNotifyThread *shellNotifier() const { return notifier.get(); }

private:
    std::unique_ptr<ShellNotifyThread> notifier;
};
