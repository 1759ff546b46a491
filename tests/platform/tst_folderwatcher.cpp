#include "platform/fileinfo.h"
#include "platform/folderwatcher.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>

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
};

namespace {

constexpr int kWaitMs = 5000;

bool writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Waits until path has been reported; the time it took goes to *elapsedMs.
bool waitForReport(QSignalSpy &spy, const QString &path, qint64 *elapsedMs = nullptr)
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
    while (!reported() && timer.elapsed() < kWaitMs)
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

TAVO_TEST_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
