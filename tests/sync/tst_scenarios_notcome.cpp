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

TAVO_TEST_MAIN(TestScenariosNotCome)
#include "tst_scenarios_notcome.moc"
