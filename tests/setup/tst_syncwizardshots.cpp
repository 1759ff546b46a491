// Pictures of the wizard's three pages and of its merge question, checked
// and written by WindowShots (scripts/shoot-all.sh runs this under a virtual
// X server).
#include "common/baseframe.h"
#include "common/shellintegration.h"
#include "support/quietwizard.h"
#include "support/testenvironment.h"
#include "support/windowshots.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/toolkittranslations.h"
#include "ui/tray/usernotidialog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QTimer>

class TestSyncWizardShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pages();
    void folderPicker();

};

void TestSyncWizardShots::pages()
{
    quietenWizardActions();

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

    // A folder deep below the home: the finish page cuts the path in its
    // middle and keeps the folder's own name.
    const QString deep = folder + QStringLiteral("/Documents/회사 자료/2026년 프로젝트/보관함/TavoCloud2");
    wizard->setSyncTarget(QStringLiteral("내 컴퓨터"), deep);
    wizard->showPage(2);
    QVERIFY2(wizard->finishPage()->pathField()->shownText().endsWith(QStringLiteral("/TavoCloud2")),
             qPrintable(wizard->finishPage()->pathField()->shownText()));
    TAVO_SHOT(wizard->frame(), QStringLiteral("wizard-finish"));

    wizard->showResultMessage(999);
    UserNotiDialog *question = wizard->lastMessage();
    QVERIFY(question);
    TAVO_SHOT(question->frame() ? static_cast<QWidget *>(question->frame()) : question,
              QStringLiteral("wizard-merge-question"));
    question->onCancelBtnClicked();
    wizard->closeWizard();
}

// The folder picker of the folder page, with the toolkit's Korean texts the
// program loads at its start.
void TestSyncWizardShots::folderPicker()
{
    QVERIFY(loadToolkitTranslations());
    const QString home = TestEnvironment::instance()->makeFolder(QStringLiteral("picker/tavo"));
    for (const char *name : {"Documents", "사진", "회사 자료"})
        QVERIFY(QDir(home).mkpath(QString::fromUtf8(name)));
    QString problem = QStringLiteral("wizard-folder-picker: the picker did not open");
    QTimer::singleShot(0, this, [&problem] {
        QWidget *picker = nullptr;
        QDeadlineTimer deadline(10000);
        while (!(picker = QApplication::activeModalWidget()) && !deadline.hasExpired())
            QTest::qWait(50);
        if (!picker)
            return;
        QTest::qWait(300);   // the listing fills in
        problem = WindowShots::take(picker, QStringLiteral("wizard-folder-picker"));
        const auto labels = picker->findChildren<QLabel *>();
        bool korean = false;
        for (const QLabel *label : labels) {
            if (label->isVisible() && (label->text().contains(QStringLiteral("찾기")) || label->text().contains(QStringLiteral("디렉터리"))))
                korean = true;
        }
        if (problem.isEmpty() && !korean)
            problem = QStringLiteral("wizard-folder-picker: the picker's labels are not in Korean");
        QMetaObject::invokeMethod(picker, "reject", Qt::QueuedConnection);
    });
    browseForFolder(nullptr, home);
    TAVO_SHOT_CHECK(problem);
}

TAVO_TEST_MAIN(TestSyncWizardShots)
#include "tst_syncwizardshots.moc"
