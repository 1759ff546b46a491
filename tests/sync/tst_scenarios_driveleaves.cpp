#include "store/registeredmounts.h"
#include "support/innerdrive.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <optional>

// Whole passes over a sync folder with a drive inside it (a bind mount of
// a folder elsewhere at NAS, see support/innerdrive.h) while what the other
// device changed there waits: the drive leaves in the middle of the pass
// that writes it, or it is away and turns up where its folder moved to.
// Nothing lands in the bare folder left in its place, no row says synced for
// what did not land, nothing of the other device's work is deleted or
// overwritten on the server, and once the drive is back it all arrives.
class TestScenariosDriveLeaves : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void driveLeavesDuringAPass_data();
    void driveLeavesDuringAPass();
    void absentDriveChangedAndFolderRenamedHere_data();
    void absentDriveChangedAndFolderRenamedHere();
    void deleteOwedWhileTheDriveIsAway_data();
    void deleteOwedWhileTheDriveIsAway();
    void passNamesWhatWentAndTheReturnEndsWell_data();
    void passNamesWhatWentAndTheReturnEndsWell();

private:
    bool ownNamespace = false;
};

namespace {

const QString kSynced = QStringLiteral("NAS/report.txt=report; NAS/sub/deep.txt=deep; top.txt=top");

// What stands in a folder, hidden names too.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

void TestScenariosDriveLeaves::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosDriveLeaves::driveLeavesDuringAPass_data()
{
    // changes: what the other device does, in order ("delete <path>", else
    // a file made or changed on the server), after the tree kSynced was
    // synced; leaveAt: the request at which the drive is unmounted (the
    // download of that path, or the history's fetch); full: the pass walks
    // the server tree, else it replays the history; expected: both trees
    // once the drive is back.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("leaveAt");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("expected");

    const QString kept = QStringLiteral("NAS/report.txt=report; NAS/sub/deep.txt=deep; top.txt=top; "
                                        "elsewhere.txt=fetched elsewhere");
    const struct {
        const char *name;
        const char *changes;
        const char *leaveAt;
        const char *added;
    } kRows[] = {
        {"one file", "NAS/a.txt=a", "NAS/a.txt", "NAS/a.txt=a"},
        {"two files", "NAS/a.txt=a|NAS/b.txt=b", "NAS/a.txt", "NAS/a.txt=a; NAS/b.txt=b"},
        {"a file and a folder with a file", "NAS/a.txt=a|NAS/D/d.txt=d", "NAS/a.txt", "NAS/a.txt=a; NAS/D/d.txt=d"},
        // Guard: the file that comes while the drive leaves lies elsewhere.
        {"a file elsewhere fetched as it leaves", "elsewhere.txt=fetched elsewhere|NAS/a.txt=a", "elsewhere.txt",
         "NAS/a.txt=a"},
    };
    for (const auto &row : kRows) {
        for (bool full : {false, true}) {
            QStringList changes = QString::fromLatin1(row.changes).split(QLatin1Char('|'));
            if (!changes.contains(QLatin1String("elsewhere.txt=fetched elsewhere")))
                changes.append(QStringLiteral("elsewhere.txt=fetched elsewhere"));
            QTest::addRow("%s, the drive leaves at its download (%s)", row.name, full ? "full walk" : "history")
                << changes << QString::fromLatin1(row.leaveAt) << full
                << kept + QStringLiteral("; ") + QString::fromLatin1(row.added);
        }
    }
    // The changed file is the first the pass fetches.
    for (bool full : {false, true}) {
        QTest::addRow("a changed file, the drive leaves at its download (%s)", full ? "full walk" : "history")
            << QStringList{QStringLiteral("NAS/report.txt=changed on the other device"),
                           QStringLiteral("elsewhere.txt=fetched elsewhere")}
            << "NAS/report.txt" << full
            << "NAS/report.txt=changed on the other device; NAS/sub/deep.txt=deep; top.txt=top; "
               "elsewhere.txt=fetched elsewhere";
    }
    // The other device's deletes, the drive leaving as the history that
    // holds them is fetched. With a synced row left on the drive, the local
    // walk's check before a server delete finds it gone too; with none, only
    // the check before the removal here does.
    QTest::newRow("the other device's delete, the drive leaves as the history comes")
        << QStringList{QStringLiteral("delete NAS/report.txt"), QStringLiteral("elsewhere.txt=fetched elsewhere")}
        << "history" << false << "NAS/sub/deep.txt=deep; top.txt=top; elsewhere.txt=fetched elsewhere";
    QTest::newRow("the other device deletes all on the drive, the drive leaves as the history comes")
        << QStringList{QStringLiteral("delete NAS/report.txt"), QStringLiteral("delete NAS/sub"),
                       QStringLiteral("elsewhere.txt=fetched elsewhere")}
        << "history" << false << "NAS/; top.txt=top; elsewhere.txt=fetched elsewhere";
}

// The drive is there when the pass starts and leaves at the request named
// (placed in the stand-in's handler, before it answers). From then on it is
// absent: what comes for it waits, the rest of the pass syncs on, and the
// pass names the drive. Back, the other device's work arrives on it.
void TestScenariosDriveLeaves::driveLeavesDuringAPass()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, leaveAt);
    QFETCH(bool, full);
    QFETCH(QString, expected);

    SyncBench bench;
    DriveAtNas nas(bench, QStringLiteral("bind"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes over a drive inside the sync folder that leaves during a pass", 120);
    const QString failure = syncedOnce(bench, kSynced);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    engine.transferInactivityLimitMs = 5000;
    SyncApiStandIn &api = bench.api();

    for (const QString &change : std::as_const(changes)) {
        if (change.startsWith(QLatin1String("delete ")))
            QVERIFY2(api.removeItem(api.idOfPath(QLatin1Char('/') + change.mid(7))), qPrintable(change));
        else
            QVERIFY2(bench.makeServer(change), qPrintable(change));
    }
    const QStringList serverBefore = bench.serverTree();

    std::atomic_bool left{false};
    const auto leave = [&](const StandInRequest &) {
        if (!left)
            left = nas.unmount();
        return std::optional<StandInReply>();
    };
    if (leaveAt == QLatin1String("history")) {
        api.intercept("*", QStringLiteral("/disk/api/1/history*"), leave);
    } else {
        const QString id = api.idOfPath(QLatin1Char('/') + leaveAt);
        QVERIFY2(!id.isEmpty(), qPrintable(leaveAt));
        api.intercept("*", QStringLiteral("/file/d/*"), leave, 1, id);
    }

    engine.sync(full, true, true);
    QString context = QStringLiteral("the drive left (%1): ").arg(passText(engine));
    QVERIFY2(left, qPrintable(context + "the pass never asked for " + leaveAt));
    const QStringList gone = SyncBench::linesGone(serverBefore, bench.serverTree());
    QVERIFY2(gone.isEmpty(), qPrintable(context + QStringLiteral("gone from the server: ") + gone.join(QLatin1String(", "))));
    const QStringList inItsPlace = entriesOf(bench.localPath(QStringLiteral("NAS")));
    QVERIFY2(inItsPlace.isEmpty(),
             qPrintable(context + QStringLiteral("written into the folder in the drive's place: ")
                        + inItsPlace.join(QLatin1String(", "))));
    QVERIFY2(bench.localContent(QStringLiteral("elsewhere.txt")) == "fetched elsewhere",
             qPrintable(context + "the rest did not sync on"));
    QVERIFY2(engine.result.code == SyncCode::AccessError && engine.result.message == bench.localPath(QStringLiteral("NAS")),
             qPrintable(context + "the drive was not named absent"));
    SyncItem row;
    QVERIFY2(bench.row(QStringLiteral("/NAS/sub/deep.txt"), false, row), qPrintable(context + "the drive's rows went"));

    // Back: nothing of the other device's is deleted or overwritten on the
    // server, and its files and edit come down onto the drive.
    QVERIFY(nas.mount(true));
    const int passes = SyncBench::converge(engine, full);
    context = QStringLiteral("back (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 1);
}

void TestScenariosDriveLeaves::absentDriveChangedAndFolderRenamedHere_data()
{
    // passAway: a pass runs while the drive is away at the new place too
    // (it finds the folder moved first), else the drive is mounted there
    // before the next pass; full: the passes walk the server tree, else they
    // replay the history.
    QTest::addColumn<bool>("passAway");
    QTest::addColumn<bool>("full");
    for (bool passAway : {false, true}) {
        for (bool full : {false, true}) {
            QTest::addRow("%s (%s)", passAway ? "a pass before it is mounted there" : "mounted there before a pass",
                          full ? "full walk" : "history")
                << passAway << full;
        }
    }
}

// The other device changes a file on a drive that is away and adds one
// there; the folder holding the mount point is renamed here, and the drive
// is mounted at the new place. The edit and the new file arrive (the edit
// at the new place), none is taken for synced before, and nothing of the
// other device's work is lost.
void TestScenariosDriveLeaves::absentDriveChangedAndFolderRenamedHere()
{
    QFETCH(bool, passAway);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, QStringLiteral("bind"), QStringLiteral("P/NAS"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes over a drive changed elsewhere while it was away", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("P/NAS/report.txt=report; P/NAS/sub/deep.txt=deep; "
                                                             "P/note.txt=note; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QString reportId = api.idOfPath(QStringLiteral("/P/NAS/report.txt"));

    QVERIFY(nas.unmount());
    QVERIFY(bench.makeServer(QStringLiteral("P/NAS/report.txt=changed on the other device; P/NAS/new.txt=new there")));
    engine.sync(full, true, true);
    QString context = QStringLiteral("away (%1): ").arg(passText(engine));
    QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "the drive was not named absent"));
    QVERIFY2(entriesOf(bench.localPath(QStringLiteral("P/NAS"))).isEmpty(),
             qPrintable(context + "written into the folder in the drive's place"));

    QVERIFY(QDir(bench.root()).rename(QStringLiteral("P"), QStringLiteral("P2")));
    if (passAway) {
        engine.sync(full, true, true);
        context = QStringLiteral("away at the new place (%1): ").arg(passText(engine));
        QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "the drive was not named absent"));
    }
    nas.placeAt(bench.localPath(QStringLiteral("P2/NAS")));
    QVERIFY(nas.mount(true));
    const int passes = SyncBench::converge(engine, full);
    context = QStringLiteral("mounted at the new place (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(context + bench.difference()));
    QVERIFY2(bench.localContent(QStringLiteral("P2/NAS/report.txt")) == "changed on the other device",
             qPrintable(context + QStringLiteral("the edit did not arrive:\n") + bench.localTree().join(QLatin1Char('\n'))));
    QVERIFY2(api.idOfPath(QStringLiteral("/P2/NAS/report.txt")) == reportId,
             qPrintable(context + "the changed file went up again as a new item"));
    // The new file comes where the server holds it.
    const QStringList local = bench.localTree();
    QVERIFY2(std::any_of(local.cbegin(), local.cend(),
                         [](const QString &line) { return line.contains(QLatin1String("/NAS/new.txt ")); }),
             qPrintable(context + QStringLiteral("the new file did not arrive:\n") + local.join(QLatin1Char('\n'))));
    const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(bench.root());
    QVERIFY2(recorded.size() == 1 && recorded.first().folder == QLatin1String("P2/NAS"),
             qPrintable(context + "the drive's record did not follow"));
}

void TestScenariosDriveLeaves::deleteOwedWhileTheDriveIsAway_data()
{
    // awayPasses: passes run while the drive is away, after the one it left
    // in; full: the passes walk the server tree, else they replay the
    // history.
    QTest::addColumn<int>("awayPasses");
    QTest::addColumn<bool>("full");
    for (int awayPasses : {1, 2}) {
        for (bool full : {false, true}) {
            QTest::addRow("%d pass%s away (%s)", awayPasses, awayPasses == 1 ? "" : "es",
                          full ? "full walk" : "history")
                << awayPasses << full;
        }
    }
}

// The other device deletes a file on the drive and adds one elsewhere; the
// pass marks the delete, then the drive leaves at the download elsewhere,
// before the file on it was removed. The delete stays owed through the
// passes while the drive is away, and once it is back the file is removed
// there: nothing goes up again as new.
void TestScenariosDriveLeaves::deleteOwedWhileTheDriveIsAway()
{
    QFETCH(int, awayPasses);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, QStringLiteral("bind"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("a delete owed on a drive inside while it is away", 120);
    const QString failure = syncedOnce(bench, kSynced + QStringLiteral("; NAS/n1.txt=deleted elsewhere"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    engine.transferInactivityLimitMs = 5000;
    SyncApiStandIn &api = bench.api();

    QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/NAS/n1.txt"))));
    // Elsewhere, and walked after the drive's folder.
    QVERIFY(bench.makeServer(QStringLiteral("Z/z.txt=fetched elsewhere")));
    std::atomic_bool left{false};
    api.intercept(
        "*", QStringLiteral("/file/d/*"),
        [&](const StandInRequest &) {
            if (!left)
                left = nas.unmount();
            return std::optional<StandInReply>();
        },
        1, api.idOfPath(QStringLiteral("/Z/z.txt")));
    engine.sync(full, true, true);
    QString context = QStringLiteral("the drive left (%1): ").arg(passText(engine));
    QVERIFY2(left, qPrintable(context + "the pass never fetched Z/z.txt"));
    QVERIFY2(bench.localContent(QStringLiteral("Z/z.txt")) == "fetched elsewhere",
             qPrintable(context + "the rest did not sync on"));

    for (int pass = 1; pass <= awayPasses; ++pass) {
        engine.sync(full, true, true);
        context = QStringLiteral("away, pass %1 (%2): ").arg(pass).arg(passText(engine));
        QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "the drive was not named absent"));
        SyncItem row;
        QVERIFY2(bench.row(QStringLiteral("/NAS/n1.txt"), false, row),
                 qPrintable(context + "the row of the delete owed on the drive went"));
    }

    QVERIFY(nas.mount(true));
    const int passes = SyncBench::converge(engine, full);
    context = QStringLiteral("back (%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(api.idOfPath(QStringLiteral("/NAS/n1.txt")).isEmpty(),
             qPrintable(context + "the file deleted elsewhere went up again"));
    QVERIFY2(bench.inSync(kSynced + QStringLiteral("; Z/z.txt=fetched elsewhere")), qPrintable(context + bench.difference()));
}

void TestScenariosDriveLeaves::passNamesWhatWentAndTheReturnEndsWell_data()
{
    // what: how the drive goes ("leaves at the upload" of a file made on
    // it, "leaves at a download" of a file for it, "away between passes")
    // or a folder is covered ("covered": a folder bound over M, which holds
    // synced files); full: the passes walk the server tree, else they
    // replay the history.
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("full");
    for (const char *what : {"leaves at the upload", "leaves at a download", "away between passes", "covered"}) {
        for (bool full : {false, true})
            QTest::addRow("%s (%s)", what, full ? "full walk" : "history") << QString::fromLatin1(what) << full;
    }
}

// The pass a drive left in names the drive's folder (the tray's line and
// the scheduler read it), never a file sent from it as though it were in
// use; and the first pass that finds the drive back, or the covering mount
// gone, ends well.
void TestScenariosDriveLeaves::passNamesWhatWentAndTheReturnEndsWell()
{
    QFETCH(QString, what);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, QStringLiteral("bind"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("the pass a drive went in, and the one after its return", 120);
    const QString failure = syncedOnce(bench, kSynced + QStringLiteral("; M/m.txt=m"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    engine.transferInactivityLimitMs = 5000;
    SyncApiStandIn &api = bench.api();

    std::atomic_bool left{false};
    const auto leave = [&](const StandInRequest &) {
        if (!left)
            left = nas.unmount();
        return std::optional<StandInReply>();
    };
    std::optional<BoundFolderM> cover;
    QString named = bench.localPath(QStringLiteral("NAS"));
    if (what == QLatin1String("leaves at the upload")) {
        QVERIFY(bench.makeLocal(QStringLiteral("NAS/made-here.txt=made here")));
        api.intercept("POST", QStringLiteral("/file/u/*"), leave);
    } else if (what == QLatin1String("leaves at a download")) {
        QVERIFY(bench.makeServer(QStringLiteral("NAS/a.txt=a")));
        api.intercept("*", QStringLiteral("/file/d/*"), leave, 1, api.idOfPath(QStringLiteral("/NAS/a.txt")));
    } else if (what == QLatin1String("away between passes")) {
        left = nas.unmount();
    } else {
        cover.emplace(bench);
        if (!cover->failure.isEmpty())
            QSKIP(qPrintable(cover->failure));
        left = true;
        named = bench.localPath(QStringLiteral("M"));
    }
    engine.sync(full, true, true);
    QString context = QStringLiteral("%1 (%2): ").arg(what, passText(engine));
    QVERIFY2(left, qPrintable(context + "the drive never left"));
    QVERIFY2(engine.result.code == SyncCode::AccessError && engine.result.message == named,
             qPrintable(context + "the pass did not name " + named));

    if (cover)
        cover.reset();
    else
        QVERIFY(nas.mount(true));
    engine.sync(full, true, true);
    context = QStringLiteral("back (%1): ").arg(passText(engine));
    QVERIFY2(engine.result.code == SyncCode::Ok, qPrintable(context + "the first pass after the return did not end well"));
    QVERIFY(SyncBench::converge(engine, full) >= 0);
    QVERIFY2(bench.inSync(), qPrintable(context + bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosDriveLeaves)
#include "tst_scenarios_driveleaves.moc"
