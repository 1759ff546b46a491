#include "service/tavosession.h"
#include "store/configstore.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/testenvironment.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envadvance.h"
#include "ui/setup/webautologindlg.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/usernotidialog.h"

#include <QKeyEvent>
#include <QPointer>
#include <QSignalSpy>

namespace {
const QString kUser = QStringLiteral("webuser");
const QString kPassword = QStringLiteral("right-pw");
}

// The advanced tab's web auto-login switch and the password dialog it opens.
class TestEnvWebAutoLogin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void loadDoesNotAsk_data();
    void loadDoesNotAsk();
    void answers_data();
    void answers();
    void clearingAsksNothing();

private:
    LoginStandIn login;
    FakeMachine machine;
};

void TestEnvWebAutoLogin::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(login.configEntries()));
    machine.install();
    login.addAccount(kUser, kPassword);
    // This login must succeed, since answers expects the dialog to show kUser as its id.
    QVERIFY(TavoSession::instance()->login(kUser, kPassword, true));
}

void TestEnvWebAutoLogin::loadDoesNotAsk_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("false") << "false" << false;
    // Only "true", in any letter case, ticks the box; "yes" leaves it clear.
    QTest::newRow("other word") << "yes" << false;
}

void TestEnvWebAutoLogin::loadDoesNotAsk()
{
    QFETCH(QString, stored);
    QFETCH(bool, ticked);
    ConfigStore::instance()->setValue(QStringLiteral("UseWebLogin"), stored);
    EnvAdvance tab;
    QCOMPARE(tab.isWebLoginEnabled(), ticked);
    // Loading a ticked value opens no password dialog.
    QVERIFY(!tab.webLoginDialog());
}

void TestEnvWebAutoLogin::answers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("staysTicked");
    QTest::addColumn<QString>("message");
    QTest::newRow("right password") << "ok" << kPassword << true << QString();
    // The wrong and empty passwords each expect their own message text, and the tick is cleared.
    QTest::newRow("wrong password") << "ok" << "nope" << false << "아이디 또는 비밀번호를 확인하세요.";
    QTest::newRow("empty password") << "ok" << "" << false << "아이디 또는 비밀번호를 입력하세요.";
    QTest::newRow("cancel") << "cancel" << kPassword << false << QString();
    QTest::newRow("close cross") << "cross" << kPassword << false << QString();
    QTest::newRow("escape") << "escape" << kPassword << false << QString();
    // Keypad Enter, like cancel, the cross and Escape, leaves the box unticked even with the right
    // password.
    QTest::newRow("keypad enter") << "enter" << kPassword << false << QString();
}

void TestEnvWebAutoLogin::answers()
{
    QFETCH(QString, how);
    QFETCH(QString, password);
    QFETCH(bool, staysTicked);
    QFETCH(QString, message);
    // The value starts false so the click below ticks the box, and that click is what opens the
    // dialog.
    ConfigStore::instance()->setValue(QStringLiteral("UseWebLogin"), QStringLiteral("false"));
    EnvAdvance tab;
    tab.autoLoginBox()->click();
    QPointer<WebAutoLoginDlg> dialog = tab.webLoginDialog();
    QVERIFY(dialog);
    QPointer<DialogFrame> frame = dialog->frame();
    QVERIFY(frame->isVisible());
    QCOMPARE(dialog->idLabel()->text(), kUser);
    // The spy is attached before any key or click, so it counts only the answer given here.
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    dialog->passwordEdit()->setText(password);
    // The main Return key does nothing.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog->passwordEdit(), &enter);
    // The dialog must still be open after Return, since the answer is only given in the branches
    // below.
    QVERIFY(dialog && dialog->isVisible());

    if (how == QLatin1String("ok")) {
        dialog->okButton()->click();
    } else if (how == QLatin1String("cancel")) {
        dialog->cancelButton()->click();
    } else if (how == QLatin1String("cross")) {
        frame->closeButton.click();
    } else {
        // "escape" sends Escape with no modifier, while "enter" sends the keypad Enter, marked by
        // KeypadModifier.
        QKeyEvent key(QEvent::KeyPress, how == QLatin1String("escape") ? Qt::Key_Escape : Qt::Key_Enter,
                      how == QLatin1String("escape") ? Qt::NoModifier : Qt::KeypadModifier);
        QCoreApplication::sendEvent(dialog, &key);
    }
    QCOMPARE(accepted.count(), staysTicked ? 1 : 0);
    QCOMPARE(tab.isWebLoginEnabled(), staysTicked);
    if (message.isEmpty()) {
        QVERIFY(!tab.lastMessage());
    } else {
        QVERIFY(tab.lastMessage());
        QVERIFY2(tab.lastMessage()->messageLabel()->text().contains(message),
                 qPrintable(tab.lastMessage()->messageLabel()->text()));
        // The message window is closed so that the dialog's deletion can be awaited below.
        tab.lastMessage()->okButton()->click();
    }
    // The dialog and its frame are freed once it ends.
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY(frame.isNull());
}

void TestEnvWebAutoLogin::clearingAsksNothing()
{
    // The value starts true so the click unticks the box, which must open no dialog.
    ConfigStore::instance()->setValue(QStringLiteral("UseWebLogin"), QStringLiteral("true"));
    EnvAdvance tab;
    tab.autoLoginBox()->click();
    QVERIFY(!tab.isWebLoginEnabled());
    QVERIFY(!tab.webLoginDialog());
}

TAVO_TEST_MAIN(TestEnvWebAutoLogin)
#include "tst_envwebautologin.moc"
