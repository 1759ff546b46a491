#include "control/syncengine.h"
#include "control/syncthread.h"
#include "support/innerdrive.h"
#include "support/pushstandin.h"
#include "support/queuedspy.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <atomic>
#include <memory>

// The scheduler with the real engine after a pass that refused another
// device's file for want of room (code 8): the user makes room on the
// drive the file goes to, as the message asks, and nothing else changes
// anywhere. That change alone brings the refused file down.
class TestSyncThreadRoom : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void refusedFileComesOnceThereIsRoom_data();
    void refusedFileComesOnceThereIsRoom();
    void refusalStartsNoLoop_data();
    void refusalStartsNoLoop();
    void roomFreedWithNoEvent_data();
    void roomFreedWithNoEvent();
    void mountsElsewhereStartNoPass_data();
    void mountsElsewhereStartNoPass();

private:
    bool ownNamespace = false;
};

namespace {

SyncResult lastResult(const QueuedSpy &synced)
{
    return synced.count() ? synced.last().at(0).value<SyncResult>() : SyncResult();
}

// A scheduler with the real engine whose room check the test answers, and
// a push channel that tells of the server's changes.
struct RoomBench
{
    SyncBench bench;
    PushStandIn push;
    std::shared_ptr<std::atomic_bool> room = std::make_shared<std::atomic_bool>(true);
    SyncThread thread;
    std::unique_ptr<QueuedSpy> synced;

    bool start(const QString &tree)
    {
        if (!bench.makeBoth(tree))
            return false;
        push.answer("USER", {"200 me nick x y"});
        bench.api().setAccountValue(QStringLiteral("server"), push.host());
        bench.api().setAccountValue(QStringLiteral("port"), QString::number(push.port()));
        const auto answer = room;
        thread.setEngineFactory([answer]() -> std::unique_ptr<SyncEngine> {
            auto engine = std::make_unique<SyncManagerEngine>();
            engine->engine().protocol.timeoutMs = 60000;   // a success path: generous under load
            engine->engine().historyCatchUpWaitMs = 0;
            engine->engine().downloadSpaceCheck = [answer](const QString &, qint64) { return answer->load(); };
            return engine;
        });
        synced = std::make_unique<QueuedSpy>(&thread, &SyncThread::synced);
        thread.start(QThread::InheritPriority);
        return true;
    }
    ~RoomBench() { thread.stop(false); }
};

// Folder listings of the server tree among the requests from index from on.
int listingsSince(SyncBench &bench, qsizetype from, int *history = nullptr)
{
    const QList<StandInRequest> all = bench.http().requests();
    int listings = 0;
    for (qsizetype i = from; i < all.size(); ++i) {
        const QString &path = all.at(i).path;
        if (path.startsWith(QLatin1String("/disk/api/2/metadata/")) && path.endsWith(QLatin1Char('/')))
            ++listings;
        // The sync history, not the notices' (hmode NS).
        if (history && path.startsWith(QLatin1String("/disk/api/1/history"))
            && all.at(i).query.queryItemValue(QStringLiteral("hmode")) != QLatin1String("NS"))
            ++*history;
    }
    return listings;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

void TestSyncThreadRoom::initTestCase()
{
    registerSyncResultTypes();
    // The scheduler's thread, started from this one, shares its namespace.
    ownNamespace = enterOwnMountNamespace();
}

void TestSyncThreadRoom::refusedFileComesOnceThereIsRoom_data()
{
    // folder: where the refused file goes and the user makes room ("" the
    // sync folder's own disk, "NAS" a drive bound inside it).
    QTest::addColumn<QString>("folder");
    QTest::newRow("the sync folder's disk") << QString();
    QTest::newRow("a drive inside") << QStringLiteral("NAS");
}

void TestSyncThreadRoom::refusedFileComesOnceThereIsRoom()
{
    QFETCH(QString, folder);
    SyncBench bench;
    std::unique_ptr<DriveAtNas> nas;
    if (!folder.isEmpty()) {
        if (!ownNamespace)
            QSKIP("no mount namespace here");
        nas = std::make_unique<DriveAtNas>(bench, QStringLiteral("bind"), folder);
        if (!nas->failure.isEmpty())
            QSKIP(qPrintable(nas->failure));
    }
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    QVERIFY(bench.makeBoth(prefix + QStringLiteral("own.txt=the user's own; ") + QStringLiteral("keep.txt=k")));

    PushStandIn push;
    push.answer("USER", {"200 me nick x y"});
    bench.api().setAccountValue(QStringLiteral("server"), push.host());
    bench.api().setAccountValue(QStringLiteral("port"), QString::number(push.port()));
    // The drive's answer to the room check, as the test makes it.
    auto room = std::make_shared<std::atomic_bool>(true);
    SyncThread thread;
    thread.localChangeDelayMs = 300;
    thread.setEngineFactory([room]() -> std::unique_ptr<SyncEngine> {
        auto engine = std::make_unique<SyncManagerEngine>();
        engine->engine().protocol.timeoutMs = 60000;   // a success path: generous under load
        engine->engine().historyCatchUpWaitMs = 0;
        engine->engine().downloadSpaceCheck = [room](const QString &, qint64) { return room->load(); };
        return engine;
    });
    QueuedSpy synced(&thread, &SyncThread::synced);
    thread.start(QThread::InheritPriority);
    const auto stop = qScopeGuard([&thread] { thread.stop(false); });
    // Within the test function's own limit (300 s) in all.
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1, 120000);
    QCOMPARE(lastResult(synced).code, int(SyncCode::Ok));

    // The other device adds a file that finds no room here.
    room->store(false);
    const QString parent = bench.api().idOfPath(folder.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + folder);
    QVERIFY(!parent.isEmpty());
    bench.api().addFile(parent, QStringLiteral("big.txt"), "the other device's file");
    push.sendLine(":disk MSG HIST 1");
    QTRY_COMPARE_WITH_TIMEOUT(lastResult(synced).code, int(SyncCode::DiskFull), 60000);
    QVERIFY(!QFile::exists(bench.localPath(prefix + QStringLiteral("big.txt"))));

    // The user deletes a file of their own on that drive; nothing else
    // changes, here or on the server.
    room->store(true);
    QVERIFY(QFile::remove(bench.localPath(prefix + QStringLiteral("own.txt"))));
    QTRY_COMPARE_WITH_TIMEOUT(bench.localContent(prefix + QStringLiteral("big.txt")),
                              QByteArray("the other device's file"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(lastResult(synced).code, int(SyncCode::Ok), 30000);
    QVERIFY2(bench.api().idOfPath(QLatin1Char('/') + prefix + QStringLiteral("own.txt")).isEmpty(),
             "the user's delete did not go up");
}

void TestSyncThreadRoom::refusalStartsNoLoop_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("a file refused for room") << true;
    QTest::newRow("a file that fits (control)") << false;
}

// Sixty server folders; another device's file is refused for room. With
// the product's debounce and retry, nothing changed anywhere makes at most
// a few passes in 15 s and no listing of the server tree; the user's save
// then reaches the server within the retry, and costs no listing either.
void TestSyncThreadRoom::refusalStartsNoLoop()
{
    QFETCH(bool, refused);
    RoomBench rig;
    QStringList tree{QStringLiteral("keep.txt=k")};
    for (int i = 1; i <= 60; ++i)
        tree << QStringLiteral("d%1/f.txt=file %1").arg(i, 2, 10, QLatin1Char('0'));
    rig.thread.localChangeDelayMs = 5000;   // the product's
    rig.thread.accessRetryMs = 60000;       // the product's
    QVERIFY(rig.start(tree.join(QStringLiteral("; "))));
    QueuedSpy &synced = *rig.synced;
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1, 120000);
    QCOMPARE(lastResult(synced).code, int(SyncCode::Ok));

    rig.room->store(!refused);
    SyncBench &bench = rig.bench;
    const int before = synced.count();
    bench.api().addFile(bench.api().rootId(), QStringLiteral("big.txt"), "the other device's file");
    rig.push.sendLine(":disk MSG HIST 1");
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() > before, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(lastResult(synced).code, refused ? int(SyncCode::DiskFull) : int(SyncCode::Ok), 60000);
    QCOMPARE(QFile::exists(bench.localPath(QStringLiteral("big.txt"))), !refused);

    // Nothing changes anywhere for 15 s.
    QElapsedTimer elapsed;
    elapsed.start();
    const qsizetype mark = bench.http().requests().size();
    const int passesBefore = synced.count();
    QTest::qWait(15000);
    const int idlePasses = synced.count() - passesBefore;
    int idleHistory = 0;
    const int idleListings = listingsSince(bench, mark, &idleHistory);
    const int idleRetries = int(elapsed.elapsed() / (rig.thread.accessRetryMs * 5 / 6));
    QVERIFY2(idleListings <= 61 * idleRetries && idleHistory <= 2 * idleRetries,
             qPrintable(QStringLiteral("with nothing changed: %1 folder listings, %2 history requests")
                            .arg(idleListings)
                            .arg(idleHistory)));
    QVERIFY2(idlePasses <= 3, qPrintable(QStringLiteral("%1 passes with nothing changed").arg(idlePasses)));

    // The user saves a file: it goes up within the retry.
    QVERIFY(writeFile(bench.localPath(QStringLiteral("d01/mine.txt")), "the user's save"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.serverContent(QStringLiteral("d01/mine.txt")), QByteArray("the user's save"),
                              rig.thread.accessRetryMs + 30000);
    // A walk at most once per retry that came (the save's own catch-up
    // with the history is any upload's).
    const int retries = int(elapsed.elapsed() / (rig.thread.accessRetryMs * 5 / 6));
    const int listings = listingsSince(bench, mark);
    QVERIFY2(listings <= 61 * retries,
             qPrintable(QStringLiteral("%1 folder listings after the refusal").arg(listings)));
    if (refused)
        QCOMPARE(lastResult(synced).code, int(SyncCode::DiskFull));
}

void TestSyncThreadRoom::roomFreedWithNoEvent_data()
{
    QTest::addColumn<bool>("refusedFirst");
    QTest::addColumn<bool>("newVersion");   // of keep.txt, else a new file
    QTest::newRow("a new version, room freed outside, no event") << true << true;
    QTest::newRow("a new file, room freed outside, no event") << true << false;
    QTest::newRow("a new version, room from the start (control)") << false << true;
}

// Room is freed where the client sees no change (outside the sync folder):
// the retry fetches the refused file within its interval.
void TestSyncThreadRoom::roomFreedWithNoEvent()
{
    QFETCH(bool, refusedFirst);
    QFETCH(bool, newVersion);
    RoomBench rig;
    rig.thread.localChangeDelayMs = 300;
    rig.thread.accessRetryMs = 2000;   // a minute in the product
    QVERIFY(rig.start(QStringLiteral("keep.txt=k")));
    QueuedSpy &synced = *rig.synced;
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1, 120000);
    QCOMPARE(lastResult(synced).code, int(SyncCode::Ok));

    rig.room->store(!refusedFirst);
    SyncBench &bench = rig.bench;
    const QString name = newVersion ? QStringLiteral("keep.txt") : QStringLiteral("big.txt");
    if (newVersion)
        QVERIFY(bench.api().changeFile(bench.api().idOfPath(QStringLiteral("/keep.txt")), "the other device's file"));
    else
        bench.api().addFile(bench.api().rootId(), name, "the other device's file");
    rig.push.sendLine(":disk MSG HIST 1");
    if (refusedFirst) {
        QTRY_COMPARE_WITH_TIMEOUT(lastResult(synced).code, int(SyncCode::DiskFull), 60000);
        QVERIFY(bench.localContent(name) != QByteArray("the other device's file"));
        rig.room->store(true);   // nothing the client can see
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.localContent(name), QByteArray("the other device's file"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(lastResult(synced).code, int(SyncCode::Ok), 30000);
}

void TestSyncThreadRoom::mountsElsewhereStartNoPass_data()
{
    QTest::addColumn<bool>("inside");
    QTest::newRow("ten mounts and unmounts outside the sync folder") << false;
    QTest::newRow("a mount inside the sync folder (control)") << true;
}

// After a pass that refused a file for room, the machine's mount table
// changes: drives mounted and unmounted outside the sync folder run no
// pass; one inside runs a pass after the watcher's debounce.
void TestSyncThreadRoom::mountsElsewhereStartNoPass()
{
    QFETCH(bool, inside);
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    RoomBench rig;
    rig.thread.localChangeDelayMs = 300;
    rig.thread.accessRetryMs = 3600000;   // no retry within the test
    QVERIFY(rig.start(QStringLiteral("keep.txt=k; M/m.txt=m")));
    QueuedSpy &synced = *rig.synced;
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1, 120000);
    QCOMPARE(lastResult(synced).code, int(SyncCode::Ok));

    rig.room->store(false);
    SyncBench &bench = rig.bench;
    bench.api().addFile(bench.api().rootId(), QStringLiteral("big.txt"), "the other device's file");
    rig.push.sendLine(":disk MSG HIST 1");
    QTRY_COMPARE_WITH_TIMEOUT(lastResult(synced).code, int(SyncCode::DiskFull), 60000);
    QTest::qWait(1000);   // anything the refusal itself asked for has run
    const int before = synced.count();

    const auto mountAt = [](const QString &folder) {
        return ::mount("tavo-test", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") == 0;
    };
    const auto unmountAt = [](const QString &folder) {
        return ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
    };
    if (inside) {
        const QString point = bench.localPath(QStringLiteral("M"));
        QVERIFY2(mountAt(point), "cannot mount a tmpfs");
        const auto gone = qScopeGuard([&] { unmountAt(point); });
        QTRY_VERIFY_WITH_TIMEOUT(synced.count() > before, 60000);
        return;
    }
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString point = outside.path();
    QVERIFY(!point.startsWith(QDir::cleanPath(bench.root())) && !bench.root().startsWith(point));
    for (int i = 0; i < 10; ++i) {
        QVERIFY2(mountAt(point), "cannot mount a tmpfs");
        QTest::qWait(50);
        QVERIFY(unmountAt(point));
        QTest::qWait(50);
    }
    // Many times the debounce: a pass owed to those changes would be here.
    QTest::qWait(3000);
    QCOMPARE(synced.count() - before, 0);
}

TAVO_TEST_MAIN(TestSyncThreadRoom)
#include "tst_syncthread_room.moc"
