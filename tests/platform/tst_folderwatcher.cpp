#include "platform/fileinfo.h"
#include "platform/folderwatcher.h"
#include "support/innerdrive.h"
#include "support/loopdisk.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using platform::FileSystemWatcher;

class TestFolderWatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportsChangeInFolder_data();
    void reportsChangeInFolder();
    void renameIntoTreeIsWatched();
    void linkBelowRootIsNotFollowed();
    void rootThatIsALinkIsWatched();
    void removedFoldersLeaveNoWatch();
    void folderMovedOutIsDropped();
    void queueOverflowReportsRoot();
    void watchLimitKeepsWatchesAndReportsRoot();
    void rootsAreListedAndRemoved();
    void ownWorkingFilesAreNotReported_data();
    void ownWorkingFilesAreNotReported();
    void initTestCase();
    void changeOnADriveInside_data();
    void changeOnADriveInside();
    void mountAndUnmountAreReported_data();
    void mountAndUnmountAreReported();
    void watchLimitHoldsForADrive();

private:
    bool ownNamespace = false;
};

namespace {

constexpr int kWaitMs = 5000;
// Mounting a disk and its first events take longer on a busy machine.
constexpr int kDriveWaitMs = 30000;

bool writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Waits until path has been reported; the time it took goes to *elapsedMs.
bool waitForReport(QSignalSpy &spy, const QString &path, qint64 *elapsedMs = nullptr, int limitMs = kWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    auto reported = [&] {
        for (const QList<QVariant> &arguments : std::as_const(spy)) {
            if (arguments.value(0).toString() == path)
                return true;
        }
        return false;
    };
    while (!reported() && timer.elapsed() < limitMs)
        spy.wait(100);
    if (elapsedMs)
        *elapsedMs = timer.elapsed();
    return reported();
}

QStringList reportedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const QList<QVariant> &arguments : spy)
        paths.append(arguments.value(0).toString());
    return paths;
}

// A drive mounted at a folder while the test runs: a folder of store bound
// there ("bind") or a disk of its own on a loop device ("loop"), store
// lying outside the watched tree. What it holds stays from one mount to the
// next; it is unmounted when this goes.
class DriveInside
{
public:
    DriveInside(const QString &kind, const QString &point, const QString &store)
        : kind(kind), point(point), source(store + QStringLiteral("/bound")), disk(store + QStringLiteral("/disk.img"))
    {
        QDir().mkpath(store);
    }
    ~DriveInside() { unmount(); }

    // What could not be done, empty when mounted.
    QString mount()
    {
        if (kind == QLatin1String("loop")) {
            if (device.isEmpty()) {
                QString why;
                device = disk.mountFresh(point, why);
                mounted = !device.isEmpty();
                return mounted ? QString() : why;
            }
            mounted = disk.mount(device, point);
        } else {
            if (!QDir().mkpath(source))
                return QStringLiteral("cannot make the folder to bind");
            mounted = ::mount(QFile::encodeName(source).constData(), QFile::encodeName(point).constData(), nullptr,
                              MS_BIND, nullptr)
                      == 0;
        }
        return mounted ? QString() : QStringLiteral("no mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    }
    // As the user ejects it (nothing holds it: no lazy detach).
    bool unmount()
    {
        if (mounted && ::umount2(QFile::encodeName(point).constData(), 0) == 0)
            mounted = false;
        return !mounted;
    }

private:
    QString kind;
    QString point;
    QString source;
    LoopDisk disk;
    QString device;
    bool mounted = false;
};

} // namespace

void TestFolderWatcher::reportsChangeInFolder_data()
{
    QTest::addColumn<QString>("existingTree");   // made before the watch
    QTest::addColumn<QString>("laterTree");      // made after the watch started
    QTest::addColumn<QString>("changedFolder");  // where a file is then written

    QTest::newRow("root itself") << "" << "" << "";
    QTest::newRow("five levels deep") << "a/b/c/d/e" << "" << "a/b/c/d/e";
    QTest::newRow("folder made after the start") << "" << "n1/n2/n3" << "n1/n2/n3";
    QTest::newRow("hidden folder") << ".hidden/x" << "" << ".hidden/x";
}

void TestFolderWatcher::reportsChangeInFolder()
{
    QFETCH(QString, existingTree);
    QFETCH(QString, laterTree);
    QFETCH(QString, changedFolder);

    const QString root = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    if (!existingTree.isEmpty())
        QVERIFY(QDir(root).mkpath(existingTree));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));

    if (!laterTree.isEmpty()) {
        // Made one level at a time, as a user would, each level joining the
        // watch before the next one appears or right after.
        QVERIFY(QDir(root).mkpath(laterTree));
        QVERIFY(waitForReport(spy, root));
    }
    const QString folder = changedFolder.isEmpty() ? root : root + "/" + changedFolder;
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(),
                              1 + int(existingTree.count('/') + !existingTree.isEmpty())
                                  + int(laterTree.count('/') + !laterTree.isEmpty()),
                              kWaitMs);
    spy.clear();
    QVERIFY(writeFile(folder + "/file.txt"));
    qint64 elapsed = 0;
    QVERIFY2(waitForReport(spy, folder, &elapsed), qPrintable(reportedPaths(spy).join(", ")));
    qDebug("reported after %lld ms", elapsed);
}

void TestFolderWatcher::renameIntoTreeIsWatched()
{
    const QString root = TestEnvironment::instance()->makeFolder("rename-root");
    const QString outside = TestEnvironment::instance()->makeFolder("rename-outside");
    QVERIFY(QDir(outside).mkpath("moved/inner"));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));

    QVERIFY(QDir().rename(outside + "/moved", root + "/moved"));
    QVERIFY(waitForReport(spy, root));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(), 3, kWaitMs);

    // What was inside the moved folder is watched too.
    spy.clear();
    QVERIFY(writeFile(root + "/moved/inner/new.txt"));
    QVERIFY2(waitForReport(spy, root + "/moved/inner"), qPrintable(reportedPaths(spy).join(", ")));
}

void TestFolderWatcher::linkBelowRootIsNotFollowed()
{
    const QString root = TestEnvironment::instance()->makeFolder("link-root");
    const QString target = TestEnvironment::instance()->makeFolder("link-target");
    QVERIFY(platform::makeSymbolicLink(target, root + "/link"));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));
    QCOMPARE(watcher.watchCount(), 1);

    QVERIFY(writeFile(target + "/outside.txt"));
    QVERIFY(writeFile(root + "/inside.txt"));
    QVERIFY(waitForReport(spy, root));
    QVERIFY2(!reportedPaths(spy).contains(root + "/link"), qPrintable(reportedPaths(spy).join(", ")));
}

void TestFolderWatcher::rootThatIsALinkIsWatched()
{
    // The scheduler adds the links that the change checker walks through.
    const QString root = TestEnvironment::instance()->makeFolder("linkroot-root");
    const QString target = TestEnvironment::instance()->makeFolder("linkroot-target");
    QVERIFY(QDir(target).mkpath("sub"));
    QVERIFY(platform::makeSymbolicLink(target, root + "/link"));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));
    QVERIFY(watcher.addPath(root + "/link"));
    QCOMPARE(watcher.directories(), QStringList({root, root + "/link"}));

    QVERIFY(writeFile(target + "/sub/changed.txt"));
    QVERIFY2(waitForReport(spy, root + "/link/sub"), qPrintable(reportedPaths(spy).join(", ")));

    QVERIFY(watcher.removePath(root + "/link"));
    QCOMPARE(watcher.watchCount(), 1);
}

void TestFolderWatcher::removedFoldersLeaveNoWatch()
{
    const QString root = TestEnvironment::instance()->makeFolder("removed");
    QVERIFY(QDir(root).mkpath("a/b/c"));
    QVERIFY(QDir(root).mkpath("keep"));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));
    QCOMPARE(watcher.watchCount(), 5);

    QVERIFY(QDir(root + "/a").removeRecursively());
    QVERIFY(waitForReport(spy, root));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(), 2, kWaitMs);

    // A folder made again under the old name is watched afresh.
    QVERIFY(QDir(root).mkpath("a/b"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(), 4, kWaitMs);
    spy.clear();
    QVERIFY(writeFile(root + "/a/b/again.txt"));
    QVERIFY(waitForReport(spy, root + "/a/b"));
}

void TestFolderWatcher::folderMovedOutIsDropped()
{
    const QString root = TestEnvironment::instance()->makeFolder("moveout-root");
    const QString outside = TestEnvironment::instance()->makeFolder("moveout-outside");
    QVERIFY(QDir(root).mkpath("gone/deeper"));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));
    QCOMPARE(watcher.watchCount(), 3);

    QVERIFY(QDir().rename(root + "/gone", outside + "/gone"));
    QVERIFY(waitForReport(spy, root));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(), 1, kWaitMs);

    // Changes in the folder's new place outside are no business of ours.
    spy.clear();
    QVERIFY(writeFile(outside + "/gone/deeper/x.txt"));
    QVERIFY(writeFile(root + "/marker.txt"));
    QVERIFY(waitForReport(spy, root));
    for (const QString &path : reportedPaths(spy))
        QVERIFY2(path.startsWith(root), qPrintable(path));
}

void TestFolderWatcher::queueOverflowReportsRoot()
{
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    QVERIFY(limitFile.open(QIODevice::ReadOnly));
    const int queueLimit = limitFile.readAll().trimmed().toInt();
    if (queueLimit <= 0 || queueLimit > 100000)
        QSKIP("the kernel's event queue is too long to fill here");

    const QString root = TestEnvironment::instance()->makeFolder("overflow");
    QVERIFY(QDir(root).mkpath("sub"));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));

    // Each new file queues two events (made, closed after writing); the
    // watcher reads none of them until the event loop runs again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("event queue overflowed"));
    const int files = queueLimit / 2 + 64;
    for (int i = 0; i < files; ++i)
        QVERIFY(writeFile(QStringLiteral("%1/sub/f%2").arg(root).arg(i)));
    // A folder made while events were being lost still joins the watch.
    QVERIFY(QDir(root).mkpath("sub/late"));
    for (int i = 0; i < 64; ++i)
        QVERIFY(writeFile(QStringLiteral("%1/sub/g%2").arg(root).arg(i)));

    QVERIFY2(waitForReport(spy, root), qPrintable(QString::number(spy.size())));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(), 3, kWaitMs);
    spy.clear();
    QVERIFY(writeFile(root + "/sub/late/after.txt"));
    QVERIFY(waitForReport(spy, root + "/sub/late"));
}

void TestFolderWatcher::watchLimitKeepsWatchesAndReportsRoot()
{
    const QString root = TestEnvironment::instance()->makeFolder("limit");
    QVERIFY(QDir(root).mkpath("a/b"));
    QVERIFY(QDir(root).mkpath("c/d"));
    FileSystemWatcher watcher;
    watcher.setWatchLimit(3);
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    // Said once per root, however many folders miss out.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached.*limit"));
    QVERIFY(watcher.addPath(root));
    QVERIFY(watcher.watchLimitReached());
    QCOMPARE(watcher.watchCount(), 3);
    QCOMPARE(reportedPaths(spy), QStringList{root});

    // A folder made later finds no room either: the root is reported, so
    // the caller syncs the tree, and no second log line comes.
    spy.clear();
    QVERIFY(QDir(root).mkpath("e"));
    QVERIFY(waitForReport(spy, root));
    QCOMPARE(watcher.watchCount(), 3);
    QVERIFY(watcher.directories().contains(root));
}

void TestFolderWatcher::rootsAreListedAndRemoved()
{
    const QString root = TestEnvironment::instance()->makeFolder("roots");
    QVERIFY(QDir(root).mkpath("x"));
    QVERIFY(writeFile(root + "/plain.txt"));
    FileSystemWatcher watcher;
    QVERIFY(!watcher.addPath(root + "/plain.txt"));
    QVERIFY(!watcher.addPath(root + "/missing"));
    QVERIFY(!watcher.addPath(QString()));
    QVERIFY(watcher.addPath(root + "/"));
    QVERIFY(watcher.addPath(root));
    QCOMPARE(watcher.directories(), QStringList{root});
    QCOMPARE(watcher.watchCount(), 2);

    QVERIFY(!watcher.removePath(root + "/x"));
    QVERIFY(watcher.removePath(root));
    QVERIFY(watcher.directories().isEmpty());
    QCOMPARE(watcher.watchCount(), 0);

    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(writeFile(root + "/x/after.txt"));
    QVERIFY(!spy.wait(300));
}

void TestFolderWatcher::ownWorkingFilesAreNotReported_data()
{
    QTest::addColumn<QString>("made");       // written in docs, then removed
    QTest::addColumn<bool>("reported");
    QTest::newRow("a landing folder with a part") << ".tctemp/dl-1/part.bin" << false;
    QTest::newRow("a marker") << ".tcinfo" << false;
    QTest::newRow("a landing folder there at the start") << "=.tctemp/dl-2/part.bin" << false;
    QTest::newRow("the user's file (control)") << "notes.txt" << true;
    QTest::newRow("the user's folder with a file (control)") << "tctemp/part.bin" << true;
}

// The caller's own working files (the engine's landing folder and its
// parts, its markers) are named to the watcher: making, writing and
// removing them is never reported, while the user's are.
void TestFolderWatcher::ownWorkingFilesAreNotReported()
{
    QFETCH(QString, made);
    QFETCH(bool, reported);
    const bool existing = made.startsWith(QLatin1Char('='));
    if (existing)
        made = made.mid(1);
    const QString root = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    const QString docs = root + QStringLiteral("/docs");
    QVERIFY(QDir().mkpath(docs));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sentinel")));
    const QString path = docs + QLatin1Char('/') + made;
    if (existing)
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    FileSystemWatcher watcher;
    watcher.setIgnoredNames([](const QString &name) {
        return name == QLatin1String(".tctemp") || name == QLatin1String(".tcinfo");
    });
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));

    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(writeFile(path, "bytes of a part"));
    QVERIFY(QFile::remove(path));
    // A change the watcher reports, made after: once it is in, so is
    // everything before it.
    QVERIFY(writeFile(root + QStringLiteral("/sentinel/s.txt")));
    QVERIFY(waitForReport(spy, root + QStringLiteral("/sentinel")));
    const QStringList paths = reportedPaths(spy);
    const bool docsReported = std::any_of(paths.cbegin(), paths.cend(), [&docs](const QString &reportedPath) {
        return reportedPath == docs || reportedPath.startsWith(docs + QLatin1Char('/'));
    });
    QVERIFY2(docsReported == reported, qPrintable(paths.join(QStringLiteral(", "))));
}

void TestFolderWatcher::initTestCase()
{
    // The mounts of the drive rows are this thread's own, seen by nothing
    // outside the test.
    ownNamespace = enterOwnMountNamespace();
}

void TestFolderWatcher::changeOnADriveInside_data()
{
    // drive: "plain" (a folder, no drive: the control), "bind" or "loop";
    // history: how the drive came to be there while the watch ran.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("change");
    const QStringList changes = {QStringLiteral("new file"), QStringLiteral("edit"),
                                 QStringLiteral("new sub-folder and a file in it")};
    for (const QString &change : changes)
        QTest::addRow("plain folder: %s", qPrintable(change)) << "plain" << "" << change;
    for (const char *drive : {"bind", "loop"}) {
        for (const char *history : {"mounted after the start", "there at the start, pulled and plugged in again"}) {
            for (const QString &change : changes)
                QTest::addRow("%s drive %s: %s", drive, history, qPrintable(change))
                    << QString::fromLatin1(drive) << QString::fromLatin1(history) << change;
        }
    }
}

// A change made on a drive mounted inside the watched tree is reported as
// one made anywhere else in it, however the drive came to be there.
void TestFolderWatcher::changeOnADriveInside()
{
    QFETCH(QString, drive);
    QFETCH(QString, history);
    QFETCH(QString, change);
    const QString base = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    const QString root = base + QStringLiteral("/sync");
    const QString point = root + QStringLiteral("/NAS");
    QVERIFY(QDir().mkpath(point));
    const bool plain = drive == QLatin1String("plain");
    const bool atStart = history.startsWith(QLatin1String("there at the start"));
    DriveInside nas(drive, point, base + QStringLiteral("/drive"));
    if (!plain) {
        if (!ownNamespace)
            QSKIP("no mount namespace of the test's own here");
        const QString failure = nas.mount();
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));
    }
    QVERIFY(writeFile(point + QStringLiteral("/edited.txt"), "before"));
    if (!plain && !atStart)
        QVERIFY(nas.unmount());

    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));
    if (!plain) {
        if (atStart) {
            QVERIFY(nas.unmount());
            QVERIFY2(waitForReport(spy, point, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
        }
        spy.clear();
        QVERIFY(nas.mount().isEmpty());
        QVERIFY2(waitForReport(spy, point, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
    }

    spy.clear();
    QString changed = point;
    if (change == QLatin1String("new file")) {
        QVERIFY(writeFile(point + QStringLiteral("/new.txt")));
    } else if (change == QLatin1String("edit")) {
        QFile file(point + QStringLiteral("/edited.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(file.write("after"), qint64(5));
    } else {
        QVERIFY(QDir(point).mkdir(QStringLiteral("sub")));
        QVERIFY2(waitForReport(spy, point, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
        spy.clear();
        // Reported: the new folder is watched now.
        QVERIFY(writeFile(point + QStringLiteral("/sub/in.txt")));
        changed = point + QStringLiteral("/sub");
    }
    QVERIFY2(waitForReport(spy, changed, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
}

void TestFolderWatcher::mountAndUnmountAreReported_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("overSyncedFiles");   // the mount covers files of the folder
    for (const char *drive : {"bind", "loop"}) {
        QTest::addRow("%s drive at an empty folder", drive) << QString::fromLatin1(drive) << false;
        QTest::addRow("%s drive over a folder with files", drive) << QString::fromLatin1(drive) << true;
    }
}

// The mount and the unmount are reported at the mount point; while the
// drive is there the folder it covers reports nothing, once it left the
// folder is watched again and the drive's watches are gone.
void TestFolderWatcher::mountAndUnmountAreReported()
{
    QFETCH(QString, drive);
    QFETCH(bool, overSyncedFiles);
    if (!ownNamespace)
        QSKIP("no mount namespace of the test's own here");
    const QString base = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    const QString root = base + QStringLiteral("/sync");
    const QString point = root + QStringLiteral("/M");
    QVERIFY(QDir().mkpath(point + (overSyncedFiles ? QStringLiteral("/covered/deeper") : QString())));
    if (overSyncedFiles)
        QVERIFY(writeFile(point + QStringLiteral("/covered/deeper/file.txt")));
    FileSystemWatcher watcher;
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));
    const int bareWatches = watcher.watchCount();

    DriveInside inside(drive, point, base + QStringLiteral("/drive"));
    const QString failure = inside.mount();
    if (!failure.isEmpty())
        QSKIP(qPrintable(failure));
    QVERIFY2(waitForReport(spy, point, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
    // The drive's top alone: what it covers has no watch any more.
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(), 2, kDriveWaitMs);

    spy.clear();
    QVERIFY(inside.unmount());
    QVERIFY2(waitForReport(spy, point, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.watchCount(), bareWatches, kDriveWaitMs);
    spy.clear();
    const QString folder = overSyncedFiles ? point + QStringLiteral("/covered/deeper") : point;
    QVERIFY(writeFile(folder + QStringLiteral("/uncovered.txt")));
    QVERIFY2(waitForReport(spy, folder, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
}

// The watch limit counts a drive's folders as any others: reaching it with
// a drive mounted is said once and reports the root, so a pass walks it.
void TestFolderWatcher::watchLimitHoldsForADrive()
{
    if (!ownNamespace)
        QSKIP("no mount namespace of the test's own here");
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("drive-limit"));
    const QString root = base + QStringLiteral("/sync");
    const QString point = root + QStringLiteral("/NAS");
    QVERIFY(QDir().mkpath(point));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/other")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/drive/bound/a/b")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/drive/bound/c")));
    FileSystemWatcher watcher;
    watcher.setWatchLimit(4);
    QSignalSpy spy(&watcher, &FileSystemWatcher::directoryChanged);
    QVERIFY(watcher.addPath(root));
    QCOMPARE(watcher.watchCount(), 3);
    QVERIFY(!watcher.watchLimitReached());

    DriveInside nas(QStringLiteral("bind"), point, base + QStringLiteral("/drive"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached.*limit"));
    const QString failure = nas.mount();
    if (!failure.isEmpty())
        QSKIP(qPrintable(failure));
    QVERIFY2(waitForReport(spy, root, nullptr, kDriveWaitMs), qPrintable(reportedPaths(spy).join(", ")));
    QVERIFY(watcher.watchLimitReached());
    QCOMPARE(watcher.watchCount(), 4);
}

TAVO_TEST_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
