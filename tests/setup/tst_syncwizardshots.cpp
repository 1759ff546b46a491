// Pictures of the wizard's three pages and of its merge question. Each is
// drawn and checked for content (a blank picture fails); with SHOT_DIR set
// the pictures are also written there (scripts/shoot-wizard.sh runs this
// under a virtual X server).
#include "common/baseframe.h"
#include "support/testenvironment.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/usernotidialog.h"

#include <QDir>
#include <QSet>

class TestSyncWizardShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pages();

private:
    void check(QWidget *window, const QString &name);
};

void TestSyncWizardShots::check(QWidget *window, const QString &name)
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

void TestSyncWizardShots::pages()
{
    SyncWizardBaseDialog::Actions quiet;
    quiet.openFolder = [](const QUrl &) {};
    quiet.openPage = [](const QString &) {};
    quiet.openWithLogin = [](const QString &) {};
    quiet.startSync = [] {};
    SyncWizardBaseDialog::setActions(quiet);

    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::instance();
    wizard->showWizard();
    wizard->signInPage()->idField()->setText(QStringLiteral("tavo사용자"));
    wizard->signInPage()->passwordField()->setText(QStringLiteral("secret"));
    wizard->signInPage()->setStatusText(QStringLiteral("아이디 또는 비밀번호를 확인하세요."), QStringLiteral("FF0000"));
    check(wizard->frame(), QStringLiteral("wizard-sign-in"));

    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("shots"));
    wizard->folderPage()->setSyncInfo(QStringLiteral("내 컴퓨터"), folder + QStringLiteral("/TavoCloud"), false);
    wizard->pageStack()->setCurrentIndex(1);
    check(wizard->frame(), QStringLiteral("wizard-folder"));

    wizard->setSyncTarget(QStringLiteral("내 컴퓨터"), folder + QStringLiteral("/TavoCloud"));
    wizard->showPage(2);
    check(wizard->frame(), QStringLiteral("wizard-finish"));

    wizard->showResultMessage(999);
    UserNotiDialog *question = wizard->lastMessage();
    QVERIFY(question);
    check(question->frame() ? static_cast<QWidget *>(question->frame()) : question,
          QStringLiteral("wizard-merge-question"));
    question->onCancelBtnClicked();
    wizard->closeWizard();
}

TAVO_TEST_MAIN(TestSyncWizardShots)
#include "tst_syncwizardshots.moc"
