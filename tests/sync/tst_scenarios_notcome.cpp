#include "platform/folderwatcher.h"
#include "service/filesyncmgr.h"
#include "support/filechanges.h"
#include "support/innerdrive.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

// A file of another device that cannot come here (its drive lacks the room,
// or its folder cannot be written) ends nothing but itself: the rest of the
// server's changes come, the user's own changes go up in the same pass, and
// the pass ends with that file's code. Nothing is made at its name while it
// cannot come, and passes started by the user's later saves ask the server
// nothing for it; once it can come, it does.
class TestScenariosNotCome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void userChangesGoUpBeside_data();
    void userChangesGoUpBeside();
    void userEditOfOwedFile_data();
    void userEditOfOwedFile();
    void unwritableAskedByItself_data();
    void unwritableAskedByItself();
};

namespace {

enum class Hold { Nothing, NoRoom, NotWritable };

bool isFolderListing(const QString &path)
{
    return path.startsWith(QLatin1String("/disk/api/2/metadata/")) && path.endsWith(QLatin1Char('/'));
}

// The requests of the server's side a pass may make for a file owed:
// folder listings, the history, and the download itself; or the listings
// alone.
int serverSideRequests(SyncApiStandIn &api, qsizetype from, bool listingsOnly = false)
{
    const QList<StandInRequest> all = api.http().requests();
    int count = 0;
    for (qsizetype i = from; i < all.size(); ++i) {
        const QString &path = all.at(i).path;
        const bool other = path.startsWith(QLatin1String("/disk/api/1/history")) || path.startsWith(QLatin1String("/file/d/"));
        if (isFolderListing(path) || (other && !listingsOnly))
            ++count;
    }
    return count;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The uploads among the requests from index from on.
int uploadsSince(SyncApiStandIn &api, qsizetype from)
{
    const QList<StandInRequest> all = api.http().requests();
    int count = 0;
    for (qsizetype i = from; i < all.size(); ++i)
        count += all.at(i).path.startsWith(QLatin1String("/file/u/")) ? 1 : 0;
    return count;
}

// The requests that ask for a file (its details, its download) or walk
// the server tree, among the requests from index from on.
int fileRequestsSince(SyncApiStandIn &api, qsizetype from)
{
    const QList<StandInRequest> all = api.http().requests();
    int count = 0;
    for (qsizetype i = from; i < all.size(); ++i) {
        const QString &path = all.at(i).path;
        count += path.startsWith(QLatin1String("/disk/api/2/metadata/")) || path.startsWith(QLatin1String("/file/d/"))
                     ? 1
                     : 0;
    }
    return count;
}

// The name of a file in folder, other than except, that holds content.
QString fileHolding(const QString &folder, const QString &except, const QByteArray &content)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        QFile file(QDir(folder).filePath(name));
        if (name != except && file.open(QIODevice::ReadOnly) && file.readAll() == content)
            return name;
    }
    return QString();
}

enum class Owed { NewerVersion, NewFile };

} // namespace

void TestScenariosNotCome::userChangesGoUpBeside_data()
{
    QTest::addColumn<int>("hold");
    QTest::addColumn<bool>("full");
    QTest::newRow("no room, walk of the server tree") << int(Hold::NoRoom) << true;
    QTest::newRow("no room, history replay") << int(Hold::NoRoom) << false;
    QTest::newRow("folder not writable, walk of the server tree") << int(Hold::NotWritable) << true;
    QTest::newRow("folder not writable, history replay") << int(Hold::NotWritable) << false;
    QTest::newRow("room and a writable folder (control), walk") << int(Hold::Nothing) << true;
    QTest::newRow("room and a writable folder (control), history") << int(Hold::Nothing) << false;
}

void TestScenariosNotCome::userChangesGoUpBeside()
{
    QFETCH(int, hold);
    QFETCH(bool, full);
    const Hold why = Hold(hold);
    SyncBench bench;
    const QString failure = syncedOnce(bench, QStringLiteral("sub/a.txt=a; keep.txt=k"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    bool room = why != Hold::NoRoom;
    // The drive has room for small files only (the big one is 4 KiB).
    engine.downloadSpaceCheck = [&room](const QString &, qint64 bytes) {
        return room || bytes < FileSyncMgr::kFreeSpaceMargin + 1024;
    };
    const QString sub = bench.localPath(QStringLiteral("sub"));
    if (why == Hold::NotWritable && !setImmutable(sub, true))
        QSKIP("the file system keeps no immutable flag");
    const auto writable = qScopeGuard([&sub] { setImmutable(sub, false); });

    // The other device adds a file to sub, then one in a folder of its own;
    // the user adds a file and edits another.
    const QByteArray bigContent(4096, 'b');
    const QString bigId = api.addFile(api.idOfPath(QStringLiteral("/sub")), QStringLiteral("big.txt"), bigContent);
    QVERIFY(bench.makeServer(QStringLiteral("zz/other.txt=after the refused one")));
    QVERIFY(writeFile(bench.localPath(QStringLiteral("mine.txt")), "the user's new file"));
    QVERIFY(writeFile(bench.localPath(QStringLiteral("keep.txt")), "the user's edit"));

    // What the pass writes in sub (a placeholder at the file's name, its
    // removal) is seen as a watcher sees it.
    platform::FileSystemWatcher watcher;
    QStringList reported;
    connect(&watcher, &platform::FileSystemWatcher::directoryChanged, &watcher,
            [&reported](const QString &folder) { reported.append(folder); });
    QVERIFY(watcher.addPath(bench.root()));

    Watchdog watchdog("passes with a file that cannot come", 120);
    const bool passed = engine.sync(full, true, true);
    QCoreApplication::processEvents();
    QTest::qWait(200);   // the last events of the pass reach the watcher
    QCoreApplication::processEvents();

    QCOMPARE(bench.serverContent(QStringLiteral("mine.txt")), QByteArray("the user's new file"));
    QCOMPARE(bench.serverContent(QStringLiteral("keep.txt")), QByteArray("the user's edit"));
    QCOMPARE(bench.localContent(QStringLiteral("zz/other.txt")), QByteArray("after the refused one"));
    QVERIFY2(api.hasItem(bigId), "the server's file was deleted");
    const QString big = bench.localPath(QStringLiteral("sub/big.txt"));
    switch (why) {
    case Hold::Nothing:
        QVERIFY2(passed, qPrintable(engine.result.message));
        QCOMPARE(bench.localContent(QStringLiteral("sub/big.txt")), bigContent);
        return;
    case Hold::NoRoom:
        QVERIFY(!passed);
        QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
        QCOMPARE(engine.result.message, QDir::cleanPath(bench.root()));
        break;
    case Hold::NotWritable:
        QVERIFY(!passed);
        QCOMPARE(engine.result.code, int(SyncCode::AccessError));
        QCOMPARE(engine.result.message, big);
        break;
    }
    QVERIFY2(!QFile::exists(big), "something is at the name of the file that did not come");
    QVERIFY2(!reported.contains(sub), "the pass wrote at the name of the file that did not come");

    // The user saves again: a pass started by that change sends it, asks
    // the server nothing for the owed file, and ends with its code again.
    const qsizetype before = api.http().requests().size();
    QVERIFY(writeFile(bench.localPath(QStringLiteral("mine2.txt")), "the user's next save"));
    QVERIFY(!engine.sync(false, true, false));
    QCOMPARE(engine.result.code, why == Hold::NoRoom ? int(SyncCode::DiskFull) : int(SyncCode::AccessError));
    QCOMPARE(bench.serverContent(QStringLiteral("mine2.txt")), QByteArray("the user's next save"));
    QCOMPARE(serverSideRequests(api, before), 0);

    // The scheduler's retry while the drive is still short: the server's
    // side is asked, but its tree is not walked for a file that cannot fit.
    if (why == Hold::NoRoom) {
        const qsizetype beforeRetry = api.http().requests().size();
        QVERIFY(!engine.sync(false, false, false));
        QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
        QCOMPARE(serverSideRequests(api, beforeRetry, true), 0);
    }

    // Room made, the folder writable again: the file comes.
    room = true;
    QVERIFY(setImmutable(sub, false));
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(bench.localContent(QStringLiteral("sub/big.txt")), bigContent);
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

void TestScenariosNotCome::userEditOfOwedFile_data()
{
    QTest::addColumn<int>("hold");
    QTest::addColumn<int>("owed");
    QTest::addColumn<int>("edits");   // the user's saves at the owed file's name (0 or 3 while refused)
    QTest::addColumn<bool>("restart");
    const int newer = int(Owed::NewerVersion);
    QTest::newRow("newer version refused for room, three edits") << int(Hold::NoRoom) << newer << 3 << false;
    QTest::newRow("newer version refused for room, three edits, restart") << int(Hold::NoRoom) << newer << 3 << true;
    QTest::newRow("newer version not writable, three edits") << int(Hold::NotWritable) << newer << 3 << false;
    QTest::newRow("new file refused for room, the user's file of its name")
        << int(Hold::NoRoom) << int(Owed::NewFile) << 3 << false;
    QTest::newRow("newer version refused for room, no edit (control)") << int(Hold::NoRoom) << newer << 0 << false;
    QTest::newRow("newer version with room, an edit (control)") << int(Hold::Nothing) << newer << 1 << false;
    QTest::newRow("new file with room, the user's file of its name (control)")
        << int(Hold::Nothing) << int(Owed::NewFile) << 1 << false;
}

// The other device's newer version (or new file) cannot come, and the user
// saves at its name: a conflict known now. Nothing is sent over the
// server's version, every pass ends with the code of the file that could
// not come (never the refused upload's), and once it comes both are kept.
void TestScenariosNotCome::userEditOfOwedFile()
{
    QFETCH(int, hold);
    QFETCH(int, owed);
    QFETCH(int, edits);
    QFETCH(bool, restart);
    const Hold why = Hold(hold);
    SyncBench bench;
    const QString failure = syncedOnce(bench, QStringLiteral("sub/keep.txt=k; a.txt=a"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    bool room = why != Hold::NoRoom;
    const auto roomCheck = [&room](const QString &, qint64 bytes) {
        return room || bytes < FileSyncMgr::kFreeSpaceMargin + 1024;
    };
    bench.engine().downloadSpaceCheck = roomCheck;
    SyncApiStandIn &api = bench.api();
    const QString sub = bench.localPath(QStringLiteral("sub"));
    const QString name = Owed(owed) == Owed::NewerVersion ? QStringLiteral("keep.txt") : QStringLiteral("big.txt");
    const QString relPath = QStringLiteral("sub/") + name;
    const QByteArray theirs(4096, 'b');
    if (Owed(owed) == Owed::NewerVersion)
        QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/sub/keep.txt")), theirs));
    else
        api.addFile(api.idOfPath(QStringLiteral("/sub")), name, theirs);
    const auto save = [&](int n) {
        return writeFile(bench.localPath(relPath), QByteArray("the user's save ") + QByteArray::number(n));
    };
    // With room, the save is there before the pass: a conflict as ever.
    if (why == Hold::Nothing && edits > 0)
        QVERIFY(save(1));
    if (why == Hold::NotWritable && !setImmutable(sub, true))
        QSKIP("the file system keeps no immutable flag");
    const auto writable = qScopeGuard([&sub] { setImmutable(sub, false); });

    Watchdog watchdog("the user's edit of a file owed", 180);
    const qsizetype mark = api.http().requests().size();
    const int expected = why == Hold::NoRoom ? int(SyncCode::DiskFull) : int(SyncCode::AccessError);
    const QString named = why == Hold::NoRoom ? QDir::cleanPath(bench.root()) : bench.localPath(relPath);
    bool passed = bench.engine().sync(false, true, true);
    if (why != Hold::Nothing) {
        QVERIFY(!passed);
        QCOMPARE(bench.engine().result.code, expected);
        QCOMPARE(bench.engine().result.message, named);
        // More saves, each with the pass it starts, and the retry after it
        // (the same passes with no save for the control). While the drive
        // is short, nothing is asked of the server for the file.
        for (int n = 1; n <= 3; ++n) {
            if (edits > 0)
                QVERIFY(save(n));
            for (bool server : {false, true}) {
                const qsizetype asked = api.http().requests().size();
                passed = bench.engine().sync(false, !server, false);
                if (why == Hold::NoRoom && fileRequestsSince(api, asked) > 0)
                    QFAIL("a request for the file while its drive is short");
                if (edits == 0)
                    continue;
                QVERIFY(!passed);
                QCOMPARE(bench.engine().result.code, expected);
                QCOMPARE(bench.engine().result.message, named);
            }
        }
        QCOMPARE(bench.serverContent(relPath), theirs);
        QCOMPARE(uploadsSince(api, mark), 0);
        if (edits == 0)
            QCOMPARE(bench.localContent(relPath), QByteArray("k"));
        // Room made, the folder writable again.
        room = true;
        QVERIFY(setImmutable(sub, false));
        if (restart) {
            bench.newEngine().downloadSpaceCheck = roomCheck;
            QVERIFY(bench.initEngine());
            bench.engine().historyCatchUpWaitMs = 0;
        }
    }
    QVERIFY2(SyncBench::converge(bench.engine()) > 0, qPrintable(SyncBench::convergeFailure(bench.engine())));
    // Both kept: the other device's at the name, the user's last save beside
    // it, here and on the server.
    QCOMPARE(bench.localContent(relPath), theirs);
    if (edits > 0) {
        const QByteArray mine = QByteArray("the user's save ") + QByteArray::number(edits);
        const QString kept = fileHolding(sub, name, mine);
        QVERIFY2(!kept.isEmpty(), "the user's save was not kept");
        QCOMPARE(bench.serverContent(QStringLiteral("sub/") + kept), mine);
    }
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

void TestScenariosNotCome::unwritableAskedByItself_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<int>("owed");
    QTest::newRow("new file, folder not writable") << false << int(Owed::NewFile);
    QTest::newRow("newer version, folder not writable") << false << int(Owed::NewerVersion);
    QTest::newRow("new file, folder writable (control)") << true << int(Owed::NewFile);
}

// Sixty server folders and a file whose folder cannot be written: the
// passes that ask the server's side (the retry, another device's notice)
// ask for that file by itself, never by a walk of the whole tree.
void TestScenariosNotCome::unwritableAskedByItself()
{
    QFETCH(bool, writable);
    QFETCH(int, owed);
    SyncBench bench;
    QStringList tree{QStringLiteral("sub/keep.txt=k")};
    for (int i = 1; i <= 60; ++i)
        tree << QStringLiteral("d%1/f.txt=file %1").arg(i, 2, 10, QLatin1Char('0'));
    const QString failure = syncedOnce(bench, tree.join(QStringLiteral("; ")));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QString sub = bench.localPath(QStringLiteral("sub"));
    if (!writable && !setImmutable(sub, true))
        QSKIP("the file system keeps no immutable flag");
    const auto madeWritable = qScopeGuard([&sub] { setImmutable(sub, false); });
    const QString name = Owed(owed) == Owed::NewerVersion ? QStringLiteral("keep.txt") : QStringLiteral("big.txt");
    const QByteArray theirs("the other device's file");
    if (Owed(owed) == Owed::NewerVersion)
        QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/sub/keep.txt")), theirs));
    else
        api.addFile(api.idOfPath(QStringLiteral("/sub")), name, theirs);

    Watchdog watchdog("passes with a file that cannot be written", 180);
    const bool passed = engine.sync(false, true, true);
    QCOMPARE(passed, writable);
    const qsizetype mark = api.http().requests().size();
    for (int pass = 1; pass <= 3; ++pass) {
        // The retry, then another device's change somewhere else.
        QCOMPARE(engine.sync(false, false, false), writable);
        QVERIFY(bench.makeServer(QStringLiteral("d%1/new.txt=another change").arg(pass, 2, 10, QLatin1Char('0'))));
        QCOMPARE(engine.sync(false, false, true), writable);
        if (!writable) {
            QCOMPARE(engine.result.code, int(SyncCode::AccessError));
            QCOMPARE(engine.result.message, bench.localPath(QStringLiteral("sub/") + name));
        }
    }
    QCOMPARE(serverSideRequests(api, mark, true), 0);
    QVERIFY(setImmutable(sub, false));
    QVERIFY2(SyncBench::converge(engine) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(bench.localContent(QStringLiteral("sub/") + name), theirs);
    QCOMPARE(serverSideRequests(api, mark, true), 0);
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosNotCome)
#include "tst_scenarios_notcome.moc"
