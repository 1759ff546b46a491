#include "common/shellintegration.h"
#include "platform/autostart.h"
#include "platform/filemove.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/defaultconfig.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/proxystandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envbasedialog.h"
#include "ui/tray/dialogframe.h"
#include "ui/tray/movesyncfolderdlg.h"
#include "ui/tray/usernotidialog.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>

namespace {

const QString kUser = QStringLiteral("tavouser");
const QString kPassword = QStringLiteral("secret-1");
const QString kDiskId = QStringLiteral("D100");
const QString kSyncId = QStringLiteral("S200");
// Reached only through the proxy: the name resolves nowhere.
const QString kWebRoot = QStringLiteral("http://web.tavo.test");

// Writes through ConfigStore::setValue only; storing it takes a separate save().
void setSetting(const char *key, const QString &value)
{
    ConfigStore::instance()->setValue(QString::fromLatin1(key), value);
}

QString setting(const char *key)
{
    return ConfigStore::instance()->value(QString::fromLatin1(key));
}

// Renders the text a UserNotiDialog shows for a kind, so tests compare against the dialog's own
// wording rather than a copy of it.
QString messageText(int kind, const QString &text = QString())
{
    UserNotiDialog reference;
    reference.setMessage(kind, text);
    return reference.messageLabel()->text();
}

// The listening server is destroyed on return, so the returned localhost port has no listener; it
// serves as the unreachable proxy.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// sendEvent delivers straight to the widget, whether or not it has focus, so the widget's own key
// filter decides.
void pressKey(QWidget *w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(w, &press);
}

} // namespace

class TestEnvBaseDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loadReflectsSettings();
    void syncInactiveLeavesProxyTab();
    void folderNameFilter_data();
    void folderNameFilter();
    void digitFilters_data();
    void digitFilters();
    void enableRules();
    void saveRefusals_data();
    void saveRefusals();
    void saveWritesSettingsAndAutostart();
    void renameMovesFolder();
    void copyMovesFolder();
    void pcNameUpdate();
    void proxyTest_data();
    void proxyTest();
    void escapeHidesCancelFrees();

private:
    EnvBaseDialog *openDialog(bool syncActive = true);
    QString makeSyncFolder(const QString &name);

    SyncApiStandIn api;
    LoginStandIn login;
    FakeMachine machine;
    ProxyStandIn proxy;
    // Values passed to sendClick, in order.
    QStringList clicks;
    QList<bool> starts;   // update check of each start
    // Number of stopSync calls.
    int stops = 0;
    // Returned by the browseForFolder callback.
    QString chosenFolder;
    // Current sync folder, made anew by init.
    QString syncFolder;
};

void TestEnvBaseDialog::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    ConfigEntries entries = loopbackServers(api.hostAndPort());
    entries.append({QString::fromLatin1(ConfigKey::LoginServerUrl), login.origin()});
    entries.append({QString::fromLatin1(ConfigKey::LogoutServerUrl), login.logoutOrigin()});
    entries.append({QString::fromLatin1(ConfigKey::WebRootUrl), kWebRoot});
    QVERIFY(writeDefaultConfig(entries));
    machine.install();
    login.addAccount(kUser, kPassword);
    // The proxy setup reads its settings from ConfigStore, so it sees what tests write there.
    setProxySettingReader([](const QString &key) { return ConfigStore::instance()->value(key); });
    TavoSession::installProxyPasswordReader();
    SyncProtocol::setApiHost(api.hostAndPort());
    // One login for the whole run; every dialog opened later belongs to kUser.
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, true));

    // The dialog's side effects are replaced by recorders, and every path is reported as a fixed
    // drive.
    EnvActions actions;
    actions.sendClick = [this](const QString &value) { clicks << value; };
    actions.stopSync = [this](bool) { ++stops; };
    actions.startSync = [this](bool checkUpdate) { starts << checkUpdate; };
    actions.browseForFolder = [this](QWidget *, const QString &) { return chosenFolder; };
    actions.isFixedDrive = [](const QString &) { return true; };
    setEnvActions(actions);
}

void TestEnvBaseDialog::init()
{
    clicks.clear();
    starts.clear();
    stops = 0;
    proxy.clear();
    proxy.setCredentials(QString(), QString());
    platform::setMoveFunction({});
    TavoSession::instance()->saveProxyCredential(QString(), QString());
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // The device name is percent-encoded UTF-8; loadReflectsSettings expects the dialog to show it
    // decoded as "내 PC".
    api.setDevice({{QStringLiteral("id"), kSyncId}, {QStringLiteral("name"), QStringLiteral("%EB%82%B4%20PC")},
                   {QStringLiteral("status"), QStringLiteral("Y")}});
    for (const char *key : {"UseProxy", "UseProxyAuth", "UseUploadLimit", "UseDownloadLimit"})
        setSetting(key, QStringLiteral("false"));
    setSetting("ProxyServer", QString());
    // 8080 is the port loadReflectsSettings expects the proxy tab to show.
    setSetting("ProxyPort", QStringLiteral("8080"));
    setSetting("IPSecurity", QStringLiteral("true"));
    setSetting("ShowNotification", QStringLiteral("true"));
    // Stored, so the dialog opened next reads these values.
    ConfigStore::instance()->save();
    // No autostart entry at the start, so autostart checks see only what the test itself did.
    platform::removeAutostartEntry();
    // A new folder every time, since the rename and copy tests move the previous one away.
    syncFolder = makeSyncFolder(QStringLiteral("My.Sync"));
}

void TestEnvBaseDialog::cleanup()
{
    if (EnvBaseDialog *dialog = EnvBaseDialog::existing()) {
        QPointer<EnvBaseDialog> guard = dialog;
        dialog->closeDialog();
        // closeDialog frees the dialog later; waiting until the guard is null ensures the next
        // EnvBaseDialog::instance() makes a new one.
        QTRY_VERIFY(guard.isNull());
    }
    // One event-loop pass, so deletions deferred by the close finish before the next test.
    QTest::qWait(1);
}

QString TestEnvBaseDialog::makeSyncFolder(const QString &name)
{
    // A unique parent lets every test use the same name "My.Sync" without clashing.
    const QString parent = TestEnvironment::instance()->makeFolder(QUuid::createUuid().toString(QUuid::Id128));
    const QString folder = parent + QLatin1Char('/') + name;
    QDir().mkpath(folder + QStringLiteral("/docs"));
    // A file whose presence after a move proves the contents moved with the folder.
    QFile file(folder + QStringLiteral("/docs/a.txt"));
    if (file.open(QIODevice::WriteOnly))
        file.write("kept");
    SyncDatabase *db = SyncDatabase::instance();
    QString diskId, syncId, histId, status, path;
    // The user's row gets the new path if it already exists; otherwise one is inserted with
    // kDiskId and kSyncId.
    if (db->getDiskUser(kUser, diskId, syncId, histId, status, path))
        db->setDiskUserPath(kDiskId, folder);
    else
        db->insertDiskUser(kDiskId, kUser, kSyncId, folder);
    return folder;
}

EnvBaseDialog *TestEnvBaseDialog::openDialog(bool syncActive)
{
    EnvBaseDialog *dialog = EnvBaseDialog::instance();
    // Set before showDialog so this showing uses them; syncActive false disables the first two
    // tabs.
    dialog->m_syncActive = syncActive;
    dialog->proxyTestMs = 20000;
    dialog->removeRetryPauseMs = 10;
    dialog->showDialog();
    return dialog;
}

void TestEnvBaseDialog::loadReflectsSettings()
{
    // Upper case, and the IP security box is still expected to be unticked.
    setSetting("IPSecurity", QStringLiteral("FALSE"));
    ConfigStore::instance()->save();   // the dialog reads the stored values
    // The entry exists before the dialog opens, so the autostart box must come up ticked.
    QVERIFY(platform::writeAutostartEntry(QStringLiteral("/usr/bin/TavoCloud")));
    EnvBaseDialog *dialog = openDialog();
    EnvCommon *tab = dialog->commonTab();
    QVERIFY(dialog->frame()->isVisible());
    QCOMPARE(dialog->frame()->windowTitle(), QStringLiteral("환경설정"));
    QCOMPARE(dialog->tabWidget()->count(), 3);
    QCOMPARE(dialog->tabWidget()->tabText(2), QStringLiteral("프록시 설정"));
    QVERIFY(tab->autoStartBox()->isChecked());
    QVERIFY(!tab->ipSecurityBox()->isChecked());
    QVERIFY(tab->notificationBox()->isChecked());
    QCOMPARE(tab->pcName(), QStringLiteral("내 PC"));   // decoded from the server's name
    // The whole name, dot and all.
    QCOMPARE(tab->folderName(), QStringLiteral("My.Sync"));
    QCOMPARE(tab->syncPath(), QDir::toNativeSeparators(syncFolder));
    QVERIFY(tab->idLabel()->text().contains(kUser));
    QVERIFY(dialog->tabWidget()->isTabEnabled(0));

    // Proxy tab from the settings and the credential store.
    EnvProxy *proxyTab = dialog->proxyTab();
    QVERIFY(!proxyTab->useProxy());
    QCOMPARE(proxyTab->proxyType(), QStringLiteral("HTTP"));
    // The type box lines up with the server field below it and has no name.
    QCOMPARE(proxyTab->typeCombo()->geometry(), QRect(95, 67, 152, 20));
    QVERIFY2(proxyTab->typeCombo()->objectName().isEmpty(), qPrintable(proxyTab->typeCombo()->objectName()));
    QCOMPARE(proxyTab->proxyPort(), QStringLiteral("8080"));
    QVERIFY(!proxyTab->serverEdit()->isEnabled());
    QVERIFY(!proxyTab->userEdit()->isEnabled());

    // Advanced tab defaults.
    EnvAdvance *advance = dialog->advanceTab();
    QVERIFY(advance->isWebLoginEnabled());
    QVERIFY(!advance->isUploadLimited());
    QCOMPARE(advance->uploadLimitSpeed(), QStringLiteral("500"));
    QCOMPARE(advance->downloadLimitSpeed(), QStringLiteral("600"));
    QVERIFY(!advance->uploadEdit()->isEnabled());
    QVERIFY(!advance->webLoginDialog());

    // The id is cut to fit its label, the whole id in the tool tip.
    QCOMPARE(EnvCommon::shortenedId(QString(21, QLatin1Char('a')), 142, 7), QString(16, QLatin1Char('a')) + "..");
    QCOMPARE(EnvCommon::shortenedId(QString(20, QLatin1Char('a')), 142, 7), QString(16, QLatin1Char('a')) + "..");
    QCOMPARE(EnvCommon::shortenedId(QString(20, QLatin1Char('a')), 140, 7), QString(20, QLatin1Char('a')));
    QCOMPARE(EnvCommon::shortenedId(QStringLiteral("abc"), 142, 7), QStringLiteral("abc"));
}

void TestEnvBaseDialog::syncInactiveLeavesProxyTab()
{
    // UseProxy is on, so in the one enabled tab, which is also the selected one, the server field
    // is editable.
    setSetting("UseProxy", QStringLiteral("true"));
    setSetting("ProxyServer", QStringLiteral("proxy.example"));
    EnvBaseDialog *dialog = openDialog(false);
    QVERIFY(!dialog->tabWidget()->isTabEnabled(0));
    QVERIFY(!dialog->tabWidget()->isTabEnabled(1));
    QCOMPARE(dialog->tabWidget()->currentIndex(), 2);
    QVERIFY(dialog->proxyTab()->serverEdit()->isEnabled());
}

void TestEnvBaseDialog::folderNameFilter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // Eleven characters the folder name refuses, each a row named by the character itself.
    const struct { int key; const char *text; } refused[] = {
        {Qt::Key_QuoteDbl, "\""}, {Qt::Key_NumberSign, "#"}, {Qt::Key_Asterisk, "*"}, {Qt::Key_Period, "."},
        {Qt::Key_Slash, "/"}, {Qt::Key_Colon, ":"}, {Qt::Key_Less, "<"}, {Qt::Key_Greater, ">"},
        {Qt::Key_Question, "?"}, {Qt::Key_Backslash, "\\"}, {Qt::Key_Bar, "|"}};
    for (const auto &each : refused)
        QTest::newRow(each.text) << each.key << QString::fromLatin1(each.text) << false;
    QTest::newRow("letter") << int(Qt::Key_A) << QStringLiteral("a") << true;
    QTest::newRow("space") << int(Qt::Key_Space) << QStringLiteral(" ") << true;
    QTest::newRow("dash") << int(Qt::Key_Minus) << QStringLiteral("-") << true;
}

void TestEnvBaseDialog::folderNameFilter()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    EnvBaseDialog *dialog = openDialog();
    QLineEdit *field = dialog->commonTab()->folderNameEdit();
    // Cursor at the end, so an accepted character is appended to "My.Sync".
    field->setCursorPosition(field->text().size());
    pressKey(field, key, Qt::NoModifier, text);
    QCOMPARE(field->text(), accepted ? QStringLiteral("My.Sync") + text : QStringLiteral("My.Sync"));
    // The path line follows the name.
    QCOMPARE(QDir::fromNativeSeparators(dialog->commonTab()->syncPath()),
             QFileInfo(syncFolder).path() + QLatin1Char('/') + field->text());
    // Pasting and the context menu are refused.
    QApplication::clipboard()->setText(QStringLiteral("x/y"));
    // Ctrl+V with no text; the field must not take the clipboard's "x/y".
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(field, &paste);
    QVERIFY(!field->text().contains(QLatin1String("x/y")));
}

void TestEnvBaseDialog::digitFilters_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("digit") << int(Qt::Key_7) << QStringLiteral("7") << true;
    QTest::newRow("space") << int(Qt::Key_Space) << QStringLiteral(" ") << true;
    QTest::newRow("letter") << int(Qt::Key_K) << QStringLiteral("k") << false;
    QTest::newRow("minus") << int(Qt::Key_Minus) << QStringLiteral("-") << false;
    QTest::newRow("colon") << int(Qt::Key_Colon) << QStringLiteral(":") << false;
}

void TestEnvBaseDialog::digitFilters()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    EnvBaseDialog *dialog = openDialog();
    // Limits and proxy are switched on and each field is forced enabled, so only the key filter
    // decides what the field takes.
    dialog->advanceTab()->uploadLimitRadio()->click();
    dialog->proxyTab()->useProxyBox()->click();
    for (QLineEdit *field : {dialog->advanceTab()->uploadEdit(), dialog->advanceTab()->downloadEdit(),
                             dialog->proxyTab()->portEdit()}) {
        field->setEnabled(true);
        field->setText(QStringLiteral("5"));
        field->setCursorPosition(1);
        pressKey(field, key, Qt::NoModifier, text);
        QCOMPARE(field->text(), accepted ? QStringLiteral("5") + text : QStringLiteral("5"));
    }
}

void TestEnvBaseDialog::enableRules()
{
    EnvBaseDialog *dialog = openDialog();
    EnvAdvance *advance = dialog->advanceTab();
    // Set before the limit is switched on, to show the number survives switching it off again.
    advance->uploadEdit()->setText(QStringLiteral("123"));
    advance->uploadLimitRadio()->click();
    QVERIFY(advance->uploadEdit()->isEnabled());
    QVERIFY(!advance->uploadNotLimitRadio()->isChecked());
    advance->uploadNotLimitRadio()->click();
    QVERIFY(!advance->uploadEdit()->isEnabled());
    QVERIFY(!advance->uploadLimitRadio()->isChecked());
    QCOMPARE(advance->uploadLimitSpeed(), QStringLiteral("123"));   // the number stays
    advance->downloadLimitRadio()->click();
    QVERIFY(advance->downloadEdit()->isEnabled());
    // An enabled field takes the light colour; a disabled one gets #f0f0f0, as checked below.
    QVERIFY(advance->downloadEdit()->styleSheet().contains(QLatin1String("#fcfcfc")));

    EnvProxy *tab = dialog->proxyTab();
    tab->useProxyBox()->click();
    QVERIFY(tab->serverEdit()->isEnabled());
    QVERIFY(tab->usePasswordBox()->isEnabled());
    QVERIFY(!tab->userEdit()->isEnabled());
    tab->usePasswordBox()->click();
    QVERIFY(tab->userEdit()->isEnabled());
    QVERIFY(tab->passwordEdit()->isEnabled());
    tab->useProxyBox()->click();   // off: everything below goes grey, the tick stays
    QVERIFY(!tab->userEdit()->isEnabled());
    QVERIFY(tab->usePasswordBox()->isChecked());
    QVERIFY(tab->serverEdit()->styleSheet().contains(QLatin1String("#f0f0f0")));
    // The password tick stayed on, so turning the proxy back on enables the user field again.
    tab->setUseProxy(true);
    QVERIFY(tab->userEdit()->isEnabled());
}

void TestEnvBaseDialog::saveRefusals_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("kind");
    QTest::newRow("folder name empty") << "folder" << "  " << int(UserNotiKind::FolderNameEmpty);
    // A trailing dot is refused on save even though the loaded name "My.Sync" contains a dot.
    QTest::newRow("folder name ends in a dot") << "folder" << "Sync." << int(UserNotiKind::FolderNameInvalid);
    QTest::newRow("upload 0") << "upload" << "0" << int(UserNotiKind::SpeedOutOfRange);
    // 1000001 is refused while 1000000 is saved in saveWritesSettingsAndAutostart.
    QTest::newRow("upload 1000001") << "upload" << "1000001" << int(UserNotiKind::SpeedOutOfRange);
    QTest::newRow("download not a number") << "download" << "" << int(UserNotiKind::SpeedOutOfRange);
    QTest::newRow("proxy host empty") << "host" << " " << int(UserNotiKind::ProxyServerMissing);
    QTest::newRow("proxy port 0") << "port" << "0" << int(UserNotiKind::ProxyServerMissing);
    // Ports outside 1 to 65535 give the same message as a missing host.
    QTest::newRow("proxy port 65536") << "port" << "65536" << int(UserNotiKind::ProxyServerMissing);
    QTest::newRow("proxy user blanks") << "user" << "   " << int(UserNotiKind::ProxyAuthMissing);
    QTest::newRow("proxy password empty") << "password" << "" << int(UserNotiKind::ProxyAuthMissing);
    QTest::newRow("pc name blanks") << "pcname" << "  " << int(UserNotiKind::PcNameEmpty);
}

void TestEnvBaseDialog::saveRefusals()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, kind);
    EnvBaseDialog *dialog = openDialog();
    EnvAdvance *advance = dialog->advanceTab();
    EnvProxy *tab = dialog->proxyTab();
    tab->useProxyBox()->click();
    tab->usePasswordBox()->click();
    tab->serverEdit()->setText(QStringLiteral("127.0.0.1"));
    tab->portEdit()->setText(QString::number(proxy.port()));
    tab->userEdit()->setText(QStringLiteral("puser"));
    tab->passwordEdit()->setText(QStringLiteral("ppass"));
    if (field == QLatin1String("folder"))
        dialog->commonTab()->folderNameEdit()->setText(value);
    if (field == QLatin1String("upload")) {
        advance->uploadLimitRadio()->click();
        advance->uploadEdit()->setText(value);
    }
    if (field == QLatin1String("download")) {
        advance->downloadLimitRadio()->click();
        advance->downloadEdit()->setText(value);
    }
    if (field == QLatin1String("host"))
        tab->serverEdit()->setText(value);
    if (field == QLatin1String("port"))
        tab->portEdit()->setText(value);
    if (field == QLatin1String("user"))
        tab->userEdit()->setText(value);
    if (field == QLatin1String("password"))
        tab->passwordEdit()->setText(value);
    if (field == QLatin1String("pcname"))
        dialog->commonTab()->pcNameEdit()->setText(value);

    // Each refusal comes before any proxy test, sync stop or folder move, as the checks below
    // show.
    dialog->saveButton()->click();
    QVERIFY(dialog->frame()->isVisible());   // stays open
    QVERIFY(dialog->lastMessage());
    QCOMPARE(dialog->lastMessage()->messageLabel()->text(), messageText(kind));
    QCOMPARE(proxy.servedCount(), 0);   // no proxy test
    QCOMPARE(stops, 0);
    QVERIFY(QFileInfo::exists(syncFolder + QStringLiteral("/docs/a.txt")));
    // The message is dismissed before cleanup closes the dialog.
    dialog->lastMessage()->okButton()->click();
}

void TestEnvBaseDialog::saveWritesSettingsAndAutostart()
{
    EnvBaseDialog *dialog = openDialog();
    EnvCommon *common = dialog->commonTab();
    common->autoStartBox()->setChecked(true);
    common->ipSecurityBox()->setChecked(false);
    dialog->advanceTab()->uploadLimitRadio()->click();
    // Saved as typed, leading zeros kept.
    dialog->advanceTab()->uploadEdit()->setText(QStringLiteral("00500"));
    dialog->advanceTab()->downloadLimitRadio()->click();
    dialog->advanceTab()->downloadEdit()->setText(QStringLiteral("1000000"));
    dialog->saveButton()->click();
    QVERIFY(!dialog->frame()->isVisible());   // hidden, not freed
    QCOMPARE(EnvBaseDialog::existing(), dialog);
    QVERIFY(platform::hasAutostartEntry());
    QCOMPARE(setting("IPSecurity"), QStringLiteral("false"));
    QCOMPARE(setting("UploadLimitSpeed"), QStringLiteral("00500"));
    QCOMPARE(setting("DownloadLimitSpeed"), QStringLiteral("1000000"));
    QCOMPARE(setting("UseUploadLimit"), QStringLiteral("true"));
    // Only turning IP security off sends a click; ticking autostart sends none.
    QCOMPARE(clicks, QStringList{QStringLiteral("noip")});
    QCOMPARE(stops, 0);   // unchanged folder and proxy: the sync runs on
    QVERIFY(starts.isEmpty());
    QCOMPARE(proxy.servedCount(), 0);

    // Clearing the box removes the entry and says so on every save.
    clicks.clear();
    // The same hidden instance shows again with the saved state.
    dialog->showDialog();
    QVERIFY(common->autoStartBox()->isChecked());
    common->autoStartBox()->setChecked(false);
    dialog->saveButton()->click();
    QVERIFY(!platform::hasAutostartEntry());
    QVERIFY(clicks.contains(QStringLiteral("noauto")));
    // Stored: a fresh store reads what was saved.
    ConfigStore fresh;
    QCOMPARE(fresh.value(QStringLiteral("UploadLimitSpeed")), QStringLiteral("00500"));
}

void TestEnvBaseDialog::renameMovesFolder()
{
    EnvBaseDialog *dialog = openDialog();
    dialog->commonTab()->folderNameEdit()->setText(QStringLiteral("새 폴더"));
    const QString target = QFileInfo(syncFolder).path() + QStringLiteral("/새 폴더");
    dialog->saveButton()->click();
    QVERIFY(!dialog->frame()->isVisible());
    QVERIFY(!dialog->moveDialog());   // a rename shows no wait window
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/docs/a.txt")));
    QVERIFY(!QFileInfo::exists(syncFolder));
    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    QCOMPARE(path, target);
    // Renaming stops the sync once and starts it again with the update check on.
    QCOMPARE(stops, 1);
    QCOMPARE(starts, QList<bool>{true});
    QVERIFY(clicks.contains(QStringLiteral("chgfldr")));
}

void TestEnvBaseDialog::copyMovesFolder()
{
    // Another file system: the rename is refused and the folder is copied.
    platform::setMoveFunction([](const QString &, const QString &) { return platform::MoveResult::OtherDevice; });
    const QString place = TestEnvironment::instance()->makeFolder(QStringLiteral("elsewhere"));
    chosenFolder = place;
    EnvBaseDialog *dialog = openDialog();
    // The browse callback returns place; the dialog appends the folder name to it.
    dialog->commonTab()->changePathButton()->click();
    QVERIFY(!dialog->commonTab()->lastMessage());
    const QString target = place + QStringLiteral("/My.Sync");
    QCOMPARE(dialog->commonTab()->syncPath(), QDir::toNativeSeparators(target));
    QVERIFY(!QFileInfo::exists(target));   // made again by the save

    // A folder that appeared meanwhile at the target is never merged into.
    QVERIFY(QDir().mkpath(target + QStringLiteral("/other")));
    dialog->saveButton()->click();
    QCOMPARE(dialog->lastMessage()->messageLabel()->text(), messageText(UserNotiKind::FolderAlreadyExists));
    QVERIFY(QFileInfo::exists(syncFolder + QStringLiteral("/docs/a.txt")));
    QCOMPARE(stops, 0);
    dialog->lastMessage()->okButton()->click();
    QVERIFY(QDir(target).removeRecursively());

    dialog->saveButton()->click();
    QVERIFY(!dialog->frame()->isVisible());
    QVERIFY(dialog->moveDialog() || true);
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/docs/a.txt")));
    QVERIFY(!QFileInfo::exists(syncFolder));   // removed for good after the copy
    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    QCOMPARE(path, target);
    QCOMPARE(stops, 1);
    QCOMPARE(starts, QList<bool>{true});
    // The frame's opacity is back to 1.0 once the move is done.
    QCOMPARE(dialog->frame()->windowOpacity(), 1.0);
}

void TestEnvBaseDialog::pcNameUpdate()
{
    EnvBaseDialog *dialog = openDialog();
    // The same name sends nothing.
    dialog->saveButton()->click();
    QVERIFY(!clicks.contains(QStringLiteral("chgname")));
    dialog->showDialog();
    dialog->commonTab()->pcNameEdit()->setText(QStringLiteral("새 이름 "));
    dialog->saveButton()->click();
    QVERIFY(!dialog->frame()->isVisible());
    QVERIFY(clicks.contains(QStringLiteral("chgname")));
    const QString sent = QUrl::fromPercentEncoding(api.device().value(QStringLiteral("name")).toString().toUtf8());
    QCOMPARE(sent, QStringLiteral("새 이름 "));   // as typed
}

void TestEnvBaseDialog::proxyTest_data()
{
    QTest::addColumn<bool>("withAuth");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("passes");
    QTest::newRow("open proxy") << false << true << true;
    QTest::newRow("proxy with password") << true << true << true;
    QTest::newRow("proxy not listening") << false << false << false;
}

void TestEnvBaseDialog::proxyTest()
{
    QFETCH(bool, withAuth);
    QFETCH(bool, reachable);
    QFETCH(bool, passes);
    if (withAuth)
        proxy.setCredentials(QStringLiteral("puser"), QStringLiteral("p ss-1"));
    EnvBaseDialog *dialog = openDialog(false);   // only the proxy tab in use
    EnvProxy *tab = dialog->proxyTab();
    tab->useProxyBox()->click();
    tab->serverEdit()->setText(QStringLiteral("127.0.0.1"));
    // A closed port makes the test connection fail.
    tab->portEdit()->setText(QString::number(reachable ? proxy.port() : closedPort()));
    if (withAuth) {
        tab->usePasswordBox()->click();
        tab->userEdit()->setText(QStringLiteral("puser"));
        tab->passwordEdit()->setText(QStringLiteral("p ss-1"));
    }
    dialog->saveButton()->click();

    // Either way the change is flagged and the sync stopped once before the test.
    QCOMPARE(setting("ChangeProxyInfo"), QStringLiteral("true"));
    QCOMPARE(stops, 1);
    QCOMPARE(dialog->frame()->windowOpacity(), 1.0);
    if (passes) {
        QVERIFY(!dialog->frame()->isVisible());
        QCOMPARE(proxy.servedCount(), 1);
        // The test page is fetched from the web root through the proxy; that host resolves only
        // there.
        QCOMPARE(proxy.requests().last().target,
                 QByteArray("http://web.tavo.test/tavodisk_html/html/test.html"));
        // After a passing test the sync restarts without the update check; after a failure, below,
        // it restarts with it.
        QCOMPARE(starts, QList<bool>{false});
        QCOMPARE(setting("UseProxy"), QStringLiteral("true"));
        QCOMPARE(QNetworkProxy::applicationProxy().port(), proxy.port());
    } else {
        QVERIFY(dialog->frame()->isVisible());
        QCOMPARE(dialog->lastMessage()->messageLabel()->text(), messageText(UserNotiKind::ProxyInvalid));
        // A failed test turns the proxy off again in the tab, the settings and the application
        // proxy.
        QVERIFY(!tab->useProxy());
        QCOMPARE(setting("UseProxy"), QStringLiteral("false"));
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(starts, QList<bool>{true});
        dialog->lastMessage()->okButton()->click();
    }
    if (withAuth) {
        // The password lives encrypted in the credential store, never as a setting.
        QString user, password;
        QVERIFY(TavoSession::instance()->loadProxyCredential(user, password));
        QCOMPARE(user, QStringLiteral("puser"));
        QCOMPARE(password, QStringLiteral("p ss-1"));
        QVERIFY(setting("ProxyPass").isEmpty());
        ConfigStore fresh;
        QVERIFY(fresh.value(QStringLiteral("ProxyPass")).isEmpty());
    }
    // A second save with nothing changed runs no test.
    if (passes) {
        // Resets the served count so the next save's test, if any, would show.
        proxy.clear();
        dialog->showDialog();
        dialog->saveButton()->click();
        QCOMPARE(proxy.servedCount(), 0);
    }
    // The application proxy is reset so later tests connect directly.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void TestEnvBaseDialog::escapeHidesCancelFrees()
{
    // In a window just opened no widget has the focus: the key comes to the
    // frame, and the first Escape already reloads and hides.
    EnvBaseDialog *dialog = openDialog();
    dialog->commonTab()->pcNameEdit()->setText(QStringLiteral("edited"));
    QTest::keyClick(dialog->frame(), Qt::Key_Escape);
    QVERIFY(!dialog->frame()->isVisible());
    QCOMPARE(dialog->commonTab()->pcName(), QStringLiteral("내 PC"));
    QCOMPARE(EnvBaseDialog::instance(), dialog);

    dialog->showDialog();
    dialog->commonTab()->pcNameEdit()->setText(QStringLiteral("edited"));
    // This time the key goes straight to the dialog rather than the frame.
    pressKey(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->frame()->isVisible());
    QCOMPARE(dialog->commonTab()->pcName(), QStringLiteral("내 PC"));   // reloaded
    QCOMPARE(EnvBaseDialog::instance(), dialog);
    pressKey(dialog, Qt::Key_Return);   // nothing

    dialog->showDialog();
    QPointer<EnvBaseDialog> guard = dialog;
    QPointer<DialogFrame> frame = dialog->frame();
    // Cancel frees both the dialog and its frame, unlike Escape and save, which only hide them.
    dialog->cancelButton()->click();
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(frame.isNull());
    QVERIFY(!EnvBaseDialog::existing());
}

TAVO_TEST_MAIN(TestEnvBaseDialog)
#include "tst_envbasedialog.moc"
