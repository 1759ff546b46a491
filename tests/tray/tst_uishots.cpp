// Pictures of the toast stack and of every small dialog, checked and
// written by WindowShots (scripts/shoot-all.sh runs this under a virtual X
// server).
#include "support/quietwizard.h"
#include "support/testenvironment.h"
#include "support/traystandins.h"
#include "support/windowshots.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/maindialog.h"
#include "ui/tray/aboutdialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/movesyncfolderdlg.h"
#include "ui/tray/removepopupdlg.h"
#include "ui/tray/syncselectdialog.h"
#include "ui/tray/termsofusedlg.h"
#include "ui/tray/toastid.h"
#include "ui/tray/toastwnd.h"
#include "ui/tray/unsyncpopupdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringEncoder>

namespace {

// A frame drawn from a background picture shows the picture's accent band
// across its title strip, not a white face with the close cross lost on it.
bool showsTitleBand(QWidget *frame)
{
    // Grabs the frame as drawn and samples row 4, just under the top edge, at a quarter and at
    // half of the width.
    const QImage image = frame->grab().toImage();
    for (int x : {frame->width() / 4, frame->width() / 2}) {
        const QColor colour = image.pixelColor(x, 4);
        // A sample counts as band only if blue exceeds red by at least 60: (40, 90, 200) passes,
        // white (255, 255, 255) fails; one failing sample fails the check.
        if (colour.blue() < colour.red() + 60)
            return false;
    }
    return true;
}

} // namespace

class TestUiShots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toastStack();
    void messages_data();
    void messages();
    void unsyncPopup();
    void removeQuestion();
    void about();
    void folderMoveWait();
    void syncDirection();
    void termsOfUse();
    void withoutTrayHost();

};

void TestUiShots::toastStack()
{
    ToastWnd toast;
    // A one-millisecond animation lets the stack reach its full size quickly.
    toast.m_animationMs = 1;
    toast.addChildItem(ToastId::FilesAddedIn, QStringLiteral("/home/tavo/Tavo vado/사진"), QStringLiteral("12"));
    toast.addChildItem(ToastId::ShareInvite, QStringLiteral("김철수"), QStringLiteral("key"));
    toast.addChildItem(ToastId::ServiceMaintenance, QStringLiteral("http://example.test/notice"));
    // Waits until the three items have grown the window past 100 pixels, then a further 50 ms
    // before the picture.
    QTRY_VERIFY(toast.height() > 100);
    QTest::qWait(50);
    TAVO_SHOT(&toast, QStringLiteral("toast-stack"));
}

void TestUiShots::messages_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    const QString code = QStringLiteral("402");
    // Each row's name becomes the picture's name through currentDataTag; the text is an error code
    // for most kinds and a folder path for the covered-folder kind.
    QTest::newRow("message-setup-error") << int(UserNotiKind::SetupError) << code;
    QTest::newRow("message-merge-question") << int(UserNotiKind::FolderExistsMerge) << code;
    QTest::newRow("message-real-name") << int(UserNotiKind::RealNameRequired) << code;
    QTest::newRow("message-unsync-while-syncing") << int(UserNotiKind::UnsyncWhileSyncing) << code;
    QTest::newRow("message-covered-folder")
        << int(UserNotiKind::CoveredFolderInside) << QStringLiteral("/home/tavo/Documents/TavoCloud/사진/NAS");
}

void TestUiShots::messages()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QPointer<UserNotiDialog> dialog = new UserNotiDialog();
    dialog->setMessage(kind, text);
    dialog->setWindowFlags(Qt::FramelessWindowHint);
    dialog->showDialog();
    QPointer<DialogFrame> frame = dialog->frame();
    TAVO_SHOT(frame, QString::fromLatin1(QTest::currentDataTag()));
    // The wait for the frame's QPointer to turn null leaves no window over for the next row.
    frame->close();
    QTRY_VERIFY(frame.isNull());
}

void TestUiShots::unsyncPopup()
{
    QPointer<UnSyncPopupDlg> popup = new UnSyncPopupDlg();
    popup->showDialog();
    QPointer<DialogFrame> frame = popup->frame();
    TAVO_SHOT(frame, QStringLiteral("unsync-popup"));
    // closeDialog destroys the popup itself, which the null wait checks.
    popup->closeDialog();
    QTRY_VERIFY(popup.isNull());
}

void TestUiShots::removeQuestion()
{
    // Shown directly with no frame, and destroyed when the case returns.
    removepopupdlg dialog;
    dialog.show();
    TAVO_SHOT(&dialog, QStringLiteral("uninstall-question"));
}

void TestUiShots::about()
{
    // The shared instance is held in a QPointer because closeDialog destroys it, which the last
    // wait checks.
    QPointer<AboutDialog> about = AboutDialog::instance();
    about->showDialog();
    TAVO_SHOT(about->frame(), QStringLiteral("about"));
    QVERIFY2(showsTitleBand(about->frame()), "about: the title strip is not drawn");
    about->closeDialog();
    QTRY_VERIFY(about.isNull());
}

void TestUiShots::folderMoveWait()
{
    QPointer<MoveSyncFolderDlg> wait = new MoveSyncFolderDlg();
    wait->setWindowFlags(Qt::FramelessWindowHint);
    wait->setText(QStringLiteral("폴더를 이동중입니다."), QStringLiteral("잠시만 기다려주세요."));
    wait->showDialog();
    TAVO_SHOT(wait->frame(), QStringLiteral("folder-move-wait"));
    wait->closeDialog();
    QTRY_VERIFY(wait.isNull());
}

void TestUiShots::syncDirection()
{
    QPointer<SyncSelectDialog> dialog = new SyncSelectDialog();
    dialog->showDialog();
    TAVO_SHOT(dialog->frame(), QStringLiteral("sync-direction"));
    dialog->closeDialog();
    QTRY_VERIFY(dialog.isNull());
}

void TestUiShots::termsOfUse()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("terms"));
    // The licence is written EUC-KR encoded into a fresh folder, and the dialog is pointed at that
    // folder before it is created.
    QFile file(folder + QStringLiteral("/license.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QStringEncoder encoder("EUC-KR");
    file.write(encoder.encode(QStringLiteral(
        "Tavo vado 이용약관\n\n제1조 (목적)\n이 약관은 Tavo vado 서비스의 이용 조건과 절차를 정합니다.\n\n"
        "제2조 (약관의 효력)\n이 약관은 서비스 화면에 게시하여 이용자에게 알림으로써 효력이 생깁니다.")));
    file.close();
    TermsOfUseDlg::setLicenseFolder(folder);
    QPointer<TermsOfUseDlg> dialog = new TermsOfUseDlg();
    dialog->showDialog();
    TAVO_SHOT(dialog->frame(), QStringLiteral("terms-of-use"));
    QVERIFY2(showsTitleBand(dialog->frame()), "terms-of-use: the title strip is not drawn");
    dialog->closeDialog();
    QTRY_VERIFY(dialog.isNull());
}

// Without a notification area the main window stands in for the icon. On
// a first start the set-up wizard opens right after the window, at the same
// place as the one message about the missing tray, and larger: the message
// stays above it, and the screen shows it.
void TestUiShots::withoutTrayHost()
{
    quietenWizardActions();

    ScriptedControl control;
    // NotSetUp is the first-start state the comment above the case refers to.
    control.current = TrayViewControl::NotSetUp;
    HostlessView view;
    MainDialog window(&control, &view);
    QVERIFY(window.standsInForTray());
    // The one message about it goes first.
    UserNotiDialog *message = nullptr;
    // Searches the children of every top-level widget and keeps the last visible message dialog
    // found.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        for (auto *candidate : widget->findChildren<UserNotiDialog *>()) {
            if (candidate->isVisible())
                message = candidate;
        }
    }
    QVERIFY(message);
    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::instance();
    wizard->showWizard();
    // The wizard must be exposed before its geometry is compared, since the check is that its
    // frame wholly contains the message's frame.
    QVERIFY(QTest::qWaitForWindowExposed(wizard->frame()));
    QVERIFY2(wizard->frame()->geometry().contains(message->frame()->geometry()),
             "the wizard no longer stands over the message: the case shows nothing");
    TAVO_SHOT(message->frame(), QStringLiteral("message-no-tray-host"));
    // Answering the message and closing the wizard leaves only the main window for the last
    // picture.
    message->okButton()->click();
    wizard->closeWizard();
    TAVO_SHOT(&window, QStringLiteral("main-window-without-tray"));
}

TAVO_TEST_MAIN(TestUiShots)
#include "tst_uishots.moc"
