#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QSet>
#include <QRandomGenerator>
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
    // Every original is there; a kill between a new server file's empty
    // placeholder and its download can leave that empty file under a
    // conflict name (logged, not a loss). A copy of bytes the server holds
    // as well is never made.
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
        qWarning("a second copy after a kill: %s", qPrintable(line));
        const QByteArray content = bench.serverContent(path);
        QVERIFY2(content.isEmpty(), qPrintable(line));
    }
    QCOMPARE(found, originals.size());
}

TAVO_TEST_MAIN(TestScenariosCrash)
#include "tst_scenarios_crash.moc"
