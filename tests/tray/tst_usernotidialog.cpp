/*
 * Tests the message dialog: the text and buttons each kind number yields, that a custom message is
 * shown as plain text, which signals each answer emits, and how the dialog and its frame are torn
 * down. shownText turns the label's rich text into plain text through QTextDocument, so
 * comparisons see what is on screen. isInside counts a button as shown when its position is
 * non-negative; the one-button cases expect the cancel button at a negative coordinate. Most cases
 * hold the dialog in a QPointer and wait for it and its frame to become null.
 */
#include "support/testenvironment.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/usernotidialog.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTextDocument>

namespace {

// Markup is resolved as QTextDocument reads it: an escaped "&lt;b&gt;" comes back as the literal
// "<b>", so a row whose expected text shows tags proves the argument was escaped rather than
// rendered.
QString shownText(QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Only a negative x or y counts as outside; a button at (0, 0) is inside.
bool isInside(QWidget *button)
{
    return button->x() >= 0 && button->y() >= 0;
}

} // namespace

class TestUserNotiDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kinds_data();
    void kinds();
    void customMessageIsText();
    void answers_data();
    void answers();
    void closeWithoutAnswer_data();
    void closeWithoutAnswer();
    void unsyncQuestionIsKept();
};

void TestUserNotiDialog::kinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("twoButtons");

    // Columns: the kind number, the text passed with it, the plain text expected on screen, and
    // whether the cancel button is placed inside.
    QTest::newRow("0 pc name") << 0 << "" << "이 PC이름을 입력해주세요." << false;
    QTest::newRow("1 setup error with code") << 1 << "402"
                                             << "설정 중 오류가 발생하였습니다.\n다시 설정해주시기 바랍니다.\n오류코드: 402" << false;
    // The markup and ampersand in the error code must appear literally in the shown text.
    QTest::newRow("1 setup error with markup") << 1 << "<b>9</b>&"
                                               << "설정 중 오류가 발생하였습니다.\n다시 설정해주시기 바랍니다.\n오류코드: <b>9</b>&" << false;
    QTest::newRow("2 new id") << 2 << "" << "Tavo vado를\n처음 사용하는 아이디입니다.\n이용을 위해서는 운영원칙 동의가 필요합니다." << false;
    QTest::newRow("3 other id") << 3 << "" << "다른 아이디로 이용 중입니다.\n아이디 연동 후 이용해주시기 바랍니다." << false;
    QTest::newRow("4 merge question") << 4 << "" << "선택한 위치에 Tavo vado 폴더가\n이미 있습니다.\n폴더의 내용을 합치시겠습니까?" << true;
    QTest::newRow("5 inside sync folder") << 5 << "" << "다른 폴더 위치를 선택해주세요.\n싱크 중인 폴더의 하위로 이동할 수 없습니다.\n" << false;
    QTest::newRow("6 folder exists") << 6 << "" << "선택한 위치에 이미 동일한 폴더가 있습니다\n다른 위치를 선택하여 주시기 바랍니다.\n" << false;
    QTest::newRow("7 create failed") << 7 << "" << "설정 중 오류가 발생하였습니다.\n다시 설정해주시기 바랍니다.\n선택한 위치에 폴더를 생성하지 못했습니다." << false;
    QTest::newRow("8 maintenance") << 8 << "" << "죄송합니다. 서비스 점검 중입니다.\n안정적인 서비스 제공을 위해 점검 중입니다.\n잠시 뒤 이용해주세요" << false;
    QTest::newRow("9 real name") << 9 << "" << "실명인증이 안된 아이디입니다.\n실명인증 후 이용해주세요.\nvado는 실명인증 된 아이디로\n이용하실 수 있습니다." << false;
    QTest::newRow("10 external drive") << 10 << "" << "외장 하드 및 USB로 \n폴더위치를 설정할 수 없습니다.\n다른 폴더위치를 선택하여 주시기 바랍니다." << false;
    QTest::newRow("11 folder name empty") << 11 << "" << "싱크 폴더 이름을 입력해주세요." << false;
    QTest::newRow("12 folder name invalid") << 12 << "" << "사용할 수 없는 문자가 포함되어 있습니다.\n싱크 폴더 이름을 수정해 주세요.\n" << false;
    QTest::newRow("13 speed") << 13 << "" << "업로드/다운로드 속도는\n0 부터 999999 사이의 숫자로 입력해 주세요." << false;
    QTest::newRow("14 password") << 14 << "" << "입력하신 비밀번호가 일치하지 않습니다.\n비밀번호는 대/소문자가 구분됩니다." << false;   // rich text drops the leading blank
    QTest::newRow("15 proxy auth") << 15 << "" << "프록시 사용자와 암호를 입력해 주세요." << false;
    QTest::newRow("16 proxy server") << 16 << "" << "프록시 서버와 포트를 입력해 주세요." << false;
    QTest::newRow("17 proxy invalid") << 17 << "" << "프록시 설정이 잘못 되었습니다." << false;
    QTest::newRow("18 unsync while syncing") << 18 << ""
        << "아직 폴더와 파일이 싱크 중입니다.\n지금 싱크를 해제 하시겠습니까?\n싱크가 완료되지 않은 폴더와 파일은\nTavo vado에 저장되지 않습니다." << true;
    QTest::newRow("19 covered folder, named as text") << 19 << "/home/u/Sync/<b>Photos</b>"
        << "다른 드라이브가 연결된 폴더가 있어 이동할 수 없습니다.\n아래 폴더의 드라이브 연결을 먼저 해제해주세요.\n/home/u/Sync/<b>Photos</b>"
        << false;
    // Kinds 20 and -1 fall outside the table: empty text, one button.
    QTest::newRow("20 unknown") << 20 << "" << "" << false;
    QTest::newRow("-1 unknown") << -1 << "" << "" << false;
}

void TestUserNotiDialog::kinds()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, twoButtons);

    QPointer<UserNotiDialog> dialog = new UserNotiDialog();
    dialog->setMessage(kind, text);
    dialog->setWindowFlags(Qt::FramelessWindowHint);
    dialog->showDialog();
    QCOMPARE(shownText(dialog->messageLabel()), shown);
    QVERIFY(isInside(dialog->okButton()));
    QCOMPARE(isInside(dialog->cancelButton()), twoButtons);
    // OK moves left when cancel is present: at (95, 90) beside cancel, at (120, 90) alone.
    QCOMPARE(dialog->okButton()->pos(), twoButtons ? QPoint(95, 90) : QPoint(120, 90));
    QVERIFY(dialog->frame()->isVisible());
    // The frame is window-modal for every kind.
    QCOMPARE(dialog->frame()->windowModality(), Qt::WindowModal);
    QPointer<DialogFrame> frame = dialog->frame();
    // Closing the frame destroys both the frame and the dialog, as the two null checks show.
    frame->close();
    QTRY_VERIFY(frame.isNull());
    QVERIFY(dialog.isNull());
}

void TestUserNotiDialog::customMessageIsText()
{
    auto *dialog = new UserNotiDialog();
    QPointer<UserNotiDialog> guard(dialog);
    // The image tag and ampersand come back unchanged, so the custom text is not read as HTML; the
    // dialog has only the OK button, and OK destroys it.
    dialog->setCustomMessage(QStringLiteral("<img src=x> 웹 자동 로그인 & 확인"));
    dialog->showDialog();
    QCOMPARE(shownText(dialog->messageLabel()), QStringLiteral("<img src=x> 웹 자동 로그인 & 확인"));
    QVERIFY(!isInside(dialog->cancelButton()));
    dialog->okButton()->click();
    QTRY_VERIFY(guard.isNull());
}

void TestUserNotiDialog::answers_data()
{
    QTest::addColumn<bool>("pressOk");
    QTest::newRow("OK") << true;
    QTest::newRow("cancel") << false;
}

void TestUserNotiDialog::answers()
{
    QFETCH(bool, pressOk);
    auto *dialog = new UserNotiDialog();
    QPointer<UserNotiDialog> guard(dialog);
    QPointer<DialogFrame> frame = dialog->frame();
    QSignalSpy accepted(dialog, &QDialog::accepted);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    dialog->setMessage(UserNotiKind::FolderExistsMerge);
    dialog->showDialog();
    (pressOk ? dialog->okButton() : dialog->cancelButton())->click();
    QCOMPARE(accepted.count(), pressOk ? 1 : 0);
    QCOMPARE(rejected.count(), pressOk ? 0 : 1);
    // The frame is already hidden right after the click; its destruction and the dialog's follow
    // later, hence the waits.
    QVERIFY(!frame->isVisible());
    // The answered message is freed, and its frame with it.
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(frame.isNull());
}

void TestUserNotiDialog::closeWithoutAnswer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("keypad Enter") << "enter";
    QTest::newRow("close cross") << "cross";
    QTest::newRow("window manager") << "window";
}

void TestUserNotiDialog::closeWithoutAnswer()
{
    QFETCH(QString, how);
    // Kind 0 is a one-button message and kind 18 the two-button unsync question; each way of
    // closing is tried on both.
    for (int kind : {0, 18}) {
        auto *dialog = new UserNotiDialog();
        QPointer<UserNotiDialog> guard(dialog);
        QPointer<DialogFrame> frame = dialog->frame();
        QSignalSpy accepted(dialog, &QDialog::accepted);
        QSignalSpy rejected(dialog, &QDialog::rejected);
        dialog->setMessage(kind);
        dialog->showDialog();
        // Escape, keypad Enter, the frame's close cross, and a direct close on the frame as a
        // window manager would send it.
        if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(dialog, Qt::Key_Enter, Qt::KeypadModifier);
        else if (how == QLatin1String("cross"))
            frame->closeButton.click();
        else
            frame->close();
        // Every way closes the dialog with neither accepted nor rejected emitted, and both objects
        // are destroyed.
        QTRY_VERIFY(frame.isNull());
        QVERIFY(guard.isNull());
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(rejected.count(), 0);
    }
}

void TestUserNotiDialog::unsyncQuestionIsKept()
{
    auto *dialog = new UserNotiDialog();
    QPointer<UserNotiDialog> guard(dialog);
    QPointer<DialogFrame> frame = dialog->frame();
    QSignalSpy accepted(dialog, &QDialog::accepted);
    dialog->setMessage(UserNotiKind::UnsyncWhileSyncing);
    dialog->showDialog();
    // Accepting the unsync question emits accepted once, but unlike other kinds the dialog
    // survives the 20 ms wait, only hidden.
    dialog->okButton()->click();
    QCOMPARE(accepted.count(), 1);
    QTest::qWait(20);
    QVERIFY(!guard.isNull());   // its caller deletes it
    QVERIFY(!dialog->isVisible());
    QVERIFY(!frame->isVisible());
    // Deleting the dialog is what takes its frame down.
    delete dialog;
    QTRY_VERIFY(frame.isNull());
}

TAVO_TEST_MAIN(TestUserNotiDialog)
#include "tst_usernotidialog.moc"
