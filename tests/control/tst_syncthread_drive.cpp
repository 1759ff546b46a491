#include "control/syncengine.h"
#include "control/syncthread.h"
#include "store/registeredfolder.h"
#include "support/loopdisk.h"
#include "support/pushstandin.h"
#include "support/queuedspy.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

// The scheduler with the real engine while the sync folder is the top of a
// drive of its own (a loop-device ext4, in a mount namespace of the test's
// own): the user ejects the drive between passes, the next pass asks about
// the vanished folder, the other device deletes and adds meanwhile; another
// drive mounted there leaves the question open; the registered drive
// mounted again withdraws it and syncing resumes with the history replay,
// without an answer and without a restart.
class TestSyncThreadDrive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void driveEjectedAndMountedAgain();

private:
    bool ownNamespace = false;
};

namespace {

// Unmounts the drive (no lazy detach: the way a user's eject fails while
// anything holds the drive); the change checker a pass starts may hold it
// for a moment, so it is tried until a generous limit.
bool ejectDrive(const QByteArray &mountPoint, QString &failure)
{
    QElapsedTimer clock;
    clock.start();
    while (::umount2(mountPoint.constData(), 0) != 0) {
        failure = QString::fromLocal8Bit(strerror(errno));
        if (errno != EBUSY || clock.elapsed() > 60000)
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

void TestSyncThreadDrive::initTestCase()
{
    registerSyncResultTypes();
    // The threads started from this one (the scheduler, the stand-ins)
    // share its namespace: they see the drive come and go.
    ownNamespace = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void TestSyncThreadDrive::driveEjectedAndMountedAgain()
{
    SyncBench bench;
    const QString root = bench.root();
    const QString images = TestEnvironment::instance()->makeFolder(QStringLiteral("drive"));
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
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=a; del.txt=gone elsewhere; deldir/x.txt=x")));

    PushStandIn push;
    push.answer("USER", {"200 me nick x y"});
    bench.api().setAccountValue(QStringLiteral("server"), push.host());
    bench.api().setAccountValue(QStringLiteral("port"), QString::number(push.port()));
    SyncThread thread;
    // Only a mount brings the folder back here, the look at the retry
    // interval never comes.
    thread.folderCheckMs = 3600000;
    thread.setEngineFactory([]() -> std::unique_ptr<SyncEngine> {
        auto engine = std::make_unique<SyncManagerEngine>();
        engine->engine().protocol.timeoutMs = 60000;   // a success path: generous under load
        engine->engine().historyCatchUpWaitMs = 0;
        return engine;
    });
    QueuedSpy synced(&thread, &SyncThread::synced);
    QueuedSpy asked(&thread, &SyncThread::showSyncSelect);
    QueuedSpy withdrawn(&thread, &SyncThread::syncSelectWithdrawn);
    thread.start(QThread::InheritPriority);
    const auto stop = qScopeGuard([&thread] { thread.stop(false); });
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() >= 1, 120000);
    QCOMPARE(synced.at(0).at(0).value<SyncResult>().code, int(SyncCode::Ok));

    // Between passes the drive can be ejected.
    QString failure;
    QVERIFY2(ejectDrive(mountPoint, failure), qPrintable(QStringLiteral("the drive stays busy: ") + failure));
    mounted = false;

    // The other device deletes and adds; the next pass asks about the folder.
    QVERIFY(bench.api().removeItem(bench.api().idOfPath(QStringLiteral("/del.txt"))));
    QVERIFY(bench.api().removeItem(bench.api().idOfPath(QStringLiteral("/deldir"))));
    bench.api().addFile(bench.api().idOfPath(QStringLiteral("/docs")), QStringLiteral("b.txt"), "from elsewhere");
    const QStringList serverAway = bench.serverTree();
    push.sendLine(":disk MSG HIST 1");
    QTRY_VERIFY_WITH_TIMEOUT(asked.count() >= 1, 120000);
    QCOMPARE(synced.last().at(0).value<SyncResult>().code, int(SyncCode::ChooseDirection));
    QCOMPARE(bench.serverTree(), serverAway);

    // Another drive at the place: the question stays.
    LoopDisk other(images + QStringLiteral("/other.img"));
    const QString otherDevice = other.make() ? other.attach() : QString();
    QVERIFY(!otherDevice.isEmpty());
    QVERIFY(other.mount(otherDevice, root));
    mounted = true;
    QTest::qWait(500);   // the look the mount brought has found it
    QCOMPARE(withdrawn.count(), 0);
    QVERIFY2(ejectDrive(mountPoint, failure), qPrintable(failure));
    mounted = false;

    // The registered drive mounted again: no answer, no restart.
    const int passesBefore = int(synced.count());
    QVERIFY(disk.mount(device, root));
    mounted = true;
    QTRY_VERIFY_WITH_TIMEOUT(withdrawn.count() == 1, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(synced.count() > passesBefore, 120000);
    QCOMPARE(synced.last().at(0).value<SyncResult>().code, int(SyncCode::Ok));
    QCOMPARE(asked.count(), 1);
    QVERIFY2(bench.inSync(QStringLiteral("docs/a.txt=a; docs/b.txt=from elsewhere")), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestSyncThreadDrive)
#include "tst_syncthread_drive.moc"
