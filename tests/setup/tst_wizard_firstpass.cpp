#include "control/clienthooks.h"
#include "control/syncstartup.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/desktopurlcatcher.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/pushstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "ui/setup/setupwindows.h"
#include "ui/setup/syncwizardbasedialog.h"

#include <QDialogButtonBox>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QMap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

// A fresh client profile from the first start to the first pass: the
// start-up controller opens the set-up wizard, the user signs in, names the
// PC and the sync folder, picks its location in the folder picker and
// closes the finish page; the controller then signs in with the stored
// token, starts the scheduler and the real engine brings the cloud's files
// down into the new folder.
namespace {

const QString kUser = QStringLiteral("firstpass");
const QString kPassword = QStringLiteral("first pass secret");
const QString kPcName = QStringLiteral("사무실 PC");
const QString kFolderName = QStringLiteral("내 클라우드");
constexpr int kWaitMs = 60000;

// Text as an input method hands it over: Korean is composed, never typed
// key by key, so the field's key guard does not see it.
void commitText(QWidget *field, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
}

void clearField(QLineEdit *field)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    while (!field->text().isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
}

// Relative path -> content for every file, "path/" -> empty for every
// folder, below root; the client's marker files and names that are never
// synced are left out.
QMap<QString, QByteArray> localTree(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = info.filePath().mid(root.size() + 1);
        const QStringList parts = rel.split(QLatin1Char('/'));
        bool skipped = false;
        for (int i = 0; i < parts.size(); ++i) {
            const bool folder = i + 1 < parts.size() || info.isDir();
            skipped = skipped || parts.at(i) == QLatin1String(".tcinfo") || isIgnoredName(parts.at(i), folder);
        }
        if (skipped)
            continue;
        if (info.isDir()) {
            tree.insert(rel + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(info.filePath());
            tree.insert(rel, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

QMap<QString, QByteArray> serverTree(const SyncApiStandIn &api)
{
    QMap<QString, QByteArray> tree;
    for (const QString &path : api.paths()) {
        if (path == QLatin1String("/"))
            continue;
        // Folders are listed as "/a/b/", files as "/a/b.txt".
        const SyncApiStandIn::Item item = api.item(api.idOfPath(path));
        tree.insert(path.mid(1), item.isDir ? QByteArray() : item.content);
    }
    return tree;
}

QString describe(const QMap<QString, QByteArray> &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        lines << it.key() + QStringLiteral(" (") + QString::number(it.value().size()) + QStringLiteral(" bytes)");
    return lines.join(QStringLiteral("; "));
}

} // namespace

class TestWizardFirstPass : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wizardLeadsToFirstPass();

private:
    void signIn(SyncWizardBaseDialog *wizard);
    void chooseFolder(SyncWizardBaseDialog *wizard, const QString &location);

    FakeMachine machine;
    LoginStandIn login;
    SyncApiStandIn api;
    PushStandIn push;
    DesktopUrlCatcher catcher;
    QMap<QString, QByteArray> cloudFiles;
};

void TestWizardFirstPass::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(login.configEntries(api.hostAndPort())));
    machine.install();
    catcher.install();
    login.addAccount(kUser, kPassword);
    push.answer("USER", {"200 me nick x y"});
    api.setAccountValue(QStringLiteral("diskId"), QStringLiteral("DISK-FP"));
    api.setAccountValue(QStringLiteral("server"), push.host());
    api.setAccountValue(QStringLiteral("port"), QString::number(push.port()));

    // The cloud already holds files from another device: a Korean name, a
    // folder with a nested one, an empty file and one of several blocks of
    // bytes that are not text.
    QByteArray binary(300 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator generator(20261213);
    for (char &byte : binary)
        byte = char(generator.generate() & 0xff);
    const QString root = api.rootId();
    api.addFile(root, QStringLiteral("보고서.txt"), QStringLiteral("분기 보고서 초안\n").toUtf8());
    api.addFile(root, QStringLiteral("readme.md"), "# hello\n");
    api.addFile(root, QStringLiteral("empty.txt"), QByteArray());
    const QString photos = api.addFolder(root, QStringLiteral("사진"));
    api.addFile(photos, QStringLiteral("raw.bin"), binary);
    const QString trip = api.addFolder(photos, QStringLiteral("2026 여행"));
    api.addFile(trip, QStringLiteral("일정.txt"), "day 1: Seoul\n");
    cloudFiles = serverTree(api);
}

void TestWizardFirstPass::cleanupTestCase()
{
    catcher.uninstall();
}

void TestWizardFirstPass::signIn(SyncWizardBaseDialog *wizard)
{
    SyncWizardDialog *page = wizard->signInPage();
    QTest::keyClicks(page->idField(), kUser);
    QTest::keyClick(page->idField(), Qt::Key_Return);   // on to the password
    QTest::keyClicks(page->passwordField(), kPassword);
    QTest::mouseClick(page->submitButton(), Qt::LeftButton);
}

// Answers the folder picker as a user would: types the location into its
// name field and presses its accept button.
void TestWizardFirstPass::chooseFolder(SyncWizardBaseDialog *wizard, const QString &location)
{
    bool answered = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *picker = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!picker || answered)
            return;
        answered = true;
        auto *name = picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *buttons = picker->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QPushButton *accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!name || !accept) {
            picker->reject();
            return;
        }
        name->setText(location);
        QTest::mouseClick(accept, Qt::LeftButton);
    });
    poll.start();
    // A picker that never takes the answer fails the test instead of
    // hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] {
        if (auto *picker = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
            picker->reject();
    });
    guard.start(kWaitMs);
    QTest::mouseClick(wizard->folderPage()->selectFolderButton(), Qt::LeftButton);
    guard.stop();
    QVERIFY2(answered, "the folder picker did not open");
}

void TestWizardFirstPass::wizardLeadsToFirstPass()
{
    // The program's own wiring of the set-up windows, then the controller as
    // the entry builds it.
    installSetupWindows();
    ClientHooks hooks;
    SyncStartup startup;
    hooks.attach(&startup);
    QCOMPARE(ConfigStore::instance()->value(QStringLiteral("SyncState")), QStringLiteral("false"));

    // A fresh profile: the first start opens the wizard on its sign-in page.
    startup.start(true);
    QCOMPARE(startup.state(), int(StartupState::NotSetUp));
    QPointer<SyncWizardBaseDialog> wizard = SyncWizardBaseDialog::existing();
    QVERIFY(wizard);
    QVERIFY(wizard->frame()->isVisible());
    QCOMPARE(wizard->pageStack()->currentIndex(), 0);

    signIn(wizard);
    QCOMPARE(wizard->pageStack()->currentIndex(), 1);
    QCOMPARE(TavoSession::instance()->userId(), kUser);

    // The folder page: a PC name and a folder name typed in Korean, the
    // location picked in the folder picker.
    SyncWizardDialog2 *folderPage = wizard->folderPage();
    clearField(folderPage->pcNameField());
    commitText(folderPage->pcNameField(), kPcName);
    clearField(folderPage->folderNameField());
    commitText(folderPage->folderNameField(), kFolderName);
    QCOMPARE(folderPage->folderNameField()->text(), kFolderName);
    const QString location = TestEnvironment::instance()->makeFolder(QStringLiteral("location"));
    chooseFolder(wizard, location);
    const QString syncFolder = location + QLatin1Char('/') + kFolderName;
    QCOMPARE(folderPage->pathField()->text(), syncFolder);
    QVERIFY2(!QFileInfo::exists(syncFolder), "the picker's probe left the folder behind");

    QTest::mouseClick(folderPage->nextButton(), Qt::LeftButton);
    QCOMPARE(wizard->pageStack()->currentIndex(), 2);
    QVERIFY(QFileInfo(syncFolder).isDir());
    QCOMPARE(wizard->finishPage()->pcNameField()->text(), kPcName);
    QCOMPARE(wizard->finishPage()->pathField()->text(), syncFolder);

    // "닫기": the PC and its folder are registered, the folder opens in the
    // file manager, the wizard goes and the controller starts the sync.
    QTest::mouseClick(wizard->finishPage()->completeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!SyncWizardBaseDialog::existing(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(wizard.isNull(), kWaitMs);
    QCOMPARE(api.device().value(QStringLiteral("name")).toString(), kPcName);
    QVERIFY(catcher.urls.contains(QUrl::fromLocalFile(syncFolder)));
    QCOMPARE(ConfigStore::instance()->value(QStringLiteral("SyncState")), QStringLiteral("true"));
    QCOMPARE(ConfigStore::instance()->value(QStringLiteral("TavoId")), kUser);

    // The first pass brings the cloud's files down, byte for byte.
    QTRY_VERIFY2_WITH_TIMEOUT(localTree(syncFolder) == cloudFiles,
                              qPrintable(QStringLiteral("local: ") + describe(localTree(syncFolder))
                                         + QStringLiteral("\ncloud: ") + describe(cloudFiles)),
                              kWaitMs);
    QCOMPARE(serverTree(api), cloudFiles);
    QTRY_COMPARE_WITH_TIMEOUT(startup.state(), int(StartupState::Synced), kWaitMs);

    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    QCOMPARE(diskId, QStringLiteral("DISK-FP"));
    QCOMPARE(syncId, api.device().value(QStringLiteral("id")).toString());
    QCOMPARE(path, syncFolder);
    QVERIFY2(!histId.isEmpty(), "the first pass recorded no history position");
    QVERIFY(push.waitForConnections(1, kWaitMs));

    startup.stop(true);
    QCOMPARE(startup.state(), int(StartupState::Stopped));
}

TAVO_TEST_MAIN(TestWizardFirstPass)
#include "tst_wizard_firstpass.moc"
