#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "store/registeredmounts.h"
#include "support/innerdrive.h"
#include "support/mounteddisk.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>

// What the engine concludes when the folder a drive is mounted at changes
// under it: the other device renames or moves it, a drive taken for one
// that covers a folder goes, a drive of a database an earlier version kept
// no records for comes back changed. Nothing is deleted on the server on
// the strength of a drive's end, and nothing is moved by download off a
// drive.
class TestScenariosDriveFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void serverMovesADrivesFolder_data();
    void serverMovesADrivesFolder();
    void driveOfAnEarlierDatabase_data();
    void driveOfAnEarlierDatabase();
    void mountPointMovedHereWhileAway_data();
    void mountPointMovedHereWhileAway();
    void serverMovesADrivesFolderWhileAway_data();
    void serverMovesADrivesFolderWhileAway();
    void mountedAtTheFolderTheServerChanges_data();
    void mountedAtTheFolderTheServerChanges();
    void newFolderWhereAMountPointWas_data();
    void newFolderWhereAMountPointWas();
    void mountPointOnADriveInside_data();
    void mountPointOnADriveInside();
    void renamedWithAnOlderRecord_data();
    void renamedWithAnOlderRecord();
    void mountedAtAFormerPlace_data();
    void mountedAtAFormerPlace();
    void mountPointsSwapped_data();
    void mountPointsSwapped();

private:
    bool ownNamespace = false;
};

namespace {

// The other device moves /NAS to to (a rename in place, a move into
// another folder, or both).
bool moveNasOnServer(SyncApiStandIn &api, const QString &to)
{
    const QString nasId = api.idOfPath(QStringLiteral("/NAS"));
    const QString name = to.section(QLatin1Char('/'), -1);
    const QString parent = to.section(QLatin1Char('/'), 0, -2);
    if (!parent.isEmpty() && !api.moveItem(nasId, api.idOfPath(parent)))
        return false;
    return name == QLatin1String("NAS") || api.renameItem(nasId, name);
}

// The descriptors this process may hold, lowered for a while as on a
// desktop (1,024), and raised again when this goes.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        held = ::getrlimit(RLIMIT_NOFILE, &before) == 0;
        if (held) {
            struct rlimit lowered = before;
            lowered.rlim_cur = std::min<rlim_t>(soft, before.rlim_max);
            held = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        }
    }
    ~DescriptorLimit()
    {
        if (held)
            ::setrlimit(RLIMIT_NOFILE, &before);
    }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

private:
    struct rlimit before {};
    bool held = false;
};

// Makes count folders in the folder at path; the one its listing names
// last (the last a search that opens each as listed comes to), empty when
// they could not be made.
QString crowdFolder(const QString &path, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!QDir().mkpath(path + QStringLiteral("/d%1").arg(i, 4, 10, QLatin1Char('0'))))
            return QString();
    }
    QString last;
    QDirIterator listing(path, QDir::Dirs | QDir::NoDotAndDotDot);
    while (listing.hasNext()) {
        listing.next();
        last = listing.fileName();
    }
    return last;
}

} // namespace

void TestScenariosDriveFolder::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosDriveFolder::serverMovesADrivesFolder_data()
{
    // to: where the other device puts /NAS (for it an ordinary folder): a
    // rename in place or a move into another folder.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        for (const char *to : {"/NAS3", "/Other/NAS"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive, its folder to %s (%s)", drive, to, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(to) << full;
            }
        }
    }
}

// The other device renames or moves the folder that is a drive here: the
// drive keeps its files (a mount point is never renamed, nor its drive
// emptied by a move by download), nothing of it is made again at the old
// place on the server, and its record follows the row. It is away at the
// new place (code 4) until mounted there, where it syncs on.
void TestScenariosDriveFolder::serverMovesADrivesFolder()
{
    QFETCH(QString, drive);
    QFETCH(QString, to);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("passes over a drive whose folder the server moved", 120);
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("NAS"))));
    DriveAtNas mounted(bench, drive);
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/n1.txt=n1; NAS/sub/n2.txt=n2; Other/o.txt=o; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 1);
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();

    QVERIFY(moveNasOnServer(api, to));
    const QStringList serverBefore = bench.serverTree();

    engine.sync(full, true, true);
    QString context = QStringLiteral("moved on the server (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QVERIFY2(QFile::exists(bench.localPath(QStringLiteral("NAS/n1.txt")))
                 && QFile::exists(bench.localPath(QStringLiteral("NAS/sub/n2.txt"))),
             qPrintable(context + "the drive lost its files"));
    QVERIFY2(isMountPoint(bench.localPath(QStringLiteral("NAS"))), qPrintable(context + "the mount point went"));
    QVERIFY2(!QFile::exists(bench.localPath(to.mid(1) + QStringLiteral("/n1.txt"))),
             qPrintable(context + "the drive's files were fetched onto the computer's own disk"));
    const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(bench.root());
    QVERIFY2(recorded.size() == 1 && recorded.first().folder == to.mid(1),
             qPrintable(context + "the record did not follow the row"));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    // A second pass holds it so.
    engine.sync(full, true, true);
    context = QStringLiteral("second pass (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore, qPrintable(context + "the server changed"));

    // Mounted at the new place, it syncs on; the bare mount point it left
    // is the engine's to remove.
    QVERIFY(mounted.unmount());
    mounted.placeAt(bench.localPath(to.mid(1)));
    QVERIFY(mounted.mount(true));
    QVERIFY(bench.makeLocal(to.mid(1) + QStringLiteral("/added.txt=added")));
    QVERIFY2(SyncBench::converge(engine, full) >= 0,
             qPrintable(QStringLiteral("mounted at the new place: ") + SyncBench::convergeFailure(engine)));
    context = QStringLiteral("mounted at the new place (%1): ").arg(passText(engine));
    QVERIFY2(!api.idOfPath(to + QStringLiteral("/added.txt")).isEmpty(), qPrintable(context + "the drive is not synced"));
    QVERIFY2(!api.idOfPath(to + QStringLiteral("/n1.txt")).isEmpty(), qPrintable(context + "the drive's file went"));
    QVERIFY2(api.idOfPath(QStringLiteral("/NAS")).isEmpty(), qPrintable(context + "the old place came back on the server"));
    QVERIFY2(!QFileInfo::exists(bench.localPath(QStringLiteral("NAS"))), qPrintable(context + "the old mount point was left"));
}

void TestScenariosDriveFolder::driveOfAnEarlierDatabase_data()
{
    // earlier: the database was synced by a version that kept no drive
    // records (the drive's folder synced as a plain folder); else by this
    // one. holds: what the drive mounted over Photos holds: "exact" the
    // folder's entries as recorded (a backup made with times kept),
    // "changed" those with one changed since.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("holds");
    for (const char *drive : {"bind", "loop"}) {
        QTest::addRow("%s, earlier database, exact drive (control: taken as its own)", drive)
            << QString::fromLatin1(drive) << true << "exact";
        QTest::addRow("%s, earlier database, drive changed since: ejected, not deleted", drive)
            << QString::fromLatin1(drive) << true << "changed";
        QTest::addRow("%s, this version's database, an exact backup: covered", drive)
            << QString::fromLatin1(drive) << false << "exact";
    }
}

// A drive mounted over a folder whose rows it may describe. Taken as the
// folder's own only when it holds its entries exactly and the database is
// one of an earlier version, at its first pass here; otherwise covered, and
// once it goes, the folder holding none of its rows' entries keeps them as
// a drive away (nothing deleted on the server), while a folder holding its
// own entries is the user's again and syncs on.
void TestScenariosDriveFolder::driveOfAnEarlierDatabase()
{
    QFETCH(QString, drive);
    QFETCH(bool, earlier);
    QFETCH(QString, holds);

    SyncBench bench;
    Watchdog watchdog("passes over a drive of an earlier database", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("Photos/p1.txt=p1; Photos/sub/p2.txt=p2; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();

    // The drive holds the folder's entries with the times their rows keep.
    const QStringList names{QStringLiteral("p1.txt"), QStringLiteral("sub/p2.txt")};
    QList<QDateTime> times;
    for (const QString &file : names)
        times.append(QFileInfo(bench.localPath(QStringLiteral("Photos/") + file)).lastModified());
    DriveAtNas mounted(bench, drive, QStringLiteral("Photos"));
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    QVERIFY(bench.makeLocal(QStringLiteral("Photos/p1.txt=p1; Photos/sub/p2.txt=p2")));
    for (qsizetype i = 0; i < names.size(); ++i) {
        QFile file(bench.localPath(QStringLiteral("Photos/") + names.at(i)));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(times.at(i), QFileDevice::FileModificationTime));
    }
    if (holds == QLatin1String("changed"))
        QVERIFY(bench.makeLocal(QStringLiteral("Photos/p1.txt=p1 changed on the drive")));
    if (earlier) {
        // As a database of a version that kept no drive records: the rows
        // of Photos describe the drive, and nothing else is recorded.
        QVERIFY(RegisteredMounts::recordCovered(bench.root(), {}));
        ConfigStore::instance()->setValue(QStringLiteral("SyncFolderMounts"), QString());
        QVERIFY(ConfigStore::instance()->save());
        // The user's own folder beneath is the mount point's bare folder.
        QVERIFY(mounted.unmount());
        QVERIFY(QDir(bench.localPath(QStringLiteral("Photos"))).removeRecursively());
        QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("Photos"))));
        QVERIFY(mounted.mount(true));
    }
    const QStringList serverBefore = bench.serverTree();

    engine.sync(false, true, true);
    QString context = QStringLiteral("mounted (%1): ").arg(passText(engine));
    const bool adopted = earlier && holds == QLatin1String("exact");
    if (adopted) {
        QVERIFY2(engine.result.code == SyncCode::Ok, qPrintable(context));
        QVERIFY2(RegisteredMounts::recorded(bench.root()).size() == 1, qPrintable(context + "not taken as its own"));
    } else {
        QCOMPARE(engine.result.code, int(SyncCode::AccessError));
        QVERIFY2(RegisteredMounts::recorded(bench.root()).isEmpty(), qPrintable(context + "taken as the folder's own"));
    }
    QVERIFY2(bench.serverTree() == serverBefore, qPrintable(context + "the server changed"));

    // The drive goes (ejected), and the user edits the folder beneath when
    // it is theirs.
    QVERIFY(mounted.unmount());
    if (!earlier)
        QVERIFY(bench.makeLocal(QStringLiteral("Photos/p1.txt=the user's edit")));
    engine.sync(false, true, true);
    engine.sync(false, true, true);
    context = QStringLiteral("ejected (%1): ").arg(passText(engine));
    QVERIFY2(!api.idOfPath(QStringLiteral("/Photos/sub/p2.txt")).isEmpty(),
             qPrintable(context + "the drive's files were deleted on the server"));
    if (earlier) {
        QVERIFY2(!api.idOfPath(QStringLiteral("/Photos/p1.txt")).isEmpty(),
                 qPrintable(context + "the drive's files were deleted on the server"));
        QCOMPARE(engine.result.code, int(SyncCode::AccessError));
        return;
    }
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.serverContent(QStringLiteral("Photos/p1.txt")) == "the user's edit",
             qPrintable(context + "the user's edit in the real folder was not sent"));
    QVERIFY(RegisteredMounts::recorded(bench.root()).isEmpty());
}

void TestScenariosDriveFolder::mountPointMovedHereWhileAway_data()
{
    // to: where the user puts the empty mount point NAS (a rename, or a
    // move into the synced folder Other); mountAt: where the drive is then
    // mounted: at the folder's new place, or at its old one, a new folder
    // made there; restart: the client starts again between the move and
    // the next pass.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("mountAt");
    QTest::addColumn<bool>("restart");
    // crowd: folders made beside the one the mount point is moved into
    // ("Many/*/NAS": into the one a search reaches last), with at most
    // 1,024 descriptors open.
    QTest::addColumn<int>("crowd");
    for (const char *drive : {"bind", "loop"}) {
        for (bool full : {false, true}) {
            for (const char *mountAt : {"new", "old"}) {
                for (bool restart : {false, true}) {
                    QTest::addRow("%s drive, renamed, mounted at the %s place%s (%s)", drive, mountAt,
                                  restart ? ", a restart between" : "", full ? "full walk" : "history")
                        << QString::fromLatin1(drive) << full << QStringLiteral("NAS2") << QString::fromLatin1(mountAt)
                        << restart << 0;
                }
            }
        }
        QTest::addRow("%s drive, moved into another folder, mounted there", drive)
            << QString::fromLatin1(drive) << false << QStringLiteral("Other/NAS") << QStringLiteral("new") << false << 0;
        for (int crowd : {1100, 200}) {
            QTest::addRow("%s drive, moved below a folder of %d folders, mounted there", drive, crowd)
                << QString::fromLatin1(drive) << false << QStringLiteral("Many/*/NAS") << QStringLiteral("new") << false
                << crowd;
        }
    }
}

// While a drive is away, the other device deletes a file on it (the delete
// is owed to the drive); the user renames or moves the empty mount point
// folder here, and a pass runs before the drive is mounted anywhere. The
// record and the rows go with the folder at once (the move is sent), the
// drive is away at the new place, and nothing of it is deleted on the
// server. Mounted at the new place, it syncs on and the owed delete is
// applied, never undone by an upload; mounted at a new folder made at the
// old place, it is a drive of its own there and the server keeps the
// moved folder's files.
void TestScenariosDriveFolder::mountPointMovedHereWhileAway()
{
    QFETCH(QString, drive);
    QFETCH(bool, full);
    QFETCH(QString, to);
    QFETCH(QString, mountAt);
    QFETCH(bool, restart);
    QFETCH(int, crowd);

    SyncBench bench;
    Watchdog watchdog("passes after a drive's mount point was renamed while away", crowd > 0 ? 400 : 120);
    std::optional<DescriptorLimit> desktopLimit;
    if (crowd > 0)
        desktopLimit.emplace(1024);
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("NAS"))));
    DriveAtNas mounted(bench, drive);
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/a.txt=a; NAS/b.txt=b; Other/o.txt=o; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager *engine = &bench.engine();
    SyncApiStandIn &api = bench.api();
    QCOMPARE(RegisteredMounts::recorded(bench.root()).size(), 1);

    QVERIFY(mounted.unmount());
    QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/NAS/a.txt"))));
    // The crowd is synced while the drive is away.
    if (crowd > 0) {
        const QString last = crowdFolder(bench.localPath(QStringLiteral("Many")), crowd);
        QVERIFY2(!last.isEmpty(), "the folders could not be made");
        to.replace(QLatin1Char('*'), last);
    }
    engine->sync(full, true, true);
    QVERIFY2(engine->result.code == SyncCode::AccessError,
             qPrintable(QStringLiteral("away (%1): the drive was not named absent").arg(passText(*engine))));

    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("NAS")), bench.localPath(to)));
    if (restart) {
        engine = &bench.newEngine();
        QVERIFY(bench.initEngine());
        engine->historyCatchUpWaitMs = 0;
    }
    for (int pass = 1; pass <= 2; ++pass) {
        engine->sync(full, true, true);
        const QString context = QStringLiteral("pass %1 after the move, the drive away (%2): ").arg(pass).arg(passText(*engine));
        QVERIFY2(!api.idOfPath(QLatin1Char('/') + to + QStringLiteral("/b.txt")).isEmpty(),
                 qPrintable(context + QStringLiteral("the drive's folder was not moved on the server:\n")
                            + bench.serverTree().join(QLatin1Char('\n'))));
        QVERIFY2(api.idOfPath(QStringLiteral("/NAS")).isEmpty(), qPrintable(context + "the old place stayed on the server"));
        const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(bench.root());
        QVERIFY2(recorded.size() == 1 && recorded.first().folder == to && recorded.first().missed,
                 qPrintable(context + "the record did not go with the folder"));
        QCOMPARE(engine->result.code, int(SyncCode::AccessError));
        QCOMPARE(engine->result.message, bench.localPath(to));
    }

    if (mountAt == QLatin1String("new")) {
        mounted.placeAt(bench.localPath(to));
        QVERIFY(mounted.mount(true));
        QVERIFY2(SyncBench::converge(*engine, full) >= 0, qPrintable(SyncBench::convergeFailure(*engine)));
        const QString context = QStringLiteral("mounted at the new place (%1): ").arg(passText(*engine));
        QVERIFY2(api.idOfPath(QLatin1Char('/') + to + QStringLiteral("/a.txt")).isEmpty(),
                 qPrintable(context + "the owed delete was undone"));
        QVERIFY2(!QFile::exists(bench.localPath(to + QStringLiteral("/a.txt"))),
                 qPrintable(context + "the owed delete was not applied"));
        // Beside a crowd of folders, the three trees agree and hold b.txt.
        QVERIFY2(crowd > 0 ? bench.inSync() && bench.serverContent(to + QStringLiteral("/b.txt")) == "b"
                           : bench.inSync(to + QStringLiteral("/b.txt=b; Other/o.txt=o; top.txt=top")),
                 qPrintable(context + bench.difference()));
        const QList<RegisteredMounts::Mount> recorded = RegisteredMounts::recorded(bench.root());
        QVERIFY2(recorded.size() == 1 && recorded.first().folder == to && !recorded.first().missed,
                 qPrintable(context + "the record did not go with the folder"));
        return;
    }
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("NAS"))));
    mounted.placeAt(bench.localPath(QStringLiteral("NAS")));
    QVERIFY(mounted.mount(true));
    for (int pass = 1; pass <= 3; ++pass) {
        engine->sync(full, true, true);
        const QString context = QStringLiteral("pass %1, mounted at a new folder at the old place (%2): ").arg(pass).arg(passText(*engine));
        QVERIFY2(!api.idOfPath(QLatin1Char('/') + to + QStringLiteral("/b.txt")).isEmpty(),
                 qPrintable(context + QStringLiteral("the moved folder's file was deleted on the server:\n")
                            + bench.serverTree().join(QLatin1Char('\n'))));
        QVERIFY2(QFile::exists(bench.localPath(QStringLiteral("NAS/b.txt"))), qPrintable(context + "the drive lost its file"));
        QVERIFY2(QFileInfo(bench.localPath(to)).isDir(), qPrintable(context + "the moved mount point went"));
    }
}

void TestScenariosDriveFolder::serverMovesADrivesFolderWhileAway_data()
{
    serverMovesADrivesFolder_data();
}

// The other device renames or moves the folder of a drive that is away
// here; the drive is then mounted at the new place. It syncs on there, and
// the empty mount point left at the old place is removed, never sent as a
// new folder.
void TestScenariosDriveFolder::serverMovesADrivesFolderWhileAway()
{
    QFETCH(QString, drive);
    QFETCH(QString, to);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("passes over a drive away whose folder the server moved", 120);
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("NAS"))));
    DriveAtNas mounted(bench, drive);
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/n1.txt=n1; NAS/sub/n2.txt=n2; Other/o.txt=o; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();

    QVERIFY(mounted.unmount());
    QVERIFY(moveNasOnServer(api, to));
    const QStringList serverBefore = bench.serverTree();
    const QString createFolder = QStringLiteral("/disk/api/0/fileops/check_folder");
    const qsizetype createdBefore = api.requests("POST", createFolder).size();

    engine.sync(full, true, true);
    engine.sync(full, true, true);
    QString context = QStringLiteral("moved on the server, the drive away (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    mounted.placeAt(bench.localPath(to.mid(1)));
    QVERIFY(QDir().mkpath(mounted.mountPoint()));
    QVERIFY(mounted.mount(true));
    QVERIFY2(SyncBench::converge(engine, full) >= 0,
             qPrintable(QStringLiteral("mounted at the new place: ") + SyncBench::convergeFailure(engine)));
    engine.sync(full, true, true);
    context = QStringLiteral("mounted at the new place (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QVERIFY2(!QFileInfo::exists(bench.localPath(QStringLiteral("NAS"))), qPrintable(context + "the old mount point was left"));
    QVERIFY2(api.requests("POST", createFolder).size() == createdBefore, qPrintable(context + "a folder was sent as new"));
    QVERIFY2(QFile::exists(bench.localPath(to.mid(1) + QStringLiteral("/sub/n2.txt"))), qPrintable(context + "the drive lost its files"));
}

void TestScenariosDriveFolder::mountedAtTheFolderTheServerChanges_data()
{
    // change: what the other device did to the synced folder Photos;
    // at: the request whose handler mounts a share at Photos itself: the
    // history's, or the listing of the sync folder in a walk.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        for (const char *change : {"delete", "rename"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive, the other device's %s (%s)", drive, change, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(change) << full;
            }
        }
    }
}

// A share is mounted at a synced folder itself while a pass applies the
// other device's delete or rename of that folder: the mount is seen before
// the folder is removed or renamed (code 4 naming it), nothing of the drive
// is sent, and once it goes the other device's change is applied.
void TestScenariosDriveFolder::mountedAtTheFolderTheServerChanges()
{
    QFETCH(QString, drive);
    QFETCH(QString, change);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("a pass during which a drive is mounted at the folder the server changed", 120);
    const QString failure = syncedOnce(bench, QStringLiteral("Photos/p1.txt=p1; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    DriveAtNas mounted(bench, drive, QStringLiteral("Photos"));
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    QVERIFY(bench.makeLocal(QStringLiteral("Photos/ondrive.txt=of the share")));
    QVERIFY(mounted.unmount());

    const QString photosId = api.idOfPath(QStringLiteral("/Photos"));
    const bool renames = change == QLatin1String("rename");
    if (renames)
        QVERIFY(api.renameItem(photosId, QStringLiteral("Pictures")));
    else
        QVERIFY(api.removeItem(photosId));
    const QStringList serverBefore = bench.serverTree();
    std::atomic_bool done{false};
    const auto mountNow = [&](const StandInRequest &) {
        if (!done)
            done = mounted.mount(true);
        return std::optional<StandInReply>();
    };
    if (full)
        api.intercept("*", QStringLiteral("/disk/api/2/metadata/*"), mountNow, 1, api.rootId());
    else
        api.intercept("*", QStringLiteral("/disk/api/1/history*"), mountNow);
    engine.sync(full, true, true);
    QVERIFY2(done, "the drive was not mounted during the pass");
    QString context = QStringLiteral("mounted during the pass (%1): ").arg(passText(engine));
    QVERIFY2(bench.serverTree() == serverBefore,
             qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    QVERIFY2(QFile::exists(bench.localPath(QStringLiteral("Photos/ondrive.txt"))), qPrintable(context + "the share lost its file"));
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.message, bench.localPath(QStringLiteral("Photos")));
    QVERIFY2(RegisteredMounts::recorded(bench.root()).isEmpty(), qPrintable(context + "recorded as a drive"));

    QVERIFY(mounted.unmount());
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("unmounted: ") + SyncBench::convergeFailure(engine)));
    const QString expected = renames ? QStringLiteral("Pictures/p1.txt=p1; top.txt=top") : QStringLiteral("top.txt=top");
    QVERIFY2(bench.inSync(expected), qPrintable(QStringLiteral("unmounted (%1): ").arg(passText(engine)) + bench.difference()));
}

void TestScenariosDriveFolder::newFolderWhereAMountPointWas_data()
{
    // made: when the user makes the folder New (with a file in it): right
    // after removing the away drive's empty mount point NAS (on ext4 it
    // gets the freed inode number), or before; remount: the drive is then
    // mounted again at a new folder NAS, or not at all.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("madeAfter");
    QTest::addColumn<bool>("remount");
    for (const char *drive : {"bind", "loop"}) {
        for (bool madeAfter : {true, false}) {
            for (bool remount : {false, true}) {
                QTest::addRow("%s drive, New made %s NAS is removed%s", drive, madeAfter ? "after" : "before",
                              remount ? ", the drive mounted at NAS again" : "")
                    << QString::fromLatin1(drive) << madeAfter << remount;
            }
        }
    }
}

// The user removes an away drive's empty mount point and makes a folder of
// their own: the record ends (the mount point's removal), and the new
// folder is never taken for the moved mount point: it and its file are
// sent, no record names it, and the pass names no drive away there. The
// drive's folder comes down as the computer's; the drive mounted there
// again is a mount over synced files.
void TestScenariosDriveFolder::newFolderWhereAMountPointWas()
{
    QFETCH(QString, drive);
    QFETCH(bool, madeAfter);
    QFETCH(bool, remount);

    SyncBench bench;
    Watchdog watchdog("passes after an away drive's mount point was removed", 120);
    // The sync folder on an ext4 disk of its own, the mount point in a
    // folder of it: nothing else takes the number NAS frees.
    MountedDisk disk;
    const QString why = disk.mount(bench.root(), QString());
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(RegisteredFolder::record(bench.root()));
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("Box/NAS"))));
    DriveAtNas mounted(bench, drive, QStringLiteral("Box/NAS"));
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("Box/NAS/a.txt=a; Box/NAS/b.txt=b; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    QVERIFY(mounted.unmount());
    engine.sync(false, true, true);
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    const QString nas = bench.localPath(QStringLiteral("Box/NAS"));
    const QString made = bench.localPath(QStringLiteral("Box/New"));
    struct stat before {};
    QVERIFY(::stat(QFile::encodeName(nas).constData(), &before) == 0);
    if (madeAfter)
        QVERIFY(QDir().rmdir(nas));
    QVERIFY(bench.makeLocal(QStringLiteral("Box/New/mine.txt=mine")));
    if (!madeAfter)
        QVERIFY(QDir().rmdir(nas));
    struct stat after {};
    QVERIFY(::stat(QFile::encodeName(made).constData(), &after) == 0);
    QVERIFY2((after.st_ino == before.st_ino) == madeAfter, "New did not get the number NAS freed");
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("pass %1 after the removal (%2): ").arg(pass).arg(passText(engine));
        QVERIFY2(!(engine.result.code == SyncCode::AccessError && engine.result.message == made),
                 qPrintable(context + "the new folder is taken for a drive away"));
        QVERIFY2(bench.serverContent(QStringLiteral("Box/New/mine.txt")) == "mine",
                 qPrintable(context + QStringLiteral("the new folder's file was not sent:\n")
                            + bench.serverTree().join(QLatin1Char('\n'))));
        QVERIFY2(recordedFolders(bench).isEmpty(),
                 qPrintable(context + QStringLiteral("records at ") + recordedFolders(bench).join(QLatin1String(", "))));
    }
    // The record's end took nothing from the cloud: the drive's folder came
    // down as a folder of the computer's disk.
    QVERIFY2(bench.localContent(QStringLiteral("Box/NAS/a.txt")) == "a"
                 && bench.serverContent(QStringLiteral("Box/NAS/b.txt")) == "b",
             qPrintable(QStringLiteral("the drive's folder did not come down:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    if (!remount)
        return;
    // Mounted again over that folder: a mount over synced files, of which
    // nothing is synced and nothing deleted.
    const QStringList serverBefore = bench.serverTree();
    QVERIFY(QDir().mkpath(nas));
    QVERIFY(mounted.mount(true));
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("pass %1 mounted at NAS again (%2): ").arg(pass).arg(passText(engine));
        QVERIFY2(engine.result.code == SyncCode::AccessError && engine.result.message == nas, qPrintable(context));
        QVERIFY2(bench.serverTree() == serverBefore,
                 qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
    }
}

void TestScenariosDriveFolder::mountPointOnADriveInside_data()
{
    // to: where the user puts the empty mount point of the drive at
    // Inner/NAS (Inner is a disk of its own inside the sync folder).
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("to");
    for (const char *drive : {"bind", "loop"}) {
        for (const char *to : {"Inner/NAS2", "Inner/Sub/NAS"})
            QTest::addRow("%s drive at Inner/NAS, its mount point to %s", drive, to) << QString::fromLatin1(drive) << QString::fromLatin1(to);
    }
}

// A drive mounted at a folder of another drive inside: its empty mount
// point renamed or moved on that drive while it is away is found there (a
// rename never leaves its disk), and the record and rows go with it.
void TestScenariosDriveFolder::mountPointOnADriveInside()
{
    QFETCH(QString, drive);
    QFETCH(QString, to);

    SyncBench bench;
    Watchdog watchdog("passes after the mount point of a drive in a drive was moved", 120);
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("Inner"))));
    DriveAtNas inner(bench, QStringLiteral("loop"), QStringLiteral("Inner"));
    if (!inner.failure.isEmpty())
        QSKIP(qPrintable(inner.failure));
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("Inner/Sub"))));
    DriveAtNas mounted(bench, drive, QStringLiteral("Inner/NAS"));
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("Inner/NAS/a.txt=a; Inner/Sub/s.txt=s; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    QCOMPARE(recordedFolders(bench), (QStringList{QStringLiteral("Inner"), QStringLiteral("Inner/NAS")}));

    QVERIFY(mounted.unmount());
    engine.sync(false, true, true);
    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("Inner/NAS")), bench.localPath(to)));
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("pass %1 after the move (%2): ").arg(pass).arg(passText(engine));
        QVERIFY2(!api.idOfPath(QLatin1Char('/') + to + QStringLiteral("/a.txt")).isEmpty(),
                 qPrintable(context + QStringLiteral("the drive's file is not at the new place on the server:\n")
                            + bench.serverTree().join(QLatin1Char('\n'))));
        QVERIFY2(recordedFolders(bench).contains(to), qPrintable(context + "the record did not go with the folder"));
        QCOMPARE(engine.result.message, bench.localPath(to));
    }
    mounted.placeAt(bench.localPath(to));
    QVERIFY(mounted.mount(true));
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(to + QStringLiteral("/a.txt=a; Inner/Sub/s.txt=s; top.txt=top")),
             qPrintable(QStringLiteral("mounted at the new place (%1): ").arg(passText(engine)) + bench.difference()));
}

void TestScenariosDriveFolder::renamedWithAnOlderRecord_data()
{
    // fields: the record's line as an earlier version wrote it: 5 fields
    // (no place kept), 6 (the place, no time it stood by).
    QTest::addColumn<QString>("drive");
    QTest::addColumn<int>("fields");
    for (const char *drive : {"bind", "loop"}) {
        for (int fields : {5, 6})
            QTest::addRow("%s drive, a record of %d fields", drive, fields) << QString::fromLatin1(drive) << fields;
    }
}

// A record an earlier version wrote; the user renames the drive's empty
// mount point while it is away, and this version starts. With the place
// kept the record follows; without it, no search can tell, and the drive
// stays away at its recorded place with its rows: nothing is deleted on
// the server. Mounted at the renamed folder, it syncs on there.
void TestScenariosDriveFolder::renamedWithAnOlderRecord()
{
    QFETCH(QString, drive);
    QFETCH(int, fields);

    SyncBench bench;
    Watchdog watchdog("passes after an older record's mount point was renamed", 120);
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("NAS"))));
    DriveAtNas mounted(bench, drive);
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("NAS/a.txt=a; NAS/b.txt=b; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncApiStandIn &api = bench.api();
    const QStringList serverBefore = bench.serverTree();

    // The line cut to what the earlier version wrote.
    ConfigStore *config = ConfigStore::instance();
    QStringList lines = config->value(QStringLiteral("SyncFolderMounts")).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QStringList line = lines.at(1).split(QLatin1Char(' '));
    QVERIFY(line.size() >= fields);
    lines[1] = line.mid(0, fields).join(QLatin1Char(' '));
    config->setValue(QStringLiteral("SyncFolderMounts"), lines.join(QLatin1Char('\n')));
    QVERIFY(config->save());

    QVERIFY(mounted.unmount());
    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("NAS")), bench.localPath(QStringLiteral("NAS2"))));
    SyncManager *engine = &bench.newEngine();
    QVERIFY(bench.initEngine());
    engine->historyCatchUpWaitMs = 0;
    const QString kept = fields == 5 ? QStringLiteral("NAS") : QStringLiteral("NAS2");
    for (int pass = 1; pass <= 2; ++pass) {
        engine->sync(false, true, true);
        const QString context = QStringLiteral("pass %1 after the rename (%2): ").arg(pass).arg(passText(*engine));
        QVERIFY2(!api.idOfPath(QLatin1Char('/') + kept + QStringLiteral("/b.txt")).isEmpty(),
                 qPrintable(context + QStringLiteral("the drive's files are not kept on the server:\n")
                            + bench.serverTree().join(QLatin1Char('\n'))));
        QVERIFY2(recordedFolders(bench) == QStringList{kept},
                 qPrintable(context + QStringLiteral("records at ") + recordedFolders(bench).join(QLatin1String(", "))));
        QCOMPARE(engine->result.code, int(SyncCode::AccessError));
        QCOMPARE(engine->result.message, bench.localPath(kept));
    }
    Q_UNUSED(serverBefore);
}

void TestScenariosDriveFolder::mountedAtAFormerPlace_data()
{
    // change: what the other device does while the drive is away:
    // "above": renames Box, the folder above Box/NAS, to Box2 (the drive
    // is then mounted at Box/NAS again, as an fstab line would);
    // "moved back": moves NAS into Other and back; "renamed back": renames
    // NAS to NAS3 and back.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        for (const char *change : {"above", "moved back", "renamed back"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s drive, %s (%s)", drive, change, full ? "full walk" : "history")
                    << QString::fromLatin1(drive) << QString::fromLatin1(change) << full;
            }
        }
    }
}

// The record follows every move of the drive's folder by the other
// device, a move back included, and a drive mounted where its folder was
// before is the drive away from its folder: nothing there is synced or
// made on the server while it stays; mounted at its folder, it syncs on.
void TestScenariosDriveFolder::mountedAtAFormerPlace()
{
    QFETCH(QString, drive);
    QFETCH(QString, change);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("passes over a drive whose folder the other device moved", 150);
    const bool above = change == QLatin1String("above");
    const QString at = above ? QStringLiteral("Box/NAS") : QStringLiteral("NAS");
    QVERIFY(QDir().mkpath(bench.localPath(at)));
    DriveAtNas mounted(bench, drive, at);
    if (!mounted.failure.isEmpty())
        QSKIP(qPrintable(mounted.failure));
    const QString failure = syncedOnce(bench, at + QStringLiteral("/a.txt=a; Other/o.txt=o; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();
    QVERIFY(mounted.unmount());
    engine.sync(full, true, true);

    QString home = at;
    if (above) {
        QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/Box")), QStringLiteral("Box2")));
        engine.sync(full, true, true);
        home = QStringLiteral("Box2/NAS");
    } else {
        const QString there = change == QLatin1String("moved back") ? QStringLiteral("/Other/NAS") : QStringLiteral("/NAS3");
        QVERIFY(moveNasOnServer(api, there));
        engine.sync(full, true, true);
        QVERIFY2(recordedFolders(bench) == QStringList{there.mid(1)},
                 qPrintable(QStringLiteral("moved away (%1): records at ").arg(passText(engine))
                            + recordedFolders(bench).join(QLatin1String(", "))));
        QVERIFY(api.moveItem(api.idOfPath(there), api.rootId()));
        QVERIFY(api.renameItem(api.idOfPath(QLatin1Char('/') + there.section(QLatin1Char('/'), -1)), QStringLiteral("NAS")));
        engine.sync(full, true, true);
    }
    QString context = QStringLiteral("after the other device's moves (%1): ").arg(passText(engine));
    QVERIFY2(recordedFolders(bench) == QStringList{home},
             qPrintable(context + QStringLiteral("records at ") + recordedFolders(bench).join(QLatin1String(", "))));
    QVERIFY2(!api.idOfPath(QLatin1Char('/') + home + QStringLiteral("/a.txt")).isEmpty(),
             qPrintable(context + QStringLiteral("the drive's file is not at its folder:\n") + bench.serverTree().join(QLatin1Char('\n'))));

    if (above) {
        // Mounted where it always was: nothing there synced or made.
        const QStringList serverBefore = bench.serverTree();
        QVERIFY(QDir().mkpath(bench.localPath(at)));
        QVERIFY(mounted.mount(true));
        for (int pass = 1; pass <= 2; ++pass) {
            engine.sync(full, true, true);
            context = QStringLiteral("pass %1 mounted at its former place (%2): ").arg(pass).arg(passText(engine));
            QVERIFY2(bench.serverTree() == serverBefore,
                     qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
            QCOMPARE(engine.result.code, int(SyncCode::AccessError));
            QVERIFY2(recordedFolders(bench) == QStringList{home},
                     qPrintable(context + QStringLiteral("records at ") + recordedFolders(bench).join(QLatin1String(", "))));
        }
        QVERIFY(mounted.unmount());
        QVERIFY(QDir().rmdir(bench.localPath(at)));
        QVERIFY(QDir().rmdir(bench.localPath(QStringLiteral("Box"))));
        mounted.placeAt(bench.localPath(home));
    }
    QVERIFY(mounted.mount(true));
    QVERIFY(bench.makeLocal(home + QStringLiteral("/added.txt=added")));
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("mounted at its folder: ") + SyncBench::convergeFailure(engine)));
    context = QStringLiteral("mounted at its folder (%1): ").arg(passText(engine));
    QVERIFY2(bench.inSync(home + QStringLiteral("/a.txt=a; ") + home + QStringLiteral("/added.txt=added; Other/o.txt=o; top.txt=top")),
             qPrintable(context + bench.difference()));
}

void TestScenariosDriveFolder::mountPointsSwapped_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("full");
    for (const char *drive : {"bind", "loop"}) {
        for (bool full : {false, true})
            QTest::addRow("%s drives (%s)", drive, full ? "full walk" : "history") << QString::fromLatin1(drive) << full;
    }
}

// Two drives away; the user swaps their empty mount points by renames. Each
// record goes with its own mount point (and its folder on the server), so
// each drive mounted at its mount point syncs on with its own files.
void TestScenariosDriveFolder::mountPointsSwapped()
{
    QFETCH(QString, drive);
    QFETCH(bool, full);

    SyncBench bench;
    Watchdog watchdog("passes after two mount points were swapped", 150);
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("A"))));
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("B"))));
    DriveAtNas first(bench, drive, QStringLiteral("A"));
    DriveAtNas second(bench, drive, QStringLiteral("B"));
    if (!first.failure.isEmpty() || !second.failure.isEmpty())
        QSKIP(qPrintable(first.failure + second.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("A/a.txt=of the first; B/b.txt=of the second; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    QVERIFY(first.unmount() && second.unmount());
    engine.sync(full, true, true);

    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("A")), bench.localPath(QStringLiteral("T"))));
    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("B")), bench.localPath(QStringLiteral("A"))));
    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("T")), bench.localPath(QStringLiteral("B"))));
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(full, true, true);
        const QString context = QStringLiteral("pass %1 after the swap (%2): ").arg(pass).arg(passText(engine));
        QVERIFY2(bench.serverContent(QStringLiteral("B/a.txt")) == "of the first"
                     && bench.serverContent(QStringLiteral("A/b.txt")) == "of the second",
                 qPrintable(context + QStringLiteral("the folders were not swapped on the server:\n")
                            + bench.serverTree().join(QLatin1Char('\n'))));
        QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    }
    first.placeAt(bench.localPath(QStringLiteral("B")));
    second.placeAt(bench.localPath(QStringLiteral("A")));
    QVERIFY(first.mount(true) && second.mount(true));
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(QStringLiteral("mounted: ") + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("B/a.txt=of the first; A/b.txt=of the second; top.txt=top")),
             qPrintable(QStringLiteral("mounted (%1): ").arg(passText(engine)) + bench.difference()));
    QCOMPARE(recordedFolders(bench), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TAVO_TEST_MAIN(TestScenariosDriveFolder)
#include "tst_scenarios_drivefolder.moc"
