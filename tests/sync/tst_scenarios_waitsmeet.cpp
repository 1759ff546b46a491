#include "service/filesyncmgr.h"
#include "support/innerdrive.h"
#include "support/stickfixture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QTest>

// What waits for a stick (ext4 at NAS inside the sync folder) that left
// meets what else happens meanwhile: a folder made again at the place of
// the folder that waits, a journal of what waits that cannot be read at a
// restart, a second stick that left with it, the other device's rename or
// edit of the waiting file, a file of the other device refused for room.
// Nothing is deleted on the server, nothing is fetched while the stick is
// away, and once it is back every file is there once, as the same item.
class TestScenariosWaitsMeet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void folderMadeAgain_data();
    void folderMadeAgain();
    void journalNotRead_data();
    void journalNotRead();
    void twoSticksLeave_data();
    void twoSticksLeave();
    void serverChangesTheWaitingFile_data();
    void serverChangesTheWaitingFile();
    void refusedFileAndAStick_data();
    void refusedFileAndAStick();
    void fileAtAWaitingName_data();
    void fileAtAWaitingName();

private:
    bool ownNamespace = false;
};

namespace {

const QString kFile = QStringLiteral("src/a.txt");
const QString kFileThere = QStringLiteral("NAS/dst/a.txt");
const QString kFolder = QStringLiteral("src/shots");
const QString kFolderThere = QStringLiteral("NAS/dst/shots");

// Every file's content is its own.
QString syncedTree()
{
    QStringList entries{QStringLiteral("top.txt=t"), QStringLiteral("src/a.txt=a, moved onto the stick"),
                        QStringLiteral("other/o.txt=o"), QStringLiteral("NAS/dst/keep.txt=k on the stick")};
    for (int shot = 1; shot <= 5; ++shot)
        entries << QStringLiteral("src/shots/s%1.png=screenshot %1").arg(shot);
    return entries.join(QStringLiteral("; "));
}

} // namespace

void TestScenariosWaitsMeet::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosWaitsMeet::folderMadeAgain_data()
{
    // how: the stick ejected, or pulled with the moved names lost;
    // restart: the client starts again once the folder stands again.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("restart");
    for (const char *how : {"ejected", "pulled"}) {
        for (const bool restart : {false, true})
            QTest::addRow("%s%s", how, restart ? ", a restart" : "") << QString::fromLatin1(how) << restart;
    }
}

// The user moves a folder of screenshots onto the stick, which leaves
// before the next pass; then a screenshot tool makes the folder again at
// its old place with a new file.
void TestScenariosWaitsMeet::folderMadeAgain()
{
    QFETCH(QString, how);
    QFETCH(bool, restart);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a folder made again where a folder waits for a stick", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());

    QVERIFY(moveAcrossDrives(bench.localPath(kFolder), bench.localPath(kFolderThere)));
    QVERIFY(stick.leave(how));
    bench.engine().sync(false, true, true);
    QVERIFY(bench.makeLocal(kFolder + QStringLiteral("/new.png=a new screenshot")));
    if (restart) {
        bench.newEngine();
        QVERIFY(bench.initEngine());
    }
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("away, pass %1 with the folder made again (%2): ").arg(pass).arg(passText(engine));
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    }

    QVERIFY(stick.mountAgain());
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    const QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    // Moved as the stick holds them, or fetched back where they were; the
    // new folder's own file went up.
    const QString tree = how == QLatin1String("ejected") ? movedIn(syncedTree(), kFolder, kFolderThere) : syncedTree();
    QVERIFY2(bench.inSync(tree + QStringLiteral("; ") + kFolder + QStringLiteral("/new.png=a new screenshot")),
             qPrintable(context + bench.difference()));
}

void TestScenariosWaitsMeet::journalNotRead_data()
{
    // journal: what becomes of the journal of what waits while the client
    // is not running and the stick is away.
    QTest::addColumn<QString>("journal");
    for (const char *journal : {"kept", "cut", "emptied", "removed"})
        QTest::newRow(journal) << QString::fromLatin1(journal);
}

void TestScenariosWaitsMeet::journalNotRead()
{
    QFETCH(QString, journal);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a journal of what waits not read at a restart", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    QVERIFY(stick.leave(QStringLiteral("ejected")));
    bench.engine().sync(false, true, true);
    bench.newEngine();
    QFile file(driveWaitsJournal(bench));
    QVERIFY2(file.exists(), qPrintable(QStringLiteral("no journal at ") + file.fileName()));
    if (journal == QLatin1String("cut")) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
        file.close();
    } else if (journal == QLatin1String("emptied")) {
        QVERIFY(file.resize(0));
    } else if (journal == QLatin1String("removed")) {
        QVERIFY(file.remove());
    }
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("away, pass %1 after the restart (%2): ").arg(pass).arg(passText(engine));
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    }

    QVERIFY(stick.mountAgain());
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    QVERIFY2(bench.inSync(movedIn(syncedTree(), kFile, kFileThere)), qPrintable(context + bench.difference()));
    QCOMPARE(bench.api().pathOf(before.ids.value(kFile)), QLatin1Char('/') + kFileThere);
}

void TestScenariosWaitsMeet::twoSticksLeave_data()
{
    // on: the stick the file was moved onto, NAS or USB; first: the stick
    // that comes back first. Either stick is the first of the records for
    // one of the rows.
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("first");
    for (const char *on : {"NAS", "USB"}) {
        QTest::addRow("on %s, back first", on) << QString::fromLatin1(on) << QString::fromLatin1(on);
        const char *other = qstrcmp(on, "NAS") == 0 ? "USB" : "NAS";
        QTest::addRow("on %s, %s back first", on, other) << QString::fromLatin1(on) << QString::fromLatin1(other);
    }
}

// A hub pulled: two sticks leave together, a file moved onto one of them
// just before.
void TestScenariosWaitsMeet::twoSticksLeave()
{
    QFETCH(QString, on);
    QFETCH(QString, first);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick nas;
    Stick usb;
    QString why = nas.mount(bench, QStringLiteral("NAS"));
    if (why.isEmpty())
        why = usb.mount(bench, QStringLiteral("USB"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("two sticks that leave together", 180);
    const QString tree = syncedTree() + QStringLiteral("; USB/u.txt=u on the second stick");
    const QString failure = syncedOnce(bench, tree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(nas.flush() && usb.flush());
    const ServerFiles before = serverFiles(bench, tree);

    const QString there = on + QStringLiteral("/a.txt");
    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(there)));
    QVERIFY(nas.leave(QStringLiteral("ejected")) && usb.leave(QStringLiteral("ejected")));
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.sync(false, true, true);
    Stick &back = first == QLatin1String("NAS") ? nas : usb;
    Stick &later = first == QLatin1String("NAS") ? usb : nas;
    QVERIFY(back.mountAgain());
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("%1 back, pass %2 (%3): ").arg(first).arg(pass).arg(passText(engine));
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
        QVERIFY2(!QFile::exists(bench.localPath(kFile)), qPrintable(context + "fetched back while it is on a stick away"));
    }
    QVERIFY(later.mountAgain());
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("both back (%1): ").arg(passText(engine));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    QVERIFY2(bench.inSync(movedIn(tree, kFile, there)), qPrintable(context + bench.difference()));
    QCOMPARE(bench.api().pathOf(before.ids.value(kFile)), QLatin1Char('/') + there);
}

void TestScenariosWaitsMeet::serverChangesTheWaitingFile_data()
{
    // change: what the other device does to the file that waits; full:
    // the passes walk the server tree, else they replay the history.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("full");
    for (const char *change : {"renamed", "moved", "edited"}) {
        for (const bool full : {false, true})
            QTest::addRow("%s (%s)", change, full ? "full walk" : "history") << QString::fromLatin1(change) << full;
    }
}

// The file moved onto the stick waits for it; meanwhile the other device
// renames, moves or edits it. Nothing comes here while the stick is away;
// once it is back its copy is that item, moved where the stick has it (the
// newer version brought over the unchanged older copy, the other device's
// name taken).
void TestScenariosWaitsMeet::serverChangesTheWaitingFile()
{
    QFETCH(QString, change);
    QFETCH(bool, full);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the other device changes a file that waits for a stick", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QLatin1Char('/') + kFile);

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    QVERIFY(stick.leave(QStringLiteral("ejected")));
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.sync(false, true, true);

    QByteArray content = "a, moved onto the stick";
    if (change == QLatin1String("renamed")) {
        QVERIFY(api.renameItem(id, QStringLiteral("b.txt")));
    } else if (change == QLatin1String("moved")) {
        QVERIFY(api.moveItem(id, api.idOfPath(QStringLiteral("/other"))));
    } else {
        content = "a, edited on the other device";
        QVERIFY(api.changeFile(id, content));
    }
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(full, true, true);
        const QString context = QStringLiteral("away, pass %1 (%2): ").arg(pass).arg(passText(engine));
        QVERIFY2(api.hasItem(id), qPrintable(context + "deleted on the server"));
        for (const QString &path : {kFile, QStringLiteral("src/b.txt"), QStringLiteral("other/a.txt")})
            QVERIFY2(!QFile::exists(bench.localPath(path)), qPrintable(context + path + " fetched while the stick is away"));
    }

    QVERIFY(stick.mountAgain());
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    const QString there = change == QLatin1String("renamed") ? QStringLiteral("NAS/dst/b.txt") : kFileThere;
    QString expected = movedIn(syncedTree(), kFile, there);
    expected.replace(QStringLiteral("a, moved onto the stick"), QString::fromUtf8(content));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
    QCOMPARE(api.pathOf(id), QLatin1Char('/') + there);
}

void TestScenariosWaitsMeet::refusedFileAndAStick_data()
{
    QTest::addColumn<bool>("leaves");
    QTest::newRow("the stick leaves") << true;
    QTest::newRow("the stick stays") << false;
}

// A file the other device added was refused here for want of room (it was
// never on this disk); the stick leaves, and room is made: the file comes.
void TestScenariosWaitsMeet::refusedFileAndAStick()
{
    QFETCH(bool, leaves);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a refused file and a stick that leaves", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    bool room = false;
    // The computer's disk has room for small files only (the big one is 4 KiB).
    engine.downloadSpaceCheck = [&room](const QString &, qint64 bytes) {
        return room || bytes < FileSyncMgr::kFreeSpaceMargin + 1024;
    };
    SyncApiStandIn &api = bench.api();
    const QByteArray big(4096, 'b');
    api.addFile(api.idOfPath(QStringLiteral("/other")), QStringLiteral("big.bin"), big);
    engine.sync(false, true, true);
    QCOMPARE(engine.result.code, int(SyncCode::DiskFull));

    if (leaves)
        QVERIFY(stick.leave(QStringLiteral("ejected")));
    room = true;
    engine.sync(false, true, true);
    engine.sync(false, true, true);
    const QString context = QStringLiteral("room made (%1): ").arg(passText(engine));
    QVERIFY2(bench.localContent(QStringLiteral("other/big.bin")) == big, qPrintable(context + "the file did not come"));
    QCOMPARE(engine.result.code, leaves ? int(SyncCode::AccessError) : int(SyncCode::Ok));
}

namespace {

// The server's paths of the files that hold content, sorted.
QStringList serverPathsHolding(SyncBench &bench, const QByteArray &content)
{
    QStringList held;
    SyncApiStandIn &api = bench.api();
    for (const QString &path : api.paths()) {
        const SyncApiStandIn::Item item = api.item(api.idOfPath(path));
        if (!item.isDir && item.content == content)
            held << path;
    }
    return held;
}

} // namespace

void TestScenariosWaitsMeet::fileAtAWaitingName_data()
{
    // name: the new file's, in the folder made again; edited: the other
    // device edits the waiting file meanwhile; end: the stick comes back,
    // or is lost (its empty mount point removed).
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("end");
    for (const char *end : {"back", "lost"}) {
        for (const bool edited : {false, true}) {
            QTest::addRow("a waiting file's name%s, the stick %s", edited ? ", edited there" : "", end)
                << QStringLiteral("s1.png") << edited << QString::fromLatin1(end);
        }
    }
    // Controls: a name nothing waits at.
    QTest::addRow("another name, the stick back") << QStringLiteral("new.png") << false << QStringLiteral("back");
    QTest::addRow("another name, edited there, the stick back")
        << QStringLiteral("new.png") << true << QStringLiteral("back");
}

// The user moves a folder onto the stick and ejects it; a program makes the
// folder again with its default file, of the name of a file that waits. The
// new file is a file of its own: never the waiting item's next version, and
// never refused as one pass after pass. The waiting item keeps its id and
// bytes in the cloud, whether the stick comes back or is lost.
void TestScenariosWaitsMeet::fileAtAWaitingName()
{
    QFETCH(QString, name);
    QFETCH(bool, edited);
    QFETCH(QString, end);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a new file at the name of a file that waits for a stick", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    ServerFiles before = serverFiles(bench, syncedTree());
    SyncApiStandIn &api = bench.api();
    const QString waiting = kFolder + QStringLiteral("/s1.png");
    const QString waitingId = before.ids.value(waiting);

    QVERIFY(moveAcrossDrives(bench.localPath(kFolder), bench.localPath(kFolderThere)));
    QVERIFY(stick.leave(QStringLiteral("ejected")));
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.sync(false, true, true);
    if (edited) {
        const QByteArray theirs = "screenshot 1, edited on the other device";
        QVERIFY(api.changeFile(waitingId, theirs));
        before.contents.insert(waiting, theirs);
    }
    const QByteArray mine = "a new file of the program, not the moved one";
    QVERIFY(bench.makeLocal(kFolder + QLatin1Char('/') + name + QLatin1Char('=') + QString::fromUtf8(mine)));

    // The new file's own pass (a local change), then the passes that follow.
    for (int pass = 1; pass <= 3; ++pass) {
        engine.sync(false, true, pass > 1);
        const QString context = QStringLiteral("away, pass %1 with the new file (%2): ").arg(pass).arg(passText(engine));
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
        QVERIFY2(engine.result.code != SyncCode::ProtocolError, qPrintable(context + "ended as a service failure"));
    }
    const QStringList mineThere = serverPathsHolding(bench, mine);
    QVERIFY2(mineThere.size() == 1 && mineThere.first().startsWith(QLatin1Char('/') + kFolder + QLatin1Char('/')),
             qPrintable(QStringLiteral("the new file on the server at: ") + mineThere.join(QStringLiteral(", "))));
    QVERIFY2(api.idOfPath(mineThere.first()) != waitingId, "the new file went up as the waiting item");

    if (end == QLatin1String("back"))
        QVERIFY(stick.mountAgain());
    else
        QVERIFY(QDir().rmdir(bench.localPath(QStringLiteral("NAS"))));
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("the stick %1 (%2): ").arg(end, passText(engine));
    const QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    QVERIFY2(bench.inSync(), qPrintable(context + bench.difference()));
    // The waiting item is where the stick has it, or back where it was.
    const QString at = end == QLatin1String("back") ? kFolderThere + QStringLiteral("/s1.png") : waiting;
    QCOMPARE(api.pathOf(waitingId), QLatin1Char('/') + at);
    QCOMPARE(bench.localContent(at), before.contents.value(waiting));
    const QStringList mineNow = serverPathsHolding(bench, mine);
    QVERIFY2(mineNow == mineThere, qPrintable(context + QStringLiteral("the new file on the server at: ")
                                               + mineNow.join(QStringLiteral(", "))));
    QCOMPARE(bench.localContent(mineNow.first().mid(1)), mine);
}

TAVO_TEST_MAIN(TestScenariosWaitsMeet)
#include "tst_scenarios_waitsmeet.moc"
