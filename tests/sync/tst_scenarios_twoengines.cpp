#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

// Two engines, each with its own sync folder and data folder, on one
// stand-in: this process's engine on the bench and a second one in the pass
// child. What one changes reaches the other through the server's history.
class TestScenariosTwoEngines : public QObject
{
    Q_OBJECT

private:
    static QString compare(SyncBench &bench, PassChild &other)
    {
        return SyncBench::compareTrees(bench.localTree(), bench.serverTree(), other.localTree());
    }

private Q_SLOTS:
    void changesTravelBothWays();
};

void TestScenariosTwoEngines::changesTravelBothWays()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("shared/a.txt=a; shared/old.txt=old; top.txt=t"));
    QVERIFY(bench.initEngine());
    SyncManager &first = bench.engine();
    first.historyCatchUpWaitMs = 0;

    // The second engine's first sync takes the whole tree.
    PassChild second(bench, QStringLiteral("second"));
    QVERIFY2(second.run(), qPrintable(second.output()));
    QString difference = compare(bench, second);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // Changes made on the first arrive at the second by the history.
    QVERIFY(bench.makeLocal("shared/fromFirst.txt=one; shared/a.txt=edited by the first; newdir/"));
    QVERIFY(bench.vanish("shared/old.txt"));
    QVERIFY(SyncBench::converge(first) > 0);
    QVERIFY2(second.run(), qPrintable(second.output()));
    difference = compare(bench, second);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // And the other way round, a rename and a move included.
    QVERIFY(second.makeLocal("fromSecond.txt=two; newdir/inner.txt=inside"));
    QVERIFY(QDir().rename(second.localPath("top.txt"), second.localPath("shared/top-moved.txt")));
    QVERIFY(QDir().rename(second.localPath("shared/a.txt"), second.localPath("shared/A-renamed.txt")));
    QVERIFY2(second.run(), qPrintable(second.output()));
    QVERIFY(SyncBench::converge(first) > 0);
    QVERIFY2(bench.inSync("fromSecond.txt=two; newdir/inner.txt=inside; shared/top-moved.txt=t;"
                          "shared/A-renamed.txt=edited by the first; shared/fromFirst.txt=one"),
             qPrintable(bench.difference()));
    difference = compare(bench, second);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

TAVO_TEST_MAIN(TestScenariosTwoEngines)
#include "tst_scenarios_twoengines.moc"
