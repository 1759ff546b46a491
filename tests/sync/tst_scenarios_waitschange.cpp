#include "support/innerdrive.h"
#include "support/mounteddisk.h"
#include "support/stickfixture.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/mount.h>

// A file the user moved onto a stick (ext4 at NAS inside the sync folder)
// waits for it while the stick is away; meanwhile it changes elsewhere: the
// other device renames it or the folder on the stick it went into, or the
// user edits it on the stick at another computer. Once the stick is back,
// everyone's change stands and the file is there once, as the same item:
// nothing comes back to where the user took it from.
class TestScenariosWaitsChange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void otherDeviceChangesWhileAway_data();
    void otherDeviceChangesWhileAway();
    void editedOnTheStickWhileAway_data();
    void editedOnTheStickWhileAway();

private:
    bool ownNamespace = false;
};

namespace {

const QString kFile = QStringLiteral("src/a.txt");
const QString kFileThere = QStringLiteral("NAS/dst/a.txt");
const QByteArray kContent = "a, moved onto the stick";

// Every file's content is its own.
QString syncedTree()
{
    return QStringLiteral("top.txt=t; src/a.txt=a, moved onto the stick; src/s.txt=s stays; other/o.txt=o; "
                          "NAS/dst/keep.txt=k on the stick");
}

// The stick, ejected here, is written at another computer (mounted at a
// folder outside the sync folder) and comes back to its place.
bool writtenElsewhere(Stick &stick, const QString &pathOnStick, const QByteArray &content)
{
    const QString elsewhere = TestEnvironment::instance()->makeFolder(QStringLiteral("another-computer"));
    if (!stick.disk.disk->mount(stick.disk.device, elsewhere, stick.disk.options))
        return false;
    const bool written = saveFile(elsewhere + QLatin1Char('/') + pathOnStick, content, true);
    return ::umount2(QFile::encodeName(elsewhere).constData(), 0) == 0 && written;
}

} // namespace

void TestScenariosWaitsChange::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosWaitsChange::otherDeviceChangesWhileAway_data()
{
    // change: what the other device does while the stick is away; full:
    // the passes walk the server tree, else they replay the history;
    // movedAs: the name the user gives the file on the stick; restart: the
    // client starts again before the stick is back; there: where the file
    // ends; folder: the folder the other device renamed or moved ("from
    // to"), where the stick's other files end as well.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("movedAs");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("there");
    QTest::addColumn<QString>("folder");
    const struct
    {
        const char *name;
        const char *change;
        const char *movedAs;
        bool restart;
        const char *there;
        const char *folder;
    } cases[] = {
        {"file renamed", "file renamed", "a.txt", false, "NAS/dst/b.txt", ""},
        {"file renamed, a restart", "file renamed", "a.txt", true, "NAS/dst/b.txt", ""},
        // Both renamed it: the user's name, the later one here, stands.
        {"file renamed, and by the user", "file renamed", "c.txt", false, "NAS/dst/c.txt", ""},
        {"folder renamed", "folder renamed", "a.txt", false, "NAS/archive/a.txt", "NAS/dst NAS/archive"},
        {"folder moved", "folder moved", "a.txt", false, "NAS/box/dst/a.txt", "NAS/dst NAS/box/dst"},
        // Mounted at the new place of its folder, where its record went.
        {"stick's folder renamed", "stick's folder renamed", "a.txt", false, "archive/dst/a.txt", "NAS archive"},
        // Controls.
        {"file edited", "file edited", "a.txt", false, "NAS/dst/a.txt", ""},
        {"moved and renamed by the user", "", "c.txt", false, "NAS/dst/c.txt", ""},
    };
    for (const auto &row : cases) {
        for (const bool full : {false, true})
            QTest::addRow("%s (%s)", row.name, full ? "full walk" : "history")
                << QString::fromLatin1(row.change) << full << QString::fromLatin1(row.movedAs) << row.restart
                << QString::fromLatin1(row.there) << QString::fromLatin1(row.folder);
    }
}

// The user moves the file into a folder on the stick and ejects it before
// the next pass; the other device renames the file, or renames or moves
// that folder, or edits the file. Back, the item is on the stick under the
// other device's name or in its folder, once, with its id.
void TestScenariosWaitsChange::otherDeviceChangesWhileAway()
{
    QFETCH(QString, change);
    QFETCH(bool, full);
    QFETCH(QString, movedAs);
    QFETCH(bool, restart);
    QFETCH(QString, there);
    QFETCH(QString, folder);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("the other device changes what waits for a stick", 180);
    QString tree = syncedTree();
    if (change == QLatin1String("folder moved"))
        tree += QStringLiteral("; NAS/box/");
    const QString failure = syncedOnce(bench, tree);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QLatin1Char('/') + kFile);
    const QString folderFrom = folder.section(QLatin1Char(' '), 0, 0);
    const QString folderTo = folder.section(QLatin1Char(' '), 1);
    const QString folderId = folder.isEmpty() ? QString() : api.idOfPath(QLatin1Char('/') + folderFrom);

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(QStringLiteral("NAS/dst/") + movedAs)));
    QVERIFY(stick.leave(QStringLiteral("ejected")));
    bench.engine().sync(false, true, true);
    bench.engine().historyCatchUpWaitMs = 0;

    QByteArray content = kContent;
    if (change == QLatin1String("file renamed")) {
        QVERIFY(api.renameItem(id, QStringLiteral("b.txt")));
    } else if (change == QLatin1String("folder moved")) {
        QVERIFY(api.moveItem(folderId, api.idOfPath(QLatin1Char('/') + folderTo.section(QLatin1Char('/'), 0, -2))));
    } else if (!folder.isEmpty()) {
        QVERIFY(api.renameItem(folderId, folderTo.section(QLatin1Char('/'), -1)));
    } else if (change == QLatin1String("file edited")) {
        content = "a, edited on the other device";
        QVERIFY(api.changeFile(id, content));
    }
    for (int pass = 1; pass <= 2; ++pass) {
        bench.engine().sync(full, true, true);
        const QString context = QStringLiteral("away, pass %1 (%2): ").arg(pass).arg(passText(bench.engine()));
        QVERIFY2(api.hasItem(id), qPrintable(context + "deleted on the server"));
        QVERIFY2(!QFile::exists(bench.localPath(kFile)), qPrintable(context + "fetched while the stick is away"));
    }
    if (restart) {
        bench.newEngine();
        QVERIFY(bench.initEngine());
        bench.engine().historyCatchUpWaitMs = 0;
    }
    SyncManager &engine = bench.engine();

    // The stick is mounted where its folder is now.
    if (folderFrom == QLatin1String("NAS")) {
        stick.disk.folder = bench.localPath(folderTo);
        QVERIFY(QDir().mkpath(stick.disk.folder));
    }
    QVERIFY(stick.mountAgain());
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    const QString twice = heldTwiceOnServer(bench);
    QVERIFY2(twice.isEmpty(), qPrintable(context + QStringLiteral("twice on the server: ") + twice));
    QCOMPARE(api.pathOf(id), QLatin1Char('/') + there);
    QString expected = movedIn(tree, kFile, there);
    expected.replace(QString::fromUtf8(kContent), QString::fromUtf8(content));
    if (!folder.isEmpty())
        expected = movedIn(expected, folderFrom, folderTo);
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
}

void TestScenariosWaitsChange::editedOnTheStickWhileAway_data()
{
    // edit: what the user writes into the file on the stick at another
    // computer (nothing: the control); also: what else happens while the
    // stick is away; taken: the file on the stick is the item; full: the
    // passes once the stick is back walk the server tree.
    QTest::addColumn<QByteArray>("edit");
    QTest::addColumn<QString>("also");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("full");
    const QByteArray longer = QByteArray(kContent) + ", and edited on it at another computer";
    const struct
    {
        const char *name;
        QByteArray edit;
        const char *also;
        bool taken;
    } cases[] = {
        {"longer", longer, "", true},
        {"same size", QByteArray("A, MOVED ONTO THE STICK"), "", true},
        // Controls: nothing edited; both edits kept where the other device
        // edited it too; a second file of its name on the stick could be
        // either.
        {"not edited", QByteArray(), "", true},
        {"edited by the other device too", longer, "other device edits", false},
        {"a second file of its name on the stick", longer, "second file", false},
    };
    for (const auto &row : cases) {
        for (const bool full : {false, true})
            QTest::addRow("%s (%s)", row.name, full ? "full walk" : "history")
                << row.edit << QString::fromLatin1(row.also) << row.taken << full;
    }
}

// The user moves the file onto the stick, takes the stick to another
// computer and edits the file there. Back, the file is the same item,
// moved and then changed: the item's id carries the new bytes, and the old
// version does not come back to where the user took it from. Where it is
// not known to be that file, both are kept: the item comes back, the
// stick's file goes up as new.
void TestScenariosWaitsChange::editedOnTheStickWhileAway()
{
    QFETCH(QByteArray, edit);
    QFETCH(QString, also);
    QFETCH(bool, taken);
    QFETCH(bool, full);
    if (!ownNamespace)
        QSKIP("no mount namespace here");

    SyncBench bench;
    Stick stick;
    const QString why = stick.mount(bench);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    Watchdog watchdog("a file edited on the stick while it was away", 180);
    const QString failure = syncedOnce(bench, syncedTree());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(stick.flush());
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QLatin1Char('/') + kFile);

    QVERIFY(moveAcrossDrives(bench.localPath(kFile), bench.localPath(kFileThere)));
    QVERIFY(stick.leave(QStringLiteral("ejected")));
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.sync(false, true, true);
    if (!edit.isEmpty())
        QVERIFY(writtenElsewhere(stick, QStringLiteral("dst/a.txt"), edit));
    const QByteArray second = "a second a.txt";
    if (also == QLatin1String("second file"))
        QVERIFY(writtenElsewhere(stick, QStringLiteral("more/a.txt"), second));
    QByteArray serverContent = kContent;
    if (also == QLatin1String("other device edits")) {
        serverContent = "a, edited on the other device";
        QVERIFY(api.changeFile(id, serverContent));
    }
    engine.sync(false, true, true);

    QVERIFY(stick.mountAgain());
    QVERIFY2(SyncBench::converge(engine, full) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString context = QStringLiteral("back (%1): ").arg(passText(engine));
    const QByteArray content = edit.isEmpty() ? kContent : edit;
    QString expected = syncedTree();
    if (taken) {
        QVERIFY2(!QFile::exists(bench.localPath(kFile)), qPrintable(context + "the old version came back"));
        QCOMPARE(api.pathOf(id), QLatin1Char('/') + kFileThere);
        QCOMPARE(bench.serverContent(kFileThere), content);
        expected = movedIn(expected, kFile, kFileThere);
        expected.replace(QString::fromUtf8(kContent), QString::fromUtf8(content));
    } else {
        QCOMPARE(api.pathOf(id), QLatin1Char('/') + kFile);
        expected.replace(QString::fromUtf8(kContent), QString::fromUtf8(serverContent));
        expected += QStringLiteral("; NAS/dst/a.txt=") + QString::fromUtf8(content);
    }
    if (also == QLatin1String("second file"))
        expected += QStringLiteral("; NAS/more/a.txt=") + QString::fromUtf8(second);
    QVERIFY2(bench.inSync(expected), qPrintable(context + bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosWaitsChange)
#include "tst_scenarios_waitschange.moc"
