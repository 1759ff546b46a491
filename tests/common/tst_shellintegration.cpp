#include "common/shellintegration.h"
#include "platform/folderlook.h"
#include "platform/linksshortcut.h"
#include "support/recordingfolderlook.h"
#include "support/recordinglinksshortcut.h"
#include "support/testenvironment.h"
#include "support/userclick.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMutex>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <thread>

namespace {

const QString kSyncTip = QStringLiteral("Tavo vado 폴더입니다.");
const QString kSharedTip = QStringLiteral("Tavo vado 공유 폴더입니다.");
const QString kFolder = QStringLiteral("/home/kim/Tavo vado");
const QString kIni = QStringLiteral("/home/kim/Tavo vado/desktop.ini");
// The expected change lists in the folder-look rows are built from these values.
const QString kSection = QStringLiteral(".ShellClassInfo");

QString programFile()
{
    // The expected IconFile value is the program path with native separators.
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

// Collects what reaches the shell-notification hook, from any thread.
class ShellChanges
{
public:
    ShellChanges()
    {
        // The hook can be called from any thread, so the mutex guards the list.
        setShellChangeHook([this](const QString &path) {
            QMutexLocker lock(&mutex);
            paths.append(path);
        });
    }
    // The hook is removed on destruction, so a later notification does not reach a destroyed
    // object.
    ~ShellChanges() { setShellChangeHook({}); }

    QStringList take()
    {
        QMutexLocker lock(&mutex);
        // exchange hands back what was collected and leaves the list empty, so each take sees only
        // the calls made since the last one.
        return std::exchange(paths, {});
    }

private:
    QMutex mutex;
    QStringList paths;
};

} // namespace

// Receives what the desktop's URL handler would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // setUrlHandler invokes this slot by its name, "open".
    void open(const QUrl &url) { urls.append(url); }
};

class TestShellIntegration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void folderLook_data();
    void folderLook();
    void folderLookSecondCallChangesNothing();
    void folderLookDoesNothingWithoutBackend();
    void linksShortcut();
    void openInBrowser_data();
    void openInBrowser();
    void proxy_data();
    void proxy();
    void noProxy();
    void folderPicker_data();
    void folderPicker();
    void shellChangeFromAnyThread();
};

void TestShellIntegration::cleanup()
{
    // QtTest runs cleanup after every test function, so each test starts with no backend, readers
    // or hook installed.
    platform::setFolderLook(nullptr);
    platform::setLinksShortcut(nullptr);
    setProxySettingReader({});
    setStoredProxyPasswordReader({});
    setShellChangeHook({});
}

void TestShellIntegration::folderLook_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("largeIcons");
    QTest::addColumn<QStringList>("fileKeys"); // "Section/Key=Value"; empty: no file
    QTest::addColumn<bool>("marked");          // file hidden and folder read-only
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("notified");

    const QString exe = programFile();
    const QStringList marks = {"hide " + kIni, "read-only " + kFolder};
    // A sync look (kind 2) on a folder with no file writes three keys, then hides the file and
    // makes the folder read-only. With large icons the index is -1002, without them -1001.
    QTest::newRow("sync look on a plain folder")
        << 2 << true << QStringList() << false
        << QStringList{"write IconFile=" + exe, "write IconIndex=-1002", "write InfoTip=" + kSyncTip} + marks
        << true;
    QTest::newRow("sync look without large icons")
        << 2 << false << QStringList() << false
        << QStringList{"write IconFile=" + exe, "write IconIndex=-1001", "write InfoTip=" + kSyncTip} + marks
        << true;
    QTest::newRow("shared look")
        << 1 << true << QStringList() << false
        << QStringList{"write IconFile=" + exe, "write IconIndex=-1004", "write InfoTip=" + kSharedTip} + marks
        << true;
    QTest::newRow("shared look without large icons")
        << 1 << false << QStringList() << false
        << QStringList{"write IconFile=" + exe, "write IconIndex=-1003", "write InfoTip=" + kSharedTip} + marks
        << true;
    // Only IconFile differs from the wanted look, so only that key is rewritten. The foreign keys
    // and sections are checked to survive.
    QTest::newRow("foreign file: only the icon file is rewritten")
        << 2 << true
        << QStringList{".ShellClassInfo/IconFile=C:\\Other\\other.exe", ".ShellClassInfo/IconIndex=-1002",
                       ".ShellClassInfo/InfoTip=" + kSyncTip, ".ShellClassInfo/ConfirmFileOp=0",
                       "ViewState/Mode=4"}
        << true << QStringList{"write IconFile=" + exe} << true;
    // The keys already match, so only the marks are applied. The shell is still notified.
    QTest::newRow("unmarked file with the right keys is only marked")
        << 2 << true
        << QStringList{".ShellClassInfo/IconFile=" + exe, ".ShellClassInfo/IconIndex=-1002",
                       ".ShellClassInfo/InfoTip=" + kSyncTip}
        << false << marks << true;
    // IconFile is already right, so it is left alone; only the index and tip change.
    QTest::newRow("shared folder becomes the sync folder")
        << 2 << true
        << QStringList{".ShellClassInfo/IconFile=" + exe, ".ShellClassInfo/IconIndex=-1004",
                       ".ShellClassInfo/InfoTip=" + kSharedTip}
        << true << QStringList{"write IconIndex=-1002", "write InfoTip=" + kSyncTip} << true;
    // With kind 0 the delete of desktop.ini is always requested. With no file and no marks it
    // changes nothing the shell is told about.
    QTest::newRow("clearing a plain folder changes nothing")
        << 0 << true << QStringList() << false << QStringList{"delete " + kIni} << false;
    QTest::newRow("clearing a look")
        << 0 << true << QStringList{".ShellClassInfo/IconIndex=-1002"} << true
        << QStringList{"delete " + kIni, "writable " + kFolder} << true;
    // A read-only folder is made writable and the shell notified, even though there is no file.
    QTest::newRow("clearing a read-only folder without the file")
        << 0 << true << QStringList() << true
        << QStringList{"delete " + kIni, "writable " + kFolder} << true;
    // A kind outside 0 to 2 records no change and sends no notification.
    QTest::newRow("unknown kind does nothing")
        << 3 << true << QStringList() << false << QStringList() << false;
}

void TestShellIntegration::folderLook()
{
    QFETCH(int, kind);
    QFETCH(bool, largeIcons);
    QFETCH(QStringList, fileKeys);
    QFETCH(bool, marked);
    QFETCH(QStringList, changes);
    QFETCH(bool, notified);

    platform::RecordingFolderLook look;
    look.setLargeIcons(largeIcons);
    // Each entry is split at its first '/' into section and the rest, and then at the first '='
    // into key and value.
    for (const QString &entry : fileKeys) {
        const QString section = entry.section('/', 0, 0);
        const QString assignment = entry.section('/', 1);
        look.putValue(kIni, section, assignment.section('=', 0, 0), assignment.section('=', 1));
    }
    // As the marked column says, the file gets the hidden mark and the folder the read-only mark.
    if (marked)
        look.putMark(kIni, true, false);
    if (marked)
        look.putMark(kFolder, false, true);
    platform::setFolderLook(&look);
    ShellChanges shell;

    setFolderIcon(kFolder, kind);

    QCOMPARE(look.takeChanges(), changes);
    QCOMPARE(shell.take(), notified ? QStringList{kFolder} : QStringList());
    // For the foreign-file row, the keys the look does not own must keep their values.
    if (QTest::currentDataTag() == QLatin1String("foreign file: only the icon file is rewritten")) {
        QCOMPARE(look.readValue(kIni, kSection, "ConfirmFileOp"), QStringLiteral("0"));
        QCOMPARE(look.readValue(kIni, "ViewState", "Mode"), QStringLiteral("4"));
    }
}

void TestShellIntegration::folderLookSecondCallChangesNothing()
{
    platform::RecordingFolderLook look;
    platform::setFolderLook(&look);
    ShellChanges shell;

    // Kinds run in the order sync, shared, clear. Each first call changes something and notifies
    // once. The repeat call may only repeat the delete of the file, and must never notify.
    for (int kind : {2, 1, 0}) {
        setFolderIcon(kFolder, kind);
        QVERIFY(!look.takeChanges().isEmpty());
        QCOMPARE(shell.take().size(), 1);
        setFolderIcon(kFolder, kind);
        const QStringList second = look.takeChanges();
        QVERIFY2(second.isEmpty() || second == QStringList{"delete " + kIni},
                 qPrintable(second.join(", ")));
        QVERIFY2(shell.take().isEmpty(), "a repeated look notified the shell");
    }
}

void TestShellIntegration::folderLookDoesNothingWithoutBackend()
{
    // A real folder with no recording backend installed: no desktop.ini appears, the permissions
    // stay as they were, and no one is notified.
    const QString folder = TestEnvironment::instance()->makeFolder("look");
    const QFile::Permissions before = QFileInfo(folder).permissions();
    ShellChanges shell;
    setFolderIcon(folder, 2);
    setFolderIcon(folder, 0);
    QVERIFY(!QFileInfo::exists(folder + "/desktop.ini"));
    QCOMPARE(QFileInfo(folder).permissions(), before);
    QVERIFY(shell.take().isEmpty());
}

void TestShellIntegration::linksShortcut()
{
    // The shortcut path is fixed under the home folder's Links folder.
    const QString link = QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
        + "/Links/Tavo vado.lnk";
    QCOMPARE(linksShortcutPath(), link);

    QVERIFY(!createLinksShortcut(kFolder)); // this platform's own backend makes none
    QVERIFY(!removeLinksShortcut());

    platform::RecordingLinksShortcut shortcut;
    platform::setLinksShortcut(&shortcut);
    QVERIFY(createLinksShortcut(kFolder));
    QVERIFY(removeLinksShortcut());
    // Each request is recorded with the folder and the link path it acts on.
    QCOMPARE(shortcut.takeRequests(),
             QStringList({"create " + kFolder + " -> " + link, "remove " + link}));

    // A failing backend makes both calls return false.
    shortcut.setResult(false);
    QVERIFY(!createLinksShortcut(kFolder));
    QVERIFY(!removeLinksShortcut());

    // An unavailable backend makes both calls fail without a single request reaching it.
    shortcut.setAvailable(false);
    shortcut.takeRequests();
    QVERIFY(!createLinksShortcut(kFolder));
    QVERIFY(!removeLinksShortcut());
    QVERIFY(shortcut.takeRequests().isEmpty());
}

void TestShellIntegration::openInBrowser_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QUrl>("opened");
    QTest::newRow("web page") << "https://www.example.com/help?a=1&b=2"
                              << QUrl("https://www.example.com/help?a=1&b=2");
    QTest::newRow("bare host becomes http") << "www.example.com" << QUrl("http://www.example.com");
    // The whole text, quotes and dash options included, must reach the handler as the single URL
    // that QUrl::fromUserInput makes of it.
    QTest::newRow("quotes and options stay inside the address")
        << "https://example.com/p?q=\" --new-window file:///etc/passwd"
        << QUrl::fromUserInput("https://example.com/p?q=\" --new-window file:///etc/passwd");
}

void TestShellIntegration::openInBrowser()
{
    QFETCH(QString, url);
    QFETCH(QUrl, opened);
    UrlCatcher catcher;
    // With these handlers set, an opened address goes to the catcher instead of a browser. They
    // are unset before the checks, because a failing QVERIFY returns early and would leave them
    // set.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    const bool result = ::openInBrowser(url);
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    QVERIFY(result);
    QCOMPARE(catcher.urls, QList<QUrl>{opened});
}

void TestShellIntegration::proxy_data()
{
    QTest::addColumn<QStringList>("settings"); // "Key=Value"
    QTest::addColumn<bool>("hasStored");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const QStringList http = {"ProxyType=HTTP", "ProxyServer=proxy.example", "ProxyId=kim",
                              "ProxyPass=plain"};
    // User and password stay empty unless UseProxyAuth is true.
    QTest::newRow("HTTP on 8080") << http + QStringList{"ProxyPort=8080"} << false << true
                                  << int(QNetworkProxy::HttpProxy) << 8080 << "" << "";
    QTest::newRow("socks5 in lower case")
        << QStringList{"ProxyType=socks5", "ProxyServer=proxy.example", "ProxyPort=1080"} << false
        << true << int(QNetworkProxy::Socks5Proxy) << 1080 << "" << "";
    QTest::newRow("other type means no proxy")
        << QStringList{"ProxyType=FTP", "ProxyServer=proxy.example", "ProxyPort=21"} << false << true
        << int(QNetworkProxy::NoProxy) << 21 << "" << "";
    // 70000 is past the 16-bit range, and 70000 - 65536 = 4464.
    QTest::newRow("70000 keeps its low 16 bits") << http + QStringList{"ProxyPort=70000"} << false
                                                 << true << int(QNetworkProxy::HttpProxy) << 4464 << ""
                                                 << "";
    // With no ProxyPort key the reader returns an empty string. That port is rejected with a
    // warning, and the previous proxy stays.
    QTest::newRow("empty port keeps the previous proxy") << http << false << false << 0 << 0 << "" << "";
    QTest::newRow("port with letters keeps the previous proxy")
        << http + QStringList{"ProxyPort=80a"} << false << false << 0 << 0 << "" << "";
    QTest::newRow("authentication on, case ignored")
        << http + QStringList{"ProxyPort=3128", "UseProxyAuth=TRUE"} << false << true
        << int(QNetworkProxy::HttpProxy) << 3128 << "kim" << "plain";
    // With authentication off, the stored credential is ignored as well.
    QTest::newRow("authentication off")
        << http + QStringList{"ProxyPort=3128", "UseProxyAuth=false"} << true << true
        << int(QNetworkProxy::HttpProxy) << 3128 << "" << "";
    // With authentication on, a stored password takes the place of ProxyPass, while the user still
    // comes from ProxyId.
    QTest::newRow("stored credential before the setting")
        << http + QStringList{"ProxyPort=3128", "UseProxyAuth=true"} << true << true
        << int(QNetworkProxy::HttpProxy) << 3128 << "kim" << "stored secret";
}

void TestShellIntegration::proxy()
{
    QFETCH(QStringList, settings);
    QFETCH(bool, hasStored);
    QFETCH(bool, applied);
    QFETCH(int, type);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);

    QHash<QString, QString> values;
    for (const QString &entry : settings)
        values.insert(entry.section('=', 0, 0), entry.section('=', 1));
    // Any key the row does not set reads as an empty string.
    setProxySettingReader([values](const QString &key) { return values.value(key); });
    setStoredProxyPasswordReader([hasStored]() -> std::optional<QString> {
        return hasStored ? std::optional<QString>(QStringLiteral("stored secret")) : std::nullopt;
    });
    // A distinct previous proxy lets a kept proxy be told apart from a replaced one.
    const QNetworkProxy previous(QNetworkProxy::HttpProxy, "previous.example", 1, "old", "old");
    QNetworkProxy::setApplicationProxy(previous);
    // Rows that keep the previous proxy must print this warning; QTest fails the test if it is
    // missing.
    if (!applied)
        QTest::ignoreMessage(QtWarningMsg, "proxy port invalid");

    applyProxySettings(false);

    const QNetworkProxy now = QNetworkProxy::applicationProxy();
    if (!applied) {
        QCOMPARE(now, previous);
        return;
    }
    QCOMPARE(int(now.type()), type);
    // With no proxy, host, port and credentials are not checked.
    if (type == QNetworkProxy::NoProxy)
        return;
    QCOMPARE(now.hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(int(now.port()), port);
    QCOMPARE(now.user(), user);
    QCOMPARE(now.password(), password);
}

void TestShellIntegration::noProxy()
{
    // Every key except ProxyPort reads HTTP, so the settings ask for a proxy. Passing true must
    // still turn the proxy off.
    setProxySettingReader([](const QString &key) {
        return key == "ProxyPort" ? QStringLiteral("8080") : QStringLiteral("HTTP");
    });
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "p.example", 8080));
    applyProxySettings(true);
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
}

void TestShellIntegration::folderPicker_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("cancelled") << false;
    QTest::newRow("chosen") << true;
}

void TestShellIntegration::folderPicker()
{
    QFETCH(bool, choose);
    const QString start = TestEnvironment::instance()->makeFolder("pick start");
    const QString other = TestEnvironment::instance()->makeFolder("pick other");

    QString title;
    QString directory;
    // The dialog is gone once browseForFolder returns, so its title, start folder and options are
    // copied while it is open.
    QFileDialog::Options options;
    // The tray icon still opens its menu while the picker is open.
    TrayIconStandIn tray;
    tray.show();
    bool trayTakesClicks = false;
    QTimer poll;
    // browseForFolder blocks in the dialog's own loop. This timer looks for the active modal file
    // dialog every 20 ms and stops at the first one, so the dialog is inspected and closed once.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        trayTakesClicks = clickAsUser(&tray);
        title = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        options = dialog->options();
        if (choose) {
            dialog->setDirectory(other);
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
    });
    poll.start(20);
    const QString picked = browseForFolder(nullptr, start);

    QCOMPARE(title, QStringLiteral("싱크할폴더선택"));
    QCOMPARE(directory, start);
    QVERIFY(options.testFlag(QFileDialog::ShowDirsOnly));
    QVERIFY(options.testFlag(QFileDialog::DontResolveSymlinks));
    // A cancelled picker returns an empty string; a chosen folder returns its path.
    QCOMPARE(picked, choose ? other : QString());
    QVERIFY2(trayTakesClicks, "the folder picker blocks the tray icon");
}

void TestShellIntegration::shellChangeFromAnyThread()
{
    // With no hook set, the notification is dropped without error.
    notifyShellChange("/nobody/listens"); // without a hook: dropped
    ShellChanges shell;
    std::thread worker([] { notifyShellChange("/Sync/a.txt"); });
    worker.join();
    notifyShellChange("/Sync/b");
    // The worker's call is collected without the main thread processing any events, so the hook
    // runs on the calling thread. The two paths come back in call order.
    QCOMPARE(shell.take(), QStringList({"/Sync/a.txt", "/Sync/b"}));
}

TAVO_TEST_MAIN(TestShellIntegration)
#include "tst_shellintegration.moc"
