/*
 * Exercises TrayContextMgr, which builds the tray's context menu, sets its icon and tooltip, and
 * raises toasts, using Qt Test on top of a desktop signed in through the SignedInDesktop base.
 * Before each test, init builds a fresh tray over a ScriptedControl and a RecordingView. The test
 * then calls a slot or emits a controller signal and reads back several things: the menu texts,
 * the view's icon and tip, the controller's call log, the requests and clicks seen by the api
 * server, and the toastRequested spy. Data-driven cases pair a _data table of rows with a body
 * that fetches one row at a time. Shared state lives in the base class (api, catcher, syncFolder)
 * and in the ConfigStore and SyncDatabase singletons, so init resets each of these before a test
 * runs.
 */
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/signedindesktop.h"
#include "support/testenvironment.h"
#include "support/traystandins.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/notifytextwnd.h"
#include "ui/tray/toastwnd.h"
#include "ui/tray/toastid.h"
#include "ui/tray/traycontextmgr.h"
#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTextDocument>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>

namespace {

// The user signed in once for the whole case; the same name is written into the disk's row and is
// expected in the showAuth call.
const QString kUser = QStringLiteral("trayuser");
// The disk id that gets a row for kUser; server events carrying any other diskid must raise
// nothing.
const QString kDisk = QStringLiteral("disk-1");
// The device id the api reports, and the syncid a device event must carry to count as this PC.
const QString kDevice = QStringLiteral("dev-1");

// Flattens a menu into one string per action so a whole menu can be compared at once: "|" for a
// separator, the text plus " >" for a submenu, and the text in brackets when the action is
// disabled.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            texts << QStringLiteral("|");
        else if (action->menu())
            texts << action->text() + QStringLiteral(" >");
        else
            texts << (action->isEnabled() ? action->text() : QLatin1Char('[') + action->text() + QLatin1Char(']'));
    }
    return texts;
}

// Returns the first top-level action whose text matches exactly, or nullptr; callers dereference
// the result, so the entry must exist.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

using Toast = QPair<int, QStringList>;

} // namespace

// The fields are rebuilt before every test by init and released by cleanup, so no tray state
// carries over from one test to the next.
class TestTrayContextMgr : public QObject, private SignedInDesktop
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void menuPerState_data();
    void menuPerState();
    void menuWithShortageLine();
    void menuGuardAndUsageSkip();
    void recentFiles();
    void menuStaysOnScreen();
    void recentFilesWithoutRow();
    void pauseResumeExitReports_data();
    void pauseResumeExitReports();
    void commandsAndClicks();
    void settingsCloseUnsyncPopup();
    void stateLook_data();
    void stateLook();
    void animation();
    void progressTooltip_data();
    void progressTooltip();
    void sizeText_data();
    void sizeText();
    void remainingTimeText_data();
    void remainingTimeText();
    void usageLine_data();
    void usageLine();
    void syncedLists_data();
    void syncedLists();
    void syncedCodes_data();
    void syncedCodes();
    void refusedVersionSaysWhich_data();
    void refusedVersionSaysWhich();
    void fileInUseOnce();
    void roomNoticeOnce_data();
    void roomNoticeOnce();
    void resultDuringTheToastSlide_data();
    void resultDuringTheToastSlide();
    void notificationsOff();
    void serverEvents_data();
    void serverEvents();
    void deviceEvent_data();
    void deviceEvent();
    void maintenanceAndNotice();

private:
    // Builds parent, controller, view, tray and toast spy in that order; the spy exists before
    // setTrayIcon runs, so any toast raised from then on is counted.
    void makeTray();
    // Emits the menu's aboutToShow directly, which fills the menu the way a real opening would but
    // never puts it on screen.
    void open();
    // A SyncResult with only its code set; its file lists stay empty, so only the code decides the
    // tray's reaction.
    SyncResult result(int code) const;

    // Owner of the tray's QWidget parent; it is released last so the tray never outlives it.
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<ScriptedControl> control;
    std::unique_ptr<RecordingView> view;
    std::unique_ptr<TrayContextMgr> tray;
    // Records every toastRequested emission as (id, first text, second text); tests read ids from
    // index 0 and texts from 1 and 2.
    std::unique_ptr<QSignalSpy> toasts;
};

void TestTrayContextMgr::initTestCase()
{
    // One sign-in serves every test; a failure here stops the whole case, because every test needs
    // the api and syncFolder it sets up.
    QVERIFY(signIn(kUser, QStringLiteral("secret")));
}

void TestTrayContextMgr::cleanupTestCase()
{
    signOff();
}

void TestTrayContextMgr::init()
{
    // Deleting the disk first means the insert below always starts from a single row for kUser,
    // whatever an earlier test left behind.
    SyncDatabase::instance()->deleteDisk(kDisk);
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDisk, kUser, kDevice, syncFolder));
    // Status "Y" is the baseline device status; pauseResumeExitReports and deviceEvent overwrite
    // it per row. The name goes in encoded, and that test checks it comes back decoded once.
    api->setDevice({{"id", kDevice}, {"name", "%EB%82%B4%20PC"}, {"status", "Y"}});
    api->clearFailures();
    // Toasts on and the PC counted as set up; notificationsOff and commandsAndClicks switch these
    // off, and this reset stops that from leaking into later tests.
    ConfigStore::instance()->setValue(QStringLiteral("ShowNotification"), QStringLiteral("true"));
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    // catcher collects the URLs the tray asks to open; clearing it lets each test count only its
    // own openings.
    catcher.urls.clear();
    makeTray();
}

void TestTrayContextMgr::cleanup()
{
    // Teardown runs in the reverse order of makeTray, so each object goes before the objects it
    // was handed: the spy before the tray it watches, and the tray before its view, controller and
    // parent.
    toasts.reset();
    tray.reset();
    view.reset();
    control.reset();
    parent.reset();
}

void TestTrayContextMgr::makeTray()
{
    parent = std::make_unique<QWidget>();
    control = std::make_unique<ScriptedControl>();
    view = std::make_unique<RecordingView>();
    tray = std::make_unique<TrayContextMgr>(control.get(), parent.get());
    // A 60 s auto-hide keeps every raised toast in the window's items for the whole test; a zero
    // slide lets toasts appear at once, except where resultDuringTheToastSlide sets it back to
    // 400.
    tray->toast()->m_autoHideMs = 60000;
    tray->toast()->m_animationMs = 0;
    toasts = std::make_unique<QSignalSpy>(tray.get(), &TrayContextMgr::toastRequested);
    // The view is attached last; from here on, every icon and tooltip change lands in view->icon
    // and view->tip.
    tray->setTrayIcon(view.get());
}

void TestTrayContextMgr::open()
{
    Q_EMIT tray->contextMenu()->aboutToShow();
}

SyncResult TestTrayContextMgr::result(int code) const
{
    SyncResult r;
    r.setCode(code);
    return r;
}

// ---- the menu ----

void TestTrayContextMgr::menuPerState_data()
{
    // Each row gives a controller state and the whole expected menu in menuTexts form, with
    // bracketed entries disabled.
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("entries");
    // Entries shared by every set-up state from the first separator on; the row lambda puts the
    // state's own head before them and the unsync entry and the exit entry after them.
    const QString tail = QStringLiteral("|,폴더 열기,최근 변경된 파일 >,|,웹 Tavo vado 가기,이용안내,프로그램 정보,환경설정,|");
    auto row = [&](const char *name, int state, const QString &head, const QString &unsync) {
        QTest::newRow(name) << state << (head + QLatin1Char(',') + tail + QLatin1Char(',') + unsync + QStringLiteral(",끝내기")).split(QLatin1Char(','));
    };
    // State 0 has its own short menu: no usage line, recent files or unsync entry.
    QTest::newRow("0 not set up") << 0 << QStringLiteral("싱크 설정하기,환경설정,|,웹 Tavo vado 가기,프로그램 정보,끝내기").split(QLatin1Char(','));
    // States 1 to 4 disable every sync command and the unsync entry; state 4 adds a disabled
    // network line above the usage line.
    row("1 stopped", 1, QStringLiteral("[사용량 불러오는 중...],[싱크 다시 하기],[싱크 일시 중지하기]"), QStringLiteral("[싱크 해제]"));
    row("2 auth failed", 2, QStringLiteral("[사용량 불러오는 중...],[싱크 다시 하기],[싱크 일시 중지하기]"), QStringLiteral("[싱크 해제]"));
    row("3 restart pending", 3, QStringLiteral("[사용량 불러오는 중...],[싱크 다시 하기],[싱크 일시 중지하기]"), QStringLiteral("[싱크 해제]"));
    row("4 waiting for network", 4, QStringLiteral("[인터넷이 연결되지 않았습니다.],[사용량 불러오는 중...],[싱크 다시 하기],[싱크 일시 중지하기]"), QStringLiteral("[싱크 해제]"));
    // States 5 to 7 enable the full-pass, pause and unsync entries; the usage line stays disabled
    // in every row.
    row("5 syncing", 5, QStringLiteral("[사용량 불러오는 중...],싱크 다시 하기,싱크 일시 중지하기"), QStringLiteral("싱크 해제"));
    row("6 synced", 6, QStringLiteral("[사용량 불러오는 중...],싱크 다시 하기,싱크 일시 중지하기"), QStringLiteral("싱크 해제"));
    row("7 error", 7, QStringLiteral("[사용량 불러오는 중...],싱크 다시 하기,싱크 일시 중지하기"), QStringLiteral("싱크 해제"));
    // Paused swaps the full-pass and pause pair for a single resume entry.
    row("8 paused", 8, QStringLiteral("[사용량 불러오는 중...],싱크 계속 하기"), QStringLiteral("싱크 해제"));
}

void TestTrayContextMgr::menuPerState()
{
    QFETCH(int, state);
    QFETCH(QStringList, entries);
    control->current = state;
    // The delay is set after makeTray and before opening, so the usage request never fires and the
    // usage line keeps its loading text in every row.
    tray->usageDelayMs = 60000;   // the usage request is tested on its own
    open();
    QCOMPARE(menuTexts(tray->contextMenu()), entries);
    // Opening again must rebuild the menu from scratch rather than append a second copy of each
    // entry.
    open();   // a second opening builds the same menu
    QCOMPARE(menuTexts(tray->contextMenu()), entries);
}

void TestTrayContextMgr::menuWithShortageLine()
{
    control->current = TrayViewControl::Synced;
    tray->usageDelayMs = 60000;
    // A quota result marks a shortage; the menu's first line then repeats the quota toast's
    // template, disabled, above the usage line.
    tray->onSynced(result(SyncCode::QuotaExceeded));
    QVERIFY(tray->isShortage());
    open();
    const QStringList texts = menuTexts(tray->contextMenu());
    QCOMPARE(texts.value(0), QLatin1Char('[') + tray->toast()->textTemplate(ToastId::QuotaExceeded) + QLatin1Char(']'));
    QCOMPARE(texts.value(1), QStringLiteral("[사용량 불러오는 중...]"));
    // Not running: the shortage line goes.
    control->current = TrayViewControl::Stopped;
    open();
    QCOMPARE(menuTexts(tray->contextMenu()).value(0), QStringLiteral("[사용량 불러오는 중...]"));
    // The next result clears it.
    control->current = TrayViewControl::Synced;
    tray->onSynced(result(SyncCode::Ok));
    open();
    QCOMPARE(menuTexts(tray->contextMenu()).value(0), QStringLiteral("[사용량 불러오는 중...]"));
}

void TestTrayContextMgr::menuGuardAndUsageSkip()
{
    // 1288490189 / 1073741824 ≈ 1.2 and 53687091200 / 1073741824 = 50, which gives the expected
    // usage line of 50GB with 1.2GB used.
    api->setAccountValue(QStringLiteral("quota_info"), QVariantMap{{"used", 1288490189ull}, {"quota", 53687091200ull}});
    control->current = TrayViewControl::Synced;
    tray->usageDelayMs = 0;
    open();
    QTRY_COMPARE_WITH_TIMEOUT(menuTexts(tray->contextMenu()).value(0), QStringLiteral("[50GB 중 1.2GB 사용]"), 10000);
    QCOMPARE(api->requests("GET", QStringLiteral("/disk/api/0/account/info")).size(), 1);

    // A 401 answer restarts the sync and skips exactly one request.
    api->failNext("GET", QStringLiteral("/disk/api/0/account/info"), StandInReply::withStatus(401));
    // This opening's request gets the 401, so the request count rises to 2 and the controller gets
    // start(1).
    open();
    QTRY_VERIFY_WITH_TIMEOUT(control->calls.contains(QStringLiteral("start(1)")), 10000);
    QCOMPARE(api->requests("GET", QStringLiteral("/disk/api/0/account/info")).size(), 2);
    // The menu built again at once skips its request; the next opening asks.
    QTest::qWait(50);
    QCOMPARE(api->requests("GET", QStringLiteral("/disk/api/0/account/info")).size(), 2);
    open();
    // The skip covers only one build: the next opening asks again, which makes 3 requests.
    QTRY_COMPARE_WITH_TIMEOUT(api->requests("GET", QStringLiteral("/disk/api/0/account/info")).size(), 3, 10000);
}

void TestTrayContextMgr::recentFiles()
{
    control->current = TrayViewControl::Synced;
    tray->usageDelayMs = 60000;
    const QStringList names = {"<b>a&amp;b.txt", "docs/", "docs/report.txt"};
    // Twenty items in all: the first three get the listed names, including markup and a folder
    // path, and the rest get generated names.
    for (int i = 0; i < 20; ++i) {
        SyncItem item;
        item.name = i < names.size() ? names[i] : QStringLiteral("f%1.txt").arg(i);
        item.id = QStringLiteral("id%1").arg(i);
        item.parentId = QStringLiteral("root");
        item.status = 0;
        item.fullPath = i < names.size() ? names[i] : item.name;
        QVERIFY(SyncDatabase::instance()->insertItem(kDisk, item));
    }
    open();
    QMenu *recent = tray->recentMenu();
    QVERIFY(recent);
    const QList<QAction *> actions = recent->actions();
    // Only ten of the twenty files are listed, and a history entry follows them, which makes 11
    // actions.
    QCOMPARE(actions.size(), 11);
    QCOMPARE(actions.last()->text(), QStringLiteral("히스토리 보기"));
    QStringList shown;
    for (QAction *action : actions.mid(0, 10))
        shown << action->text();
    // Markup is shown as it is; '&' is doubled so it stays a character.
    QVERIFY2(shown.contains(QStringLiteral("<b>a&&amp;b.txt")), qPrintable(shown.join(QLatin1Char('|'))));
    QAction *markup = actions.at(shown.indexOf(QStringLiteral("<b>a&&amp;b.txt")));
    // The action keeps the local path under syncFolder with the name unescaped, so only the label
    // carries the doubled '&'.
    QCOMPARE(markup->data().toString(), syncFolder + QStringLiteral("/<b>a&amp;b.txt"));

    // Opening an entry opens the local file, never an address.
    markup->trigger();
    // Exactly one URL opened, and it is a file URL built from the action's path.
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first(), QUrl::fromLocalFile(markup->data().toString()));

    // The next opening frees the previous submenu and its entries.
    QPointer<QMenu> previous = recent;
    QPointer<QAction> entry = markup;
    open();
    QVERIFY(previous.isNull());
    QVERIFY(entry.isNull());
}

// The menu opens at the screen's right edge; its lines are filled as it
// opens and the usage line grows once the account answers: the menu stays
// inside the screen all the while.
void TestTrayContextMgr::menuStaysOnScreen()
{
    // 123456.5 GiB used of 999999 GiB makes a long usage line that widens the menu after it is
    // already showing.
    constexpr quint64 gib = 1024ull * 1024 * 1024;
    api->setAccountValue(QStringLiteral("quota_info"),
                         QVariantMap{{"used", 123456 * gib + gib / 2}, {"quota", 999999 * gib}});
    control->current = TrayViewControl::Synced;
    tray->usageDelayMs = 0;
    QMenu *menu = tray->contextMenu();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Where the still empty menu of a first opening would just fit.
    menu->popup(QPoint(area.right() - menu->sizeHint().width() + 1, area.top() + 40));
    QTRY_VERIFY(menu->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(menu->actions().value(0) && menu->actions().value(0)->text().contains(QStringLiteral("999999GB")),
                             10000);
    // Processing events lets any resize or move caused by the new text take effect before the
    // geometry is checked.
    QCoreApplication::processEvents();
    QVERIFY2(area.contains(menu->geometry()),
             qPrintable(QStringLiteral("the menu at %1,%2 %3x%4 leaves the screen")
                            .arg(menu->x()).arg(menu->y()).arg(menu->width()).arg(menu->height())));
    // Hiding the popup keeps a visible menu from reaching the next test.
    menu->hide();
}

void TestTrayContextMgr::recentFilesWithoutRow()
{
    // Clears the row init made, so the only row added below belongs to another user.
    SyncDatabase::instance()->deleteDisk(kDisk);
    QString diskId;
    control->current = TrayViewControl::Synced;
    tray->usageDelayMs = 60000;
    // A user without a row: no submenu.
    // The disk's row passes to another account: ours has none.
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDisk, QStringLiteral("someone"), kDevice, syncFolder));
    open();
    QVERIFY(!menuTexts(tray->contextMenu()).contains(QStringLiteral("최근 변경된 파일 >")));
}

// ---- commands ----

void TestTrayContextMgr::pauseResumeExitReports_data()
{
    // Rows: the slot to call, the device status the server holds beforehand, the status expected
    // to be reported, and the controller calls expected.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("serverStatus");
    QTest::addColumn<QString>("reported");   // empty: no update
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("pause") << "pause" << "Y" << "P" << QStringList{"pause"};
    QTest::newRow("resume") << "resume" << "P" << "Y" << QStringList{"start(1)"};
    // A lower-case "p" still counts as paused: exiting reports "Y" back, while exiting from an
    // active "Y" sends no update.
    QTest::newRow("exit while paused") << "exit" << "p" << "Y" << QStringList{};
    QTest::newRow("exit while active") << "exit" << "Y" << "" << QStringList{};
}

void TestTrayContextMgr::pauseResumeExitReports()
{
    QFETCH(QString, command);
    QFETCH(QString, serverStatus);
    QFETCH(QString, reported);
    QFETCH(QStringList, calls);
    api->setDevice({{"id", kDevice}, {"name", "%EB%82%B4%20PC"}, {"status", serverStatus}});
    // The count is taken before the slot runs, so only this slot's device updates are measured.
    const int before = api->requests("GET", QStringLiteral("/disk/api/0/device/update")).size();
    const int clicksBefore = api->clicks().size();
    // The spy on aboutToQuit is set up before onExitApplication runs.
    QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
    if (command == QLatin1String("pause"))
        tray->onPauseSync();
    else if (command == QLatin1String("resume"))
        tray->onResumeSync();
    else
        tray->onExitApplication();
    QCOMPARE(control->calls, calls);
    const QList<StandInRequest> updates = api->requests("GET", QStringLiteral("/disk/api/0/device/update"));
    // An empty reported status means no device update is sent; otherwise exactly one update goes
    // out and it carries both the new status and the decoded name.
    if (reported.isEmpty()) {
        QCOMPARE(updates.size(), before);
    } else {
        QCOMPARE(updates.size(), before + 1);
        QCOMPARE(api->device().value(QStringLiteral("status")).toString(), reported);
        // The name goes back decoded once, never encoded twice.
        QCOMPARE(api->device().value(QStringLiteral("name")).toString(), QStringLiteral("내 PC"));
    }
    if (command == QLatin1String("pause")) {
        // Pausing switches to the pause icon and its tooltip line and records no click; the other
        // commands' looks are checked elsewhere.
        QCOMPARE(view->icon.cacheKey(), tray->icon(TrayContextMgr::IconPause).cacheKey());
        QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n싱크가 일시 중지되었습니다."));
        QCOMPARE(api->clicks().size(), clicksBefore);
    }
    if (command == QLatin1String("exit")) {
        // Exit records one click whose t__nil_tray value is "end", parsed out of the fully decoded
        // query.
        QTRY_COMPARE(api->clicks().size(), clicksBefore + 1);
        QCOMPARE(api->clicks().last().toString(QUrl::FullyDecoded).section(QStringLiteral("t__nil_tray="), 1).section(QLatin1Char('&'), 0, 0), QStringLiteral("end"));
    }
}

void TestTrayContextMgr::commandsAndClicks()
{
    // One row per slot: the t__nil_tray value its click must carry, and the path under the api
    // origin it opens, or nullptr when no web page is expected.
    struct Step
    {
        void (TrayContextMgr::*slot)();
        const char *click;
        const char *url;
    };
    const QString web = api->origin();
    const Step steps[] = {
        {&TrayContextMgr::onNoticeHelp, "help", "/disk/popup/help/info.tavo"},
        {&TrayContextMgr::onOpenSyncFolder, "open", nullptr},
        {&TrayContextMgr::onRequestFullsync, "fullsync", nullptr},
    };
    for (const Step &step : steps) {
        catcher.urls.clear();
        // Counting before the call lets QTRY wait for exactly one new click, since clicks may
        // arrive asynchronously.
        const int before = api->clicks().size();
        (tray.get()->*step.slot)();
        QTRY_COMPARE(api->clicks().size(), before + 1);
        const QUrlQuery click = api->clicks().last();
        QCOMPARE(click.toString(QUrl::FullyDecoded).section(QStringLiteral("t__nil_tray="), 1).section(QLatin1Char('&'), 0, 0), QString::fromLatin1(step.click));
        // The click query must not carry a param1 key.
        QVERIFY2(!click.toString().contains(QStringLiteral("param1")), "no install id");
        if (step.url)
            QCOMPARE(catcher.urls.value(0), QUrl(web + QString::fromLatin1(step.url)));
    }
    QCOMPARE(catcher.urls.size(), 0);   // the full pass opens nothing
    // Called again outside the loop to check that the folder command opens syncFolder as a file
    // URL.
    tray->onOpenSyncFolder();
    QCOMPARE(catcher.urls.value(0), QUrl::fromLocalFile(syncFolder));

    // The web page without a set-up PC opens plainly.
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), QStringLiteral("false"));
    catcher.urls.clear();
    tray->onGotoWebBox();
    QCOMPARE(catcher.urls.value(0), QUrl(web + QStringLiteral("/disk/Index.tavo")));
    // "싱크 설정하기": the wizard, set-up or sign-in by SyncState.
    tray->onSyncSetting();
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    tray->onSyncSetting();
    QCOMPARE(control->calls, (QStringList{"showWizard", QStringLiteral("showAuth(%1)").arg(kUser)}));

    // The full-pass entry asks the controller first.
    control->current = TrayViewControl::Synced;
    tray->usageDelayMs = 60000;
    // The menu is built in a running state so the full-pass entry is enabled; the call log is
    // cleared after opening so only the trigger's call remains.
    open();
    control->calls.clear();
    actionNamed(tray->contextMenu(), QStringLiteral("싱크 다시 하기"))->trigger();
    QCOMPARE(control->calls, QStringList{"requestFullSync"});

    // Unsynced: the look of a PC that is not set up.
    tray->onUnSynced();
    QCOMPARE(view->icon.cacheKey(), tray->icon(TrayContextMgr::IconUnknown).cacheKey());
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n싱크가 연결되지 않았습니다."));
}

void TestTrayContextMgr::settingsCloseUnsyncPopup()
{
    QStringList settings;
    // The three callbacks log what the tray asks of the settings window: show with its flag, hide
    // for unsync, and close.
    setTraySettingsUi({[&settings](bool active) { settings << QStringLiteral("show(%1)").arg(active); },
                       [&settings] { settings << QStringLiteral("hideForUnsync"); },
                       [&settings] { settings << QStringLiteral("close"); }});
    // The controller is put in a running state before onUnSync is called.
    control->current = TrayViewControl::Syncing;
    tray->onUnSync();
    QPointer<UnSyncPopupDlg> popup = tray->unsyncPopup();
    QVERIFY(popup);
    // Opening the unsync popup hides the settings window for the unsync, and does nothing more.
    QCOMPARE(settings, QStringList{"hideForUnsync"});
    // onEnv(false) drops the popup pointer at once, but the object is deleted later, which is why
    // QTRY waits for the QPointer to clear.
    tray->onEnv(false);
    QVERIFY(!tray->unsyncPopup());
    QTRY_VERIFY(popup.isNull());
    QCOMPARE(settings, (QStringList{"hideForUnsync", "show(1)"}));
    // Clearing the callbacks stops later tests from calling lambdas that capture this test's local
    // list.
    setTraySettingsUi({});
}

// ---- the look ----

void TestTrayContextMgr::stateLook_data()
{
    QTest::addColumn<int>("state");
    // -1 and an empty line both mean the state must leave the sentinel look set just before it;
    // animating says whether the frame timer must run.
    QTest::addColumn<int>("icon");   // -1: unchanged
    QTest::addColumn<QString>("line");   // empty: unchanged
    QTest::addColumn<bool>("animating");
    QTest::newRow("0") << 0 << int(TrayContextMgr::IconUnknown) << "\n싱크가 연결되지 않았습니다." << false;
    QTest::newRow("1") << 1 << -1 << "" << false;
    QTest::newRow("2") << 2 << int(TrayContextMgr::IconFailed) << "" << false;
    QTest::newRow("3") << 3 << int(TrayContextMgr::IconFailed) << "" << false;
    QTest::newRow("4") << 4 << int(TrayContextMgr::IconFailed) << "\n인터넷이 안돼 싱크가 중지되었습니다." << false;
    QTest::newRow("5") << 5 << int(TrayContextMgr::IconTransfer1) << "\n최신내역으로 싱크 중 입니다." << true;
    QTest::newRow("6") << 6 << int(TrayContextMgr::IconGood) << "\n최신내역으로 싱크되었습니다." << false;
    QTest::newRow("7") << 7 << int(TrayContextMgr::IconFailed) << "" << false;
    QTest::newRow("8") << 8 << -1 << "" << false;
    // A state outside 0..8 changes neither icon nor tip and stops the animation.
    QTest::newRow("unknown value") << 42 << -1 << "" << false;
}

void TestTrayContextMgr::stateLook()
{
    QFETCH(int, state);
    QFETCH(int, icon);
    QFETCH(QString, line);
    QFETCH(bool, animating);
    // Emitting Syncing first starts the timer and sets a known look, so each row checks that its
    // state stops or keeps the animation.
    Q_EMIT control->syncStateChanged(TrayViewControl::Syncing);   // a known look, animating
    // Sentinels: the "before" tip and the pause icon, which no state here sets, show whether a row
    // changed the look.
    view->tip = QStringLiteral("before");
    view->icon = tray->icon(TrayContextMgr::IconPause);
    Q_EMIT control->syncStateChanged(state);
    QCOMPARE(view->icon.cacheKey(),
             icon < 0 ? tray->icon(TrayContextMgr::IconPause).cacheKey()
                      : tray->icon(TrayContextMgr::Icon(icon)).cacheKey());
    QCOMPARE(view->tip, line.isEmpty() ? QStringLiteral("before") : TrayContextMgr::toolTipPrefix() + line);
    QCOMPARE(tray->animationTimer()->isActive(), animating);
    // Icon values 0..5 are each checked for a loaded picture, whatever the row.
    for (int i = 0; i < 6; ++i)
        QVERIFY2(!tray->icon(TrayContextMgr::Icon(i)).isNull(), "every icon has its pictures");
}

void TestTrayContextMgr::animation()
{
    // Frames alternate every 500 ms while a sync runs.
    QCOMPARE(tray->animationTimer()->interval(), 500);
    Q_EMIT control->syncStateChanged(TrayViewControl::Syncing);
    const qint64 one = tray->icon(TrayContextMgr::IconTransfer1).cacheKey();
    const qint64 two = tray->icon(TrayContextMgr::IconTransfer2).cacheKey();
    QCOMPARE(view->icon.cacheKey(), one);
    // Each tick swaps to the other frame; calling the slot directly avoids waiting for the timer.
    tray->onTrayAnimation();
    QCOMPARE(view->icon.cacheKey(), two);
    // A second state 5 restarts the timer; the frame flag keeps its value.
    Q_EMIT control->syncStateChanged(TrayViewControl::Syncing);
    QCOMPARE(view->icon.cacheKey(), one);
    tray->onTrayAnimation();
    QCOMPARE(view->icon.cacheKey(), one);
    // A 5 ms interval lets the real timer flip the frames within QTRY's wait, showing that the
    // timer drives the same slot.
    tray->animationTimer()->setInterval(5);
    Q_EMIT control->syncStateChanged(TrayViewControl::Syncing);
    QTRY_COMPARE(view->icon.cacheKey(), two);
    QTRY_COMPARE(view->icon.cacheKey(), one);
    // Paused stops the timer, so the icon stops alternating.
    Q_EMIT control->syncStateChanged(TrayViewControl::Paused);
    QVERIFY(!tray->animationTimer()->isActive());
}

void TestTrayContextMgr::progressTooltip_data()
{
    // Each row emits one progress signal; type picks the wording, and done, total and speed feed
    // the percent and the time left.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("line");   // empty: unchanged
    // 250 of 1000 is 25.0%; 750 left at speed 100 is 7.5, and the expected line says 7초, so the
    // fraction is dropped.
    QTest::newRow("download with speed") << 0 << "/s/a/b.txt" << qint64(250) << qint64(1000) << 100
                                         << "\nb.txt(이)가 싱크 중 입니다.(25.0% 진행, 7초 남았음)";
    // A zero speed drops the time part; 1 of 3 rounds to 33.3%.
    QTest::newRow("upload without speed") << 1 << "/s/c.bin" << qint64(1) << qint64(3) << 0
                                          << "\nc.bin(이)가 싱크 중 입니다.(33.3% 진행)";
    // 0 of 0 is expected as 0.0% rather than an error or an empty line.
    QTest::newRow("empty file") << 1 << "/s/e" << qint64(0) << qint64(0) << 0 << "\ne(이)가 싱크 중 입니다.(0.0% 진행)";
    QTest::newRow("one item") << 2 << "/s/x/y.doc" << qint64(0) << qint64(0) << 0 << "\ny.doc(이)가 싱크 중 입니다.";
    QTest::newRow("kind 3") << 3 << "/s/z" << qint64(0) << qint64(0) << 0 << "\nz(이)가 싱크 중 입니다.";
    // Type 4 names the whole path as a folder; types 0 to 3 name only the last path part.
    QTest::newRow("folder") << 4 << "/s/x/f" << qint64(0) << qint64(0) << 0 << "\n/s/x/f 폴더가 싱크 중 입니다.";
    QTest::newRow("history") << 5 << "" << qint64(0) << qint64(0) << 0 << "\n최신내역으로 싱크 중 입니다.";
    // Type 6 has no wording, so the "before" tip must stay.
    QTest::newRow("invalid kind") << 6 << "/s/a" << qint64(0) << qint64(0) << 0 << "";
}

void TestTrayContextMgr::progressTooltip()
{
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, speed);
    QFETCH(QString, line);
    view->tip = QStringLiteral("before");
    Q_EMIT control->progress(type, path, done, total, speed);
    // An empty expected line means the tip keeps its "before" sentinel.
    QCOMPARE(view->tip, line.isEmpty() ? QStringLiteral("before") : TrayContextMgr::toolTipPrefix() + line);
}

void TestTrayContextMgr::sizeText_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // A value exactly at a power of 1024 stays in the lower unit, and anything above moves up:
    // 1024 is 1024Byte but 1025 is 1.0KB (1025 / 1024 ≈ 1.001).
    QTest::newRow("0") << quint64(0) << "0Byte";
    QTest::newRow("1024") << quint64(1024) << "1024Byte";
    QTest::newRow("1025") << quint64(1025) << "1.0KB";
    QTest::newRow("1536") << quint64(1536) << "1.5KB";
    QTest::newRow("1 MiB") << quint64(1048576) << "1024KB";
    // Whole results drop the decimal: 1048577 / 1048576 ≈ 1.000001 shows as 1MB, and 2097152 as
    // 2MB.
    QTest::newRow("1 MiB + 1") << quint64(1048577) << "1MB";
    QTest::newRow("1.5 MiB") << quint64(1572864) << "1.5MB";
    QTest::newRow("2 MiB") << quint64(2097152) << "2MB";
    QTest::newRow("1 GiB") << quint64(1073741824) << "1024MB";
    QTest::newRow("1 GiB + 1") << quint64(1073741825) << "1GB";
    // 2136746229 / 1073741824 ≈ 1.99, shown as 1.9GB, so the decimal is cut rather than rounded.
    QTest::newRow("1.99 GiB truncated") << quint64(2136746229ull) << "1.9GB";
}

void TestTrayContextMgr::sizeText()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(TrayContextMgr::sizeText(bytes), text);
}

void TestTrayContextMgr::remainingTimeText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // 90061001 ms = 86400000 (1 day) + 3600000 (1 h) + 60000 (1 min) + 1001 ms; the leftover
    // millisecond is dropped once larger parts are present.
    QTest::newRow("all parts") << qint64(90061001) << "1일 1시간 1분 1초";
    // As with sizeText, an exact unit boundary stays in the smaller unit: 60000 ms is 60초 and one
    // hour is 60분 0초.
    QTest::newRow("one minute") << qint64(60000) << "60초";
    QTest::newRow("half second") << qint64(500) << "0.5초";
    QTest::newRow("one hour") << qint64(3600000) << "60분 0초";
    QTest::newRow("1000") << qint64(1000) << "1초";
    QTest::newRow("1001") << qint64(1001) << "1초";
    // Below one second the milliseconds show as a fraction: 999 is 0.999초 and 500 is 0.5초.
    QTest::newRow("999") << qint64(999) << "0.999초";
    QTest::newRow("0") << qint64(0) << "0초";
    QTest::newRow("one day") << qint64(86400000) << "24시간 0초";
    // 86400001 ms carries over into days, and the single millisecond then shows as 0.001초.
    QTest::newRow("one day + 1") << qint64(86400001) << "1일 0.001초";
}

void TestTrayContextMgr::remainingTimeText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(TrayContextMgr::remainingTimeText(ms), text);
}

void TestTrayContextMgr::usageLine_data()
{
    // "close" serves a JSON body that the server cuts off after 2 bytes, "garbage" serves a
    // non-JSON body, and an int serves that bare HTTP status.
    QTest::addColumn<QVariant>("failure");   // an int status, or "close", or "garbage"
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("authToast");
    // A cut connection and an unreadable body are handled alike: stop the sync and wait for the
    // network.
    QTest::newRow("connection dropped") << QVariant(QStringLiteral("close")) << QStringList{"stop(1)", "waitForNetwork"} << false;
    QTest::newRow("no JSON") << QVariant(QStringLiteral("garbage")) << QStringList{"stop(1)", "waitForNetwork"} << false;
    QTest::newRow("401") << QVariant(401) << QStringList{"start(1)"} << false;
    // 402, 407 and 410 stop the sync, set state 2 and raise the login-expired toast; 401 only
    // restarts the sync.
    QTest::newRow("402") << QVariant(402) << QStringList{"stop(1)", "setState(2)"} << true;
    QTest::newRow("407") << QVariant(407) << QStringList{"stop(1)", "setState(2)"} << true;
    QTest::newRow("410") << QVariant(410) << QStringList{"stop(1)", "setState(2)"} << true;
    QTest::newRow("500") << QVariant(500) << QStringList{"setState(7)"} << false;
}

void TestTrayContextMgr::usageLine()
{
    QFETCH(QVariant, failure);
    QFETCH(QStringList, calls);
    QFETCH(bool, authToast);
    StandInReply reply;
    if (failure.toString() == QLatin1String("close"))
    {
        reply = StandInReply::json("{\"quota_info\": {}}");
        reply.closeAfterBytes = 2;
    }
    else if (failure.toString() == QLatin1String("garbage"))
        reply = StandInReply::text("not json");
    else
        reply = StandInReply::withStatus(failure.toInt());
    api->failNext("GET", QStringLiteral("/disk/api/0/account/info"), reply);
    control->current = TrayViewControl::Synced;
    // The long delay keeps open() from sending its own request; onUsageInfo is then called
    // directly, so the failing reply answers exactly one request.
    tray->usageDelayMs = 60000;
    open();
    tray->onUsageInfo();
    QCOMPARE(control->calls, calls);
    const QStringList texts = menuTexts(tray->contextMenu());
    // Whatever the failure, the usage line must not show a real figure.
    QVERIFY(!texts.contains(QStringLiteral("[50GB 중 1.2GB 사용]")));
    bool sawAuth = false;
    for (const QList<QVariant> &toast : *toasts)
        sawAuth = sawAuth || toast.at(0).toInt() == ToastId::LoginExpired;
    QCOMPARE(sawAuth, authToast);
    // When waiting for the network, the rebuilt menu leads with the network line and disables the
    // unsync entry.
    if (calls.contains(QStringLiteral("waitForNetwork"))) {
        QCOMPARE(texts.value(0), QStringLiteral("[인터넷이 연결되지 않았습니다.]"));
        QVERIFY(!actionNamed(tray->contextMenu(), QStringLiteral("싱크 해제"))->isEnabled());
    }
}

// ---- results ----

void TestTrayContextMgr::syncedLists_data()
{
    // Each row pairs one SyncResult's file lists with the toasts expected from it, in order, as
    // (id, first text, second text); the ids are compared as they stand.
    QTest::addColumn<SyncResult>("input");
    QTest::addColumn<QList<Toast>>("expected");

    SyncResult r;
    r.addedFiles.add(QStringLiteral("/s/new.txt"));
    r.deletedFiles.add(QStringLiteral("/s/d/1"));
    r.deletedFiles.add(QStringLiteral("/s/d/2"));
    r.deletedFiles.add(QStringLiteral("/s/d/3"));
    // One added file is named on its own, while three deletions in one folder collapse into a
    // single toast giving the folder and the count.
    QTest::newRow("one added, three deleted in one folder")
        << r << QList<Toast>{{0x04, {"/s/new.txt", ""}}, {0x20, {"/s/d", "3"}}};

    r = SyncResult();
    // The folder paths are added as a pair, old then new, and produce one rename toast holding
    // both.
    r.renamedFolders.add(QStringLiteral("/s/old"));
    r.renamedFolders.add(QStringLiteral("/s/new"));
    QTest::newRow("one folder renamed") << r << QList<Toast>{{0x07, {"/s/old", "/s/new"}}};

    r = SyncResult();
    for (const char *p : {"/s/p/a", "/s/p/b", "/s/p/c", "/s/p/d"})
        r.renamedFiles.add(QString::fromLatin1(p));
    // Four paths are two old and new pairs, so the toast counts 2 renames in the folder.
    QTest::newRow("two files renamed in one folder") << r << QList<Toast>{{0x11, {"/s/p", "2"}}};

    r = SyncResult();
    r.addedFolders.add(QStringLiteral("/s/a/x"));
    r.addedFolders.add(QStringLiteral("/s/b/y"));
    r.modifiedFiles.add(QStringLiteral("/s/m"));
    // Folders added under different parents give a count with an empty second text.
    QTest::newRow("folders in several folders, one modified")
        << r << QList<Toast>{{0x03, {"2", ""}}, {0x13, {"/s/m", ""}}};

    r = SyncResult();
    r.addLongNameFolder(QStringLiteral("/s/longfolder"));
    r.addLongNameFile(QStringLiteral("/s/l1"));
    r.addLongNameFile(QStringLiteral("/s/l2"));
    r.addRestrictedFile(QStringLiteral("/s/sh/r.txt"));
    r.deletedFolders.add(QStringLiteral("/s/gone"));
    // The expected order follows the toast order, not the order in which the lists were filled
    // above.
    QTest::newRow("order: deleted, long files, long folders, restricted")
        << r << QList<Toast>{{0x16, {"/s/gone", ""}}, {0x41, {"2", ""}}, {0x42, {"/s/longfolder", ""}},
                             {0x49, {"/s/sh", "/s/sh/r.txt"}}};
}

void TestTrayContextMgr::syncedLists()
{
    QFETCH(SyncResult, input);
    QFETCH(QList<Toast>, expected);
    // Whatever the lists hold, a code-0 result always ends with the good icon.
    tray->onSynced(input);
    QList<Toast> seen;
    for (const QList<QVariant> &toast : *toasts)
        seen << Toast{toast.at(0).toInt(), {toast.at(1).toString(), toast.at(2).toString()}};
    QCOMPARE(seen, expected);
    QCOMPARE(view->icon.cacheKey(), tray->icon(TrayContextMgr::IconGood).cacheKey());
}

void TestTrayContextMgr::syncedCodes_data()
{
    QTest::addColumn<int>("code");
    // 0 means no toast; -1 for the icon means the pause sentinel must stay.
    QTest::addColumn<int>("toast");   // 0: none
    QTest::addColumn<QString>("line");   // empty: unchanged
    QTest::addColumn<int>("icon");   // -1: unchanged
    QTest::addColumn<bool>("animating");
    const int failed = TrayContextMgr::IconFailed;
    QTest::newRow("0 ok") << 0 << 0 << "\n최신내역으로 싱크되었습니다." << int(TrayContextMgr::IconGood) << false;
    QTest::newRow("1 network") << 1 << 0 << "\n인터넷이 안돼 싱크가 중지되었습니다." << failed << false;
    QTest::newRow("2 server") << 2 << 0x35 << "\n서비스 연결이 원활하지 못 해 싱크가 중지되었습니다." << failed
                              << false;
    // A failed pass never leaves the words of a sync at work beside the
    // failed icon: the server's trouble for 3, a failed sync otherwise.
    const QString server = QStringLiteral("\n서비스 연결이 원활하지 못 해 싱크가 중지되었습니다.");
    const QString failedSync = QStringLiteral("\n싱크중 오류가 발생하였습니다.");
    QTest::newRow("3 protocol: the server cannot be reached") << 3 << 0 << server << failed << false;
    // A full pass the engine asked for runs after the scheduler's back-off:
    // nothing failed, the sync goes on.
    QTest::newRow("5 full pass owed: a sync at work")
        << 5 << 0 << "\n최신내역으로 싱크 중 입니다." << int(TrayContextMgr::IconTransfer1) << true;
    QTest::newRow("6 quota") << 6 << 0x38 << "\n저장용량을 초과하여 싱크가 중지되었습니다." << failed << false;
    QTest::newRow("7 too many") << 7 << 0x48 << failedSync << failed << false;
    QTest::newRow("9 account") << 9 << 0 << failedSync << failed << false;
    QTest::newRow("10 device") << 10 << 0 << failedSync << failed << false;
    QTest::newRow("11 auth expired") << 11 << 0 << failedSync << failed << false;
    QTest::newRow("12 auth required") << 12 << 0x32 << failedSync << failed << false;
    QTest::newRow("13 direction") << 13 << 0 << failedSync << failed << false;
    QTest::newRow("99 unknown") << 99 << 0 << failedSync << failed << false;
}

void TestTrayContextMgr::syncedCodes()
{
    QFETCH(int, code);
    QFETCH(int, toast);
    QFETCH(QString, line);
    QFETCH(int, icon);
    QFETCH(bool, animating);
    view->tip = QStringLiteral("before");
    view->icon = tray->icon(TrayContextMgr::IconPause);
    // The timer is stopped first, so animating is true only when onSynced itself starts it again.
    tray->animationTimer()->stop();
    tray->onSynced(result(code));
    QCOMPARE(tray->animationTimer()->isActive(), animating);
    // At most one toast per code, and its id is compared with the row's id.
    QCOMPARE(toasts->size(), toast ? 1 : 0);
    if (toast)
        QCOMPARE(toasts->first().at(0).toInt(), toast);
    QCOMPARE(view->tip, line.isEmpty() ? QStringLiteral("before") : TrayContextMgr::toolTipPrefix() + line);
    QCOMPARE(view->icon.cacheKey(), tray->icon(TrayContextMgr::Icon(icon < 0 ? TrayContextMgr::IconPause : icon)).cacheKey());
}

void TestTrayContextMgr::refusedVersionSaysWhich_data()
{
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QString>("line");
    QTest::newRow("one file") << QStringList{QStringLiteral("F/doc.txt")}
                              << "\ndoc.txt (이)가 다른 기기에서 먼저 수정되어 새 버전이 올라가지 않았습니다.";
    // With several refused files the line names only the last one and counts the rest: three files
    // give c.txt plus 2.
    QTest::newRow("three files, the last named")
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("F/b.txt"), QStringLiteral("G/c.txt")}
        << "\nc.txt 외 2개 파일이 다른 기기에서 먼저 수정되어 새 버전이 올라가지 않았습니다.";
}

// A pass whose new version the service refused asks for a walk (code 5):
// the tooltip says which file, never that the service cannot be reached.
void TestTrayContextMgr::refusedVersionSaysWhich()
{
    QFETCH(QStringList, refused);
    QFETCH(QString, line);
    // Code FullSyncNeeded counts as a sync at work, which is why the animation must run after this
    // result.
    SyncResult walkOwed = result(SyncCode::FullSyncNeeded);
    for (const QString &path : refused)
        walkOwed.refusedVersions.add(syncFolder + QLatin1Char('/') + path);
    tray->onSynced(walkOwed);
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + line);
    QVERIFY(tray->animationTimer()->isActive());
}

void TestTrayContextMgr::fileInUseOnce()
{
    SyncResult busy = result(SyncCode::AccessError);
    busy.message = syncFolder + QStringLiteral("/Doc.txt");
    // The first busy result raises one toast naming the file relative to syncFolder, and sets the
    // editing line.
    tray->onSynced(busy);
    QCOMPARE(toasts->size(), 1);
    QCOMPARE(toasts->last().at(1).toString(), QStringLiteral("Doc.txt"));
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\nDoc.txt (이)가 편집중이어서 싱크되지 않았습니다."));
    // The same path in another letter case counts as the same file, so no second toast is raised.
    busy.message = syncFolder + QStringLiteral("/doc.TXT");   // the same file in another letter case
    tray->onSynced(busy);
    QCOMPARE(toasts->size(), 1);
    // The next pass starts ("syncing") and ends the same way: no second
    // notice, and the line says again what holds the sync back.
    Q_EMIT control->syncStateChanged(TrayViewControl::Syncing);
    tray->onSynced(busy);
    Q_EMIT control->syncStateChanged(TrayViewControl::Error);
    QCOMPARE(toasts->size(), 1);
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\ndoc.TXT (이)가 편집중이어서 싱크되지 않았습니다."));
    QCOMPARE(view->icon.cacheKey(), tray->icon(TrayContextMgr::IconFailed).cacheKey());
    // An Ok result clears what was remembered, so the same busy file raises a second toast.
    tray->onSynced(result(SyncCode::Ok));
    tray->onSynced(busy);
    QCOMPARE(toasts->size(), 2);

    // Disk full: the drive is the mount point of the sync folder.
    tray->onSynced(result(SyncCode::DiskFull));
    // With no message, the drive named is the root path of syncFolder's storage.
    const QString drive = QStorageInfo(syncFolder).rootPath();
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n%1 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다.").arg(drive));
    QVERIFY(tray->isShortage());
    // A download onto another drive (one mounted inside the sync folder):
    // that drive's mount point, not the sync folder's.
    SyncResult full = result(SyncCode::DiskFull);
    // The message path decides the drive when one is given; /proc/self must resolve to a different
    // mount than syncFolder, or the test proves nothing.
    full.message = QStringLiteral("/proc/self/not-landed.txt");
    const QString other = QStorageInfo(QStringLiteral("/proc/self")).rootPath();
    QVERIFY(!other.isEmpty() && other != drive);
    tray->onSynced(full);
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n%1 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다.").arg(other));
    // The pass names the drive's own folder (its mount point): that drive,
    // in the line and in the toast alike.
    full.message = QStringLiteral("/proc");
    tray->onSynced(full);
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n/proc 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다."));
    QCOMPARE(toasts->last().at(0).toInt(), int(ToastId::DriveFull));
    QCOMPARE(toasts->last().at(1).toString(), QStringLiteral("/proc"));
    // The sync folder's drive and a drive inside both refused a file: both
    // named, in the order they refused, in the line and in the toast.
    full.fullDrives = QStringList{syncFolder, QStringLiteral("/proc")};
    tray->onSynced(full);
    const QString both = drive + QStringLiteral(", /proc");
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n%1 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다.").arg(both));
    QCOMPARE(toasts->last().at(1).toString(), both);
}

void TestTrayContextMgr::roomNoticeOnce_data()
{
    // Each pass: "ok", or the files refused for room ("," between them),
    // then after "|" the other device's file that arrived in it, if any.
    QTest::addColumn<QStringList>("passes");
    QTest::addColumn<int>("notices");
    QTest::newRow("one refused file, passes with arrivals")
        << QStringList{QStringLiteral("/big.txt|/a1.txt"), QStringLiteral("/big.txt|/a2.txt"),
                       QStringLiteral("/big.txt|"), QStringLiteral("/big.txt|/a3.txt")}
        << 1;
    QTest::newRow("another file refused besides: a second notice")
        << QStringList{QStringLiteral("/big.txt|/a1.txt"), QStringLiteral("/big.txt,/more.txt|/a2.txt"),
                       QStringLiteral("/big.txt,/more.txt|")}
        << 2;
    // An Ok pass between two refusals resets the notice, so the second refusal raises its own
    // notice.
    QTest::newRow("a pass that ends well between (control)")
        << QStringList{QStringLiteral("/big.txt|"), QStringLiteral("ok"), QStringLiteral("/big.txt|/a1.txt")} << 2;
}

// The room line's notice comes once per refusal: the passes that follow
// while the same files wait, each with its own toasts of the other
// device's arrivals, keep the line in the tooltip and raise no new notice.
void TestTrayContextMgr::roomNoticeOnce()
{
    QFETCH(QStringList, passes);
    QFETCH(int, notices);
    // Every DiskFull pass here names syncFolder's drive, so every pass must leave this same line
    // in the tooltip.
    const QString line = QStringLiteral("\n%1 드라이브의 저장공간이 부족하여 싱크가 중지되었습니다.")
                             .arg(QStorageInfo(syncFolder).rootPath());
    for (const QString &pass : passes) {
        if (pass == QLatin1String("ok")) {
            tray->onSynced(result(SyncCode::Ok));
            continue;
        }
        SyncResult full = result(SyncCode::DiskFull);
        full.message = syncFolder;
        full.fullDrives = QStringList{syncFolder};
        // The refused list decides the notice: a list that grows raises a new notice, and an
        // unchanged one does not.
        full.refusedFiles = pass.section(QLatin1Char('|'), 0, 0).split(QLatin1Char(','));
        const QString arrived = pass.section(QLatin1Char('|'), 1);
        if (!arrived.isEmpty())
            full.addedFiles.add(syncFolder + arrived);
        tray->onSynced(full);
        QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + line);
    }
    int shown = 0;
    // Only DriveFull toasts are counted; the arrival toasts in between are ignored.
    for (const QList<QVariant> &toast : std::as_const(*toasts))
        shown += toast.at(0).toInt() == int(ToastId::DriveFull) ? 1 : 0;
    QCOMPARE(shown, notices);
}

void TestTrayContextMgr::resultDuringTheToastSlide_data()
{
    QTest::addColumn<SyncResult>("first");
    // toastIds lists every id raised across both results in order; icon is the expected final
    // look; stack holds the indexes into toastIds of the toasts still in the window.
    QTest::addColumn<SyncResult>("second");   // arrives while the first's toast waits
    QTest::addColumn<QList<int>>("toastIds");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QList<int>>("stack");   // the items left, by the order of toastIds

    SyncResult full = result(SyncCode::DiskFull);
    full.message = QStringLiteral("/proc");
    full.addedFiles.add(QStringLiteral("/s/one.txt"));
    SyncResult done = result(SyncCode::Ok);
    done.modifiedFiles.add(QStringLiteral("/s/two.txt"));
    QTest::newRow("a pass that ends well after one short of room")
        << full << done << QList<int>{ToastId::FileAdded, ToastId::DriveFull, ToastId::FileModified}
        << int(TrayContextMgr::IconGood) << QList<int>{0, 2};

    SyncResult added = result(SyncCode::Ok);
    added.addedFiles.add(QStringLiteral("/s/one.txt"));
    added.deletedFiles.add(QStringLiteral("/s/gone.txt"));
    SyncResult short2 = result(SyncCode::DiskFull);
    short2.message = QStringLiteral("/proc");
    QTest::newRow("a pass short of room after one that ended well")
        << added << short2 << QList<int>{ToastId::FileAdded, ToastId::FileDeleted, ToastId::DriveFull}
        << int(TrayContextMgr::IconFailed) << QList<int>{0, 1, 2};
}

// A result that arrives while a toast of the one before waits for the
// stack's slide is shown after it: its toasts follow, and the tray ends with
// the newer pass's look.
void TestTrayContextMgr::resultDuringTheToastSlide()
{
    QFETCH(SyncResult, first);
    QFETCH(SyncResult, second);
    QFETCH(QList<int>, toastIds);
    QFETCH(int, icon);
    QFETCH(QList<int>, stack);
    // A 400 ms slide makes the toast window wait before stacking, and it lets events run during
    // that wait.
    tray->toast()->m_animationMs = 400;
    bool firstReturned = false;
    bool ranInTheWait = false;
    int toastsBySecond = -1;
    // A zero-time single shot runs only when the event loop runs; if it runs before firstReturned
    // is set, onSynced(first) was still inside its wait.
    QTimer::singleShot(0, tray.get(), [&] {
        ranInTheWait = !firstReturned;
        const int before = toasts->size();
        tray->onSynced(second);
        // The second result's toasts are counted inside the callback; zero means they were held
        // back until the first result's toasts were done.
        toastsBySecond = toasts->size() - before;
    });
    tray->onSynced(first);
    firstReturned = true;
    QVERIFY2(ranInTheWait, "the first result's toasts did not wait for the slide");
    QVERIFY2(toastsBySecond == 0, "the second result was shown inside the first one's");
    QList<int> seen;
    for (const QList<QVariant> &toast : std::as_const(*toasts))
        seen << toast.at(0).toInt();
    QCOMPARE(seen, toastIds);
    QCOMPARE(view->icon.cacheKey(), tray->icon(TrayContextMgr::Icon(icon)).cacheKey());
    QStringList expected;
    // Each remaining toast's text is rebuilt by formatText and reduced to plain text the same way
    // the window's browser shows it, so the comparison ignores markup.
    for (int index : std::as_const(stack)) {
        const QList<QVariant> &toast = toasts->at(index);
        const int id = toast.at(0).toInt();
        const QString text = tray->toast()->formatText(id, toast.at(1).toString(), toast.at(2).toString());
        QTextDocument document;
        if (tray->toast()->isRichText(id))
            document.setHtml(text);
        else
            document.setPlainText(text);
        expected << document.toPlainText();
    }
    QStringList shown;
    for (NotifyTextWnd *item : tray->toast()->items())
        shown << item->browser()->toPlainText();
    QCOMPARE(shown, expected);
}

void TestTrayContextMgr::notificationsOff()
{
    // "FALSE" in upper case still turns toasts off.
    ConfigStore::instance()->setValue(QStringLiteral("ShowNotification"), QStringLiteral("FALSE"));
    SyncResult r = result(SyncCode::ServerError);
    r.addedFiles.add(QStringLiteral("/s/a"));
    tray->onSynced(r);
    // With toasts off, a server error raises no toast but still sets the failed icon and tooltip.
    QCOMPARE(toasts->size(), 0);
    QCOMPARE(view->icon.cacheKey(), tray->icon(TrayContextMgr::IconFailed).cacheKey());
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\n서비스 연결이 원활하지 못 해 싱크가 중지되었습니다."));
    // Asked for, but the toast window drops it.
    tray->onAuthRequested();
    // The tray still emits the request, but the toast window's item list stays empty.
    QCOMPARE(toasts->size(), 1);
    QCOMPARE(tray->toast()->items().size(), 0);
}

// ---- server events ----

void TestTrayContextMgr::serverEvents_data()
{
    QTest::addColumn<QVariantMap>("event");
    QTest::addColumn<QList<Toast>>("expected");
    // Every event starts from this map; the with lambda sets acttype and overrides or adds keys.
    const QVariantMap base{{"totavoid", "bob"}, {"totavoname", "Bob"}, {"fromtavoid", "amy"},
                           {"foldername", "Trip"}, {"folderid", "F1"}, {"diskid", kDisk}};
    auto with = [&base](const char *act, const QVariantMap &more = {}) {
        QVariantMap m = base;
        m.insert(QStringLiteral("acttype"), QString::fromLatin1(act));
        for (auto it = more.begin(); it != more.end(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };
    // S9 and S8 act only on an event for kDisk; another or empty diskid raises nothing.
    QTest::newRow("S9 ours") << with("S9") << QList<Toast>{{0x24, {"bob", "Trip"}}};
    QTest::newRow("S9 other disk") << with("S9", {{"diskid", "other"}}) << QList<Toast>{};
    QTest::newRow("S4 by id") << with("S4") << QList<Toast>{{0x27, {"bob", "Trip"}}};
    // With an empty totavoid, S4 falls back to totavoname for the first text.
    QTest::newRow("S4 by name") << with("S4", {{"totavoid", ""}}) << QList<Toast>{{0x27, {"Bob", "Trip"}}};
    QTest::newRow("S3") << with("S3") << QList<Toast>{{0x26, {"Trip", ""}}};
    QTest::newRow("S5") << with("S5") << QList<Toast>{{0x26, {"Trip", ""}}};
    QTest::newRow("S6") << with("S6") << QList<Toast>{{0x25, {"bob", "Trip"}}};
    // S8 names the sender and the folder id, not the receiver and the folder name used by the
    // other types.
    QTest::newRow("S8 ours") << with("S8") << QList<Toast>{{0x22, {"amy", "F1"}}};
    QTest::newRow("S8 other disk") << with("S8", {{"diskid", "other"}}) << QList<Toast>{};
    QTest::newRow("S8 empty disk id") << with("S8", {{"diskid", ""}}) << QList<Toast>{};
    // Act types are matched case-sensitively: s9 raises nothing.
    QTest::newRow("lower-case act type") << with("s9") << QList<Toast>{};
    QTest::newRow("unknown act type") << with("X1") << QList<Toast>{};
}

void TestTrayContextMgr::serverEvents()
{
    QFETCH(QVariantMap, event);
    QFETCH(QList<Toast>, expected);
    // The emission is queued, so nothing may be raised until the event loop runs.
    Q_EMIT control->syncNotify(event);   // queued
    QCOMPARE(toasts->size(), 0);
    QTRY_COMPARE(toasts->size(), expected.size());
    // A short wait after the expected count is reached catches a stray extra toast.
    QTest::qWait(10);
    QList<Toast> seen;
    for (const QList<QVariant> &toast : *toasts)
        seen << Toast{toast.at(0).toInt(), {toast.at(1).toString(), toast.at(2).toString()}};
    QCOMPARE(seen, expected);
    // No server event may drive the controller.
    QVERIFY(control->calls.isEmpty());
}

void TestTrayContextMgr::deviceEvent_data()
{
    QTest::addColumn<QString>("act");
    QTest::addColumn<QString>("syncId");
    // A string answer becomes the device status the api holds; an int makes the device-info
    // request fail with that status.
    QTest::addColumn<QVariant>("answer");   // a status text, or an int HTTP status
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("toast");
    // A lower-case "n" counts as removed: unsync and one UnsyncedFromWeb toast.
    QTest::newRow("N4 removed") << "N4" << kDevice << QVariant("n") << QStringList{"unsync(1)"} << true;
    QTest::newRow("N4 still active") << "N4" << kDevice << QVariant("Y") << QStringList{} << false;
    // Any failed device lookup restarts the sync instead of unsyncing.
    QTest::newRow("N4 bare 404") << "N4" << kDevice << QVariant(404) << QStringList{"start(1)"} << false;
    QTest::newRow("N4 server error") << "N4" << kDevice << QVariant(500) << QStringList{"start(1)"} << false;
    // An N4 for another or an empty syncid is ignored before any decision.
    QTest::newRow("N4 another PC") << "N4" << "dev-9" << QVariant("N") << QStringList{} << false;
    QTest::newRow("N4 no device id") << "N4" << "" << QVariant("N") << QStringList{} << false;
    // N5 restarts the sync whatever its syncid.
    QTest::newRow("N5") << "N5" << "" << QVariant("Y") << QStringList{"start(1)"} << false;
}

void TestTrayContextMgr::deviceEvent()
{
    QFETCH(QString, act);
    QFETCH(QString, syncId);
    QFETCH(QVariant, answer);
    QFETCH(QStringList, calls);
    QFETCH(bool, toast);
    if (answer.typeId() == QMetaType::Int)
        api->failNext("GET", QStringLiteral("/disk/api/0/device/info"), StandInReply::withStatus(answer.toInt()));
    else
        api->setDevice({{"id", kDevice}, {"name", "PC"}, {"status", answer.toString()}});
    tray->onNotification({{"acttype", act}, {"syncid", syncId}});
    QCOMPARE(control->calls, calls);
    QCOMPARE(toasts->size(), toast ? 1 : 0);
    if (toast)
        QCOMPARE(toasts->first().at(0).toInt(), int(ToastId::UnsyncedFromWeb));
}

void TestTrayContextMgr::maintenanceAndNotice()
{
    const QDateTime start(QDate(2026, 5, 1), QTime(9, 0));
    tray->onServiceUnavailable(start, start.addSecs(7200), QStringLiteral("http://elsewhere.example/admin"));
    // A window inside one day shows only the times; the address argument does not appear in the
    // line.
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix() + QStringLiteral("\nTavo vado 서비스 점검 중입니다.\n09:00 ~ 11:00"));
    QCOMPARE(toasts->last().at(0).toInt(), int(ToastId::ServiceMaintenance));
    // A window that crosses days shows the date with each time.
    tray->onServiceUnavailable(start.addSecs(14 * 3600), start.addSecs(40 * 3600), QString());
    QCOMPARE(view->tip, TrayContextMgr::toolTipPrefix()
                            + QStringLiteral("\nTavo vado 서비스 점검 중입니다.\n2026.05.01 23:00 ~ 2026.05.03 01:00"));

    tray->onShowNotification(QStringLiteral("77"), QStringLiteral("http://x/notice"));
    QCOMPARE(ConfigStore::instance()->value(QStringLiteral("LastNotiId")), QStringLiteral("77"));
    // Clearing the value in memory and then reloading brings 77 back, which proves
    // onShowNotification wrote it to storage.
    ConfigStore::instance()->setValue(QStringLiteral("LastNotiId"), QString());
    ConfigStore::instance()->load();
    QCOMPARE(ConfigStore::instance()->value(QStringLiteral("LastNotiId")), QStringLiteral("77"));   // saved

    // Each of these slots raises one toast whose id is compared as it stands.
    struct { void (TrayContextMgr::*slot)(); int id; } single[] = {
        {&TrayContextMgr::onDBDamaged, 0x56}, {&TrayContextMgr::onCheckProxyInfo, 0x54},
        {&TrayContextMgr::onResetToast, 0x47}, {&TrayContextMgr::onUnSyncedToast, 0x45},
        {&TrayContextMgr::onUpdateNotificaiton, 0x39},
    };
    for (const auto &s : single) {
        (tray.get()->*s.slot)();
        QCOMPARE(toasts->last().at(0).toInt(), s.id);
    }
    // A custom toast passes its text through unchanged, markup included.
    Q_EMIT control->showCustomToast(QStringLiteral("<i>hi</i>"));
    QCOMPARE(toasts->last().at(0).toInt(), 0x57);
    QCOMPARE(toasts->last().at(1).toString(), QStringLiteral("<i>hi</i>"));
}

TAVO_TEST_MAIN(TestTrayContextMgr)
#include "tst_traycontextmgr.moc"
