#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/serverchanges.h"
#include "support/innerdrive.h"
#include "support/stickfixture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

// A stick (an ext4 disk on a loop device, 60 s journal commit) mounted at
// NAS inside the sync folder, and empty files that cross it: a file whose
// bytes a pull lost (the name reached the stick, the bytes did not), whose
// fetch back is refused, fails or is cut by the end of the run; the user's
// own empty file of the same name elsewhere; an empty file, or a folder
// holding one, that the user moved onto the stick before it left. The
// pull's empty file is never sent (not as the item's version, not as a
// conflict copy, also when the journal of such files was lost or damaged
// meanwhile), the user's empty files are never taken for another file (nor
// the user's empty save for what a cut left, once the drive turned out to
// hold the file), and an empty file moved is sent as a move.
class TestScenariosEmptied : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bytesOfAnEmptiedFileComeBack_data();
    void bytesOfAnEmptiedFileComeBack();
    void usersEmptyFileOfTheWaitingName_data();
    void usersEmptyFileOfTheWaitingName();
    void emptyFileMovedOntoTheStick_data();
    void emptyFileMovedOntoTheStick();
    void usersEmptySaveAfterACutTheDriveHeld_data();
    void usersEmptySaveAfterACutTheDriveHeld();

private:
    bool ownNamespace = false;
};

namespace {

// Every file's content is its own, but for the empty ones.
const QString kTree = QStringLiteral("top.txt=t; src/a.txt=a, moved onto the stick; src/pack/p1.jpg=photo one; "
                                     "src/pack/p2.jpg=photo two; src/e.txt=; src/pkg/__init__.py=; "
                                     "src/pkg/mod.py=print(1); NAS/dst/keep.txt=k on the stick");

QString lastNameOf(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

int uploadsSince(SyncApiStandIn &api, qsizetype from)
{
    const QList<StandInRequest> all = api.http().requests();
    int count = 0;
    for (qsizetype i = from; i < all.size(); ++i)
        count += all.at(i).path.startsWith(QLatin1String("/file/u/")) ? 1 : 0;
    return count;
}

// The journal of the files a pull emptied, of the bench's disk.
QString emptiedJournal(SyncBench &bench)
{
    return joinPath(appDataPath(),
                    QStringLiteral("emptied-%1.json").arg(QString::fromLatin1(bench.diskId().toUtf8().toHex())));
}

// The journal as written, or removed, or damaged: "cut in half" (a copy
// that stopped half way), "garbage" (bytes of something else).
bool damageJournal(const QString &journal, const QString &how)
{
    if (how == QLatin1String("as written"))
        return true;
    if (how == QLatin1String("removed"))
        return QFile::remove(journal);
    QFile file(journal);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray written = file.readAll();
    const QByteArray damaged = how == QLatin1String("cut in half") ? written.left(written.size() / 2)
                                                                   : QByteArray::fromHex("00ff13") + "not json";
    return file.resize(0) && file.seek(0) && file.write(damaged) == damaged.size();
}

// The server's files (paths) holding content.
QStringList serverFilesHolding(SyncBench &bench, const QByteArray &content)
{
    QStringList holding;
    const QString tail = QStringLiteral(" %1 %2").arg(content.size()).arg(SyncBench::sha1Hex(content).left(8));
    for (const QString &line : bench.serverTree()) {
        if (line.endsWith(tail))
            holding << line.left(line.size() - tail.size());
    }
    return holding;
}

// The rows of items, as a run killed at one moment leaves them: taken at
// that moment, written back after the engine's stop did its own undoing.
struct RowsAtKill
{
    QList<SyncItem> rows;

    void take(const QString &diskId, const QList<QString> &ids)
    {
        rows.clear();
        for (const QString &id : ids) {
            SyncItem row;
            if (SyncDatabase::instance()->itemById(diskId, id, false, row))
                rows << row;
        }
    }
    bool putBack(const QString &diskId) const
    {
        for (const SyncItem &row : rows) {
            if (!SyncDatabase::instance()->insertItem(diskId, row))
                return false;
        }
        return true;
    }
};

} // namespace

void TestScenariosEmptied::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosEmptied::bytesOfAnEmptiedFileComeBack_data()
{
    // folder: the folder of two photos is moved, else the one file; fetch:
    // what happens to the fetch of the bytes the pull lost once the stick
    // is back ("killed" during the fetch, the stick "short of room", "503"
    // once, "fetched" whole); restart: the client starts again before the
    // bytes came (always after a kill); journal: what the restart finds of
    // the emptied files' journal (see damageJournal).
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("fetch");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("journal");
    const QString asWritten = QStringLiteral("as written");
    for (const bool folder : {false, true}) {
        const char *what = folder ? "a folder of 2 files" : "a file";
        QTest::addRow("%s, killed during the fetch", what) << folder << "killed" << true << asWritten;
        QTest::addRow("%s, the stick short of room", what) << folder << "short of room" << false << asWritten;
        QTest::addRow("%s, the stick short of room, a restart", what) << folder << "short of room" << true << asWritten;
        QTest::addRow("%s, one refused download", what) << folder << "503" << false << asWritten;
        QTest::addRow("%s, one refused download, a restart", what) << folder << "503" << true << asWritten;
        QTest::addRow("%s, fetched whole (control)", what) << folder << "fetched" << false << asWritten;
    }
    // The journal lost at the restart: the empty files are still nobody's.
    for (const char *journal : {"removed", "cut in half", "garbage"}) {
        QTest::addRow("a file, the stick short of room, a restart, the journal %s", journal)
            << false << "short of room" << true << QString::fromLatin1(journal);
        QTest::addRow("a folder of 2 files, killed during the fetch, the journal %s", journal)
            << true << "killed" << true << QString::fromLatin1(journal);
    }
}

// The user moves a file (or a folder) onto the stick, which is pulled
// before its cache reached it: the names are there, empty. Once it is back
// the items move on the server and their bytes come over the empty files;
// however that fetch ends, nothing is uploaded (no empty version, no
// conflict copy), and once it can, every file comes whole.
void TestScenariosEmptied::bytesOfAnEmptiedFileComeBack()
{
    QFETCH(bool, folder);
    QFETCH(QString, fetch);
    QFETCH(bool, restart);
    QFETCH(QString, journal);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the bytes of a file a pull emptied", 180);
    const QString failure = syncedOnce(bench, kTree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, kTree);
    SyncApiStandIn &api = bench.api();

    const QString from = folder ? QStringLiteral("src/pack") : QStringLiteral("src/a.txt");
    const QString to = QStringLiteral("NAS/dst/") + lastNameOf(from);
    QVERIFY(moveAcrossDrives(bench.localPath(from), bench.localPath(to)));
    QVERIFY(stick.leave(QStringLiteral("pulled, names kept empty"), bench.localPath(to)));
    bench.engine().sync(false, true, true);
    QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("away (%1): lost on the server: ").arg(passText(bench.engine())) + lost));

    QVERIFY(stick.mountAgain());
    const QString nas = bench.localPath(QStringLiteral("NAS"));
    bool room = fetch != QLatin1String("short of room");
    const auto roomCheck = [&room, nas](const QString &folderPath, qint64) {
        return room || !(folderPath == nas || folderPath.startsWith(nas + QLatin1Char('/')));
    };
    bench.engine().downloadSpaceCheck = roomCheck;
    bench.engine().historyCatchUpWaitMs = 0;
    if (fetch == QLatin1String("503"))
        bench.failStatus(QStringLiteral("/file/d/*"), 503);

    // A kill while the first download waits for its bytes.
    const auto held = std::make_shared<std::atomic<bool>>(false);
    RowsAtKill atKill;
    QTimer killer;
    if (fetch == QLatin1String("killed")) {
        api.intercept("GET", QStringLiteral("/file/d/*"), [held](const StandInRequest &) {
            held->store(true);
            return std::optional<StandInReply>(StandInReply::stalled());
        });
        QList<QString> moved;
        for (auto it = before.ids.cbegin(); it != before.ids.cend(); ++it) {
            if (it.key() == from || it.key().startsWith(from + QLatin1Char('/')))
                moved << it.value();
        }
        SyncManager *engine = &bench.engine();
        const QString diskId = bench.diskId();
        killer.setInterval(5);
        connect(&killer, &QTimer::timeout, &killer, [&, engine, moved, diskId]() {
            if (!held->load())
                return;
            killer.stop();
            atKill.take(diskId, moved);
            engine->unflushedRows.clear();
            engine->stop();
        });
        killer.start();
    }
    const qsizetype mark = api.http().requests().size();
    const bool passed = bench.engine().sync(false, true, true);
    QString context = QStringLiteral("back (%1): ").arg(passText(bench.engine()));
    if (fetch == QLatin1String("killed")) {
        QVERIFY2(held->load(), qPrintable(context + "no download was asked for"));
        QVERIFY(atKill.putBack(bench.diskId()));
        api.clearFailures();
    }
    if (fetch == QLatin1String("short of room")) {
        QVERIFY2(!passed, qPrintable(context + "the pass succeeded"));
        QCOMPARE(bench.engine().result.code, int(SyncCode::DiskFull));
        QCOMPARE(bench.engine().result.message, nas);
    }
    QCOMPARE(uploadsSince(api, mark), 0);

    if (restart) {
        QVERIFY2(damageJournal(emptiedJournal(bench), journal), qPrintable(emptiedJournal(bench)));
        bench.newEngine().downloadSpaceCheck = roomCheck;
        QVERIFY(bench.initEngine());
        bench.engine().historyCatchUpWaitMs = 0;
    }
    if (fetch == QLatin1String("short of room")) {
        // Still short: each pass says so, naming the stick, and sends
        // nothing of it, also one started by a local change.
        for (const bool server : {true, false}) {
            QVERIFY(!bench.engine().sync(false, true, server));
            context = QStringLiteral("short of room (%1): ").arg(passText(bench.engine()));
            QVERIFY2(bench.engine().result.code == SyncCode::DiskFull, qPrintable(context));
            QCOMPARE(bench.engine().result.message, nas);
        }
        QCOMPARE(uploadsSince(api, mark), 0);
        room = true;
    }
    const int passes = SyncBench::converge(bench.engine());
    context = QStringLiteral("at the end (%1): ").arg(passText(bench.engine()));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(bench.engine())));
    QCOMPARE(uploadsSince(api, mark), 0);
    lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    // Whole where the user moved them, no copy anywhere.
    QVERIFY2(bench.inSync(movedIn(kTree, from, to)), qPrintable(context + bench.difference()));
    const QString notMoved = notMovedAsTheSameItems(bench, before, from, to);
    QVERIFY2(notMoved.isEmpty(), qPrintable(context + QStringLiteral("not moved as the same items: ") + notMoved));
}

void TestScenariosEmptied::usersEmptyFileOfTheWaitingName_data()
{
    // leaves: the stick leaves with src/a.txt moved onto it and comes back
    // without it (pulled, its name lost), else it stays (control).
    QTest::addColumn<bool>("leaves");
    QTest::newRow("the stick comes back without the waiting file") << true;
    QTest::newRow("the stick stays (control)") << false;
}

// While src/a.txt waits for the stick, the user makes an empty a.txt in
// another folder of the sync folder. It is the user's new file: sent as
// new, empty, never taken for the waiting one (moved on the server and
// filled with its bytes).
void TestScenariosEmptied::usersEmptyFileOfTheWaitingName()
{
    QFETCH(bool, leaves);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the user's empty file of a waiting file's name", 180);
    const QString failure = syncedOnce(bench, kTree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, kTree);
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    const QString from = QStringLiteral("src/a.txt");
    const QString to = QStringLiteral("NAS/dst/a.txt");
    QVERIFY(moveAcrossDrives(bench.localPath(from), bench.localPath(to)));
    if (leaves) {
        QVERIFY(stick.leave(QStringLiteral("pulled, names lost"), bench.localPath(to)));
        engine.sync(false, true, true);
    }
    QVERIFY(QDir(bench.root()).mkdir(QStringLiteral("notes")));
    QFile mine(bench.localPath(QStringLiteral("notes/a.txt")));
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.close();
    if (leaves)
        QVERIFY(stick.mountAgain());

    const int passes = SyncBench::converge(engine);
    const QString context = QStringLiteral("(%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    const QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    // The waiting file is fetched back where it was when the stick lost it.
    const QString expected = leaves ? kTree + QStringLiteral("; notes/a.txt=") : movedIn(kTree, from, to) + QStringLiteral("; notes/a.txt=");
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
    QVERIFY2(bench.api().pathOf(before.ids.value(from)) != QLatin1String("/notes/a.txt"),
             qPrintable(context + "the user's empty file was taken for the waiting one"));
}

void TestScenariosEmptied::emptyFileMovedOntoTheStick_data()
{
    // what: the empty file src/e.txt, or the folder src/pkg that holds an
    // empty __init__.py; how: how the stick leaves before the next pass
    // (see Stick::leave), or "stays" (control).
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("how");
    for (const char *what : {"src/e.txt", "src/pkg"}) {
        for (const char *how : {"ejected", "pulled, names kept empty", "stays"}) {
            QTest::addRow("%s, %s%s", what, how, qstrcmp(how, "stays") == 0 ? " (control)" : "")
                << QString::fromLatin1(what) << QString::fromLatin1(how);
        }
    }
}

// An empty file (or a folder holding one) moved onto the stick, which
// leaves before the next pass: once back, it goes up as a move, as any
// file; nothing comes back at the old place, nothing is there twice.
void TestScenariosEmptied::emptyFileMovedOntoTheStick()
{
    QFETCH(QString, what);
    QFETCH(QString, how);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("an empty file moved onto a stick that leaves", 180);
    const QString failure = syncedOnce(bench, kTree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, kTree);
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    const QString to = QStringLiteral("NAS/dst/") + lastNameOf(what);
    QVERIFY(moveAcrossDrives(bench.localPath(what), bench.localPath(to)));
    const bool leaves = how != QLatin1String("stays");
    if (leaves) {
        QVERIFY(stick.leave(how, bench.localPath(to)));
        engine.sync(false, true, true);
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("away (%1): lost on the server: ").arg(passText(engine)) + lost));
        QVERIFY(stick.mountAgain());
    }

    const int passes = SyncBench::converge(engine);
    const QString context = QStringLiteral("(%1): ").arg(passText(engine));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(movedIn(kTree, what, to)), qPrintable(context + bench.difference()));
    // With the stick there all along, an empty file moved holds nothing
    // that tells it from another empty file: it may go up as new.
    if (leaves) {
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
        const QString notMoved = notMovedAsTheSameItems(bench, before, what, to);
        QVERIFY2(notMoved.isEmpty(), qPrintable(context + QStringLiteral("not moved as the same items: ") + notMoved));
    }
}

void TestScenariosEmptied::usersEmptySaveAfterACutTheDriveHeld_data()
{
    // serverChanged: the other device wrote the file too, before the
    // user's empty save was sent.
    QTest::addColumn<bool>("serverChanged");
    QTest::newRow("the user's empty save, the other device's edit beside it") << true;
    QTest::newRow("the user's empty save alone (control)") << false;
}

// The user moves a file onto the stick, which is flushed; the stick is cut
// as the pass flushes the move it sent, so the pass records that the drive
// may have kept the name without its bytes. It held the file whole: once
// back, the file is in sync where the user put it. Much later the user
// saves the file empty: that is the user's version, sent as any save
// (beside the other device's edit as a conflict copy), never taken for what
// the cut left.
void TestScenariosEmptied::usersEmptySaveAfterACutTheDriveHeld()
{
    QFETCH(bool, serverChanged);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the user's empty save where a cut was recorded", 180);
    const QString failure = syncedOnce(bench, kTree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());

    const QString from = QStringLiteral("src/a.txt");
    const QString to = QStringLiteral("NAS/dst/a.txt");
    QVERIFY(moveAcrossDrives(bench.localPath(from), bench.localPath(to)));
    QVERIFY(stick.flush());
    bool cutInFlush = false;
    bench.engine().flushHook = [&]() {
        if (!cutInFlush)
            cutInFlush = stick.cut();
    };
    QVERIFY2(!bench.engine().sync(false, true, true), "the pass whose flush was cut succeeded");
    bench.engine().flushHook = nullptr;
    QVERIFY2(cutInFlush, "the pass flushed nothing");

    QVERIFY(stick.disk.cutAndMountAgain(true));
    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    int passes = SyncBench::converge(next);
    QString context = QStringLiteral("back (%1): ").arg(passText(next));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(movedIn(kTree, from, to)), qPrintable(context + bench.difference()));

    const QByteArray theirs = "a, as the other device wrote it";
    if (serverChanged)
        QVERIFY(applyServerChanges(bench, QStringLiteral("write:") + to + QLatin1Char('=') + QString::fromUtf8(theirs)));
    QVERIFY(saveFile(bench.localPath(to), QByteArray(), true));
    passes = SyncBench::converge(next);
    context = QStringLiteral("after the empty save (%1): ").arg(passText(next));
    QVERIFY2(passes >= 0, qPrintable(context + SyncBench::convergeFailure(next)));
    QVERIFY2(bench.inSync(), qPrintable(context + bench.difference()));
    const QStringList empty = serverFilesHolding(bench, QByteArray());
    QVERIFY2(std::any_of(empty.cbegin(), empty.cend(),
                         [](const QString &path) { return path.startsWith(QLatin1String("/NAS/dst/")); }),
             qPrintable(context + QStringLiteral("the user's empty save is not on the server:\n")
                        + bench.serverTree().join(QLatin1Char('\n'))));
    if (serverChanged) {
        QVERIFY2(!serverFilesHolding(bench, theirs).isEmpty(),
                 qPrintable(context + QStringLiteral("the other device's edit is not on the server")));
    }
}

TAVO_TEST_MAIN(TestScenariosEmptied)
#include "tst_scenarios_emptied.moc"
