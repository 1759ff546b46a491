#include "control/syncengine.h"
#include "control/syncthread.h"
#include "support/innerdrive.h"
#include "support/pushstandin.h"
#include "support/queuedspy.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QFile>
#include <QScopeGuard>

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

private:
    bool ownNamespace = false;
};

namespace {

SyncResult lastResult(const QueuedSpy &synced)
{
    return synced.count() ? synced.last().at(0).value<SyncResult>() : SyncResult();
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

TAVO_TEST_MAIN(TestSyncThreadRoom)
#include "tst_syncthread_room.moc"
