#include "store/registeredfolder.h"
#include "support/innerdrive.h"
#include "support/loopdisk.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/syncmanager.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <sys/mount.h>

// Whole passes over a sync folder that is the top of a drive of its own (a
// loop-device ext4 mounted with a one-minute journal commit, so what a pass
// writes stays in memory well past the moment the drive is cut off). The
// drive is cut off as when it is pulled or the power goes, mounted again as
// the device then holds it, and the client starts again on the same
// database: nothing another device made is deleted or overwritten on the
// server, and its files come down.
//
// The window also rests on the system's writeback: pages dirty for less than
// /proc/sys/vm/dirty_expire_centisecs (30 s here) are not written on their
// own, and the cut comes a moment after the pass.
class TestScenariosFlush : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void driveCutOff_data();
    void driveCutOff();
    void serverChangeCutOff_data();
    void serverChangeCutOff();

private:
    // The sync folder on a fresh drive of its own at bench's root, mounted
    // until unmount goes; empty (the test skipped) where none can be made.
    QString mountDisk(SyncBench &bench, std::unique_ptr<LoopDisk> &disk);
    // Cuts the drive off (unless cut already), mounts it again as its
    // device holds it and starts a client on the same database; false when
    // any step failed.
    static bool cutAndRestart(SyncBench &bench, LoopDisk &disk, const QString &device, bool cutAlready);

    bool ownNamespace = false;
};

namespace {

const QString kMountOptions = QStringLiteral("commit=60");
const QString kSynced = QStringLiteral("keep.txt=our words; old/a.txt=a");
const QString kAfter = QStringLiteral("keep.txt=their words; old/a.txt=a; docs/new.txt=new words");

// Changes another device makes on the server, "verb:path[>to]" joined by
// ";": ren (to a new name), mv (into the folder to), rm, edit (new content).
bool changeServer(SyncBench &bench, const QString &changes)
{
    SyncApiStandIn &api = bench.api();
    for (const QString &change : changes.split(QLatin1Char(';'))) {
        const QString verb = change.section(QLatin1Char(':'), 0, 0);
        const QString rest = change.section(QLatin1Char(':'), 1);
        const QString id = api.idOfPath(QLatin1Char('/') + rest.section(QLatin1Char('>'), 0, 0));
        const QString to = rest.section(QLatin1Char('>'), 1);
        bool done = false;
        if (verb == QLatin1String("ren"))
            done = api.renameItem(id, to);
        else if (verb == QLatin1String("mv"))
            done = api.moveItem(id, api.idOfPath(QLatin1Char('/') + to));
        else if (verb == QLatin1String("rm"))
            done = api.removeItem(id);
        else if (verb == QLatin1String("edit"))
            done = api.changeFile(id, to.toUtf8());
        if (!done) {
            qWarning("server change failed: %s", qPrintable(change));
            return false;
        }
    }
    return true;
}

} // namespace

void TestScenariosFlush::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosFlush::driveCutOff_data()
{
    // full: the pass walks the server tree (else it replays the history);
    // cut: "after" the pass, a moment later; "landing" as the pass's last
    // download lands (the power goes: the client stops with the drive);
    // "flushed" after the pass with the drive flushed first (control).
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("cut");
    QTest::newRow("history replay, cut after the pass") << false << QStringLiteral("after");
    QTest::newRow("walk of the server tree, cut after the pass") << true << QStringLiteral("after");
    QTest::newRow("history replay, cut as the last download lands") << false << QStringLiteral("landing");
    QTest::newRow("walk of the server tree, cut as the last download lands") << true << QStringLiteral("landing");
    QTest::newRow("history replay, flushed, then cut (control)") << false << QStringLiteral("flushed");
}

// Another device adds docs/new.txt (in a new folder) and changes keep.txt;
// a pass fetches both, and the drive is cut off.
void TestScenariosFlush::driveCutOff()
{
    QFETCH(bool, full);
    QFETCH(QString, cut);

    SyncBench bench;
    const QString root = bench.root();
    static int made = 0;
    const QString images = TestEnvironment::instance()->makeFolder(QStringLiteral("cut-%1").arg(++made));
    LoopDisk disk(images + QStringLiteral("/disk.img"));
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    QString why;
    const QString device = disk.mountFresh(root, why, kMountOptions);
    if (device.isEmpty())
        QSKIP(qPrintable(why));
    const QByteArray mountPoint = QFile::encodeName(root);
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });

    QVERIFY(RegisteredFolder::record(root));
    QVERIFY(bench.makeBoth(kSynced));
    QVERIFY(LoopDisk::flush(root));   // the synced state is on the device
    QVERIFY(bench.makeServer(QStringLiteral("docs/new.txt=new words")));
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/keep.txt")), "their words"));
    const QStringList serverBefore = bench.serverTree();
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    Watchdog watchdog("a pass, the drive cut off, the passes after", 120);
    bool cutOff = false;
    if (cut == QLatin1String("landing")) {
        // The walk fetches the folder's files before its subfolders; the
        // history replay in the order of the changes.
        const QString last = bench.localPath(full ? QStringLiteral("docs/new.txt") : QStringLiteral("keep.txt"));
        engine.files.stepHook = [&, last](SyncFolderFiles::StepPoint point, const QString &path) {
            if (point != SyncFolderFiles::StepPoint::Landed || path != last || cutOff)
                return;
            cutOff = LoopDisk::cutOff(root);
            engine.stop();
        };
    }
    const bool passed = engine.sync(full, true, true);
    engine.files.stepHook = nullptr;
    if (cut == QLatin1String("landing")) {
        QVERIFY2(cutOff, "the last download never landed");
    } else {
        QVERIFY2(passed, qPrintable(passText(engine)));
        if (cut == QLatin1String("flushed"))
            QVERIFY(LoopDisk::flush(root));
        QVERIFY(LoopDisk::cutOff(root));
    }

    // The drive back as its device holds it; the client starts again.
    QVERIFY(::umount2(mountPoint.constData(), 0) == 0);
    QVERIFY(disk.mount(device, root, kMountOptions));
    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    const int passes = SyncBench::converge(next);
    const QStringList lost = SyncBench::linesGone(serverBefore, bench.serverTree());
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("deleted or overwritten on the server: ")
                                        + lost.join(QLatin1String(", "))));
    QVERIFY2(passes >= 0, qPrintable(SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(kAfter), qPrintable(bench.difference()));
}

QString TestScenariosFlush::mountDisk(SyncBench &bench, std::unique_ptr<LoopDisk> &disk)
{
    static int made = 0;
    const QString images = TestEnvironment::instance()->makeFolder(QStringLiteral("change-%1").arg(++made));
    disk = std::make_unique<LoopDisk>(images + QStringLiteral("/disk.img"));
    if (!ownNamespace)
        return QString();
    QString why;
    const QString device = disk->mountFresh(bench.root(), why, kMountOptions);
    if (device.isEmpty())
        qWarning("no loop disk: %s", qPrintable(why));
    return device;
}

bool TestScenariosFlush::cutAndRestart(SyncBench &bench, LoopDisk &disk, const QString &device, bool cutAlready)
{
    const QByteArray mountPoint = QFile::encodeName(bench.root());
    if ((!cutAlready && !LoopDisk::cutOff(bench.root())) || ::umount2(mountPoint.constData(), 0) != 0
        || !disk.mount(device, bench.root(), kMountOptions))
        return false;
    bench.newEngine();
    if (!bench.initEngine())
        return false;
    bench.engine().historyCatchUpWaitMs = 0;
    return true;
}

void TestScenariosFlush::serverChangeCutOff_data()
{
    // full: the pass walks the server tree (else it replays the history);
    // changes: what the other device does on the server (see changeServer);
    // local: a file saved here first (flushed), for the conflict copy;
    // cutAtUpload: the drive is cut off as the pass flushes before the
    // uploads that follow (that flush then fails), else a moment after the
    // pass.
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("cutAtUpload");
    const QString none;
    for (const bool full : {false, true}) {
        const char *route = full ? "walk of the server tree" : "history replay";
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s, cut after the pass", route, what) << full;
        };
        row("a file renamed") << QStringLiteral("ren:keep.txt>kept.txt") << none << false;
        row("a folder renamed") << QStringLiteral("ren:old>older") << none << false;
        row("a file moved into a folder") << QStringLiteral("mv:keep.txt>old") << none << false;
        row("a file deleted") << QStringLiteral("rm:keep.txt") << none << false;
        row("a folder deleted") << QStringLiteral("rm:old") << none << false;
        // Controls: what a pass fetched, and a conflict copy with it.
        row("a file fetched (control)") << QStringLiteral("edit:keep.txt>their words") << none << false;
        row("a conflict copy made (control)") << QStringLiteral("edit:keep.txt>their words")
                                             << QStringLiteral("keep.txt=my words") << false;
    }
    // The local walk removes the file, then the drive goes as the new file
    // beside it is about to go up: the flush before the upload fails, and
    // the row still names the file deleted on the server, as the device
    // holds it. (In a folder without subfolders, whose walks would flush
    // before.)
    QTest::newRow("history replay, a file deleted, cut at the flush before an upload after the removal")
        << false << QStringLiteral("rm:old/a.txt") << QStringLiteral("old/new.txt=mine") << true;
}

// Another device renames, moves or deletes what both sides hold; a pass
// applies it on disk and writes its rows, and the drive is cut off a moment
// later. The drive back as its device holds it, the client passes again:
// the change stays as the server has it (no rename back, nothing deleted
// sent up again as new), and nothing else on the server changes.
void TestScenariosFlush::serverChangeCutOff()
{
    QFETCH(bool, full);
    QFETCH(QString, changes);
    QFETCH(QString, local);
    QFETCH(bool, cutAtUpload);

    SyncBench bench;
    std::unique_ptr<LoopDisk> disk;
    const QString device = mountDisk(bench, disk);
    if (device.isEmpty())
        QSKIP("no mount namespace or loop disk here");
    const QByteArray mountPoint = QFile::encodeName(bench.root());
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });

    QVERIFY(RegisteredFolder::record(bench.root()));
    QVERIFY(bench.makeBoth(kSynced));
    if (!local.isEmpty())
        QVERIFY(bench.makeLocal(local));
    QVERIFY(LoopDisk::flush(bench.root()));   // the state before the pass is on the device
    QVERIFY(changeServer(bench, changes));
    QVERIFY(bench.initEngine());
    bench.engine().historyCatchUpWaitMs = 0;

    bool cut = false;
    if (cutAtUpload) {
        bench.engine().flushHook = [&cut, root = bench.root()]() {
            if (!cut)
                cut = LoopDisk::cutOff(root);
        };
    }

    Watchdog watchdog("a pass, the drive cut off, the passes after", 120);
    const bool passed = bench.engine().sync(full, true, true);
    bench.engine().flushHook = nullptr;
    const QStringList serverAfterPass = bench.serverTree();
    if (!cutAtUpload) {
        QVERIFY2(passed, qPrintable(passText(bench.engine())));
    } else {
        QVERIFY2(cut, "nothing was flushed");
        QVERIFY2(!passed, "a pass whose drive did not take its changes succeeded");
        QVERIFY2(bench.engine().result.code == SyncCode::AccessError && bench.engine().result.message == bench.root(),
                 qPrintable(QStringLiteral("the pass did not name the sync folder: ") + passText(bench.engine())));
        SyncItem row;
        QVERIFY2(bench.row(QStringLiteral("/old/a.txt"), false, row),
                 "the row was dropped for a removal its drive never took");
    }

    QVERIFY(cutAndRestart(bench, *disk, device, cut));
    SyncManager &next = bench.engine();
    const int passes = SyncBench::converge(next);
    if (cutAtUpload) {
        // The file the cut pass never sent goes up now; nothing else moves.
        QCOMPARE(SyncBench::linesGone(serverAfterPass, bench.serverTree()), QStringList());
        QVERIFY(bench.serverTree().contains(QStringLiteral("/old/new.txt 4 ") + SyncBench::sha1Hex("mine").left(8)));
    } else {
        QCOMPARE(bench.serverTree(), serverAfterPass);
    }
    QVERIFY2(passes >= 0, qPrintable(SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosFlush)
#include "tst_scenarios_flush.moc"
