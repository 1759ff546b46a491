#include "support/innerdrive.h"
#include "support/stickfixture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QTest>

// A stick at NAS inside the sync folder, synced with a folder of twenty
// photos, is lost for good: it leaves, and the user removes its empty
// mount point (or moves it out of the sync folder). The drive's record
// ends, and nothing of it is deleted on the server: its folder comes down
// as an ordinary folder with its files, and what waited for it (a file
// moved onto it a second before it was pulled) comes back where it was.
class TestScenariosStickGone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recordEnds_data();
    void recordEnds();
    void deletesStillGo_data();
    void deletesStillGo();

private:
    bool ownNamespace = false;
};

namespace {

const QString kMoved = QStringLiteral("src/a.txt");
const QString kMovedThere = QStringLiteral("NAS/dst/a.txt");

// Every file's content is its own.
QString syncedTree()
{
    QStringList entries{QStringLiteral("top.txt=t"), QStringLiteral("src/a.txt=a, moved onto the stick"),
                        QStringLiteral("NAS/dst/keep.txt=k on the stick")};
    for (int photo = 1; photo <= 20; ++photo)
        entries << QStringLiteral("NAS/album/p%1.jpg=photo %1 on the stick").arg(photo, 2, 10, QLatin1Char('0'));
    return entries.join(QStringLiteral("; "));
}

QString treeWithout(const QString &tree, const QString &prefix)
{
    QStringList kept;
    for (const QString &entry : tree.split(QStringLiteral("; "))) {
        if (!entry.startsWith(prefix))
            kept << entry;
    }
    return kept.join(QStringLiteral("; "));
}

} // namespace

void TestScenariosStickGone::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosStickGone::recordEnds_data()
{
    // how: the stick ejected or pulled; moved: a file moved from the
    // computer's disk onto it a second before; end: what becomes of the
    // empty mount point after a pass with the stick away ("removed",
    // "removed, a restart", "moved out" of the sync folder).
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QString>("end");
    for (const char *end : {"removed", "removed, a restart", "moved out"}) {
        for (const char *how : {"ejected", "pulled"})
            QTest::addRow("%s, mount point %s", how, end) << QString::fromLatin1(how) << false << QString::fromLatin1(end);
        QTest::addRow("pulled a second after a move onto it, mount point %s", end)
            << QStringLiteral("pulled") << true << QString::fromLatin1(end);
    }
    // Lost and its mount point removed before any pass saw it away (the
    // client closed, or a quick hand): the record ends in the pass that
    // finds the drive gone.
    for (const char *end : {"removed before a pass", "removed before a pass, a restart"}) {
        for (const char *how : {"ejected", "pulled"})
            QTest::addRow("%s a second after a move onto it, mount point %s", how, end)
                << QString::fromLatin1(how) << true << QString::fromLatin1(end);
    }
}

void TestScenariosStickGone::recordEnds()
{
    QFETCH(QString, how);
    QFETCH(bool, moved);
    QFETCH(QString, end);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a stick lost for good", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());

    if (moved)
        QVERIFY(moveAcrossDrives(bench.localPath(kMoved), bench.localPath(kMovedThere)));
    QVERIFY(stick.leave(how));
    QString context;
    QString lost;
    if (!end.contains(QLatin1String("before a pass"))) {
        bench.engine().sync(false, true, true);
        context = QStringLiteral("away (%1): ").arg(passText(bench.engine()));
        lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    }

    const QString nas = bench.localPath(QStringLiteral("NAS"));
    if (end == QLatin1String("moved out")) {
        const QString out = TestEnvironment::instance()->makeFolder(QStringLiteral("lost-stick"));
        QVERIFY(QDir().rename(nas, out + QStringLiteral("/NAS")));
    } else {
        QVERIFY(QDir().rmdir(nas));
    }
    if (end.endsWith(QLatin1String("a restart"))) {
        bench.newEngine();
        QVERIFY(bench.initEngine());
    }
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    // Nothing goes at any pass, not only at the end.
    for (int pass = 1; pass <= 4; ++pass) {
        engine.sync(false, true, true);
        context = QStringLiteral("pass %1 after the mount point was %2 (%3): ").arg(pass).arg(end, passText(engine));
        lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    }
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    context = QStringLiteral("after the mount point was %1 (%2): ").arg(end, passText(engine));
    // The stick's folder is the computer's now, with every file of it, and
    // what was moved onto it a second before is back where it was.
    QVERIFY2(bench.inSync(syncedTree()), qPrintable(context + bench.difference()));
    QVERIFY2(!isMountPoint(nas), "the folder is still a drive's");
}

void TestScenariosStickGone::deletesStillGo_data()
{
    // what: what the user deletes; away: the stick has been away since an
    // earlier pass then; gone: what the server no longer holds after;
    // code: the last pass's code.
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("away");
    QTest::addColumn<QString>("gone");
    QTest::addColumn<int>("code");
    QTest::newRow("a folder deleted on the mounted stick")
        << "NAS/album" << false << "NAS/album/" << int(SyncCode::Ok);
    QTest::newRow("a file deleted on the computer's disk, the stick away since an earlier pass")
        << "top.txt" << true << "top.txt" << int(SyncCode::AccessError);
    QTest::newRow("the stick away, nothing deleted") << "" << true << "" << int(SyncCode::AccessError);
}

// The user's deletes go as before.
void TestScenariosStickGone::deletesStillGo()
{
    QFETCH(QString, what);
    QFETCH(bool, away);
    QFETCH(QString, gone);
    QFETCH(int, code);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the user's deletes beside a stick", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    if (away) {
        QVERIFY(stick.leave(QStringLiteral("ejected")));
        engine.sync(false, true, true);
        engine.sync(false, true, true);
    }
    if (!what.isEmpty()) {
        const QString path = bench.localPath(what);
        QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    }
    engine.sync(false, true, true);
    engine.sync(false, true, true);
    const QString context = QStringLiteral("(%1): ").arg(passText(engine));
    QCOMPARE(engine.result.code, code);
    QString expected = syncedTree();
    if (!gone.isEmpty())
        expected = treeWithout(expected, gone.endsWith(QLatin1Char('/')) ? gone : gone + QLatin1Char('='));
    if (!away) {
        QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
        return;
    }
    // The stick's files are not here while it is away: the server alone.
    const QStringList server = bench.serverTree();
    QVERIFY2(server == SyncBench::describedTree(expected),
             qPrintable(context + QStringLiteral("the server holds:\n") + server.join(QLatin1Char('\n'))));
}

TAVO_TEST_MAIN(TestScenariosStickGone)
#include "tst_scenarios_stickgone.moc"
