/*
 * Drives the tray's main window through a scripted control and a recording tray view, with the
 * signed-in desktop base supplying the user, syncFolder, the stub server api and the catcher of
 * opened URLs. init() builds a fresh control, view and window for each test, and cleanup()
 * destroys them in reverse order, so the window never outlives the objects it was built on. The
 * tests check the tooltip and icon at construction, what each tray activation does in each sync
 * state, the reaction to a second program start, the single sync-direction question, and the
 * window that stands in for the icon when no notification area exists.
 */
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/signedindesktop.h"
#include "support/testenvironment.h"
#include "support/traystandins.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/syncselectdialog.h"
#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"
#include "ui/tray/usernotidialog.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <cstdio>
#include <unistd.h>

namespace {

// These are the user, disk and device registered once in initTestCase; init() sends the device
// with this id again before every test.
const QString kUser = QStringLiteral("mainuser");
const QString kDisk = QStringLiteral("disk-m");
const QString kDevice = QStringLiteral("dev-m");

// Scans all application widgets and keeps only the visible UserNotiDialogs, so closed or hidden
// messages are skipped and an empty list means no message is on screen.
QList<UserNotiDialog *> openMessages()
{
    QList<UserNotiDialog *> messages;
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *message = qobject_cast<UserNotiDialog *>(widget);
        if (message && message->isVisible())
            messages << message;
    }
    return messages;
}

// What the process writes on its error stream while the object lives.
class ErrorStream
{
public:
    // Flushes stderr first so earlier output stays out of the file, then keeps a duplicate of
    // descriptor 2 in saved and points descriptor 2 at the temporary file; if the file cannot be
    // opened, nothing is redirected and saved stays -1.
    ErrorStream()
    {
        if (!file.open())
            return;
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        ::dup2(file.handle(), STDERR_FILENO);
    }
    // Puts the stream back even when written() was never called.
    ~ErrorStream() { restore(); }
    // Restores descriptor 2 before reading, so buffered output is flushed into the file and later
    // test failures print to the real stream again; a second call rereads the same file.
    QString written()
    {
        restore();
        file.seek(0);
        return QString::fromLocal8Bit(file.readAll());
    }

private:
    void restore()
    {
        // A saved value of -1 means nothing was redirected or it was already restored, so
        // restore() may run twice without effect.
        if (saved < 0)
            return;
        // Without this flush, text still buffered by stdio would be written after the swap, to the
        // real stream instead of the file.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

} // namespace

// The private base provides signIn, signOff, syncFolder, api and catcher, which the slots use
// unqualified.
class TestMainDialog : public QObject, private SignedInDesktop
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void construction();
    void trayEvents_data();
    void trayEvents();
    void duplicateStart_data();
    void duplicateStart();
    void showEnv();
    void syncDirectionQuestion_data();
    void syncDirectionQuestion();
    void withoutTrayHost();

private:
    // The window is built on raw pointers to control and view, which is why cleanup() resets the
    // window first.
    std::unique_ptr<ScriptedControl> control;
    std::unique_ptr<RecordingView> view;
    std::unique_ptr<MainDialog> window;
};

void TestMainDialog::initTestCase()
{
    QVERIFY(signIn(kUser, QStringLiteral("secret")));
    // Maps the disk user to syncFolder, which is the folder a double click or a second start is
    // expected to open.
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDisk, kUser, kDevice, syncFolder));
}

void TestMainDialog::cleanupTestCase()
{
    signOff();
}

void TestMainDialog::init()
{
    catcher.urls.clear();
    // This is reset for every test because duplicateStart changes the status; the name is stored
    // percent-encoded.
    api->setDevice({{"id", kDevice}, {"name", "%EB%82%B4%20PC"}, {"status", "Y"}});
    // A SyncState of "true" marks the client as set up; duplicateStart overrides it for each row.
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    control = std::make_unique<ScriptedControl>();
    view = std::make_unique<RecordingView>();
    // The window is made last, after the objects it uses, and it reads control's current state
    // while it is constructed.
    window = std::make_unique<MainDialog>(control.get(), view.get());
}

void TestMainDialog::cleanup()
{
    window.reset();
    view.reset();
    control.reset();
}

void TestMainDialog::construction()
{
    // With a tray host the window stays hidden, and the view's icon, tooltip and menu carry the
    // state.
    QVERIFY(!window->isVisible());
    QCOMPARE(window->objectName(), QStringLiteral("MainDialog"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tavo vado"));
    QVERIFY(view->visible);
    QCOMPARE(view->menu, window->contextMgr()->contextMenu());
    QCOMPARE(view->tip, QStringLiteral("Tavo vado 1.1.0.45\n싱크가 연결되지 않았습니다."));
    // Comparing cacheKey checks that the view got the very icon contextMgr holds, not just an
    // equal-looking picture.
    QCOMPARE(view->icon.cacheKey(), window->contextMgr()->icon(TrayContextMgr::IconUnknown).cacheKey());

    // A window made while the sync runs shows that state at once.
    window.reset();
    // current is set before construction and no change signal is emitted, so the new window must
    // read the state on its own.
    control->current = TrayViewControl::Synced;
    window = std::make_unique<MainDialog>(control.get(), view.get());
    QCOMPARE(view->tip, QStringLiteral("Tavo vado 1.1.0.45\n최신내역으로 싱크되었습니다."));
    QCOMPARE(view->icon.cacheKey(), window->contextMgr()->icon(TrayContextMgr::IconGood).cacheKey());
}

void TestMainDialog::trayEvents_data()
{
    // state is a raw sync-state number put into control->current, calls lists the expected
    // ScriptedControl calls, and opensFolder says whether syncFolder must reach the URL catcher.
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("opensFolder");
    QTest::addColumn<QStringList>("calls");
    const QString auth = QStringLiteral("showAuth(%1)").arg(kUser);
    QTest::newRow("single click") << 6 << int(QSystemTrayIcon::Trigger) << false << QStringList{};
    QTest::newRow("middle click") << 6 << int(QSystemTrayIcon::MiddleClick) << false << QStringList{};
    // A context activation is left to the menu the view already holds: nothing is opened and the
    // control is not called.
    QTest::newRow("right click") << 0 << int(QSystemTrayIcon::Context) << false << QStringList{};
    // In each of these states a double click only opens the sync folder and calls nothing on the
    // control.
    for (int state : {1, 3, 4, 5, 6, 7, 8})
        QTest::addRow("double click in %d", state) << state << int(QSystemTrayIcon::DoubleClick) << true << QStringList{};
    // In states 0 and 2, a double click asks the signed-in user to authenticate instead of opening
    // the folder.
    QTest::newRow("double click in 0") << 0 << int(QSystemTrayIcon::DoubleClick) << false << QStringList{auth};
    QTest::newRow("double click in 2") << 2 << int(QSystemTrayIcon::DoubleClick) << false << QStringList{auth};
}

void TestMainDialog::trayEvents()
{
    QFETCH(int, state);
    QFETCH(int, reason);
    QFETCH(bool, opensFolder);
    QFETCH(QStringList, calls);
    control->current = state;
    // Counting clicks beforehand makes the check relative, because earlier tests may already have
    // reported clicks.
    const int clicks = api->clicks().size();
    Q_EMIT view->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(control->calls, calls);
    QCOMPARE(catcher.urls, opensFolder ? QList<QUrl>{QUrl::fromLocalFile(syncFolder)} : QList<QUrl>{});
    if (opensFolder) {
        // The click report arrives asynchronously, so the check waits for it; the value of
        // t__nil_tray is then cut out, e.g. "...?t__nil_tray=dblck&x=1" gives section 1
        // "dblck&x=1" and then "dblck".
        QTRY_COMPARE(api->clicks().size(), clicks + 1);
        QCOMPARE(api->clicks().last().toString(QUrl::FullyDecoded).section(QStringLiteral("t__nil_tray="), 1).section(QLatin1Char('&'), 0, 0), QStringLiteral("dblck"));
    }
}

void TestMainDialog::duplicateStart_data()
{
    QTest::addColumn<QString>("syncState");
    QTest::addColumn<QString>("deviceStatus");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("opensFolder");
    QTest::addColumn<QString>("reported");
    // A paused status, in either letter case, is reported back as Y and sync restarts through
    // start(1) without opening the folder.
    QTest::newRow("paused on the server") << "true" << "P" << QStringList{"start(1)"} << false << "Y";
    QTest::newRow("paused, lower case") << "true" << "p" << QStringList{"start(1)"} << false << "Y";
    // For an active device the folder opens and no device update is sent.
    QTest::newRow("active") << "true" << "Y" << QStringList{} << true << "";
    // When SyncState is not "true" the user is asked to sign in, whatever the device status.
    QTest::newRow("not set up, signed in") << "false" << "P" << QStringList{QStringLiteral("showAuth(%1)").arg(kUser)} << false << "";
    // "TRUE" counts as not set up, so the set-up flag is compared case-sensitively.
    QTest::newRow("set-up flag in other case") << "TRUE" << "P" << QStringList{QStringLiteral("showAuth(%1)").arg(kUser)} << false << "";
}

void TestMainDialog::duplicateStart()
{
    QFETCH(QString, syncState);
    QFETCH(QString, deviceStatus);
    QFETCH(QStringList, calls);
    QFETCH(bool, opensFolder);
    QFETCH(QString, reported);
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), syncState);
    api->setDevice({{"id", kDevice}, {"name", "%EB%82%B4%20PC"}, {"status", deviceStatus}});
    // Update requests are counted first, so "not reported" means no new request during this row.
    const int updates = api->requests("GET", QStringLiteral("/disk/api/0/device/update")).size();
    window->onShowDuplicateToast();
    QCOMPARE(control->calls, calls);
    QCOMPARE(catcher.urls.size(), opensFolder ? 1 : 0);
    if (reported.isEmpty()) {
        QCOMPARE(api->requests("GET", QStringLiteral("/disk/api/0/device/update")).size(), updates);
    } else {
        // The stub's device record holds what the window sent: the status is Y and the name comes
        // back decoded from the percent-encoded form set above.
        QCOMPARE(api->device().value(QStringLiteral("status")).toString(), reported);
        QCOMPARE(api->device().value(QStringLiteral("name")).toString(), QStringLiteral("내 PC"));
    }
}

void TestMainDialog::showEnv()
{
    QList<bool> shown;
    // The first callback records each call of the settings hook; exactly one call, with true, is
    // expected.
    setTraySettingsUi({[&shown](bool active) { shown << active; }, {}, {}});
    control->current = TrayViewControl::Syncing;
    const int clicks = api->clicks().size();
    window->onShowEnv();
    QCOMPARE(shown, QList<bool>{true});
    // The click is reported asynchronously, hence the wait.
    QTRY_COMPARE(api->clicks().size(), clicks + 1);   // one click, from the window
    QCOMPARE(api->clicks().last().toString(QUrl::FullyDecoded).section(QStringLiteral("t__nil_menu="), 1).section(QLatin1Char('&'), 0, 0), QStringLiteral("setting"));
    // Clears the hook so later tests do not append to this test's local list.
    setTraySettingsUi({});
}

// The sync asks about the vanished folder while it waits for it: asked
// again meanwhile, the question stays one; the sync is not stopped; once
// the folder is back the question closes unanswered; an answer is one
// signal.
void TestMainDialog::syncDirectionQuestion_data()
{
    // how: "withdrawn" (the folder came back), or the user's answer.
    QTest::addColumn<QString>("how");
    QTest::newRow("withdrawn when the folder is back") << "withdrawn";
    QTest::newRow("answered: the cloud's data down") << "from server";
    QTest::newRow("answered: clear the cloud") << "to server";
}

void TestMainDialog::syncDirectionQuestion()
{
    QFETCH(QString, how);
    // These spies are made before any question exists, so they count every emission of the run.
    QSignalSpy toServer(window.get(), &MainDialog::SyncToServer);
    QSignalSpy fromServer(window.get(), &MainDialog::SyncFromServer);
    Q_EMIT control->showSyncSelect();
    // A QPointer shows later whether the dialog was deleted.
    QPointer<SyncSelectDialog> first = window->syncSelectDialog();
    Q_EMIT control->showSyncSelect();
    QVERIFY(first);
    QCOMPARE(window->syncSelectDialog(), first.data());
    // An empty list means that asking the question does not stop the sync; on failure, the joined
    // list shows the unexpected calls.
    QVERIFY2(control->calls.isEmpty(), qPrintable(control->calls.join(QLatin1String(", "))));

    if (how == QLatin1String("withdrawn")) {
        Q_EMIT control->syncSelectWithdrawn();
    } else {
        (how == QLatin1String("to server") ? first->toServerChoice() : first->fromServerChoice())->setChecked(true);
        first->okButton()->click();
    }
    QCOMPARE(toServer.size(), how == QLatin1String("to server") ? 1 : 0);
    QCOMPARE(fromServer.size(), how == QLatin1String("from server") ? 1 : 0);
    // The dialog deletes itself later from the event loop, so the check waits.
    QTRY_VERIFY(first.isNull());
    QVERIFY(!window->syncSelectDialog());   // the pointer never dangles
    // A withdrawal with no open question must reach neither the control nor a deleted dialog.
    Q_EMIT control->syncSelectWithdrawn();  // nothing open: nothing happens
    QVERIFY(control->calls.isEmpty());
}

// Without a notification area the client says so once and its window
// stands in for the icon: it shows the state, opens the tray's menu, and a
// second start of the program brings it back after the user closed it.
void TestMainDialog::withoutTrayHost()
{
    QVERIFY(!window->standsInForTray());   // with a tray host it stays hidden
    // The old window is destroyed first, so only messages from the hostless window are counted.
    window.reset();
    QVERIFY(openMessages().isEmpty());

    HostlessView hostless;
    control->current = TrayViewControl::Synced;
    // The capture must exist before the window, because the constructor writes the warning.
    ErrorStream errors;
    window = std::make_unique<MainDialog>(control.get(), &hostless);
    // A user who started it from a terminal reads why there is no icon.
    const QString said = errors.written();
    QVERIFY2(said.contains(QStringLiteral("no notification area")), qPrintable(said));
    QVERIFY(window->standsInForTray());
    QVERIFY(window->isVisible());
    const QList<UserNotiDialog *> messages = openMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first()->messageLabel()->text().contains(QStringLiteral("트레이가 없어 Tavo vado 창을 엽니다.")),
             qPrintable(messages.first()->messageLabel()->text()));
    // The message is dismissed so that the check after the second start can expect none on screen.
    messages.first()->okButton()->click();

    // The state line follows the tooltip.
    QVERIFY2(window->stateLabel()->text().contains(QStringLiteral("최신내역으로 싱크되었습니다.")),
             qPrintable(window->stateLabel()->text()));
    // The change arrives as a signal, not through current, so the label must follow the signal.
    Q_EMIT control->syncStateChanged(TrayViewControl::WaitingForNetwork);
    QVERIFY2(window->stateLabel()->text().contains(QStringLiteral("인터넷이 안돼 싱크가 중지되었습니다.")),
             qPrintable(window->stateLabel()->text()));

    // The button opens the tray's menu, with its pause, settings and exit.
    control->current = TrayViewControl::Synced;
    QMenu *menu = window->contextMgr()->contextMenu();
    QTest::mouseClick(window->menuButton(), Qt::LeftButton);
    // The menu may pop up only after the click has been processed, so the check waits.
    QTRY_VERIFY(menu->isVisible());
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << action->text();
    for (const char *entry : {"싱크 일시 중지하기", "환경설정", "끝내기"})
        QVERIFY2(entries.contains(QString::fromUtf8(entry)), entry);
    // Hiding the popup keeps it from lingering into the close and restart steps.
    menu->hide();

    // Closed, it comes back with the next start; no second message.
    window->close();
    QVERIFY(!window->isVisible());
    window->onShowDuplicateToast();
    QVERIFY(window->isVisible());
    QTRY_VERIFY(openMessages().isEmpty());
    window.reset();
}

TAVO_TEST_MAIN(TestMainDialog)
#include "tst_maindialog.moc"
