#include "store/registeredmounts.h"
#include "support/innerdrive.h"
#include "support/loopdisk.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <optional>

#include <sys/mount.h>

// Whole passes over a sync folder that holds a mount: M is a bind mount of
// a folder elsewhere, synced like any folder. A server move across its edge
// cannot be one local rename (the kernel answers EXDEV), and its mount point
// cannot be removed (EBUSY): the item comes down at its new place or stays
// where it is, no pass fails for it, the mount point stays, and the other
// items of the pass go on (a new local file reaches the server).
//
// The drives are those of support/innerdrive.h.
class TestScenariosMounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void serverChangeAcrossMount_data();
    void serverChangeAcrossMount();
    void failedDownloadAcrossMount_data();
    void failedDownloadAcrossMount();
    void driveAbsent_data();
    void driveAbsent();
    void driveUnmountedDuringPass_data();
    void driveUnmountedDuringPass();
    void mountPointRemoved_data();
    void mountPointRemoved();
    void nestedDrivesAway_data();
    void nestedDrivesAway();
    void absentDriveFolderMoved_data();
    void absentDriveFolderMoved();
    void absentDriveFolderDeleted_data();
    void absentDriveFolderDeleted();
    void copyOfAbsentDriveFile_data();
    void copyOfAbsentDriveFile();

private:
    bool ownNamespace = false;
};

void TestScenariosMounts::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosMounts::serverChangeAcrossMount_data()
{
    // synced: on both sides before the pass (M/ is the mount's folder);
    // edit: a local change made then; change: what the server does; expected: the trees after the passes,
    // the local tree first, then the server's (the new local file is in
    // neither: it is checked apart); full: the first pass walks the server
    // tree (else it replays the history).
    QTest::addColumn<QString>("synced");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("full");

    const struct {
        const char *name;
        const char *synced;
        const char *edit;
        const char *change;
        const char *local;
        const char *server;
    } kChanges[] = {
        // A file comes down at its new place; its synced copy goes.
        {"a file moved out of the mount", "M/inner.txt=inner; top.txt=top", "", "move M/inner.txt /",
         "M/; inner.txt=inner; top.txt=top", "M/; inner.txt=inner; top.txt=top"},
        {"a file moved into the mount", "M/inner.txt=inner; top.txt=top", "", "move top.txt /M",
         "M/; M/inner.txt=inner; M/top.txt=top", "M/; M/inner.txt=inner; M/top.txt=top"},
        // So does a folder, file by file.
        {"a folder moved into the mount", "M/inner.txt=inner; D/d.txt=d", "", "move D /M",
         "M/; M/inner.txt=inner; M/D/; M/D/d.txt=d", "M/; M/inner.txt=inner; M/D/; M/D/d.txt=d"},
        {"a folder moved out of the mount", "M/E/e.txt=e; top.txt=top", "", "move M/E /",
         "M/; E/; E/e.txt=e; top.txt=top", "M/; E/; E/e.txt=e; top.txt=top"},
        // A copy changed here stays where it is and goes up from there.
        {"a changed file moved out of the mount", "M/inner.txt=inner; top.txt=top", "M/inner.txt=changed here",
         "move M/inner.txt /", "M/; M/inner.txt=changed here; inner.txt=inner; top.txt=top",
         "M/; M/inner.txt=changed here; inner.txt=inner; top.txt=top"},
        {"a folder with a changed file moved into the mount", "M/inner.txt=inner; D/d.txt=d; D/e.txt=e",
         "D/d.txt=changed here", "move D /M", "M/; M/inner.txt=inner; M/D/; M/D/d.txt=d; M/D/e.txt=e; D/; D/d.txt=changed here",
         "M/; M/inner.txt=inner; M/D/; M/D/d.txt=d; M/D/e.txt=e; D/; D/d.txt=changed here"},
        // The mount's files go; the mount point stays, and as a folder the
        // server does not know, it goes up again, empty.
        {"the mount's folder deleted on the server", "M/inner.txt=inner; top.txt=top", "", "delete M",
         "M/; top.txt=top", "M/; top.txt=top"},
    };
    for (const auto &change : kChanges) {
        for (bool full : {false, true}) {
            QTest::addRow("%s (%s)", change.name, full ? "full walk" : "history")
                << QString::fromLatin1(change.synced) << QString::fromLatin1(change.edit)
                << QString::fromLatin1(change.change)
                << QString::fromLatin1(change.local) << QString::fromLatin1(change.server) << full;
        }
    }
}

void TestScenariosMounts::serverChangeAcrossMount()
{
    QFETCH(QString, synced);
    QFETCH(QString, edit);
    QFETCH(QString, change);
    QFETCH(QString, local);
    QFETCH(QString, server);
    QFETCH(bool, full);

    SyncBench bench;
    const BoundFolderM mount(bench);
    if (!mount.failure.isEmpty())
        QSKIP(qPrintable(mount.failure));
    QVERIFY(isMountPoint(bench.localPath(QStringLiteral("M"))));

    QVERIFY(bench.makeBoth(synced));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;
    // A first pass records the drive at M as the folder's own; a local edit
    // on a drive no record names would make it one mounted over synced
    // files.
    QVERIFY2(engine.sync(false, true, true), qPrintable(QStringLiteral("first pass: ") + passText(engine)));
    if (!edit.isEmpty())
        QVERIFY(bench.makeLocal(edit));

    SyncApiStandIn &api = bench.api();
    const QStringList words = change.split(QLatin1Char(' '));
    const QString id = api.idOfPath(QLatin1Char('/') + words.at(1));
    QVERIFY2(!id.isEmpty(), qPrintable(words.at(1)));
    if (words.at(0) == QLatin1String("move"))
        QVERIFY(api.moveItem(id, words.at(2) == QLatin1String("/") ? api.rootId() : api.idOfPath(words.at(2))));
    else
        QVERIFY(api.removeItem(id));
    QVERIFY(bench.makeLocal(QStringLiteral("new.txt=made here")));

    Watchdog watchdog("passes over a mount in the sync folder", 120);
    for (int pass = 0; pass < 3; ++pass) {
        const bool ok = engine.sync(full || pass == 1, true, true);
        QVERIFY2(ok, qPrintable(QStringLiteral("pass %1 (%2)").arg(pass + 1).arg(passText(engine))));
    }
    const QString context = QStringLiteral("%1: ").arg(passText(engine));
    QVERIFY2(isMountPoint(bench.localPath(QStringLiteral("M"))), qPrintable(context + "the mount point went"));
    QVERIFY2(!api.idOfPath(QStringLiteral("/new.txt")).isEmpty(), qPrintable(context + "new.txt was not sent"));

    // new.txt is left out: that it went up is checked above.
    const auto withoutNew = [](QStringList tree) {
        tree.removeIf([](const QString &line) { return line.startsWith(QLatin1String("/new.txt ")); });
        return tree;
    };
    const QStringList localNow = withoutNew(bench.localTree());
    const QStringList serverNow = withoutNew(bench.serverTree());
    QVERIFY2(localNow == SyncBench::describedTree(local),
             qPrintable(context + QStringLiteral("local tree:\n") + localNow.join(QLatin1Char('\n'))));
    QVERIFY2(serverNow == SyncBench::describedTree(server),
             qPrintable(context + QStringLiteral("server tree:\n") + serverNow.join(QLatin1Char('\n'))));
}

void TestScenariosMounts::failedDownloadAcrossMount_data()
{
    // from, to: the server's move of a synced file across the mount's edge
    // (to a folder); failure: how the stand-in answers the first download
    // of the moved file; full: the passes walk the server tree, else the
    // first replays the history.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("full");

    const struct {
        const char *name;
        const char *from;
        const char *to;
    } kMoves[] = {
        {"a file moved out of the mount", "/M/inner.txt", "/"},
        {"a file moved into the mount", "/top.txt", "/M"},
    };
    for (const auto &move : kMoves) {
        for (const char *failure : {"status 500", "dropped connection"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s, download answered with %s (%s)", move.name, failure, full ? "full walk" : "history")
                    << QString::fromLatin1(move.from) << QString::fromLatin1(move.to) << QString::fromLatin1(failure)
                    << full;
            }
        }
    }
}

// The download that moves a file across the mount fails: the move stays
// owed (its row stays at the old place, with the old copy), the old copy is
// never sent up as a new file, and a later pass finishes the move.
void TestScenariosMounts::failedDownloadAcrossMount()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, failure);
    QFETCH(bool, full);

    SyncBench bench;
    const BoundFolderM mount(bench);
    if (!mount.failure.isEmpty())
        QSKIP(qPrintable(mount.failure));

    QVERIFY(bench.makeBoth(QStringLiteral("M/inner.txt=inner; top.txt=top")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;

    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(from);
    QVERIFY(!id.isEmpty());
    QVERIFY(api.moveItem(id, to == QLatin1String("/") ? api.rootId() : api.idOfPath(to)));
    const QString movedTo = (to == QLatin1String("/") ? QString() : to) + QLatin1Char('/') + from.section(QLatin1Char('/'), -1);
    if (failure == QLatin1String("status 500"))
        bench.failStatus(QStringLiteral("/file/d/*"), 500);
    else
        bench.dropConnection(QStringLiteral("/file/d/*"));

    const auto onServer = [&api](const QString &path) { return !api.idOfPath(path).isEmpty(); };
    Watchdog watchdog("passes over a failed download across a mount", 120);
    engine.sync(full, true, true);
    QString context = QStringLiteral("pass 1 (%1): ").arg(passText(engine));
    QVERIFY2(!onServer(from), qPrintable(context + QStringLiteral("the old copy went up again")));
    // Still owed (the old copy with its row), or finished by the walk the
    // failed replay asked for (the new copy with the row).
    SyncItem row;
    const bool owed = QFileInfo::exists(bench.localPath(from)) && bench.row(from, false, row) && row.id == id;
    const bool moved = QFileInfo::exists(bench.localPath(movedTo)) && bench.row(movedTo, false, row) && row.id == id;
    QVERIFY2(owed || moved, qPrintable(context + QStringLiteral("the move is neither owed nor done")));

    const int passes = SyncBench::converge(engine, full);
    context = QStringLiteral("after %1 more passes (%2): ").arg(passes).arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(!onServer(from), qPrintable(context + QStringLiteral("the old copy went up again")));
    QVERIFY2(onServer(movedTo), qPrintable(context + QStringLiteral("the moved file is gone")));
    QVERIFY2(isMountPoint(bench.localPath(QStringLiteral("M"))), qPrintable(context + "the mount point went"));
    const QString expected = QStringLiteral("M/; top.txt=top; M/inner.txt=inner").replace(from.mid(1), movedTo.mid(1));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
}

void TestScenariosMounts::driveAbsent_data()
{
    // drive: what is mounted at NAS (see DriveAtNas); how: at the passes
    // after the first, "unmounted" (a network share not up yet, a disk
    // unplugged: the bare mount point) or "another" drive there; full: the
    // passes walk the server tree, else they replay the history.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"loop", "bind"}) {
        for (const char *how : {"unmounted", "another"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive %s (%s)", drive, how, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(how) << full;
            }
        }
    }
}

// A drive inside the sync folder that is not there at a start (a fresh
// engine) is absent, not emptied: nothing below it is deleted on either
// side or sent from another drive, its rows stay, the rest syncs on, and
// the pass names the folder. Back, it syncs on, with what the server
// changed below it meanwhile (a file added, a file deleted).
void TestScenariosMounts::driveAbsent()
{
    QFETCH(QString, drive);
    QFETCH(QString, how);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, drive);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    const QString kTree = QStringLiteral("NAS/report.txt=report; NAS/sub/deep.txt=deep; top.txt=top");
    Watchdog watchdog("passes over a drive inside the sync folder that is absent", 120);
    const QString failure = syncedOnce(bench, kTree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QVERIFY(nas.unmount());
    if (how == QLatin1String("another")) {
        QVERIFY(nas.mount(false));
        QVERIFY(bench.makeLocal(QStringLiteral("NAS/another.txt=of another drive")));
    }
    QVERIFY(bench.makeLocal(QStringLiteral("new.txt=made here")));
    QVERIFY(bench.makeServer(QStringLiteral("NAS/later.txt=while the drive was away")));
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/NAS/report.txt"))));
    const QStringList serverBefore = bench.serverTree();
    SyncManager &engine = bench.newEngine();
    QVERIFY(bench.initEngine());
    engine.historyCatchUpWaitMs = 0;

    engine.sync(full, true, true);
    const QString context = QStringLiteral("absent (%1): ").arg(passText(engine));
    const QStringList gone = SyncBench::linesGone(serverBefore, bench.serverTree());
    QVERIFY2(gone.isEmpty(), qPrintable(context + QStringLiteral("gone from the server: ") + gone.join(QLatin1String(", "))));
    QVERIFY2(api.idOfPath(QStringLiteral("/NAS/another.txt")).isEmpty(), qPrintable(context + "another drive's file was sent"));
    QVERIFY2(!api.idOfPath(QStringLiteral("/new.txt")).isEmpty(), qPrintable(context + "the rest was not synced"));
    QVERIFY2(!QFileInfo::exists(bench.localPath(QStringLiteral("NAS/later.txt"))),
             qPrintable(context + "written into the folder in the drive's place"));
    SyncItem row;
    QVERIFY2(bench.row(QStringLiteral("/NAS/sub/deep.txt"), false, row), qPrintable(context + "the drive's rows went"));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.message, bench.localPath(QStringLiteral("NAS")));

    QVERIFY(nas.unmount());
    QVERIFY(nas.mount(true));
    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes >= 0, qPrintable(QStringLiteral("back: ") + SyncBench::convergeFailure(engine)));
    // What the server deleted meanwhile goes here too, never back up.
    QVERIFY2(bench.inSync(QStringLiteral("NAS/sub/deep.txt=deep; top.txt=top; new.txt=made here; "
                                         "NAS/later.txt=while the drive was away")),
             qPrintable(QStringLiteral("back (%1): ").arg(passText(engine)) + bench.difference()));
}

void TestScenariosMounts::driveUnmountedDuringPass_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("history") << false;
    QTest::newRow("full walk") << true;
}

// The drive inside goes while a pass runs (at its first request): the pass
// found it in place at its start, but a delete on the server for what it
// lacks goes out only while the drive still stands at its place.
void TestScenariosMounts::driveUnmountedDuringPass()
{
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, QStringLiteral("bind"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes over a drive inside the sync folder unmounted during a pass", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/report.txt=report; NAS/sub/deep.txt=deep; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    QVERIFY(bench.makeServer(QStringLiteral("top.txt=changed on the server")));
    const QStringList serverBefore = bench.serverTree();

    std::atomic_bool unmounted{false};
    bench.api().intercept("*", QStringLiteral("*"), [&](const StandInRequest &) {
        if (!unmounted)
            unmounted = nas.unmount();
        return std::optional<StandInReply>();
    });
    engine.sync(full, true, true);
    QVERIFY(unmounted);
    const QString context = QStringLiteral("(%1): ").arg(passText(engine));
    for (const QString &path : {QStringLiteral("/NAS/report.txt"), QStringLiteral("/NAS/sub/deep.txt")})
        QVERIFY2(!bench.api().idOfPath(path).isEmpty(), qPrintable(context + path + QStringLiteral(" deleted on the server")));
}

void TestScenariosMounts::mountPointRemoved_data()
{
    // folder: where the drive is mounted; tree: synced by the first pass;
    // owed: what the other device deletes on the server while the drive is
    // away, before the pass that finds it away (empty: nothing, and no such
    // pass); full: the passes walk the server tree, else they replay the
    // history; expected: both trees at the end.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("owed");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("expected");

    QTest::newRow("at the top") << "NAS" << "NAS/report.txt=report; top.txt=top" << "" << false
                                << "NAS/report.txt=report; top.txt=top";
    for (bool full : {false, true}) {
        QTest::addRow("below a folder the server deleted while the drive was away (%s)", full ? "full walk" : "history")
            << "P/NAS" << "P/NAS/report.txt=report; P/note.txt=note; top.txt=top" << "/P" << full << "top.txt=top";
    }
}

// The user unmounts the drive and removes its mount point folder: the
// drive's record goes, which takes nothing from the cloud (the drive's
// folder comes down as a folder of the computer's disk). What the server
// did around it while it was away and that waited for it is then settled
// by a walk of the server tree.
void TestScenariosMounts::mountPointRemoved()
{
    QFETCH(QString, folder);
    QFETCH(QString, tree);
    QFETCH(QString, owed);
    QFETCH(bool, full);
    QFETCH(QString, expected);

    SyncBench bench;
    DriveAtNas nas(bench, QStringLiteral("bind"), folder);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes after a drive's mount point was removed", 120);
    const QString failure = syncedOnce(bench, tree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 1);

    QVERIFY(nas.unmount());
    if (!owed.isEmpty()) {
        QVERIFY(bench.api().removeItem(bench.api().idOfPath(owed)));
        engine.sync(full, true, true);
        QVERIFY2(engine.result.code == SyncCode::AccessError,
                 qPrintable(QStringLiteral("away (%1): the drive was not named absent").arg(passText(engine))));
    }
    QVERIFY(QDir().rmdir(bench.localPath(folder)));
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
    QVERIFY(RegisteredMounts::recorded(bench.root()).isEmpty());
}

void TestScenariosMounts::nestedDrivesAway_data()
{
    // drive: the kind of both drives, the outer one at NAS (A), the inner
    // one at NAS/inner (B), a folder of A; steps: in order, "-A" and "-B"
    // unmount a drive, "+A" and "+B" mount it again, "pass" runs a pass
    // (one of them is away then); at the end both are back and the passes
    // run until nothing changes. full: the passes walk the server tree,
    // else they replay the history.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("full");

    const struct {
        const char *name;
        const char *steps;
    } kSteps[] = {
        {"both away for a pass, the outer one back first", "-B -A pass +A pass +B"},
        {"the inner one alone away", "-B pass +B"},
        {"both back before the next pass", "-B -A +A +B"},
        {"the outer one back before any pass", "-B -A +A pass +B"},
    };
    for (const char *drive : {"bind", "loop"}) {
        for (const auto &steps : kSteps) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drives, %s (%s)", drive, steps.name, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(steps.steps) << full;
            }
        }
    }
}

// A drive inside a drive inside the sync folder: while the outer one is
// away, the inner one is away too and its record stays; with the outer one
// back first, the inner one's mount point is an ordinary empty folder of
// the outer drive, and still nothing of the inner drive is deleted on the
// server. Back, it syncs on, with what the server added meanwhile.
void TestScenariosMounts::nestedDrivesAway()
{
    QFETCH(QString, drive);
    QFETCH(QString, steps);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas outer(bench, drive);
    if (!outer.failure.isEmpty())
        QSKIP(qPrintable(outer.failure));
    DriveAtNas inner(bench, drive, QStringLiteral("NAS/inner"));
    if (!inner.failure.isEmpty())
        QSKIP(qPrintable(inner.failure));
    Watchdog watchdog("passes over a drive inside a drive inside the sync folder", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/report.txt=report; NAS/inner/deep.txt=deep; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 2);
    SyncManager &engine = bench.engine();
    const QString deepId = bench.api().idOfPath(QStringLiteral("/NAS/inner/deep.txt"));
    QVERIFY(bench.makeServer(QStringLiteral("NAS/inner/later.txt=while away")));
    const QStringList serverBefore = bench.serverTree();

    for (const QString &step : steps.split(QLatin1Char(' '))) {
        DriveAtNas &which = step.endsWith(QLatin1Char('A')) ? outer : inner;
        if (step.startsWith(QLatin1Char('-'))) {
            QVERIFY2(which.unmount(), qPrintable(step));
            continue;
        }
        if (step.startsWith(QLatin1Char('+'))) {
            QVERIFY2(which.mount(true), qPrintable(step));
            continue;
        }
        engine.sync(full, true, true);
        const QString context = QStringLiteral("%1 (%2): ").arg(step, passText(engine));
        const QStringList gone = SyncBench::linesGone(serverBefore, bench.serverTree());
        QVERIFY2(gone.isEmpty(), qPrintable(context + QStringLiteral("gone from the server: ") + gone.join(QLatin1String(", "))));
        QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "no drive named absent"));
        SyncItem row;
        QVERIFY2(bench.row(QStringLiteral("/NAS/inner/deep.txt"), false, row), qPrintable(context + "the inner drive's rows went"));
    }

    const int passes = SyncBench::converge(bench.engine(), full);
    const QString context = QStringLiteral("both back (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("NAS/report.txt=report; NAS/inner/deep.txt=deep; NAS/inner/later.txt=while away; "
                                         "top.txt=top")),
             qPrintable(context + bench.difference()));
    QVERIFY2(bench.api().idOfPath(QStringLiteral("/NAS/inner/deep.txt")) == deepId,
             qPrintable(context + "the inner drive's file went up again as a new item"));
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 2);
}

void TestScenariosMounts::absentDriveFolderMoved_data()
{
    // drive: what is mounted at P/NAS; where: who renames P to P2 while the
    // drive is not mounted (the other device on the server, or the user
    // here); full: the passes walk the server tree, else they replay the
    // history.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        for (const char *where : {"on the server", "here"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive, its folder's parent renamed %s (%s)", drive, where,
                              full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(where) << full;
            }
        }
    }
}

// The folder above an absent drive is renamed: the drive is expected at the
// new place (nothing of it is deleted on the server meanwhile), and once
// mounted there it syncs on; its files keep their server items.
void TestScenariosMounts::absentDriveFolderMoved()
{
    QFETCH(QString, drive);
    QFETCH(QString, where);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, drive, QStringLiteral("P/NAS"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes over a drive whose folder moved while it was away", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("P/NAS/report.txt=report; P/NAS/sub/deep.txt=deep; "
                                                             "P/note.txt=note; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QString reportId = api.idOfPath(QStringLiteral("/P/NAS/report.txt"));
    const QString deepId = api.idOfPath(QStringLiteral("/P/NAS/sub/deep.txt"));
    QVERIFY(!reportId.isEmpty() && !deepId.isEmpty());

    QVERIFY(nas.unmount());
    if (where == QLatin1String("here"))
        QVERIFY(QDir(bench.root()).rename(QStringLiteral("P"), QStringLiteral("P2")));
    else
        QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/P")), QStringLiteral("P2")));
    const auto onServer = [&api](const QString &relPath, const QString &id) {
        return api.idOfPath(QStringLiteral("/P") + relPath) == id || api.idOfPath(QStringLiteral("/P2") + relPath) == id;
    };

    engine.sync(full, true, true);
    QString context = QStringLiteral("away (%1): ").arg(passText(engine));
    QVERIFY2(onServer(QStringLiteral("/NAS/report.txt"), reportId) && onServer(QStringLiteral("/NAS/sub/deep.txt"), deepId),
             qPrintable(context + QStringLiteral("the drive's files left the server:\n")
                        + bench.serverTree().join(QLatin1Char('\n'))));
    QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "the drive was not named absent"));

    nas.placeAt(bench.localPath(QStringLiteral("P2/NAS")));
    QVERIFY(nas.mount(true));
    const int passes = SyncBench::converge(engine, full);
    context = QStringLiteral("mounted at the new place (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("P2/NAS/report.txt=report; P2/NAS/sub/deep.txt=deep; P2/note.txt=note; top.txt=top")),
             qPrintable(context + bench.difference()));
    QVERIFY2(api.idOfPath(QStringLiteral("/P2/NAS/report.txt")) == reportId
                 && api.idOfPath(QStringLiteral("/P2/NAS/sub/deep.txt")) == deepId,
             qPrintable(context + "the drive's files went up again as new items"));
    const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(bench.root());
    QVERIFY2(recorded.size() == 1 && recorded.first().folder == QLatin1String("P2/NAS"),
             qPrintable(context + "the drive's record did not follow"));
}

void TestScenariosMounts::absentDriveFolderDeleted_data()
{
    // drive: what is mounted at NAS; change: what the other device does on
    // the server while the drive is not mounted ("delete <path>", "move
    // <path> <folder>"); expected: both trees once the drive is back (its
    // mount point stays, and as a folder the server does not know any
    // more, it goes up again, empty; a drive whose folder moved is expected
    // at the new place, where it is mounted then); full: the passes walk
    // the server tree, else they replay the history.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("full");

    const struct {
        const char *name;
        const char *change;
        const char *expected;
    } kChanges[] = {
        {"the drive's folder deleted", "delete /NAS", "NAS/; D/; top.txt=top"},
        {"a folder on the drive deleted", "delete /NAS/sub", "NAS/report.txt=report; D/; top.txt=top"},
        {"a file on the drive deleted", "delete /NAS/report.txt", "NAS/sub/deep.txt=deep; D/; top.txt=top"},
        {"the drive's folder moved away", "move /NAS /D",
         "D/NAS/report.txt=report; D/NAS/sub/deep.txt=deep; top.txt=top"},
        {"a folder on the drive moved away", "move /NAS/sub /D",
         "NAS/report.txt=report; D/sub/deep.txt=deep; top.txt=top"},
    };
    for (const char *drive : {"bind", "loop"}) {
        for (const auto &change : kChanges) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive, %s on the server (%s)", drive, change.name, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(change.change)
                    << QString::fromLatin1(change.expected) << full;
            }
        }
    }
}

// What the other device deleted or moved away below an absent drive is
// owed, not undone: nothing is sent up for it while the drive is away, its
// rows stay, and once the drive is back the change is applied here;
// nothing of the drive goes up again as new.
void TestScenariosMounts::absentDriveFolderDeleted()
{
    QFETCH(QString, drive);
    QFETCH(QString, change);
    QFETCH(QString, expected);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, drive);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes over a drive whose folder the server deleted while it was away", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/report.txt=report; NAS/sub/deep.txt=deep; D/; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();

    QVERIFY(nas.unmount());
    const QStringList words = change.split(QLatin1Char(' '));
    const QString id = api.idOfPath(words.at(1));
    QVERIFY(!id.isEmpty());
    if (words.at(0) == QLatin1String("move"))
        QVERIFY(api.moveItem(id, api.idOfPath(words.at(2))));
    else
        QVERIFY(api.removeItem(id));
    const QStringList serverBefore = bench.serverTree();
    engine.sync(full, true, true);
    QString context = QStringLiteral("away (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "the drive was not named absent"));
    // The drive's folder moved: its record and row follow the server at
    // once (the drive away at the new place); anything else waits.
    const QString rowPath = change == QLatin1String("move /NAS /D") ? QStringLiteral("/D/NAS") : QStringLiteral("/NAS");
    SyncItem row;
    QVERIFY2(bench.row(rowPath, true, row), qPrintable(context + "the drive's folder row went"));

    QVERIFY(nas.mount(true));
    if (change == QLatin1String("move /NAS /D")) {
        // Back at the old place: the drive keeps its files (nothing moved
        // by download off it), and is away at its folder's new place.
        engine.sync(full, true, true);
        engine.sync(full, true, true);
        context = QStringLiteral("back at the old place (%1): ").arg(passText(engine));
        QVERIFY2(QFile::exists(bench.localPath(QStringLiteral("NAS/report.txt")))
                     && QFile::exists(bench.localPath(QStringLiteral("NAS/sub/deep.txt"))),
                 qPrintable(context + "the drive lost its files"));
        QVERIFY2(bench.serverTree() == serverBefore,
                 qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
        QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "the drive was not named away"));
        const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(bench.root());
        QVERIFY2(recorded.size() == 1 && recorded.first().folder == QLatin1String("D/NAS"),
                 qPrintable(context + "the drive's record did not follow its row"));
        QVERIFY(nas.unmount());
        nas.placeAt(bench.localPath(QStringLiteral("D/NAS")));
        QVERIFY(nas.mount(true));
    }
    const int passes = SyncBench::converge(engine, full);
    context = QStringLiteral("back (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
    QVERIFY2(isMountPoint(nas.mountPoint()), qPrintable(context + "the mount point went"));
}

void TestScenariosMounts::copyOfAbsentDriveFile_data()
{
    addDriveAndWayRows();
}

// A file of the content of one on an absent drive appears elsewhere (the
// user copied it before unplugging): it is a copy, never the drive's file
// moved away, so the drive's file stays on the server under its item.
void TestScenariosMounts::copyOfAbsentDriveFile()
{
    QFETCH(QString, drive);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, drive);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes over a copy of a file on an absent drive", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/report.txt=report; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    const QString reportId = bench.api().idOfPath(QStringLiteral("/NAS/report.txt"));

    QVERIFY(nas.unmount());
    QVERIFY(bench.makeLocal(QStringLiteral("copy.txt=report")));
    engine.sync(full, true, true);
    const QString context = QStringLiteral("away (%1): ").arg(passText(engine));
    QVERIFY2(bench.api().idOfPath(QStringLiteral("/NAS/report.txt")) == reportId,
             qPrintable(context + QStringLiteral("the drive's file left its place:\n")
                        + bench.serverTree().join(QLatin1Char('\n'))));
    QVERIFY2(!bench.api().idOfPath(QStringLiteral("/copy.txt")).isEmpty(), qPrintable(context + "the copy was not sent"));

    QVERIFY(nas.mount(true));
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("NAS/report.txt=report; copy.txt=report; top.txt=top")),
             qPrintable(QStringLiteral("back (%1): ").arg(passText(engine)) + bench.difference()));
    QCOMPARE(bench.api().idOfPath(QStringLiteral("/NAS/report.txt")), reportId);
}

TAVO_TEST_MAIN(TestScenariosMounts)
#include "tst_scenarios_mounts.moc"
