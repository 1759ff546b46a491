#include "platform/diskspace.h"
#include "service/filesyncmgr.h"
#include "store/registeredfolder.h"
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
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A missing file is the user's delete only where a row recorded bytes this
// device held. Files the engine never landed (a placeholder, a download cut
// when the drive went, one that does not fit on its drive) are fetched
// again and never deleted on the server.
//
// The pulled-drive cases run on a sync folder that is the top of a drive of
// its own (a loop-device ext4 with a one-minute journal commit, as in
// tst_scenarios_flush), cut off from the stand-in's handler of one download
// request: the file system shuts down without flushing, as when the drive
// is pulled, and is mounted again as its device then holds it.
class TestScenariosNotLanded : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void driveCutDuringFetch_data();
    void driveCutDuringFetch();
    void fileLargerThanTheInnerDrive_data();
    void fileLargerThanTheInnerDrive();
    void fileThatFitsByTheRule_data();
    void fileThatFitsByTheRule();
    void everyDriveShortIsNamed_data();
    void everyDriveShortIsNamed();

private:
    bool ownNamespace = false;
};

namespace {

const QString kMountOptions = QStringLiteral("commit=60");
constexpr qint64 kMiB = 1024 * 1024;

QString fileList(const QString &folder, int count)
{
    QStringList entries;
    for (int i = 1; i <= count; ++i)
        entries << QStringLiteral("%1/f%2.txt=words of file %2").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
    return entries.join(QStringLiteral("; "));
}

// Takes room on the drive mounted at folder until about free bytes are left,
// in a file under a name the client never syncs.
bool leaveFree(const QString &folder, qint64 free)
{
    const qint64 now = platform::freeBytesForUser(folder);
    if (now < free)
        return false;
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/~fill.bin")).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool taken = ::fallocate(fd, 0, 0, now - free) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return taken;
}

} // namespace

void TestScenariosNotLanded::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosNotLanded::driveCutDuringFetch_data()
{
    // folder: where the other device adds the files ("new": a folder of its
    // own, which the history replay makes and walks; "docs": a synced
    // folder, which a walk of the server tree walks); full: the passes walk
    // the server tree; batch: the landings a walk flushes at; cutAt: the
    // download request the drive is cut at (0: right after the pass, with
    // the drive flushed first).
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("cutAt");
    QTest::newRow("history fetch of a new folder of 8, cut at the 5th download") << "new" << false << 8 << 500 << 5;
    QTest::newRow("walk into a synced folder, 8 files, cut at the 5th download") << "docs" << true << 8 << 500 << 5;
    QTest::newRow("walk of 12 files, batches of 5, cut at the 4th download before the flush")
        << "docs" << true << 12 << 5 << 4;
    QTest::newRow("walk of 12 files, batches of 5, cut at the 7th download after the flush (control)")
        << "docs" << true << 12 << 5 << 7;
    QTest::newRow("walk into a synced folder, cut right after a pass that fetched and flushed (control)")
        << "docs" << true << 8 << 500 << 0;
}

// The other device adds files; the sync folder's drive is cut off while a
// pass fetches them. Once it is back, the client passes again: nothing is
// deleted on the server, and every file comes down.
void TestScenariosNotLanded::driveCutDuringFetch()
{
    QFETCH(QString, folder);
    QFETCH(bool, full);
    QFETCH(int, files);
    QFETCH(int, batch);
    QFETCH(int, cutAt);

    SyncBench bench;
    const QString root = bench.root();
    static int made = 0;
    const QString images = TestEnvironment::instance()->makeFolder(QStringLiteral("notlanded-%1").arg(++made));
    LoopDisk disk(images + QStringLiteral("/disk.img"));
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    QString why;
    const QString device = disk.mountFresh(root, why, kMountOptions);
    if (device.isEmpty())
        QSKIP(qPrintable(why));
    const QByteArray mountPoint = QFile::encodeName(root);
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });

    const QString synced = QStringLiteral("keep.txt=k; docs/old.txt=old");
    QVERIFY(RegisteredFolder::record(root));
    QVERIFY(bench.makeBoth(synced));
    QVERIFY(LoopDisk::flush(root));   // the synced state is on the device
    const QString added = fileList(folder, files);
    QVERIFY(bench.makeServer(added));
    const QStringList serverBefore = bench.serverTree();
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.mostUnflushedLandings = batch;

    Watchdog watchdog("a pass, the drive cut off, the passes after", 120);
    std::atomic<int> downloads{0};
    std::atomic<bool> cutOff{false};
    if (cutAt > 0) {
        bench.api().intercept(
            "GET", QStringLiteral("/file/d/*"),
            [&](const StandInRequest &) -> std::optional<StandInReply> {
                if (++downloads == cutAt)
                    cutOff = LoopDisk::cutOff(root);
                return std::nullopt;
            },
            -1);
    }
    const bool passed = engine.sync(full, true, true);
    bench.api().clearFailures();
    if (cutAt > 0) {
        QVERIFY2(cutOff, qPrintable(QStringLiteral("the drive was not cut (%1 downloads)").arg(downloads.load())));
    } else {
        QVERIFY2(passed, qPrintable(passText(engine)));
        QVERIFY(LoopDisk::flush(root));
        QVERIFY(LoopDisk::cutOff(root));
    }

    // The drive back as its device holds it; the client starts again.
    QVERIFY(::umount2(mountPoint.constData(), 0) == 0);
    QVERIFY(disk.mount(device, root, kMountOptions));
    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    next.mostUnflushedLandings = batch;
    const int passes = SyncBench::converge(next, full);
    const QStringList lost = SyncBench::linesGone(serverBefore, bench.serverTree());
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("deleted or overwritten on the server: ")
                                        + lost.join(QLatin1String(", "))));
    QVERIFY2(passes >= 0, qPrintable(SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(synced + QStringLiteral("; ") + added), qPrintable(bench.difference()));
}

void TestScenariosNotLanded::fileLargerThanTheInnerDrive_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("walk of the server tree") << true;
    QTest::newRow("history replay") << false;
}

// A drive inside the sync folder has less room than another device's new
// file and the free-space reserve: the download is refused before it
// starts, nothing is at the file's name, and the pass says so naming that
// drive. The user deletes whatever is at the name: nothing is deleted on
// the server. Once there is room, the file comes down.
void TestScenariosNotLanded::fileLargerThanTheInnerDrive()
{
    QFETCH(bool, full);
    SyncBench bench;
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    DriveAtNas nas(bench, QStringLiteral("loop"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/n1.txt=n1; keep.txt=k"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    engine.downloadSpaceCheck = nullptr;   // the drive's own answer

    // 40 MiB beyond the reserve; the file needs 100 MiB.
    QVERIFY(leaveFree(nas.mountPoint(), FileSyncMgr::kFreeSpaceMargin + 40 * kMiB));
    SyncApiStandIn &api = bench.api();
    const QString bigId = api.addFile(api.idOfPath(QStringLiteral("/NAS")), QStringLiteral("big.bin"),
                                      QByteArray(100 * kMiB, 'b'));
    const QString big = bench.localPath(QStringLiteral("NAS/big.bin"));

    Watchdog watchdog("passes onto a drive without room", 120);
    QVERIFY(!engine.sync(full, true, true));
    QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
    const QString named = engine.result.message;
    QVERIFY2(!QFileInfo::exists(big), "a part of the file is at its name");
    for (const StandInRequest &request : api.http().requests())
        QVERIFY2(!request.path.startsWith(QLatin1String("/file/d/")), "the download was started");

    // The user clears the name (there is nothing to clear), and the client
    // passes again.
    QFile::remove(big);
    QVERIFY(!engine.sync(full, true, true));
    QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
    QVERIFY2(api.hasItem(bigId), "the server's file was deleted");
    QCOMPARE(api.pathOf(bigId), QStringLiteral("/NAS/big.bin"));
    QCOMPARE(named, nas.mountPoint());   // the drive without room, not the file

    // Room made: the file comes down whole.
    QVERIFY(QFile::remove(nas.mountPoint() + QStringLiteral("/~fill.bin")));
    QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(QFileInfo(big).size(), 100 * kMiB);
    QVERIFY(api.hasItem(bigId));
}

void TestScenariosNotLanded::fileThatFitsByTheRule_data()
{
    // shortBy: how many bytes the drive lacks of the file and the reserve.
    QTest::addColumn<bool>("full");
    QTest::addColumn<qint64>("shortBy");
    QTest::newRow("walk: exactly the file and the reserve free") << true << qint64(0);
    QTest::newRow("history: exactly the file and the reserve free") << false << qint64(0);
    QTest::newRow("walk: one block short, refused (control)") << true << qint64(4096);
    QTest::newRow("history: one block short, refused (control)") << false << qint64(4096);
}

// A drive inside with room for another device's new file and the reserve,
// to the byte, but not for twice the file: the file comes down whole at the
// first pass and stays. One block less and it is refused before a byte is
// asked for, naming the drive.
void TestScenariosNotLanded::fileThatFitsByTheRule()
{
    QFETCH(bool, full);
    QFETCH(qint64, shortBy);
    SyncBench bench;
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    DriveAtNas nas(bench, QStringLiteral("loop"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/n1.txt=n1; keep.txt=k"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    engine.downloadSpaceCheck = nullptr;   // the drive's own answer

    // About 90 MiB beyond the reserve; the file is sized from what the
    // drive then really has free, so that the room is exact to the byte.
    QVERIFY(leaveFree(nas.mountPoint(), FileSyncMgr::kFreeSpaceMargin + 90 * kMiB));
    const qint64 free = platform::freeBytesForUser(nas.mountPoint());
    const qint64 size = free - FileSyncMgr::kFreeSpaceMargin + shortBy;
    QVERIFY2(size > 80 * kMiB && size < 2 * (free - FileSyncMgr::kFreeSpaceMargin),
             qPrintable(QStringLiteral("%1 bytes free").arg(free)));
    SyncApiStandIn &api = bench.api();
    const QString bigId = api.addFile(api.idOfPath(QStringLiteral("/NAS")), QStringLiteral("big.bin"),
                                      QByteArray(size, 'b'));
    const QString big = bench.localPath(QStringLiteral("NAS/big.bin"));

    Watchdog watchdog("passes onto a drive with exactly the room", 120);
    if (shortBy > 0) {
        QVERIFY(!engine.sync(full, true, true));
        QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
        QCOMPARE(engine.result.message, nas.mountPoint());
        QVERIFY2(!QFileInfo::exists(big), "a part of the file is at its name");
        for (const StandInRequest &request : api.http().requests())
            QVERIFY2(!request.path.startsWith(QLatin1String("/file/d/")), "the download was started");
        QVERIFY(api.hasItem(bigId));
        return;
    }
    const bool passed = engine.sync(full, true, true);
    QVERIFY2(passed, qPrintable(passText(engine)));
    QCOMPARE(QFileInfo(big).size(), size);
    QVERIFY2(SyncBench::converge(engine, full) == 1, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(api.requests("GET", QStringLiteral("/file/d/") + api.idOfPath(QStringLiteral("/NAS")) + QLatin1Char('/')
                                     + bigId + QLatin1Char('/'))
                 .size(),
             1);
}

void TestScenariosNotLanded::everyDriveShortIsNamed_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("walk of the server tree") << true;
    QTest::newRow("history replay") << false;
}

// The sync folder's drive and a drive inside it both have too little room
// for another device's new file each: the pass names both drives.
void TestScenariosNotLanded::everyDriveShortIsNamed()
{
    QFETCH(bool, full);
    SyncBench bench;
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    DriveAtNas nas(bench, QStringLiteral("bind"));
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/n1.txt=n1; keep.txt=k"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    engine.downloadSpaceCheck = [](const QString &, qint64) { return false; };

    QVERIFY(bench.makeServer(QStringLiteral("top.bin=on the sync folder's drive; NAS/in.bin=on the drive inside")));
    Watchdog watchdog("passes onto two drives without room", 120);
    QVERIFY(!engine.sync(full, true, true));
    QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
    QStringList named = engine.result.fullDrives;
    named.sort();
    QStringList expected{QDir::cleanPath(bench.root()), nas.mountPoint()};
    expected.sort();
    QCOMPARE(named, expected);
    QVERIFY(named.contains(engine.result.message));
}

TAVO_TEST_MAIN(TestScenariosNotLanded)
#include "tst_scenarios_notlanded.moc"
