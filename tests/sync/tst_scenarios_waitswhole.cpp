#include "service/filesyncmgr.h"
#include "support/innerdrive.h"
#include "support/stickfixture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// What waits for a stick (ext4 inside the sync folder) holds whole: the
// folder above the files that wait, a folder moved between two sticks that
// left together, a journal of what waits that cannot speak, a file whose
// newer version could not come here. Nothing is deleted on the server at
// any pass, and once the sticks are back (or given up) every file is there
// once, as the same item.
class TestScenariosWaitsWhole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void folderAboveTheWaitingFiles_data();
    void folderAboveTheWaitingFiles();
    void movedBetweenSticks_data();
    void movedBetweenSticks();
    void journalCannotSpeak_data();
    void journalCannotSpeak();
    void olderVersionMovedOntoTheStick_data();
    void olderVersionMovedOntoTheStick();

private:
    bool ownNamespace = false;
};

namespace {

const QString kFile = QStringLiteral("src/a.txt");
const QString kFileThere = QStringLiteral("NAS/dst/a.txt");
const QString kShots = QStringLiteral("src/shots");
const QString kShotsThere = QStringLiteral("NAS/dst/shots");

// Every file's content is its own.
QString syncedTree()
{
    QStringList entries{QStringLiteral("top.txt=t"), QStringLiteral("src/a.txt=a, moved onto the stick"),
                        QStringLiteral("other/o.txt=o"), QStringLiteral("NAS/dst/keep.txt=k on the stick")};
    for (int shot = 1; shot <= 4; ++shot)
        entries << QStringLiteral("src/shots/s%1.png=screenshot %1").arg(shot);
    return entries.join(QStringLiteral("; "));
}

// Passes with the stick away: nothing the server held goes.
QString passesLoseNothing(SyncBench &bench, const ServerFiles &before, int passes, bool full, const QString &when)
{
    SyncManager &engine = bench.engine();
    for (int pass = 1; pass <= passes; ++pass) {
        engine.sync(full, true, true);
        const QString lost = lostOnServer(bench, before);
        if (!lost.isEmpty())
            return QStringLiteral("%1, pass %2 (%3): lost on the server: %4").arg(when).arg(pass).arg(passText(engine), lost);
    }
    return QString();
}

// Each file of the folder from moved into the folder to (made on the
// stick): the folder from stays, empty.
bool moveFilesOf(SyncBench &bench, const QString &from, const QString &to)
{
    if (!QDir().mkpath(bench.localPath(to)))
        return false;
    for (const QString &name : QDir(bench.localPath(from)).entryList(QDir::Files)) {
        if (!moveAcrossDrives(bench.localPath(from + QLatin1Char('/') + name),
                              bench.localPath(to + QLatin1Char('/') + name)))
            return false;
    }
    return true;
}

} // namespace

void TestScenariosWaitsWhole::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosWaitsWhole::folderAboveTheWaitingFiles_data()
{
    // how: the stick ejected, or pulled with the moved names lost; change:
    // what the user does to the emptied folder once the files wait; full:
    // the passes walk the server tree, else they replay the history.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("full");
    for (const char *how : {"ejected", "pulled"}) {
        for (const char *change : {"removed", "renamed"}) {
            for (const bool full : {false, true})
                QTest::addRow("%s, the folder %s (%s)", how, change, full ? "full walk" : "history")
                    << QString::fromLatin1(how) << QString::fromLatin1(change) << full;
        }
    }
    QTest::newRow("ejected, the folder kept (history)") << "ejected" << "kept" << false;
}

// The user moves the screenshots onto the stick, which leaves before the
// next pass (they wait); then removes or renames the folder they left empty.
void TestScenariosWaitsWhole::folderAboveTheWaitingFiles()
{
    QFETCH(QString, how);
    QFETCH(QString, change);
    QFETCH(bool, full);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the folder above files that wait for a stick", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());

    QVERIFY(moveFilesOf(bench, kShots, kShotsThere));
    QVERIFY(stick.leave(how));
    bench.engine().historyCatchUpWaitMs = 0;
    QString lost = passesLoseNothing(bench, before, 1, full, QStringLiteral("away"));
    QVERIFY2(lost.isEmpty(), qPrintable(lost));

    const QString renamed = QStringLiteral("src/snaps");
    if (change == QLatin1String("removed"))
        QVERIFY(QDir().rmdir(bench.localPath(kShots)));
    else if (change == QLatin1String("renamed"))
        QVERIFY(QDir().rename(bench.localPath(kShots), bench.localPath(renamed)));
    lost = passesLoseNothing(bench, before, 2, full, QStringLiteral("away, the folder ") + change);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));

    QVERIFY(stick.mountAgain());
    SyncManager &engine = bench.engine();
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    // Moved as the stick holds them, the emptied folder gone (or kept as
    // the user left it); or, the names lost, fetched back where they were.
    QString tree = how == QLatin1String("ejected") ? movedIn(syncedTree(), kShots, kShotsThere) : syncedTree();
    if (change == QLatin1String("renamed"))
        tree += QStringLiteral("; ") + renamed + QLatin1Char('/');
    else if (change == QLatin1String("kept") && how == QLatin1String("ejected"))
        tree += QStringLiteral("; ") + kShots + QLatin1Char('/');
    QVERIFY2(bench.inSync(tree), qPrintable(context + bench.difference()));
    if (how == QLatin1String("ejected")) {
        const QString notMoved = notMovedAsTheSameItems(bench, before, kShots, kShotsThere);
        QVERIFY2(notMoved.isEmpty(), qPrintable(context + notMoved));
    }
}

void TestScenariosWaitsWhole::movedBetweenSticks_data()
{
    // what: a folder or a file moved from the stick at NAS onto the one at
    // USB; leave: both leave before the next pass (or none); end: what
    // becomes of USB once NAS is back.
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("leave");
    QTest::addColumn<QString>("end");
    for (const char *what : {"folder", "file"}) {
        for (const char *end : {"back", "back after a restart", "lost"})
            QTest::addRow("a %s, both ejected, USB %s", what, end) << QString::fromLatin1(what) << true
                                                                   << QString::fromLatin1(end);
    }
    QTest::newRow("a folder, both mounted") << "folder" << false << "back";
}

// A hub with two sticks: the user moves a folder (or file) from one to the
// other and pulls the hub; the stick it came from is back first.
void TestScenariosWaitsWhole::movedBetweenSticks()
{
    QFETCH(QString, what);
    QFETCH(bool, leave);
    QFETCH(QString, end);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick nas;
    Stick usb;
    QString why = nas.mount(bench, QStringLiteral("NAS"));
    if (why.isEmpty())
        why = usb.mount(bench, QStringLiteral("USB"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("moved between two sticks that leave together", 180);
    const QString tree = QStringLiteral("top.txt=t; NAS/F/f1.txt=f1 moved; NAS/F/f2.txt=f2 moved; "
                                        "NAS/g.txt=g moved alone; NAS/keep.txt=k; USB/u.txt=u");
    const QString failure = syncedOnce(bench, tree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(nas.flush() && usb.flush());
    const ServerFiles before = serverFiles(bench, tree);

    const QString from = what == QLatin1String("folder") ? QStringLiteral("NAS/F") : QStringLiteral("NAS/g.txt");
    const QString to = what == QLatin1String("folder") ? QStringLiteral("USB/F") : QStringLiteral("USB/g.txt");
    QVERIFY(moveAcrossDrives(bench.localPath(from), bench.localPath(to)));
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    if (leave) {
        QVERIFY(nas.leave(QStringLiteral("ejected")) && usb.leave(QStringLiteral("ejected")));
        QString lost = passesLoseNothing(bench, before, 1, false, QStringLiteral("both away"));
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        QVERIFY(nas.mountAgain());
        lost = passesLoseNothing(bench, before, 2, false, QStringLiteral("NAS back"));
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        QVERIFY2(!QFileInfo::exists(bench.localPath(from)), "fetched back while it is on the stick away");
        if (end == QLatin1String("lost")) {
            QVERIFY(QDir().rmdir(bench.localPath(QStringLiteral("USB"))));
        } else {
            if (end.endsWith(QLatin1String("a restart"))) {
                bench.newEngine();
                QVERIFY(bench.initEngine());
                bench.engine().historyCatchUpWaitMs = 0;
                lost = passesLoseNothing(bench, before, 1, false, QStringLiteral("NAS back, a restart"));
                QVERIFY2(lost.isEmpty(), qPrintable(lost));
            }
            QVERIFY(usb.mountAgain());
        }
    }
    SyncManager &now = bench.engine();
    QVERIFY2(SyncBench::converge(now) >= 0, qPrintable(SyncBench::convergeFailure(now)));
    const QString context = QStringLiteral("USB %1 (%2): ").arg(end, passText(now));
    const QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    if (end == QLatin1String("lost")) {
        // Given up: USB's folder is the computer's, and what was moved onto
        // it came back where it was.
        QVERIFY2(bench.inSync(tree), qPrintable(context + bench.difference()));
    } else {
        QVERIFY2(bench.inSync(movedIn(tree, from, to)), qPrintable(context + bench.difference()));
        const QString notMoved = notMovedAsTheSameItems(bench, before, from, to);
        QVERIFY2(notMoved.isEmpty(), qPrintable(context + notMoved));
    }
}

void TestScenariosWaitsWhole::journalCannotSpeak_data()
{
    // journal: what becomes of the journal of what waits while the client
    // is not running; stick: where the stick is at the restart (away, back
    // with the moved name lost, or given up: its mount point removed).
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("stick");
    for (const char *journal : {"kept", "cut", "removed", "of another folder"}) {
        for (const char *stick : {"away", "back", "given up"})
            QTest::addRow("%s, the stick %s", journal, stick) << QString::fromLatin1(journal)
                                                               << QString::fromLatin1(stick);
    }
}

// A file moved onto the stick, pulled before its cache reached it: the
// file waits. The client is not running while the journal is damaged,
// removed or named for another folder, and the stick is back or given up.
void TestScenariosWaitsWhole::journalCannotSpeak()
{
    QFETCH(QString, journal);
    QFETCH(QString, stick);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick nas;
    const QString why = nas.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a journal of what waits that cannot speak", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(nas.flush());
    const ServerFiles before = serverFiles(bench, syncedTree());

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    QVERIFY(nas.leave(QStringLiteral("pulled")));
    bench.engine().historyCatchUpWaitMs = 0;
    QString lost = passesLoseNothing(bench, before, 1, false, QStringLiteral("away"));
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    bench.newEngine();

    QFile file(driveWaitsJournal(bench));
    QVERIFY2(file.exists(), qPrintable(QStringLiteral("no journal at ") + file.fileName()));
    if (journal == QLatin1String("cut")) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
        file.close();
    } else if (journal == QLatin1String("removed")) {
        QVERIFY(file.remove());
    } else if (journal == QLatin1String("of another folder")) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        state.insert(QStringLiteral("syncFolder"), QStringLiteral("/home/someone/TavoCloud"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(state).toJson()) > 0);
        file.close();
    }
    if (stick == QLatin1String("back"))
        QVERIFY(nas.mountAgain());
    else if (stick == QLatin1String("given up"))
        QVERIFY(QDir().rmdir(bench.localPath(QStringLiteral("NAS"))));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    lost = passesLoseNothing(bench, before, 2, false, QStringLiteral("after the restart, the stick ") + stick);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));

    if (stick == QLatin1String("away"))
        QVERIFY(nas.mountAgain());
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("the stick %1 (%2): ").arg(stick, passText(engine));
    lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    // The pull lost the moved name: the file comes back where it was.
    QVERIFY2(bench.inSync(syncedTree()), qPrintable(context + bench.difference()));
    QCOMPARE(bench.api().pathOf(before.ids.value(kFile)), QLatin1Char('/') + kFile);
}

void TestScenariosWaitsWhole::olderVersionMovedOntoTheStick_data()
{
    // why: why the other device's newer version did not come here.
    QTest::addColumn<QString>("why");
    QTest::newRow("refused for room") << "room";
    QTest::newRow("its download failed") << "failed";
}

// The other device edits a file; its newer version cannot come here (the
// version before stays, owing it); the user moves the file onto the stick,
// which leaves. Nothing comes at the old place while the stick is away;
// back, the file is the item's, moved, with the newer version over it.
void TestScenariosWaitsWhole::olderVersionMovedOntoTheStick()
{
    QFETCH(QString, why);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString failed = stick.mount(bench);
    if (!failed.isEmpty())
        QSKIP(qPrintable(failed));
    Watchdog watchdog("an older version moved onto a stick that leaves", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    bool room = true;
    engine.downloadSpaceCheck = [&room](const QString &, qint64 bytes) {
        return room || bytes < FileSyncMgr::kFreeSpaceMargin + 1024;
    };
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QLatin1Char('/') + kFile);
    const QByteArray newer(4096, 'n');
    QVERIFY(api.changeFile(id, newer));
    if (why == QLatin1String("room"))
        room = false;
    else
        bench.failStatus(QStringLiteral("/file/d/*"), 503, -1, QLatin1Char('/') + kFile);
    engine.sync(false, true, true);
    QVERIFY2(bench.localContent(kFile) == "a, moved onto the stick",
             qPrintable(QStringLiteral("the version here did not stay (%1)").arg(passText(engine))));

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    QVERIFY(stick.leave(QStringLiteral("ejected")));
    room = true;
    api.clearFailures();
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("away, pass %1 (%2): ").arg(pass).arg(passText(engine));
        QVERIFY2(api.hasItem(id), qPrintable(context + "deleted on the server"));
        QVERIFY2(!QFile::exists(bench.localPath(kFile)), qPrintable(context + "fetched while the stick is away"));
    }

    QVERIFY(stick.mountAgain());
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    QString expected = movedIn(syncedTree(), kFile, kFileThere);
    expected.replace(QStringLiteral("a, moved onto the stick"), QString::fromLatin1(newer));
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
    QCOMPARE(api.pathOf(id), QLatin1Char('/') + kFileThere);
}

TAVO_TEST_MAIN(TestScenariosWaitsWhole)
#include "tst_scenarios_waitswhole.moc"
