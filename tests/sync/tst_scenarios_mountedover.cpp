#include "common/utility.h"
#include "store/registeredmounts.h"
#include "store/syncdatabase.h"
#include "support/filecontents.h"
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
#include <QTest>

#include <atomic>
#include <optional>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// Drives that arrive inside the sync folder, or leave it, where a careless
// reading of the disk would take something for deleted or moved: a drive
// mounted over a folder that holds synced files, one drive mounted at two
// folders, a copy of a shared folder while the original's drive is away,
// and a drive that leaves while the scan for moved files runs. Nothing is
// deleted or moved on the server for what a mount hides or takes away.
//
// The drives are those of support/innerdrive.h, mounted in the test
// thread's own mount namespace where the system allows it.
class TestScenariosMountedOver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void driveMountedOverAFolder_data();
    void driveMountedOverAFolder();
    void driveMountedDuringAPass_data();
    void driveMountedDuringAPass();
    void coveredFolderAboveMoved_data();
    void coveredFolderAboveMoved();
    void shareMarkerOnADriveThatLeft_data();
    void shareMarkerOnADriveThatLeft();
    void sameDriveAtTwoFolders_data();
    void sameDriveAtTwoFolders();
    void copyOfASharedFolderWhileAway_data();
    void copyOfASharedFolderWhileAway();
    void driveLeavesDuringTheMovesScan_data();
    void driveLeavesDuringTheMovesScan();

private:
    bool ownNamespace = false;
};

namespace {

// One drive at two folders of the sync folder: a folder beside the sync
// folder bound at both ("bind"), or one ext4 disk mounted at both
// ("loop"). Each place is unmounted and mounted again on its own.
class DriveAtTwoFolders
{
public:
    DriveAtTwoFolders(SyncBench &bench, const QString &kind, const QStringList &folders)
        : kind(kind),
          // An image of its own: the last row's disk may still be let go
          // of (unmounted lazily, its loop device cleared once the last
          // engine's descriptors close) and write to its image then.
          disk(TestEnvironment::instance()->makeFolder(QStringLiteral("twice-image-%1").arg(++made)) + QStringLiteral("/disk.img"))
    {
        for (const QString &folder : folders)
            points.append(bench.localPath(folder));
        source = bench.root() + QStringLiteral("-twice");
        for (const QString &point : std::as_const(points)) {
            if (!QDir().mkpath(point))
                failure = QStringLiteral("cannot make the mount points");
        }
        if (!failure.isEmpty())
            return;
        if (kind == QLatin1String("loop")) {
            QString why;
            device = disk.mountFresh(points.first(), why);
            if (device.isEmpty()) {
                failure = why;
                return;
            }
            mounted.append(points.first());
        } else if (!QDir().mkpath(source) || !mount(0)) {
            failure = QStringLiteral("no bind mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        for (int i = 1; i < points.size(); ++i) {
            if (!mount(i))
                failure = QStringLiteral("no second mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        }
    }
    ~DriveAtTwoFolders()
    {
        for (const QString &point : std::as_const(mounted))
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }
    DriveAtTwoFolders(const DriveAtTwoFolders &) = delete;
    DriveAtTwoFolders &operator=(const DriveAtTwoFolders &) = delete;

    bool mount(int place)
    {
        const QString &point = points.at(place);
        const bool done = kind == QLatin1String("loop")
                              ? disk.mount(device, point)
                              : ::mount(QFile::encodeName(source).constData(), QFile::encodeName(point).constData(),
                                        nullptr, MS_BIND, nullptr) == 0;
        if (done)
            mounted.append(point);
        return done;
    }
    bool unmount(int place)
    {
        const QString &point = points.at(place);
        if (::umount2(QFile::encodeName(point).constData(), MNT_DETACH) != 0)
            return false;
        mounted.removeOne(point);
        return true;
    }

    QString failure;

private:
    static inline int made = 0;
    QString kind;
    LoopDisk disk;
    QString device;
    QString source;
    QStringList points;
    QStringList mounted;
};

// Makes the folder at relPath a share on both sides: the stand-in's item,
// the row and the marker in the folder.
bool share(SyncBench &bench, const QString &relPath)
{
    SyncApiStandIn::Item item = bench.api().item(bench.api().idOfPath(relPath));
    if (item.id.isEmpty())
        return false;
    item.shareRootYn = QStringLiteral("Y");
    item.shareyn = QStringLiteral("T");
    bench.api().setItem(item);
    SyncItem row;
    if (!bench.row(relPath, true, row))
        return false;
    row.shared = 2;
    return SyncDatabase::instance()->insertItem(bench.diskId(), row)
           && writeTextFile(joinPath(bench.localPath(relPath), QStringLiteral(".tcinfo")), item.id);
}

// The share, move and rename requests the stand-in got.
QStringList shareAndMoveRequests(SyncApiStandIn &api)
{
    QStringList seen;
    for (const StandInRequest &request : api.http().requests()) {
        for (const char *path : {"/disk/api/0/drop", "/disk/api/0/withdraw", "/disk/api/0/folder/move",
                                 "/disk/api/0/folder/rename", "/disk/api/0/file/move", "/disk/api/0/file/rename"}) {
            if (request.path == QLatin1String(path))
                seen.append(request.path);
        }
    }
    return seen;
}

} // namespace

void TestScenariosMountedOver::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosMountedOver::driveMountedOverAFolder_data()
{
    // drive: what is mounted (see DriveAtNas); folder: "Photos", which
    // holds synced files (Photos/p1.txt, Photos/sub/p2.txt), or "New", a
    // new empty folder (the control: a drive recorded and synced as
    // before); holds: what the drive holds, relative to the folder; saves:
    // while the folder is covered, the user saves a file of a hidden name
    // onto the drive; full: the passes walk the server tree, else they
    // replay the history.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("holds");
    QTest::addColumn<bool>("saves");
    QTest::addColumn<bool>("full");
    struct Case {
        const char *name;
        const char *folder;
        const char *holds;
        bool saves;
    };
    const Case cases[] = {
        {"none of the folder's names (control)", "Photos", "ondrive.txt=of the drive", false},
        {"a file of one of the folder's names", "Photos", "p1.txt=of the drive", false},
        {"a sub-folder of one of the folder's names", "Photos", "sub/other.txt=of the drive", false},
        {"an older backup of the folder", "Photos", "p1.txt=p1 before; sub/p2.txt=p2 before", false},
        {"none of the names, then the user saves a hidden name on it", "Photos", "ondrive.txt=of the drive", true},
        {"at a new empty folder (control)", "New", "ondrive.txt=of the drive", false},
        {"an exact copy of the folder (a backup with its times kept)", "Photos", "", false},
    };
    for (const char *drive : {"bind", "loop"}) {
        for (bool full : {false, true}) {
            for (const Case &row : cases) {
                QTest::addRow("%s drive holding %s (%s)", drive, row.name, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(row.folder) << QString::fromLatin1(row.holds)
                    << row.saves << full;
            }
        }
    }
}

// A drive mounted while the client runs at a folder that holds synced
// files hides them, whatever it holds: names it shares with the folder (a
// camera card, a backup disk) do not make it the drive they were synced
// from. Nothing is deleted or overwritten on the server for them, nothing
// of the drive goes up, and the pass names the folder (code 4), also after
// the user saved a file of a hidden name onto the drive. What the other
// device deletes there meanwhile waits; once the mount goes, the files are
// seen again and sync on, with that delete. A drive mounted at a new empty
// folder is recorded and synced as any drive inside.
void TestScenariosMountedOver::driveMountedOverAFolder()
{
    QFETCH(QString, drive);
    QFETCH(QString, folder);
    QFETCH(QString, holds);
    QFETCH(bool, saves);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("passes over a drive mounted over a folder", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("Photos/p1.txt=p1; Photos/sub/p2.txt=p2; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const bool covers = folder == QLatin1String("Photos");

    // An exact copy: every synced entry with the size and time its row
    // records, over a folder this version synced as a plain folder.
    const bool copy = holds.isEmpty();
    const QStringList files{QStringLiteral("p1.txt"), QStringLiteral("sub/p2.txt")};
    QList<QDateTime> times;
    for (const QString &file : files)
        times.append(QFileInfo(bench.localPath(QStringLiteral("Photos/") + file)).lastModified());
    DriveAtNas mounted(bench, drive, folder);
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    QStringList onDrive = (copy ? QStringLiteral("p1.txt=p1; sub/p2.txt=p2") : holds).split(QLatin1String("; "));
    for (QString &entry : onDrive)
        entry.prepend(folder + QLatin1Char('/'));
    QVERIFY(bench.makeLocal(onDrive.join(QLatin1String("; "))));
    for (qsizetype i = 0; copy && i < files.size(); ++i) {
        QFile file(bench.localPath(QStringLiteral("Photos/") + files.at(i)));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(times.at(i), QFileDevice::FileModificationTime));
    }
    QStringList serverBefore = bench.serverTree();

    engine.sync(full, true, true);
    QString context = QStringLiteral("mounted (%1): ").arg(passText(engine));
    if (!covers) {
        QVERIFY2(engine.result.code == SyncCode::Ok, qPrintable(context));
        QVERIFY2(!api.idOfPath(QStringLiteral("/New/ondrive.txt")).isEmpty(), qPrintable(context + "the drive was not synced"));
        const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(bench.root());
        QVERIFY2(recorded.size() == 1 && recorded.first().folder == QLatin1String("New"),
                 qPrintable(context + "the drive was not recorded"));
        return;
    }
    // Nothing gone, changed or added on the server.
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.message, bench.localPath(QStringLiteral("Photos")));
    QVERIFY2(RegisteredMounts::recorded(bench.root()).isEmpty(), qPrintable(context + "recorded as a drive"));

    // The other device deletes a hidden file (and the user saves a file of
    // a hidden name onto the drive); a second pass holds as well.
    QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/Photos/sub/p2.txt"))));
    if (saves)
        QVERIFY(bench.makeLocal(QStringLiteral("Photos/p1.txt=saved on the drive")));
    serverBefore = bench.serverTree();
    engine.sync(full, true, true);
    context = QStringLiteral("still mounted (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QVERIFY2(RegisteredMounts::recorded(bench.root()).isEmpty(), qPrintable(context + "recorded as a drive"));

    QVERIFY(mounted.unmount());
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("unmounted: ") + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("Photos/p1.txt=p1; Photos/sub/; top.txt=top")),
             qPrintable(QStringLiteral("unmounted (%1): ").arg(passText(engine)) + bench.difference()));
    QVERIFY(RegisteredMounts::recorded(bench.root()).isEmpty());
    QVERIFY(RegisteredMounts::covered(bench.root()).isEmpty());
}

void TestScenariosMountedOver::driveMountedDuringAPass_data()
{
    // at: the request at which the drive is mounted over Photos: the
    // listing of Photos in a walk of the server tree, or the download of
    // the other device's change to Photos/p1.txt (by the history replay or
    // by a walk of the server tree).
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("at");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        QTest::addRow("%s drive at the listing of the folder (full walk)", drive) << QString::fromLatin1(drive)
                                                                                 << "listing" << true;
        for (bool full : {false, true}) {
            QTest::addRow("%s drive at the download of a change (%s)", drive, full ? "full walk" : "history")
                << QString::fromLatin1(drive) << "download" << full;
        }
    }
}

// A drive is mounted over a synced folder while a pass runs (an automounter
// mounts on first access): what it hides is not concluded deleted, nothing
// lands on it, and the folder is covered from then on (code 4), never
// recorded as a drive. Once the mount goes, the files sync on, with the
// other device's change, and nothing of the engine is left on the disk.
void TestScenariosMountedOver::driveMountedDuringAPass()
{
    QFETCH(QString, drive);
    QFETCH(QString, at);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("a pass during which a drive is mounted over a folder", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("Photos/p1.txt=p1; Photos/sub/p2.txt=p2; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    DriveAtNas mounted(bench, drive, QStringLiteral("Photos"));
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    QVERIFY(bench.makeLocal(QStringLiteral("Photos/ondrive.txt=of the drive")));
    QVERIFY(mounted.unmount());

    const bool download = at == QLatin1String("download");
    const QString p1 = download ? QStringLiteral("p1 changed") : QStringLiteral("p1");
    if (download)
        QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/Photos/p1.txt")), p1.toUtf8()));
    const QStringList serverBefore = bench.serverTree();
    std::atomic_bool done{false};
    const auto mountNow = [&](const StandInRequest &) {
        if (!done)
            done = mounted.mount(true);
        return std::optional<StandInReply>();
    };
    if (download)
        api.intercept("GET", QStringLiteral("/file/d/*"), mountNow);
    else
        api.intercept("*", QStringLiteral("/disk/api/2/metadata/*"), mountNow, 1, api.idOfPath(QStringLiteral("/Photos")));
    engine.sync(full, true, true);
    QVERIFY2(done, "the drive was not mounted during the pass");
    QString context = QStringLiteral("mounted during the pass (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.message, bench.localPath(QStringLiteral("Photos")));
    QVERIFY2(RegisteredMounts::recorded(bench.root()).isEmpty(), qPrintable(context + "recorded as a drive"));
    QVERIFY2(!QFileInfo::exists(bench.localPath(QStringLiteral("Photos/p1.txt"))) || !download,
             qPrintable(context + "the change landed on the drive"));

    // A second pass holds the folder covered.
    engine.sync(full, true, true);
    context = QStringLiteral("still mounted (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore, qPrintable(context + "the server changed"));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    QVERIFY(mounted.unmount());
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("unmounted: ") + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("Photos/p1.txt=") + p1 + QStringLiteral("; Photos/sub/p2.txt=p2; top.txt=top")),
             qPrintable(QStringLiteral("unmounted (%1): ").arg(passText(engine)) + bench.difference()));
    QVERIFY(RegisteredMounts::recorded(bench.root()).isEmpty());
    const QStringList landings = QDir(bench.localPath(QStringLiteral("Photos/.tctemp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY2(landings.isEmpty(), qPrintable(QStringLiteral("left on the disk: ") + landings.join(QLatin1String(", "))));
}

void TestScenariosMountedOver::coveredFolderAboveMoved_data()
{
    // where: the folder above the covered folder is renamed here (the
    // mount moves with it) or on the server by the other device.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        for (const char *where : {"here", "on the server"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive, the folder above renamed %s (%s)", drive, where, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(where) << full;
            }
        }
    }
}

// A covered folder's state follows the folder as a drive's record does:
// with the folder above it renamed, here or on the server, the folder stays
// covered, nothing below it is deleted on the server and the drive is not
// recorded; once the mount goes, the files sync on at the new place.
void TestScenariosMountedOver::coveredFolderAboveMoved()
{
    QFETCH(QString, drive);
    QFETCH(QString, where);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("passes over a covered folder whose folder above moved", 120);
    const QString failure =
        syncedOnce(bench, QStringLiteral("P/Photos/p1.txt=p1; P/Photos/sub/p2.txt=p2; P/other.txt=other; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    DriveAtNas mounted(bench, drive, QStringLiteral("P/Photos"));
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    QVERIFY(bench.makeLocal(QStringLiteral("P/Photos/ondrive.txt=of the drive")));
    engine.sync(full, true, true);
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    const bool here = where == QLatin1String("here");
    if (here) {
        QVERIFY(QDir().rename(bench.localPath(QStringLiteral("P")), bench.localPath(QStringLiteral("P2"))));
        mounted.placeAt(bench.localPath(QStringLiteral("P2/Photos")));
    } else {
        QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/P")), QStringLiteral("P2")));
    }
    const QStringList serverBefore = bench.serverTree();
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(full, true, true);
        const QString context = QStringLiteral("pass %1 after the move (%2): ").arg(pass).arg(passText(engine));
        // What the user moved beside it may follow on the server; nothing
        // of the covered folder goes.
        QStringList gone = SyncBench::linesGone(serverBefore, bench.serverTree());
        gone = gone.filter(QStringLiteral("/Photos"));
        QVERIFY2(gone.isEmpty(), qPrintable(context + QStringLiteral("gone from the server: ") + gone.join(QLatin1String(", "))));
        QVERIFY2(api.idOfPath(QStringLiteral("/P2/Photos/ondrive.txt")).isEmpty()
                     && api.idOfPath(QStringLiteral("/P/Photos/ondrive.txt")).isEmpty(),
                 qPrintable(context + "the drive's file was sent"));
        QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "the folder is not named covered"));
        QVERIFY2(RegisteredMounts::recorded(bench.root()).isEmpty(), qPrintable(context + "recorded as a drive"));
    }

    // Wherever the mount is now (the engine may have followed the server's
    // rename here).
    if (isMountPoint(bench.localPath(QStringLiteral("P2/Photos"))))
        mounted.placeAt(bench.localPath(QStringLiteral("P2/Photos")));
    QVERIFY(mounted.unmount());
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("unmounted: ") + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(QStringLiteral("unmounted (%1): ").arg(passText(engine)) + bench.difference()));
    // The hidden files at the folder's new place, as they were.
    const QStringList server = bench.serverTree();
    for (const QString &line : SyncBench::describedTree(QStringLiteral("P2/Photos/p1.txt=p1; P2/Photos/sub/p2.txt=p2; P2/other.txt=other")))
        QVERIFY2(server.contains(line), qPrintable(QStringLiteral("unmounted: not on the server: ") + line));
    QVERIFY(RegisteredMounts::recorded(bench.root()).isEmpty());
    QVERIFY(RegisteredMounts::covered(bench.root()).isEmpty());
}

void TestScenariosMountedOver::shareMarkerOnADriveThatLeft_data()
{
    QTest::addColumn<QString>("drive");
    for (const char *drive : {"bind", "loop"})
        QTest::addRow("%s drive", drive) << QString::fromLatin1(drive);
}

// The drive inside is a shared folder, whose marker lies on the drive; the
// drive leaves while a walk of the server tree runs, before the walk gets
// to it. The marker is not written into the bare mount point folder left
// in its place: the drive is absent from then on (code 4), and once back
// it syncs on with its marker.
void TestScenariosMountedOver::shareMarkerOnADriveThatLeft()
{
    QFETCH(QString, drive);

    SyncBench bench;
    DriveAtNas nas(bench, drive);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("a walk of the server tree whose shared drive inside leaves", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/plan.txt=plan; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(share(bench, QStringLiteral("/NAS")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QString nasId = api.idOfPath(QStringLiteral("/NAS"));
    const QStringList serverBefore = bench.serverTree();

    std::atomic_bool unmounted{false};
    api.intercept("*", QStringLiteral("/disk/api/2/metadata/*"), [&](const StandInRequest &) {
        if (!unmounted)
            unmounted = nas.unmount();
        return std::optional<StandInReply>();
    }, 1, api.rootId());
    engine.sync(true, true, true);
    QVERIFY(unmounted);
    const QString context = QStringLiteral("left (%1): ").arg(passText(engine));
    QVERIFY2(!QFileInfo::exists(bench.localPath(QStringLiteral("NAS/.tcinfo"))),
             qPrintable(context + "the marker was written into the bare mount point folder"));
    const QStringList gone = SyncBench::linesGone(serverBefore, bench.serverTree());
    QVERIFY2(gone.isEmpty(), qPrintable(context + QStringLiteral("gone from the server: ") + gone.join(QLatin1String(", "))));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.message, bench.localPath(QStringLiteral("NAS")));

    QVERIFY(nas.mount(true));
    QVERIFY2(SyncBench::converge(engine, true) >= 0, qPrintable(QStringLiteral("back: ") + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("NAS/plan.txt=plan; top.txt=top")),
             qPrintable(QStringLiteral("back (%1): ").arg(passText(engine)) + bench.difference()));
    QString marker;
    QVERIFY(readTextFile(bench.localPath(QStringLiteral("NAS/.tcinfo")), marker));
    QCOMPARE(marker, nasId);
}

void TestScenariosMountedOver::sameDriveAtTwoFolders_data()
{
    // drive: bind or loop (see DriveAtTwoFolders); away: the place that is
    // unmounted (A was synced first, B second); full: the passes walk the
    // server tree, else they replay the history.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<int>("away");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        for (int away : {0, 1}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive, %s unmounted (%s)", drive, away == 0 ? "A" : "B", full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << away << full;
            }
        }
    }
}

// The same drive mounted at two folders inside is two drives inside: with
// one of them unmounted, its record stays at its own place (the other place
// holds a record of its own) and it is absent, so nothing below it is
// deleted on the server; mounted again, it syncs on.
void TestScenariosMountedOver::sameDriveAtTwoFolders()
{
    QFETCH(QString, drive);
    QFETCH(int, away);
    QFETCH(bool, full);

    SyncBench bench;
    const QStringList folders{QStringLiteral("A"), QStringLiteral("B")};
    DriveAtTwoFolders twice(bench, drive, folders);
    if (!twice.failure.isEmpty())
        QSKIP(qPrintable(twice.failure));
    Watchdog watchdog("passes over one drive at two folders", 120);
    const QString kTree = QStringLiteral("A/report.txt=report; A/sub/deep.txt=deep; B/report.txt=report; "
                                         "B/sub/deep.txt=deep; top.txt=top");
    const QString failure = syncedOnce(bench, kTree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 2);
    const QStringList serverBefore = bench.serverTree();

    QVERIFY(twice.unmount(away));
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(full, true, true);
        const QString context = QStringLiteral("pass %1 with %2 unmounted (%3): ").arg(pass).arg(folders.at(away), passText(engine));
        const QStringList gone = SyncBench::linesGone(serverBefore, bench.serverTree());
        QVERIFY2(gone.isEmpty(), qPrintable(context + QStringLiteral("gone from the server: ") + gone.join(QLatin1String(", "))));
        QVERIFY2(engine.result.code == SyncCode::AccessError, qPrintable(context + "no drive named absent"));
        QCOMPARE(engine.result.message, bench.localPath(folders.at(away)));
        QStringList places;
        for (const RegisteredMounts::Mount &mount : RegisteredMounts::recorded(bench.root()))
            places.append(mount.folder);
        places.sort();
        QVERIFY2(places == folders, qPrintable(context + QStringLiteral("records at ") + places.join(QLatin1String(", "))));
    }

    QVERIFY(twice.mount(away));
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("back: ") + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(kTree), qPrintable(QStringLiteral("back (%1): ").arg(passText(engine)) + bench.difference()));
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 2);
}

void TestScenariosMountedOver::copyOfASharedFolderWhileAway_data()
{
    addDriveAndWayRows();
}

// A shared folder lies on a drive inside; while the drive is away, a copy
// of it, its share marker included (a backup), is put at the top of the
// sync folder. The original is not known to be gone: the share is not
// moved onto the copy, nothing moves on the server, and once the drive is
// back the share stays with the original while the copy syncs as an
// ordinary folder.
void TestScenariosMountedOver::copyOfASharedFolderWhileAway()
{
    QFETCH(QString, drive);
    QFETCH(bool, full);

    SyncBench bench;
    DriveAtNas nas(bench, drive);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("passes over a copy of a shared folder on an absent drive", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/Team/plan.txt=plan; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(share(bench, QStringLiteral("/NAS/Team")));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QString teamId = api.idOfPath(QStringLiteral("/NAS/Team"));

    QVERIFY(nas.unmount());
    QVERIFY(bench.makeLocal(QStringLiteral("Team/plan.txt=plan")));
    QVERIFY(writeTextFile(bench.localPath(QStringLiteral("Team/.tcinfo")), teamId));
    api.http().clearRequests();
    engine.sync(full, true, true);
    QString context = QStringLiteral("away (%1): ").arg(passText(engine));
    QVERIFY2(api.pathOf(teamId) == QLatin1String("/NAS/Team"),
             qPrintable(context + QStringLiteral("the share moved to ") + api.pathOf(teamId)));
    QVERIFY2(shareAndMoveRequests(api).isEmpty(), qPrintable(context + shareAndMoveRequests(api).join(QLatin1String(", "))));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    QVERIFY(nas.mount(true));
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("back: ") + SyncBench::convergeFailure(engine)));
    context = QStringLiteral("back (%1): ").arg(passText(engine));
    QVERIFY2(bench.inSync(QStringLiteral("NAS/Team/plan.txt=plan; Team/plan.txt=plan; top.txt=top")),
             qPrintable(context + bench.difference()));
    QCOMPARE(api.pathOf(teamId), QStringLiteral("/NAS/Team"));
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/NAS/Team"), true, row));
    QCOMPARE(row.id, teamId);
    QCOMPARE(row.shared, 2);
    QString marker;
    QVERIFY(readTextFile(bench.localPath(QStringLiteral("NAS/Team/.tcinfo")), marker));
    QCOMPARE(marker, teamId);
    QVERIFY2(!QFileInfo::exists(bench.localPath(QStringLiteral("Team/.tcinfo"))), "the copy kept the share's marker");
}

void TestScenariosMountedOver::driveLeavesDuringTheMovesScan_data()
{
    // copy: where the user put a copy of the drive's file before the pass,
    // under another name at the top or under its name in another folder.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("copy");
    for (const char *drive : {"bind", "loop"}) {
        QTest::addRow("%s drive, a copy under another name", drive) << QString::fromLatin1(drive) << "copy.txt";
        QTest::addRow("%s drive, a copy under its name in another folder", drive) << QString::fromLatin1(drive)
                                                                                 << "D/report.txt";
    }
}

// The user copied a file of a drive inside elsewhere; the drive goes at the
// pass's first request, before the scan for moved files finds the copy. The
// drive's file is not known to be gone: it is not moved or renamed on the
// server to the copy's place, the copy goes up as a copy, and once the
// drive is back both sync on.
void TestScenariosMountedOver::driveLeavesDuringTheMovesScan()
{
    QFETCH(QString, drive);
    QFETCH(QString, copy);

    SyncBench bench;
    DriveAtNas nas(bench, drive);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    Watchdog watchdog("a pass whose drive inside leaves before the scan for moved files", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/report.txt=report; D/; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    const QString reportId = api.idOfPath(QStringLiteral("/NAS/report.txt"));
    QVERIFY(bench.makeLocal(copy + QStringLiteral("=report")));

    std::atomic_bool unmounted{false};
    api.intercept("*", QStringLiteral("*"), [&](const StandInRequest &) {
        if (!unmounted)
            unmounted = nas.unmount();
        return std::optional<StandInReply>();
    });
    engine.sync(false, true, true);
    QVERIFY(unmounted);
    QString context = QStringLiteral("left (%1): ").arg(passText(engine));
    QVERIFY2(api.idOfPath(QStringLiteral("/NAS/report.txt")) == reportId,
             qPrintable(context + QStringLiteral("the drive's file left its place:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QVERIFY2(!api.idOfPath(QLatin1Char('/') + copy).isEmpty(), qPrintable(context + "the copy was not sent"));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    api.clearFailures();
    QVERIFY(nas.mount(true));
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(QStringLiteral("back: ") + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("NAS/report.txt=report; D/; top.txt=top; ") + copy + QStringLiteral("=report")),
             qPrintable(QStringLiteral("back (%1): ").arg(passText(engine)) + bench.difference()));
    QCOMPARE(api.idOfPath(QStringLiteral("/NAS/report.txt")), reportId);
}

TAVO_TEST_MAIN(TestScenariosMountedOver)
#include "tst_scenarios_mountedover.moc"
