#pragma once

#include "common/imagebutton.h"
#include "ui/setup/elidedpathfield.h"
#include "ui/setup/envhelpballoon.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "ui/tray/dialogframe.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

// The general tab of the settings dialog ("일반 설정"): the account id, the
// PC name the service knows, the sync folder's name and place (with a picker
// for a new place), and the switches for start with the session, IP security
// and notifications. It writes nothing itself: the dialog's save reads it
// through the accessors and does the changes. GUI thread only.
class EnvCommon : public QWidget
{
    Q_OBJECT
public:
    explicit EnvCommon(QWidget *parent = nullptr);
    ~EnvCommon() override;

    void loadSettings();
    void closeUnSyncPopup();

    bool isAutoRun() const { return check_AutoStart.isChecked(); }
    bool isIPSecurity() const { return check_IPSecurity.isChecked(); }
    bool isShowNotification() const { return check_ShowNotification.isChecked(); }
    QString pcName() const { return lineEdit_PCName.text(); }
    QString syncPath() const { return lineEdit_syncpath.text(); }
    QString folderName() const { return lineEdit_foldername.text(); }
    QString newSyncPath() const { return m_newSyncPath; }

    // For tests and screenshots.
    QLineEdit *pcNameEdit() { return &lineEdit_PCName; }
    QLineEdit *folderNameEdit() { return &lineEdit_foldername; }
    QLineEdit *syncPathEdit() { return &lineEdit_syncpath; }
    QCheckBox *autoStartBox() { return &check_AutoStart; }
    QCheckBox *ipSecurityBox() { return &check_IPSecurity; }
    QCheckBox *notificationBox() { return &check_ShowNotification; }
    QLabel *idLabel() { return &label_id; }
    QLabel *helpIcon() { return &label_tooltip; }
    QLabel *helpPopup() { return m_helpBalloon.popup(); }
    ImageButton *unSyncButton() { return &m_unSyncButton; }
    ImageButton *changePathButton() { return &m_changePathButton; }
    UnSyncPopupDlg *unSyncPopup() const { return m_unSyncPopup; }
    UserNotiDialog *lastMessage() const { return m_notiDialog; }

    // The id as the label shows it in a label s pixels wide whose 'x' is w
    // pixels wide.
    static QString shortenedId(const QString &id, int labelWidth, int charWidth);

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void envClose();

public Q_SLOTS:
    void onChangepathButtonClicked();
    void onUnSyncButtonClicked();
    void onRootFolderNameChanged(const QString &name);
    void onEnvClose();
    void onUnSyncClose();

private:
    void setupForm();
    void showMessage(int kind);

    QLabel label_1;
    QLabel label_id;
    QLabel label_2;
    QLineEdit lineEdit_PCName;
    QLabel label_10;
    QLabel label_3;
    QLabel label_6;
    QLineEdit lineEdit_foldername;
    QLabel label_7;
    // A long place is cut in its middle: the folder's own name stays seen.
    ElidedPathField lineEdit_syncpath;
    QLabel label_11;
    QLabel label_4;
    QCheckBox check_AutoStart;
    QCheckBox check_IPSecurity;
    QLabel label_tooltip;
    QLabel label_12;
    QLabel label_5;
    QCheckBox check_ShowNotification;

    ImageButton m_unSyncButton;
    ImageButton m_changePathButton;
    EnvHelpBalloon m_helpBalloon{&label_tooltip};
    QPointer<UnSyncPopupDlg> m_unSyncPopup;
    QPointer<UserNotiDialog> m_notiDialog;
    QString m_syncPath;
    QString m_newSyncPath;
};
