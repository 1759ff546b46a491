/*
 * Tests that the set-up windows registered by installSetupWindows can be reached from the tray
 * menu, from onShowEnv, from the unsync and exit actions, and from the startup controller.
 * initTestCase writes a default config from the login entries and the api's host, registers the
 * windows, then builds a SyncStartup, a tray control over it and a MainDialog over that control
 * and a SilentView. cleanupTestCase resets these in reverse order. Every test starts in the
 * NotSetUp state with SyncState "false". Each test ends with cleanup closing any settings window
 * or wizard and waiting until neither singleton exists.
 */
#include "control/startupui.h"
#include "control/syncstartup.h"
#include "store/configstore.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/envbasedialog.h"
#include "ui/setup/setupwindows.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"
#include "ui/tray/unsyncpopupdlg.h"

#include <QAction>
#include <QApplication>

// The entry's registration of the set-up windows: the tray's "환경설정", the
// forwarded "-env", the unsync and the exit reach the settings window, and
// the tray's and the controller's requests for the set-up reach the wizard.
namespace {

// Upper bound in milliseconds for each QTRY wait, both for window activation and for dialogs that
// finish closing later.
constexpr int kWaitMs = 10000;

// Searches every QAction descendant of the window, recursively, and returns the first whose text
// matches exactly. It returns nullptr when none matches, so callers QVERIFY the result before
// triggering it.
QAction *menuAction(QObject *window, const QString &text)
{
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The settings window counts as shown only when the singleton exists, has a frame, and that frame
// is visible. An existing but hidden dialog gives false, which unsyncHidesAndExitCloses relies on.
bool settingsShown()
{
    EnvBaseDialog *dialog = EnvBaseDialog::existing();
    return dialog && dialog->frame() && dialog->frame()->isVisible();
}

void closeSettings()
{
    if (EnvBaseDialog *dialog = EnvBaseDialog::existing())
        dialog->closeDialog();
    // Sending the posted DeferredDelete events at once runs any pending deleteLater before cleanup
    // checks the singletons.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The notification area, offscreen: keeps what it is given.
class SilentView : public TrayView
{
public:
    void setIcon(const QIcon &) override {}
    // The tooltip is the only state kept, so toolTip returns what was last set. Icon, menu and
    // visibility calls are dropped, so no real notification area is needed offscreen.
    void setToolTip(const QString &text) override { tip = text; }
    QString toolTip() const override { return tip; }
    void setContextMenu(QMenu *) override {}
    void setVisible(bool) override {}

private:
    QString tip;
};

} // namespace

class TestSetupWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void settingsOpen_data();
    void settingsOpen();
    void unsyncAndExitWithoutSettings();
    void unsyncHidesAndExitCloses();
    void wizardFromTrayAndController();

private:
    SyncApiStandIn api;
    LoginStandIn login;
    std::unique_ptr<SyncStartup> startup;
    std::unique_ptr<SyncStartupTrayControl> control;
    // The view must outlive window, which is given its address. cleanupTestCase resets window
    // first, and members are in any case destroyed in reverse declaration order.
    SilentView view;
    std::unique_ptr<MainDialog> window;
};

void TestSetupWindows::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(login.configEntries(api.hostAndPort())));
    installSetupWindows();
    // Construction follows the dependencies: the tray control takes the startup's pointer, and the
    // main window takes the control's and the view's. cleanupTestCase releases them in the
    // opposite order.
    startup = std::make_unique<SyncStartup>();
    control = std::make_unique<SyncStartupTrayControl>(startup.get());
    window = std::make_unique<MainDialog>(control.get(), &view);
}

void TestSetupWindows::init()
{
    // Resets whatever state the previous test left, so every row of settingsOpen begins from no
    // settings window.
    startup->setState(StartupState::NotSetUp);
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), QStringLiteral("false"));
}

void TestSetupWindows::cleanup()
{
    closeSettings();
    if (SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::existing())
        wizard->closeWizard();
    // Waiting on both singletons lets the next test's QVERIFY(!EnvBaseDialog::existing()) hold
    // even when closing completes asynchronously.
    QTRY_VERIFY_WITH_TIMEOUT(!EnvBaseDialog::existing() && !SyncWizardBaseDialog::existing(), kWaitMs);
}

void TestSetupWindows::cleanupTestCase()
{
    window.reset();
    control.reset();
    startup.reset();
}

void TestSetupWindows::settingsOpen_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("syncActive");

    // Each row picks the route (tray menu when fromMenu, onShowEnv otherwise), a tray state, and
    // the m_syncActive value expected for that state. Here Synced, Syncing and Error expect true,
    // while NotSetUp, Paused and Stopped expect false.
    QTest::newRow("menu, not set up") << true << int(TrayViewControl::NotSetUp) << false;
    QTest::newRow("menu, synced") << true << int(TrayViewControl::Synced) << true;
    QTest::newRow("menu, paused") << true << int(TrayViewControl::Paused) << false;
    QTest::newRow("-env, syncing") << false << int(TrayViewControl::Syncing) << true;
    QTest::newRow("-env, error") << false << int(TrayViewControl::Error) << true;
    QTest::newRow("-env, stopped") << false << int(TrayViewControl::Stopped) << false;
}

void TestSetupWindows::settingsOpen()
{
    QFETCH(bool, fromMenu);
    QFETCH(int, state);
    QFETCH(bool, syncActive);

    startup->setState(state);
    QVERIFY(!EnvBaseDialog::existing());
    if (fromMenu) {
        QAction *settings = menuAction(window.get(), QStringLiteral("환경설정"));
        QVERIFY(settings);
        settings->trigger();
    } else {
        window->onShowEnv();
    }
    QVERIFY(settingsShown());
    QCOMPARE(EnvBaseDialog::existing()->m_syncActive, syncActive);

    // A second request shows the same window, brought to the front of
    // another window that was active meanwhile.
    EnvBaseDialog *first = EnvBaseDialog::existing();
    // A plain top-level widget is shown and activated, and the wait confirms it became active
    // before the second request. That way the last comparison proves onShowEnv raised the settings
    // frame, rather than the frame merely staying active.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, kWaitMs);
    window->onShowEnv();
    QCOMPARE(EnvBaseDialog::existing(), first);
    QVERIFY(settingsShown());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(first->frame()), kWaitMs);
}

// Unsync and exit only reach a settings window that is open; they never
// build one to hide or close it.
void TestSetupWindows::unsyncAndExitWithoutSettings()
{
    startup->setState(StartupState::Synced);
    QAction *unsync = menuAction(window.get(), QStringLiteral("싱크 해제"));
    QVERIFY(unsync);
    unsync->trigger();
    QVERIFY(!EnvBaseDialog::existing());
    // With no settings window open, unsync still opens the context manager's unsync popup. The
    // popup is closed before exit is tried, so neither action leaves an EnvBaseDialog behind.
    QVERIFY(window->contextMgr()->unsyncPopup());
    window->contextMgr()->unsyncPopup()->closeDialog();

    QAction *exit = menuAction(window.get(), QStringLiteral("끝내기"));
    QVERIFY(exit);
    exit->trigger();
    QVERIFY(!EnvBaseDialog::existing());
}

void TestSetupWindows::unsyncHidesAndExitCloses()
{
    startup->setState(StartupState::Synced);
    window->onShowEnv();
    QVERIFY(settingsShown());

    // The unsync question takes the settings window's place.
    menuAction(window.get(), QStringLiteral("싱크 해제"))->trigger();
    // The dialog object survives but its frame is hidden, so existing() is non-null while
    // settingsShown() is false.
    QVERIFY(EnvBaseDialog::existing());
    QVERIFY(!settingsShown());
    QVERIFY(window->contextMgr()->unsyncPopup());
    window->contextMgr()->unsyncPopup()->closeDialog();

    // Shown again after the popup closes. Exit then removes the window entirely, possibly after a
    // delay, hence the timed wait.
    window->onShowEnv();
    QVERIFY(settingsShown());
    menuAction(window.get(), QStringLiteral("끝내기"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!EnvBaseDialog::existing(), kWaitMs);
}

void TestSetupWindows::wizardFromTrayAndController()
{
    // The controller's first start without a set-up, then the tray's
    // "싱크 설정하기": both open the wizard on its sign-in page.
    const auto openedBy = [](const std::function<void()> &request) {
        // The lambda closes any wizard it found even when the checks fail, so one request cannot
        // leave a wizard for the next. It reports a visible frame in mode 0 on page index 0.
        request();
        SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::existing();
        const bool shown = wizard && wizard->frame()->isVisible() && wizard->mode() == 0
                           && wizard->pageStack()->currentIndex() == 0;
        if (wizard)
            wizard->closeWizard();
        return shown;
    };
    // start(true) without a set-up opens the wizard and leaves the startup state at NotSetUp.
    QVERIFY(openedBy([this] { startup->start(true); }));
    QCOMPARE(startup->state(), int(StartupState::NotSetUp));
    // Closing may finish later, so this wait clears the singleton before the tray's request has to
    // build a new wizard.
    QTRY_VERIFY_WITH_TIMEOUT(!SyncWizardBaseDialog::existing(), kWaitMs);
    QAction *setUp = menuAction(window.get(), QStringLiteral("싱크 설정하기"));
    QVERIFY(setUp);
    QVERIFY(openedBy([setUp] { setUp->trigger(); }));
    QTRY_VERIFY_WITH_TIMEOUT(!SyncWizardBaseDialog::existing(), kWaitMs);

    // The renewed sign-in asked for through the tray.
    control->showAuth(QStringLiteral("someone"));
    // showAuth through the tray control opens the wizard in mode 1 with the id field filled from
    // the given id. cleanup closes it afterwards.
    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::existing();
    QVERIFY(wizard);
    QVERIFY(wizard->frame()->isVisible());
    QCOMPARE(wizard->mode(), 1);
    QCOMPARE(wizard->signInPage()->idField()->text(), QStringLiteral("someone"));
}

TAVO_TEST_MAIN(TestSetupWindows)
#include "tst_setupwindows.moc"
