/*
 * Checks the bounded path lists that a sync pass result carries and the status header around them.
 * Each SyncResultList is expected to keep only its newest capacity paths while its total counts
 * every add, and to flag when the paths span more than one folder. SyncResult groups the lists
 * checked here with a code, a message, a folder flag and a direction. The cases cover default
 * capacities, trimming, the add-if-absent helpers, clear and setCode, copy independence, and
 * delivery of a whole result through a queued signal from a worker thread, which needs
 * registerSyncResultTypes to run first.
 */
#include "support/testenvironment.h"
#include "sync/syncresult.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

// Emits a record from another thread, as the scheduler does after a pass.
class ResultSender : public QObject
{
    Q_OBJECT
public:
    // Emits on whatever thread calls it. In queuedAcrossThreads that is the worker, because the
    // call is queued to this object after moveToThread.
    void send(const SyncResult &result) { emit synced(result); }
Q_SIGNALS:
    // Takes the result by value, so a queued connection copies it into the event. The type must be
    // registered with the meta-type system before such a connection is used.
    void synced(SyncResult result);
};

// Builds folder/f<i>.txt for i from first up to first + count - 1. For example, paths("/r/a", 15,
// 10) gives f15.txt to f24.txt, and a count of zero or less gives an empty list.
QStringList paths(const QString &folder, int first, int count)
{
    QStringList list;
    for (int i = first; i < first + count; ++i)
        list.append(QStringLiteral("%1/f%2.txt").arg(folder).arg(i));
    return list;
}

} // namespace

class TestSyncResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In a default result the renamed lists hold 20 and every other list holds 10. All start empty
    // with no folder flag, and the header is Ok with no message, no folder flag and direction 0.
    void capacities()
    {
        const SyncResult result;
        const QList<QPair<const SyncResultList *, int>> lists = {
            {&result.addedFolders, 10},   {&result.addedFiles, 10},     {&result.renamedFolders, 20},
            {&result.renamedFiles, 20},   {&result.modifiedFiles, 10},  {&result.deletedFolders, 10},
            {&result.deletedFiles, 10},   {&result.longNameFolders, 10}, {&result.longNameFiles, 10},
            {&result.restrictedFiles, 10}, {&result.reserved, 10}};
        for (const auto &list : lists) {
            QCOMPARE(list.first->capacity, list.second);
            QVERIFY(list.first->names.isEmpty());
            QCOMPARE(list.first->total, 0);
            QVERIFY(!list.first->multipleFolders);
        }
        QCOMPARE(result.code, int(SyncCode::Ok));
        QVERIFY(result.message.isEmpty());
        QVERIFY(!result.isFolder);
        QCOMPARE(result.direction, 0);
    }

    // Each row feeds added into a fresh list of the given capacity. It expects the newest kept
    // paths, the count of every add and the folder flag. Duplicates are kept and counted twice.
    void add_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("multipleFolders");

        QTest::newRow("one path") << 10 << QStringList{"/r/a/x"} << QStringList{"/r/a/x"} << 1 << false;
        QTest::newRow("same folder") << 10 << QStringList{"/r/a/x", "/r/a/y"} << QStringList{"/r/a/x", "/r/a/y"}
                                     << 2 << false;
        QTest::newRow("second folder") << 10 << QStringList{"/r/a/x", "/r/b/y", "/r/a/z"}
                                       << QStringList{"/r/a/x", "/r/b/y", "/r/a/z"} << 3 << true;
        QTest::newRow("duplicates kept") << 10 << QStringList{"/r/a/x", "/r/a/x"} << QStringList{"/r/a/x", "/r/a/x"}
                                         << 2 << false;
        // Eleven adds into ten slots drop f0, leaving f1 to f10. In the next row, 25 adds keep the
        // last ten, f15 to f24, while total is 25.
        QTest::newRow("eleventh drops the oldest")
            << 10 << paths("/r/a", 0, 11) << paths("/r/a", 1, 10) << 11 << false;
        QTest::newRow("total counts past the cap") << 10 << paths("/r/a", 0, 25) << paths("/r/a", 15, 10) << 25
                                                   << false;
        // The oldest path is trimmed out; the next one is compared with the
        // new oldest, which lies in the same folder.
        QTest::newRow("compared with the oldest kept")
            << 2 << QStringList{"/r/a/x", "/r/b/y", "/r/b/z"} << QStringList{"/r/b/y", "/r/b/z"} << 3 << true;
        // All three paths share /r/a, so the flag stays clear even though capacity 1 trims each
        // older path.
        QTest::newRow("trimmed first folder no longer counts")
            << 1 << QStringList{"/r/a/x", "/r/a/y", "/r/a/z"} << QStringList{"/r/a/z"} << 3 << false;
        // With capacity 1 the first path is gone by the time the list holds /r/b/y, yet the flag
        // is still expected. The change of folder counts although its earlier path is no longer
        // kept.
        QTest::newRow("other folder after trimming")
            << 1 << QStringList{"/r/a/x", "/r/b/y"} << QStringList{"/r/b/y"} << 2 << true;
        // The same file name sits in two folders, as a rename's old and new paths do, and the flag
        // goes by folder.
        QTest::newRow("a rename across folders") << 20 << QStringList{"/r/a/x", "/r/b/x"}
                                                 << QStringList{"/r/a/x", "/r/b/x"} << 2 << true;
    }

    void add()
    {
        QFETCH(int, capacity);
        QFETCH(QStringList, added);
        QFETCH(QStringList, kept);
        QFETCH(int, total);
        QFETCH(bool, multipleFolders);

        SyncResultList list(capacity);
        for (const QString &path : added)
            list.add(path);
        QCOMPARE(list.names, kept);
        QCOMPARE(list.total, total);
        QCOMPARE(list.multipleFolders, multipleFolders);
        // Trimming must leave the capacity as it was.
        QCOMPARE(list.capacity, capacity);
    }

    // Thirteen old/new pairs are 26 adds into 20 slots. The six oldest names, old0 to new2, drop
    // out, so the list starts on old3 and ends on new12, and no pair is split.
    void renamePairsStayWhole()
    {
        SyncResult result;
        for (int i = 0; i < 13; ++i) {
            result.renamedFiles.add(QStringLiteral("/r/old%1").arg(i));
            result.renamedFiles.add(QStringLiteral("/r/new%1").arg(i));
        }
        QCOMPARE(result.renamedFiles.names.size(), 20);
        QCOMPARE(result.renamedFiles.names.first(), QStringLiteral("/r/old3"));
        QCOMPARE(result.renamedFiles.names.last(), QStringLiteral("/r/new12"));
        QCOMPARE(result.renamedFiles.total, 26);
    }

    void addIfAbsent_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("long folder names") << 0;
        QTest::newRow("long file names") << 1;
        QTest::newRow("restricted files") << 2;
    }

    // A path already among the kept names is neither added nor counted again, and the comparison
    // is case-sensitive. A path that has been trimmed out is added and counted anew.
    void addIfAbsent()
    {
        QFETCH(int, which);
        SyncResult result;
        const auto add = [&](const QString &path) {
            if (which == 0)
                result.addLongNameFolder(path);
            else if (which == 1)
                result.addLongNameFile(path);
            else
                result.addRestrictedFile(path);
        };
        // This is the list the chosen helper is expected to fill; the lambda and this reference
        // must pick the same case.
        SyncResultList &list = which == 0 ? result.longNameFolders
                               : which == 1 ? result.longNameFiles
                                            : result.restrictedFiles;

        add(QStringLiteral("/r/a/x.txt"));
        add(QStringLiteral("/r/a/x.txt"));
        QCOMPARE(list.names, QStringList{QStringLiteral("/r/a/x.txt")});
        QCOMPARE(list.total, 1);

        // Letter case counts: another path.
        add(QStringLiteral("/r/a/X.txt"));
        QCOMPARE(list.total, 2);

        // Once trimmed out, the same path is added and counted again.
        for (const QString &path : paths(QStringLiteral("/r/a"), 0, 10))
            add(path);
        // x.txt and X.txt were followed by ten more paths, so with capacity 10 both are gone and
        // only f0 to f9 remain.
        QVERIFY(!list.names.contains(QStringLiteral("/r/a/x.txt")));
        const int before = list.total;
        add(QStringLiteral("/r/a/x.txt"));
        QCOMPARE(list.total, before + 1);

        // The other lists are untouched.
        const int others = result.longNameFolders.total + result.longNameFiles.total + result.restrictedFiles.total
                           - list.total;
        // The three totals minus the chosen list's total must be zero, which shows the helper
        // touched no other list.
        QCOMPARE(others, 0);
    }

    // clear empties every list and sets the code back to Ok, but leaves the message, folder flag
    // and direction as set. Capacities survive: 20 for renamed folders and 10 for added files.
    void clearKeepsHeaderAndCapacities()
    {
        SyncResult result;
        result.set(SyncCode::AccessError, QStringLiteral("/r/a.txt"), true, SyncDirection::Upload);
        for (SyncResultList *list : {&result.addedFiles, &result.renamedFolders, &result.reserved}) {
            for (const QString &path : paths(QStringLiteral("/r/a"), 0, 3))
                list->add(path);
            list->add(QStringLiteral("/r/b/y"));
        }
        result.clear();
        QCOMPARE(result.code, int(SyncCode::Ok));
        QCOMPARE(result.message, QStringLiteral("/r/a.txt"));
        QVERIFY(result.isFolder);
        QCOMPARE(result.direction, int(SyncDirection::Upload));
        for (const SyncResultList *list : {&result.addedFiles, &result.renamedFolders, &result.reserved}) {
            QVERIFY(list->names.isEmpty());
            QCOMPARE(list->total, 0);
            QVERIFY(!list->multipleFolders);
        }
        QCOMPARE(result.renamedFolders.capacity, 20);
        QCOMPARE(result.addedFiles.capacity, 10);
    }

    void setCodeClearsTheRest()
    {
        SyncResult result;
        result.set(SyncCode::AccessError, QStringLiteral("/r/a.txt"), true, SyncDirection::Download);
        QCOMPARE(result.code, int(SyncCode::AccessError));
        // Unlike clear, setCode replaces the code and also empties the message, folder flag and
        // direction.
        result.setCode(SyncCode::QuotaExceeded);
        QCOMPARE(result.code, int(SyncCode::QuotaExceeded));
        QVERIFY(result.message.isEmpty());
        QVERIFY(!result.isFolder);
        QCOMPARE(result.direction, 0);

        // The header alone, as the scheduler keeps it.
        SyncStatus header = result;
        // header is a SyncStatus copied out of the result, so setting it must leave the result's
        // code as it was.
        header.set(SyncCode::DiskFull, QStringLiteral("/x"), false, 0);
        QCOMPARE(result.code, int(SyncCode::QuotaExceeded));
    }

    // After the copy, each side's additions stay its own. The copy's /r/a and /r/b/c lie in /r and
    // /r/b, so only the copy gets the folder flag.
    void copiesAreIndependent()
    {
        SyncResult original;
        original.addedFiles.add(QStringLiteral("/r/a"));
        SyncResult copy = original;
        copy.addedFiles.add(QStringLiteral("/r/b/c"));
        original.deletedFiles.add(QStringLiteral("/r/d"));
        QCOMPARE(original.addedFiles.names, QStringList{QStringLiteral("/r/a")});
        QVERIFY(!original.addedFiles.multipleFolders);
        QCOMPARE(copy.addedFiles.total, 2);
        QVERIFY(copy.addedFiles.multipleFolders);
        QCOMPARE(copy.deletedFiles.total, 0);
    }

    void queuedAcrossThreads()
    {
        // This must run before the queued connection below, which has to copy SyncResult into an
        // event.
        registerSyncResultTypes();
        QThread worker;
        ResultSender sender;
        // The sender has no parent, so it can be moved; after the move its queued calls run on the
        // worker's event loop.
        sender.moveToThread(&worker);
        worker.start();

        SyncResult sent;
        sent.set(SyncCode::AccessError, QStringLiteral("/r/a.txt"), false, SyncDirection::Download);
        for (const QString &path : paths(QStringLiteral("/r/a"), 0, 12))
            sent.addedFiles.add(path);
        sent.renamedFolders.add(QStringLiteral("/r/a"));
        sent.renamedFolders.add(QStringLiteral("/r/b/a"));

        SyncResult received;
        QThread *receivedOn = nullptr;
        // The context object is this, which lives on the test thread, so the queued lambda runs
        // there and records which thread it ran on.
        connect(&sender, &ResultSender::synced, this, [&](SyncResult result) {
            received = result;
            receivedOn = QThread::currentThread();
        }, Qt::QueuedConnection);
        // This queues send onto the worker thread. sent is captured by value, so the emitted
        // result does not depend on the local staying unchanged.
        QMetaObject::invokeMethod(&sender, [&sender, sent]() { sender.send(sent); }, Qt::QueuedConnection);
        // QTRY spins the test thread's event loop so the queued slot can run, and fails after five
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(receivedOn != nullptr, 5000);
        // The worker is stopped and joined before the asserts, so nothing from it is still in
        // flight.
        worker.quit();
        worker.wait();

        QCOMPARE(receivedOn, QThread::currentThread());
        QCOMPARE(received.code, int(SyncCode::AccessError));
        QCOMPARE(received.message, sent.message);
        QCOMPARE(received.direction, int(SyncDirection::Download));
        QCOMPARE(received.addedFiles.names, sent.addedFiles.names);
        // Twelve adds went into ten slots. The names carry the ten kept paths, and total still
        // counts all twelve after the trip.
        QCOMPARE(received.addedFiles.total, 12);
        // /r/a lies in /r and /r/b/a in /r/b, so the flag is set and must survive the copy, along
        // with capacity 20.
        QVERIFY(received.renamedFolders.multipleFolders);
        QCOMPARE(received.renamedFolders.capacity, 20);
    }
};

TAVO_TEST_MAIN(TestSyncResult)
#include "tst_syncresult.moc"
