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

#include <QMenu>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

const QString kUser = QStringLiteral("mainuser");
const QString kDisk = QStringLiteral("disk-m");
const QString kDevice = QStringLiteral("dev-m");

} // namespace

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
    void syncDirectionTwice();

private:
    std::unique_ptr<ScriptedControl> control;
    std::unique_ptr<RecordingView> view;
    std::unique_ptr<MainDialog> window;
};

void TestMainDialog::initTestCase()
{
    QVERIFY(signIn(kUser, QStringLiteral("secret")));
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDisk, kUser, kDevice, syncFolder));
}

void TestMainDialog::cleanupTestCase()
{
    signOff();
}

void TestMainDialog::init()
{
    catcher.urls.clear();
    api->setDevice({{"id", kDevice}, {"name", "%EB%82%B4%20PC"}, {"status", "Y"}});
    ConfigStore::instance()->setValue(QStringLiteral("SyncState"), QStringLiteral("true"));
    control = std::make_unique<ScriptedControl>();
    view = std::make_unique<RecordingView>();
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
    QVERIFY(!window->isVisible());
    QCOMPARE(window->objectName(), QStringLiteral("MainDialog"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tavo vado"));
    QVERIFY(view->visible);
    QCOMPARE(view->menu, window->contextMgr()->contextMenu());
    QCOMPARE(view->tip, QStringLiteral("Tavo vado 1.1.0.45\n싱크가 연결되지 않았습니다."));
    QCOMPARE(view->icon.cacheKey(), window->contextMgr()->icon(TrayContextMgr::IconUnknown).cacheKey());

    // A window made while the sync runs shows that state at once.
    window.reset();
    control->current = TrayViewControl::Synced;
    window = std::make_unique<MainDialog>(control.get(), view.get());
    QCOMPARE(view->tip, QStringLiteral("Tavo vado 1.1.0.45\n최신내역으로 싱크되었습니다."));
    QCOMPARE(view->icon.cacheKey(), window->contextMgr()->icon(TrayContextMgr::IconGood).cacheKey());
}

void TestMainDialog::trayEvents_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("opensFolder");
    QTest::addColumn<QStringList>("calls");
    const QString auth = QStringLiteral("showAuth(%1)").arg(kUser);
    QTest::newRow("single click") << 6 << int(QSystemTrayIcon::Trigger) << false << QStringList{};
    QTest::newRow("middle click") << 6 << int(QSystemTrayIcon::MiddleClick) << false << QStringList{};
    QTest::newRow("right click") << 0 << int(QSystemTrayIcon::Context) << false << QStringList{};
    for (int state : {1, 3, 4, 5, 6, 7, 8})
        QTest::addRow("double click in %d", state) << state << int(QSystemTrayIcon::DoubleClick) << true << QStringList{};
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
    const int clicks = api->clicks().size();
    Q_EMIT view->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(control->calls, calls);
    QCOMPARE(catcher.urls, opensFolder ? QList<QUrl>{QUrl::fromLocalFile(syncFolder)} : QList<QUrl>{});
    if (opensFolder) {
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
    QTest::newRow("paused on the server") << "true" << "P" << QStringList{"start(1)"} << false << "Y";
    QTest::newRow("paused, lower case") << "true" << "p" << QStringList{"start(1)"} << false << "Y";
    QTest::newRow("active") << "true" << "Y" << QStringList{} << true << "";
    QTest::newRow("not set up, signed in") << "false" << "P" << QStringList{QStringLiteral("showAuth(%1)").arg(kUser)} << false << "";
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
    const int updates = api->requests("GET", QStringLiteral("/disk/api/0/device/update")).size();
    window->onShowDuplicateToast();
    QCOMPARE(control->calls, calls);
    QCOMPARE(catcher.urls.size(), opensFolder ? 1 : 0);
    if (reported.isEmpty()) {
        QCOMPARE(api->requests("GET", QStringLiteral("/disk/api/0/device/update")).size(), updates);
    } else {
        QCOMPARE(api->device().value(QStringLiteral("status")).toString(), reported);
        QCOMPARE(api->device().value(QStringLiteral("name")).toString(), QStringLiteral("내 PC"));
    }
}

void TestMainDialog::showEnv()
{
    QList<bool> shown;
    setTraySettingsUi({[&shown](bool active) { shown << active; }, {}, {}});
    control->current = TrayViewControl::Syncing;
    const int clicks = api->clicks().size();
    window->onShowEnv();
    QCOMPARE(shown, QList<bool>{true});
    QTRY_COMPARE(api->clicks().size(), clicks + 1);   // one click, from the window
    QCOMPARE(api->clicks().last().toString(QUrl::FullyDecoded).section(QStringLiteral("t__nil_menu="), 1).section(QLatin1Char('&'), 0, 0), QStringLiteral("setting"));
    setTraySettingsUi({});
}

void TestMainDialog::syncDirectionTwice()
{
    QSignalSpy toServer(window.get(), &MainDialog::SyncToServer);
    QSignalSpy fromServer(window.get(), &MainDialog::SyncFromServer);
    Q_EMIT control->showSyncSelect();
    QPointer<SyncSelectDialog> first = window->syncSelectDialog();
    Q_EMIT control->showSyncSelect();
    QPointer<SyncSelectDialog> second = window->syncSelectDialog();
    QVERIFY(first && second && first != second);
    QCOMPARE(control->calls, (QStringList{"stop(1)", "stop(1)"}));
    first->toServerChoice()->setChecked(true);
    first->okButton()->click();
    QCOMPARE(toServer.size(), 1);
    second->fromServerChoice()->setChecked(true);
    second->okButton()->click();
    QCOMPARE(fromServer.size(), 1);
    QCOMPARE(toServer.size(), 1);
    QTRY_VERIFY(second.isNull());
    QVERIFY(!window->syncSelectDialog());   // the pointer never dangles
}

TAVO_TEST_MAIN(TestMainDialog)
#include "tst_maindialog.moc"
