#pragma once

// What the login session needs of the start-up controller, which lives in a
// higher subsystem: when the login server has dropped the session, the sync
// is stopped and started again, which logs in anew. The controller installs
// itself with TavoSession::setStartupControl; tests install a recorder.
class StartupControl
{
public:
    virtual ~StartupControl() = default;

    virtual void stop(bool refreshIcon) = 0;
    virtual void start(bool checkUpdate) = 0;
};
