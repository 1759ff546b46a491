#pragma once

#include "common/baseframe.h"
#include "ui/setup/syncwizarddialog.h"
#include "ui/setup/syncwizarddialog2.h"
#include "ui/setup/syncwizarddialog3.h"
#include "ui/tray/dialogframe.h"   // usernotidialog.h keeps a QPointer to it
#include "ui/tray/usernotidialog.h"

#include <QDialog>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QUrl>

#include <functional>


// The set-up wizard: one frameless window with the sign-in page (0), the
// PC-name and sync-folder page (1) and the finish page (2) on a stack. It
// signs the user in, checks whether this PC is registered for the account,
// registers it (account, device, folder) and starts the sync. The same
// window renews a sign-in that the server no longer accepts.
//
// At most one exists. instance() builds it on demand; closing its frame in
// any way frees it, and from the moment it closes instance() builds a fresh
// one. GUI thread only.
class SyncWizardBaseDialog : public QDialog
{
    Q_OBJECT
public:
    // What the wizard hands to the desktop and to the start-up controller.
    // The defaults open pages in the browser, the folder in the file manager
    // and start the sync through SyncStartup; tests install recorders.
    struct Actions
    {
        std::function<void(const QString &address)> openWithLogin;  // signed-in web page
        std::function<void(const QString &address)> openPage;       // plain web page
        std::function<void(const QUrl &folder)> openFolder;         // file manager
        std::function<QString(QWidget *parent, const QString &start)> browseForFolder;
        std::function<void()> startSync;                            // SyncStartup::start(true)
    };
    static Actions &actions();
    static void setActions(const Actions &replacement);   // empty members keep the defaults
    static void resetActions();

    // Makes the wizard the start-up controller's and the tray's way to the
    // set-up and the renewed sign-in.
    static void install();

    static SyncWizardBaseDialog *instance();
    // The open wizard, or null; never builds one.
    static SyncWizardBaseDialog *existing();
    ~SyncWizardBaseDialog() override;

    void showWizard();
    void showAuth(const QString &userId);
    int showPage(int index);
    void showResultMessage(int code);
    void completeSetup();
    void closeWizard();

    BaseFrame *frame() const { return m_frame.data(); }
    QStackedWidget *pageStack() { return &m_pageStack; }
    SyncWizardDialog *signInPage() { return &m_wizardPage1; }
    SyncWizardDialog2 *folderPage() { return &m_wizardPage2; }
    SyncWizardDialog3 *finishPage() { return &m_wizardPage3; }
    UserNotiDialog *lastMessage() const { return m_notiDlg; }
    int mode() const { return m_nMode; }
    QString authDiskId() const { return m_sAuthDiskId; }
    QString syncName() const { return m_sSyncName; }
    QString syncPath() const { return m_sSyncPath; }

    // Set by the folder page.
    void setSyncTarget(const QString &name, const QString &path);
    void setPendingTarget(const QString &name, const QString &path);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private Q_SLOTS:
    void showTopPage();
    void showRealNamePage();
    void gotoNetPage();

private:
    explicit SyncWizardBaseDialog(QWidget *parent = nullptr);
    void setupForm();
    // The account check after a sign-in: 0 when it went on, else the failed
    // request's status (-1 when none arrived).
    int checkAccount();
    void renewSignIn();
    // Closes the frame and starts the sync once the frame is gone.
    void closeWizardThenStart();
    void useDefaults(QString &name, QString &path) const;
    // Leaves the wizard: it is no longer the one instance() hands out.
    void detach();

    QPointer<BaseFrame> m_frame;
    QStackedWidget m_pageStack;
    SyncWizardDialog m_wizardPage1;
    SyncWizardDialog2 m_wizardPage2;
    SyncWizardDialog3 m_wizardPage3;
    QString m_sSyncName;
    QString m_sSyncPath;
    QPointer<UserNotiDialog> m_notiDlg;
    int m_nMode = 0;
    QString m_sAuthId;
    QString m_sAuthDiskId;
    QString m_sPendingName;
    QString m_sPendingPath;
    bool m_startPending = false;   // completeSetup done: closeWizard starts the sync
};
