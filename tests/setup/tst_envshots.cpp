// Pictures of the settings window's three tabs, of the single-page settings
// window and of the web auto-login password dialog, checked and written by
// WindowShots (scripts/shoot-all.sh runs this under a virtual X server).
#include "support/defaultconfig.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "support/windowshots.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envbasedialog.h"
#include "ui/setup/envdialog.h"
#include "ui/setup/webautologindlg.h"
#include "ui/tray/dialogframe.h"

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>

// Each private slot is run by QtTest as a separate case, in the order declared, and settingsTabs
// runs once for each row of settingsTabs_data.
class TestEnvShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void settingsTabs_data();
    void settingsTabs();
    void generalHelpBalloon();
    void singlePage();
    void webAutoLoginPassword();

private:
    // Whatever the windows ask of the service stays on this machine.
    SyncApiStandIn api;
};

void TestEnvShots::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(api.hostAndPort())));
    EnvActions actions;
    // The click hook is set to do nothing, and it is installed before any dialog is built so that
    // all cases share it.
    actions.sendClick = [](const QString &) {};
    setEnvActions(actions);
}

void TestEnvShots::settingsTabs_data()
{
    // Each row's data tag, such as "settings-proxy", becomes the picture's name in settingsTabs,
    // and its int selects the tab index: 0 general, 1 advanced, 2 proxy.
    QTest::addColumn<int>("tab");
    QTest::newRow("settings-general") << 0;
    QTest::newRow("settings-advanced") << 1;
    QTest::newRow("settings-proxy") << 2;
}

void TestEnvShots::settingsTabs()
{
    QFETCH(int, tab);
    EnvBaseDialog *dialog = EnvBaseDialog::instance();
    dialog->m_syncActive = true;
    dialog->showDialog();
    EnvCommon *common = dialog->commonTab();
    // Fixed texts mixing Korean and Latin letters overwrite whatever the window loaded, so each
    // picture holds the same words whatever the config contains.
    common->pcNameEdit()->setText(QStringLiteral("거실 PC"));
    common->folderNameEdit()->setText(QStringLiteral("Tavo vado"));
    common->syncPathEdit()->setText(QStringLiteral("/home/tavo/Tavo vado"));
    common->idLabel()->setText(QStringLiteral("<p style=\"font-weight:600; margin:0px;\">tavouser</p>"));
    // Proxy use is switched on and given a server so the proxy tab's picture shows filled-in
    // fields.
    dialog->proxyTab()->setUseProxy(true);
    dialog->proxyTab()->serverEdit()->setText(QStringLiteral("proxy.example.kr"));
    dialog->tabWidget()->setCurrentIndex(tab);
    TAVO_SHOT(dialog->frame(), QString::fromLatin1(QTest::currentDataTag()));
    // QPointer turns null once the dialog is deleted, and QTRY_VERIFY keeps polling, so the case
    // ends only after that deletion, even if it comes after closeDialog returns.
    QPointer<EnvBaseDialog> guard = dialog;
    dialog->closeDialog();
    QTRY_VERIFY(guard.isNull());
}

// The general tab with the pointer on the help mark: the balloon above it,
// inside the window, the line above the mark still readable.
void TestEnvShots::generalHelpBalloon()
{
    EnvBaseDialog *dialog = EnvBaseDialog::instance();
    dialog->m_syncActive = true;
    dialog->showDialog();
    dialog->tabWidget()->setCurrentIndex(0);
    QVERIFY(QTest::qWaitForWindowExposed(dialog->frame(), 10000));
    QLabel *icon = dialog->commonTab()->helpIcon();
    QLabel *balloon = dialog->commonTab()->helpPopup();
    // x 7 and half the icon's height aim inside the mark, mapped to global coordinates for the
    // pointer or the event.
    const QPoint onMark = icon->mapToGlobal(QPoint(7, icon->height() / 2));
    // On a real screen the pointer is moved 40 pixels left of the mark and then onto it, so the
    // icon gets a genuine enter. Otherwise a synthetic enter with the same global point is sent
    // straight to the icon.
    if (WindowShots::onScreen()) {
        TAVO_SHOT_CHECK(WindowShots::pointerAt(onMark - QPoint(40, 0)));
        TAVO_SHOT_CHECK(WindowShots::pointerAt(onMark));
    } else {
        QEnterEvent enter(QPointF(7, 10), QPointF(onMark), QPointF(onMark));
        QCoreApplication::sendEvent(icon, &enter);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(balloon->isVisible(), "settings-general-help: no balloon over the help mark", 10000);
    const QRect window(dialog->frame()->mapToGlobal(QPoint(0, 0)), dialog->frame()->size());
    // The balloon's bottom must lie above the icon's vertical middle in global y.
    QVERIFY2(window.contains(balloon->frameGeometry()), "settings-general-help: the balloon sticks out of the window");
    QVERIFY2(balloon->frameGeometry().bottom() < icon->mapToGlobal(QPoint(0, icon->height() / 2)).y(),
             "settings-general-help: the balloon does not stand above the help mark");
    // Both the frame and the balloon are passed so the picture includes the balloon.
    TAVO_SHOT_CHECK(WindowShots::takeArea({dialog->frame(), balloon}, QRect(), QStringLiteral("settings-general-help")));
    // The pointer is parked in the screen's corner so it does not stay over the mark for later
    // cases.
    if (WindowShots::onScreen())
        TAVO_SHOT_CHECK(WindowShots::pointerAt(QPoint(0, 0)));
    QPointer<EnvBaseDialog> guard = dialog;
    dialog->closeDialog();
    QTRY_VERIFY(guard.isNull());
}

void TestEnvShots::singlePage()
{
    EnvDialog *dialog = EnvDialog::instance();
    dialog->showDialog();
    dialog->pcNameEdit()->setText(QStringLiteral("서재 노트북"));
    dialog->syncPathEdit()->setText(QStringLiteral("/home/tavo/Tavo vado"));
    dialog->idLabel()->setText(QStringLiteral("<p style=\"font-weight:600; margin:0px;\">tavouser@tavo.kr</p>"));
    TAVO_SHOT(dialog->frame(), QStringLiteral("settings-single-page"));
    QPointer<EnvDialog> guard = dialog;
    dialog->closeDialog();
    QTRY_VERIFY(guard.isNull());
}

void TestEnvShots::webAutoLoginPassword()
{
    // The dialog has no parent, so the QPointer is what lets the test see that cancelling deletes
    // it.
    QPointer<WebAutoLoginDlg> dialog = new WebAutoLoginDlg();
    dialog->idLabel()->setText(QStringLiteral("tavouser"));
    dialog->showDialog();
    dialog->passwordEdit()->setText(QStringLiteral("password"));
    TAVO_SHOT(dialog->frame(), QStringLiteral("web-auto-login-password"));
    dialog->onCancelBtnClicked();
    QTRY_VERIFY(dialog.isNull());
}

TAVO_TEST_MAIN(TestEnvShots)
#include "tst_envshots.moc"
