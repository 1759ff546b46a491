/*
 * Drives ShellNotifyThread through its public calls. addPath queues a path and starts the worker
 * if it is not running, the worker hands each path to the sink once it has settled, and the thread
 * ends when its queue runs dry. A Recorder stands in for the sink and notes each path with the
 * time it arrived, taking a lock because the sink runs on the worker thread. Most tests shorten
 * settleMs and wakeMs before queuing the first path, then check the settle delay, how a queued
 * folder absorbs paths below it, that no path is lost while the thread ends, that stop and a
 * cleared sink end delivery, and which folders notify's tree walk reports.
 */
#include "control/shellnotifythread.h"
#include "platform/fileinfo.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QMutex>

class TestShellNotifyThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void burstOfOneFileGivesOneNoticeAfterTheLast();
    void folding_data();
    void folding();
    void pathQueuedWhileTheThreadEndsIsDelivered();
    void stopEndsPromptlyAndQueuesNothingAfter();
    void clearedSinkIsNeverCalledAgain();
    void treeWalkNoticesModifiedFolders();
};

namespace {

// Records what the thread hands on, with the time of each.
struct Recorder {
    // Guards paths and times, which the sink appends to from the worker thread while the test
    // thread reads them.
    QMutex mutex;
    QStringList paths;
    QList<qint64> times;
    // Started at construction, so times are milliseconds since the Recorder was made; the burst
    // test reads the same clock to compare.
    QElapsedTimer clock;

    Recorder() { clock.start(); }
    ShellNotifyThread::Sink sink()
    {
        // The lambda captures this, so the Recorder must outlive every call of the sink; the
        // cleared-sink test relies on setSink to end those calls.
        return [this](const QString &path) {
            QMutexLocker lock(&mutex);
            paths.append(path);
            times.append(clock.elapsed());
        };
    }
    QStringList recorded()
    {
        QMutexLocker lock(&mutex);
        // Returns a copy taken under the lock, so QTRY polling never reads a list the worker is
        // changing.
        return paths;
    }
};

bool touch(const QString &path)
{
    QFile file(path);
    // Appending creates a missing file and changes the time of an existing one; true only when the
    // single byte is written.
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write("x") == 1;
}

// A tree for the folding cases: folder/{f1, f2, full/x, empty/}, other/f3.
QString makeTree(const QString &name)
{
    const QString base = TestEnvironment::instance()->makeFolder(name);
    QDir(base).mkpath("folder/full");
    QDir(base).mkpath("folder/empty");
    QDir(base).mkpath("other");
    for (const char *file : {"folder/f1", "folder/f2", "folder/full/x", "other/f3"})
        touch(base + "/" + file);
    // A folder holding only never-synced names counts as empty.
    QDir(base).mkpath("folder/onlythumbs");
    // Thumbs.db is the folder's only file, which is what the folding rows for onlythumbs rely on.
    touch(base + "/folder/onlythumbs/Thumbs.db");
    return base;
}

} // namespace

void TestShellNotifyThread::burstOfOneFileGivesOneNoticeAfterTheLast()
{
    const QString base = makeTree("burst");
    Recorder recorder;
    ShellNotifyThread thread;   // the real timings
    thread.setSink(recorder.sink());

    // The same file is queued twice, 300 ms apart; the second call must push its notice back, so
    // only one arrives and it comes after the second call.
    thread.addPath(base + "/folder/f1");
    QTest::qWait(300);
    const qint64 lastQueued = recorder.clock.elapsed();
    thread.addPath(base + "/folder/f1");

    QTRY_COMPARE_WITH_TIMEOUT(recorder.recorded().size(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
    QCOMPARE(recorder.recorded(), QStringList{base + "/folder/f1"});
    // Time from the last queuing to delivery; the checks want at least 500 ms and less than 1500
    // ms.
    const qint64 delay = recorder.times.value(0) - lastQueued;
    qDebug("noticed %lld ms after the last call", delay);
    QVERIFY2(delay >= 500, qPrintable(QString::number(delay)));
    // The loop looks every 100 ms; a loaded machine may add to that.
    QVERIFY2(delay < 1500, qPrintable(QString::number(delay)));
}

void TestShellNotifyThread::folding_data()
{
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("noticed");

    // Each row lists paths in the order queued and, sorted, the paths delivered: a folder absorbs
    // files inside it and subfolders with nothing to sync, in either order, while a subfolder with
    // content and a file elsewhere are delivered beside the folder.
    QTest::newRow("folder, then a file inside")
        << QStringList{"folder", "folder/f1"} << QStringList{"folder"};
    QTest::newRow("files, then their folder")
        << QStringList{"folder/f1", "folder/f2", "folder"} << QStringList{"folder"};
    QTest::newRow("empty folder under a queued folder")
        << QStringList{"folder", "folder/empty"} << QStringList{"folder"};
    QTest::newRow("folder of never-synced names under a queued folder")
        << QStringList{"folder", "folder/onlythumbs"} << QStringList{"folder"};
    QTest::newRow("folder with content under a queued folder")
        << QStringList{"folder", "folder/full"} << QStringList{"folder", "folder/full"};
    QTest::newRow("empty subfolder, then its folder")
        << QStringList{"folder/empty", "folder"} << QStringList{"folder"};
    QTest::newRow("subfolder with content, then its folder")
        << QStringList{"folder/full", "folder"} << QStringList{"folder", "folder/full"};
    QTest::newRow("file of another folder stays")
        << QStringList{"other/f3", "folder"} << QStringList{"folder", "other/f3"};
    // A path that does not exist is still delivered as queued.
    QTest::newRow("missing file")
        << QStringList{"folder/gone.txt"} << QStringList{"folder/gone.txt"};
    // The repeated folder and the file under it come out as one notice.
    QTest::newRow("folder queued twice purges once")
        << QStringList{"folder", "folder", "folder/f1"} << QStringList{"folder"};
}

void TestShellNotifyThread::folding()
{
    QFETCH(QStringList, queued);
    QFETCH(QStringList, noticed);
    // Each row gets a fresh tree named after its data tag, so rows never see each other's files.
    const QString base = makeTree(QTest::currentDataTag());
    Recorder recorder;
    ShellNotifyThread thread;
    // Long enough that every call below lands while the first is pending.
    thread.settleMs = 400;
    // wakeMs sets how often the loop looks; 20 ms lets it deliver soon after the 400 ms are up.
    thread.wakeMs = 20;
    thread.setSink(recorder.sink());

    for (const QString &path : queued)
        thread.addPath(base + "/" + path);
    // The thread ends only once its queue is empty, so its end marks a complete result.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);

    QStringList got = recorder.recorded();
    // Strips the base and the slash after it, then sorts, since the order of delivery is not part
    // of what is checked.
    for (QString &path : got)
        path.remove(0, base.size() + 1);
    got.sort();
    QCOMPARE(got, noticed);
}

void TestShellNotifyThread::pathQueuedWhileTheThreadEndsIsDelivered()
{
    const QString base = TestEnvironment::instance()->makeFolder("gap");
    Recorder recorder;
    ShellNotifyThread thread;
    // With no settle time and a 1 ms wake, the queue empties right after each path, so the thread
    // keeps ending and starting again.
    thread.settleMs = 0;
    thread.wakeMs = 1;
    thread.setSink(recorder.sink());

    // The thread ends whenever its queue runs dry, so many of these calls
    // arrive while it is ending; every one must still be delivered.
    const int count = 400;
    for (int i = 0; i < count; ++i) {
        thread.addPath(QStringLiteral("%1/f%2").arg(base).arg(i));
        // Every third call waits 300 to 1200 µs, e.g. i = 3 waits 300 + 3 × 150 = 750 µs, so calls
        // land at varying points of the thread's ending.
        if (i % 3 == 0)
            QThread::usleep(300 + (i % 7) * 150);
    }
    // The 400 paths are all distinct, so a full count means none was dropped or merged.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.recorded().size(), count, 10000);
}

void TestShellNotifyThread::stopEndsPromptlyAndQueuesNothingAfter()
{
    const QString base = makeTree("stop");
    Recorder recorder;
    auto thread = std::make_unique<ShellNotifyThread>();
    thread->settleMs = 60000;   // nothing would be due for a minute
    thread->setSink(recorder.sink());
    thread->addPath(base + "/folder/f1");
    // The first addPath starts the thread at once.
    QVERIFY(thread->isRunning());

    QElapsedTimer timer;
    timer.start();
    // stop must break off the minute-long wait instead of letting it run out.
    thread->stop();
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(thread->isFinished());

    // After stop, neither addPath nor notify starts the thread again, and the queued path is never
    // delivered.
    thread->addPath(base + "/folder/f2");
    thread->notify(base);
    QVERIFY(!thread->isRunning());
    QVERIFY(recorder.recorded().isEmpty());

    // A running thread is stopped by its destructor as well.
    auto running = std::make_unique<ShellNotifyThread>();
    running->settleMs = 60000;
    running->addPath(base + "/other/f3");
    QVERIFY(running->isRunning());
    // Destroying it while it waits must stop the thread; the test only goes on if this returns.
    running.reset();
}

void TestShellNotifyThread::clearedSinkIsNeverCalledAgain()
{
    const QString base = TestEnvironment::instance()->makeFolder("cleared");
    auto recorder = std::make_unique<Recorder>();
    ShellNotifyThread thread;
    // Paths settle at once, so the sink is in use when it is cleared.
    thread.settleMs = 0;
    thread.wakeMs = 1;
    thread.setSink(recorder->sink());
    for (int i = 0; i < 200; ++i)
        thread.addPath(QStringLiteral("%1/f%2").arg(base).arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->recorded().isEmpty(), 5000);

    // Once setSink returns, the old sink's owner may go at once.
    thread.setSink({});
    const int delivered = int(recorder->recorded().size());
    // The Recorder is destroyed right after clearing; a later sink call would reach its freed
    // mutex and lists.
    recorder.reset();
    // Paths 200 to 299 are still taken in with no sink set, and the thread must finish without
    // calling the old one.
    for (int i = 200; i < 300; ++i)
        thread.addPath(QStringLiteral("%1/f%2").arg(base).arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
    // At least one path reached the sink, so it was in use before it was cleared.
    QVERIFY(delivered > 0);
}

void TestShellNotifyThread::treeWalkNoticesModifiedFolders()
{
    Recorder recorder;
    ShellNotifyThread thread;
    thread.wakeMs = 10;
    thread.setSink(recorder.sink());
    QTest::qWait(20);   // folders made from here on are newer than the thread

    const QString root = TestEnvironment::instance()->makeFolder("walk");
    const QString outside = TestEnvironment::instance()->makeFolder("walk-linked");
    const QString further = TestEnvironment::instance()->makeFolder("walk-further");
    QVERIFY(QDir(root).mkpath("a/b"));
    QVERIFY(touch(outside + "/in-linked.txt"));
    QVERIFY(touch(further + "/beyond.txt"));
    // root/linked points at outside and outside/deeper at further, giving a linked folder with a
    // link inside it.
    QVERIFY(platform::makeSymbolicLink(further, outside + "/deeper"));
    QVERIFY(platform::makeSymbolicLink(outside, root + "/linked"));

    // The first walk counts every change since the thread was made;
    // subfolders come before their folders, links inside a linked folder
    // are not followed.
    thread.notify(root);
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
    QStringList first = recorder.recorded();
    QVERIFY2(!first.contains(root + "/linked/deeper"), qPrintable(first.join(", ")));
    QVERIFY2(first.contains(root + "/linked"), qPrintable(first.join(", ")));
    QVERIFY2(first.indexOf(root + "/a/b") < first.indexOf(root + "/a"), qPrintable(first.join(", ")));
    QCOMPARE(first.last(), root);
    // The four are root/a/b, root/a, root/linked and root; files are not reported and
    // root/linked/deeper is left out.
    QCOMPARE(first.size(), 4);

    // Nothing changed since: the next walk says nothing.
    QTest::qWait(20);
    thread.notify(root);
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
    QCOMPARE(recorder.recorded().size(), 4);

    // One new file: only its folder.
    QTest::qWait(20);
    // Adding a file changes only the time of its own folder, so a/b alone is reported; the pause
    // before it puts that time after the previous walk.
    QVERIFY(touch(root + "/a/b/new.txt"));
    thread.notify(root);
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
    // mid(4) skips the four paths from the first walk.
    QCOMPARE(recorder.recorded().mid(4), QStringList{root + "/a/b"});
}

TAVO_TEST_MAIN(TestShellNotifyThread)
#include "tst_shellnotifythread.moc"
