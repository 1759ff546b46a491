#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/filecontents.h"
#include "support/innerdrive.h"
#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <memory>


// A pass over a few thousand files killed with SIGKILL at random moments:
// each fresh start picks up where the last one died, and a final run
// converges with the local and the server bytes equal and no file lost.
// TAVO_CRASH_SEED repeats a run; the seed is printed.
class TestScenariosCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedPassesConverge();
    void killedDuringADownload();
    void killedWhileADownloadIsHeld_data();
    void killedWhileADownloadIsHeld();
    void killedBeforeAnAnsweredUploadIsRecorded_data();
    void killedBeforeAnAnsweredUploadIsRecorded();
    void rowsAKillLeftSettle_data();
    void rowsAKillLeftSettle();
    void killedBetweenTheTwoRenames_data();
    void killedBetweenTheTwoRenames();
    void killedRenameOnADriveAwayAtTheStart_data();
    void killedRenameOnADriveAwayAtTheStart();
};

void TestScenariosCrash::killedPassesConverge()
{
    constexpr int localFiles = 1600;
    constexpr int serverFiles = 400;
    constexpr int kills = 4;

    const QByteArray seedText = qgetenv("TAVO_CRASH_SEED");
    const quint32 seed = seedText.isEmpty() ? QRandomGenerator::global()->generate() : seedText.toUInt();
    qInfo("crash test seed %u (TAVO_CRASH_SEED=%u repeats it)", seed, seed);
    QRandomGenerator random(seed);

    SyncBench bench;
    PassChild child(bench, QStringLiteral("crash"));
    QStringList localDescription;
    for (int i = 0; i < localFiles; ++i)
        localDescription.append(QStringLiteral("up%1/file%2.txt=local content %2 %3").arg(i % 20).arg(i).arg(seed));
    QVERIFY(child.makeLocal(localDescription.join(QLatin1Char(';'))));
    QStringList serverDescription;
    for (int i = 0; i < serverFiles; ++i)
        serverDescription.append(QStringLiteral("down%1/file%2.txt=server content %2").arg(i % 8).arg(i));
    QVERIFY(bench.makeServer(serverDescription.join(QLatin1Char(';'))));

    // Each start resumes what the killed one left; the moments spread over
    // the hashing, the uploads, the downloads and the database writes.
    for (int k = 0; k < kills; ++k) {
        const int moment = 100 + int(random.bounded(6000));
        QVERIFY(child.start());
        QElapsedTimer timer;
        timer.start();
        const bool ended = child.process().waitForFinished(moment);
        if (!ended) {
            child.process().kill();   // SIGKILL
            QVERIFY(child.process().waitForFinished(10000));
        }
        qInfo("kill %d at %d ms: %s", k + 1, moment, ended ? "the child had already finished" : "killed");
    }

    QVERIFY2(child.run(240000), qPrintable(child.output()));

    // Local and server bytes equal, every file there.
    const QStringList local = child.localTree();
    const QStringList server = bench.serverTree();
    const QString difference = SyncBench::compareTrees(local, server, server);
    QVERIFY2(difference.isEmpty(), qPrintable(difference.left(4000)));
    for (int i = 0; i < localFiles; i += 97) {
        const QString rel = QStringLiteral("up%1/file%2.txt").arg(i % 20).arg(i);
        QCOMPARE(bench.serverContent(rel), QStringLiteral("local content %1 %2").arg(i).arg(seed).toUtf8());
    }
    // Every original is there, and nothing else: neither a copy of bytes
    // the server holds as well, nor an empty file a killed run had made for
    // a download.
    QSet<QString> originals;
    for (int i = 0; i < localFiles; ++i)
        originals.insert(QStringLiteral("/up%1/file%2.txt").arg(i % 20).arg(i));
    for (int i = 0; i < serverFiles; ++i)
        originals.insert(QStringLiteral("/down%1/file%2.txt").arg(i % 8).arg(i));
    int found = 0;
    for (const QString &line : local) {
        if (line.endsWith(QLatin1Char('/')))
            continue;
        const QString path = line.section(QLatin1Char(' '), 0, 0);
        if (originals.contains(path)) {
            ++found;
            continue;
        }
        QFAIL(qPrintable(QStringLiteral("a second copy after a kill: ") + line));
    }
    QCOMPARE(found, originals.size());
}

// A run killed while a large new server file comes down leaves its empty
// place-holder and a half-written landing behind; the next run brings the
// file down once, with no second copy, and a landing left for more than a
// day goes at the start of a pass.
void TestScenariosCrash::killedDuringADownload()
{
    SyncBench bench;
    PassChild child(bench, QStringLiteral("download"));
    QByteArray content;
    content.reserve(4 << 20);
    while (content.size() < (4 << 20))
        content.append(QByteArray::number(content.size()).rightJustified(16, '.'));
    SyncApiStandIn &api = bench.api();
    const QString id = api.addFile(api.rootId(), QStringLiteral("down-4M.bin"), content);
    const SyncApiStandIn::Item item = api.item(id);
    // The first download sends half of the file, then nothing more.
    api.intercept("GET", QStringLiteral("/file/d/*"), [item](const StandInRequest &) {
        StandInReply reply = SyncApiStandIn::wholeFileReply(item);
        reply.stallAfterBytes = item.content.size() / 2;
        return std::optional<StandInReply>(reply);
    });

    const QString landingBase = child.localPath(QStringLiteral(".tctemp"));
    const auto landedBytes = [&landingBase]() {
        qint64 bytes = 0;
        QDirIterator it(landingBase, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            bytes += QFileInfo(it.next()).size();
        return bytes;
    };
    QVERIFY(child.start());
    QTRY_VERIFY_WITH_TIMEOUT(landedBytes() >= content.size() / 2, 120000);
    child.process().kill();   // SIGKILL
    QVERIFY(child.process().waitForFinished(10000));
    api.clearFailures();

    QVERIFY2(child.run(120000), qPrintable(child.output()));
    const QStringList local = child.localTree();
    QCOMPARE(local, bench.serverTree());
    QCOMPARE(local.size(), 1);

    // What the kill left in the landing folder (the partial body) is this
    // client's own leftover: the first pass after the restart removes it.
    QVERIFY2(!QFileInfo::exists(landingBase), "the killed download's landing was left in .tctemp");
}

namespace {

// The downloads of one file the stand-in was asked for, and how many of
// them went on from a part.
struct Downloads
{
    int all = 0;
    int resumed = 0;
};

Downloads downloadsOf(SyncApiStandIn &api, const QString &id)
{
    Downloads counted;
    for (const StandInRequest &request : api.http().requests()) {
        if (request.method != "GET" || !request.path.startsWith(QLatin1String("/file/d/")))
            continue;
        const QStringList segments = request.path.mid(8).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (segments.size() < 2 || segments.at(1) != id)
            continue;
        ++counted.all;
        // /file/d/<folder>/<file>/ fetches the whole file; a resume names the revision too.
        if (segments.size() > 2 || request.hasHeader("Range"))
            ++counted.resumed;
    }
    return counted;
}

} // namespace

void TestScenariosCrash::killedWhileADownloadIsHeld_data()
{
    QTest::addColumn<bool>("full");             // every pass walks the server tree
    QTest::addColumn<QString>("change");        // what the other device did
    for (const bool full : {false, true}) {
        const char *way = full ? "full walk" : "history replay";
        QTest::addRow("a new file in a synced folder, %s", way) << full << "new file";
        QTest::addRow("a new file in a new folder, %s", way) << full << "new folder";
        QTest::addRow("a new version of a synced file, %s", way) << full << "new version";
    }
}

// Another device changes the server's tree and the client is killed while
// the download of that change is under way (the stand-in holds it before
// the first byte). The next run downloads the file once, whole, and
// deletes nothing on the server for it; the rows then agree with the disk,
// so a further run changes nothing.
void TestScenariosCrash::killedWhileADownloadIsHeld()
{
    QFETCH(bool, full);
    QFETCH(QString, change);
    SyncBench bench;
    PassChild child(bench, QStringLiteral("held"));
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));

    SyncApiStandIn &api = bench.api();
    const QByteArray theirs = "their words, a longer text than before";
    QString id;
    QString expected = QStringLiteral("keep.txt=k; F/doc.txt=synced words; ");
    if (change == QLatin1String("new file")) {
        id = api.addFile(api.idOfPath(QStringLiteral("/F")), QStringLiteral("new.txt"), theirs);
        expected += QStringLiteral("F/new.txt=") + QString::fromUtf8(theirs);
    } else if (change == QLatin1String("new folder")) {
        id = api.addFile(api.addFolder(api.rootId(), QStringLiteral("N")), QStringLiteral("new.txt"), theirs);
        expected += QStringLiteral("N/new.txt=") + QString::fromUtf8(theirs);
    } else {
        id = api.idOfPath(QStringLiteral("/F/doc.txt"));
        QVERIFY(api.changeFile(id, theirs));
        expected = QStringLiteral("keep.txt=k; F/doc.txt=") + QString::fromUtf8(theirs);
    }
    QVERIFY(!id.isEmpty());

    const auto held = std::make_shared<std::atomic<bool>>(false);
    api.intercept(
        "GET", QStringLiteral("/file/d/*"),
        [held](const StandInRequest &) {
            held->store(true);
            return std::optional<StandInReply>(StandInReply::stalled());
        },
        1, id);
    QVERIFY(child.start(full));
    QTRY_VERIFY_WITH_TIMEOUT(held->load(), 120000);
    child.process().kill();   // SIGKILL
    QVERIFY(child.process().waitForFinished(10000));
    api.clearFailures();
    const int before = downloadsOf(api, id).all;

    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    QCOMPARE(child.localTree(), SyncBench::describedTree(expected));
    QCOMPARE(bench.serverTree(), SyncBench::describedTree(expected));
    QVERIFY(api.hasItem(id));
    const Downloads after = downloadsOf(api, id);
    QCOMPARE(after.all - before, 1);
    QCOMPARE(after.resumed, 0);

    // Settled: another run neither fetches nor sends anything.
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    QVERIFY2(child.output().contains(QLatin1String("passes 1 ")), qPrintable(child.output()));
    QCOMPARE(downloadsOf(api, id).all, after.all);
}

void TestScenariosCrash::killedBeforeAnAnsweredUploadIsRecorded_data()
{
    QTest::addColumn<bool>("full");      // every pass walks the server tree
    QTest::addColumn<bool>("known");     // the file was synced before the save
    QTest::addColumn<bool>("savedAgain");   // the user saves once more before the start
    for (const bool full : {false, true}) {
        const char *way = full ? "full walk" : "history replay";
        QTest::addRow("a synced file's save, saved again, %s", way) << full << true << true;
        QTest::addRow("a new file, saved again, %s", way) << full << false << true;
        QTest::addRow("a synced file's save, %s", way) << full << true << false;
        QTest::addRow("a new file, %s", way) << full << false << false;
    }
}

// The server took the upload of the user's save and the client is killed
// before it writes the row; the user saves again before the next start.
// The server's new version is the client's own: no conflict copy of the
// user's save is made, and the last save goes up over it.
void TestScenariosCrash::killedBeforeAnAnsweredUploadIsRecorded()
{
    QFETCH(bool, full);
    QFETCH(bool, known);
    QFETCH(bool, savedAgain);
    SyncBench bench;
    PassChild child(bench, QStringLiteral("answered"));
    QVERIFY(child.makeLocal(known ? QStringLiteral("loc/s03.txt=first save; keep.txt=k")
                                  : QStringLiteral("loc/other.txt=o; keep.txt=k")));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));

    const QByteArray second = "the second save, longer than the first";
    QVERIFY(child.makeLocal(QStringLiteral("loc/s03.txt=") + QString::fromUtf8(second)));
    QVERIFY(child.killedAtStep(QStringLiteral("answered:s03.txt"), full));
    QCOMPARE(bench.serverContent(QStringLiteral("loc/s03.txt")), second);

    const QString last = savedAgain ? QStringLiteral("the third save") : QString::fromUtf8(second);
    if (savedAgain)
        QVERIFY(child.makeLocal(QStringLiteral("loc/s03.txt=") + last));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));

    const QStringList expected = SyncBench::describedTree(
        (known ? QStringLiteral("keep.txt=k; loc/s03.txt=") : QStringLiteral("keep.txt=k; loc/other.txt=o; loc/s03.txt="))
        + last);
    QCOMPARE(child.localTree(), expected);
    QCOMPARE(bench.serverTree(), expected);
}

void TestScenariosCrash::rowsAKillLeftSettle_data()
{
    QTest::addColumn<QString>("left");      // what the killed run left in the rows
    QTest::addColumn<bool>("replayed");     // the history of the change was applied before
    QTest::addColumn<QString>("expected");
    const QString synced = QStringLiteral("F/doc.txt=synced words; keep.txt=k");
    // Rows an earlier run left whose history is no longer replayed: the
    // local walk settles them.
    QTest::addRow("a download that did not land, its history applied")
        << "download" << true << synced + QStringLiteral("; F/new.txt=their words");
    QTest::addRow("a download that did not land, the file gone on the server since")
        << "download, removed there" << true << synced;
    // The user deleted the file after the kill: the delete goes up, also
    // after the server took the upload.
    QTest::addRow("an upload the server took, deleted here since, history replay")
        << "upload taken" << false << "F/; keep.txt=k";
    QTest::addRow("an upload the server took, deleted here since, its history applied")
        << "upload taken" << true << "F/; keep.txt=k";
    QTest::addRow("an upload the server never got, deleted here since")
        << "upload lost" << true << "F/; keep.txt=k";
}

// The rows a killed run left for a transfer, met by a later run: a row
// that stays transferring is never left as it is, never taken for a synced
// file, and the next run ends with the rows, the disk and the server in
// agreement.
void TestScenariosCrash::rowsAKillLeftSettle()
{
    QFETCH(QString, left);
    QFETCH(bool, replayed);
    QFETCH(QString, expected);
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    SyncApiStandIn &api = bench.api();
    SyncDatabase *db = SyncDatabase::instance();
    const QString before = api.currentHistoryId();
    SyncItem row;
    if (left.startsWith(QLatin1String("download"))) {
        QVERIFY(bench.makeServer(QStringLiteral("F/new.txt=their words")));
        QVERIFY(bench.writeRow(QStringLiteral("F/new.txt"), ItemStatus::Transfer));
        QVERIFY(bench.row(QStringLiteral("F/new.txt"), false, row));
        row.hash.clear();   // as the download wrote it before a byte came
        QVERIFY(db->insertItem(bench.diskId(), row));
        if (left.endsWith(QLatin1String("removed there")))
            QVERIFY(api.removeItem(row.id));
    } else {
        const QString id = api.idOfPath(QStringLiteral("/F/doc.txt"));
        const QByteArray sent = "my second save";
        if (left == QLatin1String("upload taken"))
            QVERIFY(api.changeFile(id, sent));
        QVERIFY(db->recordUpload(bench.diskId(), QStringLiteral("/F/doc.txt"), SyncBench::sha1Hex(sent), sent.size()));
        QVERIFY(db->setFileStatus(bench.diskId(), id, ItemStatus::Transfer));
        QVERIFY(bench.vanish(QStringLiteral("F/doc.txt")));
    }
    QVERIFY(db->setHistId(bench.diskId(), replayed ? api.currentHistoryId() : before));
    api.setAccountValue(QStringLiteral("insert_dummy_history_interval"), 10);
    QVERIFY(bench.initEngine());
    bench.engine().historyCatchUpWaitMs = 0;

    QVERIFY2(SyncBench::converge(bench.engine()) > 0, qPrintable(SyncBench::convergeFailure(bench.engine())));
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
}

void TestScenariosCrash::killedBetweenTheTwoRenames_data()
{
    QTest::addColumn<QString>("change");     // the other device's rename, its move, or a conflict here
    QTest::addColumn<bool>("plain");         // no no-replace rename and no links; else the control
    QTest::addColumn<bool>("full");          // the killed pass walks the whole tree
    QTest::addColumn<QString>("renamedTo");  // where doc.txt's synced words are afterwards
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<bool>("cutJournal");    // the aside journal ends in a cut line when the pass starts
    const QString synced = QStringLiteral("synced words");
    for (const bool plain : {true, false}) {
        const char *fs = plain ? "no no-replace rename and no links" : "the no-replace rename";
        for (const bool full : {false, true}) {
            const char *walk = full ? "full walk" : "history replay";
            QTest::addRow("the other device's rename, %s, %s", fs, walk)
                << "rename" << plain << full << "F/renamed.txt" << QStringList{"g", "k", synced} << false;
            QTest::addRow("the other device's move, %s, %s", fs, walk)
                << "move" << plain << full << "G/doc.txt" << QStringList{"g", "k", synced} << false;
            QTest::addRow("a conflict rename of an edit here, %s, %s", fs, walk)
                << "conflict" << plain << full << "F/doc.txt"
                << QStringList{"g", "k", "mine, edited here", "theirs, a longer version"} << false;
        }
    }
    // A journal cut short by an earlier run (a full disk, a power cut):
    // the record the killed run wrote after it is read back all the same.
    QTest::addRow("the other device's rename, after a cut journal line")
        << "rename" << true << false << "F/renamed.txt" << QStringList{"g", "k", synced} << true;
    QTest::addRow("a conflict rename of an edit here, after a cut journal line")
        << "conflict" << true << false << "F/doc.txt"
        << QStringList{"g", "k", "mine, edited here", "theirs, a longer version"} << true;
}

// The run ends (SIGKILL) right after the first of the two renames that move
// a file of the user's to another name: it stands under the engine's short
// name then. The next run takes it on (or back) before it acts, and ends in
// sync with the server with every file there: nothing hidden, nothing
// deleted on the server, an edit here sent. With the no-replace rename the
// same moment gives the same end.
void TestScenariosCrash::killedBetweenTheTwoRenames()
{
    QFETCH(QString, change);
    QFETCH(bool, plain);
    QFETCH(bool, full);
    QFETCH(QString, renamedTo);
    QFETCH(QStringList, contents);
    QFETCH(bool, cutJournal);
    if (plain)
        qputenv("TAVO_PLAIN_RENAMES", "1");
    const auto plainGone = qScopeGuard([]() { qunsetenv("TAVO_PLAIN_RENAMES"); });
    SyncBench bench;
    PassChild child(bench, QStringLiteral("renames"));
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=synced words; G/g.txt=g; keep.txt=k")));
    QVERIFY2(child.run(120000), qPrintable(child.output()));
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/F/doc.txt"));
    QVERIFY(!id.isEmpty());
    if (change == QLatin1String("rename")) {
        QVERIFY(api.renameItem(id, QStringLiteral("renamed.txt")));
    } else if (change == QLatin1String("move")) {
        QVERIFY(api.moveItem(id, api.idOfPath(QStringLiteral("/G"))));
    } else {
        QVERIFY(api.changeFile(id, "theirs, a longer version"));
        QFile edited(child.localPath(QStringLiteral("F/doc.txt")));
        QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(edited.write("mine, edited here") > 0);
        edited.close();
    }

    if (cutJournal) {
        // Where the child keeps its journal: its data folder's XDG data home.
        const QString journal = TestEnvironment::instance()->root()
                                + QStringLiteral("/cases/renames-data/data/Tavo/TavoCloud/aside-%1.journal")
                                      .arg(QString::fromLatin1(bench.diskId().toUtf8().toHex()));
        QFile cut(journal);
        QVERIFY2(cut.open(QIODevice::Append), qPrintable(journal));
        QVERIFY(cut.write("+ 0a1b2c3d 2049 1234") > 0);
        cut.close();
    }
    QVERIFY(child.killedAtStep(QStringLiteral("aside:doc.txt"), full));

    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    QCOMPARE(child.localTree(), bench.serverTree());
    QCOMPARE(fileContentsBelow(child.root()), contents);
    const QByteArray words = change == QLatin1String("conflict") ? "theirs, a longer version" : "synced words";
    QCOMPARE(bench.serverContent(renamedTo), words);
    QStringList hidden;
    QDirIterator it(child.root(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (it.next().contains(QLatin1String("/.~t")))
            hidden << it.filePath();
    }
    QCOMPARE(hidden, QStringList());
}

void TestScenariosCrash::killedRenameOnADriveAwayAtTheStart_data()
{
    QTest::addColumn<QString>("drive");   // a folder bound at NAS, or a disk mounted there
    QTest::addColumn<bool>("full");       // every pass walks the server tree
    for (const char *drive : {"bind", "loop"}) {
        for (const bool full : {false, true})
            QTest::addRow("%s drive, %s", drive, full ? "full walk" : "history replay") << QString::fromLatin1(drive) << full;
    }
}

// The run ends between the two renames of a conflict rename on a drive
// inside (NAS), and at the next start the drive is not mounted: the bare
// mount point shows nothing under the recorded names, which proves nothing.
// The record stays, nothing is deleted or sent meanwhile, and once the
// drive is back a pass later the user's edit goes back under its name and
// on as a conflict copy: nothing hidden, nothing lost.
void TestScenariosCrash::killedRenameOnADriveAwayAtTheStart()
{
    QFETCH(QString, drive);
    QFETCH(bool, full);
    // The child inherits the mount namespace of this thread.
    static const bool ownNamespace = enterOwnMountNamespace();
    Q_UNUSED(ownNamespace);
    SyncBench bench;
    PassChild child(bench, QStringLiteral("away"));
    DriveAtNas nas(bench, drive);
    if (!nas.failure.isEmpty())
        QSKIP(qPrintable(nas.failure));
    // The drive goes into the child's sync folder instead of the bench's.
    QVERIFY(nas.unmount());
    nas.placeAt(child.localPath(QStringLiteral("NAS")));
    QVERIFY(QDir().mkpath(nas.mountPoint()));
    QVERIFY(nas.mount(true));
    QVERIFY(child.makeLocal(QStringLiteral("NAS/doc.txt=synced words; keep.txt=k")));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/NAS/doc.txt"));
    QVERIFY(!id.isEmpty());
    QVERIFY(api.changeFile(id, "theirs, a longer version"));
    QFile edited(child.localPath(QStringLiteral("NAS/doc.txt")));
    QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(edited.write("mine, edited here") > 0);
    edited.close();

    QVERIFY(child.killedAtStep(QStringLiteral("aside:doc.txt"), full));

    QVERIFY(nas.unmount());
    const QStringList serverBefore = bench.serverTree();
    QVERIFY2(!child.run(120000, full), "the passes synced with the drive away");
    QVERIFY2(child.output().contains(QLatin1String(" code 4")), qPrintable(child.output()));
    QCOMPARE(bench.serverTree(), serverBefore);

    QVERIFY(nas.mount(true));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    QCOMPARE(child.localTree(), bench.serverTree());
    QStringList contents;
    QStringList hidden;
    QDirIterator it(child.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/.tctemp")) || it.fileName() == QLatin1String(".tcmark"))
            continue;
        if (it.fileName().startsWith(QLatin1String(".~t")))
            hidden << path;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            contents.append(QString::fromUtf8(file.readAll()));
    }
    contents.sort();
    QCOMPARE(hidden, QStringList());
    QCOMPARE(contents, (QStringList{"k", "mine, edited here", "theirs, a longer version"}));
    QCOMPARE(bench.serverContent(QStringLiteral("NAS/doc.txt")), QByteArray("theirs, a longer version"));
}

TAVO_TEST_MAIN(TestScenariosCrash)
#include "tst_scenarios_crash.moc"
