// Pictures of the wizard's three pages and of its merge question, checked
// and written by WindowShots (scripts/shoot-all.sh runs this under a virtual
// X server).
#include "common/baseframe.h"
#include "support/testenvironment.h"
#include "support/windowshots.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/usernotidialog.h"

#include <QDir>

class TestSyncWizardShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pages();

};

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
    TAVO_SHOT(wizard->frame(), QStringLiteral("wizard-sign-in"));

    // The pages only show these; a user's home reads better than the test's
    // temporary folder, which is too long for the fields.
    const QString folder = QStringLiteral("/home/tavo");
    wizard->folderPage()->setSyncInfo(QStringLiteral("내 컴퓨터"), folder + QStringLiteral("/TavoCloud"), false);
    wizard->pageStack()->setCurrentIndex(1);
    TAVO_SHOT(wizard->frame(), QStringLiteral("wizard-folder"));

    wizard->setSyncTarget(QStringLiteral("내 컴퓨터"), folder + QStringLiteral("/TavoCloud"));
    wizard->showPage(2);
    TAVO_SHOT(wizard->frame(), QStringLiteral("wizard-finish"));

    wizard->showResultMessage(999);
    UserNotiDialog *question = wizard->lastMessage();
    QVERIFY(question);
    TAVO_SHOT(question->frame() ? static_cast<QWidget *>(question->frame()) : question,
              QStringLiteral("wizard-merge-question"));
    question->onCancelBtnClicked();
    wizard->closeWizard();
}

TAVO_TEST_MAIN(TestSyncWizardShots)
#include "tst_syncwizardshots.moc"
