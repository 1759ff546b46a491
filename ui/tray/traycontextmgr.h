#pragma once

#include "sync/syncresult.h"
#include "ui/tray/toastwnd.h"

#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

class QAction;
class QMenu;
class QWidget;
class TrayView;
class TrayViewControl;
class UnSyncPopupDlg;

// What the tray opens of the settings dialog, which lives in a higher layer
// (ui/setup): the dialog registers these when it is built into the program,
// tests register recorders. Without them the tray only logs. GUI thread only.
struct TraySettingsUi
{
    // Shows the dialog (made on first use), told whether a sync runs, and
    // brings it to the front.
    std::function<void(bool syncActive)> show;
    // Closes the dialog's own unsync popup and hides the dialog.
    std::function<void()> hideForUnsync;
    // Closes the dialog (made first when there is none).
    std::function<void()> close;
};
TraySettingsUi &traySettingsUi();
void setTraySettingsUi(TraySettingsUi ui);

// The tray controller: the tray menu (rebuilt at every opening) and its
// commands, the icon, animation and tooltip of each sync state, the usage
// line, and the toasts and tooltips of pass results and server events. One
// exists, owned by MainDialog; it reaches the start-up controller through a
// TrayViewControl and shows itself through a TrayView. GUI thread only.
class TrayContextMgr : public QObject
{
    Q_OBJECT
public:
    enum Icon { IconGood, IconFailed, IconTransfer1, IconTransfer2, IconUnknown, IconPause };

    // parentWidget (the main window) owns the fixed menu actions.
    TrayContextMgr(TrayViewControl *control, QWidget *parentWidget);
    ~TrayContextMgr() override;

    QMenu *contextMenu() const { return m_menu; }
    // Stores the view and shows the current state on it at once.
    void setTrayIcon(TrayView *view);

    const QIcon &icon(Icon which) const;
    ToastWnd *toast() { return &m_toast; }
    QMenu *recentMenu() const;
    QTimer *animationTimer() { return &m_animTimer; }
    bool isShortage() const { return m_bShortage; }
    UnSyncPopupDlg *unsyncPopup() const;

    // "Tavo vado 1.1.0.45", the first line of every tooltip.
    static QString toolTipPrefix();
    static QString sizeText(quint64 bytes);
    static QString remainingTimeText(qint64 ms);

    // The delay of the usage request after the menu opened; tests may change it.
    int usageDelayMs = 10;

Q_SIGNALS:
    // Every toast the tray asks for, before the toast window's own filters
    // (notifications off, a repeat) decide whether it shows.
    void toastRequested(int id, const QString &arg1, const QString &arg2);

public Q_SLOTS:
    void onGotoWebBox();
    void onNoticeHelp();
    void onEnv(bool bFromTray);
    void onEnv();
    void onUnSync();
    void onOpenSyncFolder();
    void onExitApplication();
    void onCreateDynamicMenu();
    void onHistoryClicked(QObject *pObj);
    void onMoreHistory();
    void onSynced(SyncResult result);
    void onSyncSetting();
    void onNotification(QVariantMap history);
    void onUnSynced();
    void onUpdateNotificaiton();
    void onSyncStateChanged(int nState);
    void onAuthRequested();
    void onAbout();
    void onTrayAnimation();
    void onUnSyncedToast();
    void onServiceUnavailable(QDateTime startTime, QDateTime endTime, QString adminUrl);
    void onUnSyncDlgClosed();
    void onResetToast();
    void onSetTrayToolTip(int nType, QString sFullPath, qint64 nCurrentSize, qint64 nTotalSize, int nSpeed);
    void onShowNotification(QString sId, QString sUrl);
    void onPauseSync();
    void onResumeSync();
    void onCheckProxyInfo();
    void onRequestFullsync();
    void onDBDamaged();
    void onUsageInfo();
    void onShowCustomToast(QString sValue);

private:
    void createMenu();
    void buildIcons();
    QAction *addAction(const QString &text, bool enabled);
    void addRecentFiles();
    void disableSyncCommands();
    void showLook(Icon which, const QString &line);
    // The first frame, the words of a sync at work and the animation.
    void showSyncingLook();
    void setIcon(Icon which);
    void setToolTipLine(const QString &line);
    void showToast(int id, const QString &arg1 = QString(), const QString &arg2 = QString());
    // One pass's result: its toasts, then its code's look.
    void showResult(const SyncResult &result);
    void showResultLists(const SyncResult &result);
    void showResultCode(const SyncResult &result, bool notify);
    void closeUnsyncPopup();
    // The DISKUSER row of the signed-in user; false without one.
    bool diskUser(QString &diskId, QString &syncId, QString &path) const;
    // Reports this PC's device with status (after reading its name), only
    // when onlyIfStatus is empty or the server's status equals it.
    void reportDevice(const QString &status, const QString &onlyIfStatus);
    void sendClick(const QString &value);
    void openFolder(const QString &path);

    QMenu *m_menu = nullptr;
    QPointer<QMenu> m_recentMenu;
    QWidget *m_parentWidget = nullptr;
    QAction *m_usageAction = nullptr;
    QAction *m_shortageAction = nullptr;
    QAction *m_webAction = nullptr;
    QAction *m_helpAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_unsyncAction = nullptr;
    QAction *m_openFolderAction = nullptr;
    QAction *m_exitAction = nullptr;
    QAction *m_syncSettingAction = nullptr;
    QAction *m_offlineAction = nullptr;
    QAction *m_fullSyncAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_pauseAction = nullptr;
    QAction *m_resumeAction = nullptr;
    bool m_bShortage = false;
    ToastWnd m_toast;
    TrayView *m_trayIcon = nullptr;
    QIcon m_icons[6];
    QPointer<UnSyncPopupDlg> m_unsyncPopup;
    QTimer m_animTimer;
    bool m_bAnimFrame = false;
    bool m_bBuildingMenu = false;
    bool m_bUsageFresh = false;
    QString m_lastInUsePath;
    // The refusal for want of room the user was last told of (its files and
    // drives): its notice comes once, again only when the set changes.
    QString m_lastRoomRefusal;
    TrayViewControl *m_control = nullptr;
    // Results that arrived while one was being shown (its toast waits for
    // the stack's slide): shown after it, in order.
    QList<SyncResult> m_heldResults;
    bool m_bShowingResult = false;
};
