#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>

// Whole passes over entries that are odd on either side: special files and
// odd names in the sync folder, names and listings from the server that
// this client can never hold. No single one of them may fail every pass,
// hold the sync thread, or move or change anything else.
class TestScenariosOddEntries : public QObject
{
    Q_OBJECT

private:


    static bool makeFifo(const QString &path)
    {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }

    static bool isFifo(const QString &path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    }

    static bool isLink(const QString &path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
    }

    // A reader waiting in open for a writer of one of these pipes lets go.
    static void releasePipeReaders(const QStringList &pipes)
    {
        for (const QString &pipe : pipes) {
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    }

    static void markShared(SyncBench &bench, const QString &path)
    {
        SyncApiStandIn::Item item = bench.api().item(bench.api().idOfPath(path));
        item.shareRootYn = QStringLiteral("Y");
        item.shareyn = QStringLiteral("F");
        bench.api().setItem(item);
    }

    // The listing of folder as the stand-in gives it, with extra entries.
    static void listWithExtra(SyncBench &bench, const QString &folderPath, const QVariantList &extra)
    {
        SyncApiStandIn &api = bench.api();
        const QString folderId = api.idOfPath(folderPath);
        const QString listing = QStringLiteral("/disk/api/2/metadata/%1/").arg(folderId);
        api.intercept(
            "GET", listing,
            [&api, folderId, extra](const StandInRequest &) {
                QVariantMap info = api.metaInfo(folderId);
                QVariantList contents;
                for (const SyncApiStandIn::Item &child : api.children(folderId))
                    contents.append(api.metaInfo(child.id));
                contents.append(extra);
                info.insert(QStringLiteral("contents"), contents);
                info.insert(QStringLiteral("countContents"), contents.size());
                return std::optional<StandInReply>(StandInReply::json(
                    QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("metaInfo"), info}}).toJson()));
            },
            -1);
    }

private Q_SLOTS:
    void pipeOrLinkAtShareMarker_data();
    void pipeOrLinkAtShareMarker();
    void specialFilesAreNeverSynced_data();
    void specialFilesAreNeverSynced();
    void serverItemAtASpecialFile_data();
    void serverItemAtASpecialFile();
    void overlongServerNameIsNotApplicable_data();
    void overlongServerNameIsNotApplicable();
    void undecodableLocalNameIsNeverMatched();
    void clientMarkerNamesFromTheServer_data();
    void clientMarkerNamesFromTheServer();
    void listingNamingAnAncestor_data();
    void listingNamingAnAncestor();
    void folderWithUnsyncableServerEntriesCanBeDeleted_data();
    void folderWithUnsyncableServerEntriesCanBeDeleted();
    void editOfTheSyncedEntryOfACaseGroupKeepsTheFolder_data();
    void editOfTheSyncedEntryOfACaseGroupKeepsTheFolder();
};

void TestScenariosOddEntries::pipeOrLinkAtShareMarker_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("link to a file outside the sync folder") << "link";
    QTest::newRow("dangling link") << "dangling";
}

// A shared folder's marker name holding something else: the full walk
// reads or writes the marker of every shared folder. A pipe must not hold
// the sync thread (the pass runs on a thread of its own and must end, on
// its own or at the latest at a stop), a link is never written through,
// and the entry stays as the user made it.
void TestScenariosOddEntries::pipeOrLinkAtShareMarker()
{
    QFETCH(QString, kind);
    SyncBench bench;
    QVERIFY(bench.makeBoth("shared/; shared/a.txt=A"));
    markShared(bench, "/shared");
    QVERIFY(bench.writeRow("/shared"));   // known as shared from the start
    QVERIFY(bench.makeServer("shared/b.txt=B"));
    const QString marker = bench.localPath("shared/.tcinfo");
    const QString outside = TestEnvironment::instance()->makeFolder(QStringLiteral("canary-") + kind);
    const QString victim = outside + QStringLiteral("/victim.txt");
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("untouched"), qint64(9));
    }
    if (kind == QLatin1String("pipe"))
        QVERIFY(makeFifo(marker));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(victim, marker));
    else
        QVERIFY(QFile::link(outside + QStringLiteral("/missing"), marker));

    std::atomic<SyncManager *> running{nullptr};
    std::atomic_bool initialised{false};
    std::atomic_int passes{-1};
    std::atomic_int code{-1};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SyncManager engine;
        engine.protocol.timeoutMs = SyncBench::requestTimeoutMs;
        engine.historyCatchUpWaitMs = 0;
        running = &engine;
        initialised = engine.init();
        if (initialised)
            passes = SyncBench::converge(engine, true);
        code = engine.result.code;
        running = nullptr;
    }));
    thread->start();
    // The passes end on their own; a pass held in an open would not, and
    // the stop must then still end it within a bound.
    const bool ended = thread->wait(60000);
    if (!ended && running.load())
        running.load()->stop();
    const bool stopped = ended || thread->wait(10000);
    if (!stopped) {
        releasePipeReaders({marker});
        thread->wait();
    }
    QVERIFY2(ended, "the passes did not end");
    QVERIFY(initialised);
    QVERIFY2(passes > 0, qPrintable(QStringLiteral("no convergence, last code %1").arg(code.load())));
    QCOMPARE(code.load(), int(SyncCode::Ok));

    QCOMPARE(bench.localContent("shared/b.txt"), QByteArray("B"));
    if (kind == QLatin1String("pipe"))
        QVERIFY(isFifo(marker));
    else
        QVERIFY(isLink(marker));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("untouched"));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"victim.txt"});
}

void TestScenariosOddEntries::specialFilesAreNeverSynced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("full");
    QTest::newRow("named pipe, full passes") << "pipe" << true;
    QTest::newRow("named pipe, replays") << "pipe" << false;
    QTest::newRow("socket") << "socket" << true;
    QTest::newRow("link to a named pipe") << "pipelink" << true;
    QTest::newRow("synced file replaced by a named pipe") << "replaced" << true;
}

// Pipes, sockets and devices are no files the service can hold: kept where
// they are, never uploaded, and no reason for a pass to fail.
void TestScenariosOddEntries::specialFilesAreNeverSynced()
{
    QFETCH(QString, kind);
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/; docs/a.txt=A; docs/old.txt=old"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));

    const QString entry = bench.localPath(kind == QLatin1String("replaced") ? "docs/old.txt" : "docs/odd");
    QLocalServer socket;
    if (kind == QLatin1String("pipe")) {
        QVERIFY(makeFifo(entry));
    } else if (kind == QLatin1String("socket")) {
        socket.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY2(socket.listen(entry), qPrintable(socket.errorString()));
    } else if (kind == QLatin1String("pipelink")) {
        QVERIFY(makeFifo(bench.localPath("docs/.pipe-target")));
        QVERIFY(QFile::link(bench.localPath("docs/.pipe-target"), entry));
    } else {
        QVERIFY(QFile::remove(entry));
        QVERIFY(makeFifo(entry));
    }
    QVERIFY(bench.makeLocal("docs/new.txt=N"));

    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QVERIFY(QFileInfo::exists(entry) || isLink(entry));
    QCOMPARE(bench.serverContent("docs/new.txt"), QByteArray("N"));
    QVERIFY(bench.api().idOfPath("/docs/odd").isEmpty());
    if (kind == QLatin1String("replaced"))
        QCOMPARE(bench.serverContent("docs/old.txt"), QByteArray("old"));
    const QString uploads = QStringLiteral("/file/u/");
    QCOMPARE(bench.api().requests("POST", uploads).size(), 1);
}

void TestScenariosOddEntries::serverItemAtASpecialFile_data()
{
    // server: the item another device adds; full: full walks, else a
    // replay; beside: the server item's local path when it arrives beside
    // the pipe ("" when it is not applicable while the pipe stands).
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("beside");
    QTest::newRow("file of its name, full walk") << "docs/odd=server" << true << "";
    QTest::newRow("file of its name, replay") << "docs/odd=server" << false << "";
    QTest::newRow("folder of its name, full walk") << "docs/odd/in.txt=server" << true << "";
    QTest::newRow("folder of its name, replay") << "docs/odd/in.txt=server" << false << "";
    QTest::newRow("file of its name in another case, full walk") << "docs/ODD=server" << true << "docs/ODD";
    QTest::newRow("file of its name in another case, replay") << "docs/ODD=server" << false << "docs/ODD";
}

// A named pipe is never synced, and nothing is done at it: a server item of
// its name neither renames it as a conflict nor is taken for it.
void TestScenariosOddEntries::serverItemAtASpecialFile()
{
    QFETCH(QString, server);
    QFETCH(bool, full);
    QFETCH(QString, beside);
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/; docs/a.txt=A"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString pipe = bench.localPath("docs/odd");
    QVERIFY(makeFifo(pipe));
    QVERIFY(bench.makeServer(server));

    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QVERIFY2(isFifo(pipe), "the pipe was moved or replaced");
    QStringList local = QDir(bench.localPath("docs")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    local.sort();
    QStringList expected{QStringLiteral("a.txt"), QStringLiteral("odd")};
    if (!beside.isEmpty())
        expected.append(QFileInfo(beside).fileName());
    expected.sort();
    QCOMPARE(local, expected);
    if (!beside.isEmpty())
        QCOMPARE(bench.localContent(beside), QByteArray("server"));
    // The server keeps what it had.
    const QString serverPath = QLatin1Char('/') + server.section(QLatin1Char('='), 0, 0);
    QCOMPARE(bench.serverContent(serverPath.mid(1)), QByteArray("server"));
}

void TestScenariosOddEntries::overlongServerNameIsNotApplicable_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("full");
    QTest::newRow("file, full passes") << false << true;
    QTest::newRow("file, replays") << false << false;
    QTest::newRow("folder, full passes") << true << true;
}

// 150 Hangul syllables are 150 characters, inside the path limit, but 450
// bytes: more than one name of the file system holds. Such an item is not
// applicable, and the walk goes on to everything beside it.
void TestScenariosOddEntries::overlongServerNameIsNotApplicable()
{
    QFETCH(bool, folder);
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.makeBoth("a/; keep.txt=K"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));

    const QString longName = QString(150, QChar(0xD55C)) + (folder ? QString() : QStringLiteral(".txt"));
    QVERIFY(bench.localPath("a/" + longName).size() < 247);
    QVERIFY(bench.makeServer("a/" + longName + (folder ? "/" : "=long")));
    QVERIFY(bench.makeServer("a/sub/s.txt=S; b/sub/t.txt=T; z.txt=Z"));

    // Every pass writes the row of an item that is not applicable again,
    // so they are counted, not run until nothing changes.
    for (int pass = 1; pass <= 3; ++pass) {
        const bool ok = engine.sync(full, true, true);
        QVERIFY2(ok || pass < 3, qPrintable(SyncBench::convergeFailure(engine)));
    }
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(bench.localContent("a/sub/s.txt"), QByteArray("S"));
    QCOMPARE(bench.localContent("b/sub/t.txt"), QByteArray("T"));
    QCOMPARE(bench.localContent("z.txt"), QByteArray("Z"));
    QCOMPARE(QDir(bench.localPath("a")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
    // Nothing of it was sent back or removed on the server.
    QVERIFY(!bench.api().idOfPath("/a/" + longName).isEmpty());
    QCOMPARE(bench.api().requests("POST", QStringLiteral("/file/u/")).size(), 0);
}

// A local name that is not valid UTF-8 reads with U+FFFD in place of its
// bad bytes; a server name that holds U+FFFD itself is another name and
// arrives beside it, and the local entry stays untouched.
void TestScenariosOddEntries::undecodableLocalNameIsNeverMatched()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("keep.txt=K"));
    const QByteArray raw = QFile::encodeName(bench.root()) + "/bad\xff\xfe.txt";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "local", 5), ssize_t(5));
    ::close(fd);
    const QString serverName = QStringLiteral("bad") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral(".txt");
    QVERIFY(bench.makeServer(serverName + "=server"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    const int passes = SyncBench::converge(engine, true);
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(bench.localContent(serverName), QByteArray("server"));
    QFile local;
    const int again = ::open(raw.constData(), O_RDONLY);
    QVERIFY(again >= 0);
    QVERIFY(local.open(again, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(local.readAll(), QByteArray("local"));
    QCOMPARE(bench.serverContent(serverName), QByteArray("server"));
}

void TestScenariosOddEntries::clientMarkerNamesFromTheServer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("full");
    QTest::newRow(".tctemp, full passes") << ".tctemp" << true;
    QTest::newRow(".tcinfo, full passes") << ".tcinfo" << true;
    QTest::newRow("desktop.ini, full passes") << "desktop.ini" << true;
    QTest::newRow("Desktop.INI, full passes") << "Desktop.INI" << true;
    QTest::newRow(".tctemp, replays") << ".tctemp" << false;
}

// The client's own marker names are never written from a server listing:
// a server file named ".tctemp" would take the place of the downloads'
// temporary folder, ".tcinfo" would make a shared folder of any folder.
void TestScenariosOddEntries::clientMarkerNamesFromTheServer()
{
    QFETCH(QString, name);
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.makeServer("docs/" + name + "=FAKE"));
    QVERIFY(bench.makeServer("docs/n.txt=N; docs/sub/m.txt=M"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(bench.localContent("docs/n.txt"), QByteArray("N"));
    QCOMPARE(bench.localContent("docs/sub/m.txt"), QByteArray("M"));
    QVERIFY(!QFileInfo(bench.localPath("docs/" + name)).isFile());
    SyncItem row;
    QVERIFY(!bench.row("/docs/" + name, false, row));
    SyncItem folder;
    QVERIFY(bench.row("/docs", true, folder));
    QCOMPARE(folder.shared, 0);
}

void TestScenariosOddEntries::listingNamingAnAncestor_data()
{
    QTest::addColumn<QString>("listed");   // the folder whose listing is changed
    QTest::addColumn<QString>("named");    // the folder it names as a child ("/" the root)
    QTest::newRow("the root inside a folder") << "/a" << "/";
    QTest::newRow("the folder inside itself") << "/a" << "/a";
    QTest::newRow("the parent two levels down") << "/a/b" << "/a";
}

// A listing that names the root, the folder itself or one above it as a
// child would have the walk move the tree into itself, level by level.
void TestScenariosOddEntries::listingNamingAnAncestor()
{
    QFETCH(QString, listed);
    QFETCH(QString, named);
    SyncBench bench;
    const QString tree = "a/; a/mine.txt=M; a/b/; a/b/deep.txt=D; top.txt=T";
    QVERIFY(bench.makeBoth(tree));
    QVERIFY(bench.makeServer("a/new.txt=N"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    SyncApiStandIn &api = bench.api();
    const QString namedId = named == QLatin1String("/") ? api.rootId() : api.idOfPath(named);
    QVariantMap loop = api.metaInfo(namedId);
    loop.insert(QStringLiteral("name"), QStringLiteral("up"));
    loop.insert(QStringLiteral("parentId"), api.idOfPath(listed));
    loop.insert(QStringLiteral("isDir"), true);
    listWithExtra(bench, listed, {loop});

    for (int pass = 0; pass < 3; ++pass) {
        engine.sync(true, true, true);
        QVERIFY(!QFileInfo::exists(bench.localPath(listed + "/up")));
    }
    QCOMPARE(bench.localContent("a/mine.txt"), QByteArray("M"));
    QCOMPARE(bench.localContent("a/b/deep.txt"), QByteArray("D"));
    QCOMPARE(bench.localContent("a/new.txt"), QByteArray("N"));
    QCOMPARE(bench.localContent("top.txt"), QByteArray("T"));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    // Nothing moved on the server either.
    QCOMPARE(api.pathOf(api.idOfPath("/a/mine.txt")), QStringLiteral("/a/mine.txt"));
    QCOMPARE(bench.localTree(), bench.serverTree());
}

void TestScenariosOddEntries::folderWithUnsyncableServerEntriesCanBeDeleted_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("full");
    QTest::newRow("a name invalid here, replays") << QStringList{"a:b.txt"} << false;
    QTest::newRow("a name invalid here, full passes") << QStringList{"a:b.txt"} << true;
    QTest::newRow("names differing only in case") << QStringList{"d.txt", "D.TXT"} << false;
    QTest::newRow("a client marker name") << QStringList{".tctemp"} << false;
}

// The server folder of a folder the user deleted holds entries this client
// never had rows for, since it can never hold them: they are no change on
// the server that the user has not seen, and the folder goes.
void TestScenariosOddEntries::folderWithUnsyncableServerEntriesCanBeDeleted()
{
    QFETCH(QStringList, names);
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.makeBoth("f/; f/a.txt=A; f/sub/; f/sub/s.txt=S; other.txt=O"));
    SyncApiStandIn &api = bench.api();
    for (const QString &name : std::as_const(names))
        QVERIFY(!api.addFile(api.idOfPath("/f/sub"), name, "x").isEmpty());
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(bench.localContent("f/sub/s.txt"), QByteArray("S"));

    QVERIFY(QDir(bench.localPath("f")).removeRecursively());
    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QVERIFY(!QFileInfo::exists(bench.localPath("f")));
    QVERIFY(api.idOfPath("/f").isEmpty());
    QCOMPARE(bench.localContent("other.txt"), QByteArray("O"));
}

void TestScenariosOddEntries::editOfTheSyncedEntryOfACaseGroupKeepsTheFolder_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("replays") << false;
    QTest::newRow("full passes") << true;
}

// Of two server entries of one name in two letter cases one is synced: an
// edit of that one on the server is a change the user has not seen, so a
// folder deleted here keeps it on the server.
void TestScenariosOddEntries::editOfTheSyncedEntryOfACaseGroupKeepsTheFolder()
{
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.makeBoth("f/; f/sub/; f/sub/Report.txt=R; other.txt=O"));
    SyncApiStandIn &api = bench.api();
    QVERIFY(!api.addFile(api.idOfPath("/f/sub"), QStringLiteral("report.txt"), "r").isEmpty());
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(bench.localContent("f/sub/Report.txt"), QByteArray("R"));

    QVERIFY(QDir(bench.localPath("f")).removeRecursively());
    QVERIFY(api.changeFile(api.idOfPath("/f/sub/Report.txt"), "edited on the server"));
    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(!api.idOfPath("/f/sub/Report.txt").isEmpty(), "the server's edit was deleted with the folder");
    QCOMPARE(bench.serverContent("f/sub/Report.txt"), QByteArray("edited on the server"));
}

TAVO_TEST_MAIN(TestScenariosOddEntries)
#include "tst_scenarios_oddentries.moc"
