#include "common/shellintegration.h"
#include "control/invokethread.h"
#include "control/startupui.h"
#include "control/syncstartup.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/desktopurlcatcher.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/tray/clientwindows.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/movesyncfolderdlg.h"
#include "ui/tray/syncselectdialog.h"
#include "ui/tray/traycontextmgr.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTimer>

// The program's main window as the entry builds it, with a running
// forwarding reader and a real start-up controller: every command word a
// later start forwards, and the sync-direction answer, reach what they
// should. The settings window and the wizard are recorders here.
namespace {

const QString kUser = QStringLiteral("windowsuser");
const QString kPassword = QStringLiteral("windows secret");
const QString kDisk = QStringLiteral("disk-w");
const QString kDevice = QStringLiteral("dev-w");
constexpr int kWaitMs = 15000;

void setSetting(const char *key, const QString &value)
{
    ConfigStore::instance()->setValue(QString::fromLatin1(key), value);
}

SyncItem fileRow()
{
    return SyncItem(QStringLiteral("a.txt"), false, QStringLiteral("0123456789abcdef0123456789abcdef01234567"),
                    QStringLiteral("F1"), QStringLiteral("ROOT"), 3, 0, QString(), 0,
                    QDateTime::fromSecsSinceEpoch(1700000000), QStringLiteral("1"), QStringLiteral("/a.txt"));
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

bool hasFileRow()
{
    SyncItem row;
    return SyncDatabase::instance()->itemByPath(kDisk, QStringLiteral("/a.txt"), false, row, true);
}

// The shown top-level window of type Window, or of a frame whose dialog is
// of type Window.
template<typename Window>
QWidget *shownWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (qobject_cast<Window *>(window))
            return window;
        auto *frame = qobject_cast<DialogFrame *>(window);
        if (frame && qobject_cast<Window *>(frame->content.data()))
            return window;
    }
    return nullptr;
}

} // namespace

class TestClientWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void forwardedWords_data();
    void forwardedWords();
    void syncDirection_data();
    void syncDirection();
    void quitWithAQuestionOpen_data();
    void quitWithAQuestionOpen();

private:
    // Sends words as a later start of the program does.
    bool forward(const QStringList &words);

    SyncApiStandIn api;
    LoginStandIn login;
    DesktopUrlCatcher catcher;
    std::unique_ptr<SyncStartup> startup;
    std::unique_ptr<InvokeThread> invoke;
    std::unique_ptr<QObject> window;
    QStringList events;
    QString syncFolder;
};

void TestClientWindows::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(login.configEntries(api.hostAndPort())));
    login.addAccount(kUser, kPassword);
    QVERIFY(TavoSession::instance()->login(kUser, kPassword, true));
    catcher.install();
    syncFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("sync"));

    TraySettingsUi settings;
    settings.show = [this](bool syncActive) { events << QStringLiteral("settings(%1)").arg(syncActive); };
    settings.hideForUnsync = [this] { events << QStringLiteral("settings hidden"); };
    settings.close = [this] { events << QStringLiteral("settings closed"); };
    setTraySettingsUi(std::move(settings));
    StartupUi wizard;
    wizard.showWizard = [this] { events << QStringLiteral("wizard"); };
    wizard.showAuth = [this](const QString &user) { events << QStringLiteral("auth(%1)").arg(user); };
    setStartupUi(std::move(wizard));

    startup = std::make_unique<SyncStartup>();
    invoke = std::make_unique<InvokeThread>();
    QSignalSpy ready(invoke.get(), &InvokeThread::readerReady);
    invoke->start();
    QVERIFY(ready.wait(kWaitMs));
    QVERIFY(ready.at(0).at(0).toBool());

    const ClientWindows windows = trayClientWindows();
    QVERIFY(windows.confirmUninstall);
    QVERIFY(windows.createMainWindow);
    window = windows.createMainWindow(*invoke, *startup);
    QVERIFY(qobject_cast<MainDialog *>(window.get()));
    // As the entry connects it.
    connect(invoke.get(), &InvokeThread::quitRequested, qApp, &QCoreApplication::quit);
}

void TestClientWindows::cleanupTestCase()
{
    window.reset();
    invoke.reset();
    startup.reset();
    setTraySettingsUi(TraySettingsUi());
    setStartupUi(StartupUi());
    catcher.uninstall();
}

void TestClientWindows::init()
{
    events.clear();
    catcher.urls.clear();
    api.http().clearRequests();
    startup->setState(StartupState::NotSetUp);
    setSetting("SyncState", QStringLiteral("false"));
    QDir(syncFolder).mkpath(QStringLiteral("."));
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDisk, kUser, kDevice, syncFolder));
    api.setDevice({{QStringLiteral("id"), kDevice}, {QStringLiteral("name"), QStringLiteral("%EB%82%B4%20PC")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
}

void TestClientWindows::cleanup()
{
    // A start that failed to sign in leaves the controller waiting for the
    // renewed sign-in: nothing runs between cases.
    startup->stop(false);
    // Nor does a window a failed case left open.
    for (QWidget *shown : QApplication::topLevelWidgets()) {
        if (auto *frame = qobject_cast<DialogFrame *>(shown); frame && frame->isVisible())
            frame->closeByOwner();
        else if (auto *picker = qobject_cast<QFileDialog *>(shown); picker && picker->isVisible())
            picker->reject();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool TestClientWindows::forward(const QStringList &words)
{
    InvokeThread sender;
    return sender.send(words);
}

void TestClientWindows::forwardedWords_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<QString>("deviceStatus");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("folderOpened");
    QTest::addColumn<bool>("deviceResumed");

    const int notSetUp = StartupState::NotSetUp;
    const int synced = StartupState::Synced;
    const QString auth = QStringLiteral("auth(%1)").arg(kUser);
    QTest::newRow("-env, no sync running") << QStringList{"-env"} << notSetUp << false << "Y"
                                           << QStringList{"settings(0)"} << false << false;
    QTest::newRow("-env, syncing") << QStringList{"-env"} << synced << true << "Y" << QStringList{"settings(1)"}
                                   << false << false;
    QTest::newRow("-dual, not set up: renewed sign-in")
        << QStringList{"-dual"} << notSetUp << false << "Y" << QStringList{auth} << false << false;
    QTest::newRow("-dual, set up: the sync folder opens")
        << QStringList{"-dual"} << synced << true << "Y" << QStringList{} << true << false;
    // The paused PC is resumed at the server and the sync started; the start
    // finds no stored sign-in and asks for it again.
    QTest::newRow("-dual, set up and paused: resumed and started")
        << QStringList{"-dual"} << synced << true << "P" << QStringList{auth} << false << true;
    QTest::newRow("-env and -dual in one list")
        << QStringList{"-env", "-dual"} << notSetUp << false << "Y" << QStringList{"settings(0)", auth} << false
        << false;
    QTest::newRow("letter case counts: -ENV is no command")
        << QStringList{"-ENV", "-DUAL"} << synced << true << "Y" << QStringList{} << false << false;
}

void TestClientWindows::forwardedWords()
{
    QFETCH(QStringList, words);
    QFETCH(int, state);
    QFETCH(bool, setUp);
    QFETCH(QString, deviceStatus);
    QFETCH(QStringList, expected);
    QFETCH(bool, folderOpened);
    QFETCH(bool, deviceResumed);

    startup->setState(state);
    setSetting("SyncState", setUp ? QStringLiteral("true") : QStringLiteral("false"));
    QVariantMap device = api.device();
    device.insert(QStringLiteral("status"), deviceStatus);
    api.setDevice(device);

    QVERIFY(forward(words));
    if (folderOpened)
        QTRY_VERIFY_WITH_TIMEOUT(catcher.urls.contains(QUrl::fromLocalFile(syncFolder)), kWaitMs);
    if (!expected.isEmpty()) {
        // The commands' slots wait for the network in nested event loops, so
        // a later command can finish first: the order is not compared.
        std::sort(expected.begin(), expected.end());
        QTRY_COMPARE_WITH_TIMEOUT(sorted(events), expected, kWaitMs);
    } else {
        // Nothing to wait for: a second list marks the end of the first.
        QVERIFY(forward({QStringLiteral("-env")}));
        const QString marker = QStringLiteral("settings(%1)").arg(int(startup->state() == StartupState::Synced));
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{marker}, kWaitMs);
    }
    QCOMPARE(catcher.urls.contains(QUrl::fromLocalFile(syncFolder)), folderOpened);
    const QList<StandInRequest> updates = api.requests("GET", QStringLiteral("/disk/api/0/device/update"))
                                          + api.requests("POST", QStringLiteral("/disk/api/0/device/update"));
    QCOMPARE(!updates.isEmpty(), deviceResumed);
    if (deviceResumed) {
        QCOMPARE(api.device().value(QStringLiteral("status")).toString(), QStringLiteral("Y"));
        // Decoded once where it arrived, encoded once where it left.
        QCOMPARE(api.device().value(QStringLiteral("name")).toString(), QStringLiteral("내 PC"));
        QCOMPARE(startup->state(), int(StartupState::AuthFailed));
    }
}

void TestClientWindows::syncDirection_data()
{
    QTest::addColumn<bool>("fromServer");
    QTest::newRow("bring the cloud's data down: the rows go") << true;
    QTest::newRow("clear the cloud: the rows stay") << false;
}

// The engine found the sync folder gone and asks which way to go: the
// answer reaches the controller, which makes the folder again and starts.
void TestClientWindows::syncDirection()
{
    QFETCH(bool, fromServer);
    auto *mainWindow = qobject_cast<MainDialog *>(window.get());
    QVERIFY(mainWindow);
    QVERIFY(SyncDatabase::instance()->insertItem(kDisk, fileRow()));
    QVERIFY(hasFileRow());
    QVERIFY(QDir(syncFolder).removeRecursively());
    startup->setState(StartupState::Synced);

    Q_EMIT startup->showSyncSelect();
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow->syncSelectDialog(), kWaitMs);
    SyncSelectDialog *dialog = mainWindow->syncSelectDialog();
    // The sync goes on waiting for the folder while the question is open.
    QCOMPARE(startup->state(), int(StartupState::Synced));
    QTest::mouseClick(fromServer ? dialog->fromServerChoice() : dialog->toServerChoice(), Qt::LeftButton);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(syncFolder).isDir(), kWaitMs);
    QCOMPARE(hasFileRow(), !fromServer);
    // The start after the answer: with the set-up not finished the wizard
    // opens.
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{QStringLiteral("wizard")}, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow->syncSelectDialog(), kWaitMs);
}

void TestClientWindows::quitWithAQuestionOpen_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("quit");
    for (const char *question : {"sync direction", "folder move wait", "unsync question", "folder picker"}) {
        for (const char *quit : {"forwarded -close", "tray exit", "quit slot"})
            QTest::addRow("%s, %s", question, quit) << question << quit;
    }
}

// The program's quit (a later start's "-close", the tray's 끝내기, the quit
// slot) while one of the client's questions is open: the question closes
// as cancelled, nothing is chosen, unsynced or started, and the event loop
// ends as it does with no question open.
void TestClientWindows::quitWithAQuestionOpen()
{
    QFETCH(QString, question);
    QFETCH(QString, quit);
    auto *mainWindow = qobject_cast<MainDialog *>(window.get());
    QVERIFY(mainWindow);
    if (!hasFileRow())
        QVERIFY(SyncDatabase::instance()->insertItem(kDisk, fileRow()));
    setSetting("SyncState", QStringLiteral("true"));
    startup->setState(StartupState::Stopped);
    QSignalSpy fromServer(mainWindow, &MainDialog::SyncFromServer);
    QSignalSpy toServer(mainWindow, &MainDialog::SyncToServer);
    QSignalSpy states(startup.get(), &SyncStartup::syncStateChanged);

    bool pickerReturned = false;
    QString picked = QStringLiteral("(not returned)");
    auto open = [&] {
        if (question == QLatin1String("sync direction")) {
            Q_EMIT startup->showSyncSelect();
        } else if (question == QLatin1String("folder move wait")) {
            auto *wait = new MoveSyncFolderDlg();
            wait->setText(QStringLiteral("폴더를 이동중입니다."), QStringLiteral("잠시만 기다려주세요."));
            wait->showDialog();
        } else if (question == QLatin1String("unsync question")) {
            // Not synced: "확인" asks once more before unsyncing.
            auto *popup = new UnSyncPopupDlg();
            popup->showDialog();
            popup->okButton()->click();
        } else {
            // Runs its own loop until it is answered.
            picked = browseForFolder(nullptr, syncFolder);
            pickerReturned = true;
        }
    };
    auto isOpen = [&]() -> bool {
        if (question == QLatin1String("sync direction"))
            return shownWindow<SyncSelectDialog>();
        if (question == QLatin1String("folder move wait"))
            return shownWindow<MoveSyncFolderDlg>();
        if (question == QLatin1String("unsync question"))
            return shownWindow<UserNotiDialog>();
        return shownWindow<QFileDialog>();
    };
    bool quitSent = false;
    auto sendQuit = [&] {
        if (quit == QLatin1String("forwarded -close"))
            quitSent = forward({QStringLiteral("-close")});
        else if (quit == QLatin1String("tray exit"))
            mainWindow->contextMgr()->onExitApplication();
        else
            QCoreApplication::quit();
        if (quit != QLatin1String("forwarded -close"))
            quitSent = true;
    };

    QTimer::singleShot(0, this, open);
    QTimer quitter;
    quitter.setInterval(20);
    connect(&quitter, &QTimer::timeout, this, [&] {
        if (!isOpen())
            return;
        quitter.stop();
        sendQuit();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] { QCoreApplication::exit(2); });
    quitter.start();
    watchdog.start(kWaitMs);
    const int result = QCoreApplication::exec();
    quitter.stop();
    watchdog.stop();

    QVERIFY2(quitSent, "the quit was not sent");
    QVERIFY2(result == 0, "the program went on running with the question open");
    QVERIFY2(!isOpen(), "the question is still open");
    if (question == QLatin1String("folder picker")) {
        QVERIFY(pickerReturned);
        QCOMPARE(picked, QString());
    }
    // Nothing chosen, nothing unsynced, nothing started.
    QCOMPARE(fromServer.size(), 0);
    QCOMPARE(toServer.size(), 0);
    QVERIFY(hasFileRow());
    QCOMPARE(ConfigStore::instance()->value(QStringLiteral("SyncState")), QStringLiteral("true"));
    for (const QList<QVariant> &state : std::as_const(states))
        QCOMPARE(state.at(0).toInt(), int(StartupState::Stopped));
    QCOMPARE(startup->state(), int(StartupState::Stopped));
}

TAVO_TEST_MAIN(TestClientWindows)
#include "tst_clientwindows.moc"
