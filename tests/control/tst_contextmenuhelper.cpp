/*
 * Runs ContextMenuHelper::runCommands on word lists cut from command lines and checks two results:
 * the web storage pages it asks the desktop to open, which UrlCatcher takes in place of a browser,
 * and the "menu" click events that reach the HttpStandIn click server. initTestCase signs in and
 * fills the sync database with a small tree under "disk1", with a shared folder, nested folders,
 * rows of other statuses and a parent-id circle, and makes each row on disk too, so path lookups
 * find rows. init empties both catchers before every run, clicksUpToSentinel waits for a sentinel
 * click before events are compared, and cleanupTestCase removes the handlers initTestCase
 * installed.
 */
#include "control/contextmenuhelper.h"

#include "service/ostralog.h"
#include "service/tavosession.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/defaultconfig.h"
#include "support/httpstandin.h"
#include "support/loginstandin.h"
#include "support/testenvironment.h"

#include <QDesktopServices>
#include <QDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Takes the pages the client would open in the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Filled by open and read by the tests, each side under mutex, since pages may also be opened
    // while commandsFromAnotherThread's worker runs.
    QList<QUrl> urls;
    QMutex mutex;
public Q_SLOTS:
    // Found by the name "open" given to QDesktopServices::setUrlHandler, so renaming this slot
    // stops pages from being caught.
    void open(const QUrl &url)
    {
        QMutexLocker locker(&mutex);
        urls.append(url);
    }
};

// Written into the config as WebRootUrl and also used to build the expected page URLs, so both
// sides share one root.
const char kWebRoot[] = "http://web.tavo.test";

// Example: "-tomail x -history" gives three words, while "-openweb|/plain/한글 이름" gives "-openweb"
// and the whole path with its blank. SkipEmptyParts keeps repeated separators from making empty
// words, and each word is passed on as UTF-8 bytes.
QList<QByteArray> words(const QString &line)
{
    QList<QByteArray> list;
    // Words part at blanks, or at "|" in a line that has one.
    const QChar separator = line.contains(QLatin1Char('|')) ? QLatin1Char('|') : QLatin1Char(' ');
    for (const QString &word : line.split(separator, Qt::SkipEmptyParts))
        list.append(word.toUtf8());
    return list;
}

} // namespace

class TestContextMenuHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void commands_data();
    void commands();
    void commandsFromAnotherThread();
    void sharedFolderAbove();

private:
    // The click values ("menu" tag) received, once the sentinel event sent
    // after them has arrived.
    bool clicksUpToSentinel(QStringList &values);
    // Adds a row for "disk1" and makes the matching folder or empty file under syncFolder; status
    // defaults to 0.
    void addItem(const QString &fullPath, bool isFolder, const QString &id, const QString &parentId,
                 int shared, int status = 0);

    LoginStandIn login;
    HttpStandIn clicks;
    UrlCatcher catcher;
    QString syncFolder;
};

void TestContextMenuHelper::initTestCase()
{
    HttpStandIn::trustTestAuthority();
    ConfigEntries entries = login.configEntries();
    entries.append({QString::fromLatin1(ConfigKey::ClickServerUrl), QStringLiteral("http://") + clicks.hostAndPort()});
    entries.append({QString::fromLatin1(ConfigKey::WebRootUrl), QString::fromLatin1(kWebRoot)});
    entries.append({QStringLiteral("UseWebLogin"), QStringLiteral("false")});
    QVERIFY(writeDefaultConfig(entries));
    login.addAccount(QStringLiteral("kim"), QStringLiteral("pw"));
    // The helper's work is checked under this signed-in user, so the sign-in must succeed and
    // report "kim" first.
    QVERIFY(TavoSession::instance()->login(QStringLiteral("kim"), QStringLiteral("pw"), true));
    QCOMPARE(TavoSession::instance()->userId(), QStringLiteral("kim"));

    syncFolder = TestEnvironment::instance()->makeFolder(QStringLiteral("sync"));
    SyncDatabase *database = SyncDatabase::instance();
    QVERIFY(database->open());
    database->createTables();
    // Ties "disk1" to user "kim" and syncFolder; every addItem row below is stored under this disk
    // id.
    QVERIFY(database->insertDiskUser(QStringLiteral("disk1"), QStringLiteral("kim"), QStringLiteral("pc1"), syncFolder));
    // The tree: F0 is the root, F1 is the only folder marked shared (1), F2 and F5 lie below it,
    // and F3 is a plain folder holding a file and more folders.
    addItem(QStringLiteral("/"), true, QStringLiteral("F0"), QString(), 0);
    addItem(QStringLiteral("/shared"), true, QStringLiteral("F1"), QStringLiteral("F0"), 1);
    addItem(QStringLiteral("/shared/inner"), true, QStringLiteral("F2"), QStringLiteral("F1"), 0);
    addItem(QStringLiteral("/shared/inner/deep"), true, QStringLiteral("F5"), QStringLiteral("F2"), 0);
    addItem(QStringLiteral("/plain"), true, QStringLiteral("F3"), QStringLiteral("F0"), 0);
    addItem(QStringLiteral("/plain/a.txt"), false, QStringLiteral("D1"), QStringLiteral("F3"), 0);
    addItem(QStringLiteral("/plain/한글 이름"), true, QStringLiteral("F4"), QStringLiteral("F3"), 0);
    // Rows the shell channel shows too: deleted on the server (3), ignored (5).
    addItem(QStringLiteral("/plain/gone.txt"), false, QStringLiteral("D3"), QStringLiteral("F3"), 0, 3);
    addItem(QStringLiteral("/plain/ignored"), true, QStringLiteral("F6"), QStringLiteral("F3"), 0, 5);
    // Stored data whose parent ids go round in a circle.
    addItem(QStringLiteral("/loop"), true, QStringLiteral("F8"), QStringLiteral("F9"), 0);
    addItem(QStringLiteral("/loop/back"), true, QStringLiteral("F9"), QStringLiteral("F8"), 0);

    // Sends every http and https page the client opens to catcher.open instead of a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
}

void TestContextMenuHelper::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestContextMenuHelper::init()
{
    // Clears the clicks and pages of the previous row or test, so each run compares only what it
    // caused.
    clicks.clearRequests();
    QMutexLocker locker(&catcher.mutex);
    catcher.urls.clear();
}

void TestContextMenuHelper::addItem(const QString &fullPath, bool isFolder, const QString &id,
                                    const QString &parentId, int shared, int status)
{
    // Example: "/plain/a.txt" gives the name "a.txt"; the root "/" gets an empty name.
    const QString name = fullPath == QLatin1String("/") ? QString() : fullPath.section(QLatin1Char('/'), -1);
    const SyncItem item(name, isFolder, QString(), id, parentId, 0, shared, QString(), status,
                        QDateTime::currentDateTimeUtc(), QString(), fullPath);
    QVERIFY(SyncDatabase::instance()->insertItem(QStringLiteral("disk1"), item));
    const QString local = syncFolder + fullPath;
    if (isFolder) {
        QVERIFY(QDir().mkpath(local));
    } else {
        // Opening for writing creates the empty file; it is closed when file leaves scope.
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

bool TestContextMenuHelper::clicksUpToSentinel(QStringList &values)
{
    // Sent after the commands' own events, so in most cases its arrival means they are already
    // recorded; each call sends a fresh one.
    OstraLog::instance()->sendClick(QStringLiteral("menu"), QStringLiteral("sentinel"), false);
    const auto collect = [&] {
        values.clear();
        for (const StandInRequest &request : clicks.requests()) {
            const QByteArray target = QByteArray::fromPercentEncoding(request.target);
            // The target is percent-decoded first so encoded values compare as text.
            // "t__nil_menu=" has 12 characters, so mid(at + 12) starts at the value and split('&')
            // cuts off the next parameter: "...t__nil_menu=history&x=1" gives "history".
            const int at = target.indexOf("t__nil_menu=");
            if (at >= 0)
                values.append(QString::fromUtf8(target.mid(at + 12).split('&').first()));
        }
        return values.contains(QStringLiteral("sentinel"));
    };
    // qWaitFor calls collect again while processing events, for up to 30 s; values is rebuilt from
    // all requests each time.
    const bool arrived = QTest::qWaitFor(collect, 30000);
    // Removes every sentinel, including those of earlier calls when the caller retries, so only
    // real events are compared.
    values.removeAll(QStringLiteral("sentinel"));
    return arrived;
}

void TestContextMenuHelper::commands_data()
{
    // A row: line is cut into words, pages are fragments appended to the root page, events are the
    // click values expected in any order.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("pages");    // fragments on the web storage page
    QTest::addColumn<QStringList>("events");   // click values of the tag "menu"

    QTest::newRow("history") << "-history" << QStringList{"#ViewHistoryListCmd"} << QStringList{"history"};
    QTest::newRow("update info of a file") << "-updateinfo /plain/a.txt"
                                           << QStringList{"#ViewHistoryListCmd:fileid=D1"} << QStringList{};
    QTest::newRow("update info without a row falls back") << "-updateinfo /nothing"
                                                          << QStringList{"#ViewHistoryListCmd"} << QStringList{};
    QTest::newRow("web view of the sync folder") << "-openweb /"
                                                 << QStringList{"#ViewFileListCmd:folderid=F0"} << QStringList{"topfweb"};
    QTest::newRow("web view of a file uses the file's id") << "-openweb /plain/a.txt"
                                                           << QStringList{"#ViewFileListCmd:folderid=D1"} << QStringList{"fileweb"};
    QTest::newRow("web view of a shared folder") << "-openweb /shared"
                                                 << QStringList{"#ViewFileListCmd:folderid=F1"} << QStringList{"shafweb"};
    QTest::newRow("web view below a shared folder") << "-openweb /shared/inner/deep"
                                                    << QStringList{"#ViewFileListCmd:folderid=F5"} << QStringList{"shafweb"};
    QTest::newRow("web view of a plain folder") << "-openweb /plain"
                                                << QStringList{"#ViewFileListCmd:folderid=F3"} << QStringList{"norfweb"};
    QTest::newRow("web view of a folder with a Korean name") << "-openweb|/plain/한글 이름"
                                                             << QStringList{"#ViewFileListCmd:folderid=F4"} << QStringList{"norfweb"};
    QTest::newRow("backslashes are separators") << "-openweb \\plain\\a.txt"
                                                << QStringList{"#ViewFileListCmd:folderid=D1"} << QStringList{"fileweb"};
    QTest::newRow("web view without a row: plain page, no event") << "-openweb /nothing"
                                                                  << QStringList{"#ViewFileListCmd"} << QStringList{};
    QTest::newRow("web view as the last word looks up an empty path") << "-openweb"
                                                                      << QStringList{"#ViewFileListCmd"} << QStringList{};
    QTest::newRow("parent ids in a circle end") << "-openweb /loop/back"
                                                << QStringList{"#ViewFileListCmd:folderid=F9"} << QStringList{"norfweb"};
    QTest::newRow("share") << "-share /plain"
                           << QStringList{"#DirectShareCmd:type=S,folderid=F3"} << QStringList{"share"};
    QTest::newRow("web view of a file deleted on the server") << "-openweb /plain/gone.txt"
                                                               << QStringList{"#ViewFileListCmd:folderid=D3"} << QStringList{"fileweb"};
    QTest::newRow("share of an ignored folder") << "-share /plain/ignored"
                                                << QStringList{"#DirectShareCmd:type=S,folderid=F6"} << QStringList{"share"};
    // Unlike -openweb and -updateinfo, -share on a path with no row opens no page at all.
    QTest::newRow("share without a row opens nothing") << "-share /nothing" << QStringList{} << QStringList{};
    QTest::newRow("share settings") << "-shareinfo /shared"
                                    << QStringList{"#DirectShareCmd:type=M,folderid=F1"} << QStringList{"shrsetting"};
    QTest::newRow("mail skips its word") << "-tomail x -history"
                                         << QStringList{"#ViewHistoryListCmd"} << QStringList{"history"};
    // Each of these two commands takes the next word, so "-history" and "-share" here are never
    // run.
    QTest::newRow("cafe and blog skip a word that looks like a command") << "-tocafe -history -toblog -share"
                                                                         << QStringList{} << QStringList{};
    QTest::newRow("unknown words and other letter case do nothing") << "-bogus -HISTORY /plain"
                                                                   << QStringList{} << QStringList{};
    QTest::newRow("two commands run once each") << "-openweb /plain -history"
                                                << QStringList{"#ViewFileListCmd:folderid=F3", "#ViewHistoryListCmd"}
                                                << QStringList{"norfweb", "history"};
    // -updateinfo takes "-history" as its path, finds no row and falls back to the plain history
    // page without an event.
    QTest::newRow("a path that is a command word is only a path") << "-updateinfo -history"
                                                                  << QStringList{"#ViewHistoryListCmd"} << QStringList{};
}

void TestContextMenuHelper::commands()
{
    QFETCH(QString, line);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, events);
    const QList<QByteArray> list = words(line);

    ContextMenuHelper helper;
    helper.runCommands(list);

    QList<QUrl> expected;
    for (const QString &fragment : pages)
        expected.append(QUrl::fromUserInput(QString::fromLatin1(kWebRoot) + QStringLiteral("/disk/Index.tavo") + fragment));
    // Requests may finish out of order: wait for the sentinel and for as
    // many events as the row expects.
    QStringList received;
    // Each retry sends another sentinel; the check also waits for the expected count, since
    // requests may finish out of order.
    QTRY_VERIFY_WITH_TIMEOUT(clicksUpToSentinel(received) && received.size() >= events.size(), 30000);
    {
        QMutexLocker locker(&catcher.mutex);
        // Pages are compared in order, so the two-command row also checks that commands run in the
        // order of the line.
        QCOMPARE(catcher.urls, expected);
    }
    // Both lists are sorted because the order in which click requests arrive is not fixed.
    received.sort();
    events.sort();
    QCOMPARE(received, events);
}

void TestContextMenuHelper::commandsFromAnotherThread()
{
    // The forwarding reader runs the commands on its own thread.
    std::unique_ptr<QThread> thread(QThread::create([] {
        // The helper is made, used and destroyed on the worker thread.
        ContextMenuHelper helper;
        helper.runCommands(words(QStringLiteral("-shareinfo /shared -history")));
    }));
    thread->start();
    // The worker must finish before results are read; a hang over 60 s fails the test.
    QVERIFY(thread->wait(60000));
    // Events of another thread go out through the click log's own thread,
    // so they may follow the sentinel: wait for them.
    QStringList received;
    QTRY_VERIFY_WITH_TIMEOUT(clicksUpToSentinel(received) && received.size() >= 2, 30000);
    received.sort();
    QCOMPARE(received, (QStringList{"history", "shrsetting"}));
    QMutexLocker locker(&catcher.mutex);
    // Both commands open one page each, so two pages are expected.
    QCOMPARE(catcher.urls.size(), 2);
}

void TestContextMenuHelper::sharedFolderAbove()
{
    // F5 lies below the shared F1 through F2, so it counts as inside. F1 itself is marked shared
    // but is expected not to count, so only folders above the item decide. F9 sits in the parent
    // circle and must end with false.
    SyncItem item;
    QVERIFY(SyncDatabase::instance()->itemById(QStringLiteral("disk1"), QStringLiteral("F5"), true, item));
    QVERIFY(ContextMenuHelper::isInSharedFolder(QStringLiteral("disk1"), item));
    QVERIFY(SyncDatabase::instance()->itemById(QStringLiteral("disk1"), QStringLiteral("F1"), true, item));
    QVERIFY(!ContextMenuHelper::isInSharedFolder(QStringLiteral("disk1"), item));
    QVERIFY(SyncDatabase::instance()->itemById(QStringLiteral("disk1"), QStringLiteral("F9"), true, item));
    QVERIFY(!ContextMenuHelper::isInSharedFolder(QStringLiteral("disk1"), item));
}

TAVO_TEST_MAIN(TestContextMenuHelper)
#include "tst_contextmenuhelper.moc"
