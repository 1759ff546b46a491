/*
 * Calls EnvSaveSteps::moveSyncFolder directly over data rows that combine the way of moving (a
 * rename, a copy to another disk, or a copy whose target fills first) with a bind-mounted drive at
 * NAS and a share mounted over Photos. Each row builds its own root with old/Sync holding a.txt, a
 * disk row for D7 and a drive-waits journal. Rows that need mounts are skipped unless the test
 * runs in its own mount namespace. Copy rows swap in a move function that reports OtherDevice, so
 * the steps must fall back to copying. After the call each row expects one stop and one start and
 * a wait still held at the database's path, then checks files, mounts and messages for its case.
 * cleanup resets the move function, the disk row, the journal and the counters between rows.
 */
#include "platform/filemove.h"
#include "service/syncprotocol.h"
#include "service/tavosession.h"
#include "store/registeredmounts.h"
#include "store/syncdatabase.h"
#include "support/innerdrive.h"
#include "support/fakemachine.h"
#include "support/loginstandin.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"
#include "sync/drivewaits.h"
#include "sync/syncjournals.h"
#include "ui/setup/envactions.h"
#include "ui/setup/envsavesteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/mount.h>

namespace {
const QString kUser = QStringLiteral("stepsuser");
const QString kPassword = QStringLiteral("steps-pw");
const QString kDiskId = QStringLiteral("D7");

// True only if the file opens and every byte is written; empty content writes nothing and still
// counts as success.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString driveWaitsJournal()
{
    // The journal path depends only on the app data folder and the disk id, so it is the same file
    // wherever the sync folder moves.
    return SyncJournals::driveWaitsFile(TestEnvironment::instance()->appDataFolder(), kDiskId);
}

// A file that waits for the drive at NAS, kept for the sync folder at
// syncFolder, as the engine keeps it.
bool keepWaitFor(const QString &syncFolder)
{
    // One wait, i1, for drive F1 at /NAS/a.txt.
    const QJsonObject wait{{QStringLiteral("id"), QStringLiteral("i1")},
                           {QStringLiteral("drives"), QJsonArray{QStringLiteral("F1")}},
                           {QStringLiteral("path"), QStringLiteral("/NAS/a.txt")}};
    // The journal names its sync folder as a cleaned path, and F1 is both present and recorded at
    // NAS; waitHeldAt reads it back against another cleaned path.
    const QJsonObject state{{QStringLiteral("syncFolder"), QDir::cleanPath(syncFolder)},
                            {QStringLiteral("present"), QJsonArray{QStringLiteral("F1")}},
                            {QStringLiteral("recorded"), QJsonObject{{QStringLiteral("F1"), QStringLiteral("NAS")}}},
                            {QStringLiteral("waits"), QJsonArray{wait}}};
    return writeFile(driveWaitsJournal(), QJsonDocument(state).toJson());
}

// Whether the engine, at syncFolder with the drive away, holds that file.
bool waitHeldAt(const QString &syncFolder)
{
    DriveWaits waits;
    // Cleaning the path here matches how keepWaitFor stored it, so separators or a trailing slash
    // do not break the comparison.
    waits.keepIn(driveWaitsJournal(), QDir::cleanPath(syncFolder));
    // The pass starts with F1 in the second list and the same NAS record; the result is whether
    // row i1 is still waiting.
    waits.startPass({}, {QStringLiteral("F1")}, {{QStringLiteral("F1"), QStringLiteral("NAS")}});
    SyncItem row;
    row.id = QStringLiteral("i1");
    return waits.waiting(row);
}
} // namespace

// The sync folder move the settings windows share: rename, copy to another
// disk, and a target that someone else's files took while the move ran.
class TestEnvSaveSteps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void moveSyncFolder_data();
    void moveSyncFolder();

private:
    SyncApiStandIn api;
    LoginStandIn login;
    FakeMachine machine;
    bool ownNamespace = false;
    int stops = 0;
    QList<bool> starts;
};

void TestEnvSaveSteps::initTestCase()
{
    // When false, rows with a drive or a covered folder skip instead of failing.
    ownNamespace = enterOwnMountNamespace();
    HttpStandIn::trustTestAuthority();
    QVERIFY(writeDefaultConfig(login.configEntries(api.hostAndPort())));
    machine.install();
    login.addAccount(kUser, kPassword);
    SyncProtocol::setApiHost(api.hostAndPort());
    QVERIFY(TavoSession::instance()->tokenLogin(kUser, kPassword, true));
    EnvActions actions;
    actions.sendClick = [](const QString &) {};
    actions.stopSync = [this](bool) { ++stops; };
    actions.startSync = [this](bool checkUpdate) { starts << checkUpdate; };
    setEnvActions(actions);
}

void TestEnvSaveSteps::cleanup()
{
    // An empty function restores the real move, so a rename row after a copy row really renames.
    platform::setMoveFunction({});
    // Removing the disk row and journal lets the next row insert and write them afresh.
    SyncDatabase::instance()->deleteDisk(kDiskId);
    QFile::remove(driveWaitsJournal());
    stops = 0;
    starts.clear();
}

void TestEnvSaveSteps::moveSyncFolder_data()
{
    // The moved column is the expected return of moveSyncFolder.
    QTest::addColumn<QString>("way");   // rename, copy, taken (the target fills up before the copy)
    QTest::addColumn<bool>("moved");
    // drive: a drive is mounted inside at NAS and recorded for the folder.
    QTest::addColumn<bool>("drive");
    // covered: a share is mounted over the synced folder Photos (recorded
    // as covered, or mounted since the last pass and not recorded yet).
    QTest::addColumn<QString>("covered");

    QTest::newRow("rename on one disk") << "rename" << true << false << "";
    QTest::newRow("copy to another disk") << "copy" << true << false << "";
    QTest::newRow("target taken before the copy: nothing merged or removed") << "taken" << false << false << "";
    QTest::newRow("rename on one disk with a drive inside") << "rename" << true << true << "";
    QTest::newRow("copy to another disk with a drive inside: it stays, neither copied nor emptied")
        << "copy" << true << true << "";
    QTest::newRow("rename on one disk with a covered folder (control)") << "rename" << true << false << "recorded";
    // Unlike a rename, a copy would have to cross the share, so the row expects a refusal.
    QTest::newRow("copy to another disk with a covered folder: refused") << "copy" << false << false << "recorded";
    // The mount is present but not in RegisteredMounts, so the refusal must come from the mount
    // itself.
    QTest::newRow("copy to another disk with a folder covered since the last pass: refused")
        << "copy" << false << false << "unrecorded";
    QTest::newRow("copy to another disk with a drive inside and a covered folder: refused")
        << "copy" << false << true << "recorded";
}

void TestEnvSaveSteps::moveSyncFolder()
{
    QFETCH(QString, way);
    QFETCH(bool, moved);
    QFETCH(bool, drive);
    QFETCH(QString, covered);

    // Each row gets its own root, e.g. the second row uses "steps-2-copy", so leftovers of an
    // earlier row never meet a later one.
    static int rows = 0;
    const QString root = TestEnvironment::instance()->makeFolder(QStringLiteral("steps-%1-").arg(++rows) + way);
    const QString old = root + QStringLiteral("/old/Sync");
    const QString target = root + QStringLiteral("/new/Sync");
    QVERIFY(QDir().mkpath(old) && QDir().mkpath(root + QStringLiteral("/new")));
    QVERIFY(writeFile(old + QStringLiteral("/a.txt"), "mine"));
    QVERIFY(SyncDatabase::instance()->insertDiskUser(kDiskId, kUser, QStringLiteral("S1"), old));
    // Written against the old folder; after the save, waitHeldAt(path) must find it at whatever
    // path the database then holds.
    QVERIFY(keepWaitFor(old));
    const QString stick = root + QStringLiteral("/stick");
    const QString point = old + QStringLiteral("/NAS");
    if (drive) {
        if (!ownNamespace)
            QSKIP("no mount namespace of the test's own here");
        QVERIFY(QDir().mkpath(stick) && QDir().mkpath(point) && writeFile(stick + QStringLiteral("/n.txt"), "on the stick"));
        // Binds stick onto old/NAS, so n.txt shows through the mount point; a refused mount skips
        // the row.
        if (::mount(QFile::encodeName(stick).constData(), QFile::encodeName(point).constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("no bind mount here");
        RegisteredMounts::Mount mount;
        mount.folder = QStringLiteral("NAS");
        mount.folderId = QStringLiteral("F1");
        // Taken after mounting, so the identity is that of the mounted drive at the point.
        mount.identity = platform::identityOfPath(point);
        QVERIFY(RegisteredMounts::record(old, {mount}));
    }
    const QString share = root + QStringLiteral("/share");
    const QString photos = old + QStringLiteral("/Photos");
    if (!covered.isEmpty()) {
        if (!ownNamespace)
            QSKIP("no mount namespace of the test's own here");
        QVERIFY(QDir().mkpath(share) && writeFile(share + QStringLiteral("/s.txt"), "on the share"));
        QVERIFY(QDir().mkpath(photos) && writeFile(photos + QStringLiteral("/p.txt"), "the folder's own"));
        // The share hides p.txt, which must be there again once the share is unmounted.
        if (::mount(QFile::encodeName(share).constData(), QFile::encodeName(photos).constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("no bind mount here");
        // For "unrecorded" the share stays mounted but nothing about it is recorded.
        if (covered == QLatin1String("recorded")) {
            RegisteredMounts::Mount folder;
            folder.folder = QStringLiteral("Photos");
            folder.folderId = QStringLiteral("F2");
            folder.identity = platform::identityOfPath(photos);
            QVERIFY(RegisteredMounts::recordCovered(old, {folder}));
        }
    }
    if (way != QLatin1String("rename")) {
        // Captures way and target by value, ignores its arguments and reports OtherDevice, which
        // forces the copy path.
        platform::setMoveFunction([way, target](const QString &, const QString &) {
            // Someone else's files take the place between the rename and the copy.
            if (way == QLatin1String("taken") && QDir().mkpath(target))
                writeFile(target + QStringLiteral("/theirs.txt"), "theirs");
            return platform::MoveResult::OtherDevice;
        });
    }

    EnvSaveSteps steps;
    steps.removeRetryPauseMs = 10;
    // The row fails if the return differs from moved, even when the files look right.
    QCOMPARE(steps.moveSyncFolder(target), moved);

    // Every row, refused ones included, expects sync stopped once and started once with true.
    QCOMPARE(stops, 1);
    QCOMPARE(starts, QList<bool>{true});
    QString diskId, syncId, histId, status, path;
    QVERIFY(SyncDatabase::instance()->getDiskUser(kUser, diskId, syncId, histId, status, path));
    // What waits for a drive belongs to the folder, wherever it now is.
    QVERIFY2(waitHeldAt(path), "what waits for the drive is not held where the sync folder is");
    // A moved drive row with no share: no message, the path at the target and the NAS record
    // carried with the folder.
    if (moved && drive && covered.isEmpty()) {
        QVERIFY(!steps.lastMessage());
        QCOMPARE(path, target);
        const QList<RegisteredMounts::Mount> carried = RegisteredMounts::recorded(target);
        QVERIFY2(carried.size() == 1 && carried.first().folder == QLatin1String("NAS")
                     && carried.first().folderId == QLatin1String("F1"),
                 "the drive's record did not go with the folder");
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/a.txt")));
        // Neither way may touch the drive's own files.
        QCOMPARE(QFile::exists(stick + QStringLiteral("/n.txt")), true);
        // A copy leaves the drive mounted in the old folder and only an empty NAS folder at the
        // target; a rename carries the mount with the directory.
        if (way == QLatin1String("copy")) {
            // The drive stays mounted in the old folder; its mount point at
            // the new place is an empty folder, where it is away.
            QVERIFY2(isMountPoint(point), "the drive was not left where it is mounted");
            QVERIFY2(QDir(target + QStringLiteral("/NAS")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     "the drive's files were copied into the new folder");
            // MNT_DETACH unmounts lazily, so a busy mount does not fail the cleanup.
            QVERIFY(::umount2(QFile::encodeName(point).constData(), MNT_DETACH) == 0);
        } else {
            QVERIFY(isMountPoint(target + QStringLiteral("/NAS")));
            QVERIFY(::umount2(QFile::encodeName(target + QStringLiteral("/NAS")).constData(), MNT_DETACH) == 0);
        }
    } else if (!covered.isEmpty()) {
        // Refused before anything is copied, naming the covered folder; on
        // one disk the covered folder goes with the rename, its own files
        // under the mount.
        const QString place = moved ? target + QStringLiteral("/Photos") : photos;
        QVERIFY2(isMountPoint(place), "the share was not left where it is mounted");
        QVERIFY(::umount2(QFile::encodeName(place).constData(), MNT_DETACH) == 0);
        // Once the share is unmounted, the folder's own file must be visible again.
        QVERIFY2(QFile::exists(place + QStringLiteral("/p.txt")), "the covered folder lost its files");
        QVERIFY(QFile::exists(share + QStringLiteral("/s.txt")));
        if (moved) {
            QVERIFY(!steps.lastMessage());
            QCOMPARE(path, target);
            // Only a recorded cover is carried to the target; an unrecorded one gives 0.
            QCOMPARE(RegisteredMounts::covered(target).size(), covered == QLatin1String("recorded") ? 1 : 0);
        } else {
            QVERIFY(steps.lastMessage());
            const QString shown = steps.lastMessage()->messageLabel()->text();
            // The message must name the covered folder as an HTML-escaped native path.
            QVERIFY2(shown.contains(QDir::toNativeSeparators(photos).toHtmlEscaped()), qPrintable(shown));
            steps.lastMessage()->okButton()->click();
            QCOMPARE(path, old);
            // The steps' own syncPath stays at the old folder as well as the database row.
            QCOMPARE(steps.syncPath, old);
            // The refusal comes before any copying, so the target is never even created.
            QVERIFY2(!QFileInfo::exists(target), "something was copied");
            QVERIFY(QFileInfo::exists(old + QStringLiteral("/a.txt")));
            if (drive) {
                QVERIFY(QFile::exists(point + QStringLiteral("/n.txt")));
                QVERIFY(::umount2(QFile::encodeName(point).constData(), MNT_DETACH) == 0);
            }
            QCOMPARE(RegisteredMounts::covered(old).size(), covered == QLatin1String("recorded") ? 1 : 0);
        }
    } else if (moved) {
        QVERIFY(!steps.lastMessage());
        QCOMPARE(path, target);
        QCOMPARE(steps.syncPath, target);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/a.txt")));
        QVERIFY(!QFileInfo::exists(old));
    } else {
        QVERIFY(steps.lastMessage());
        steps.lastMessage()->okButton()->click();
        QCOMPARE(path, old);
        QVERIFY(QFileInfo::exists(old + QStringLiteral("/a.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/theirs.txt")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a.txt")));
    }
}

TAVO_TEST_MAIN(TestEnvSaveSteps)
#include "tst_envsavesteps.moc"
