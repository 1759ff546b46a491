/*
 * Tests the set-up wizard's three pages (sign-in, folder choice and finish) against LoginStandIn,
 * SyncApiStandIn and a FakeMachine. initTestCase writes the config, registers two accounts with
 * one password, gives every account check the disk id DISK1, and installs Actions callbacks. These
 * callbacks count sync starts, record opened folders and pages, and answer the folder picker from
 * pickerAnswer. init clears those records, the api's queued failures and recorded requests, and
 * the settings, and pushes out any disk-user rows of the two ids. Tests drive the wizard through
 * openWizard, signIn and pressFinish, then check the requests the api recorded, the SyncDatabase
 * row, the config values and the messages' plain text.
 */
#include "common/baseframe.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/syncwizardbasedialog.h"
#include "ui/tray/usernotidialog.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QUrlQuery>
#include <QHostInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTextDocument>

namespace {

const QString kUser = QStringLiteral("wizarduser");
const QString kOtherId = QStringLiteral("wizardalias");
const QString kPassword = QStringLiteral("wizard pass");
// Request paths recorded by the api. Tests count GETs to them to tell which server calls a step
// made, for example one device add on a first registration and none on a re-registration.
const QString kAccountInfo = QStringLiteral("/disk/api/0/account/info");
const QString kDeviceInfo = QStringLiteral("/disk/api/0/device/info");
const QString kDeviceAdd = QStringLiteral("/disk/api/0/device/add");
const QString kDeviceUpdate = QStringLiteral("/disk/api/0/device/update");

// Converts label HTML to plain text through QTextDocument, so comparisons ignore markup such as
// colour spans. The colour is checked separately on the raw label text.
QString plain(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// Builds a throwaway UserNotiDialog for the kind and text and returns its plain label. Expected
// messages therefore come from the dialog itself rather than copied strings.
QString messageText(int kind, const QString &text = QString())
{
    UserNotiDialog dialog;
    dialog.setMessage(kind, text);
    return plain(dialog.messageLabel()->text());
}

QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

void setSetting(const char *key, const QString &value)
{
    ConfigStore::instance()->setValue(QString::fromLatin1(key), value);
}

// Check found before trusting the other fields. Only a true return from getDiskUser means they
// describe a row.
struct DiskUser
{
    bool found = false;
    QString diskId, syncId, histId, status, path;
};

DiskUser diskUser(const QString &user)
{
    DiskUser row;
    // Every field is filled through getDiskUser's out-parameters, and its return value becomes
    // found.
    row.found = SyncDatabase::instance()->getDiskUser(user, row.diskId, row.syncId, row.histId, row.status, row.path);
    return row;
}

} // namespace

class TestSyncWizard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstShow();
    void signInStatus_data();
    void signInStatus();
    void accountCheckFailures_data();
    void accountCheckFailures();
    void ipSecuritySwitch();
    void escapeIgnoredAndCloseGivesFreshWizard();
    void pageSwitch();
    void folderPageCodes_data();
    void folderPageCodes();
    void folderNameFollowsPath();
    void folderNameKeyGuard();
    void mergeAnswerLeadsToFinish();
    void pickerChecks_data();
    void pickerChecks();
    void firstRegistration();
    void registeredAgain();
    void deviceGoneAtServer();
    void deviceUpdateUnknownAddsDevice();
    void deviceAddWithoutId();
    void folderNotCreatedAtFinish();
    void renewSameId();
    void renewOtherIdOfSameDisk();
    void messageAfterCloseStaysAlone();

private:
    SyncWizardBaseDialog *openWizard();
    bool signIn(SyncWizardBaseDialog *wizard, const QString &id = kUser);
    void pressFinish(SyncWizardBaseDialog *wizard);
    void waitGone();
    UserNotiDialog *lastMessage(SyncWizardBaseDialog *wizard);
    void closeMessages();
    // Plain text of the sign-in page's status line, without its colour markup.
    QString status(SyncWizardBaseDialog *wizard) { return plain(wizard->signInPage()->statusLabel()->text()); }

    FakeMachine machine;
    LoginStandIn login;
    SyncApiStandIn api;
    // Number of startSync calls. The callback also asserts that no wizard exists at that moment.
    int starts = 0;
    QList<QUrl> openedFolders;
    QStringList openedPages;
    QStringList loginPages;
    // Returned by the browseForFolder callback. An empty value acts as a cancelled picker.
    QString pickerAnswer;
    // Writable documents location, from which firstRegistration derives the expected default sync
    // path.
    QString documents;
};

void TestSyncWizard::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    // The login, logout and account URLs are added next to the loopback servers. The account URL
    // is the base that the join, find-id and real-name pages are checked against.
    ConfigEntries entries = loopbackServers(api.hostAndPort());
    entries.append({QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin()});
    entries.append({QString::fromLatin1(ConfigKey::LogoutServerUrl), login.logoutOrigin()});
    entries.append({QString::fromLatin1(ConfigKey::AccountServerUrl), QStringLiteral("https://account.example")});
    QVERIFY(writeDefaultConfig(entries));
    machine.install();
    // Both ids share kPassword, so signIn can use either one.
    login.addAccount(kUser, kPassword);
    login.addAccount(kOtherId, kPassword);
    SyncProtocol::setApiHost(api.hostAndPort());
    // Every account check answers with this disk id, which the registration and renewal tests
    // expect in the disk-user row.
    api.setAccountValue(QStringLiteral("diskId"), QStringLiteral("DISK1"));

    SyncWizardBaseDialog::Actions actions;
    actions.startSync = [this] {
        // The sync starts only once the wizard is gone.
        QVERIFY(!SyncWizardBaseDialog::existing());
        ++starts;
    };
    actions.openFolder = [this](const QUrl &folder) { openedFolders.append(folder); };
    actions.openPage = [this](const QString &page) { openedPages.append(page); };
    actions.openWithLogin = [this](const QString &page) { loginPages.append(page); };
    // The picker ignores its parent widget and starting path and returns whatever the test put in
    // pickerAnswer.
    actions.browseForFolder = [this](QWidget *, const QString &) { return pickerAnswer; };
    // Set once for the whole run. init only clears what the callbacks recorded.
    SyncWizardBaseDialog::setActions(actions);

    documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void TestSyncWizard::init()
{
    starts = 0;
    openedFolders.clear();
    openedPages.clear();
    loginPages.clear();
    pickerAnswer.clear();
    // Queued failures and recorded requests are cleared, so request counts start from zero in each
    // test. The device map is emptied, so no device is known unless a test sets one.
    api.clearFailures();
    api.http().clearRequests();
    api.setDevice(QVariantMap());
    login.forceErrorHeader(std::nullopt);
    setSetting("SyncState", QStringLiteral("false"));
    // "true" is the stored value the switch tests expect before any sign-in.
    setSetting("IPSecurity", QStringLiteral("true"));
    setSetting("TavoId", QString());
    SyncDatabase *db = SyncDatabase::instance();
    // Rows are pushed out rather than deleted. Tests asserting !diskUser(...).found, and those
    // inserting a fresh row for kUser, depend on neither id having a row here.
    for (const QString &user : {kUser, kOtherId}) {
        const DiskUser row = diskUser(user);
        // A row of another id on the same disk pushes the id's row out.
        if (row.found)
            db->insertDiskUser(row.diskId, QStringLiteral("gone-") + user, QString(), QString());
    }
}

void TestSyncWizard::cleanup()
{
    // Messages go first, so one left by a test (as in deviceAddWithoutId) does not outlive it.
    // Then the wizard is closed and waitGone flushes its deletion.
    closeMessages();
    if (SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::existing())
        wizard->closeWizard();
    waitGone();
}

SyncWizardBaseDialog *TestSyncWizard::openWizard()
{
    // instance() gives the current wizard, or a fresh one once the previous one was deleted
    // (escapeIgnoredAndCloseGivesFreshWizard checks this).
    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::instance();
    wizard->showWizard();
    return wizard;
}

bool TestSyncWizard::signIn(SyncWizardBaseDialog *wizard, const QString &id)
{
    wizard->signInPage()->idField()->setText(id);
    wizard->signInPage()->passwordField()->setText(kPassword);
    // Always signs in with kPassword. The result is true only when the same wizard still exists
    // and has moved to the folder page, index 1. In renewal mode a successful sign-in closes the
    // wizard, so the renew tests expect false.
    QTest::mouseClick(wizard->signInPage()->submitButton(), Qt::LeftButton);
    return SyncWizardBaseDialog::existing() == wizard && wizard->pageStack()->currentIndex() == 1;
}

void TestSyncWizard::pressFinish(SyncWizardBaseDialog *wizard)
{
    QTest::mouseClick(wizard->finishPage()->completeButton(), Qt::LeftButton);
}

void TestSyncWizard::waitGone()
{
    QTRY_VERIFY_WITH_TIMEOUT(!SyncWizardBaseDialog::existing(), 10000);
    // The frame and the wizard go with the deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs any events queued during the deletions before the test goes on.
    QCoreApplication::processEvents();
}

UserNotiDialog *TestSyncWizard::lastMessage(SyncWizardBaseDialog *wizard)
{
    return wizard ? wizard->lastMessage() : nullptr;
}

void TestSyncWizard::closeMessages()
{
    // Deletes each top-level message dialog, and any top-level widget holding one as a child.
    // Flushing DeferredDelete makes these deletions happen before the wizard is closed.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *message = qobject_cast<UserNotiDialog *>(widget))
            message->deleteLater();
        else if (widget->findChild<UserNotiDialog *>())
            widget->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestSyncWizard::firstShow()
{
    // instance() alone builds the wizard without showing its frame. showWizard is what makes it
    // visible, at the fixed size checked next.
    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::instance();
    QVERIFY(!wizard->frame()->isVisible());
    wizard->showWizard();
    QVERIFY(wizard->frame()->isVisible());
    QCOMPARE(wizard->frame()->size(), QSize(336, 329));
    QCOMPARE(wizard->frame()->windowTitle(), QStringLiteral("Tavo vado 싱크 설정"));
    QCOMPARE(wizard->pageStack()->currentIndex(), 0);
    QVERIFY(wizard->signInPage()->idField()->text().isEmpty());
    QVERIFY(wizard->signInPage()->passwordField()->text().isEmpty());
    QCOMPARE(status(wizard), QStringLiteral("싱크를 위해 로그인 정보가 최대 2주간 유지됩니다."));
    // The grey #777777 marks the neutral hint. Errors in later tests are marked with #FF0000.
    QVERIFY(wizard->signInPage()->statusLabel()->text().contains(QStringLiteral("#777777")));
    QCOMPARE(wizard->mode(), 0);
}

void TestSyncWizard::signInStatus_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("page");

    // Each row gives what is typed, the expected plain status, the colour that must appear in the
    // label's HTML, and the page index afterwards. Only the success row reaches page 1. The row
    // with a leading blank shows the id is sent untrimmed and is rejected like a wrong password.
    QTest::newRow("empty id and password") << "" << "" << "인증할 아이디를 입력하세요." << "#FF0000" << 0;
    QTest::newRow("empty password") << kUser << "" << "패스워드를 입력하세요." << "#FF0000" << 0;
    QTest::newRow("mail address") << "me@example.com" << kPassword << "이메일 대신 아이디만 입력해주세요." << "#FF0000" << 0;
    QTest::newRow("wrong password") << kUser << "nope" << "아이디 또는 비밀번호를 확인하세요." << "#FF0000" << 0;
    QTest::newRow("id with blanks is sent as typed") << " " + kUser << kPassword
                                                     << "아이디 또는 비밀번호를 확인하세요." << "#FF0000" << 0;
    QTest::newRow("success") << kUser << kPassword << "로그인 인증을 성공하였습니다." << "#777777" << 1;
}

void TestSyncWizard::signInStatus()
{
    QFETCH(QString, id);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QFETCH(QString, colour);
    QFETCH(int, page);

    SyncWizardBaseDialog *wizard = openWizard();
    // Comparing account-info GETs before and after shows the account check runs only when sign-in
    // succeeds. Rows rejected on the page or by the login get no account request.
    const int accountRequests = api.requests("GET", kAccountInfo).size();
    wizard->signInPage()->idField()->setText(id);
    wizard->signInPage()->passwordField()->setText(password);
    // Return in the password field signs in as the button does.
    QTest::keyClick(wizard->signInPage()->passwordField(), Qt::Key_Return);
    QCOMPARE(status(wizard), expected);
    QVERIFY(wizard->signInPage()->statusLabel()->text().contains(colour));
    QCOMPARE(wizard->pageStack()->currentIndex(), page);
    QCOMPARE(api.requests("GET", kAccountInfo).size() > accountRequests, page == 1);
    // The password field keeps what was typed in every row, including failures.
    QCOMPARE(wizard->signInPage()->passwordField()->text(), password);
}

void TestSyncWizard::accountCheckFailures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("slotPage");

    // Each row makes the next account-info GET answer with code. It also gives the status line,
    // the message's UserNotiKind and text, and a fragment of the page that OK must open through
    // openWithLogin; an empty fragment means OK opens nothing. For 500 the code itself is the
    // message text.
    QTest::newRow("402 real name") << 402 << "실명인증 된 아이디로 이용해주세요." << int(UserNotiKind::RealNameRequired) << ""
                                   << "https://account.example/checkidentity/namecheck/check.tavo?svcCode=Px&rtnURL=";
    QTest::newRow("407 other id") << 407 << "사용중인 기존 아이디와 연결 후 사용하세요." << int(UserNotiKind::OtherIdInUse) << ""
                                  << "/disk/Index.tavo";
    QTest::newRow("410 new id") << 410 << "Tavo vado에 가입 후 사용하세요." << int(UserNotiKind::NewIdTerms) << ""
                                << "/disk/Index.tavo";
    QTest::newRow("550 maintenance") << 550 << "서비스 점검 중입니다. 잠시 뒤 이용해주세요." << int(UserNotiKind::Maintenance)
                                     << "" << "";
    QTest::newRow("500 other status") << 500 << "Tavo vado에 접속 중 입니다." << int(UserNotiKind::SetupError) << "500"
                                      << "";
}

void TestSyncWizard::accountCheckFailures()
{
    QFETCH(int, code);
    QFETCH(QString, expected);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, slotPage);

    SyncWizardBaseDialog *wizard = openWizard();
    // failNext affects only the next matching request, so the login succeeds and only the
    // following account check fails.
    api.failNext("GET", kAccountInfo, StandInReply::withStatus(code));
    QVERIFY(!signIn(wizard));
    QCOMPARE(wizard->pageStack()->currentIndex(), 0);
    QCOMPARE(status(wizard), expected);
    // Only the 500 row keeps the grey colour; every other code turns the status line red.
    QVERIFY(wizard->signInPage()->statusLabel()->text().contains(code == 500 ? "#777777" : "#FF0000"));
    UserNotiDialog *message = lastMessage(wizard);
    QVERIFY(message);
    QCOMPARE(plain(message->messageLabel()->text()), messageText(kind, text));
    // A failed account check stores neither the IP switch nor a disk-user row.
    QCOMPARE(setting("IPSecurity"), QStringLiteral("true"));
    QVERIFY(!diskUser(kUser).found);

    QTest::mouseClick(message->okButton(), Qt::LeftButton);
    if (slotPage.isEmpty()) {
        QVERIFY(loginPages.isEmpty());
    } else {
        QCOMPARE(loginPages.size(), 1);
        QVERIFY2(loginPages.first().contains(slotPage), qPrintable(loginPages.first()));
    }
    // For 402 the rtnURL parameter, fully decoded, must be the api's origin followed by the same
    // index path the 407 and 410 rows open.
    if (code == 402) {
        const QUrlQuery query(QUrl(loginPages.first()));
        QCOMPARE(query.queryItemValue(QStringLiteral("rtnURL"), QUrl::FullyDecoded),
                 api.origin() + QStringLiteral("/disk/Index.tavo"));
    }
}

void TestSyncWizard::ipSecuritySwitch()
{
    SyncWizardBaseDialog *wizard = openWizard();
    SyncWizardDialog *page = wizard->signInPage();
    QVERIFY(page->ipSecurity());
    // The "on" pixmap is kept for comparison. One click changes both image and tooltip, and a
    // second click restores both exactly.
    const QImage on = page->switchLabel()->pixmap().toImage();
    // The tooltip says what the switch does and where it stands.
    const QString onTip = page->switchLabel()->toolTip();
    QVERIFY2(onTip.contains(QStringLiteral("IP 보안 기능을 사용합니다.")), qPrintable(onTip));
    QVERIFY2(onTip.contains(QStringLiteral("타인이 로그인 정보를 가로채어")), qPrintable(onTip));
    QTest::mouseClick(page->switchLabel(), Qt::LeftButton);
    QVERIFY(!page->ipSecurity());
    QVERIFY(page->switchLabel()->pixmap().toImage() != on);
    QVERIFY2(page->switchLabel()->toolTip().contains(QStringLiteral("IP 보안 기능을 사용하지 않습니다.")),
             qPrintable(page->switchLabel()->toolTip()));
    QTest::mouseClick(page->switchLabel(), Qt::LeftButton);
    QVERIFY(page->ipSecurity());
    QCOMPARE(page->switchLabel()->pixmap().toImage(), on);
    QCOMPARE(page->switchLabel()->toolTip(), onTip);

    // Only a successful sign-in stores the switch.
    QTest::mouseClick(page->switchLabel(), Qt::LeftButton);
    // The third click switched it off, but the stored value stays "true" until a sign-in succeeds,
    // which then writes "false".
    QCOMPARE(setting("IPSecurity"), QStringLiteral("true"));
    QVERIFY(signIn(wizard));
    QCOMPARE(setting("IPSecurity"), QStringLiteral("false"));

    // The two links open the account service's pages.
    QTest::mouseClick(page->joinLink(), Qt::LeftButton);
    // Both link clicks go through the openPage callback and are recorded in click order.
    QTest::mouseClick(page->findIdLink(), Qt::LeftButton);
    QCOMPARE(openedPages, QStringList({QStringLiteral("https://account.example/joinuser/join_step1.do"),
                                       QStringLiteral("https://account.example/finduser/findid.do?t__nil_loginbox=id")}));
}

void TestSyncWizard::escapeIgnoredAndCloseGivesFreshWizard()
{
    SyncWizardBaseDialog *wizard = openWizard();
    wizard->signInPage()->idField()->setText(QStringLiteral("typed"));
    // The frame passes its keys to the wizard, which passes Escape back.
    QList<QWidget *> targets = {wizard, wizard->signInPage(), wizard->folderPage(), wizard->finishPage(),
                                wizard->signInPage()->idField(), wizard->frame()};
    // Escape is sent to the wizard, each page, the id field and the frame while each of the three
    // pages is current. Each time, the frame must stay visible and the same wizard must remain the
    // singleton.
    for (int index = 0; index < 3; ++index) {
        wizard->pageStack()->setCurrentIndex(index);
        for (QWidget *target : targets)
            QTest::keyClick(target, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(wizard->frame()->isVisible());
        QCOMPARE(SyncWizardBaseDialog::existing(), wizard);
    }

    // QPointer tracks the deletion. The close button, pressed on the folder page, drops the
    // singleton at once, but the object goes only with the deferred deletes.
    QPointer<SyncWizardBaseDialog> old = wizard;
    wizard->pageStack()->setCurrentIndex(1);
    QTest::mouseClick(&wizard->frame()->closeButton, Qt::LeftButton);
    QVERIFY(SyncWizardBaseDialog::existing() != wizard);
    waitGone();
    QTRY_VERIFY(old.isNull());
    // The fresh instance starts on the sign-in page with an empty id, which shows nothing carries
    // over. Closing never starts a sync.
    SyncWizardBaseDialog *fresh = SyncWizardBaseDialog::instance();
    QCOMPARE(fresh->pageStack()->currentIndex(), 0);
    QVERIFY(fresh->signInPage()->idField()->text().isEmpty());
    QCOMPARE(starts, 0);
}

void TestSyncWizard::pageSwitch()
{
    SyncWizardBaseDialog *wizard = openWizard();
    QVERIFY(signIn(wizard));
    wizard->folderPage()->pcNameField()->setText(QStringLiteral("kept name"));
    // showPage returns 0 here whether or not it switches pages. Indexes 5 and -1 leave the folder
    // page current.
    QCOMPARE(wizard->showPage(5), 0);
    QCOMPARE(wizard->pageStack()->currentIndex(), 1);
    QCOMPARE(wizard->showPage(-1), 0);
    QCOMPARE(wizard->pageStack()->currentIndex(), 1);
    // With a sync target set, showPage(2) reaches the finish page. Its previous button returns to
    // the folder page without a new account check and keeps the typed PC name.
    wizard->setSyncTarget(QStringLiteral("name"), QStringLiteral("/some/where"));
    QCOMPARE(wizard->showPage(2), 0);
    QCOMPARE(wizard->pageStack()->currentIndex(), 2);
    const int accountRequests = api.requests("GET", kAccountInfo).size();
    QTest::mouseClick(wizard->finishPage()->prevButton(), Qt::LeftButton);
    QCOMPARE(wizard->pageStack()->currentIndex(), 1);
    QCOMPARE(api.requests("GET", kAccountInfo).size(), accountRequests);
    QCOMPARE(wizard->folderPage()->pcNameField()->text(), QStringLiteral("kept name"));

    // showWizard while open keeps the page; only the mode changes.
    wizard->showAuth(kUser);
    // Calling showAuth on the open wizard sets mode 1. authDiskId stays null because init left no
    // disk-user row for kUser.
    QCOMPARE(wizard->mode(), 1);
    QVERIFY(wizard->authDiskId().isNull());
    wizard->showWizard();
    QCOMPARE(wizard->mode(), 0);
    QCOMPARE(wizard->pageStack()->currentIndex(), 1);

    // "이전" goes back to the sign-in page and resets its status line.
    QTest::mouseClick(wizard->folderPage()->prevButton(), Qt::LeftButton);
    QCOMPARE(wizard->pageStack()->currentIndex(), 0);
    QCOMPARE(status(wizard), QStringLiteral("싱크를 위해 로그인 정보가 최대 2주간 유지됩니다."));
}

void TestSyncWizard::folderPageCodes_data()
{
    QTest::addColumn<QString>("pcName");
    QTest::addColumn<QString>("location");   // below the test folder; "/proc" for a pseudo file system
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<int>("code");           // 0: the finish page
    QTest::addColumn<QString>("expectedPath"); // relative to the location, "" when no target

    // setSyncInfo receives parent plus "/TavoCloud", but the folder name field is overwritten
    // next, so folderName decides the target. Rows with code 0 expect the finish page and a real
    // folder, for example "gone/Documents/TavoCloud", made together with its missing parents. In
    // "existing empty folder" the PC name with blanks is kept as typed in syncName.
    QTest::newRow("888 blank pc name") << "   " << "" << "TavoCloud" << 888 << "";
    QTest::newRow("800 pseudo file system") << "pc" << "/proc" << "TavoCloud" << 800 << "";
    QTest::newRow("810 blank folder name") << "pc" << "" << "  " << 810 << "";
    QTest::newRow("811 slash") << "pc" << "" << "a/b" << 811 << "";
    QTest::newRow("811 dot dot") << "pc" << "" << ".." << 811 << "";
    QTest::newRow("811 colon") << "pc" << "" << "a:b" << 811 << "";
    QTest::newRow("980 location is a file") << "pc" << "afile" << "TavoCloud" << 980 << "";
    QTest::newRow("999 folder with files") << "pc" << "" << "full" << 999 << "";
    QTest::newRow("existing empty folder") << " pc " << "" << "empty" << 0 << "empty";
    QTest::newRow("new folder is made") << "pc" << "" << "new" << 0 << "new";
    QTest::newRow("trimmed folder name") << "pc" << "" << "  spaced  " << 0 << "spaced";
    QTest::newRow("missing parent is made") << "pc" << "gone/Documents" << "TavoCloud" << 0 << "gone/Documents/TavoCloud";
}

void TestSyncWizard::folderPageCodes()
{
    QFETCH(QString, pcName);
    QFETCH(QString, location);
    QFETCH(QString, folderName);
    QFETCH(int, code);
    QFETCH(QString, expectedPath);

    // Each row gets its own folder, named from the hash of its data tag. It holds an empty folder,
    // a folder with a subfolder, and an empty file.
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("codes-") + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag()))));
    QDir(base).mkdir(QStringLiteral("empty"));
    QDir(base).mkpath(QStringLiteral("full/inside"));
    QFile file(base + QStringLiteral("/afile"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // An absolute location such as /proc is used as is, an empty one means the test folder, and
    // anything else is relative to it. For example, "afile" makes the parent a file, so the folder
    // cannot be made and code 980 follows.
    const QString parent = location.startsWith(QLatin1Char('/')) ? location
                           : location.isEmpty()                  ? base
                                                                 : base + QLatin1Char('/') + location;

    SyncWizardBaseDialog *wizard = openWizard();
    // The folder page is made current directly, without signing in.
    wizard->pageStack()->setCurrentIndex(1);
    SyncWizardDialog2 *page = wizard->folderPage();
    page->setSyncInfo(pcName, parent + QStringLiteral("/TavoCloud"), false);
    page->folderNameField()->setText(folderName);
    QTest::mouseClick(page->nextButton(), Qt::LeftButton);

    if (code == 0) {
        QCOMPARE(wizard->pageStack()->currentIndex(), 2);
        QCOMPARE(wizard->syncName(), pcName);
        QCOMPARE(wizard->syncPath(), base + QLatin1Char('/') + expectedPath);
        QVERIFY(QFileInfo(wizard->syncPath()).isDir());
        QCOMPARE(wizard->finishPage()->pcNameField()->text(), pcName);
        QCOMPARE(wizard->finishPage()->pathField()->text(), QDir::toNativeSeparators(wizard->syncPath()));
        QCOMPARE(wizard->finishPage()->pathField()->toolTip(), wizard->finishPage()->pathField()->text());
        return;
    }
    QCOMPARE(wizard->pageStack()->currentIndex(), 1);
    UserNotiDialog *message = wizard->lastMessage();
    QVERIFY(message);
    const QHash<int, int> kinds = {{888, UserNotiKind::PcNameEmpty}, {800, UserNotiKind::ExternalDrive},
                                   {810, UserNotiKind::FolderNameEmpty}, {811, UserNotiKind::FolderNameInvalid},
                                   {980, UserNotiKind::FolderCreateFailed}, {999, UserNotiKind::FolderExistsMerge}};
    QCOMPARE(plain(message->messageLabel()->text()), messageText(kinds.value(code)));
    QCOMPARE(page->folderNameField()->text(), folderName);   // the input stays
    // Whatever the error, nothing named "a" (from rows such as a/b or a:b) may appear in the test
    // folder.
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/a")));
    if (code == 999) {
        // Cancelling the question leaves the page as it was.
        QTest::mouseClick(message->cancelButton(), Qt::LeftButton);
        QCOMPARE(wizard->pageStack()->currentIndex(), 1);
        QVERIFY(wizard->syncPath().isEmpty());
    }
}

void TestSyncWizard::folderNameFollowsPath()
{
    SyncWizardBaseDialog *wizard = openWizard();
    SyncWizardDialog2 *page = wizard->folderPage();
    // The last argument marks the folder as registered. The name is then taken whole from the
    // path's last part, dot included.
    page->setSyncInfo(QStringLiteral("pc"), QStringLiteral("/data/where/My.Sync"), true);
    // A registered folder keeps its whole name.
    QCOMPARE(page->folderNameField()->text(), QStringLiteral("My.Sync"));
    QCOMPARE(page->pathField()->text(), QStringLiteral("/data/where/My.Sync"));
    // The path field is the parent path followed by the folder name. Clearing the name leaves the
    // trailing slash, and typing Box appends it.
    page->folderNameField()->clear();
    QCOMPARE(page->pathField()->text(), QStringLiteral("/data/where/"));
    QTest::keyClicks(page->folderNameField(), QStringLiteral("Box"));
    QCOMPARE(page->pathField()->text(), QStringLiteral("/data/where/Box"));
}

void TestSyncWizard::folderNameKeyGuard()
{
    SyncWizardBaseDialog *wizard = openWizard();
    wizard->pageStack()->setCurrentIndex(1);
    QLineEdit *field = wizard->folderPage()->folderNameField();
    field->setText(QStringLiteral("Box"));
    field->setFocus();
    // Each listed character typed, a pasted clipboard text and a keyboard context-menu request
    // must leave the text unchanged. The menu event is accepted, yet no QMenu child appears.
    QGuiApplication::clipboard()->setText(QStringLiteral("../evil"));
    for (char c : QByteArray("\"#*./:<>?\\|"))
        QTest::keyClick(field, c);
    QTest::keySequence(field, QKeySequence::Paste);
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(1, 1), field->mapToGlobal(QPoint(1, 1)));
    QVERIFY(QCoreApplication::sendEvent(field, &menu));
    QVERIFY(menu.isAccepted());
    QVERIFY(!field->findChild<QMenu *>());
    QCOMPARE(field->text(), QStringLiteral("Box"));
    // Ordinary characters are still accepted after the rejected ones.
    QTest::keyClicks(field, QStringLiteral("2"));
    QCOMPARE(field->text(), QStringLiteral("Box2"));
}

void TestSyncWizard::mergeAnswerLeadsToFinish()
{
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("merge"));
    QDir(base).mkpath(QStringLiteral("Full/inside"));
    SyncWizardBaseDialog *wizard = openWizard();
    wizard->pageStack()->setCurrentIndex(1);
    wizard->folderPage()->setSyncInfo(QStringLiteral("merge pc"), base + QStringLiteral("/Full"), false);
    // Full already holds a subfolder, so next asks the merge question and stays on page 1. OK on
    // that question moves to the finish page with Full as the sync path.
    QTest::mouseClick(wizard->folderPage()->nextButton(), Qt::LeftButton);
    UserNotiDialog *message = wizard->lastMessage();
    QVERIFY(message);
    QCOMPARE(wizard->pageStack()->currentIndex(), 1);
    QTest::mouseClick(message->okButton(), Qt::LeftButton);
    QCOMPARE(wizard->pageStack()->currentIndex(), 2);
    QCOMPARE(wizard->syncName(), QStringLiteral("merge pc"));
    QCOMPARE(wizard->syncPath(), base + QStringLiteral("/Full"));
    QCOMPARE(wizard->finishPage()->pcNameField()->text(), QStringLiteral("merge pc"));
}

void TestSyncWizard::pickerChecks_data()
{
    QTest::addColumn<QString>("chosen");   // "@" the test folder, "" cancelled
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("changed");

    // changed tells whether the path field moves to the chosen folder plus "/TavoCloud". Code 980
    // expects a folder-create-failed message when /proc is picked.
    QTest::newRow("cancelled") << "" << 0 << false;
    QTest::newRow("system folder") << "/proc" << 980 << false;
    QTest::newRow("usable folder") << "@" << 0 << true;
}

void TestSyncWizard::pickerChecks()
{
    QFETCH(QString, chosen);
    QFETCH(int, code);
    QFETCH(bool, changed);

    // Each row's folder is named from its data tag with blanks turned into dashes.
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("picker-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    pickerAnswer = chosen == QLatin1String("@") ? base : chosen;
    SyncWizardBaseDialog *wizard = openWizard();
    wizard->pageStack()->setCurrentIndex(1);
    SyncWizardDialog2 *page = wizard->folderPage();
    page->setSyncInfo(QStringLiteral("pc"), QStringLiteral("/start/TavoCloud"), false);
    // The message present before the click is kept in a QPointer, so a new message can be told
    // apart from an old one.
    QPointer<UserNotiDialog> before = wizard->lastMessage();
    QTest::mouseClick(page->selectFolderButton(), Qt::LeftButton);
    QCOMPARE(page->pathField()->text(), changed ? base + QStringLiteral("/TavoCloud") : QStringLiteral("/start/TavoCloud"));
    // The folder name stays TavoCloud whichever folder is picked or refused.
    QCOMPARE(page->folderNameField()->text(), QStringLiteral("TavoCloud"));
    if (code != 0) {
        QVERIFY(wizard->lastMessage() && wizard->lastMessage() != before);
        QCOMPARE(plain(wizard->lastMessage()->messageLabel()->text()), messageText(UserNotiKind::FolderCreateFailed));
    } else {
        QCOMPARE(wizard->lastMessage(), before.data());
    }
    // The probe leaves nothing behind.
    if (changed)
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/TavoCloud")));
}

void TestSyncWizard::firstRegistration()
{
    SyncWizardBaseDialog *wizard = openWizard();
    QVERIFY(signIn(wizard));
    // With no known device, the folder page defaults to the host name cut to 30 characters and to
    // documents/TavoCloud.
    QCOMPARE(wizard->folderPage()->pcNameField()->text(), QHostInfo::localHostName().left(30));
    const QString defaultPath = QDir::fromNativeSeparators(documents) + QStringLiteral("/TavoCloud");
    QCOMPARE(wizard->folderPage()->pathField()->text(), QDir::toNativeSeparators(defaultPath));
    QCOMPARE(wizard->folderPage()->folderNameField()->text(), QStringLiteral("TavoCloud"));

    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("first"));
    wizard->folderPage()->setSyncInfo(QStringLiteral("내 PC"), base + QStringLiteral("/Sync"), false);
    QTest::mouseClick(wizard->folderPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(wizard->pageStack()->currentIndex(), 2);
    pressFinish(wizard);
    waitGone();
    QTRY_COMPARE(starts, 1);

    // Finishing adds one device named after the PC name. It stores a row with DISK1, the new
    // device id and the folder, sets SyncState and TavoId, opens the folder once, and starts the
    // sync after the wizard is gone.
    QCOMPARE(api.requests("GET", kDeviceAdd).size(), 1);
    QCOMPARE(QUrlQuery(api.requests("GET", kDeviceAdd).first().query).queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
             QStringLiteral("내 PC"));
    const DiskUser row = diskUser(kUser);
    QVERIFY(row.found);
    QCOMPARE(row.diskId, QStringLiteral("DISK1"));
    QCOMPARE(row.syncId, api.device().value(QStringLiteral("id")).toString());
    QCOMPARE(row.path, base + QStringLiteral("/Sync"));
    QVERIFY(QFileInfo(row.path).isDir());
    QCOMPARE(setting("SyncState"), QStringLiteral("true"));
    QCOMPARE(setting("TavoId"), kUser);
    QCOMPARE(openedFolders, QList<QUrl>({QUrl::fromLocalFile(row.path)}));
}

void TestSyncWizard::registeredAgain()
{
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("again"));
    QDir(base).mkdir(QStringLiteral("Reg.Sync"));
    // The percent-encoded device name must reach the PC name field decoded. The row already names
    // DEV7, so the folder page shows the registered folder.
    api.setDevice({{QStringLiteral("id"), QStringLiteral("DEV7")},
                   {QStringLiteral("name"), QStringLiteral("%EB%82%B4%20PC")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    SyncDatabase *db = SyncDatabase::instance();
    QVERIFY(db->insertDiskUser(QStringLiteral("DISK1"), kUser, QStringLiteral("DEV7"), base + QStringLiteral("/Reg.Sync")));
    // A hist id is set so the test can show that finishing empties it.
    QVERIFY(db->setHistId(QStringLiteral("DISK1"), QStringLiteral("H9")));

    SyncWizardBaseDialog *wizard = openWizard();
    QVERIFY(signIn(wizard));
    QCOMPARE(wizard->folderPage()->pcNameField()->text(), QStringLiteral("내 PC"));
    QCOMPARE(wizard->folderPage()->folderNameField()->text(), QStringLiteral("Reg.Sync"));
    QCOMPARE(wizard->folderPage()->pathField()->text(), base + QStringLiteral("/Reg.Sync"));
    QTest::mouseClick(wizard->folderPage()->nextButton(), Qt::LeftButton);
    QCOMPARE(wizard->pageStack()->currentIndex(), 2);
    pressFinish(wizard);
    waitGone();
    QTRY_COMPARE(starts, 1);

    // A known device is updated with status Y instead of added. The row keeps DEV7, its hist id is
    // emptied and its status becomes "X".
    QCOMPARE(api.requests("GET", kDeviceAdd).size(), 0);
    const QList<StandInRequest> updates = api.requests("GET", kDeviceUpdate);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(QUrlQuery(updates.first().query).queryItemValue(QStringLiteral("status")), QStringLiteral("Y"));
    const DiskUser row = diskUser(kUser);
    QCOMPARE(row.syncId, QStringLiteral("DEV7"));
    QVERIFY(row.histId.isEmpty());
    QCOMPARE(row.status, QStringLiteral("X"));
}

void TestSyncWizard::deviceGoneAtServer()
{
    SyncDatabase *db = SyncDatabase::instance();
    // The row names a device the api does not have, since the device map is empty after init.
    // Signing in clears the row's sync id but keeps its path, and the page falls back to the
    // defaults.
    QVERIFY(db->insertDiskUser(QStringLiteral("DISK1"), kUser, QStringLiteral("DEVGONE"), QStringLiteral("/old/place")));
    SyncWizardBaseDialog *wizard = openWizard();
    QVERIFY(signIn(wizard));
    QCOMPARE(diskUser(kUser).syncId, QString());
    QCOMPARE(diskUser(kUser).path, QStringLiteral("/old/place"));
    QCOMPARE(wizard->folderPage()->folderNameField()->text(), QStringLiteral("TavoCloud"));
    QCOMPARE(wizard->folderPage()->pcNameField()->text(), QHostInfo::localHostName().left(30));

    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("gone"));
    // setSyncTarget with showPage(2) skips the folder page's checks. Finishing then adds a new
    // device, whose id replaces the cleared one.
    wizard->setSyncTarget(QStringLiteral("pc"), base);
    wizard->showPage(2);
    pressFinish(wizard);
    waitGone();
    QCOMPARE(api.requests("GET", kDeviceAdd).size(), 1);
    QCOMPARE(diskUser(kUser).syncId, api.device().value(QStringLiteral("id")).toString());
    QTRY_COMPARE(starts, 1);
}

void TestSyncWizard::deviceUpdateUnknownAddsDevice()
{
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("update404"));
    api.setDevice({{QStringLiteral("id"), QStringLiteral("DEV8")}, {QStringLiteral("name"), QStringLiteral("pc")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    QVERIFY(SyncDatabase::instance()->insertDiskUser(QStringLiteral("DISK1"), kUser, QStringLiteral("DEV8"), base));
    SyncWizardBaseDialog *wizard = openWizard();
    QVERIFY(signIn(wizard));
    // Queued after sign-in, so only the finish step's device update gets 404. The wizard then adds
    // a device and stores the new id.
    api.failNext("GET", kDeviceUpdate, StandInReply::withStatus(404));
    wizard->setSyncTarget(QStringLiteral("pc"), base);
    wizard->showPage(2);
    pressFinish(wizard);
    waitGone();
    QCOMPARE(api.requests("GET", kDeviceAdd).size(), 1);
    const QString newId = api.device().value(QStringLiteral("id")).toString();
    QVERIFY(!newId.isEmpty());
    QCOMPARE(diskUser(kUser).syncId, newId);
    QTRY_COMPARE(starts, 1);
}

void TestSyncWizard::deviceAddWithoutId()
{
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("noid"));
    SyncWizardBaseDialog *wizard = openWizard();
    QVERIFY(signIn(wizard));
    // A well-formed JSON reply without an id makes the add step fail. No row is stored, SyncState
    // stays "false", and after a short wait no sync has started.
    StandInReply noId;
    noId.headers = {{"Content-Type", "application/json"}};
    noId.body = "{\"result\":\"ok\"}";
    api.failNext("GET", kDeviceAdd, noId);
    wizard->setSyncTarget(QStringLiteral("pc"), base);
    wizard->showPage(2);
    pressFinish(wizard);
    waitGone();
    QVERIFY(!diskUser(kUser).found);
    QCOMPARE(setting("SyncState"), QStringLiteral("false"));
    QTest::qWait(50);
    QCOMPARE(starts, 0);
    // The message stays on its own after the wizard closed.
    UserNotiDialog *message = nullptr;
    // The message is found among all widgets because the wizard is already gone. It shows the
    // setup-error kind with "1001" as text.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *each = qobject_cast<UserNotiDialog *>(widget))
            message = each;
    }
    QVERIFY(message);
    QCOMPARE(plain(message->messageLabel()->text()), messageText(UserNotiKind::SetupError, QStringLiteral("1001")));
}

void TestSyncWizard::folderNotCreatedAtFinish()
{
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("nofolder"));
    SyncWizardBaseDialog *wizard = openWizard();
    QVERIFY(signIn(wizard));
    // A folder two levels below a missing one is not created at finish. The row stored earlier
    // stays, but the sync neither starts nor opens a folder.
    wizard->setSyncTarget(QStringLiteral("pc"), base + QStringLiteral("/missing/deeper"));
    wizard->showPage(2);
    pressFinish(wizard);
    waitGone();
    QVERIFY(diskUser(kUser).found);   // the registration made before stays
    QCOMPARE(setting("SyncState"), QStringLiteral("false"));
    QTest::qWait(50);
    QCOMPARE(starts, 0);
    QVERIFY(openedFolders.isEmpty());
}

void TestSyncWizard::renewSameId()
{
    api.setDevice({{QStringLiteral("id"), QStringLiteral("DEV9")}, {QStringLiteral("name"), QStringLiteral("pc")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    QVERIFY(SyncDatabase::instance()->insertDiskUser(QStringLiteral("DISK1"), kUser, QStringLiteral("DEV9"),
                                                     QStringLiteral("/renew/place")));
    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::instance();
    // showAuth looks up the id's disk id and fills the id field, leaving the password empty.
    // Signing in with the same id closes the wizard and starts the sync. It sends no device
    // update, keeps DEV9, and leaves SyncState "false".
    wizard->showAuth(kUser);
    QCOMPARE(wizard->authDiskId(), QStringLiteral("DISK1"));
    QCOMPARE(wizard->signInPage()->idField()->text(), kUser);
    QVERIFY(wizard->signInPage()->passwordField()->text().isEmpty());
    QVERIFY(!signIn(wizard));
    waitGone();
    QTRY_COMPARE(starts, 1);
    QCOMPARE(setting("TavoId"), kUser);
    QCOMPARE(setting("SyncState"), QStringLiteral("false"));
    QCOMPARE(api.requests("GET", kDeviceUpdate).size(), 0);
    QCOMPARE(diskUser(kUser).syncId, QStringLiteral("DEV9"));
}

void TestSyncWizard::renewOtherIdOfSameDisk()
{
    api.setDevice({{QStringLiteral("id"), QStringLiteral("DEV10")}, {QStringLiteral("name"), QStringLiteral("pc")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    QVERIFY(SyncDatabase::instance()->insertDiskUser(QStringLiteral("DISK1"), kUser, QStringLiteral("DEV10"),
                                                     QStringLiteral("/renew/other")));
    SyncWizardBaseDialog *wizard = SyncWizardBaseDialog::instance();
    wizard->showAuth(kUser);
    // Signing in with the other id during renewal moves the row. kUser's row disappears,
    // kOtherId's row keeps DEV10 and the path, and TavoId switches to the new id.
    QVERIFY(!signIn(wizard, kOtherId));
    waitGone();
    QTRY_COMPARE(starts, 1);
    QVERIFY(!diskUser(kUser).found);
    const DiskUser moved = diskUser(kOtherId);
    QVERIFY(moved.found);
    QCOMPARE(moved.syncId, QStringLiteral("DEV10"));
    QCOMPARE(moved.path, QStringLiteral("/renew/other"));
    QCOMPARE(setting("TavoId"), kOtherId);
}

void TestSyncWizard::messageAfterCloseStaysAlone()
{
    SyncWizardBaseDialog *wizard = openWizard();
    // Code 0 shows a setup-error message with "0" as text, and 999 then shows the merge question.
    // Each call gives a new lastMessage.
    wizard->showResultMessage(0);
    QPointer<UserNotiDialog> message = wizard->lastMessage();
    QCOMPARE(plain(message->messageLabel()->text()), messageText(UserNotiKind::SetupError, QStringLiteral("0")));
    wizard->showResultMessage(999);
    QPointer<UserNotiDialog> question = wizard->lastMessage();
    QVERIFY(message);   // the earlier message is left alone
    // Closing the wizard leaves the question open. Answering OK afterwards neither rebuilds a
    // wizard nor starts a sync.
    wizard->closeWizard();
    waitGone();
    QVERIFY(question);
    QTest::mouseClick(question->okButton(), Qt::LeftButton);   // reaches no wizard
    QVERIFY(!SyncWizardBaseDialog::existing());
    QCOMPARE(starts, 0);
}

TAVO_TEST_MAIN(TestSyncWizard)
#include "tst_syncwizard.moc"
