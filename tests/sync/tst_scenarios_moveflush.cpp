#include "store/registeredfolder.h"
#include "support/innerdrive.h"
#include "support/loopdisk.h"
#include "support/mounteddisk.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdio>

#include <sys/mount.h>

// A move the user makes is on the device before its row says so. The user
// moves a file or a folder between the sync folder's disk and a drive
// mounted inside it (a copy onto the target and an unlink of the source,
// as every program moves across drives), or within one drive; a pass sends
// it to the server as a move, and the disk the entry now lies on is cut off
// (pulled, the power gone: its file system shut down without a flush),
// right after the pass or as the pass flushes. Mounted again, the client
// starts again on the same database: the server keeps the moved files
// (nothing deleted there for what the cut disk lost), and the files come
// back down where the server has them.
//
// Both disks are loop-device ext4 with a 60 s journal commit, so what the
// move left in memory is still only there when the cut comes.
class TestScenariosMoveFlush : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void movedThenCut_data();
    void movedThenCut();

private:
    bool ownNamespace = false;
};

namespace {

// Each side holds a folder to move things out of and one to move them
// into; every file's content is its own, so a move is told by it alone.
const QString kSynced = QStringLiteral(
    "top.txt=t; src/a.txt=a on the disk; src/pack/one.txt=one on the disk; src/pack/two.txt=two on the disk; "
    "dst/keep.txt=k on the disk; NAS/src/a.txt=a on the drive; NAS/src/pack/one.txt=one on the drive; "
    "NAS/src/pack/two.txt=two on the drive; NAS/dst/keep.txt=k on the drive");

// The tree description after moving entry (a path of kSynced, a folder's
// files with it) to its new place.
QString movedTree(const QString &from, const QString &to)
{
    QStringList moved;
    for (const QString &entry : kSynced.split(QStringLiteral("; "))) {
        if (entry.startsWith(from + QLatin1Char('=')) || entry.startsWith(from + QLatin1Char('/')))
            moved << to + entry.mid(from.size());
        else
            moved << entry;
    }
    return moved.join(QStringLiteral("; "));
}

} // namespace

void TestScenariosMoveFlush::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosMoveFlush::movedThenCut_data()
{
    // from, to: the entry the user moves and its new path (NAS/ is the
    // drive inside, anything else the sync folder's disk); the disk the
    // new path lies on is cut. cutAtFlush: cut as the pass flushes (the
    // flush fails, the pass ends naming that disk), else right after the
    // pass.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("cutAtFlush");
    // onDevice: the move was written to the device before the pass (as the
    // journal does within seconds), so the cut loses nothing of it.
    QTest::addColumn<bool>("onDevice");
    // keptEmpty: the device took the moved file's name but not its bytes
    // (written back apart before the cut): an empty file at the new place.
    QTest::addColumn<bool>("keptEmpty");
    const QString file = QStringLiteral("src/a.txt");
    const QString fileThere = QStringLiteral("dst/a.txt");
    const QString folder = QStringLiteral("src/pack");
    const QString folderThere = QStringLiteral("dst/pack");
    const QString drive = QStringLiteral("NAS/");
    for (const bool atFlush : {false, true}) {
        const char *when = atFlush ? "cut at the flush" : "cut after the pass";
        QTest::addRow("a file from the disk onto the drive inside, %s", when)
            << file << drive + fileThere << atFlush << false << false;
        QTest::addRow("a folder of two files from the disk onto the drive inside, %s", when)
            << folder << drive + folderThere << atFlush << false << false;
        QTest::addRow("a file from the drive inside onto the disk, %s", when)
            << drive + file << fileThere << atFlush << false << false;
        QTest::addRow("a folder of two files from the drive inside onto the disk, %s", when)
            << drive + folder << folderThere << atFlush << false << false;
        QTest::addRow("a file moved and renamed from the disk onto the drive inside, %s", when)
            << file << drive + QStringLiteral("dst/b.txt") << atFlush << false << false;
    }
    QTest::addRow("a file renamed on the drive inside, cut at the flush")
        << drive + file << drive + QStringLiteral("src/b.txt") << true << false << false;
    QTest::addRow("a file moved within the drive inside, cut after the pass")
        << drive + file << drive + fileThere << false << false << false;
    QTest::addRow("a folder moved within the drive inside, cut after the pass")
        << drive + folder << drive + folderThere << false << false << false;
    QTest::addRow("a file moved within the drive inside, on the device before the pass (control)")
        << drive + file << drive + fileThere << false << true << false;
    QTest::addRow("a folder from the disk onto the drive inside, on the device before the pass (control)")
        << folder << drive + folderThere << false << true << false;
    QTest::addRow("a file from the disk onto the drive inside, cut at the flush, its name kept empty")
        << file << drive + fileThere << true << false << true;
    QTest::addRow("a file from the drive inside onto the disk, cut at the flush, its name kept empty")
        << drive + file << fileThere << true << false << true;
}

void TestScenariosMoveFlush::movedThenCut()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, cutAtFlush);
    QFETCH(bool, onDevice);
    QFETCH(bool, keptEmpty);

    if (!ownNamespace)
        QSKIP("no mount namespace here");
    const auto onDrive = [](const QString &path) { return path.startsWith(QLatin1String("NAS/")); };
    const bool acrossDrives = onDrive(from) != onDrive(to);
    const bool driveCut = onDrive(to);

    SyncBench bench;
    const QString commit = QStringLiteral("commit=60");
    MountedDisk disk;
    QString why = disk.mount(bench.root(), commit);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    MountedDisk drive;
    why = drive.mount(bench.localPath(QStringLiteral("NAS")), commit);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(RegisteredFolder::record(bench.root()));
    const QString failure = syncedOnce(bench, kSynced);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(LoopDisk::flush(disk.folder) && LoopDisk::flush(drive.folder));

    // The user's move.
    const QString source = bench.localPath(from);
    const QString target = bench.localPath(to);
    if (acrossDrives)
        QVERIFY(moveAcrossDrives(source, target));
    else
        QVERIFY(std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0);
    if (onDevice)
        QVERIFY(LoopDisk::flush(disk.folder) && LoopDisk::flush(drive.folder));

    MountedDisk &cutDisk = driveCut ? drive : disk;
    SyncManager &engine = bench.engine();
    bool cutInFlush = false;
    if (cutAtFlush) {
        engine.flushHook = [&]() {
            if (cutInFlush)
                return;
            if (keptEmpty && !(QFile::resize(target, 0) && LoopDisk::flush(cutDisk.folder)))
                return;
            cutInFlush = LoopDisk::cutOff(cutDisk.folder);
        };
    }
    Watchdog watchdog("a pass that sends a move, the disk cut off, the passes after", 180);
    const bool passed = engine.sync(false, true, true);
    engine.flushHook = nullptr;
    const QString passEnd = passText(engine);
    const int passCode = engine.result.code;
    const QString passMessage = engine.result.message;
    const QStringList serverAfterPass = bench.serverTree();

    // Cut (unless the flush did) and mounted again as the device holds it;
    // the drive inside leaves before the sync folder's disk and comes back
    // after it.
    if (driveCut) {
        QVERIFY(drive.cutAndMountAgain(cutInFlush));
    } else {
        QVERIFY(cutInFlush || LoopDisk::cutOff(disk.folder));
        QVERIFY(::umount2(QFile::encodeName(drive.folder).constData(), 0) == 0);
        QVERIFY(disk.cutAndMountAgain(true));
        QVERIFY(drive.disk->mount(drive.device, drive.folder, drive.options));
    }
    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    const int passes = SyncBench::converge(next);
    // The folder moved away goes on the server too once it is empty there.
    QStringList lost = SyncBench::linesGone(serverAfterPass, bench.serverTree());
    lost.removeAll(QLatin1Char('/') + from + QLatin1Char('/'));
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("deleted on the server: ") + lost.join(QLatin1String(", "))));
    QVERIFY2(passes >= 0, qPrintable(SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(movedTree(from, to)), qPrintable(bench.difference()));

    if (!cutAtFlush) {
        QVERIFY2(passed, qPrintable(passEnd));
        return;
    }
    // The pass's flush failed: it ends naming the disk the move went to.
    QVERIFY2(cutInFlush, "the pass flushed nothing");
    QVERIFY2(!passed, "a pass whose flush failed succeeded");
    QVERIFY2(passCode == SyncCode::AccessError && passMessage == cutDisk.folder,
             qPrintable(QStringLiteral("the pass did not name the disk: ") + passEnd));
}

TAVO_TEST_MAIN(TestScenariosMoveFlush)
#include "tst_scenarios_moveflush.moc"
