#include "platform/folderidentity.h"
#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "support/canaryfolder.h"
#include "support/loopdisk.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "store/syncdatabase.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <optional>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

// Whole passes after the folder at the sync folder's path became another
// one: a link to another folder of the user's, a new empty folder (what a
// drive that is not mounted leaves at its mount point), a link put there
// while a download runs. Each pass stops as for a vanished folder (code
// 13): nothing of the other folder is sent, nothing is removed on the
// server for what it lacks, and nothing is written into it. The other
// folder is a canary folder: byte for byte as before, none of its bytes on
// the server.
class TestScenariosRegistered : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void otherFolderAtThePath_data();
    void otherFolderAtThePath();
    void registeredFolderSyncs_data();
    void registeredFolderSyncs();
    void folderMovedDuringPass_data();
    void folderMovedDuringPass();
    void driveSwapped_data();
    void driveSwapped();
    void markerGone_data();
    void markerGone();
    void driveUnmountsBetweenPasses_data();
    void driveUnmountsBetweenPasses();

private:
    bool ownNamespace = false;
};

namespace {

const QString kSynced = QStringLiteral("docs/a.txt=a; b.txt=b");
// The kind f2fs gives statfs.
constexpr quint64 kF2fs = 0xf2f52010;

QString passText(const SyncManager &engine)
{
    return QStringLiteral("code %1 %2").arg(engine.result.code).arg(engine.result.message);
}

// The registered folder goes aside (still whole, as when the user moved
// it); what stands at its path then is made by how.
bool replaceFolder(const SyncBench &bench, const QString &how, const QString &canary)
{
    const QString root = bench.root();
    if (!QDir().rename(root, root + QStringLiteral(".moved")))
        return false;
    if (how == QLatin1String("empty"))
        return QDir().mkdir(root);
    return makeSymbolicLink(canary, root);
}

// What the other folder shows after a step: empty when it is as before and
// nothing of it went to the server.
QString canaryDamage(SyncBench &bench, const QString &canary, const QMap<QString, QByteArray> &before)
{
    const QMap<QString, QByteArray> now = folderState(canary, true);
    if (now != before)
        return QStringLiteral("the other folder changed:\n") + folderStateChanges(before, now);
    return canaryLeak(bench);
}

// Forgets the registration's record, as an install made before it was kept.
void forgetRecord()
{
    ConfigStore::instance()->setValue(QStringLiteral("SyncFolderIdentity"), QString());
}

// The paths of a tree description ("/docs/a.txt 1 86f7e437" -> "/docs/a.txt").
QStringList pathsOf(const QStringList &tree)
{
    QStringList paths;
    for (const QString &line : tree)
        paths.append(line.section(QLatin1Char(' '), 0, 0));
    return paths;
}

// What the server lost: the paths of before that it no longer holds.
QStringList lostOnServer(const QStringList &before, const QStringList &now)
{
    const QStringList held = pathsOf(now);
    QStringList lost;
    for (const QString &path : pathsOf(before)) {
        if (!held.contains(path))
            lost.append(path);
    }
    return lost;
}

quint64 deviceNumberOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_dev) : 0;
}

} // namespace

void TestScenariosRegistered::initTestCase()
{
    // A mount namespace of this thread; the stand-ins' threads, started
    // later from it, share it, so a mount made or undone there is seen by
    // the engine and by nothing outside the program.
    ownNamespace = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void TestScenariosRegistered::otherFolderAtThePath_data()
{
    // how: what takes the folder's place: "link" to the other folder, an
    // "empty" new folder; when: "between" two passes, or "download" while
    // the server's new file n.txt comes down (the link only); recorded:
    // whether the registration holds the folder's identity (false: an
    // install from before it was kept, whose first pass finds the
    // replacement).
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("a link to another folder between passes") << "link" << "between" << true;
    QTest::newRow("a new empty folder between passes") << "empty" << "between" << true;
    QTest::newRow("a link to another folder while a download runs") << "link" << "download" << true;
    QTest::newRow("no identity recorded yet, a new empty folder") << "empty" << "between" << false;
}

void TestScenariosRegistered::otherFolderAtThePath()
{
    QFETCH(QString, how);
    QFETCH(QString, when);
    QFETCH(bool, recorded);

    SyncBench bench;
    const QString canary = makeCanaryFolder(bench, QStringLiteral("c.txt; private.txt; docs/a.txt"));
    QVERIFY(!canary.isEmpty());
    QVERIFY(bench.makeBoth(kSynced));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;
    const auto putBack = qScopeGuard([&bench] {
        const QString root = bench.root();
        if (QFileInfo::exists(root + QStringLiteral(".moved"))) {
            if (QFileInfo(root).isSymLink())
                QFile::remove(root);
            else
                QDir(root).removeRecursively();
            QDir().rename(root + QStringLiteral(".moved"), root);
        }
    });

    Watchdog watchdog("passes over another folder at the sync folder's path", 120);
    if (!recorded)
        forgetRecord();
    const QMap<QString, QByteArray> before = folderState(canary, true);
    if (when == QLatin1String("download")) {
        // The first pass meets the link while it fetches the new file.
        QVERIFY(bench.makeServer(QStringLiteral("n.txt=new on the server")));
        bool replaced = false;
        bench.api().intercept("GET", QStringLiteral("/file/d/*"), [&](const StandInRequest &) {
            replaced = replaceFolder(bench, how, canary);
            return std::optional<StandInReply>();
        });
        engine.sync(false, true, true);
        QVERIFY2(replaced, "the folder was not replaced during the download");
        const QString damage = canaryDamage(bench, canary, before);
        QVERIFY2(damage.isEmpty(), qPrintable(QStringLiteral("pass 1 (%1): ").arg(passText(engine)) + damage));
    } else {
        if (recorded)
            QVERIFY2(engine.sync(false, true, true), qPrintable(passText(engine)));
        QVERIFY(replaceFolder(bench, how, canary));
    }
    const QStringList serverBefore = bench.serverTree();

    // A history replay and a full walk: both stop before they touch either side.
    for (bool full : {false, true}) {
        engine.sync(full, true, true);
        const QString context = QStringLiteral("%1 (%2): ").arg(full ? "full walk" : "history").arg(passText(engine));
        QCOMPARE(engine.result.code, int(SyncCode::ChooseDirection));
        QVERIFY2(bench.serverTree() == serverBefore,
                 qPrintable(context + QStringLiteral("the server changed:\n")
                            + SyncBench::compareTrees(bench.serverTree(), serverBefore, serverBefore)));
        const QString damage = canaryDamage(bench, canary, before);
        QVERIFY2(damage.isEmpty(), qPrintable(context + damage));
        if (how == QLatin1String("empty"))
            QVERIFY2(QDir(bench.root()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     qPrintable(context + QStringLiteral("the empty folder was written in")));
    }
}

void TestScenariosRegistered::registeredFolderSyncs_data()
{
    // how: "link" registers a link to a folder elsewhere as the sync folder,
    // as a user may choose one; "unrecorded" forgets the record, as an
    // install from before it was kept, with the synced folder in place;
    // "older" leaves a record of the form made before the marker was kept.
    QTest::addColumn<QString>("how");
    QTest::newRow("a link the user chose as the sync folder") << "link";
    QTest::newRow("no identity recorded yet, the synced folder in place") << "unrecorded";
    QTest::newRow("a record of the older form, the synced folder in place") << "older";
}

// The folder the user registered syncs as ever; an install that has no
// record yet, or one of the older form, gets one with the folder's marker
// at its first pass, which then tells a replacement.
void TestScenariosRegistered::registeredFolderSyncs()
{
    QFETCH(QString, how);

    SyncBench bench;
    const QString root = bench.root();
    const QString real = root + QStringLiteral(".real");
    const auto removeLink = qScopeGuard([&] {
        if (QFileInfo(root).isSymLink() && QFile::remove(root))
            QDir().rename(real, root);
    });
    if (how == QLatin1String("link")) {
        QVERIFY(QDir().rename(root, real));
        QVERIFY(makeSymbolicLink(real, root));
        QVERIFY(RegisteredFolder::record(root));
    }
    QVERIFY(bench.makeBoth(kSynced));
    if (how == QLatin1String("unrecorded"))
        forgetRecord();
    if (how == QLatin1String("older")) {
        // As an install wrote it before the marker was kept.
        const platform::FolderIdentity now = platform::identityOfPath(root);
        ConfigStore::instance()->setValue(QStringLiteral("SyncFolderIdentity"),
                                          QStringLiteral("%1:%2:%3:%4").arg(now.fileSystem).arg(now.device).arg(now.inode).arg(root));
    }
    QVERIFY(bench.makeLocal(QStringLiteral("docs/new.txt=new here")));
    QVERIFY(bench.makeServer(QStringLiteral("from-server.txt=there")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    Watchdog watchdog("passes in the registered folder", 120);
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(kSynced + QStringLiteral("; docs/new.txt=new here; from-server.txt=there")),
             qPrintable(bench.difference()));
    bool older = true;
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(root, &older);
    QVERIFY(recorded.isValid());
    QVERIFY2(!older, "the record was not carried over");
    QVERIFY2(!recorded.marker.isEmpty() && platform::identityOfPath(root).marker == recorded.marker,
             "the folder was not marked");

    if (how != QLatin1String("link")) {
        // Recorded now: a link in its place is told from it.
        const QString canary = makeCanaryFolder(bench);
        QVERIFY(!canary.isEmpty());
        QVERIFY(QDir().rename(root, real));
        QVERIFY(makeSymbolicLink(canary, root));
        engine.sync(true, true, true);
        QCOMPARE(engine.result.code, int(SyncCode::ChooseDirection));
    }
}

void TestScenariosRegistered::folderMovedDuringPass_data()
{
    // how: what the user does at the pass's first request (a stand-in
    // handler acts before it answers): the sync folder renamed away and an
    // "empty" folder, a "link" to another folder or "nothing" in its place,
    // or its disk unmounted ("unmount": a bind mount lazily undone, as an
    // unplugged drive leaves the bare mount point); deleted: a file the user
    // also deleted in the moved folder; full: the pass walks the server
    // tree, else it replays the history (the server changed b.txt).
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<bool>("full");

    const struct {
        const char *name;
        const char *how;
        const char *deleted;
    } kMoves[] = {
        {"renamed away, an empty folder in its place", "empty", ""},
        {"renamed away, a link to another folder in its place", "link", ""},
        {"renamed away, nothing in its place", "nothing", ""},
        {"renamed away with a file deleted in it, an empty folder in its place", "empty", "z.txt"},
        {"its disk unmounted, the bare mount point left", "unmount", ""},
    };
    for (const auto &move : kMoves) {
        for (bool full : {false, true}) {
            QTest::addRow("%s (%s)", move.name, full ? "full walk" : "history")
                << QString::fromLatin1(move.how) << QString::fromLatin1(move.deleted) << full;
        }
    }
}

// The folder leaves its path while a pass runs: the pass decides through
// the folder it holds, so nothing looks deleted and nothing is deleted on
// the server (a delete for what the held folder lacks goes out only while
// it still stands at the path); the next pass stops as for a vanished
// folder.
void TestScenariosRegistered::folderMovedDuringPass()
{
    QFETCH(QString, how);
    QFETCH(QString, deleted);
    QFETCH(bool, full);

    SyncBench bench;
    const QString root = bench.root();
    const QString moved = root + QStringLiteral(".moved");
    const QString disk = root + QStringLiteral("-disk");
    const QByteArray mountPoint = QFile::encodeName(root);
    std::atomic_bool mounted{false};
    const auto cleanUp = qScopeGuard([&] {
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
        if (QFileInfo::exists(moved)) {
            if (QFileInfo(root).isSymLink())
                QFile::remove(root);
            else
                QDir(root).removeRecursively();
            QDir().rename(moved, root);
        }
    });
    if (how == QLatin1String("unmount")) {
        QVERIFY(QDir().mkpath(disk));
        if (::mount(QFile::encodeName(disk).constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("no bind mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        mounted = true;
        QVERIFY(RegisteredFolder::record(root));   // the user chose the mounted disk
    }
    const QString canary = makeCanaryFolder(bench, QStringLiteral("c.txt; private.txt; docs/a.txt"));
    QVERIFY(!canary.isEmpty());
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=a; b.txt=b; c.txt=c; z.txt=z")));
    QVERIFY(bench.makeLocal(QStringLiteral("c.txt=edited here, not sent yet")));
    QVERIFY(bench.makeServer(QStringLiteral("b.txt=b changed elsewhere")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;
    const QMap<QString, QByteArray> canaryBefore = folderState(canary, true);
    const QStringList serverBefore = bench.serverTree();

    std::atomic_bool acted{false};
    bench.api().intercept("*", QStringLiteral("*"), [&](const StandInRequest &) {
        if (how == QLatin1String("unmount")) {
            acted = ::umount2(mountPoint.constData(), MNT_DETACH) == 0;
            mounted = !acted;
            return std::optional<StandInReply>();
        }
        acted = QDir().rename(root, moved);
        if (acted && !deleted.isEmpty())
            acted = QFile::remove(moved + QLatin1Char('/') + deleted);
        if (acted && how == QLatin1String("empty"))
            acted = QDir().mkdir(root);
        else if (acted && how == QLatin1String("link"))
            acted = makeSymbolicLink(canary, root);
        return std::optional<StandInReply>();
    });

    Watchdog watchdog("passes over a sync folder moved during a pass", 120);
    engine.sync(full, true, true);
    QVERIFY2(acted, "the folder was not moved at the pass's first request");
    const QString first = QStringLiteral("pass 1 (%1): ").arg(passText(engine));
    QStringList lost = lostOnServer(serverBefore, bench.serverTree());
    QVERIFY2(lost.isEmpty(), qPrintable(first + QStringLiteral("deleted on the server: ") + lost.join(QLatin1String(", "))));
    QString damage = canaryDamage(bench, canary, canaryBefore);
    QVERIFY2(damage.isEmpty(), qPrintable(first + damage));

    engine.sync(full, true, true);
    const QString second = QStringLiteral("pass 2 (%1): ").arg(passText(engine));
    QVERIFY2(engine.result.code == int(SyncCode::ChooseDirection), qPrintable(second + QStringLiteral("not stopped")));
    lost = lostOnServer(serverBefore, bench.serverTree());
    QVERIFY2(lost.isEmpty(), qPrintable(second + QStringLiteral("deleted on the server: ") + lost.join(QLatin1String(", "))));
    damage = canaryDamage(bench, canary, canaryBefore);
    QVERIFY2(damage.isEmpty(), qPrintable(second + damage));
}

void TestScenariosRegistered::driveSwapped_data()
{
    // kind: the drives' file system; below: the sync folder is a folder
    // "Tavo" on the drive (else the drive's top itself); after: what is
    // mounted at the same place when the next pass comes: the "same" drive
    // on another loop device (as after a restart that numbered the drives
    // in another order), "another" drive of the same kind on the same loop
    // device (a second stick, a backup drive; the sync folder made again on
    // it), another drive with a "copy" of the folder restored on it, or
    // nothing: the "bare" mount point; hidden: the file system id reads as
    // 0, as FUSE drives give it; synced: whether that pass syncs (else it
    // stops with code 13).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("below");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("readAs");
    QTest::addColumn<bool>("synced");

    QTest::newRow("ext4: the same drive on another device") << "ext4" << false << "same" << "" << true;
    QTest::newRow("ext4: another drive with the folder restored by copy") << "ext4" << false << "copy" << "" << false;
    QTest::newRow("ext4: the bare mount point") << "ext4" << false << "bare" << "" << false;
    QTest::newRow("XFS, the drive's top: another drive on the same device") << "xfs" << false << "another" << "" << false;
    QTest::newRow("XFS, a folder on the drive: another drive on the same device, the folder made again")
        << "xfs" << true << "another" << "" << false;
    QTest::newRow("XFS, the drive's top: the same drive on another device") << "xfs" << false << "same" << "" << true;
    QTest::newRow("XFS, a folder on the drive: the same drive on another device") << "xfs" << true << "same" << "" << true;
    QTest::newRow("no file system id: another drive on the same device") << "ext4" << false << "another" << "fuse" << false;
    QTest::newRow("no file system id: the same drive on another device") << "ext4" << false << "same" << "fuse" << true;
    // readAs "f2fs": the drives read as a kind whose id is the device
    // number, on no list of kinds.
    QTest::newRow("f2fs, the drive's top: another drive on the same device") << "ext4" << false << "another" << "f2fs"
                                                                            << false;
    QTest::newRow("f2fs, the drive's top: the same drive on another device") << "ext4" << false << "same" << "f2fs"
                                                                            << true;
}

// Whole drives swapped at the sync folder's place: the folder is known by
// its marker where the file system's id is the device number (XFS) or
// none, so another drive there stops the pass however alike it looks, and
// the registered drive syncs on under any device number.
void TestScenariosRegistered::driveSwapped()
{
    QFETCH(QString, kind);
    QFETCH(bool, below);
    QFETCH(QString, after);
    QFETCH(QString, readAs);
    QFETCH(bool, synced);

    SyncBench bench;
    const QString root = bench.root();
    static int made = 0;
    const QString images = TestEnvironment::instance()->makeFolder(QStringLiteral("drives-%1").arg(++made));
    LoopDisk disk(images + QStringLiteral("/disk.img"), kind);
    LoopDisk other(images + QStringLiteral("/other.img"), kind);
    if (!disk.make() || !other.make())
        QSKIP(qPrintable(QStringLiteral("no %1 image can be made here").arg(kind)));
    platform::setFileSystemIdHidden(readAs == QLatin1String("fuse"));
    platform::setFileSystemKindSimulated(readAs == QLatin1String("f2fs") ? kF2fs : 0);
    const auto showIds = qScopeGuard([] {
        platform::setFileSystemIdHidden(false);
        platform::setFileSystemKindSimulated(0);
    });
    const QString point = below ? root + QStringLiteral("-drive") : root;
    QVERIFY(QDir().mkpath(point));
    const QString device = disk.attach();
    if (device.isEmpty() || !disk.mount(device, point))
        QSKIP(qPrintable(QStringLiteral("no loop device can be mounted here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    bool mounted = true;
    const QByteArray mountPoint = QFile::encodeName(point);
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
        if (QFileInfo(root).isSymLink() && QFile::remove(root))
            QDir().mkdir(root);
    });
    QDir(point).rmdir(QStringLiteral("lost+found"));
    if (below) {
        // The user chose a folder on the drive (reached through a link
        // here, as the bench's folder is fixed).
        QVERIFY(QDir(point).mkdir(QStringLiteral("Tavo")));
        QVERIFY(QDir().rmdir(root));
        QVERIFY(makeSymbolicLink(point + QStringLiteral("/Tavo"), root));
    }
    QVERIFY(RegisteredFolder::record(root));

    const QString kTree = QStringLiteral("Docs/a.txt=a; Docs/b.txt=b; top.txt=top");
    QVERIFY(bench.makeBoth(kTree));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    Watchdog watchdog("passes over a drive swapped at the sync folder's place", 120);
    QVERIFY2(engine.sync(false, true, true), qPrintable(passText(engine)));

    // Unmounted whole (the engine holds nothing open between passes): a
    // drive is never mounted twice at once.
    const quint64 firstDevice = deviceNumberOf(point);
    QVERIFY2(::umount2(mountPoint.constData(), 0) == 0, strerror(errno));
    mounted = false;
    if (after == QLatin1String("same")) {
        const QString second = disk.attach();   // the first is still attached: another number
        QVERIFY(!second.isEmpty());
        QVERIFY(disk.mount(second, point));
        mounted = true;
        QVERIFY2(deviceNumberOf(point) != firstDevice, "the drive came back under the same device number");
    } else if (after != QLatin1String("bare")) {
        QString at = device;
        if (after == QLatin1String("copy")) {
            at = other.attach();
            QVERIFY(!at.isEmpty());
        } else {
            QVERIFY(disk.detach(device));
            if (!other.attachAt(device))
                QSKIP("the loop device was taken by another program meanwhile");
        }
        QVERIFY(other.mount(at, point));
        mounted = true;
        QDir(point).rmdir(QStringLiteral("lost+found"));
        if (below)
            QVERIFY(QDir(point).mkdir(QStringLiteral("Tavo")));
        if (after == QLatin1String("copy"))
            QVERIFY(bench.makeLocal(kTree));
    }
    QVERIFY(bench.makeLocal(QStringLiteral("new.txt=made here")));
    const QStringList serverBefore = bench.serverTree();

    for (bool full : {false, true}) {
        const bool ok = engine.sync(full, true, true);
        const QString context = QStringLiteral("%1 (%2): ").arg(full ? "full walk" : "history").arg(passText(engine));
        if (synced) {
            QVERIFY2(ok, qPrintable(context + QStringLiteral("the registered drive was not synced")));
            QVERIFY2(bench.inSync(kTree + QStringLiteral("; new.txt=made here")), qPrintable(context + bench.difference()));
        } else {
            QVERIFY2(engine.result.code == int(SyncCode::ChooseDirection), qPrintable(context + QStringLiteral("not stopped")));
            const QStringList lost = lostOnServer(serverBefore, bench.serverTree());
            QVERIFY2(bench.serverTree() == serverBefore,
                     qPrintable(context + QStringLiteral("the server changed; lost: ") + lost.join(QLatin1String(", "))));
        }
    }
}

void TestScenariosRegistered::markerGone_data()
{
    // where: the marker is "attribute" (the bench's folder, whose file
    // system keeps extended attributes) or "file" (a ramfs at the sync
    // folder's place, which keeps none: the .tcmark file); fromServer: the
    // question's answer (the cloud's data down, else clear the cloud).
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("fromServer");
    for (const char *where : {"attribute", "file"}) {
        QTest::addRow("the marker %s deleted, answered: the cloud's data down", where) << where << true;
        QTest::addRow("the marker %s deleted, answered: clear the cloud", where) << where << false;
    }
}

// The user deleted the folder's marker: the folder is refused as another
// one would be, on every kind of drive (code 13, nothing sent or deleted);
// the question's answer registers it again, marked anew, and it syncs on
// with nothing deleted on the server.
void TestScenariosRegistered::markerGone()
{
    QFETCH(QString, where);
    QFETCH(bool, fromServer);

    SyncBench bench;
    const QString root = bench.root();
    const QByteArray rootName = QFile::encodeName(root);
    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(rootName.constData(), MNT_DETACH);
    });
    if (where == QLatin1String("file")) {
        if (!ownNamespace || ::mount("none", rootName.constData(), "ramfs", 0, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("no ramfs here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        mounted = true;
        QVERIFY(RegisteredFolder::record(root));   // the user chose the mounted folder
    }
    const QString marker = root + QLatin1Char('/') + platform::folderMarkerName();
    QCOMPARE(QFileInfo::exists(marker), where == QLatin1String("file"));
    const QString kTree = QStringLiteral("docs/a.txt=a; b.txt=b");
    QVERIFY(bench.makeBoth(kTree));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    Watchdog watchdog("passes over a sync folder whose marker is gone", 120);
    QVERIFY2(engine.sync(false, true, true), qPrintable(passText(engine)));

    if (where == QLatin1String("file"))
        QVERIFY(QFile::remove(marker));
    else
        QVERIFY(::removexattr(rootName.constData(), "user.tavocloud.folder") == 0);
    QVERIFY(bench.makeLocal(QStringLiteral("new.txt=made here")));
    const QStringList serverBefore = bench.serverTree();
    for (bool full : {false, true}) {
        engine.sync(full, true, true);
        const QString context = QStringLiteral("%1 (%2): ").arg(full ? "full walk" : "history").arg(passText(engine));
        QVERIFY2(engine.result.code == int(SyncCode::ChooseDirection), qPrintable(context + QStringLiteral("not refused")));
        QVERIFY2(bench.serverTree() == serverBefore,
                 qPrintable(context + QStringLiteral("the server changed:\n")
                            + SyncBench::compareTrees(bench.serverTree(), serverBefore, serverBefore)));
    }

    // The answer (as the start-up controller gives it): the folder at the
    // path is registered, marked anew; the cloud's data down drops the rows.
    if (fromServer)
        QVERIFY(SyncDatabase::instance()->deleteDisk(bench.diskId()));
    QVERIFY(RegisteredFolder::record(root));
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QStringList lost = lostOnServer(serverBefore, bench.serverTree());
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("deleted on the server: ") + lost.join(QLatin1String(", "))));
    QVERIFY2(bench.inSync(kTree + QStringLiteral("; new.txt=made here")), qPrintable(bench.difference()));
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(root);
    QVERIFY2(!recorded.marker.isEmpty() && platform::identityOfPath(root).marker == recorded.marker,
             "the folder was not marked again");
}

void TestScenariosRegistered::driveUnmountsBetweenPasses_data()
{
    // full: the pass walks the server tree (else the history replay);
    // failing: the pass fails at the server after it held the folder.
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("failing");
    QTest::newRow("after a history replay") << false << false;
    QTest::newRow("after a full walk") << true << false;
    QTest::newRow("after a pass that failed at the server") << true << true;
}

// The sync folder is the top of a drive (a loop-device ext4): once a pass
// has ended, however it ended, the user can unmount (eject) the drive; the
// engine holds nothing open on it between passes.
void TestScenariosRegistered::driveUnmountsBetweenPasses()
{
    QFETCH(bool, full);
    QFETCH(bool, failing);

    SyncBench bench;
    const QString root = bench.root();
    static int made = 0;
    const QString images = TestEnvironment::instance()->makeFolder(QStringLiteral("eject-%1").arg(++made));
    LoopDisk disk(images + QStringLiteral("/disk.img"));
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    QString why;
    const QString device = disk.mountFresh(root, why);
    if (device.isEmpty())
        QSKIP(qPrintable(why));
    const QByteArray mountPoint = QFile::encodeName(root);
    bool mounted = true;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });
    QVERIFY(RegisteredFolder::record(root));   // the user chose the drive
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=a; b.txt=b")));
    QVERIFY(bench.makeLocal(QStringLiteral("docs/new.txt=made here")));
    QVERIFY(bench.makeServer(QStringLiteral("from-server.txt=there")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    if (failing)
        bench.failStatus(QStringLiteral("/disk/api/0/account/info"), 500);

    Watchdog watchdog("a pass, then the drive unmounted", 120);
    const bool ok = engine.sync(full, true, true);
    QCOMPARE(ok, !failing);
    QVERIFY2(::umount2(mountPoint.constData(), 0) == 0,
             qPrintable(QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(strerror(errno)), passText(engine))));
    mounted = false;
}

TAVO_TEST_MAIN(TestScenariosRegistered)
#include "tst_scenarios_registered.moc"
