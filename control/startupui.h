#pragma once

#include <QString>

#include <functional>
#include <utility>

// What the start-up controller opens of the setup wizard, which lives in a
// higher layer (ui/setup): the wizard registers these when it is built into
// the program, tests register recorders. Without them the controller only
// logs that it would have opened the wizard. GUI thread only.
struct StartupUi
{
    // The wizard for a new set-up, sign-in page first.
    std::function<void()> showWizard;
    // The wizard for a renewed sign-in of the account userId.
    std::function<void(const QString &userId)> showAuth;
};

inline StartupUi &startupUi()
{
    static StartupUi ui;
    return ui;
}

inline void setStartupUi(StartupUi ui)
{
    startupUi() = std::move(ui);
}
