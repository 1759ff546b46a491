// The tray's commands while one of the client's windows is open: the client
// frames hang from one hidden window and block each other only, so the tray
// menu opens over them, and a later start's command line reaches the running
// client whatever window it shows. Each command meets each kind of frame
// (settings, terms of use, a message, the set-up wizard): the program ends or
// acts cleanly, leaves no frame on the screen and never runs a loop of its
// own inside the command. (The program's end closes every window before its
// event loop ends, so no frame outlives a quit.)
#include "common/baseframe.h"
#include "control/invokethread.h"
#include "control/syncstartup.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "support/loginstandin.h"
#include "support/quietwizard.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "support/traystandins.h"
#include "ui/setup/envbasedialog.h"
#include "ui/setup/setupwindows.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/termsofusedlg.h"
#include "ui/tray/trayviewcontrol.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QAction>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace {

const QString kUser = QStringLiteral("framesuser");
const QString kPassword = QStringLiteral("frames secret");

enum class Frame { Settings, Terms, Message, Wizard };
enum class Command { MenuQuit, MenuUnsync, ForwardedClose, ForwardedUnsync };

// The client frames on the screen, by window title and size.
QStringList shownFrames()
{
    QStringList shown;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (qobject_cast<BaseFrame *>(window) && window->isVisible())
            shown << QStringLiteral("%1 %2x%3").arg(window->windowTitle()).arg(window->width()).arg(window->height());
    }
    shown.sort();
    return shown;
}

QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Frame)
Q_DECLARE_METATYPE(Command)

class TestTrayCommandsOverFrames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void commandOverFrame_data();
    void commandOverFrame();

private:
    void openFrame(Frame frame);
    // Chooses the entry of the tray menu as a user does: the menu opens and
    // the click goes through the window system, where a modal window would
    // drop it. False when the menu offers no such entry.
    bool chooseInMenu(const QString &text);

    SyncApiStandIn api;
    LoginStandIn login;
    std::unique_ptr<SyncStartup> startup;
    std::unique_ptr<InvokeThread> invoke;
    std::unique_ptr<SyncStartupTrayControl> control;
    std::unique_ptr<RecordingView> view;
    std::unique_ptr<MainDialog> window;
};

void TestTrayCommandsOverFrames::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(login.configEntries(api.hostAndPort())));
    login.addAccount(kUser, kPassword);
    QVERIFY(TavoSession::instance()->login(kUser, kPassword, true));
    installSetupWindows();
    quietenWizardActions();

    // The program's own pieces, wired as its entry wires them.
    startup = std::make_unique<SyncStartup>();
    invoke = std::make_unique<InvokeThread>();
    QSignalSpy ready(invoke.get(), &InvokeThread::readerReady);
    invoke->start();
    QVERIFY(ready.wait(15000));
    connect(invoke.get(), &InvokeThread::quitRequested, qApp, &QCoreApplication::quit);
    control = std::make_unique<SyncStartupTrayControl>(startup.get());
    view = std::make_unique<RecordingView>();
    window = std::make_unique<MainDialog>(control.get(), view.get());
    // The usage line's request would wait for its answer while the menu is
    // open; the cases choose an entry at once.
    window->contextMgr()->usageDelayMs = 600000;
    connect(invoke.get(), &InvokeThread::showEnv, window.get(), &MainDialog::onShowEnv);
}

void TestTrayCommandsOverFrames::cleanupTestCase()
{
    window.reset();
    view.reset();
    control.reset();
    invoke.reset();
    startup.reset();
}

void TestTrayCommandsOverFrames::cleanup()
{
    window->contextMgr()->contextMenu()->hide();
    for (QWidget *shown : QApplication::topLevelWidgets()) {
        if (qobject_cast<BaseFrame *>(shown) && shown->isVisible())
            shown->close();
    }
    if (EnvBaseDialog *settings = EnvBaseDialog::existing())
        settings->closeDialog();
    if (SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::existing())
        wizard->closeWizard();
    QTRY_VERIFY(shownFrames().isEmpty());
}

void TestTrayCommandsOverFrames::openFrame(Frame frame)
{
    switch (frame) {
    case Frame::Settings:
        window->contextMgr()->onEnv(false);
        break;
    case Frame::Terms:
        (new TermsOfUseDlg())->showDialog();
        break;
    case Frame::Message:
        UserNotiDialog::showMessage(0, QString());
        break;
    case Frame::Wizard:
        SyncWizardBaseDialog::instance()->showWizard();
        break;
    }
}

bool TestTrayCommandsOverFrames::chooseInMenu(const QString &text)
{
    QMenu *menu = window->contextMgr()->contextMenu();
    menu->popup(QPoint(40, 40));
    if (!QTest::qWaitForWindowExposed(menu))
        return false;
    QAction *action = actionNamed(menu, text);
    if (!action || !action->isEnabled()) {
        menu->hide();
        return false;
    }
    QWindow *handle = menu->windowHandle();
    const QPoint at = menu->actionGeometry(action).center();
    QTest::mouseClick(handle, Qt::LeftButton, {}, at);
    return true;
}

void TestTrayCommandsOverFrames::commandOverFrame_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("ends");          // the event loop ends
    QTest::addColumn<bool>("unsyncAsked");   // the unsync popup opens
    QTest::addColumn<bool>("frameStays");    // the open frame is still shown

    const int synced = StartupState::Synced;
    const int notSetUp = StartupState::NotSetUp;
    const struct {
        const char *name;
        Frame frame;
        int state;
    } frames[] = {{"settings", Frame::Settings, synced},
                  {"terms", Frame::Terms, synced},
                  {"message", Frame::Message, synced},
                  {"wizard", Frame::Wizard, notSetUp}};
    for (const auto &f : frames) {
        const QByteArray name(f.name);
        QTest::newRow("끝내기 over " + name) << Command::MenuQuit << f.frame << f.state << true << false << false;
        // Without a set-up PC the menu offers no unsync; the settings window
        // gives way to the unsync popup, the others stay beside it.
        const bool canUnsync = f.state != notSetUp;
        QTest::newRow("싱크 해제 over " + name)
            << Command::MenuUnsync << f.frame << f.state << false << canUnsync
            << (f.frame != Frame::Settings);
        QTest::newRow("-close over " + name) << Command::ForwardedClose << f.frame << f.state << true << false << false;
        // A start with "-unsync" answers it itself; its words reaching the
        // running client change nothing there.
        QTest::newRow("-unsync over " + name)
            << Command::ForwardedUnsync << f.frame << f.state << false << false << true;
    }
}

void TestTrayCommandsOverFrames::commandOverFrame()
{
    QFETCH(Command, command);
    QFETCH(Frame, frame);
    QFETCH(int, state);
    QFETCH(bool, ends);
    QFETCH(bool, unsyncAsked);
    QFETCH(bool, frameStays);

    startup->setState(state);
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"),
                                      state == StartupState::NotSetUp ? QStringLiteral("false") : QStringLiteral("true"));
    openFrame(frame);
    const QStringList opened = shownFrames();
    QCOMPARE(opened.size(), 1);

    // The loop levels at which the command runs: only the program's own
    // loop, never one the command or the frame started.
    QList<int> levels;
    auto record = [&levels] { levels << QThread::currentThread()->loopLevel(); };
    QMenu *menu = window->contextMgr()->contextMenu();
    QMetaObject::Connection recorders[] = {
        connect(menu, &QMenu::triggered, this, record),
        connect(invoke.get(), &InvokeThread::quitRequested, this, record, Qt::QueuedConnection),
    };

    bool chosen = true;
    int exitCode = -1;
    bool popupShown = false;
    QString popupFrame;
    QStringList shown;
    auto takeSnapshot = [&] {
        shown = shownFrames();
        UnSyncPopupDlg *popup = window->contextMgr()->unsyncPopup();
        popupShown = popup && popup->frame() && popup->frame()->isVisible();
        if (popupShown)
            popupFrame = QStringLiteral("%1 %2x%3")
                             .arg(popup->frame()->windowTitle())
                             .arg(popup->frame()->width())
                             .arg(popup->frame()->height());
    };
    // The program's event loop runs; the command comes once it does, and a
    // loop that does not end is ended after a while, failing the case.
    QTimer::singleShot(0, this, [&] {
        switch (command) {
        case Command::MenuQuit:
            chosen = chooseInMenu(QStringLiteral("끝내기"));
            break;
        case Command::MenuUnsync:
            chosen = chooseInMenu(QStringLiteral("싱크 해제"));
            break;
        case Command::ForwardedClose:
            QVERIFY(InvokeThread().send({QStringLiteral("-close")}));
            break;
        case Command::ForwardedUnsync:
            QVERIFY(InvokeThread().send({QStringLiteral("-unsync")}));
            break;
        }
        if (!ends) {
            // What stands once the command is done, taken inside the loop:
            // the program's end closes every frame.
            QTimer::singleShot(1000, qApp, [&] {
                takeSnapshot();
                QCoreApplication::exit(7);
            });
        }
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);
    exitCode = QApplication::exec();
    watchdog.stop();
    for (const QMetaObject::Connection &recorder : recorders)
        disconnect(recorder);

    QCOMPARE(exitCode, ends ? 0 : 7);
    if (ends)
        takeSnapshot();
    for (int level : std::as_const(levels))
        QCOMPARE(level, 1);
    if (command == Command::MenuQuit || (command == Command::MenuUnsync && unsyncAsked)) {
        QVERIFY2(chosen, "the tray menu offered no such entry");
        QCOMPARE(levels.size(), 1);
    }
    if (command == Command::MenuUnsync && !unsyncAsked)
        QVERIFY2(!chosen, "a PC that is not set up was offered the unsync");

    QCOMPARE(popupShown, unsyncAsked);
    QStringList expected;
    if (frameStays)
        expected << opened;
    if (popupShown)
        expected << popupFrame;
    expected.sort();
    QCOMPARE(shown, expected);
}

TAVO_TEST_MAIN(TestTrayCommandsOverFrames)
#include "tst_traycommandsoverframes.moc"
