// The about box, the uninstall question, the folder-move wait, the sync
// direction and the terms of use: each small dialog's answers and its ways
// out, including Escape and the window manager's close.
#include "support/testenvironment.h"
#include "ui/tray/aboutdialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/movesyncfolderdlg.h"
#include "ui/tray/removepopupdlg.h"
#include "ui/tray/syncselectdialog.h"
#include "ui/tray/termsofusedlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTextDocument>
#include <QTimer>

namespace {

// Renders the label text as HTML and returns what a reader sees, so markup is dropped and entities
// are decoded; literal "<b>" survives only if the label's text escaped it.
QString shownText(QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace

// Each slot makes its own dialogs; the about box is a shared instance that the way-out tests
// expect to be destroyed and then rebuilt.
class TestSmallDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aboutShowsVersionAndDate();
    void aboutWaysOut_data();
    void aboutWaysOut();

    void removeQuestion_data();
    void removeQuestion();

    void waitAnimationCycles();
    void waitTextIsEscaped();
    void waitClosesOnlyByOwner();

    void directionEmitsExactlyOne_data();
    void directionEmitsExactlyOne();
    void directionRefusesWindowClose();

    void termsLoadKorean();
    void termsStopAtZeroByte();
    void termsWithoutFile();
    void termsAnswers_data();
    void termsAnswers();
};

void TestSmallDialogs::aboutShowsVersionAndDate()
{
    AboutDialog *about = AboutDialog::instance();
    // Two calls return the same pointer, so there is only one about box at a time.
    QCOMPARE(AboutDialog::instance(), about);
    about->showDialog();
    QCOMPARE(shownText(about->versionLabel()), QStringLiteral("버전 : v1.1.0.45"));
    QCOMPARE(shownText(about->buildDateLabel()), QStringLiteral("제작 : 2013.06.24"));
    about->showDialog();   // a second showing changes nothing
    QCOMPARE(shownText(about->versionLabel()), QStringLiteral("버전 : v1.1.0.45"));
    // The frame is watched on its own, because closeDialog must delete it as well as the box.
    QPointer<DialogFrame> frame = about->frame();
    about->closeDialog();
    QTRY_VERIFY(frame.isNull());
}

void TestSmallDialogs::aboutWaysOut_data()
{
    QTest::addColumn<QString>("how");
    // These are the five ways out, covering the button, keys, the frame's cross and a
    // window-manager close.
    QTest::newRow("확인") << "ok";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("keypad Enter") << "enter";
    QTest::newRow("close cross") << "cross";
    QTest::newRow("window manager") << "window";
}

void TestSmallDialogs::aboutWaysOut()
{
    QFETCH(QString, how);
    QPointer<AboutDialog> about = AboutDialog::instance();
    QPointer<DialogFrame> frame = about->frame();
    about->showDialog();
    if (how == QLatin1String("ok"))
        about->okButton()->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(about, Qt::Key_Escape);
    else if (how == QLatin1String("enter"))
        QTest::keyClick(about, Qt::Key_Enter, Qt::KeypadModifier);
    else if (how == QLatin1String("cross"))
        frame->closeButton.click();
    else
        frame->close();
    // Every way out deletes both the box and its frame, later from the event loop, hence the
    // waits.
    QTRY_VERIFY(about.isNull());
    QTRY_VERIFY(frame.isNull());
    // The next about command builds a fresh box with its placeholders.
    AboutDialog *next = AboutDialog::instance();
    QVERIFY(next);
    QVERIFY(next->versionLabel()->text().contains(QLatin1String("%1")));
    next->closeDialog();
    delete next;
}

void TestSmallDialogs::removeQuestion_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");
    // Yes gives 1; No and any other close give 0, the same as a rejection.
    QTest::newRow("예") << "예" << 1;
    QTest::newRow("아니오") << "아니오" << 0;
    QTest::newRow("closed otherwise") << "" << 0;
}

void TestSmallDialogs::removeQuestion()
{
    QFETCH(QString, press);
    QFETCH(int, result);
    removepopupdlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tavo vado"));
    // The title bar must not offer a context-help button.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QPushButton *ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
    QPushButton *cancel = dialog.buttonBox()->button(QDialogButtonBox::Cancel);
    QCOMPARE(ok->text(), QStringLiteral("예"));
    QCOMPARE(cancel->text(), QStringLiteral("아니오"));
    // exec() blocks in its own event loop, so the press is queued to run inside that loop;
    // pressing beforehand would leave exec waiting forever.
    QTimer::singleShot(0, &dialog, [&] {
        if (press == ok->text())
            ok->click();
        else if (press == cancel->text())
            cancel->click();
        else
            dialog.close();
    });
    QCOMPARE(dialog.exec(), result);
}

void TestSmallDialogs::waitAnimationCycles()
{
    QPointer<MoveSyncFolderDlg> wait = new MoveSyncFolderDlg();
    QVERIFY(wait->animationTimer()->isActive());
    // The animation ticks every 200 ms and its frames are 17 by 17 pixels.
    QCOMPARE(wait->animationTimer()->interval(), 200);
    QCOMPARE(wait->currentFrame(), 0);
    QCOMPARE(wait->framePixmap(0).size(), QSize(17, 17));
    wait->onChangeImg();
    QCOMPARE(wait->currentFrame(), 1);
    // One tick moved it to frame 1, and seven more make eight ticks in all, which wrap back to
    // frame 0, so the cycle has eight images.
    for (int i = 0; i < 7; ++i)
        wait->onChangeImg();
    QCOMPARE(wait->currentFrame(), 0);   // the eighth tick is the first image again
    // The timer drives it while the window is up.
    wait->showDialog();
    // Shortening the interval lets the wait see a tick quickly once the window is shown.
    wait->animationTimer()->setInterval(5);
    const int before = wait->currentFrame();
    QTRY_VERIFY(wait->currentFrame() != before);
    wait->closeDialog();
    // closeDialog deletes the dialog itself, later from the event loop.
    QTRY_VERIFY(wait.isNull());
}

void TestSmallDialogs::waitTextIsEscaped()
{
    QPointer<MoveSyncFolderDlg> wait = new MoveSyncFolderDlg();
    // The lower line carries markup and an ampersand that must be shown as typed.
    wait->setText(QStringLiteral("폴더를 이동중입니다."), QStringLiteral("<b>잠시만</b> & 기다려주세요."));
    QCOMPARE(shownText(wait->upperLine()), QStringLiteral("폴더를 이동중입니다."));
    // Only entity-escaped text survives shownText unchanged, so this proves the lower line is
    // escaped.
    QCOMPARE(shownText(wait->lowerLine()), QStringLiteral("<b>잠시만</b> & 기다려주세요."));
    delete wait.data();   // never shown: the frame goes too
}

void TestSmallDialogs::waitClosesOnlyByOwner()
{
    QPointer<MoveSyncFolderDlg> wait = new MoveSyncFolderDlg();
    QPointer<DialogFrame> frame = wait->frame();
    wait->showDialog();
    // The wait offers no close cross.
    QVERIFY(!frame->closeButton.isVisible());
    frame->close();   // as the window manager would
    // The short wait gives any deferred close or deletion time to happen, so surviving it means
    // the close was refused.
    QTest::qWait(20);
    QVERIFY(frame && frame->isVisible());
    QVERIFY(wait);
    wait->closeDialog();
    QTRY_VERIFY(frame.isNull());
    QVERIFY(wait.isNull());
}

void TestSmallDialogs::directionEmitsExactlyOne_data()
{
    QTest::addColumn<bool>("chooseToServer");
    // The first row keeps the preset choice, and the second switches to clearing the cloud.
    QTest::newRow("preset choice") << false;
    QTest::newRow("clear the cloud") << true;
}

void TestSmallDialogs::directionEmitsExactlyOne()
{
    QFETCH(bool, chooseToServer);
    QPointer<SyncSelectDialog> dialog = new SyncSelectDialog();
    QPointer<DialogFrame> frame = dialog->frame();
    QSignalSpy toServer(dialog, &SyncSelectDialog::SyncToServer);
    QSignalSpy fromServer(dialog, &SyncSelectDialog::SyncFromServer);
    dialog->showDialog();
    // Downloading from the server is preselected.
    QVERIFY(dialog->fromServerChoice()->isChecked());
    QVERIFY(!frame->closeButton.isVisible());
    if (chooseToServer)
        dialog->toServerChoice()->click();
    // Exactly one of the two choices is checked at any time.
    QVERIFY(dialog->fromServerChoice()->isChecked() != dialog->toServerChoice()->isChecked());
    dialog->okButton()->click();
    // Calling the slot a second time before deletion must not emit again; the counts below prove
    // one signal.
    dialog->onOkBtnClicked();   // a second press before the frame has gone
    QCOMPARE(toServer.count(), chooseToServer ? 1 : 0);
    QCOMPARE(fromServer.count(), chooseToServer ? 0 : 1);
    QTRY_VERIFY(frame.isNull());
    QVERIFY(dialog.isNull());
}

void TestSmallDialogs::directionRefusesWindowClose()
{
    QPointer<SyncSelectDialog> dialog = new SyncSelectDialog();
    QPointer<DialogFrame> frame = dialog->frame();
    QSignalSpy fromServer(dialog, &SyncSelectDialog::SyncFromServer);
    dialog->showDialog();
    // A window-manager close is refused; only OK ends the question, emitting the preset direction.
    frame->close();
    QTest::qWait(20);
    QVERIFY(dialog && frame->isVisible());
    dialog->okButton()->click();
    QCOMPARE(fromServer.count(), 1);
    QTRY_VERIFY(dialog.isNull());
}

void TestSmallDialogs::termsLoadKorean()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("terms-korean"));
    const QString terms = QStringLiteral("제1조 (목적)\n이 약관은 Tavo vado 서비스의 이용 조건을 정합니다.");
    QStringEncoder encoder("EUC-KR");
    // isValid fails the test here if this Qt build lacks the EUC-KR encoding.
    QVERIFY(encoder.isValid());
    QFile file(folder + QStringLiteral("/license.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(encoder.encode(terms));
    file.close();
    // The folder is set before construction because the dialog reads the file while it is built,
    // as the check right after shows.
    TermsOfUseDlg::setLicenseFolder(folder);

    QPointer<TermsOfUseDlg> dialog = new TermsOfUseDlg();
    // Reading back the same text shows that the file is decoded as EUC-KR and not as UTF-8.
    QCOMPARE(dialog->textBrowser()->toPlainText(), terms);
    QVERIFY(dialog->acceptButton()->isEnabled());
    delete dialog.data();
}

void TestSmallDialogs::termsStopAtZeroByte()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("terms-zero"));
    QFile file(folder + QStringLiteral("/license.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Ten bytes of text, a NUL byte, then more bytes; only the ten bytes before the NUL may be
    // shown.
    file.write(QByteArray("first part", 10) + QByteArray(1, '\0') + QByteArray("hidden"));
    file.close();
    TermsOfUseDlg::setLicenseFolder(folder);
    QPointer<TermsOfUseDlg> dialog = new TermsOfUseDlg();
    QCOMPARE(dialog->textBrowser()->toPlainText(), QStringLiteral("first part"));
    delete dialog.data();
}

void TestSmallDialogs::termsWithoutFile()
{
    TermsOfUseDlg::setLicenseFolder(TestEnvironment::instance()->makeFolder(QStringLiteral("terms-none")));
    QPointer<TermsOfUseDlg> dialog = new TermsOfUseDlg();
    // With no file, a message replaces the terms, accepting is disabled and only rejection stays
    // possible.
    QCOMPARE(dialog->textBrowser()->toPlainText(), QStringLiteral("이용약관파일을 읽어올 수 없습니다."));
    QVERIFY(!dialog->acceptButton()->isEnabled());
    QVERIFY(dialog->rejectButton()->isEnabled());
    delete dialog.data();
}

void TestSmallDialogs::termsAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("finished");
    // The buttons finish the dialog once with their result; the cross and the window manager close
    // it without emitting finished, so the result column is not checked for them.
    QTest::newRow("동의") << "accept" << int(QDialog::Accepted) << 1;
    QTest::newRow("취소") << "reject" << int(QDialog::Rejected) << 1;
    QTest::newRow("close cross") << "cross" << int(QDialog::Rejected) << 0;
    QTest::newRow("window manager") << "window" << int(QDialog::Rejected) << 0;
}

void TestSmallDialogs::termsAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(int, finished);
    TermsOfUseDlg::setLicenseFolder(TestEnvironment::instance()->makeFolder(QStringLiteral("terms-answer")));
    // The path follows the folder set just above.
    QFile file(TermsOfUseDlg::licensePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("terms");
    file.close();

    QPointer<TermsOfUseDlg> dialog = new TermsOfUseDlg();
    QPointer<DialogFrame> frame = dialog->frame();
    QSignalSpy finishedSpy(dialog, &QDialog::finished);
    int seenResult = -1;
    // seenResult is captured by reference and is only read when finished was emitted.
    connect(dialog, &QDialog::finished, this, [&](int r) { seenResult = r; });
    dialog->showDialog();
    if (how == QLatin1String("accept"))
        dialog->acceptButton()->click();
    else if (how == QLatin1String("reject"))
        dialog->rejectButton()->click();
    else if (how == QLatin1String("cross"))
        frame->closeButton.click();
    else
        frame->close();
    QCOMPARE(finishedSpy.count(), finished);
    if (finished)
        QCOMPARE(seenResult, result);
    // The dialog and its frame delete themselves on every way out.
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY(frame.isNull());
}

TAVO_TEST_MAIN(TestSmallDialogs)
#include "tst_smalldialogs.moc"
