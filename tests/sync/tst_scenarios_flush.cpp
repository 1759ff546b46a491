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

private:
    bool ownNamespace = false;
};

namespace {

const QString kMountOptions = QStringLiteral("commit=60");
const QString kSynced = QStringLiteral("keep.txt=our words; old/a.txt=a");
const QString kAfter = QStringLiteral("keep.txt=their words; old/a.txt=a; docs/new.txt=new words");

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

TAVO_TEST_MAIN(TestScenariosFlush)
#include "tst_scenarios_flush.moc"
