#pragma once

#include "ui/setup/elidedpathfield.h"

#include "common/imagebutton.h"
#include "ui/setup/envhelpballoon.h"
#include "ui/setup/envsavesteps.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/unsyncpopupdlg.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

// The settings on one page: the account's address, the PC name, the sync
// folder's place (with a picker), the switches for start with the session,
// IP security and notifications, and the unsync button. No menu opens it;
// it is a complete window all the same. At most one exists: instance()
// builds it on demand, closing its frame frees it. GUI thread only.
class EnvDialog : public QDialog
{
    Q_OBJECT
public:
    static EnvDialog *instance();
    static EnvDialog *existing();
    ~EnvDialog() override;

    void showDialog();
    void closeDialog();
    void closeUnSyncPopup();
    void loadSettings();
    bool saveSettings();
    void setAutoRun(bool on);

    // The domain of the account's mail address shown beside the id.
    static QString mailDomain;
    int removeRetryPauseMs = 1000;   // tests shorten it

    // For tests and screenshots.
    DialogFrame *frame() const { return m_frame; }
    QLineEdit *pcNameEdit() { return &lineEdit_PCName; }
    QLineEdit *syncPathEdit() { return &lineEdit_syncpath; }
    QCheckBox *autoStartBox() { return &check_AutoStart; }
    QCheckBox *ipSecurityBox() { return &check_IPSecurity; }
    QCheckBox *notificationBox() { return &check_ShowNotification; }
    QLabel *idLabel() { return &label_id; }
    QLabel *helpIcon() { return &label_tooltip; }
    QLabel *helpPopup() { return m_helpBalloon.popup(); }
    ImageButton *saveButton() { return &btnSave; }
    ImageButton *cancelButton() { return &btnCancel; }
    ImageButton *changePathButton() { return &btnChangePath; }
    UserNotiDialog *lastMessage() const { return m_steps.lastMessage(); }
    MoveSyncFolderDlg *moveDialog() const { return m_steps.moveDialog(); }
    QString newSyncPath() const { return m_newSyncPath; }

public Q_SLOTS:
    void onEnvClose();
    void onUnSyncClose();

private Q_SLOTS:
    void onCancelButtonClicked();
    void onChangepathButtonClicked();
    void onUnSyncButtonClicked();
    void onSaveButtonClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    explicit EnvDialog(QWidget *parent = nullptr);
    void setupForm();

    QLabel label_3;
    QLabel label_id;
    QLabel label_5;
    QLineEdit lineEdit_PCName;
    QLabel label_6;
    ElidedPathField lineEdit_syncpath;
    QLabel label;
    QLabel label_7;
    QCheckBox check_AutoStart;
    QCheckBox check_IPSecurity;
    QLabel label_tooltip;
    QLabel label_2;
    QLabel label_8;
    QCheckBox check_ShowNotification;

    QPointer<DialogFrame> m_frame;
    ImageButton btnUnSync;
    ImageButton btnChangePath;
    ImageButton btnSave;
    ImageButton btnCancel;
    EnvHelpBalloon m_helpBalloon{&label_tooltip};
    QString m_newSyncPath;
    QPointer<UnSyncPopupDlg> m_unSyncPopup;
    EnvSaveSteps m_steps;
};
