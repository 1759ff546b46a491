#include "common/utility.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"
#include "support/innerdrive.h"
#include "support/logcapture.h"
#include "support/mounteddisk.h"
#include "support/stickfixture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/syncmanager.h"
#include "sync/drivewaits.h"
#include "sync/emptiedfiles.h"
#include "sync/syncjournals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/mount.h>

// The engine's journals go with the sync folder when the user moves it:
// what waits for a stick is still held at the new place (never taken for
// another folder's, which would let its files be deleted on the server),
// and the files a drive's pull emptied keep their records. Nothing else is
// touched: another folder's journal, or one that cannot be read, stays as
// it is.
class TestSyncJournals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void carry_data();
    void carry();
    void folderMovedWhileAStickIsAway_data();
    void folderMovedWhileAStickIsAway();

private:
    bool ownNamespace = false;
};

namespace {

const QString kDiskId = QStringLiteral("D7");
const QString kOld = QStringLiteral("/home/user/old/Sync");
const QString kNew = QStringLiteral("/home/user/new/Sync");
// Beside the old folder, its name beginning the same: not inside it.
const QString kLookAlike = QStringLiteral("/home/user/old/Sync2/b.txt");

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file waiting for the stick at NAS, kept for the sync folder named.
QByteArray waitsFor(const QString &syncFolder)
{
    QJsonObject wait;
    wait.insert(QStringLiteral("id"), QStringLiteral("i1"));
    wait.insert(QStringLiteral("drive"), QStringLiteral("F1"));
    wait.insert(QStringLiteral("drives"), QJsonArray{QStringLiteral("F1")});
    wait.insert(QStringLiteral("folder"), false);
    wait.insert(QStringLiteral("path"), QStringLiteral("/a.txt"));
    QJsonObject state;
    state.insert(QStringLiteral("syncFolder"), syncFolder);
    state.insert(QStringLiteral("present"), QJsonArray{QStringLiteral("F1")});
    state.insert(QStringLiteral("recorded"), QJsonObject{{QStringLiteral("F1"), QStringLiteral("NAS")}});
    state.insert(QStringLiteral("waits"), QJsonArray{wait});
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

EmptiedFiles::Emptied emptiedAt(const QString &id, const QString &localPath)
{
    EmptiedFiles::Emptied emptied;
    emptied.id = id;
    emptied.fullPath = QStringLiteral("/NAS/a.txt");
    emptied.found.path = localPath;
    emptied.found.exists = true;
    emptied.found.modified = QDateTime::fromMSecsSinceEpoch(1765843200123);
    emptied.found.changedNs = 1765843200123456789;
    emptied.found.inode = 0xfedcba9876543211ULL;
    emptied.found.device = 0x10302;
    return emptied;
}

// Written by the engine's own records: one file emptied on the stick inside
// the old folder, one at the look-alike folder beside it.
bool keepEmptied(const QString &journal)
{
    EmptiedFiles records;
    records.keepIn(journal);
    return records.record(emptiedAt(QStringLiteral("e1"), kOld + QStringLiteral("/NAS/a.txt")))
           && records.record(emptiedAt(QStringLiteral("e2"), kLookAlike));
}

// What the engine, run at the new place with the stick away, holds of the
// file that waited for it.
bool waitHeldAtNewPlace(const QString &journal)
{
    DriveWaits waits;
    waits.keepIn(journal, kNew);
    waits.startPass({}, {QStringLiteral("F1")}, {{QStringLiteral("F1"), QStringLiteral("NAS")}});
    SyncItem row;
    row.id = QStringLiteral("i1");
    return waits.waiting(row);
}

// What is wrong with the emptied records as the engine reads them after a
// carry; empty when each is as expected.
QString emptiedWrong(const QString &journal, const QString &firstPath)
{
    EmptiedFiles records;
    records.keepIn(journal);
    const EmptiedFiles::Emptied *first = records.of(QStringLiteral("e1"));
    const EmptiedFiles::Emptied *lookAlike = records.of(QStringLiteral("e2"));
    if (!first || !lookAlike)
        return QStringLiteral("a record was lost");
    if (first->found.path != firstPath)
        return QStringLiteral("the emptied file is at ") + first->found.path;
    if (!first->found.sameAs(emptiedAt(QStringLiteral("e1"), firstPath).found) || first->fullPath != QStringLiteral("/NAS/a.txt"))
        return QStringLiteral("the record's file or item changed with its path");
    if (lookAlike->found.path != kLookAlike)
        return QStringLiteral("a path beside the folder was carried: ") + lookAlike->found.path;
    return QString();
}

} // namespace

void TestSyncJournals::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestSyncJournals::carry_data()
{
    // waits: the drive waits' journal ("old": kept for the old folder,
    // "other": for another folder, "missing", "unreadable"); emptied: the
    // emptied files' journal ("old", "missing", "unreadable").
    QTest::addColumn<QString>("waits");
    QTest::addColumn<QString>("emptied");
    QTest::addColumn<QString>("from");
    // readOnly: the data folder cannot be written.
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("carried");

    QTest::newRow("journals of the old folder are carried") << "old" << "old" << kOld << false << true;
    QTest::newRow("the old folder given with a trailing separator") << "old" << "old" << kOld + QLatin1Char('/') << false
                                                                     << true;
    QTest::newRow("waits kept for another folder stay as they are") << "other" << "missing" << kOld << false << true;
    QTest::newRow("no journals: none is made") << "missing" << "missing" << kOld << false << true;
    QTest::newRow("journals that cannot be read stay as they are") << "unreadable" << "unreadable" << kOld << false
                                                                  << true;
    QTest::newRow("journals that cannot be written: false, as they were") << "old" << "old" << kOld << true << false;
}

void TestSyncJournals::carry()
{
    QFETCH(QString, waits);
    QFETCH(QString, emptied);
    QFETCH(QString, from);
    QFETCH(bool, readOnly);
    QFETCH(bool, carried);

    static int rows = 0;
    const QString data = TestEnvironment::instance()->makeFolder(QStringLiteral("data-%1").arg(++rows));
    const QString waitsJournal = SyncJournals::driveWaitsFile(data, kDiskId);
    const QString emptiedJournal = SyncJournals::emptiedFilesFile(data, kDiskId);
    const QByteArray garbage = "{\"syncFolder\":\"" + kOld.toUtf8() + "\",\"wai";
    if (waits == QLatin1String("old"))
        QVERIFY(writeFile(waitsJournal, waitsFor(kOld)));
    else if (waits == QLatin1String("other"))
        QVERIFY(writeFile(waitsJournal, waitsFor(QStringLiteral("/home/user/other/Sync"))));
    else if (waits == QLatin1String("unreadable"))
        QVERIFY(writeFile(waitsJournal, garbage));
    if (emptied == QLatin1String("old"))
        QVERIFY(keepEmptied(emptiedJournal));
    else if (emptied == QLatin1String("unreadable"))
        QVERIFY(writeFile(emptiedJournal, garbage));
    const QByteArray waitsBefore = readFile(waitsJournal);
    const QByteArray emptiedBefore = readFile(emptiedJournal);
    if (readOnly) {
        if (!ownNamespace)
            QSKIP("no mount namespace of the test's own here");
        if (::mount(QFile::encodeName(data).constData(), QFile::encodeName(data).constData(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, QFile::encodeName(data).constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            QSKIP("no read-only bind mount here");
    }

    LogCapture log;
    QCOMPARE(SyncJournals::carry(data, kDiskId, from, kNew), carried);
    if (readOnly)
        QVERIFY(::umount2(QFile::encodeName(data).constData(), MNT_DETACH) == 0);

    if (carried && waits == QLatin1String("old"))
        QVERIFY2(waitHeldAtNewPlace(waitsJournal), "the file waiting for the stick is not held at the new place");
    else
        QVERIFY2(readFile(waitsJournal) == waitsBefore, "the drive waits' journal changed");
    if (carried && emptied == QLatin1String("old")) {
        const QString wrong = emptiedWrong(emptiedJournal, kNew + QStringLiteral("/NAS/a.txt"));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    } else {
        QVERIFY2(readFile(emptiedJournal) == emptiedBefore, "the emptied files' journal changed");
    }
    QCOMPARE(QFile::exists(waitsJournal), waits != QLatin1String("missing"));
    QCOMPARE(QFile::exists(emptiedJournal), emptied != QLatin1String("missing"));
    if (waits == QLatin1String("unreadable"))
        QVERIFY2(!log.linesContaining(waitsJournal).isEmpty(), "no warning names the journal that cannot be read");
    if (emptied == QLatin1String("unreadable"))
        QVERIFY2(!log.linesContaining(emptiedJournal).isEmpty(), "no warning names the journal that cannot be read");
    if (readOnly)
        QVERIFY2(!log.linesContaining(waitsJournal).isEmpty(), "no warning names the journal that could not be written");
    // Nothing beside them: a write that failed leaves no half journal.
    QStringList others = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    others.removeAll(QFileInfo(waitsJournal).fileName());
    others.removeAll(QFileInfo(emptiedJournal).fileName());
    QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
}

void TestSyncJournals::folderMovedWhileAStickIsAway_data()
{
    // how: the stick ejected (the file on it), or pulled with the moved
    // name lost (the file comes back from the cloud).
    QTest::addColumn<QString>("how");
    QTest::newRow("ejected") << "ejected";
    QTest::newRow("pulled") << "pulled";
}

// A file moved onto a stick that left before the next pass waits for it;
// meanwhile the user moves the sync folder in the settings. The passes at
// the new place still hold the file: nothing is deleted on the server, and
// once the stick is mounted at the new place the file is settled as the
// same item.
void TestSyncJournals::folderMovedWhileAStickIsAway()
{
    QFETCH(QString, how);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the sync folder moved while a stick is away", 180);
    const QString tree = QStringLiteral("top.txt=t; src/a.txt=a, moved onto the stick; NAS/dst/keep.txt=k on the stick");
    const QString failure = syncedOnce(bench, tree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    const ServerFiles before = serverFiles(bench, tree);

    QVERIFY(moveAcrossDrives(bench.localPath(QStringLiteral("src/a.txt")), bench.localPath(QStringLiteral("NAS/dst/a.txt"))));
    QVERIFY(stick.leave(how));
    bench.engine().sync(false, true, true);

    // Moved as the settings move it, the client's passes stopped meanwhile.
    bench.newEngine();
    const QString moved = bench.root() + QStringLiteral("-moved");
    QVERIFY(QDir().rename(bench.root(), moved));
    QVERIFY(SyncDatabase::instance()->setDiskUserPath(bench.diskId(), moved));
    QVERIFY(RegisteredFolder::recordMoved(bench.root(), moved));
    QVERIFY(SyncJournals::carry(appDataPath(), bench.diskId(), bench.root(), moved));

    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    for (int pass = 1; pass <= 2; ++pass) {
        engine.sync(false, true, true);
        const QString context = QStringLiteral("away, pass %1 at the new place (%2): ").arg(pass).arg(passText(engine));
        const QString lost = lostOnServer(bench, before);
        QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    }

    stick.disk.folder = moved + QStringLiteral("/NAS");
    QVERIFY(stick.mountAgain());
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    const QString lost = lostOnServer(bench, before);
    QVERIFY2(lost.isEmpty(), qPrintable(context + QStringLiteral("lost on the server: ") + lost));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    const QString place = how == QLatin1String("ejected") ? QStringLiteral("/NAS/dst/a.txt") : QStringLiteral("/src/a.txt");
    QCOMPARE(bench.api().pathOf(before.ids.value(QStringLiteral("src/a.txt"))), place);
    QVERIFY2(QFile::exists(moved + place), "the file is not at its place in the moved folder");
}

TAVO_TEST_MAIN(TestSyncJournals)
#include "tst_syncjournals.moc"
