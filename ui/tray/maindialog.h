#pragma once

#include "ui/tray/traycontextmgr.h"

#include <QDialog>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class QLabel;
class QPushButton;
class SyncSelectDialog;
class TrayView;
class TrayViewControl;

// The client's main window. It is never shown: it owns the tray icon and the
// tray controller, and takes four requests from elsewhere: a double click on
// the icon, a second start of the program, the forwarded "-env" command and
// the engine's demand for a sync direction (and its withdrawal once the
// sync folder is back). One exists while the client runs.
//
// It also lends the start-up controller to the toasts' links (the updater
// and the renewed sign-in) and to the unsync popup while it lives.
class MainDialog : public QDialog
{
    Q_OBJECT
public:
    // control is not owned and must outlive the window. Without a view the
    // window makes its own QSystemTrayIcon.
    explicit MainDialog(TrayViewControl *control, TrayView *view = nullptr, QWidget *parent = nullptr);
    ~MainDialog() override;

    TrayContextMgr *contextMgr() { return &m_contextMgr; }
    TrayView *trayView() const { return m_view; }
    SyncSelectDialog *syncSelectDialog() const;

    // Without a notification area the window stands in for the icon: it
    // shows the state and opens the tray menu (pause, settings, exit ...).
    // The start says so once, and a second start of the program brings the
    // window back.
    bool standsInForTray() const { return m_menuButton != nullptr; }
    QPushButton *menuButton() const { return m_menuButton; }
    QLabel *stateLabel() const { return m_stateLabel; }
    void showStandIn();

Q_SIGNALS:
    void SyncToServer();
    void SyncFromServer();

public Q_SLOTS:
    void onTrayEvent(QSystemTrayIcon::ActivationReason reason);
    void onShowEnv();
    void onShowDuplicateToast();
    void onShowSyncSelectDlg();
    void onSyncSelectWithdrawn();

private:
    class Links;
    void setupForm();
    void openSyncFolder();
    void standInForTray();

    std::unique_ptr<TrayView> m_ownView;
    TrayView *m_view = nullptr;
    TrayViewControl *m_control = nullptr;
    std::unique_ptr<Links> m_links;
    TrayContextMgr m_contextMgr;
    // The direction dialog while it is open; it frees itself when answered
    // or withdrawn.
    QPointer<SyncSelectDialog> m_syncSelectDlg;
    // Made only when there is no notification area; children of the window.
    QPushButton *m_menuButton = nullptr;
    QLabel *m_stateLabel = nullptr;
};
