#include "support/filecontents.h"
#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>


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
    void killedBetweenTheTwoRenames_data();
    void killedBetweenTheTwoRenames();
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
        StandInReply reply = StandInReply::withStatus(200, item.content);
        reply.header("X-CODE", "200");
        reply.header("X-DESC", "OK");
        reply.header("X-RAWFILENAME", item.name.toUtf8());
        reply.header("X-REVISIONID", item.revision.toUtf8());
        reply.header("X-FILEMODIFIED", item.modified.toString(QStringLiteral("yyyyMMddHHmmss")).toUtf8());
        reply.header("ETAG", item.hash.toUtf8());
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
    qputenv("TAVO_KILL_AT_STEP", "aside:doc.txt");
    const bool started = child.start(full);
    qunsetenv("TAVO_KILL_AT_STEP");
    QVERIFY(started);
    QVERIFY(child.process().waitForFinished(120000));
    QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);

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

TAVO_TEST_MAIN(TestScenariosCrash)
#include "tst_scenarios_crash.moc"
