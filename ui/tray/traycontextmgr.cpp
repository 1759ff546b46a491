/*
 * Builds and runs the tray's context menu, and turns the tray's menu commands into calls on the
 * controller, the session, the config store and the sync database. The menu is cleared and
 * refilled on each aboutToShow from the controller's current state, reusing one fixed set of
 * actions owned by the main window. A recent-files submenu is rebuilt on each opening. Settings
 * commands go through the registered TraySettingsUi callbacks. Most commands log a click first,
 * and pausing, resuming and exiting report this PC's device status to the server. The controller's
 * signals are wired to this object's slots once, at construction.
 */
#include "ui/tray/traycontextmgr.h"

#include "common/shellintegration.h"
#include "common/utility.h"
#include "service/ostralog.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "ui/tray/aboutdialog.h"
#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <utility>

namespace {

// Keeps the tray menu inside the screen's work area. The toolkit places the
// menu once, by the size it has then; the menu is filled as it opens and
// its usage line is rewritten a moment later, and a wider or taller menu
// grows from its top left corner past the screen's edge. Each time the
// shown menu changes size it is moved back inside.
class MenuOnScreen : public QObject
{
public:
    // Parented to the menu, so the filter is destroyed with the menu it watches.
    explicit MenuOnScreen(QMenu *menu)
        : QObject(menu)
        , menu(menu)
    {
        menu->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show catches the first placement and Resize each later growth. A resize while the menu
        // is hidden is ignored, because the next Show checks again.
        if (watched == menu && (event->type() == QEvent::Show || event->type() == QEvent::Resize)
            && menu->isVisible())
            keepInside();
        // The event is never swallowed, so the menu still shows and resizes normally.
        return QObject::eventFilter(watched, event);
    }

private:
    void keepInside()
    {
        // The screen under the menu's centre comes first. The menu's own screen is used when the
        // centre lies off every screen.
        QScreen *screen = QGuiApplication::screenAt(menu->geometry().center());
        if (!screen)
            screen = menu->screen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        QRect place = menu->geometry();
        // A menu already inside the area is not moved.
        if (area.contains(place))
            return;
        // Right and bottom are clamped before left and top, so a menu larger than the area ends up
        // at the area's top left. Example: the area spans x 0 to 1919 and a 300-wide menu sits at
        // x 1800, so its right edge is 2099. moveRight(1919) puts its left edge at 1620.
        if (place.right() > area.right())
            place.moveRight(area.right());
        if (place.left() < area.left())
            place.moveLeft(area.left());
        if (place.bottom() > area.bottom())
            place.moveBottom(area.bottom());
        if (place.top() < area.top())
            place.moveTop(area.top());
        // Only the position changes; the size is kept.
        menu->move(place.topLeft());
    }

    QMenu *menu;
};

// Looks up a ConfigStore value by a Latin-1 key name. Both ConfigKey constants and literal names
// such as "SyncState" pass through here.
QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

// Syncing, Synced and Error count as running: they get the usage refresh and enabled sync
// commands. Paused, NotSetUp and any other state do not.
bool isSyncRunning(int state)
{
    return state == TrayViewControl::Syncing || state == TrayViewControl::Synced || state == TrayViewControl::Error;
}

// A page of the service's own web host.
QString webPage(const char *path)
{
    // Plain concatenation of the root URL setting and path, with no separator added.
    return setting(ConfigKey::WebRootUrl) + QString::fromLatin1(path);
}

} // namespace

// A function-local static, made on first use, holds the one set of callbacks shared by the whole
// program.
TraySettingsUi &traySettingsUi()
{
    static TraySettingsUi ui;
    return ui;
}

// Replaces all three callbacks at once. An empty member makes the tray skip or only log that step.
void setTraySettingsUi(TraySettingsUi ui)
{
    traySettingsUi() = std::move(ui);
}

// Made with no QObject parent, so it lives until it is deleted explicitly.
TrayContextMgr::TrayContextMgr(TrayViewControl *control, QWidget *parentWidget)
    : QObject(nullptr)
    , m_parentWidget(parentWidget)
    , m_control(control)
{
    registerSyncResultTypes();
    createMenu();
    // Once started, the timer calls onTrayAnimation every half second.
    m_animTimer.setInterval(500);
    connect(&m_animTimer, &QTimer::timeout, this, &TrayContextMgr::onTrayAnimation);
}

// The fixed actions belong to the main window; the recent-files submenu and
// its entries to the main window as well, so both go with it.
TrayContextMgr::~TrayContextMgr()
{
    // Closes any open unsync popup first. The menu has no parent, so it is deleted by hand.
    closeUnsyncPopup();
    delete m_menu;
}

QMenu *TrayContextMgr::recentMenu() const
{
    return m_recentMenu;
}

UnSyncPopupDlg *TrayContextMgr::unsyncPopup() const
{
    return m_unsyncPopup;
}

// Only makes the action; the menu receives it at each rebuild. The main window parents it, which
// is why QMenu::clear leaves it alive.
QAction *TrayContextMgr::addAction(const QString &text, bool enabled)
{
    auto *action = new QAction(text, m_parentWidget);
    action->setEnabled(enabled);
    return action;
}

void TrayContextMgr::createMenu()
{
    // No parent widget: the destructor deletes it.
    m_menu = new QMenu();
    // The helper is parented to the menu, so no pointer to it needs keeping.
    new MenuOnScreen(m_menu);
    // Fires just before each opening, so the contents always follow the current state.
    connect(m_menu, &QMenu::aboutToShow, this, &TrayContextMgr::onCreateDynamicMenu);

    // The informational lines are disabled so they show but cannot be clicked.
    m_usageAction = addAction(QStringLiteral("사용량 불러오는 중..."), false);
    m_shortageAction = addAction(QStringLiteral("xGB부족, n개 파일 싱크 대기중"), false);
    m_offlineAction = addAction(QStringLiteral("인터넷이 연결되지 않았습니다."), false);
    m_webAction = addAction(QStringLiteral("웹 Tavo vado 가기"), true);
    m_helpAction = addAction(QStringLiteral("이용안내"), true);
    m_settingsAction = addAction(QStringLiteral("환경설정"), true);
    m_unsyncAction = addAction(QStringLiteral("싱크 해제"), true);
    m_openFolderAction = addAction(QStringLiteral("폴더 열기"), true);
    m_exitAction = addAction(QStringLiteral("끝내기"), true);
    m_syncSettingAction = addAction(QStringLiteral("싱크 설정하기"), true);
    m_aboutAction = addAction(QStringLiteral("프로그램 정보"), true);
    m_fullSyncAction = addAction(QStringLiteral("싱크 다시 하기"), true);
    m_pauseAction = addAction(QStringLiteral("싱크 일시 중지하기"), true);
    m_resumeAction = addAction(QStringLiteral("싱크 계속 하기"), true);

    connect(m_webAction, &QAction::triggered, this, &TrayContextMgr::onGotoWebBox);
    connect(m_helpAction, &QAction::triggered, this, &TrayContextMgr::onNoticeHelp);
    connect(m_settingsAction, &QAction::triggered, this, qOverload<>(&TrayContextMgr::onEnv));
    connect(m_unsyncAction, &QAction::triggered, this, &TrayContextMgr::onUnSync);
    connect(m_openFolderAction, &QAction::triggered, this, &TrayContextMgr::onOpenSyncFolder);
    connect(m_exitAction, &QAction::triggered, this, &TrayContextMgr::onExitApplication);
    connect(m_syncSettingAction, &QAction::triggered, this, &TrayContextMgr::onSyncSetting);
    connect(m_aboutAction, &QAction::triggered, this, &TrayContextMgr::onAbout);
    // The full pass is asked for first, then the click is logged.
    connect(m_fullSyncAction, &QAction::triggered, m_control, &TrayViewControl::requestFullSync);
    connect(m_fullSyncAction, &QAction::triggered, this, &TrayContextMgr::onRequestFullsync);
    connect(m_pauseAction, &QAction::triggered, this, &TrayContextMgr::onPauseSync);
    connect(m_resumeAction, &QAction::triggered, this, &TrayContextMgr::onResumeSync);

    TrayViewControl *c = m_control;
    connect(c, &TrayViewControl::syncStateChanged, this, &TrayContextMgr::onSyncStateChanged);
    connect(c, &TrayViewControl::syncResult, this, &TrayContextMgr::onSynced);
    // syncNotify is queued, so onNotification runs later from the event loop rather than inside
    // the emitter's call. The other signals use the default connection.
    connect(c, &TrayViewControl::syncNotify, this, &TrayContextMgr::onNotification, Qt::QueuedConnection);
    connect(c, &TrayViewControl::updateRequest, this, &TrayContextMgr::onUpdateNotificaiton);
    connect(c, &TrayViewControl::authRequest, this, &TrayContextMgr::onAuthRequested);
    connect(c, &TrayViewControl::unsyncRequest, this, &TrayContextMgr::onUnSyncedToast);
    connect(c, &TrayViewControl::serviceUnavailable, this, &TrayContextMgr::onServiceUnavailable);
    connect(c, &TrayViewControl::reset, this, &TrayContextMgr::onResetToast);
    connect(c, &TrayViewControl::progress, this, &TrayContextMgr::onSetTrayToolTip);
    connect(c, &TrayViewControl::showNotification, this, &TrayContextMgr::onShowNotification);
    connect(c, &TrayViewControl::checkProxyInfo, this, &TrayContextMgr::onCheckProxyInfo);
    connect(c, &TrayViewControl::dbDamaged, this, &TrayContextMgr::onDBDamaged);
    connect(c, &TrayViewControl::showCustomToast, this, &TrayContextMgr::onShowCustomToast);

    buildIcons();
}

void TrayContextMgr::onCreateDynamicMenu()
{
    // Guards against re-entry: an aboutToShow that arrives during a rebuild is dropped.
    if (m_bBuildingMenu)
        return;
    m_bBuildingMenu = true;
    const int state = m_control->state();

    // Before setup, only set-up, settings, web, about and exit are offered. There is no usage
    // line, no recent files and no sync commands.
    if (state == TrayViewControl::NotSetUp) {
        m_menu->clear();
        m_menu->addAction(m_syncSettingAction);
        m_menu->addAction(m_settingsAction);
        m_menu->addSeparator();
        m_menu->addAction(m_webAction);
        m_menu->addAction(m_aboutAction);
        m_menu->addAction(m_exitAction);
        m_bBuildingMenu = false;
        return;
    }

    const bool running = isSyncRunning(state);
    // When m_bUsageFresh is set, this opening only clears it and asks for no usage. Otherwise
    // onUsageInfo runs usageDelayMs (10 by default) after the menu opens, so the usage line can
    // change while the menu is shown.
    if (running) {
        if (m_bUsageFresh)
            m_bUsageFresh = false;
        else
            QTimer::singleShot(usageDelayMs, this, &TrayContextMgr::onUsageInfo);
    } else {
        // A stopped sync drops the flag, so the next running opening asks afresh.
        m_bUsageFresh = false;
    }

    // QMenu::clear deletes the separators it made; the fixed actions stay,
    // as they belong to the main window.
    m_menu->clear();
    m_menu->addAction(m_usageAction);
    // Paused shows resume in place of full pass and pause, so the two kinds never appear together.
    if (state == TrayViewControl::Paused) {
        m_menu->addAction(m_resumeAction);
    } else {
        m_menu->addAction(m_fullSyncAction);
        m_menu->addAction(m_pauseAction);
    }
    m_menu->addSeparator();
    m_menu->addAction(m_openFolderAction);
    m_menu->addAction(m_webAction);
    m_menu->addAction(m_helpAction);
    m_menu->addAction(m_aboutAction);
    m_menu->addAction(m_settingsAction);
    m_menu->addSeparator();
    m_menu->addAction(m_unsyncAction);
    m_menu->addAction(m_exitAction);

    // The shortage line goes above the usage line only while m_bShortage is set.
    if (m_bShortage)
        m_menu->insertAction(m_usageAction, m_shortageAction);
    else
        m_menu->removeAction(m_shortageAction);

    // The same action objects are reused, so enabling here undoes the disabling done at an earlier
    // stopped opening.
    if (running) {
        m_unsyncAction->setEnabled(true);
        m_fullSyncAction->setEnabled(true);
        m_pauseAction->setEnabled(true);
    } else {
        // Also removes the shortage line again and, while waiting for the network, adds the
        // offline line.
        disableSyncCommands();
    }
    // Paused is not running, so disableSyncCommands turned unsync off. It is turned back on so a
    // paused sync can still be disconnected.
    if (state == TrayViewControl::Paused)
        m_unsyncAction->setEnabled(true);

    // Runs last, since its submenu is placed relative to the web action, which must already be in
    // the menu.
    addRecentFiles();
    m_bBuildingMenu = false;
}

// The menu of a sync that does not run: no pause, unsync or full pass, no
// shortage line, and the no-internet line while the network is away.
void TrayContextMgr::disableSyncCommands()
{
    m_pauseAction->setEnabled(false);
    m_unsyncAction->setEnabled(false);
    m_fullSyncAction->setEnabled(false);
    m_menu->removeAction(m_shortageAction);
    m_menu->removeAction(m_offlineAction);
    // Example: WaitingForNetwork puts the offline line above the usage line. Any other stopped
    // state leaves it out.
    if (m_control->state() == TrayViewControl::WaitingForNetwork)
        m_menu->insertAction(m_usageAction, m_offlineAction);
}

// The submenu and its entries are made afresh at every opening and belong
// to the submenu, so deleting the previous one frees them all.
void TrayContextMgr::addRecentFiles()
{
    // m_recentMenu is a QPointer, so it is null when the submenu was already destroyed, and
    // deleting null does nothing.
    delete m_recentMenu;
    m_recentMenu = new QMenu(QStringLiteral("최근 변경된 파일"), m_parentWidget);

    QString diskId, syncId, root;
    // Without a signed-in user or a disk row, the new submenu stays empty and is never inserted.
    if (!diskUser(diskId, syncId, root))
        return;
    QStringList paths;
    // Up to 15 are requested and at most the first 10 are shown. A shorter list is shown whole.
    SyncDatabase::instance()->recentFiles(diskId, paths, 15);
    for (const QString &path : paths.mid(0, 10)) {
        // Keeps the text after the last '/'. With no '/', lastIndexOf gives -1 and the whole path
        // is kept. A path ending in '/' gives an empty name, so the full path is shown instead.
        QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (name.isEmpty())
            name = path;
        // A file name is shown as it is: '&' would otherwise mark a shortcut.
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        name.replace(QLatin1Char('\t'), QLatin1Char(' '));   // a tab would start a shortcut text
        auto *action = new QAction(name, m_recentMenu);
        // The root joined with the stored path rides on the action for onHistoryClicked.
        action->setData(joinPath(root, path));
        // The action belongs to the submenu, so the lambda's captured pointer lives exactly as
        // long as the entry.
        connect(action, &QAction::triggered, this, [this, action] { onHistoryClicked(action); });
        m_recentMenu->addAction(action);
    }
    auto *more = new QAction(QStringLiteral("히스토리 보기"), m_recentMenu);
    connect(more, &QAction::triggered, this, &TrayContextMgr::onMoreHistory);
    m_recentMenu->addAction(more);

    // The submenu and a separator go just before the web action, after the open-folder item.
    m_menu->insertMenu(m_webAction, m_recentMenu);
    m_menu->insertSeparator(m_webAction);
}

bool TrayContextMgr::diskUser(QString &diskId, QString &syncId, QString &path) const
{
    // Without a signed-in user, the database is not queried at all.
    const QString user = TavoSession::instance()->userId();
    if (user.isEmpty())
        return false;
    QString histId, status;
    // The history id and status are read and then dropped. The result only tells whether a row was
    // found.
    return SyncDatabase::instance()->getDiskUser(user, diskId, syncId, histId, status, path);
}

void TrayContextMgr::sendClick(const QString &value)
{
    // Tag and values are fixed words; no install id goes with them.
    OstraLog::instance()->send(OstraLog::clickAddress() + QStringLiteral("tray=") + value
                                   + QStringLiteral("&nil_no=1.1.0.45"),
                               true);
}

void TrayContextMgr::openFolder(const QString &path)
{
    // The folder's shell icon is updated before the folder is opened with the desktop's default
    // handler.
    setFolderIcon(path, 2);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TrayContextMgr::reportDevice(const QString &status, const QString &onlyIfStatus)
{
    QString diskId, syncId, path;
    if (!diskUser(diskId, syncId, path))
        return;
    SyncProtocol protocol;
    QVariantMap answer;
    // Nothing is sent when the device info request fails.
    if (!protocol.deviceInfo(syncId, answer))
        return;
    // Example: onExitApplication passes Y with onlyIfStatus P, so the update goes out only when
    // the server's status is "p" or "P". Any other status leaves the device as it is.
    if (!onlyIfStatus.isEmpty()
        && answer.value(QStringLiteral("status")).toString().compare(onlyIfStatus, Qt::CaseInsensitive) != 0)
        return;
    // The server hands the name back percent-encoded; deviceUpdate encodes
    // it again, so it goes out decoded (a plain name passes unchanged).
    const QString name = QUrl::fromPercentEncoding(answer.value(QStringLiteral("name")).toString().toUtf8());
    // The reply map is reused for deviceUpdate's answer, so it is emptied first.
    answer.clear();
    protocol.deviceUpdate(syncId, name, status, answer);
}

void TrayContextMgr::closeUnsyncPopup()
{
    // The popup's frame frees it once closed.
    if (m_unsyncPopup)
        m_unsyncPopup->closeDialog();
    // Cleared even when no popup was open.
    m_unsyncPopup = nullptr;
}

void TrayContextMgr::onGotoWebBox()
{
    sendClick(QStringLiteral("web"));
    const QString page = webPage("/disk/Index.tavo");
    // When SyncState reads "false", the page opens plainly in the browser; otherwise it opens
    // through the session's cookie login.
    if (setting("SyncState") == QLatin1String("false"))
        openInBrowser(page);
    else
        TavoSession::instance()->openWithCookieLogin(page);
}

void TrayContextMgr::onNoticeHelp()
{
    sendClick(QStringLiteral("help"));
    openInBrowser(webPage("/disk/popup/help/info.tavo"));
}

void TrayContextMgr::onEnv()
{
    // The argument-less slot serves the menu action, so it always logs the click.
    onEnv(true);
}

void TrayContextMgr::onEnv(bool bFromTray)
{
    if (bFromTray)
        sendClick(QStringLiteral("setting"));
    closeUnsyncPopup();
    // The dialog is told whether the current state counts as running.
    if (traySettingsUi().show)
        traySettingsUi().show(isSyncRunning(m_control->state()));
    else
        qWarning("tray: no settings dialog to show");
}

void TrayContextMgr::onUnSync()
{
    sendClick(QStringLiteral("unsync"));
    closeUnsyncPopup();
    // The settings dialog's own unsync popup and the dialog itself are put away first, so only
    // this popup stays on screen.
    if (traySettingsUi().hideForUnsync)
        traySettingsUi().hideForUnsync();
    m_unsyncPopup = new UnSyncPopupDlg();
    // On envClose, the settings dialog is closed through its callback, which is skipped when none
    // is registered.
    connect(m_unsyncPopup, &UnSyncPopupDlg::envClose, this, [] {
        if (traySettingsUi().close)
            traySettingsUi().close();
    });
    connect(m_unsyncPopup, &UnSyncPopupDlg::unSynced, this, &TrayContextMgr::onUnSynced);
    // Clearing the pointer here keeps a later closeUnsyncPopup from reaching a dialog that has
    // already closed.
    connect(m_unsyncPopup, &UnSyncPopupDlg::closed, this, &TrayContextMgr::onUnSyncDlgClosed);
    m_unsyncPopup->showDialog();
}

void TrayContextMgr::onUnSynced()
{
    showLook(IconUnknown, QStringLiteral("\n싱크가 연결되지 않았습니다."));
}

void TrayContextMgr::onUnSyncDlgClosed()
{
    m_unsyncPopup = nullptr;
}

void TrayContextMgr::onOpenSyncFolder()
{
    sendClick(QStringLiteral("open"));
    QString diskId, syncId, path;
    // Without a disk row nothing opens, although the click was already logged.
    if (diskUser(diskId, syncId, path))
        openFolder(path);
}

void TrayContextMgr::onHistoryClicked(QObject *pObj)
{
    sendClick(QStringLiteral("new"));
    // The slot takes a QObject; anything that is not an action is ignored after the click is
    // logged.
    auto *action = qobject_cast<QAction *>(pObj);
    if (!action)
        return;
    // A local path, never a URL or a command: fromLocalFile keeps a name
    // that looks like an address a file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(action->data().toString()));
}

void TrayContextMgr::onMoreHistory()
{
    TavoSession::instance()->openWithCookieLogin(webPage("/disk/Index.tavo#ViewHistoryListCmd"));
}

void TrayContextMgr::onSyncSetting()
{
    const QString user = TavoSession::instance()->userId();
    // The wizard shows when SyncState reads "false" or nobody is signed in. Otherwise
    // authorization opens for the signed-in user.
    if (setting("SyncState") == QLatin1String("false") || user.isEmpty())
        m_control->showWizard();
    else
        m_control->showAuth(user);
}

void TrayContextMgr::onAbout()
{
    sendClick(QStringLiteral("info"));
    AboutDialog::instance()->showDialog();
}

void TrayContextMgr::onRequestFullsync()
{
    sendClick(QStringLiteral("fullsync"));
}

void TrayContextMgr::onPauseSync()
{
    // The sync pauses locally first, then the server is told P, then the pause look is shown.
    m_control->pause();
    reportDevice(QStringLiteral("P"), QString());
    showLook(IconPause, QStringLiteral("\n싱크가 일시 중지되었습니다."));
}

void TrayContextMgr::onResumeSync()
{
    // The server is told Y before the local sync restarts, the reverse of the order used when
    // pausing.
    reportDevice(QStringLiteral("Y"), QString());
    m_control->start(true);
}

void TrayContextMgr::onExitApplication()
{
    sendClick(QStringLiteral("end"));
    // The settings dialog is closed before the device report and the quit.
    if (traySettingsUi().close)
        traySettingsUi().close();
    // A paused PC must not stay paused on the server once the program ends.
    reportDevice(QStringLiteral("Y"), QStringLiteral("P"));
    QCoreApplication::quit();
}
