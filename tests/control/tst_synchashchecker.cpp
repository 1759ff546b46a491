/*
 * Exercises SyncHashChecker, a thread that walks a local sync folder, rereads files whose in-sync
 * row matches their size and time on disk, and marks the row LocalAhead when the content's hash
 * differs from the recorded one. Each test builds files under a fresh folder and writes rows for
 * them with addRow into the shared SyncDatabase under one disk id. It then starts a checker at
 * idle priority and reads its result flags, its sendOstraLog and symLink signals, the rows' status
 * afterwards and captured log lines. The static helpers selectTypesForRun and sizeClass are
 * checked on their own; the stop tests wait until the checker holds the file open before stopping
 * it.
 */
#include "control/synchashchecker.h"
#include "platform/fileinfo.h"
#include "store/syncdatabase.h"
#include "support/logcapture.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <sys/stat.h>

class TestSyncHashChecker : public QObject
{
    Q_OBJECT
    // Whether this process holds the file open (the checker is reading it).
    static bool isOpenHere(const QString &path)
    {
        // The canonical path resolves links so it can be compared with the targets under
        // /proc/self/fd, which name each opened file by its resolved absolute path; this ties the
        // helper to Linux.
        const QString wanted = QFileInfo(path).canonicalFilePath();
        // Each entry is a link named after one open descriptor; System keeps entries whose target
        // is not a regular file, such as pipes and sockets.
        const QFileInfoList open = QDir(QStringLiteral("/proc/self/fd"))
                                       .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &fd : open) {
            if (fd.symLinkTarget() == wanted)
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void typesForRun_data();
    void typesForRun();
    void sizeClasses_data();
    void sizeClasses();
    void typesByRun_data();
    void typesByRun();
    void filesThatAreNotHashed_data();
    void filesThatAreNotHashed();
    void unreadableFileIsSkipped();
    void folderDeletedOnServerIsNotEntered();
    void links();
    void stopDuringHash();
    void fourGibBoundary_data();
    void fourGibBoundary();
};

namespace {

// Every row in these tests is written under this disk id, and init deletes its rows before each
// test.
const QString kDisk = QStringLiteral("disk");
const QString kStaleHash = QStringLiteral("0000000000000000000000000000000000000000");

QString sha1Of(const QByteArray &content)
{
    // Lowercase hex of SHA-1, 40 characters, the form the tests compare row.hash against.
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // True only when every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A synced row for what lies on disk at root + relativePath: its size and
// time as the engine records them, and the given hash.
bool addRow(const QString &root, const QString &relativePath, const QString &hash,
            int status = ItemStatus::InSync)
{
    const QFileInfo info(root + relativePath);
    const bool isFolder = info.isDir();
    // Ids are the hex of the UTF-8 relative path, so each path gets its own id and a child can
    // name its parent's id without a lookup.
    const QString id = QString::fromLatin1(relativePath.toUtf8().toHex());
    // For /sub/a.xls the parent is /sub; for /sub, lastIndexOf gives 0, the parent is empty and
    // its id becomes root.
    const QString parentPath = relativePath.left(relativePath.lastIndexOf('/'));
    const QString parentId = parentPath.isEmpty() ? QStringLiteral("root")
                                                  : QString::fromLatin1(parentPath.toUtf8().toHex());
    // Folders get no hash and size 0; the time is rebuilt from its milliseconds since the epoch,
    // the precision at which a 1 ms difference already counts.
    SyncItem item(info.fileName(), isFolder, isFolder ? QString() : hash, id, parentId,
                  isFolder ? 0 : info.size(), 0, QString(), status,
                  QDateTime::fromMSecsSinceEpoch(info.lastModified().toMSecsSinceEpoch()),
                  QStringLiteral("rev"), relativePath);
    return SyncDatabase::instance()->insertItem(kDisk, item);
}

int rowStatus(const QString &relativePath)
{
    SyncItem row;
    // -1 when the path has no row at all, as for a file the checker must not add.
    if (!SyncDatabase::instance()->itemByPath(kDisk, relativePath, false, row, true))
        return -1;
    return row.status;
}

// What one checker run produced: its two result flags, each sendOstraLog emission as a list of
// strings, and the first argument of each symLink emission.
struct Run {
    bool foundChange = false;
    bool skippedSome = false;
    QList<QStringList> events;
    QStringList links;
};

Run runChecker(const QString &root, bool allTypes = false, bool extendedTypes = false)
{
    SyncHashChecker checker;
    checker.diskId = kDisk;
    checker.localRoot = root;
    checker.allTypes = allTypes;
    checker.extendedTypes = extendedTypes;
    // The spies are connected before start, so no emission from the worker thread is missed.
    QSignalSpy events(&checker, &SyncHashChecker::sendOstraLog);
    QSignalSpy links(&checker, &SyncHashChecker::symLink);
    checker.start(QThread::IdlePriority);
    Run run;
    // A checker still running after 30 s yields a Run with both flags false and no events.
    if (!checker.wait(30000))
        return run;
    run.foundChange = checker.foundChange;
    run.skippedSome = checker.skippedSome;
    // Each emission becomes its arguments as text, e.g. hashfile, the type value and the size
    // class.
    for (const QList<QVariant> &arguments : std::as_const(events)) {
        QStringList texts;
        for (const QVariant &argument : arguments)
            texts.append(argument.toString());
        run.events.append(texts);
    }
    for (const QList<QVariant> &arguments : std::as_const(links))
        run.links.append(arguments.value(0).toString());
    return run;
}

} // namespace

void TestSyncHashChecker::initTestCase()
{
    // Opens the database once for the whole test case and creates its tables.
    QVERIFY(SyncDatabase::instance()->open());
    SyncDatabase::instance()->createTables();
}

void TestSyncHashChecker::init()
{
    // Runs before every test and data row, so rows from one never reach the next.
    SyncDatabase::instance()->deleteDisk(kDisk);
}

void TestSyncHashChecker::typesForRun_data()
{
    QTest::addColumn<int>("runCount");
    QTest::addColumn<bool>("allBefore");
    QTest::addColumn<bool>("extendedBefore");
    QTest::addColumn<bool>("allAfter");
    QTest::addColumn<bool>("extendedAfter");
    QTest::addColumn<int>("next");

    // Going by the rows: run 1 clears both flags, runs 10 and 90 set extended, run 99 clears both,
    // and run 100 sets all, keeps extended as it was and restarts the count at 1; every other run
    // shown returns the count plus one.
    QTest::newRow("first run: the basic type") << 1 << true << true << false << false << 2;
    QTest::newRow("10th run adds the extended types") << 10 << false << false << false << true << 11;
    QTest::newRow("90th run") << 90 << false << false << false << true << 91;
    QTest::newRow("99th run clears both") << 99 << false << true << false << false << 100;
    QTest::newRow("100th run: every type, numbering starts again") << 100 << false << true << true << true << 1;
    QTest::newRow("100th run leaves the extended flag as it was") << 100 << false << false << true << false << 1;
}

void TestSyncHashChecker::typesForRun()
{
    QFETCH(int, runCount);
    QFETCH(bool, allBefore);
    QFETCH(bool, extendedBefore);
    QFETCH(bool, allAfter);
    QFETCH(bool, extendedAfter);
    QFETCH(int, next);
    bool all = allBefore;
    bool extended = extendedBefore;
    // The flags are passed by reference and changed in place, so the copies are checked
    // afterwards.
    QCOMPARE(SyncHashChecker::selectTypesForRun(runCount, all, extended), next);
    QCOMPARE(all, allAfter);
    QCOMPARE(extended, extendedAfter);
}

void TestSyncHashChecker::sizeClasses_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sizeClass");
    // Each class names the upper end it includes: exactly 1 MiB is 1M and one byte more is 10M;
    // 200 MiB + 1 falls in 300M, 1 GiB is 1G, and 1 GiB + 1 and 4 GiB both give 4G.
    QTest::newRow("empty") << Q_INT64_C(0) << "1M";
    QTest::newRow("1 MiB") << Q_INT64_C(1048576) << "1M";
    QTest::newRow("1 MiB + 1") << Q_INT64_C(1048577) << "10M";
    QTest::newRow("50 MiB") << Q_INT64_C(52428800) << "50M";
    QTest::newRow("100 MiB") << Q_INT64_C(104857600) << "100M";
    QTest::newRow("200 MiB + 1") << Q_INT64_C(209715201) << "300M";
    QTest::newRow("400 MiB") << Q_INT64_C(419430400) << "400M";
    QTest::newRow("500 MiB") << Q_INT64_C(524288000) << "500M";
    QTest::newRow("1 GiB") << Q_INT64_C(1073741824) << "1G";
    QTest::newRow("1 GiB + 1") << Q_INT64_C(1073741825) << "4G";
    QTest::newRow("4 GiB") << Q_INT64_C(4294967296) << "4G";
}

void TestSyncHashChecker::sizeClasses()
{
    QFETCH(qint64, size);
    QFETCH(QString, sizeClass);
    QCOMPARE(SyncHashChecker::sizeClass(size), sizeClass);
}

void TestSyncHashChecker::typesByRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allTypes");
    QTest::addColumn<bool>("extendedTypes");
    QTest::addColumn<QString>("eventValue");   // empty: not found

    // The event value is PCW. followed by the suffix after the last dot, with its case kept. A
    // plain run takes xls only, an extended run adds jpg, xlsx and hwp but not txt, and an
    // all-types run takes any suffix, an empty one too.
    QTest::newRow("xls, plain run") << "report.xls" << false << false << "PCW.xls";
    QTest::newRow("XLS in capitals keeps them") << "REPORT.XLS" << false << false << "PCW.XLS";
    QTest::newRow("jpg, plain run") << "photo.jpg" << false << false << "";
    QTest::newRow("jpg, extended run") << "photo.jpg" << false << true << "PCW.jpg";
    QTest::newRow("jpg, every type") << "photo.jpg" << true << false << "PCW.jpg";
    QTest::newRow("xlsx, extended run") << "deck.Xlsx" << false << true << "PCW.Xlsx";
    QTest::newRow("hwp, extended run") << "memo.hwp" << false << true << "PCW.hwp";
    QTest::newRow("ppt, plain run") << "slides.ppt" << false << false << "";
    QTest::newRow("txt, extended run") << "notes.txt" << false << true << "";
    QTest::newRow("txt, every type") << "notes.txt" << true << false << "PCW.txt";
    QTest::newRow("no suffix, every type") << "README" << true << false << "PCW.";
    QTest::newRow("last dot decides") << "archive.xls.txt" << false << false << "";
}

void TestSyncHashChecker::typesByRun()
{
    QFETCH(QString, name);
    QFETCH(bool, allTypes);
    QFETCH(bool, extendedTypes);
    QFETCH(QString, eventValue);

    // Each row gets its own folder, named by its tag.
    const QString root = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    QVERIFY(QDir(root).mkpath("sub"));
    QVERIFY(writeFile(root + "/sub/" + name, "new content"));
    // /sub gets a folder row with no hash, so the file's parent id names an existing row.
    QVERIFY(addRow(root, "/sub", QString()));
    // Same size and time as recorded, but the content behind the hash is gone.
    QVERIFY(addRow(root, "/sub/" + name, sha1Of("old content")));

    const Run run = runChecker(root, allTypes, extendedTypes);
    const bool expectFound = !eventValue.isEmpty();
    QCOMPARE(run.foundChange, expectFound);
    QVERIFY(!run.skippedSome);
    if (expectFound) {
        QCOMPARE(run.events.size(), 1);
        // The 11 bytes of new content fall in the 1M class.
        QCOMPARE(run.events.first(), QStringList({"hashfile", eventValue, "1M"}));
        QCOMPARE(rowStatus("/sub/" + name), int(ItemStatus::LocalAhead));
        // Everything else of the row stays as it was.
        SyncItem row;
        QVERIFY(SyncDatabase::instance()->itemByPath(kDisk, "/sub/" + name, false, row, true));
        QCOMPARE(row.hash, sha1Of("old content"));
        // 11 is the length of the new content, the size addRow took from disk.
        QCOMPARE(row.size, qint64(11));
        QCOMPARE(row.revisionId, QString("rev"));
    } else {
        QVERIFY(run.events.isEmpty());
        // A type the run does not hash leaves the row in sync even though its content differs.
        QCOMPARE(rowStatus("/sub/" + name), int(ItemStatus::InSync));
    }
}

void TestSyncHashChecker::filesThatAreNotHashed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("sizeOffset");   // added to the row's size
    QTest::addColumn<qint64>("timeOffsetMs"); // added to the row's time
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("staleHash");

    // Each row gives the checker a reason to pass the file by: a size or time that differs from
    // disk, even by 1 ms, a status it does not hash, a hash that matches, or a name that is never
    // synced.
    QTest::newRow("size differs") << "a.xls" << Q_INT64_C(1) << Q_INT64_C(0) << 0 << true;
    QTest::newRow("time one millisecond off") << "a.xls" << Q_INT64_C(0) << Q_INT64_C(1) << 0 << true;
    QTest::newRow("row waiting for transfer") << "a.xls" << Q_INT64_C(0) << Q_INT64_C(0) << 1 << true;
    QTest::newRow("row already marked") << "a.xls" << Q_INT64_C(0) << Q_INT64_C(0) << 4 << true;
    QTest::newRow("content unchanged") << "a.xls" << Q_INT64_C(0) << Q_INT64_C(0) << 0 << false;
    QTest::newRow("never-synced name") << "~$a.xls" << Q_INT64_C(0) << Q_INT64_C(0) << 0 << true;
}

void TestSyncHashChecker::filesThatAreNotHashed()
{
    QFETCH(QString, name);
    QFETCH(qint64, sizeOffset);
    QFETCH(qint64, timeOffsetMs);
    QFETCH(int, status);
    QFETCH(bool, staleHash);

    const QString root = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    const QByteArray content = "spreadsheet";
    QVERIFY(writeFile(root + "/" + name, content));
    const QFileInfo info(root + "/" + name);
    // The row takes its size and time from disk plus the row's offsets, and the content's own hash
    // only in the unchanged case.
    SyncItem row(name, false, staleHash ? kStaleHash : sha1Of(content), "id", "root",
                 info.size() + sizeOffset, 0, QString(), status,
                 QDateTime::fromMSecsSinceEpoch(info.lastModified().toMSecsSinceEpoch() + timeOffsetMs),
                 "rev", "/" + name);
    QVERIFY(SyncDatabase::instance()->insertItem(kDisk, row));
    // A file without any row is the engine's business, not the checker's.
    QVERIFY(writeFile(root + "/new.xls", "no row"));

    // Every type is on, so only the row's own case can keep the file from being hashed.
    const Run run = runChecker(root, true, true);
    QVERIFY(!run.foundChange);
    QVERIFY(!run.skippedSome);
    QVERIFY(run.events.isEmpty());
    QCOMPARE(rowStatus("/" + name), status);
    // The file without a row is neither hashed nor given one.
    QCOMPARE(rowStatus("/new.xls"), -1);
}

void TestSyncHashChecker::unreadableFileIsSkipped()
{
    // A named pipe stands for a file that cannot be opened for reading; the
    // test runs as any user, so permissions can't make one.
    const QString root = TestEnvironment::instance()->makeFolder("unreadable");
    // mkfifo returns 0 on success; the pipe has an xls name so the type filter does not pass it
    // by.
    QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe.xls").constData(), 0600), 0);
    QVERIFY(addRow(root, "/pipe.xls", kStaleHash));

    const Run run = runChecker(root);
    // The checker counts it as skipped rather than changed and leaves its row alone.
    QVERIFY(run.skippedSome);
    QVERIFY(!run.foundChange);
    QCOMPARE(rowStatus("/pipe.xls"), int(ItemStatus::InSync));
}

void TestSyncHashChecker::folderDeletedOnServerIsNotEntered()
{
    const QString root = TestEnvironment::instance()->makeFolder("deleted-folder");
    QVERIFY(QDir(root).mkpath("gone"));
    QVERIFY(writeFile(root + "/gone/a.xls", "changed"));
    // The folder row is marked ServerDeleted while the file under it has its own in-sync row.
    QVERIFY(addRow(root, "/gone", QString(), ItemStatus::ServerDeleted));
    QVERIFY(addRow(root, "/gone/a.xls", kStaleHash));

    const Run run = runChecker(root);
    QVERIFY(!run.foundChange);
    // The file's row stays in sync, showing the checker never went into the folder.
    QCOMPARE(rowStatus("/gone/a.xls"), int(ItemStatus::InSync));
}

// Folder links are followed one level, and only while the kernel finds
// their way inside the sync folder: a synced folder moved out and linked
// back (the common way to free space) is neither walked nor read, nor is a
// folder beside the sync folder whose name begins like it.
void TestSyncHashChecker::links()
{
    const QString base = TestEnvironment::instance()->makeFolder("links");
    // root is the sync folder, base/Cloud; the other folders sit beside it in base.
    const QString root = base + "/Cloud";
    // Its name begins like the sync folder's, but it is a folder of its own.
    const QString prefixSibling = base + "/Clo";
    const QString movedOut = base + "/linked";
    const QString beyond = base + "/beyond";
    for (const QString &folder : {root, root + "/real", prefixSibling, movedOut, beyond})
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(root + "/real/in.xls", "changed"));
    QVERIFY(writeFile(movedOut + "/out.xls", "changed"));
    QVERIFY(writeFile(prefixSibling + "/sib.xls", "changed"));
    QVERIFY(writeFile(beyond + "/far.xls", "changed"));
    // inlink is relative and resolves to root/real: it is the only link expected to be followed.
    QVERIFY(platform::makeSymbolicLink("real", root + "/inlink"));
    QVERIFY(platform::makeSymbolicLink(movedOut, root + "/linked"));
    QVERIFY(platform::makeSymbolicLink(prefixSibling, root + "/sibling"));
    QVERIFY(platform::makeSymbolicLink("../Cloud/real", root + "/climbing"));   // a ".." above the folder
    QVERIFY(platform::makeSymbolicLink(beyond, root + "/real/deeper"));   // a link inside a linked folder
    QVERIFY(platform::makeSymbolicLink(root, root + "/loop"));         // a link to its own folder
    // dangling points at a path that does not exist.
    QVERIFY(platform::makeSymbolicLink(base + "/missing", root + "/dangling"));
    // Rows exist for paths through the links but not for /real/in.xls, so in.xls can only be
    // checked by way of inlink.
    for (const char *path : {"/real", "/inlink", "/inlink/in.xls", "/linked", "/linked/out.xls", "/sibling",
                             "/sibling/sib.xls", "/climbing", "/climbing/in.xls", "/inlink/deeper",
                             "/inlink/deeper/far.xls", "/loop"})
        QVERIFY(addRow(root, path, kStaleHash));

    LogCapture log;
    const Run run = runChecker(root);
    QVERIFY(run.foundChange);
    QCOMPARE(rowStatus("/inlink/in.xls"), int(ItemStatus::LocalAhead));
    // Files behind the rejected links keep their rows in sync, so none of them was read.
    for (const char *path : {"/linked/out.xls", "/sibling/sib.xls", "/climbing/in.xls", "/inlink/deeper/far.xls"})
        QVERIFY2(rowStatus(path) == int(ItemStatus::InSync), path);
    // Only the followed link is reported through symLink.
    QCOMPARE(run.links, QStringList({root + "/inlink"}));
    // Rejected links are logged with a reason in brackets: recur for the link to its own folder
    // and depth for the link inside a followed one; exactly one line carries target, and the
    // dangling link appears in exactly one line.
    QCOMPARE(log.linesContaining("invalid symbolic link(recur) " + root + "/loop").size(), 1);
    QCOMPARE(log.linesContaining("invalid symbolic link(depth) " + root + "/inlink/deeper").size(), 1);
    QCOMPARE(log.linesContaining("invalid symbolic link(target").size(), 1);
    QCOMPARE(log.linesContaining(root + "/dangling").size(), 1);
}

void TestSyncHashChecker::stopDuringHash()
{
    const QString root = TestEnvironment::instance()->makeFolder("stop");
    QVERIFY(QDir(root).mkpath("a/b"));
    // Sparse, and hashed with a pause after every 4 KiB: minutes of work.
    QFile big(root + "/a/b/big.xls");
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(Q_INT64_C(256) * 1024 * 1024));
    big.close();
    QVERIFY(addRow(root, "/a", QString()));
    QVERIFY(addRow(root, "/a/b", QString()));
    QVERIFY(addRow(root, "/a/b/big.xls", kStaleHash));

    LogCapture log;
    SyncHashChecker checker;
    checker.diskId = kDisk;
    checker.localRoot = root;
    checker.start(QThread::IdlePriority);
    // Stop only once the file is being read, however slowly the thread starts.
    QTRY_VERIFY_WITH_TIMEOUT(isOpenHere(root + "/a/b/big.xls"), 60000);
    QVERIFY(checker.isRunning());

    QElapsedTimer timer;
    timer.start();
    // stop must break off the read, return within 5 s and leave the thread finished, with neither
    // result flag set and the row unchanged.
    checker.stop();
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(checker.isFinished());
    QVERIFY(checker.stopRequested);
    QVERIFY(!checker.foundChange);
    QVERIFY(!checker.skippedSome);
    QCOMPARE(rowStatus("/a/b/big.xls"), int(ItemStatus::InSync));
    // One line for the stop request and one for the hash it broke off.
    QCOMPARE(log.linesContaining("stop check hash").size(), 1);
    QCOMPARE(log.linesContaining("check hash failed: stop hash").size(), 1);
    // Then once for each folder above the one being hashed in: "/a" and "/".
    const QStringList stops = log.linesContaining("check hash failed: stop");
    // The substring match also takes the stop hash line, giving 1 + 2 = 3; the root's line comes
    // last, with nothing after stop.
    QCOMPARE(stops.size(), 3);
    QCOMPARE(stops.last(), QString("check hash failed: stop"));

    // A checker that does not run is not touched.
    SyncHashChecker idle;
    idle.stop();
    // stopRequested stays false, so stop only takes effect on a running thread.
    QVERIFY(!idle.stopRequested);
}

void TestSyncHashChecker::fourGibBoundary_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("hashed");
    // The limit includes 4 GiB itself; a file one byte larger is passed over without being read.
    QTest::newRow("exactly 4 GiB is hashed") << Q_INT64_C(4294967296) << true;
    QTest::newRow("one byte more is left out") << Q_INT64_C(4294967297) << false;
}

void TestSyncHashChecker::fourGibBoundary()
{
    QFETCH(qint64, size);
    QFETCH(bool, hashed);
    const QString root = TestEnvironment::instance()->makeFolder(QTest::currentDataTag());
    QFile file(root + "/edge.xls");
    // A filesystem that cannot hold a sparse file this large skips the row instead of failing it.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        QSKIP("no sparse files of this size here");
    file.close();
    QVERIFY(addRow(root, "/edge.xls", kStaleHash));

    LogCapture log;
    SyncHashChecker checker;
    checker.diskId = kDisk;
    checker.localRoot = root;
    checker.start(QThread::IdlePriority);
    if (!hashed) {
        // Nothing to hash: the walk ends at once.
        QVERIFY(checker.wait(10000));
        QVERIFY(!checker.skippedSome);
        // With no stop hash line the file was never read, and skippedSome stays false, so the size
        // limit does not count as a skip.
        QVERIFY(log.linesContaining("stop hash").isEmpty());
        return;
    }
    // Hashing 4 GiB with its pauses takes far longer than any wait here: the
    // stop comes once the file is being read (on a loaded machine the
    // checker's idle-priority thread may take a while to get there).
    QTRY_VERIFY_WITH_TIMEOUT(isOpenHere(root + "/edge.xls"), 60000);
    QVERIFY(checker.isRunning());
    // The stop ends the hash of the 4 GiB file, which leaves its row in sync.
    checker.stop();
    QCOMPARE(log.linesContaining("check hash failed: stop hash").size(), 1);
    QCOMPARE(rowStatus("/edge.xls"), int(ItemStatus::InSync));
}

TAVO_TEST_MAIN(TestSyncHashChecker)
#include "tst_synchashchecker.moc"
