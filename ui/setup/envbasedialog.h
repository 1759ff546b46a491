#pragma once

#include "ui/setup/envadvance.h"
#include "ui/setup/envcommon.h"
#include "ui/setup/envproxy.h"
#include "ui/setup/envsavesteps.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QTabWidget>

// The settings window ("환경설정"): the general, advanced and proxy tabs
// with "저장" and "취소" in one frameless, application-modal frame. At most
// one exists: instance() builds it on demand; cancel, the close cross and
// closeDialog() free it, a successful save and Escape only hide it.
//
// The save reads the three tabs, refuses bad input with a message, writes
// the settings and the autostart entry, renames the PC on the service,
// renames or moves the sync folder (the sync stopped meanwhile) and tries
// a changed proxy against the web site's test page. GUI thread only.
class EnvBaseDialog : public QDialog
{
    Q_OBJECT
public:
    static EnvBaseDialog *instance();
    // The open dialog, or null; never builds one.
    static EnvBaseDialog *existing();
    ~EnvBaseDialog() override;

    void showDialog();
    void closeDialog();
    void closeUnSyncPopup();
    void loadSettings();
    bool saveSettings();
    void setAutoRun(bool on);
    bool isProxyChanged();

    // Set by the tray before showDialog(): a sync runs (states 5, 6, 7), so
    // the general and advanced tabs can be used.
    bool m_syncActive = false;

    // Limits; tests shorten them.
    int proxyTestMs = 30000;
    int removeRetryPauseMs = 1000;

    // The address of the connectivity test page on the web site.
    static QString proxyTestUrl();

    // For tests and screenshots.
    DialogFrame *frame() const { return m_frame; }
    QTabWidget *tabWidget() { return &m_tabWidget; }
    EnvCommon *commonTab() { return &m_commonTab; }
    EnvAdvance *advanceTab() { return &m_advanceTab; }
    EnvProxy *proxyTab() { return &m_proxyTab; }
    ImageButton *saveButton() const { return m_saveButton; }
    ImageButton *cancelButton() const { return m_cancelButton; }
    UserNotiDialog *lastMessage() const { return m_steps.lastMessage(); }
    MoveSyncFolderDlg *moveDialog() const { return m_steps.moveDialog(); }
    QString syncPathBeforeSave() const { return m_steps.syncPath; }

public Q_SLOTS:
    void onCancelButtonClicked();
    void onSaveButtonClicked();
    void onBaseclosed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    explicit EnvBaseDialog(QWidget *parent = nullptr);
    void setupForm();
    bool saveSyncFolder();
    bool runProxyTest();

    QPointer<DialogFrame> m_frame;
    ImageButton *m_saveButton = nullptr;     // children of m_frame
    ImageButton *m_cancelButton = nullptr;
    QHBoxLayout m_layout;
    QTabWidget m_tabWidget;
    EnvCommon m_commonTab;
    EnvAdvance m_advanceTab;
    EnvProxy m_proxyTab;
    EnvSaveSteps m_steps;
};
