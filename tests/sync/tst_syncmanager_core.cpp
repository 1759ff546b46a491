/*
 * Qt Test cases for the smaller parts of SyncManager. They cover creation hooks, wait and stop
 * (including from another thread), progress and modified signals, local renames, path-length
 * limits, database writes through applyItem, setItemStatus and setStatusToRoot, the shared-folder
 * lookup and the .tcinfo marker, link checks, conflict names, history action codes and name keys.
 * Most cases set up a SyncBench for the sync folder, server and database, call init, and then
 * drive one method; others construct a bare SyncManager. The shell change hook is set through a
 * free function, so cleanup() clears it after every test so that no lambda capturing a finished
 * test's locals is left installed.
 */
#include "common/shellintegration.h"
#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// A folder row named after the last path part, with no hash or revision, size 0, status 0, the
// current time and an optional shared value.
SyncItem folderItem(const QString &id, const QString &parentId, const QString &fullPath, int shared = 0)
{
    return SyncItem(QFileInfo(fullPath).fileName(), true, QString(), id, parentId, 0, shared, QString(), 0,
                    QDateTime::currentDateTime(), QString(), fullPath);
}

// A file row with the fixed hash "abc", size 3 and revision "r1", and the given status.
SyncItem fileItem(const QString &id, const QString &parentId, const QString &fullPath, int status = 0)
{
    return SyncItem(QFileInfo(fullPath).fileName(), false, QStringLiteral("abc"), id, parentId, 3, 0, QString(),
                    status, QDateTime::currentDateTime(), QStringLiteral("r1"), fullPath);
}

// Returns -1 when no row of that id and kind exists, so "no row" can be told apart from status 0.
int rowStatus(const SyncBench &bench, const QString &id, bool isFolder)
{
    SyncItem row;
    if (!SyncDatabase::instance()->itemById(bench.diskId(), id, isFolder, row))
        return -1;
    return row.status;
}

} // namespace

class TestSyncManagerCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls cleanup after each test function, whether it passed or failed.
    void cleanup()
    {
        setShellChangeHook(nullptr);
    }

    // --- the object ---

    // A new engine's first pass hands every folder of the tree to the
    // shell, so that the overlays of a tree synced before are drawn again;
    // later passes tell it only of what they changed.
    void onlyTheFirstPassRefreshesTheShell()
    {
        SyncBench bench;
        QVERIFY(bench.makeBoth("docs/sub/a.txt=a; top.txt=t"));
        QVERIFY(bench.initEngine());
        SyncManager &engine = bench.engine();
        engine.historyCatchUpWaitMs = 0;
        // The hook may be called from another thread during a pass, so the list is guarded by the
        // mutex.
        QMutex lock;
        QStringList told;
        setShellChangeHook([&](const QString &path) {
            QMutexLocker locker(&lock);
            // Cleaning the paths makes them compare equal to the cleaned local paths below,
            // whatever separators the engine used.
            told.append(QDir::cleanPath(path));
        });
        const QString sub = QDir::cleanPath(bench.localPath("docs/sub"));

        QVERIFY(engine.sync(false, true, false));
        {
            QMutexLocker locker(&lock);
            // After the first pass both docs/sub and docs have been reported, although nothing in
            // them changed.
            QVERIFY2(told.contains(sub), qPrintable(told.join(QLatin1Char(' '))));
            QVERIFY(told.contains(QDir::cleanPath(bench.localPath("docs"))));
            told.clear();
        }
        // A second pass with nothing new must not report docs/sub again.
        QVERIFY(engine.sync(false, true, false));
        QMutexLocker locker(&lock);
        QVERIFY2(!told.contains(sub), qPrintable(told.join(QLatin1Char(' '))));
    }

    void createdHookSeesEveryEngine()
    {
        int seen = 0;
        // The hook runs once for each engine built while it is set.
        SyncManager::setCreatedHook([&seen](SyncManager &) { ++seen; });
        {
            SyncManager first;
            SyncManager second;
        }
        // After clearing the hook, the third engine is not counted, so the total is 2.
        SyncManager::setCreatedHook(nullptr);
        SyncManager third;
        QCOMPARE(seen, 2);
    }

    void waitWithoutTime()
    {
        SyncManager engine;
        bool ran = false;
        // A queued call runs only when the engine's thread processes events.
        QMetaObject::invokeMethod(&engine, [&ran]() { ran = true; }, Qt::QueuedConnection);
        // Zero and negative times return true at once without processing events.
        QVERIFY(engine.wait(0));
        QVERIFY(engine.wait(-5));
        QVERIFY(!ran);   // no time: no events processed
        // Once stop is requested, wait processes pending events one time and then returns false.
        engine.stopRequested = true;
        QVERIFY(!engine.wait(1000));
        QVERIFY(ran);    // stopped: events processed once, then false
    }

    void waitProcessesEvents()
    {
        SyncManager engine;
        bool ran = false;
        QMetaObject::invokeMethod(&engine, [&ran]() { ran = true; }, Qt::QueuedConnection);
        // A positive time processes events, so the queued call runs, and then wait returns true.
        QVERIFY(engine.wait(20));
        QVERIFY(ran);
    }

    void stopFromAnotherThreadEndsWait()
    {
        std::atomic<SyncManager *> engine{nullptr};
        std::atomic_bool waited{true};
        std::atomic<qint64> endedAt{0};
        QElapsedTimer clock;
        clock.start();
        // The engine lives in a worker thread. Its address is published through an atomic so the
        // main thread can call stop on it while it waits 20 seconds.
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            SyncManager own;
            engine = &own;
            waited = own.wait(20000);
            endedAt = clock.elapsed();
            engine = nullptr;
        }));
        thread->start();
        // The main thread waits until the worker has published the engine.
        QTRY_VERIFY_WITH_TIMEOUT(engine.load() != nullptr, 5000);
        // The short pause lets the worker get into wait before stop is called.
        QTest::qWait(20);
        const qint64 stoppedAt = clock.elapsed();
        engine.load()->stop();
        QVERIFY(thread->wait(5000));
        QVERIFY(!waited);
        // The wait ended within 100 ms of stop, far short of the 20 seconds, and returned false.
        QVERIFY2(endedAt - stoppedAt < 100, qPrintable(QStringLiteral("%1 ms").arg(endedAt - stoppedAt)));
    }

    void stopFromAnotherThreadEndsRequest()
    {
        SyncBench bench;
        // The account info request is held without an answer, so init blocks on it.
        bench.stall(QStringLiteral("/disk/api/0/account/info"));
        std::atomic<SyncManager *> engine{nullptr};
        std::atomic_bool initialised{true};
        std::atomic<int> code{-1};
        std::atomic<qint64> endedAt{0};
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            SyncManager own;
            // A 20-second timeout means only stop can end the request within the 100 ms checked
            // below.
            own.protocol.timeoutMs = 20000;
            engine = &own;
            initialised = own.init();
            endedAt = clock.elapsed();
            code = own.result.code;
            engine = nullptr;
        }));
        thread->start();
        // The request has reached the server before stop is called.
        QVERIFY(bench.http().waitForRequests(1, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(engine.load() != nullptr, 5000);
        const qint64 stoppedAt = clock.elapsed();
        engine.load()->stop();
        QVERIFY(thread->wait(5000));
        QVERIFY(!initialised);
        // A request ended by stop comes back as a ProtocolError and init returns false.
        QCOMPARE(code.load(), int(SyncCode::ProtocolError));
        QVERIFY2(endedAt - stoppedAt < 100, qPrintable(QStringLiteral("%1 ms").arg(endedAt - stoppedAt)));
    }

    void stopEmitsAndCancels()
    {
        SyncManager engine;
        QSignalSpy stops(&engine, &SyncManager::needToStop);
        engine.stop();
        QCOMPARE(stops.size(), 1);
        QVERIFY(engine.stopRequested);
        // The hasher stays cancelled.
        const QString path = TestEnvironment::instance()->makeFolder(QStringLiteral("hash")) + "/f.txt";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();
        // After stop, hashing a readable file gives an empty result.
        QVERIFY(engine.hasher.sha1Hex(path, -1, 5).isEmpty());
    }

    void markModifiedOncePerPass()
    {
        SyncManager engine;
        QSignalSpy modified(&engine, &SyncManager::modified);
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        engine.markModified();
        engine.markModified();
        // The second call in the same pass emits no second signal.
        QCOMPARE(modified.size(), 1);
        QVERIFY(engine.modifiedSignalled);
        // lastModifiedTime is in seconds since the epoch, taken at or after the time read before
        // the call.
        QVERIFY(engine.lastModifiedTime >= before);
        engine.modifiedSignalled = false;   // as the pass driver does
        engine.markModified();
        QCOMPARE(modified.size(), 2);
    }

    void renameLocal()
    {
        SyncBench bench;
        QVERIFY(bench.makeLocal("a.txt=one; b.txt=two"));
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        QSignalSpy progress(&engine, &SyncManager::progress);

        // Onto an existing target: refused, both progress signals.
        QVERIFY(!engine.renameLocal(bench.localPath("a.txt"), bench.localPath("b.txt")));
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress.at(0).at(0).toInt(), 2);
        QCOMPARE(progress.at(0).at(1).toString(), bench.localPath("b.txt"));
        QCOMPARE(progress.at(1).at(0).toInt(), 5);
        QVERIFY(progress.at(1).at(1).toString().isEmpty());
        QCOMPARE(bench.localContent("b.txt"), QByteArray("two"));

        QVERIFY(engine.renameLocal(bench.localPath("a.txt"), bench.localPath("c.txt")));
        QCOMPARE(bench.localContent("c.txt"), QByteArray("one"));

        // Out of the sync folder: refused.
        const QString outside = TestEnvironment::instance()->makeFolder(QStringLiteral("outside")) + "/c.txt";
        QVERIFY(!engine.renameLocal(bench.localPath("c.txt"), outside));
        // An absolute path outside the sync folder and a "../" path leaving it are both refused,
        // and c.txt stays where it is.
        QVERIFY(!engine.renameLocal(bench.localPath("c.txt"), bench.localPath("../x.txt")));
        QVERIFY(QFile::exists(bench.localPath("c.txt")));
        // Four calls times two signals gives 8.
        QCOMPARE(progress.size(), 8);
    }

    void transferProgressRelays()
    {
        SyncManager engine;
        engine.transferPath = QStringLiteral("/r/a.txt");
        QSignalSpy progress(&engine, &SyncManager::progress);
        // The first value is 0 for a download and 1 for an upload, followed by transferPath, the
        // byte counts as qint64 and the last argument unchanged.
        engine.onDownloadProgress(10, 100, 7);
        // Counts above 2^32 (5000000000 bytes) check that sizes are not cut down to 32 bits.
        engine.onUploadProgress(5000000000LL, 6000000000LL, 9);
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress.at(0), (QVariantList{0, QStringLiteral("/r/a.txt"), qint64(10), qint64(100), 7}));
        QCOMPARE(progress.at(1),
                 (QVariantList{1, QStringLiteral("/r/a.txt"), qint64(5000000000LL), qint64(6000000000LL), 9}));
    }

    // --- bookkeeping ---

    void pathLimits_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("tooLong");
        // Folders may be up to 247 characters long and files up to 259; one more character is too
        // long.
        QTest::newRow("folder 247") << 247 << true << false;
        QTest::newRow("folder 248") << 248 << true << true;
        QTest::newRow("file 259") << 259 << false << false;
        QTest::newRow("file 260") << 260 << false << true;
    }

    void pathLimits()
    {
        QFETCH(int, length);
        QFETCH(bool, isFolder);
        QFETCH(bool, tooLong);
        SyncManager engine;
        // Names of 99 characters: the length of the path is what counts
        // here, not that of one name.
        QString path = QStringLiteral("/") + QString(length - 1, QLatin1Char('a'));
        // Every 100th character becomes a slash, so no part is longer than 99 characters. For 260
        // the slashes sit at 0, 100 and 200, giving parts of 99, 99 and 59 characters.
        for (qsizetype at = 100; at < path.size(); at += 100)
            path[at] = QLatin1Char('/');
        // The path does not exist on disk; only its length is judged.
        QCOMPARE(engine.isPathTooLong(QFileInfo(path), isFolder), tooLong);
        QCOMPARE(SyncManager::maxPathLength(isFolder), isFolder ? 247 : 259);
    }

    void applyItem_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("shellTold");
        // As the table says: ops 0 to 3 write the row, 1 and 3 also tell the shell, 4 deletes and
        // 7 does nothing.
        QTest::newRow("0 write") << 0 << true << false;
        QTest::newRow("1 write and tell") << 1 << true << true;
        QTest::newRow("2 tree") << 2 << true << false;
        QTest::newRow("3 tree and tell") << 3 << true << true;
        QTest::newRow("4 delete") << 4 << false << false;
        QTest::newRow("7 nothing") << 7 << false << false;
    }

    void applyItem()
    {
        QFETCH(int, op);
        QFETCH(bool, written);
        QFETCH(bool, shellTold);

        SyncBench bench;
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        QStringList told;
        setShellChangeHook([&told](const QString &path) { told.append(path); });
        QSignalSpy modified(&engine, &SyncManager::modified);

        const QString root = bench.api().rootId();
        SyncItem docs = folderItem(QStringLiteral("f1"), root, QStringLiteral("/docs"));
        QVERIFY(SyncDatabase::instance()->insertItem(bench.diskId(), docs));
        SyncItem file = fileItem(QStringLiteral("x1"), QStringLiteral("f1"), QStringLiteral("/docs/a.txt"));
        // For op 4 the row is inserted first, so there is something to delete.
        if (op == 4)
            QVERIFY(SyncDatabase::instance()->insertItem(bench.diskId(), file));

        engine.applyItem(file, op);
        // modified is emitted once for every op, even 7.
        QCOMPARE(modified.size(), 1);
        QCOMPARE(rowStatus(bench, QStringLiteral("x1"), false) >= 0, written);
        // The shell is told the file's local path, built from its full path.
        QCOMPARE(told, shellTold ? QStringList{bench.localPath("/docs/a.txt")} : QStringList());
        QCOMPARE(engine.result.code, int(SyncCode::Ok));
    }

    void applyItemTreeMovesDescendants()
    {
        SyncBench bench;
        QVERIFY(bench.makeBoth("docs/sub/a.txt"));
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        SyncItem docs;
        QVERIFY(bench.row("/docs", true, docs));
        docs.name = QStringLiteral("papers");
        docs.fullPath = QStringLiteral("/papers");
        engine.applyItem(docs, 2);
        SyncItem moved;
        QVERIFY(bench.row("/papers/sub/a.txt", false, moved));
    }

    void setItemStatusWritesOnlyChanges()
    {
        SyncBench bench;
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        QSignalSpy modified(&engine, &SyncManager::modified);
        SyncItem file = fileItem(QStringLiteral("x1"), bench.api().rootId(), QStringLiteral("/a.txt"), 0);
        // Setting the status the item already has writes nothing, emits no signal and creates no
        // row.
        engine.setItemStatus(file, 0);
        QCOMPARE(modified.size(), 0);
        QCOMPARE(rowStatus(bench, QStringLiteral("x1"), false), -1);
        // A new status updates the item in memory, emits modified and writes the row, creating it
        // here.
        engine.setItemStatus(file, 1);
        QCOMPARE(file.status, 1);
        QCOMPARE(modified.size(), 1);
        QCOMPARE(rowStatus(bench, QStringLiteral("x1"), false), 1);
    }

    void setStatusToRoot_data()
    {
        QTest::addColumn<QString>("chain");    // id:parent pairs of the folder rows below the root
        QTest::addColumn<QString>("start");    // the file's parent
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QStringList>("marked");

        // The climb marks each folder it visits with status 1. It returns true when it reaches the
        // root or an empty parent id, and false when a parent row is missing or the chain loops.
        QTest::newRow("under the root") << "" << "ROOT" << true << QStringList{"ROOT"};
        QTest::newRow("two levels") << "a:ROOT b:a" << "b" << true << QStringList{"b", "a", "ROOT"};
        QTest::newRow("missing parent") << "b:a" << "b" << false << QStringList{"b"};
        QTest::newRow("empty parent") << "b:" << "b" << true << QStringList{"b"};
        // In the b→a→b loop, b and a are marked once each and the climb stops with false instead
        // of running forever.
        QTest::newRow("cycle") << "a:b b:a" << "b" << false << QStringList{"b", "a"};
        QTest::newRow("self parent") << "a:a" << "a" << false << QStringList{"a"};
    }

    void setStatusToRoot()
    {
        QFETCH(QString, chain);
        QFETCH(QString, start);
        QFETCH(bool, complete);
        QFETCH(QStringList, marked);

        SyncBench bench;
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        const QString root = bench.api().rootId();
        // The table's "ROOT" maps to the bench's real root id.
        const auto realId = [&](const QString &id) { return id == QLatin1String("ROOT") ? root : id; };
        QStringList all{QStringLiteral("ROOT")};
        // Each "id:parent" pair becomes a folder row with that parent.
        for (const QString &pair : chain.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList parts = pair.split(QLatin1Char(':'));
            all.append(parts.at(0));
            QVERIFY(SyncDatabase::instance()->insertItem(
                bench.diskId(), folderItem(parts.at(0), realId(parts.at(1)), QStringLiteral("/") + parts.at(0))));
        }
        SyncItem file = fileItem(QStringLiteral("x1"), realId(start), QStringLiteral("/x.txt"), 0);
        QCOMPARE(engine.setStatusToRoot(file, 1), complete);
        QCOMPARE(rowStatus(bench, QStringLiteral("x1"), false), 1);
        for (const QString &id : all)
            QCOMPARE(rowStatus(bench, realId(id), true), marked.contains(id) ? 1 : 0);
    }

    void isInSharedFolder_data()
    {
        QTest::addColumn<QString>("chain");    // id:parent:shared of folder rows
        QTest::addColumn<QString>("parent");
        QTest::addColumn<bool>("shared");
        QTest::newRow("no parent id") << "" << "" << false;
        // Any non-zero shared value counts as shared: rows 1 and 2 both give true, and a shared
        // grandparent is enough.
        QTest::newRow("parent shared") << "a:ROOT:1" << "a" << true;
        QTest::newRow("grandparent shared") << "a:ROOT:2 b:a:0" << "b" << true;
        QTest::newRow("nothing shared") << "a:ROOT:0 b:a:0" << "b" << false;
        QTest::newRow("missing parent") << "" << "zz" << false;
        // A loop between two folders with nothing shared ends with false.
        QTest::newRow("cycle") << "a:b:0 b:a:0" << "a" << false;
    }

    void isInSharedFolder()
    {
        QFETCH(QString, chain);
        QFETCH(QString, parent);
        QFETCH(bool, shared);
        SyncBench bench;
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        const QString root = bench.api().rootId();
        for (const QString &triple : chain.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList parts = triple.split(QLatin1Char(':'));
            const QString parentId = parts.at(1) == QLatin1String("ROOT") ? root : parts.at(1);
            QVERIFY(SyncDatabase::instance()->insertItem(
                bench.diskId(), folderItem(parts.at(0), parentId, QStringLiteral("/") + parts.at(0), parts.at(2).toInt())));
        }
        // The item's own share value is not looked at.
        SyncItem item = folderItem(QStringLiteral("me"), parent, QStringLiteral("/me"), 1);
        QCOMPARE(engine.isInSharedFolder(item), shared);
    }

    void shareInfo()
    {
        SyncBench bench;
        QVERIFY(bench.makeLocal("shared/; plain/"));
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        const QString info = bench.localPath("shared/.tcinfo");

        SyncItem folder = folderItem(QStringLiteral("S1"), bench.api().rootId(), QStringLiteral("/shared"), 1);
        // For a shared folder, saving writes the folder id into .tcinfo, and reading it back gives
        // "S1".
        QVERIFY(engine.saveShareInfo(folder));
        QCOMPARE(engine.readShareInfo(bench.localPath("shared")), QStringLiteral("S1"));

        // Already holding the id: the file stays as it is.
        const QDateTime written = QFileInfo(info).lastModified();
        // The pause and the read-only mode mean any rewrite would either change the time or fail.
        // The unchanged time shows that save skipped the write.
        QTest::qWait(20);
        QFile::setPermissions(info, QFile::ReadOwner);
        QVERIFY(engine.saveShareInfo(folder));
        QCOMPARE(QFileInfo(info).lastModified(), written);

        folder.shared = 0;
        QVERIFY(engine.saveShareInfo(folder));
        // With shared set to 0 the marker file is removed, and reading it then gives an empty id.
        QVERIFY(!QFile::exists(info));
        QVERIFY(engine.readShareInfo(bench.localPath("shared")).isEmpty());
        // A plain folder without a marker saves successfully and changes nothing.
        QVERIFY(engine.saveShareInfo(folderItem(QStringLiteral("P"), bench.api().rootId(), QStringLiteral("/plain"))));
        QCOMPARE(engine.result.code, int(SyncCode::Ok));
    }

    void shareInfoWriteFailure()
    {
        // When the filesystem root is writable the process is likely root, and a read-only folder
        // would not stop the write.
        if (QFileInfo(QDir::rootPath()).isWritable())
            QSKIP("running as root: a read-only folder is still writable");
        SyncBench bench;
        QVERIFY(bench.makeLocal("shared/"));
        QVERIFY(bench.makeReadOnly("shared"));
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        SyncItem folder = folderItem(QStringLiteral("S1"), bench.api().rootId(), QStringLiteral("/shared"), 2);
        QVERIFY(!engine.saveShareInfo(folder));
        // The failure is recorded as a LocalStateError naming the folder's local path, with
        // isFolder set.
        QCOMPARE(engine.result.code, int(SyncCode::LocalStateError));
        QCOMPARE(engine.result.message, bench.localPath("shared"));
        QVERIFY(engine.result.isFolder);
        QVERIFY(!QFile::exists(bench.localPath("shared/.tcinfo")));
    }

    void shareInfoRefusesPathsOutsideTheFolder()
    {
        SyncBench bench;
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());
        SyncItem folder = folderItem(QStringLiteral("S1"), bench.api().rootId(), QStringLiteral("/../escape"), 1);
        // A full path that leaves the sync folder maps to no local path, so save does nothing and
        // still reports success.
        QVERIFY(engine.saveShareInfo(folder));   // not applicable, not an error
        QVERIFY(!QFile::exists(QFileInfo(bench.root()).path() + QStringLiteral("/escape/.tcinfo")));
        QCOMPARE(engine.result.code, int(SyncCode::Ok));
        QVERIFY(engine.localPath(QStringLiteral("/../escape")).isEmpty());
        QCOMPARE(engine.localPath(QStringLiteral("/")), bench.root());
        // localPath cleans "." parts, and "/" maps to the sync root itself.
        QCOMPARE(engine.localPath(QStringLiteral("/a/./b")), bench.root() + QStringLiteral("/a/b"));
    }

    void invalidLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("inLinkedFolder");
        QTest::addColumn<bool>("invalid");

        QTest::newRow("plain folder") << "" << "" << false << false;
        QTest::newRow("folder link") << "photos-link" << "outside" << false << false;
        // The same outside link counts as invalid when the engine is already inside a linked
        // folder.
        QTest::newRow("folder link below a link") << "photos-link" << "outside" << true << true;
        // A link that points at its own parent folder would loop, so it is invalid.
        QTest::newRow("link to its parent") << "photos/up" << "ROOT/photos" << false << true;
        // The root path followed by "photos" is a character prefix of "photos2/link", yet the link
        // does not lie inside photos, so it stays valid.
        QTest::newRow("sibling sharing a prefix") << "photos2/link" << "ROOT/photos" << false << false;
        QTest::newRow("missing target") << "dangling" << "nothing-here" << false << true;
    }

    void invalidLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, inLinkedFolder);
        QFETCH(bool, invalid);

        SyncBench bench;
        QVERIFY(bench.makeLocal("photos/a.txt; photos2/"));
        // Each data row gets its own outside folder, named after its tag with spaces turned into
        // dashes.
        const QString outside = TestEnvironment::instance()->makeFolder(
            QStringLiteral("outside-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());   // the sync folder the engine looks in
        engine.inLinkedFolder = inLinkedFolder;
        QString entry = bench.localPath("photos");
        if (!link.isEmpty()) {
            entry = bench.localPath(link);
            QString to = target;
            // "ROOT" in the target becomes the sync root. The words "outside" and "nothing-here"
            // pick the outside folder or a path inside it that does not exist.
            to.replace(QStringLiteral("ROOT"), bench.root());
            if (target == QLatin1String("outside"))
                to = outside;
            else if (target == QLatin1String("nothing-here"))
                to = outside + QStringLiteral("/missing");
            QVERIFY(QFile::link(to, entry));
        }
        QCOMPARE(engine.isInvalidLink(QFileInfo(entry)), invalid);
    }

    void conflictName_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("file") << "report.txt" << false << "report(DEVICE-" << ").txt";
        // The marker goes before the last suffix only: "archive.tar.gz" becomes
        // "archive.tar(…).gz".
        QTest::newRow("two suffixes") << "archive.tar.gz" << false << "archive.tar(DEVICE-" << ").gz";
        // A folder's dots are not treated as a suffix, so the marker goes at the end.
        QTest::newRow("folder with a dot") << "photos.old/" << false << "photos.old(DEVICE-" << ")";
        // A name starting with a dot keeps the whole name as its suffix, so the marker comes
        // first.
        QTest::newRow("leading dot") << ".profile" << false << "(DEVICE-" << ").profile";
        QTest::newRow("no suffix") << "README" << false << "README(DEVICE-" << ")";
        // In a shared folder the user id "benchuser" takes the device's place.
        QTest::newRow("in a shared folder") << "report.txt" << true << "report(benchuser-" << ").txt";
    }

    void conflictName()
    {
        QFETCH(QString, entry);
        QFETCH(bool, shared);
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);

        SyncBench bench;
        QVERIFY(bench.makeLocal(entry));
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());   // the sync folder the engine looks in
        engine.deviceName = QStringLiteral("Bench:PC");   // made a valid name
        engine.inSharedFolder = shared;
        const QDateTime before = QDateTime::currentDateTime();
        // The times are read just before and just after the call, because the second in the stamp
        // can tick during it.
        const QString name = engine.conflictName(QFileInfo(bench.localPath(entry)));
        const QDateTime after = QDateTime::currentDateTime();
        // The device name is made a valid file name first.
        prefix.replace(QStringLiteral("DEVICE"), toValidFileName(engine.deviceName));
        QVERIFY(!prefix.contains(QLatin1Char(':')));
        QVERIFY2(name.startsWith(prefix), qPrintable(name));
        QVERIFY2(name.endsWith(suffix), qPrintable(name));
        // The stamp is whatever lies between the expected prefix and suffix.
        const QString stamp = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        const QString format = QStringLiteral("yyyy년 M월 d일 h시 m분 s초");
        // The stamp must equal the before or after time written in the given format.
        QVERIFY2(stamp == before.toString(format) || stamp == after.toString(format), qPrintable(stamp));
    }

    void historyActionCodes_data()
    {
        QTest::addColumn<QString>("acttype");
        QTest::addColumn<int>("code");
        // Several strings can share a code, such as "EF0" and "EFa" for 0. Matching is exact and
        // case-sensitive: "ef0", "EF0 " with a trailing space, the empty string, "S11" and "ED1"
        // all give 23.
        const QList<QPair<QStringList, int>> table = {
            {{"EF0", "EFa"}, 0}, {{"EF1"}, 1}, {{"EF2"}, 2}, {{"EF3"}, 3}, {{"EF4", "EFb"}, 4}, {{"EF5"}, 5},
            {{"EF6"}, 6}, {{"ED0", "EDa"}, 7}, {{"ED5"}, 8}, {{"ED2"}, 9}, {{"ED3"}, 10}, {{"ED4", "EDb"}, 11},
            {{"ED6"}, 12}, {{"E7", "EF7", "ED7"}, 13}, {{"S0"}, 14}, {{"S1"}, 15}, {{"S2"}, 16},
            {{"S3", "S5", "S10"}, 17}, {{"ED9"}, 18}, {{"S4", "S6", "S7", "S8", "S9"}, 19}, {{"E00"}, 20},
            {{"EFZ"}, 21}, {{"EDZ"}, 22}, {{"ef0", "", "S11", "EF0 ", "ED1"}, 23}};
        for (const auto &row : table) {
            for (const QString &acttype : row.first)
                QTest::newRow(qPrintable(QStringLiteral("'%1'").arg(acttype))) << acttype << row.second;
        }
    }

    void historyActionCodes()
    {
        QFETCH(QString, acttype);
        QFETCH(int, code);
        QCOMPARE(SyncManager::historyActionCode(acttype), code);
    }

    void nameKeys()
    {
        // Names that differ only in letter case share one key, while different names get different
        // keys.
        QCOMPARE(SyncManager::nameKey(QStringLiteral("Report.TXT")), SyncManager::nameKey(QStringLiteral("report.txt")));
        QVERIFY(SyncManager::nameKey(QStringLiteral("a.txt")) != SyncManager::nameKey(QStringLiteral("b.txt")));
    }

};

TAVO_TEST_MAIN(TestSyncManagerCore)
#include "tst_syncmanager_core.moc"
