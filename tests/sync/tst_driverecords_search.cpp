#include "store/registeredfolder.h"
#include "support/fileprivileges.h"
#include "support/innerdrive.h"
#include "support/logcapture.h"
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

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// The search for an away drive's mount point that the user moved, with a
// folder in the sync folder that the user may not open (another user's
// folder of mode 0700, a lost+found at a disk's top). One unchanged since
// the mount point was seen standing cannot hold it: the search passes it
// by, names it in the log once, and counts as complete; a removed mount
// point then ends its drive's record, and nothing keeps the folder of that
// name away. One changed since may hold it (moved there with root's rights,
// or by another account): the search is not complete, the drive stays away
// and nothing of it comes down.
//
// The passes run with the file modes enforced on the test's thread (the
// tests run as root, which could open any folder).
class TestDriveRecordsSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void searchBesideFoldersTheUserMayNotOpen_data();
    void searchBesideFoldersTheUserMayNotOpen();

private:
    bool ownNamespace = false;
};

namespace {

// Another user's, as the client running as its user would find it.
bool closeToTheUser(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return (QDir().exists(path) || QDir().mkpath(path)) && ::chown(name.constData(), 4242, 4242) == 0
           && ::chmod(name.constData(), 0700) == 0;
}

} // namespace

void TestDriveRecordsSearch::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestDriveRecordsSearch::searchBesideFoldersTheUserMayNotOpen_data()
{
    // closed: the folder the user may not open ("lost+found": the sync
    // folder on a disk of its own, its lost+found); after: what the user
    // does with the away drive's empty mount point NAS ("removed";
    // "remade": removed and a folder made at its name with a file in it;
    // "moved": renamed to Moved; "moved into it": into the closed folder,
    // with root's rights; "moved into Mine": into a folder of the user's,
    // synced before);
    // drives: how many such drives (NAS, NAS2)
    // are away, each with the same done to it; records: the records left.
    QTest::addColumn<QString>("closed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("drives");
    QTest::addColumn<QStringList>("records");
    QTest::newRow("removed beside another user's folder") << "Theirs" << "removed" << 1 << QStringList();
    QTest::newRow("removed beside another user's folder deep below") << "Deep/er/Theirs" << "removed" << 1
                                                                    << QStringList();
    QTest::newRow("removed beside a lost+found") << "lost+found" << "removed" << 1 << QStringList();
    QTest::newRow("two removed beside another user's folder") << "Theirs" << "removed" << 2 << QStringList();
    QTest::newRow("removed and made again beside another user's folder") << "Theirs" << "remade" << 1
                                                                         << QStringList();
    QTest::newRow("moved beside another user's folder (control)") << "Theirs" << "moved" << 1
                                                                  << QStringList{"Moved"};
    QTest::newRow("moved into another user's folder") << "Theirs" << "moved into it" << 1 << QStringList{"NAS"};
    QTest::newRow("moved into another user's folder deep below") << "Deep/er/Theirs" << "moved into it" << 1
                                                                 << QStringList{"NAS"};
    QTest::newRow("moved into a folder of the user's beside another user's (control)")
        << "Theirs" << "moved into Mine" << 1 << QStringList{"Mine/NAS"};
}

void TestDriveRecordsSearch::searchBesideFoldersTheUserMayNotOpen()
{
    QFETCH(QString, closed);
    QFETCH(QString, after);
    QFETCH(int, drives);
    QFETCH(QStringList, records);

    SyncBench bench;
    Watchdog watchdog("passes with a folder the user may not open", 120);
    MountedDisk disk;
    if (closed == QLatin1String("lost+found")) {
        const QString why = disk.mount(bench.root(), QString());
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(RegisteredFolder::record(bench.root()));
        // The disk comes without the lost+found its making left (support
        // removes it): made again, as mklost+found does.
        QVERIFY(QDir().mkpath(bench.localPath(closed)));
    }
    // Closed before the drives are recorded: the moment their mount
    // points stand is later than its change.
    QVERIFY(closeToTheUser(bench.localPath(closed)));
    QTest::qWait(100);   // file times lag the clock by a tick at most
    if (after == QLatin1String("moved into Mine"))
        QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("Mine"))));
    QStringList names{QStringLiteral("NAS")};
    if (drives == 2)
        names << QStringLiteral("NAS2");
    std::vector<std::unique_ptr<DriveAtNas>> mounted;
    QString tree = QStringLiteral("top.txt=top");
    for (const QString &name : std::as_const(names)) {
        QVERIFY(QDir().mkpath(bench.localPath(name)));
        mounted.push_back(std::make_unique<DriveAtNas>(bench, QStringLiteral("bind"), name));
        if (!mounted.back()->failure.isEmpty())
            QSKIP(qPrintable(mounted.back()->failure));
        tree += QStringLiteral("; %1/a.txt=a of %1").arg(name);
    }
    const QString failure = syncedOnce(bench, tree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncManager &engine = bench.engine();
    QCOMPARE(recordedFolders(bench), names);
    for (const auto &drive : mounted)
        QVERIFY(drive->unmount());
    const QStringList serverBefore = bench.serverTree();
    {
        FileModesEnforced enforced;
        if (!enforced.isActive())
            QSKIP("file modes cannot be enforced on this thread");
        engine.sync(false, true, true);
    }
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));

    for (const QString &name : std::as_const(names)) {
        if (after == QLatin1String("moved")) {
            QVERIFY(QDir().rename(bench.localPath(name), bench.localPath(QStringLiteral("Moved"))));
            continue;
        }
        if (after == QLatin1String("moved into it")) {
            QVERIFY(QDir().rename(bench.localPath(name), bench.localPath(closed + QLatin1Char('/') + name)));
            continue;
        }
        if (after == QLatin1String("moved into Mine")) {
            QVERIFY(QDir().rename(bench.localPath(name), bench.localPath(QStringLiteral("Mine/") + name)));
            continue;
        }
        QVERIFY(QDir().rmdir(bench.localPath(name)));
        if (after == QLatin1String("remade"))
            QVERIFY(bench.makeLocal(name + QStringLiteral("/mine.txt=made again")));
    }
    LogCapture log;
    for (int pass = 1; pass <= 3; ++pass) {
        {
            FileModesEnforced enforced;
            engine.sync(false, true, true);
        }
        const QString context = QStringLiteral("pass %1 after the mount point was %2 (%3): ")
                                    .arg(pass)
                                    .arg(after, passText(engine));
        QVERIFY2(recordedFolders(bench) == records,
                 qPrintable(context + QStringLiteral("records at ") + recordedFolders(bench).join(QStringLiteral(", "))));
        if (after == QLatin1String("moved into it")) {
            // Away: named by the pass, nothing of it down here, nothing new
            // on the server.
            QVERIFY2(engine.result.code == SyncCode::AccessError && engine.result.message == bench.localPath(names.first()),
                     qPrintable(context + QStringLiteral("the drive is not away")));
            QVERIFY2(!QFileInfo::exists(bench.localPath(names.first())),
                     qPrintable(context + QStringLiteral("the drive's folder came down")));
            QVERIFY2(bench.serverTree() == serverBefore,
                     qPrintable(context + QStringLiteral("the server changed:\n") + bench.serverTree().join(QLatin1Char('\n'))));
            continue;
        }
        for (const QString &name : std::as_const(names)) {
            QVERIFY2(!(engine.result.code == SyncCode::AccessError && engine.result.message == bench.localPath(name)),
                     qPrintable(context + QStringLiteral("the pass names the removed mount point")));
        }
        if (after == QLatin1String("remade")) {
            QVERIFY2(bench.serverContent(QStringLiteral("NAS/mine.txt")) == "made again",
                     qPrintable(context + QStringLiteral("the folder made again was not synced:\n")
                                + bench.serverTree().join(QLatin1Char('\n'))));
        }
    }
    if (after == QLatin1String("moved into it")) {
        const QStringList unopened = log.linesContaining(QStringLiteral("could not look in a folder it may not open"));
        QVERIFY2(!unopened.isEmpty() && unopened.constFirst().endsWith(QLatin1Char('/') + closed),
                 qPrintable(QStringLiteral("the closed folder not named as unopened: ") + unopened.join(QLatin1String(" | "))));
        return;
    }
    const QStringList named = log.linesContaining(QStringLiteral("passed by a folder it may not open"));
    if (after.startsWith(QLatin1String("moved")))
        return;   // found before or after the closed folder, as the listing goes
    QVERIFY2(named.size() == 1 && named.constFirst().endsWith(QLatin1Char('/') + closed),
             qPrintable(QStringLiteral("the closed folder named %1 times: ").arg(named.size()) + named.join(QLatin1String(" | "))));
}

TAVO_TEST_MAIN(TestDriveRecordsSearch)
#include "tst_driverecords_search.moc"
