// Pictures of the settings window's three tabs and of the web auto-login
// password dialog. Each is drawn and checked for content (a blank picture
// fails); with SHOT_DIR set the pictures are also written there
// (scripts/shoot-settings.sh runs this under a virtual X server).
#include "support/testenvironment.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envbasedialog.h"
#include "ui/setup/webautologindlg.h"
#include "ui/tray/dialogframe.h"

#include <QDir>
#include <QPointer>
#include <QSet>

class TestEnvShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void settingsTabs_data();
    void settingsTabs();
    void webAutoLoginPassword();

private:
    void check(QWidget *window, const QString &name);
};

void TestEnvShots::initTestCase()
{
    EnvActions actions;
    actions.sendClick = [](const QString &) {};
    setEnvActions(actions);
}

void TestEnvShots::check(QWidget *window, const QString &name)
{
    QCoreApplication::processEvents();
    const QImage image = window->grab().toImage();
    QVERIFY2(!image.isNull() && image.width() > 20 && image.height() > 20, qPrintable(name));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    QVERIFY2(colours.size() > 8, qPrintable(name + QStringLiteral(" is blank")));
    const QString folder = qEnvironmentVariable("SHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        QVERIFY(image.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG"));
    }
}

void TestEnvShots::settingsTabs_data()
{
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
    common->pcNameEdit()->setText(QStringLiteral("거실 PC"));
    common->folderNameEdit()->setText(QStringLiteral("Tavo vado"));
    common->syncPathEdit()->setText(QStringLiteral("/home/tavo/Tavo vado"));
    common->idLabel()->setText(QStringLiteral("<p style=\"font-weight:600; margin:0px;\">tavouser</p>"));
    dialog->proxyTab()->setUseProxy(true);
    dialog->proxyTab()->serverEdit()->setText(QStringLiteral("proxy.example.kr"));
    dialog->tabWidget()->setCurrentIndex(tab);
    check(dialog->frame(), QString::fromLatin1(QTest::currentDataTag()));
    QPointer<EnvBaseDialog> guard = dialog;
    dialog->closeDialog();
    QTRY_VERIFY(guard.isNull());
}

void TestEnvShots::webAutoLoginPassword()
{
    QPointer<WebAutoLoginDlg> dialog = new WebAutoLoginDlg();
    dialog->idLabel()->setText(QStringLiteral("tavouser"));
    dialog->showDialog();
    dialog->passwordEdit()->setText(QStringLiteral("password"));
    check(dialog->frame(), QStringLiteral("web-auto-login-password"));
    dialog->onCancelBtnClicked();
    QTRY_VERIFY(dialog.isNull());
}

TAVO_TEST_MAIN(TestEnvShots)
#include "tst_envshots.moc"
