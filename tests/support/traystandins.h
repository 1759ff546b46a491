#pragma once

#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"

#include <QIcon>
#include <QString>
#include <QStringList>

class QMenu;

// Stands in for the start-up controller behind the tray: a state the test
// sets, and a record of every command the tray gives ("start(1)",
// "stop(1)", "setState(8)", ...). Stop, pause and the network wait move the
// state as the controller would.
class ScriptedControl : public TrayViewControl
{
public:
    int current = NotSetUp;
    QStringList calls;

    int state() const override { return current; }
    void start(bool checkUpdate) override { calls << QStringLiteral("start(%1)").arg(checkUpdate); }
    void stop(bool refresh) override
    {
        calls << QStringLiteral("stop(%1)").arg(refresh);
        current = Stopped;
    }
    void pause() override
    {
        calls << QStringLiteral("pause");
        current = Paused;
    }
    void waitForNetwork() override
    {
        calls << QStringLiteral("waitForNetwork");
        current = WaitingForNetwork;
    }
    void setState(int state) override
    {
        calls << QStringLiteral("setState(%1)").arg(state);
        current = state;
    }
    void unsync(bool clear) override { calls << QStringLiteral("unsync(%1)").arg(clear); }
    void requestFullSync() override { calls << QStringLiteral("requestFullSync"); }
    bool runUpdater() override { return false; }
    void syncToServer() override { calls << QStringLiteral("syncToServer"); }
    void syncFromServer() override { calls << QStringLiteral("syncFromServer"); }
    void showWizard() override { calls << QStringLiteral("showWizard"); }
    void showAuth(const QString &user) override { calls << QStringLiteral("showAuth(%1)").arg(user); }
};

// Records what the tray shows in the notification area.
class RecordingView : public TrayView
{
public:
    QIcon icon;
    QString tip;
    QMenu *menu = nullptr;
    bool visible = false;

    void setIcon(const QIcon &i) override { icon = i; }
    void setToolTip(const QString &text) override { tip = text; }
    QString toolTip() const override { return tip; }
    void setContextMenu(QMenu *m) override { menu = m; }
    void setVisible(bool v) override { visible = v; }
};

// A desktop without a notification area.
class HostlessView : public RecordingView
{
public:
    bool hostAvailable() const override { return false; }
    void setToolTip(const QString &text) override
    {
        RecordingView::setToolTip(text);
        Q_EMIT toolTipChanged(text);
    }
};
