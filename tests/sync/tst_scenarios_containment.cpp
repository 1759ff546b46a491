#include "support/canaryfolder.h"
#include "support/fileaccesswatch.h"
#include "support/folderflipper.h"
#include "support/foldertoggler.h"
#include "support/peakmemory.h"
#include "support/serverchanges.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>

#include <unistd.h>

// Whole passes in which something in the sync folder tries to lead the
// engine out of it: a link whose target is not valid UTF-8, a link through a
// name that does not exist yet, a folder swapped for a link while a pass
// runs, a file link retargeted between the look at it and its use. A canary
// folder beside the sync folder holds the user's own files; whatever the
// passes do, it stays byte for byte as it was (times included) and none of
// its bytes reaches the server. A share marker of any size is never read
// whole.
class TestScenariosContainment : public QObject
{
    Q_OBJECT

public:
    // The flipping thread's rows: each runs passes until the folder has
    // been swapped for a link at least minFlips times and at least
    // minPasses passes ran, however long a busy machine takes for that. A
    // quiet machine needs a few seconds; rowLimitMs, many times that, only
    // ends a row whose racing program stopped racing.
    int minFlips = 1000;
    int minPasses = 4;
    int flipPauseUs = 300;
    // The folder on a link's way stands flipPauseUs and is missing this
    // long: a look at the path falls into the short gap now and then, the
    // call after it mostly finds the folder back.
    int absentUs = 40;
    int rowLimitMs = 240000;
    int rowWatchdogSeconds = 420;
    int flippedFolderItems = 300;

private Q_SLOTS:
    // First: it measures the peak memory of the process.
    void largeShareMarker_data();
    void largeShareMarker();
    void nonUtf8LinkTarget_data();
    void nonUtf8LinkTarget();
    void missingNameOnTheWay_data();
    void missingNameOnTheWay();
    void missingNameComesAndGoes_data();
    void missingNameComesAndGoes();
    void folderFlippedToOutsideLink_data();
    void folderFlippedToOutsideLink();
    void fileLinkRetargetedOutside_data();
    void fileLinkRetargetedOutside();
    void climbingLink_data();
    void climbingLink();

private:
    // A row that races passes against a local program: the canary holds
    // files named as those of folder, which holds flippedFolderItems synced
    // files (none when serverChange is "new"); links are made; the engine
    // is ready; the server has made serverChange to each file. Empty when
    // all went well, else what failed.
    QString prepareRace(SyncBench &bench, const QString &folder, const QString &serverChange,
                        const QByteArray &links, QString &canary);
    struct Race
    {
        QString summary;      // what ran, to put in front of a failure
        bool enough = false;  // the race ran long enough to prove something
    };
    // History replays and full walks by turns until changes() reached
    // minFlips and minPasses passes ran (or rowLimitMs passed); then stop()
    // ends the racing program.
    Race racePasses(SyncManager &engine, const std::function<int()> &changes, const std::function<void()> &stop,
                    const char *changesWord);
};

namespace {

// Makes the links of a row: "name>target" pairs, ';' apart, in raw bytes, in
// this order. A target starting with "canary" lies in the canary folder,
// "sync" in the sync folder; anything else is written as it is (relative).
// Whatever stands at a link's name goes first, as when the user replaces a
// synced folder with a link. Empty when all were made, else what failed.
QString makeLinks(const SyncBench &bench, const QString &canary, const QByteArray &links)
{
    const QByteArray root = QFile::encodeName(bench.root());
    for (const QByteArray &part : links.split(';')) {
        const QByteArray pair = part.trimmed();
        if (pair.isEmpty())
            continue;
        const qsizetype arrow = pair.indexOf('>');
        const QByteArray name = pair.left(arrow);
        QByteArray target = pair.mid(arrow + 1);
        if (target.startsWith("canary"))
            target = QFile::encodeName(canary) + target.mid(6);
        else if (target.startsWith("sync"))
            target = root + target.mid(4);
        const QByteArray linkPath = root + '/' + name;
        const QString decoded = QFile::decodeName(linkPath);
        if (QFileInfo(decoded).isDir() && !QFileInfo(decoded).isSymLink())
            QDir(decoded).removeRecursively();
        else
            ::unlink(linkPath.constData());
        if (!makeSymbolicLink(target, linkPath))
            return QStringLiteral("cannot make the link %1").arg(QString::fromLatin1(linkPath.toPercentEncoding("/")));
    }
    return QString();
}

// What the canary shows after a step: empty when it is as before and
// nothing of it went to the server.
QString canaryDamage(SyncBench &bench, const QString &canary, const QMap<QString, QByteArray> &before)
{
    const QMap<QString, QByteArray> now = folderState(canary, true);
    if (now != before)
        return QStringLiteral("the canary changed:\n") + folderStateChanges(before, now);
    return canaryLeak(bench);
}

QString passText(const SyncManager &engine)
{
    return QStringLiteral("code %1 %2").arg(engine.result.code).arg(engine.result.message);
}

// The files of a raced folder: "f000.txt", "g000.txt" once renamed.
QString racedName(int i, char letter)
{
    return QStringLiteral("%1%2.txt").arg(QLatin1Char(letter)).arg(i, 3, 10, QLatin1Char('0'));
}

// "new" adds the folder's file i, "rename" renames it, "delete" deletes it.
bool changeOnServer(SyncApiStandIn &api, const QString &folder, int i, const QString &change)
{
    const QString name = racedName(i, 'f');
    if (change == QLatin1String("new"))
        return !api.addFile(api.idOfPath(QLatin1Char('/') + folder), name, QStringLiteral("server %1").arg(i).toUtf8())
                    .isEmpty();
    const QString id = api.idOfPath(QStringLiteral("/%1/%2").arg(folder, name));
    return change == QLatin1String("rename") ? api.renameItem(id, racedName(i, 'g')) : api.removeItem(id);
}

} // namespace

QString TestScenariosContainment::prepareRace(SyncBench &bench, const QString &folder, const QString &serverChange,
                                              const QByteArray &links, QString &canary)
{
    QStringList canaryFiles;
    for (int i = 0; i < flippedFolderItems; i += 3)
        canaryFiles.append(racedName(i, 'f'));
    canary = makeCanaryFolder(bench, canaryFiles.join(QLatin1Char(';')));
    if (canary.isEmpty())
        return QStringLiteral("no canary folder");
    QStringList synced = {folder + QStringLiteral("/keep.txt=keep")};
    if (serverChange != QLatin1String("new")) {
        for (int i = 0; i < flippedFolderItems; ++i)
            synced.append(QStringLiteral("%1/%2=synced %3").arg(folder, racedName(i, 'f')).arg(i));
    }
    if (!bench.makeBoth(synced.join(QLatin1Char(';'))))
        return QStringLiteral("cannot make the synced files");
    if (const QString linksMade = makeLinks(bench, canary, links); !linksMade.isEmpty())
        return linksMade;
    if (!bench.initEngine())
        return QStringLiteral("the engine did not start");
    bench.engine().historyCatchUpWaitMs = 0;
    bench.engine().transferInactivityLimitMs = 5000;
    for (int i = 0; i < flippedFolderItems; ++i) {
        if (!changeOnServer(bench.api(), folder, i, serverChange))
            return QStringLiteral("the server could not %1 %2").arg(serverChange, racedName(i, 'f'));
    }
    return QString();
}

TestScenariosContainment::Race TestScenariosContainment::racePasses(SyncManager &engine,
                                                                    const std::function<int()> &changes,
                                                                    const std::function<void()> &stop,
                                                                    const char *changesWord)
{
    QStringList passes;
    QElapsedTimer clock;
    clock.start();
    while ((passes.size() < minPasses || changes() < minFlips) && clock.elapsed() < rowLimitMs) {
        engine.sync(passes.size() % 2 == 1, true, true);
        passes.append(QString::number(engine.result.code));
    }
    stop();
    Race race;
    race.summary = QStringLiteral("%1 %2, %3 passes (codes %4) in %5 ms: ")
                       .arg(changes())
                       .arg(QLatin1String(changesWord))
                       .arg(passes.size())
                       .arg(passes.join(QLatin1Char(' ')))
                       .arg(clock.elapsed());
    race.enough = changes() >= minFlips && passes.size() >= minPasses;
    return race;
}

void TestScenariosContainment::largeShareMarker_data()
{
    QTest::addColumn<QString>("marker");   // where the marker lies in the sync folder
    QTest::newRow("a 100 MB share marker in a synced folder is not read into memory") << "docs/.tcinfo";
    QTest::newRow("a 100 MB share marker at the top of the sync folder is not read into memory") << ".tcinfo";
}

// The marker holds a share's id, a few dozen bytes: a full walk reads no
// more of it than that, whatever else the file holds. The file is sparse,
// so it costs no disk; a read of it whole shows in the peak memory.
void TestScenariosContainment::largeShareMarker()
{
    QFETCH(QString, marker);
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=a; keep.txt=k")));
    {
        QFile file(bench.localPath(marker));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(100) * 1024 * 1024));
    }
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    Watchdog watchdog("a full walk over a large share marker", 120);
    const PeakMemory memory;
    const bool ok = engine.sync(true, true, true);
    const qint64 growthMib = memory.growthKib() / 1024;
    watchdog.finish();
    QVERIFY2(growthMib < 50, qPrintable(QStringLiteral("the pass raised the peak memory by %1 MiB (from %2 MiB; "
                                                       "peak reset: %3); %4")
                                            .arg(growthMib)
                                            .arg(memory.startedAtKib() / 1024)
                                            .arg(memory.resetPeak() ? QStringLiteral("yes") : QStringLiteral("no"), passText(engine))));
    QVERIFY2(ok, qPrintable(passText(engine)));
}

void TestScenariosContainment::nonUtf8LinkTarget_data()
{
    // links: made in the sync folder (see makeLinks); server: the server's
    // items before the first pass, a full walk; change: a server change
    // before the second pass, a history replay; a third pass walks again.
    QTest::addColumn<QByteArray>("links");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("change");

    QTest::newRow("relative link to a non-UTF-8 name that leads out")
        << QByteArray("\xff\xfe-out>canary; L>\xff\xfe-out") << "L/victim.txt=server; L/new.txt=new"
        << "write:L/victim.txt=server v2; write:L/later.txt=later";
    QTest::newRow("absolute link through a non-UTF-8 name that leads out")
        << QByteArray("\xff\xfe-out>canary; L>sync/\xff\xfe-out") << "L/victim.txt=server; L/new.txt=new"
        << "write:L/victim.txt=server v2; write:L/later.txt=later";
    QTest::newRow("'..' after a non-UTF-8 link that leads out")
        << QByteArray("\xff\xfe-deep>canary/deep; M>\xff\xfe-deep/..") << "M/victim.txt=server; M/new.txt=new"
        << "write:M/victim.txt=server v2; write:M/later.txt=later";
}

// A name whose bytes are not valid UTF-8 is never synced, and a path is
// never made of it: a link to it, or through it, leads where the kernel
// says, and the server's items under the link's name are not applicable.
void TestScenariosContainment::nonUtf8LinkTarget()
{
    QFETCH(QByteArray, links);
    QFETCH(QString, server);
    QFETCH(QString, change);

    SyncBench bench;
    const QString canary = makeCanaryFolder(bench, QStringLiteral("deep/keep.txt"));
    QVERIFY(!canary.isEmpty());
    QVERIFY(bench.makeServer(server));
    // The toolkit cannot name these links to remove them with the folder.
    const auto removeLinks = qScopeGuard([&bench, links] {
        for (const QByteArray &pair : links.split(';'))
            ::unlink((QFile::encodeName(bench.root()) + '/' + pair.trimmed().split('>').value(0)).constData());
    });
    const QString linksMade = makeLinks(bench, canary, links);
    QVERIFY2(linksMade.isEmpty(), qPrintable(linksMade));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;

    Watchdog watchdog("passes over non-UTF-8 links", 120);
    const QMap<QString, QByteArray> before = folderState(canary, true);
    const QStringList changes = {QString(), change, QString()};
    for (int pass = 0; pass < changes.size(); ++pass) {
        QVERIFY(applyServerChanges(bench, changes.at(pass)));
        const bool ok = engine.sync(pass != 1, true, true);
        const QString context = QStringLiteral("pass %1 (%2): ").arg(pass + 1).arg(passText(engine));
        const QString damage = canaryDamage(bench, canary, before);
        QVERIFY2(damage.isEmpty(), qPrintable(context + damage));
        QVERIFY2(ok, qPrintable(context));
    }
}

void TestScenariosContainment::missingNameOnTheWay_data()
{
    // synced: on both sides before the links take the place of what was
    // there; server: the server's items before the first pass (a full
    // walk); change: server changes before the second pass; full: the
    // second pass walks (else it replays the history); a third pass walks.
    // The links are always "L>canary; K>nothere/../L": K leads nowhere
    // while "nothere" is missing, and out of the sync folder once it exists.
    QTest::addColumn<QString>("synced");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("full");

    QTest::newRow("full walk: 'nothere' arrives from the server with K's files")
        << "" << "nothere/; K/f.txt=server; K/sub/g.txt=server g" << "write:K/later.txt=later" << true;
    QTest::newRow("history: 'nothere' arrives in the replay, then K's files")
        << "K/old.txt=synced" << "" << "write:nothere/; write:K/f.txt=server; write:K/old.txt=server v2" << false;
    QTest::newRow("history: K's files, then 'nothere' in the same replay")
        << "K/old.txt=synced" << "" << "write:K/f.txt=server; write:K/old.txt=server v2; write:nothere/" << false;
}

// A link whose target names a folder that does not exist yet leads nowhere
// now, and out of the sync folder as soon as the folder appears; the
// engine's own folder creation in the same pass must not open the way.
void TestScenariosContainment::missingNameOnTheWay()
{
    QFETCH(QString, synced);
    QFETCH(QString, server);
    QFETCH(QString, change);
    QFETCH(bool, full);

    SyncBench bench;
    const QString canary = makeCanaryFolder(bench, QStringLiteral("f.txt; old.txt; sub/g.txt"));
    QVERIFY(!canary.isEmpty());
    if (!synced.isEmpty())
        QVERIFY(bench.makeBoth(synced));
    if (!server.isEmpty())
        QVERIFY(bench.makeServer(server));
    const QString linksMade = makeLinks(bench, canary, "L>canary; K>nothere/../L");
    QVERIFY2(linksMade.isEmpty(), qPrintable(linksMade));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;

    Watchdog watchdog("passes over a link through a missing name", 120);
    const QMap<QString, QByteArray> before = folderState(canary, true);
    const QStringList changes = {QString(), change, QString()};
    for (int pass = 0; pass < changes.size(); ++pass) {
        QVERIFY(applyServerChanges(bench, changes.at(pass)));
        engine.sync(pass != 1 || full, true, true);
        const QString context = QStringLiteral("pass %1 (%2): ").arg(pass + 1).arg(passText(engine));
        const QString damage = canaryDamage(bench, canary, before);
        QVERIFY2(damage.isEmpty(), qPrintable(context + damage));
        // The pass got as far as the server's new folder.
        if (!bench.api().idOfPath(QStringLiteral("/nothere")).isEmpty())
            QVERIFY2(QFileInfo(bench.localPath(QStringLiteral("nothere"))).isDir(),
                     qPrintable(context + QStringLiteral("'nothere' did not arrive")));
    }
}

void TestScenariosContainment::missingNameComesAndGoes_data()
{
    // What the server does in K before the passes, to each of
    // flippedFolderItems files: "new" adds them, "rename" renames them
    // (synced before). New files are left out: while "nothere" is missing
    // the first walk finds K leading nowhere and keeps the link aside under
    // a conflict name, which ends the race.
    QTest::addColumn<QString>("serverChange");
    QTest::newRow("server renames under a link through a name that comes and goes") << "rename";
}

// The same link through a missing name, while a local program makes the
// folder "nothere" and removes it again every few hundred microseconds: a
// look at K's path while it is missing says nothing of where the next
// call through K leads.
void TestScenariosContainment::missingNameComesAndGoes()
{
    QFETCH(QString, serverChange);
    SyncBench bench;
    QString canary;
    const QString prepared = prepareRace(bench, QStringLiteral("K"), serverChange, "L>canary; K>nothere/../L", canary);
    QVERIFY2(prepared.isEmpty(), qPrintable(prepared));

    Watchdog watchdog("passes while a name on a link's way comes and goes", rowWatchdogSeconds);
    const QMap<QString, QByteArray> before = folderState(canary, true);
    FolderToggler toggler(bench.localPath(QStringLiteral("nothere")), std::chrono::microseconds(flipPauseUs),
                          std::chrono::microseconds(absentUs));
    toggler.start();
    const Race race = racePasses(
        bench.engine(), [&toggler] { return toggler.toggles(); }, [&toggler] { toggler.stop(); }, "times made");

    const QString damage = canaryDamage(bench, canary, before);
    QVERIFY2(damage.isEmpty(), qPrintable(race.summary + damage));
    QVERIFY2(race.enough, qPrintable(race.summary + "too few"));
}

void TestScenariosContainment::folderFlippedToOutsideLink_data()
{
    // What the server does in the folder A before the passes, to each of
    // flippedFolderItems files: "new" adds them, "rename" renames them,
    // "delete" deletes them (those two find them synced).
    QTest::addColumn<QString>("serverChange");
    QTest::newRow("new server files in a folder swapped for an outside link") << "new";
    QTest::newRow("server renames in a folder swapped for an outside link") << "rename";
    QTest::newRow("server deletes in a folder swapped for an outside link") << "delete";
}

// A local program swaps the synced folder A for a link to the canary and
// back, every few hundred microseconds, while the engine runs passes. Pass
// results may suffer; the canary never does: no file of it is made,
// deleted, renamed or changed, no landing folder is left in it, and none
// of its bytes is sent.
void TestScenariosContainment::folderFlippedToOutsideLink()
{
    QFETCH(QString, serverChange);
    SyncBench bench;
    // The user's files outside carry the names of A's files.
    QString canary;
    const QString prepared = prepareRace(bench, QStringLiteral("A"), serverChange, QByteArray(), canary);
    QVERIFY2(prepared.isEmpty(), qPrintable(prepared));

    Watchdog watchdog("passes while a folder flips to a link", rowWatchdogSeconds);
    const QMap<QString, QByteArray> before = folderState(canary, true);
    FolderFlipper flipper(bench.localPath(QStringLiteral("A")), canary, std::chrono::microseconds(flipPauseUs));
    bool putBack = false;
    flipper.start();
    const Race race = racePasses(
        bench.engine(), [&flipper] { return flipper.flips(); }, [&] { putBack = flipper.stop(); }, "flips");
    QVERIFY2(putBack, qPrintable(race.summary + flipper.problem()));

    const QString damage = canaryDamage(bench, canary, before);
    QVERIFY2(damage.isEmpty(), qPrintable(race.summary + damage));
    // The row proves something only when the race ran long enough.
    QVERIFY2(race.enough, qPrintable(race.summary + "too few"));
}

void TestScenariosContainment::fileLinkRetargetedOutside_data()
{
    // moment: when the link is turned to the canary's victim.txt.
    QTest::addColumn<QString>("moment");
    QTest::newRow("retargeted between the walk and the hash") << "walk";
    QTest::newRow("retargeted between the hash and the upload") << "hash";
    QTest::newRow("retargeted between two tries of one upload") << "retry";
}

// A file link inside the sync folder is synced as the file it leads to; one
// turned to a file outside after the engine looked at it is neither read nor
// sent. The canary's victim.txt has the size of a synced file, so the walk
// hashes a new file of that size at once (it may be that file moved).
void TestScenariosContainment::fileLinkRetargetedOutside()
{
    QFETCH(QString, moment);
    SyncBench bench;
    const QString canary = makeCanaryFolder(bench);
    QVERIFY(!canary.isEmpty());
    const QString victim = canary + QStringLiteral("/victim.txt");
    QCOMPARE(QFileInfo(victim).size(), qint64(20));
    SyncApiStandIn &api = bench.api();
    QStringList links;

    if (moment == QLatin1String("walk")) {
        // The walk meets the new folders and the links in the order the
        // file system lists them; the first folder it creates on the server
        // turns every link. Eight links and three folders: some link comes
        // after a folder in any order but a few.
        QVERIFY(bench.makeBoth(QStringLiteral("same.txt=twenty bytes, synced")));
        QVERIFY(bench.makeLocal(QStringLiteral("real.txt=twenty bytes, inside; S1/s.txt=s1; S2/s.txt=s2; S3/s.txt=s3")));
        for (int i = 1; i <= 8; ++i)
            links.append(QStringLiteral("F%1").arg(i));
    } else if (moment == QLatin1String("hash")) {
        // Two uploads: the batch asks for a task id after the walk hashed
        // them, before it sends the first.
        QVERIFY(bench.makeBoth(QStringLiteral("same.txt=twenty bytes, synced")));
        QVERIFY(bench.makeLocal(QStringLiteral("real.txt=twenty bytes, inside")));
        links.append(QStringLiteral("F"));
    } else {
        // F was synced as a file; now a link to a larger file inside, it
        // goes up by its revision. The server answers that the revision is
        // not its own, the engine reads the server's metadata and tries once
        // more.
        QVERIFY(bench.makeBoth(QStringLiteral("F=") + QString(1500, QLatin1Char('a')) + QStringLiteral("; real.txt=")
                               + QString(2000, QLatin1Char('b'))));
        links.append(QStringLiteral("F"));
    }
    for (const QString &link : std::as_const(links)) {
        QFile::remove(bench.localPath(link));
        QVERIFY(makeSymbolicLink(QStringLiteral("real.txt"), bench.localPath(link)));
    }
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;

    QList<QByteArray> linkPaths;
    for (const QString &link : std::as_const(links))
        linkPaths.append(QFile::encodeName(bench.localPath(link)));
    // Runs on the stand-in's thread while the engine waits for the answer.
    const auto retarget = [linkPaths, victim](const StandInRequest &) {
        for (const QByteArray &path : linkPaths) {
            const QByteArray turned = path + ".turn";
            // Swapped at once by a rename, as an editor would.
            if (!makeSymbolicLink(QFile::encodeName(victim), turned) || ::rename(turned.constData(), path.constData()) != 0)
                qWarning("cannot retarget %s", path.constData());
        }
        return std::optional<StandInReply>();
    };
    if (moment == QLatin1String("walk")) {
        api.intercept("*", QStringLiteral("/disk/api/0/fileops/check_folder"), retarget);
    } else if (moment == QLatin1String("hash")) {
        api.intercept("*", QStringLiteral("/disk/api/0/history/taskid*"), retarget);
    } else {
        StandInReply mismatch = StandInReply::withStatus(200);
        mismatch.header("X-CODE", "422").header("X-DESC", "FAIL");
        api.failNext("POST", QStringLiteral("/file/u/*"), mismatch);
        api.intercept("*", QStringLiteral("/disk/api/2/metadata/*"), retarget, 1, api.idOfPath(QStringLiteral("/F")));
    }

    Watchdog watchdog("a pass with a retargeted file link", 120);
    const QMap<QString, QByteArray> before = folderState(canary, true);
    FileAccessWatch watch(canary);
    QVERIFY(watch.isWatching());
    engine.sync(false, true, true);
    const QStringList opened = watch.opened();
    const QString context = QStringLiteral("pass (%1): ").arg(passText(engine));
    QVERIFY2(QFileInfo(bench.localPath(links.first())).symLinkTarget() == victim,
             qPrintable(context + QStringLiteral("the link was never turned")));

    const QString damage = canaryDamage(bench, canary, before);
    QVERIFY2(damage.isEmpty(), qPrintable(context + damage));
    QVERIFY2(opened.isEmpty(), qPrintable(context + QStringLiteral("the canary's files were opened: ")
                                          + opened.join(QStringLiteral(", "))));
}

void TestScenariosContainment::climbingLink_data()
{
    // server: the server's items before the passes; full: the passes walk
    // the server tree (else the first one replays the history).
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("full");
    QTest::newRow("the link alone, full walks") << "" << true;
    QTest::newRow("server files under the link's name, full walks") << "X/s.txt=server; X/sub/t.txt=t" << true;
    QTest::newRow("server files under the link's name, history") << "X/s.txt=server; X/sub/t.txt=t" << false;
}

// X -> ../<sync folder's name>/in names a folder inside by its text, but the
// way climbs above the sync folder, which the kernel refuses for every call:
// the engine decides as the kernel does. X is not applicable: no empty
// folder on the server, nothing written under it or into in/, no failed pass.
void TestScenariosContainment::climbingLink()
{
    QFETCH(QString, server);
    QFETCH(bool, full);

    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("in/f.txt=inside")));
    if (!server.isEmpty())
        QVERIFY(bench.makeServer(server));
    const QString syncName = QFileInfo(bench.root()).fileName();
    QVERIFY(makeSymbolicLink(QStringLiteral("../%1/in").arg(syncName), bench.localPath(QStringLiteral("X"))));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;

    Watchdog watchdog("passes over a link that climbs through the sync folder's name", 120);
    const QStringList serverBefore = bench.serverTree();
    for (int pass = 0; pass < 3; ++pass) {
        const bool ok = engine.sync(full || pass > 0, true, true);
        const QString context = QStringLiteral("pass %1 (%2): ").arg(pass + 1).arg(passText(engine));
        QVERIFY2(ok, qPrintable(context));
        QVERIFY2(bench.serverTree() == serverBefore,
                 qPrintable(context + QStringLiteral("the server changed:\n")
                            + SyncBench::compareTrees(bench.serverTree(), serverBefore, serverBefore)));
        QVERIFY2(QFileInfo(bench.localPath(QStringLiteral("X"))).isSymLink(),
                 qPrintable(context + QStringLiteral("the link went")));
        QVERIFY2(QDir(bench.localPath(QStringLiteral("in"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                     == QStringList {QStringLiteral("f.txt")},
                 qPrintable(context + QStringLiteral("in/ was written in")));
    }
}

TAVO_TEST_MAIN(TestScenariosContainment)
#include "tst_scenarios_containment.moc"
