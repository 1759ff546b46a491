#include "support/innerdrive.h"
#include "support/stickfixture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>

#include <algorithm>

// A stick (an ext4 disk on a loop device, 60 s journal commit) mounted at
// NAS inside the sync folder. The user moves a file, or a folder of twenty
// photos, from the computer's disk onto it, and the stick leaves before
// the client's next pass sent the move: ejected, pulled before its cache
// reached it (the names lost, or kept with no bytes), or cut while the
// pass sends the moves. Nothing of it is deleted on the server while the
// stick is away, whatever passes and restarts come; once it is back, what
// it holds goes up as moves (the same items) and what it lost comes back
// from the server. And a missing file the server has moved is followed,
// never deleted; a file found where the server moved it is that file.
class TestScenariosStickLeaves : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stickLeavesBeforeTheNextPass_data();
    void stickLeavesBeforeTheNextPass();
    void stickCutAsTheMovesAreSent_data();
    void stickCutAsTheMovesAreSent();
    void killedAfterTheMovesWereAnswered_data();
    void killedAfterTheMovesWereAnswered();
    void missingFileTheServerMoved_data();
    void missingFileTheServerMoved();
    void changesWithTheStickAround_data();
    void changesWithTheStickAround();
    void removedMountPointEndsTheWait();
    void mountPointRenamedWhileAMoveWaits();

private:
    bool ownNamespace = false;
};

namespace {

const QString kFile = QStringLiteral("src/a.txt");
const QString kFileThere = QStringLiteral("NAS/dst/a.txt");
const QString kFolder = QStringLiteral("src/pack");
const QString kFolderThere = QStringLiteral("NAS/dst/pack");

// Every file's content is its own, so a move is told by it alone.
QString syncedTree()
{
    QStringList entries{QStringLiteral("top.txt=t"), QStringLiteral("src/a.txt=a, moved onto the stick"),
                        QStringLiteral("NAS/dst/keep.txt=k on the stick")};
    for (int photo = 1; photo <= 20; ++photo)
        entries << QStringLiteral("src/pack/p%1.jpg=photo %1 of the pack").arg(photo, 2, 10, QLatin1Char('0'));
    return entries.join(QStringLiteral("; "));
}

// The files of a tree (SyncBench's lines; a folder's ends with "/").
qsizetype filesIn(const QStringList &tree)
{
    return std::count_if(tree.cbegin(), tree.cend(), [](const QString &line) {
        return !line.endsWith(QLatin1Char('/'));
    });
}

// The synced tree without the entry at path.
QString treeWithout(const QString &path)
{
    QStringList kept;
    for (const QString &entry : syncedTree().split(QStringLiteral("; "))) {
        if (!entry.startsWith(path + QLatin1Char('=')))
            kept << entry;
    }
    return kept.join(QStringLiteral("; "));
}

} // namespace

void TestScenariosStickLeaves::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosStickLeaves::stickLeavesBeforeTheNextPass_data()
{
    // folder: the folder of twenty photos is moved, else the one file;
    // how: how the stick leaves (see Stick::leave); restart: the client
    // starts again between the passes while the stick is away.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("restart");
    for (const bool folder : {false, true}) {
        for (const char *how : {"ejected", "pulled, names lost", "pulled, names kept empty"}) {
            for (const bool restart : {false, true}) {
                QTest::addRow("%s, %s%s", folder ? "a folder of 20 files" : "a file", how,
                              restart ? ", a restart while away" : "")
                    << folder << QString::fromLatin1(how) << restart;
            }
        }
    }
}

void TestScenariosStickLeaves::stickLeavesBeforeTheNextPass()
{
    QFETCH(bool, folder);
    QFETCH(QString, how);
    QFETCH(bool, restart);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a move onto a stick that leaves before the next pass", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());

    const QString from = folder ? kFolder : kFile;
    const QString to = folder ? kFolderThere : kFileThere;
    QVERIFY(moveAcrossDrives(bench.localPath(from), bench.localPath(to)));
    QVERIFY(stick.leave(how, bench.localPath(to)));

    for (int pass = 1; pass <= 2; ++pass) {
        if (pass == 2 && restart) {
            bench.newEngine();
            QVERIFY(bench.initEngine());
        }
        SyncManager &engine = bench.engine();
        engine.sync(false, true, true);
        const QString context = QStringLiteral("away, pass %1 (%2): ").arg(pass).arg(passText(engine));
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
        SyncItem row;
        QVERIFY2(bench.row(QLatin1Char('/') + from, folder, row), qPrintable(context + "the moved entry's row went"));
    }

    QVERIFY(stick.mountAgain());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    const int passes = SyncBench::converge(engine);
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    const QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    if (how == QLatin1String("pulled, names lost")) {
        // Fetched back where they were.
        QVERIFY2(bench.inSync(syncedTree()), qPrintable(context + bench.difference()));
        return;
    }
    // What the stick holds (by name alone where the pull emptied it) went
    // up as the user's move.
    QVERIFY2(bench.inSync(movedIn(syncedTree(), from, to)), qPrintable(context + bench.difference()));
    const QString notMoved = notMovedAsTheSameItems(bench, before, from, to);
    QVERIFY2(notMoved.isEmpty(), qPrintable(context + QStringLiteral("not moved as the same items: ") + notMoved));
}

void TestScenariosStickLeaves::stickCutAsTheMovesAreSent_data()
{
    // folder: the folder of twenty photos, its moves flushed five at a
    // time (the first five go up, then the stick is cut), else the one
    // file; kill: the client is killed at that flush too (the rows of the
    // moves the server answered are never written), else the flush fails
    // and the pass goes on to its end; restart: the client starts again
    // between the passes while the stick is away (always after a kill).
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<bool>("restart");
    for (const bool folder : {false, true}) {
        QTest::addRow("%s, cut at the flush", folder ? "a folder of 20 files" : "a file") << folder << false << false;
        QTest::addRow("%s, cut at the flush, a restart while away", folder ? "a folder of 20 files" : "a file")
            << folder << false << true;
        QTest::addRow("%s, cut and killed at the flush", folder ? "a folder of 20 files" : "a file")
            << folder << true << true;
    }
}

void TestScenariosStickLeaves::stickCutAsTheMovesAreSent()
{
    QFETCH(bool, folder);
    QFETCH(bool, kill);
    QFETCH(bool, restart);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a stick cut as the moves onto it are sent", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());

    const QString from = folder ? kFolder : kFile;
    const QString to = folder ? kFolderThere : kFileThere;
    QVERIFY(moveAcrossDrives(bench.localPath(from), bench.localPath(to)));

    SyncManager &engine = bench.engine();
    engine.mostUnflushedLandings = 5;
    bool cutInFlush = false;
    engine.flushHook = [&]() {
        if (cutInFlush)
            return;
        cutInFlush = stick.cut();
        if (kill) {
            // As a killed run leaves it: the rows queued for the flush are
            // never written, and nothing more of the pass happens.
            engine.unflushedRows.clear();
            engine.stop();
        }
    };
    engine.sync(false, true, true);
    engine.flushHook = nullptr;
    QVERIFY2(cutInFlush, "the pass flushed nothing");
    QVERIFY(stick.unmount());
    QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("cut (%1): lost on the server: ").arg(passText(engine)) + lost));

    for (int pass = 1; pass <= 2; ++pass) {
        if (pass == 1 && (kill || restart)) {
            bench.newEngine();
            QVERIFY(bench.initEngine());
        }
        SyncManager &next = bench.engine();
        next.sync(false, true, true);
        const QString context = QStringLiteral("away, pass %1 (%2): ").arg(pass).arg(passText(next));
        lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    }

    // Back as the stick holds it: nothing of the move reached it.
    QVERIFY(stick.mountAgain());
    SyncManager &next = bench.engine();
    next.historyCatchUpWaitMs = 0;
    const int passes = SyncBench::converge(next);
    const QString context = QStringLiteral("back (%1): ").arg(passText(next));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(next)));
    lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    // Every file is here again, where the server has it, and only once.
    QVERIFY2(bench.inSync(), qPrintable(context + bench.difference()));
    const QStringList server = bench.serverTree();
    QVERIFY2(filesIn(server) == filesIn(SyncBench::describedTree(syncedTree())),
             qPrintable(context + QStringLiteral("files added on the server:\n") + server.join(QLatin1Char('\n'))));
}

void TestScenariosStickLeaves::killedAfterTheMovesWereAnswered_data()
{
    // folder: the folder of twenty photos, else the one file, moved onto
    // the stick (which stays); full: the passes after the restart walk the
    // server tree, else they replay the history.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("full");
    for (const bool folder : {false, true}) {
        for (const bool full : {false, true}) {
            QTest::addRow("%s (%s)", folder ? "a folder of 20 files" : "a file", full ? "full walk" : "history")
                << folder << full;
        }
    }
}

// The server answered the moves, and the client is killed before it wrote
// their rows (the files are on the stick). After the restart the files
// where the server moved them are the moved ones: no conflict copies, no
// second upload, the same items.
void TestScenariosStickLeaves::killedAfterTheMovesWereAnswered()
{
    QFETCH(bool, folder);
    QFETCH(bool, full);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a kill after the server answered the moves", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const ServerFiles before = serverFiles(bench, syncedTree());

    const QString from = folder ? kFolder : kFile;
    const QString to = folder ? kFolderThere : kFileThere;
    QVERIFY(moveAcrossDrives(bench.localPath(from), bench.localPath(to)));
    QVERIFY(stick.flush());
    SyncManager &engine = bench.engine();
    bool killed = false;
    engine.flushHook = [&]() {
        if (killed || engine.unflushedRows.isEmpty())
            return;
        killed = true;
        engine.unflushedRows.clear();
        engine.stop();
    };
    engine.sync(false, true, true);
    engine.flushHook = nullptr;
    QVERIFY2(killed, "the pass flushed nothing");

    bench.newEngine();
    QVERIFY(bench.initEngine());
    SyncManager &next = bench.engine();
    next.historyCatchUpWaitMs = 0;
    const int passes = SyncBench::converge(next, full);
    const QString context = QStringLiteral("after the restart (%1): ").arg(passText(next));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(movedIn(syncedTree(), from, to)), qPrintable(context + bench.difference()));
    const QString notMoved = notMovedAsTheSameItems(bench, before, from, to);
    QVERIFY2(notMoved.isEmpty(), qPrintable(context + QStringLiteral("not moved as the same items: ") + notMoved));
}

void TestScenariosStickLeaves::missingFileTheServerMoved_data()
{
    // how the server moved src/a.txt (another device): "moved" into dst,
    // "renamed" to b.txt; here: what the user did to the file meanwhile
    // ("deleted", or "moved the same way"); local: the pass is a local one
    // (no history), else it replays the history.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("here");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("expected");
    const QString rest = QStringLiteral("top.txt=t; dst/keep.txt=k; src/");
    for (const bool local : {true, false}) {
        const char *way = local ? "local pass" : "history";
        QTest::addRow("moved there, deleted here (%s)", way)
            << "moved" << "deleted" << local << rest + QStringLiteral("; dst/a.txt=a");
        QTest::addRow("renamed there, deleted here (%s)", way)
            << "renamed" << "deleted" << local << rest + QStringLiteral("; src/b.txt=a");
        QTest::addRow("moved there, moved the same way here (%s)", way)
            << "moved" << "moved the same way" << local << rest + QStringLiteral("; dst/a.txt=a");
    }
}

// A file missing here is the user's delete only where the server still has
// it at the row's place: one the other device moved is followed (fetched
// where it is now when no copy is here), never deleted on the server.
void TestScenariosStickLeaves::missingFileTheServerMoved()
{
    QFETCH(QString, how);
    QFETCH(QString, here);
    QFETCH(bool, local);
    QFETCH(QString, expected);

    SyncBench bench;
    Watchdog watchdog("a missing file the server moved", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("top.txt=t; src/a.txt=a; dst/keep.txt=k"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/src/a.txt"));

    if (how == QLatin1String("moved"))
        QVERIFY(api.moveItem(id, api.idOfPath(QStringLiteral("/dst"))));
    else
        QVERIFY(api.renameItem(id, QStringLiteral("b.txt")));
    if (here == QLatin1String("deleted"))
        QVERIFY(QFile::remove(bench.localPath(QStringLiteral("src/a.txt"))));
    else
        QVERIFY(QFile::rename(bench.localPath(QStringLiteral("src/a.txt")), bench.localPath(QStringLiteral("dst/a.txt"))));

    engine.sync(false, true, !local);
    const QString context = QStringLiteral("(%1): ").arg(passText(engine));
    QVERIFY2(api.hasItem(id), qPrintable(context + "deleted on the server"));
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(api.hasItem(id), qPrintable(context + "deleted on the server"));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
}

void TestScenariosStickLeaves::changesWithTheStickAround_data()
{
    // Controls: what the user does goes up as before. change: "delete" of
    // src/a.txt or "move" of it onto the stick; stick: "mounted" the
    // whole time, or "away since an earlier pass" (a pass found it away
    // before the change).
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("stick");
    QTest::addColumn<QString>("expected");
    const QString others = treeWithout(kFile);
    QTest::newRow("a delete with the stick mounted") << "delete" << "mounted" << others;
    QTest::newRow("a delete while the stick has been away since an earlier pass")
        << "delete" << "away since an earlier pass" << others;
    QTest::newRow("a move onto the stick while it is mounted")
        << "move" << "mounted" << movedIn(syncedTree(), kFile, kFileThere);
}

void TestScenariosStickLeaves::changesWithTheStickAround()
{
    QFETCH(QString, change);
    QFETCH(QString, stick);
    QFETCH(QString, expected);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick nas;
    const QString why = nas.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the user's changes with a stick inside", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const ServerFiles before = serverFiles(bench, syncedTree());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    const bool away = stick != QLatin1String("mounted");
    if (away) {
        QVERIFY(nas.flush() && nas.unmount());
        engine.sync(false, true, true);
    }
    if (change == QLatin1String("delete"))
        QVERIFY(QFile::remove(bench.localPath(kFile)));
    else
        QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    engine.sync(false, true, true);
    const QString context = QStringLiteral("(%1): ").arg(passText(engine));
    if (change == QLatin1String("delete")) {
        QVERIFY2(bench.api().idOfPath(QLatin1Char('/') + kFile).isEmpty(),
                 qPrintable(context + "the delete did not go to the server"));
    } else {
        const QString notMoved = notMovedAsTheSameItems(bench, before, kFile, kFileThere);
        QVERIFY2(notMoved.isEmpty(), qPrintable(context + QStringLiteral("not moved: ") + notMoved));
    }
    if (away)
        QVERIFY(nas.mountAgain());
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
}

// The user gives the stick up: its empty mount point removed while a move
// onto it waits. The wait ends with the drive's record, which takes nothing
// from the cloud: the stick's folder comes down as an ordinary folder, and
// the file that waited comes back where it was.
void TestScenariosStickLeaves::removedMountPointEndsTheWait()
{
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a stick's mount point removed while a move onto it waits", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    QVERIFY(stick.leave(QStringLiteral("ejected"), bench.localPath(kFileThere)));
    engine.sync(false, true, true);
    QString context = QStringLiteral("away (%1): ").arg(passText(engine));
    QVERIFY2(!bench.api().idOfPath(QLatin1Char('/') + kFile).isEmpty(), qPrintable(context + "deleted while away"));

    QVERIFY(QDir(bench.root()).rmdir(QStringLiteral("NAS")));
    const int passes = SyncBench::converge(engine);
    context = QStringLiteral("mount point removed (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(syncedTree()), qPrintable(context + bench.difference()));
}

// The stick's empty mount point renamed while a move onto it waits: the
// drive's record follows the folder, and so does the wait. Mounted at the
// new place, the move goes up as the same item.
void TestScenariosStickLeaves::mountPointRenamedWhileAMoveWaits()
{
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a stick's mount point renamed while a move onto it waits", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    QVERIFY(stick.leave(QStringLiteral("ejected"), bench.localPath(kFileThere)));
    engine.sync(false, true, true);
    QVERIFY(QDir(bench.root()).rename(QStringLiteral("NAS"), QStringLiteral("USB")));
    engine.sync(false, true, true);
    QString context = QStringLiteral("away, renamed (%1): ").arg(passText(engine));
    const QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));

    stick.disk.folder = bench.localPath(QStringLiteral("USB"));
    QVERIFY(stick.mountAgain());
    const int passes = SyncBench::converge(engine);
    context = QStringLiteral("mounted at the new place (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    const QString expected = movedIn(syncedTree(), kFile, kFileThere).replace(QStringLiteral("NAS/"), QStringLiteral("USB/"));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
    const QString notMoved = notMovedAsTheSameItems(bench, before, kFile, QStringLiteral("USB/dst/a.txt"));
    QVERIFY2(notMoved.isEmpty(), qPrintable(context + QStringLiteral("not moved as the same item: ") + notMoved));
}

TAVO_TEST_MAIN(TestScenariosStickLeaves)
#include "tst_scenarios_stickleaves.moc"
