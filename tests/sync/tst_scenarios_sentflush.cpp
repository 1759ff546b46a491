#include "store/registeredfolder.h"
#include "support/innerdrive.h"
#include "support/loopdisk.h"
#include "support/mounteddisk.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <sys/mount.h>

// What the client sends is on the device before its row says synced. The
// user's save sits in memory for a while (the journal every few seconds,
// the data about half a minute later); a pass sends it, and the drive is
// cut off as when it is pulled or the power goes (its file system shut
// down without a flush), then mounted again as its device holds it and the
// client started again on the same database. What the server took stays
// there: never deleted, never overwritten with what the device kept (an
// empty file, the older bytes), and the file the device lost comes back.
//
// The drive is a loop-device ext4, the sync folder's own or a drive mounted
// inside it, with the default journal commit or a 1 s one (waited for
// before the pass, so the journal holds the new names while their data is
// still only in memory).
class TestScenariosSentFlush : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sentThenCut_data();
    void sentThenCut();
    void passNamesTheDrive_data();
    void passNamesTheDrive();
    void renameFlushFails_data();
    void renameFlushFails();

private:
    bool ownNamespace = false;
};

namespace {

const QString kSynced = QStringLiteral("keep.txt=our words; old/a.txt=a");

// Renames and moves another device makes on the server, "verb:path>to"
// joined by ";": ren (to a new name), mv (into the folder to).
bool changeServer(SyncBench &bench, const QString &changes)
{
    SyncApiStandIn &api = bench.api();
    for (const QString &change : changes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString verb = change.section(QLatin1Char(':'), 0, 0);
        const QString rest = change.section(QLatin1Char(':'), 1);
        const QString id = api.idOfPath(QLatin1Char('/') + rest.section(QLatin1Char('>'), 0, 0));
        const QString to = rest.section(QLatin1Char('>'), 1);
        const bool done = verb == QLatin1String("ren") ? api.renameItem(id, to)
                                                       : api.moveItem(id, api.idOfPath(QLatin1Char('/') + to));
        if (!done)
            return false;
    }
    return true;
}

// The renames and moves this client asked the server for.
QStringList renamesAsked(SyncBench &bench)
{
    QStringList asked;
    for (const StandInRequest &request : bench.api().http().requests()) {
        if (request.path.endsWith(QLatin1String("/rename")) || request.path.endsWith(QLatin1String("/move")))
            asked << request.path;
    }
    return asked;
}

} // namespace

void TestScenariosSentFlush::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosSentFlush::sentThenCut_data()
{
    // inside: the drive is one mounted inside the sync folder (at NAS,
    // where the change is made), else the sync folder's own; options: its
    // mount options; saved: "path=content" joined by ";" (each a new file,
    // or an edit of a synced one); flushed: the saves were flushed by the
    // program that made them; cutAtAnswer: the drive is cut off as the
    // server answers the first upload (before the pass's flush, which then
    // fails), else a moment after the pass.
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<bool>("flushed");
    QTest::addColumn<bool>("cutAtAnswer");
    const QString newFile = QStringLiteral("new.txt=new words");
    const QString newFolder = QStringLiteral("fresh/one.txt=first; fresh/two.txt=second");
    const QString edit = QStringLiteral("keep.txt=our words and my edit");
    for (const bool inside : {false, true}) {
        const char *drive = inside ? "drive inside" : "sync folder's drive";
        for (const QString &options : {QString(), QStringLiteral("commit=1")}) {
            const char *commit = options.isEmpty() ? "default commit" : "1 s commit";
            QTest::addRow("%s, %s: a new file sent, cut after the pass", drive, commit)
                << inside << options << newFile << false << false;
            QTest::addRow("%s, %s: a new folder of two files sent, cut after the pass", drive, commit)
                << inside << options << newFolder << false << false;
            QTest::addRow("%s, %s: an edit sent, cut after the pass", drive, commit)
                << inside << options << edit << false << false;
        }
        QTest::addRow("%s: a new file sent, cut as the server answers (the flush fails)", drive)
            << inside << QString() << newFile << false << true;
        QTest::addRow("%s: an edit sent, cut as the server answers (the flush fails)", drive)
            << inside << QString() << edit << false << true;
        QTest::addRow("%s: an edit saved with fsync, cut after the pass (control)", drive)
            << inside << QString() << edit << true << false;
    }
}

void TestScenariosSentFlush::sentThenCut()
{
    QFETCH(bool, inside);
    QFETCH(QString, options);
    QFETCH(QString, saved);
    QFETCH(bool, flushed);
    QFETCH(bool, cutAtAnswer);

    if (!ownNamespace)
        QSKIP("no mount namespace here");
    SyncBench bench;
    const QString prefix = inside ? QStringLiteral("NAS/") : QString();
    MountedDisk disk;
    const QString why = disk.mount(inside ? bench.localPath(QStringLiteral("NAS")) : bench.root(), options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    // Synced by a first pass (which records a drive inside), and on the
    // device.
    QStringList synced = kSynced.split(QStringLiteral("; "));
    for (QString &entry : synced)
        entry.prepend(prefix);
    if (inside)
        synced << QStringLiteral("top.txt=t");
    QVERIFY(RegisteredFolder::record(bench.root()));
    const QString failure = syncedOnce(bench, synced.join(QStringLiteral("; ")));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(LoopDisk::flush(disk.folder));

    // The user saves; with a 1 s commit the journal takes the names first.
    QStringList expected = synced;
    QHash<QString, QByteArray> sent;
    for (const QString &entry : saved.split(QStringLiteral("; "))) {
        const QString path = prefix + entry.section(QLatin1Char('='), 0, 0);
        const QByteArray content = entry.section(QLatin1Char('='), 1).toUtf8();
        QVERIFY(saveFile(bench.localPath(path), content, flushed));
        sent.insert(path, content);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](const QString &e) { return e.startsWith(path + QLatin1Char('=')); }),
                       expected.end());
        expected << path + QLatin1Char('=') + QString::fromUtf8(content);
    }
    if (!options.isEmpty())
        QThread::msleep(2500);

    SyncManager &engine = bench.engine();
    bool cut = false;
    if (cutAtAnswer) {
        engine.uploadAnsweredHook = [&](const QString &) {
            if (!cut)
                cut = LoopDisk::cutOff(disk.folder);
        };
    }
    Watchdog watchdog("a pass that sends, the drive cut off, the passes after", 180);
    const bool passed = engine.sync(false, true, true);
    engine.uploadAnsweredHook = nullptr;
    const QStringList serverAfterPass = bench.serverTree();
    if (cutAtAnswer) {
        QVERIFY2(cut, "no upload was answered");
        QVERIFY2(!passed, "a pass whose drive did not take what it sent succeeded");
        QVERIFY2(engine.result.code == SyncCode::AccessError && engine.result.message == disk.folder,
                 qPrintable(QStringLiteral("the pass did not name the drive: ") + passText(engine)));
    } else {
        QVERIFY2(passed, qPrintable(passText(engine)));
    }

    QVERIFY(disk.cutAndMountAgain(cut));
    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    const int passes = SyncBench::converge(next);
    const QStringList lost = SyncBench::linesGone(serverAfterPass, bench.serverTree());
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("deleted or overwritten on the server: ")
                                        + lost.join(QLatin1String(", "))));
    QVERIFY2(passes >= 0, qPrintable(SyncBench::convergeFailure(next)));
    if (!cutAtAnswer) {
        QVERIFY2(bench.inSync(expected.join(QStringLiteral("; "))), qPrintable(bench.difference()));
        return;
    }
    // What the device kept of a save cut off that early depends on whether
    // the journal was written meanwhile: nothing (the server's copy comes
    // down) or an empty file (both are kept). The server keeps the save.
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        QCOMPARE(bench.serverContent(QLatin1Char('/') + it.key()), it.value());
}

void TestScenariosSentFlush::passNamesTheDrive_data()
{
    // inside: the drive is one mounted inside the sync folder (at NAS,
    // where the other device's files go), else the sync folder's own;
    // how: it is "cut" off (pulled) or "detached" (unmounted lazily) as the
    // third of the downloads is asked for; code: the pass's end.
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("code");
    QTest::newRow("sync folder's drive pulled during the downloads: code 4, the sync folder")
        << false << QStringLiteral("cut") << int(SyncCode::AccessError);
    QTest::newRow("drive inside pulled during the downloads: code 4, that drive")
        << true << QStringLiteral("cut") << int(SyncCode::AccessError);
    QTest::newRow("sync folder's drive unmounted lazily during the pass: code 13")
        << false << QStringLiteral("detached") << int(SyncCode::ChooseDirection);
    QTest::newRow("drive inside unmounted lazily during the downloads: code 4, that drive (control)")
        << true << QStringLiteral("detached") << int(SyncCode::AccessError);
}

// Another device adds files; the drive they go onto leaves while a pass
// fetches them. The pass names the drive that went, never one of its files
// (the tray would say that file is being edited), and a sync folder gone
// from its path is the vanished folder.
void TestScenariosSentFlush::passNamesTheDrive()
{
    QFETCH(bool, inside);
    QFETCH(QString, how);
    QFETCH(int, code);

    if (!ownNamespace)
        QSKIP("no mount namespace here");
    SyncBench bench;
    MountedDisk disk;
    const QString why = disk.mount(inside ? bench.localPath(QStringLiteral("NAS")) : bench.root(), QString());
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString prefix = inside ? QStringLiteral("NAS/") : QString();
    QVERIFY(RegisteredFolder::record(bench.root()));
    const QString failure = syncedOnce(bench, QStringLiteral("top.txt=t; %1docs/old.txt=old").arg(prefix));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QStringList added;
    for (int i = 1; i <= 6; ++i)
        added << QStringLiteral("%1docs/m%2.txt=words of %2").arg(prefix).arg(i);
    QVERIFY(bench.makeServer(added.join(QStringLiteral("; "))));

    SyncManager &engine = bench.engine();
    int downloads = 0;
    bool gone = false;
    bench.api().intercept(
        "GET", QStringLiteral("/file/d/*"),
        [&](const StandInRequest &) -> std::optional<StandInReply> {
            if (++downloads != 3)
                return std::nullopt;
            gone = how == QLatin1String("cut")
                       ? LoopDisk::cutOff(disk.folder)
                       : ::umount2(QFile::encodeName(disk.folder).constData(), MNT_DETACH) == 0;
            return std::nullopt;
        },
        -1);
    Watchdog watchdog("a pass whose drive leaves", 120);
    const bool passed = engine.sync(true, true, true);
    bench.api().clearFailures();
    QVERIFY2(gone, qPrintable(QStringLiteral("the drive did not leave (%1 downloads)").arg(downloads)));
    if (how == QLatin1String("detached"))
        disk.folder.clear();   // nothing left to unmount
    QVERIFY2(!passed, "a pass whose drive left succeeded");
    QVERIFY2(engine.result.code == code, qPrintable(passText(engine)));
    if (code == SyncCode::AccessError)
        QVERIFY2(engine.result.message == (inside ? bench.localPath(QStringLiteral("NAS")) : bench.root()),
                 qPrintable(QStringLiteral("not the drive named: ") + passText(engine)));
}

void TestScenariosSentFlush::renameFlushFails_data()
{
    // full: the pass walks the server tree (else it replays the history);
    // changes: the other device's (see changeServer), applied by the pass;
    // later: its changes after the cut, before the client starts again.
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("later");
    QTest::newRow("history replay, a file renamed") << false << QStringLiteral("ren:keep.txt>kept.txt") << QString();
    QTest::newRow("history replay, a file renamed, renamed again on the server before the restart")
        << false << QStringLiteral("ren:keep.txt>kept.txt") << QStringLiteral("ren:kept.txt>last.txt");
    QTest::newRow("history replay, a folder renamed") << false << QStringLiteral("ren:old>older") << QString();
    QTest::newRow("history replay, a file moved into a folder") << false << QStringLiteral("mv:keep.txt>old")
                                                                 << QString();
    QTest::newRow("walk of the server tree, a file renamed, renamed again before the restart")
        << true << QStringLiteral("ren:keep.txt>kept.txt") << QStringLiteral("ren:kept.txt>last.txt");
}

// Another device renames or moves; the pass makes the rename on the sync
// folder's drive, which takes it (it is on the device), and then fails the
// flush before the rows are written (the drive was pulled just after).
// Mounted again, the client starts again: the renamed entry is the
// engine's, not the user's rename; nothing is asked of the server, and the
// other device's later rename stays.
void TestScenariosSentFlush::renameFlushFails()
{
    QFETCH(bool, full);
    QFETCH(QString, changes);
    QFETCH(QString, later);

    if (!ownNamespace)
        QSKIP("no mount namespace here");
    SyncBench bench;
    MountedDisk disk;
    const QString why = disk.mount(bench.root(), QStringLiteral("commit=60"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(RegisteredFolder::record(bench.root()));
    QVERIFY(bench.makeBoth(kSynced));
    QVERIFY(LoopDisk::flush(disk.folder));
    QVERIFY(changeServer(bench, changes));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    bool cut = false;
    engine.flushHook = [&]() {
        if (!cut)
            cut = LoopDisk::flush(disk.folder) && LoopDisk::cutOff(disk.folder);
    };
    Watchdog watchdog("a rename whose flush fails, the passes after the restart", 120);
    const bool passed = engine.sync(full, true, true);
    engine.flushHook = nullptr;
    QVERIFY2(cut, "nothing was flushed");
    QVERIFY2(!passed, "a pass whose flush failed succeeded");
    QVERIFY2(engine.result.code == SyncCode::AccessError && engine.result.message == bench.root(),
             qPrintable(QStringLiteral("the pass did not name the sync folder: ") + passText(engine)));

    QVERIFY(disk.cutAndMountAgain(true));
    QVERIFY(changeServer(bench, later));
    const QStringList serverBefore = bench.serverTree();
    const int askedBefore = renamesAsked(bench).size();
    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    const int passes = SyncBench::converge(next, full);
    QVERIFY2(passes >= 0, qPrintable(SyncBench::convergeFailure(next)));
    QCOMPARE(renamesAsked(bench).mid(askedBefore), QStringList());
    QCOMPARE(bench.serverTree(), serverBefore);
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosSentFlush)
#include "tst_scenarios_sentflush.moc"
