// Pictures of the real tray icon in a tray host and of its menu, opened by a
// right click sent through the X server, with the recent-files submenu.
// scripts/shoot-all.sh runs this under a virtual X server with a tray host
// (SHOT_TRAY set); without a tray host, as in CTest, the cases skip.
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/defaultconfig.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "support/windowshots.h"
#include "ui/tray/aboutdialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/trayview.h"
#include "ui/tray/trayviewcontrol.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>

namespace {

// A start-up controller that stays in the synced state and does nothing.
class SyncedControl : public TrayViewControl
{
public:
    int state() const override { return Synced; }
    void start(bool) override {}
    void stop(bool) override {}
    void pause() override {}
    void waitForNetwork() override {}
    void setState(int) override {}
    void unsync(bool) override {}
    void requestFullSync() override {}
    bool runUpdater() override { return false; }
    void syncToServer() override {}
    void syncFromServer() override {}
    void showWizard() override {}
    void showAuth(const QString &) override {}
};

class UrlSink : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl &) {}
};

const QString kUser = QStringLiteral("trayuser");
const QString kDisk = QStringLiteral("disk-t");

} // namespace

class TestTrayShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void iconAndMenu();
    void menuOverModalWindows();
    void cleanupTestCase();

private:
    std::unique_ptr<SyncApiStandIn> api;
    std::unique_ptr<LoginStandIn> login;
    SyncedControl control;
    UrlSink sink;
};

void TestTrayShots::initTestCase()
{
    TAVO_SHOT_CHECK(WindowShots::waitForTrayHost());
    api = std::make_unique<SyncApiStandIn>();
    login = std::make_unique<LoginStandIn>();
    HttpStandIn::trustTestAuthority();
    ConfigEntries entries = loopbackServers(api->hostAndPort());
    entries.append({QString::fromLatin1(ConfigKey::LoginServerUrl), login->origin()});
    entries.append({QString::fromLatin1(ConfigKey::LogoutServerUrl), login->logoutOrigin()});
    QVERIFY(writeDefaultConfig(entries));
    login->addAccount(kUser, QStringLiteral("secret"));
    QVERIFY(TavoSession::instance()->login(kUser, QStringLiteral("secret"), true));
    api->setAccountValue(QStringLiteral("quota_info"),
                         QVariantMap{{"used", 1288490189ull}, {"quota", 53687091200ull}});
    // Nothing the menu might open leaves the test.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "open");

    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("sync"));
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDisk, kUser, QStringLiteral("dev-t"), folder));
    const QStringList names = {QStringLiteral("회의록 12월.docx"), QStringLiteral("사진/제주 여행.jpg"),
                               QStringLiteral("예산 & 계획.xlsx")};
    for (int i = 0; i < names.size(); ++i) {
        SyncItem item;
        item.name = names[i].section(QLatin1Char('/'), -1);
        item.id = QStringLiteral("recent%1").arg(i);
        item.parentId = QStringLiteral("root");
        item.status = 0;
        item.fullPath = names[i];
        QVERIFY(SyncDatabase::instance()->insertItem(kDisk, item));
    }
}

void TestTrayShots::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestTrayShots::iconAndMenu()
{
    // Without a view of its own the window puts a QSystemTrayIcon in the tray.
    MainDialog window(&control);
    auto *view = dynamic_cast<SystemTrayView *>(window.trayView());
    QVERIFY(view);
    QSystemTrayIcon *icon = view->trayIcon();
    TAVO_SHOT_CHECK(WindowShots::takeTrayIcon(icon, QStringLiteral("tray-icon")));

    QMenu *menu = window.contextMgr()->contextMenu();
    // A click near the icon's top: the menu, which opens above a tray at the
    // bottom of the screen, ends there and leaves the icon in sight.
    const QRect place = icon->geometry();
    TAVO_SHOT_CHECK(WindowShots::pointerAt(QPoint(place.center().x(), place.top() + 3), 3));
    QTRY_VERIFY2_WITH_TIMEOUT(menu->isVisible(), "tray-menu: a right click on the icon opened no menu", 10000);
    // The usage line comes from the stand-in a moment after the menu opens.
    QTRY_COMPARE_WITH_TIMEOUT(menu->actions().value(0) ? menu->actions().value(0)->text() : QString(),
                              QStringLiteral("50GB 중 1.2GB 사용"), 10000);
    // This is the menu's first opening: filled and rewritten after the
    // toolkit placed it, it is still all on the screen.
    QCoreApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY2(screen.contains(menu->geometry()), "tray-menu: the first opening runs past the screen's edge");
    // The picture takes in the tray around the icon.
    const QRect tray = place.adjusted(-150, -4, 20, 6);
    TAVO_SHOT_CHECK(WindowShots::takeArea({menu}, tray, QStringLiteral("tray-menu")));

    QMenu *recent = window.contextMgr()->recentMenu();
    QVERIFY(recent);
    const QRect entry = menu->actionGeometry(recent->menuAction());
    TAVO_SHOT_CHECK(WindowShots::pointerAt(menu->mapToGlobal(entry.center())));
    QTRY_VERIFY2_WITH_TIMEOUT(recent->isVisible(), "tray-menu-recent: the submenu did not open", 10000);
    TAVO_SHOT_CHECK(WindowShots::takeArea({menu, recent}, tray, QStringLiteral("tray-menu-recent")));
    menu->hide();
}

void TestTrayShots::menuOverModalWindows()
{
    MainDialog window(&control);
    auto *view = dynamic_cast<SystemTrayView *>(window.trayView());
    QVERIFY(view);
    QSystemTrayIcon *icon = view->trayIcon();
    TAVO_SHOT_CHECK(WindowShots::takeTrayIcon(icon, QStringLiteral("tray-icon")));
    QMenu *menu = window.contextMgr()->contextMenu();
    const QRect place = icon->geometry();
    const QPoint onIcon(place.center().x(), place.top() + 3);

    // The unsync popup is open: the menu opens, and choosing the settings
    // there closes the popup.
    window.contextMgr()->onUnSync();
    QPointer<UnSyncPopupDlg> popup = window.contextMgr()->unsyncPopup();
    QVERIFY(popup);
    QTRY_VERIFY(popup->frame()->isVisible());
    TAVO_SHOT_CHECK(WindowShots::pointerAt(onIcon, 3));
    QTRY_VERIFY2_WITH_TIMEOUT(menu->isVisible(), "the unsync popup keeps the tray menu shut", 10000);
    QAction *settings = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == QStringLiteral("환경설정"))
            settings = action;
    }
    QVERIFY(settings);
    TAVO_SHOT_CHECK(WindowShots::pointerAt(menu->mapToGlobal(menu->actionGeometry(settings).center()), 1));
    QTRY_VERIFY2_WITH_TIMEOUT(popup.isNull(), "choosing the settings left the unsync popup open", 10000);
    menu->hide();

    // The about box is open: a right click on the icon still opens the menu.
    window.contextMgr()->onAbout();
    QPointer<DialogFrame> about = AboutDialog::instance()->frame();
    QVERIFY(about);
    QTRY_VERIFY(about->isVisible());
    TAVO_SHOT_CHECK(WindowShots::pointerAt(onIcon, 3));
    QTRY_VERIFY2_WITH_TIMEOUT(menu->isVisible(), "tray-menu-over-about: the about box keeps the menu shut", 10000);
    QTRY_COMPARE_WITH_TIMEOUT(menu->actions().value(0) ? menu->actions().value(0)->text() : QString(),
                              QStringLiteral("50GB 중 1.2GB 사용"), 10000);
    QCoreApplication::processEvents();
    TAVO_SHOT_CHECK(WindowShots::takeArea({about.data(), menu}, place.adjusted(-150, -4, 20, 6),
                                          QStringLiteral("tray-menu-over-about")));
    menu->hide();
    AboutDialog::instance()->closeDialog();
    QTRY_VERIFY(about.isNull());
}

TAVO_TEST_MAIN(TestTrayShots)
#include "tst_trayshots.moc"
