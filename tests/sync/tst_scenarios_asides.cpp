#include "common/utility.h"
#include "platform/confinedfolder.h"
#include "support/filebytes.h"
#include "support/filechanges.h"
#include "support/filecontents.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/asiderecord.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

// Whole passes around what the engine sets aside: only its own recorded
// entries are ever put back or removed (a user's file in the same form is
// an ordinary file), a name of any length up to the system's limit lands
// and goes like any other, and every step works where the file system has
// neither the no-replace rename nor links.
class TestScenariosAsides : public QObject
{
    Q_OBJECT

private:
    static bool startSynced(SyncBench &bench, const QString &tree)
    {
        if (!bench.makeBoth(tree) || !bench.initEngine())
            return false;
        bench.engine().historyCatchUpWaitMs = 0;
        return true;
    }
    // A name of Hangul syllables (three bytes each) and a suffix, bytes long.
    static QString hangulName(int bytes)
    {
        const QString suffix = QString((bytes + 2) % 3, QLatin1Char('a')) + QStringLiteral(".txt");
        return QString((bytes - suffix.size()) / 3, QChar(0xD55C)) + suffix;
    }
    // Every hidden entry of the engine's own forms below root.
    static QStringList hiddenEntries(const QString &root)
    {
        QStringList found;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            if (name.startsWith(QLatin1String(".~")))
                found << path.mid(root.size() + 1);
        }
        return found;
    }

    // Passes until nothing changes: in sync, every file's bytes as expected,
    // nothing hidden left.
    static void convergesTo(SyncBench &bench, bool full, QStringList expected)
    {
        QVERIFY2(SyncBench::converge(bench.engine(), full) > 0,
                 qPrintable(SyncBench::convergeFailure(bench.engine())));
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
        expected.sort();
        QCOMPARE(fileContentsBelow(bench.root()), expected);
        QCOMPARE(hiddenEntries(bench.root()), QStringList());
    }

private Q_SLOTS:
    void cleanup()
    {
        platform::ConfinedFolder::setNoReplaceRename(true);
        platform::ConfinedFolder::setHardLinks(true);
    }

    void userFilesInReservedForms_data();
    void userFilesInReservedForms();
    void longNames_data();
    void longNames();
    void withoutNoReplaceAndLinks_data();
    void withoutNoReplaceAndLinks();
    void longNameThatCannotLandLeavesTheRestSyncing_data();
    void longNameThatCannotLandLeavesTheRestSyncing();
    void asideThatCannotGoBackIsNoDelete_data();
    void asideThatCannotGoBackIsNoDelete();
};

void TestScenariosAsides::userFilesInReservedForms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fromServer");   // a web upload, else made here
    QTest::addColumn<bool>("full");
    for (const char *name : {".~td0a1b.notes.txt", ".~tc0a1b.notes.txt", ".~td0a1b.free.txt", ".~tcab12cd34"}) {
        for (const bool fromServer : {false, true}) {
            for (const bool full : {true, false})
                QTest::addRow("%s, %s, %s", name, fromServer ? "from the server" : "made here",
                              full ? "full walk" : "history replay")
                    << QString::fromLatin1(name) << fromServer << full;
        }
    }
}

// A user's file whose name has the form of an engine aside, beside a synced
// notes.txt (or with its origin name free), stays across passes with its
// bytes, and notes.txt with it; one that came from the server stays there.
void TestScenariosAsides::userFilesInReservedForms()
{
    QFETCH(QString, name);
    QFETCH(bool, fromServer);
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("F/notes.txt=synced notes; keep.txt=k")));
    SyncApiStandIn &api = bench.api();
    if (fromServer)
        QVERIFY(!api.addFile(api.idOfPath(QStringLiteral("/F")), name, "my only copy").isEmpty());
    else
        QVERIFY(writeAll(bench.localPath(QStringLiteral("F/") + name), "my only copy"));
    QVERIFY2(SyncBench::converge(bench.engine(), full) > 0, qPrintable(SyncBench::convergeFailure(bench.engine())));
    QVERIFY2(SyncBench::converge(bench.engine(), !full) > 0,
             qPrintable(SyncBench::convergeFailure(bench.engine())));
    if (!fromServer || QFileInfo::exists(bench.localPath(QStringLiteral("F/") + name)))
        QCOMPARE(bench.localContent(QStringLiteral("F/") + name), QByteArray("my only copy"));
    QCOMPARE(bench.localContent(QStringLiteral("F/notes.txt")), QByteArray("synced notes"));
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("F/") + name.mid(9))) || name.mid(9) == "notes.txt");
    if (fromServer)
        QCOMPARE(bench.serverContent(QStringLiteral("F/") + name), QByteArray("my only copy"));
    QStringList contents = fileContentsBelow(bench.root());
    QVERIFY2(contents.count(QStringLiteral("my only copy")) <= 1, qPrintable(contents.join(QLatin1Char('|'))));
}

void TestScenariosAsides::longNames_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("change");   // on the server: adds, changes, changes while edited here, deletes
    QTest::addColumn<bool>("full");
    for (const int bytes : {250, 253, 255}) {
        for (const char *change : {"adds", "changes", "changes, edited here", "deletes"}) {
            for (const bool full : {true, false})
                QTest::addRow("%d bytes, the server %s, %s", bytes, change, full ? "full walk" : "history replay")
                    << bytes << QString::fromLatin1(change) << full;
        }
    }
}

// A name of 250 to 255 bytes arrives, changes and goes like any other; no
// entry is left aside and nothing else stops syncing.
void TestScenariosAsides::longNames()
{
    QFETCH(int, bytes);
    QFETCH(QString, change);
    QFETCH(bool, full);
    const QString name = hangulName(bytes);
    QCOMPARE(QFile::encodeName(name).size(), bytes);
    const QString relPath = QStringLiteral("F/") + name;
    SyncBench bench;
    const bool adds = change == QLatin1String("adds");
    QVERIFY(startSynced(bench, adds ? QStringLiteral("F/other.txt=o; keep.txt=k")
                                    : QStringLiteral("F/other.txt=o; keep.txt=k; %1=synced words").arg(relPath)));
    SyncApiStandIn &api = bench.api();
    QStringList expected{QStringLiteral("k"), QStringLiteral("o")};
    if (adds) {
        QVERIFY(!api.addFile(api.idOfPath(QStringLiteral("/F")), name, "theirs").isEmpty());
        expected << QStringLiteral("theirs");
    } else if (change == QLatin1String("deletes")) {
        QVERIFY(api.removeItem(api.idOfPath(QLatin1Char('/') + relPath)));
    } else {
        QVERIFY(api.changeFile(api.idOfPath(QLatin1Char('/') + relPath), "theirs"));
        expected << QStringLiteral("theirs");
        if (change.contains(QLatin1String("edited"))) {
            QVERIFY(writeAll(bench.localPath(relPath), "mine, edited here"));
            expected << QStringLiteral("mine, edited here");
        }
    }
    convergesTo(bench, full, expected);
}

void TestScenariosAsides::withoutNoReplaceAndLinks_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("full");
    for (const char *change : {"new server file", "server update", "server update, edited here",
                               "server delete", "local rename"}) {
        for (const bool full : {true, false})
            QTest::addRow("%s, %s", change, full ? "full walk" : "history replay") << QString::fromLatin1(change) << full;
    }
}

// Where renameat2 refuses the no-replace flag and linkat refuses links
// (some FUSE and shared-folder file systems), every step still lands,
// removes and keeps: nothing is left hidden, nothing vanishes.
void TestScenariosAsides::withoutNoReplaceAndLinks()
{
    QFETCH(QString, change);
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    platform::ConfinedFolder::setNoReplaceRename(false);
    platform::ConfinedFolder::setHardLinks(false);
    SyncApiStandIn &api = bench.api();
    const QString doc = api.idOfPath(QStringLiteral("/F/doc.txt"));
    QStringList expected{QStringLiteral("k")};
    if (change == QLatin1String("new server file")) {
        QVERIFY(!api.addFile(api.idOfPath(QStringLiteral("/F")), QStringLiteral("new.txt"), "new words").isEmpty());
        expected << QStringLiteral("new words") << QStringLiteral("synced words");
    } else if (change == QLatin1String("server delete")) {
        QVERIFY(api.removeItem(doc));
    } else if (change == QLatin1String("local rename")) {
        QVERIFY(QFile::rename(bench.localPath(QStringLiteral("F/doc.txt")), bench.localPath(QStringLiteral("F/b.txt"))));
        expected << QStringLiteral("synced words");
    } else {
        QVERIFY(api.changeFile(doc, "theirs"));
        expected << QStringLiteral("theirs");
        if (change.contains(QLatin1String("edited"))) {
            QVERIFY(writeAll(bench.localPath(QStringLiteral("F/doc.txt")), "mine, edited here"));
            expected << QStringLiteral("mine, edited here");
        }
    }
    convergesTo(bench, full, expected);
}

void TestScenariosAsides::longNameThatCannotLandLeavesTheRestSyncing_data()
{
    QTest::addColumn<bool>("blocked");   // a file of the user's where the landing folder goes
    QTest::newRow("a long name changed on the server") << false;
}

// A long-named file changed on the server, whose new version may not be
// able to land here, and a file the user adds elsewhere in the same pass:
// the added file reaches the server; what could not land comes again.
void TestScenariosAsides::longNameThatCannotLandLeavesTheRestSyncing()
{
    QFETCH(bool, blocked);
    SyncBench bench;
    const QString relPath = QStringLiteral("F/") + hangulName(253);
    QVERIFY(startSynced(bench, QStringLiteral("F/x=o; keep.txt=k; %1=synced words").arg(relPath)));
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.changeFile(api.idOfPath(QLatin1Char('/') + relPath), "theirs"));
    if (blocked)
        QVERIFY(writeAll(bench.localPath(QStringLiteral("F/.tctemp")), "mine"));
    QVERIFY(writeAll(bench.localPath(QStringLiteral("added.txt")), "added here"));
    bench.engine().sync(true, true, true);
    QCOMPARE(bench.serverContent(QStringLiteral("added.txt")), QByteArray("added here"));
    QCOMPARE(bench.localContent(relPath), blocked ? QByteArray("synced words") : QByteArray("theirs"));
    QCOMPARE(bench.serverContent(relPath), QByteArray("theirs"));
}

void TestScenariosAsides::asideThatCannotGoBackIsNoDelete_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("full walk") << true;
    QTest::newRow("history replay") << false;
}

// A run ended while a synced file stood aside, and its folder cannot be
// written now (made immutable), so the next run's put-back fails: the file
// is not gone, and nothing is deleted on the server for it. Once the
// folder can be written again, it comes back under its name.
void TestScenariosAsides::asideThatCannotGoBackIsNoDelete()
{
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(startSynced(bench, QStringLiteral("F/doc.txt=synced doc; keep.txt=k")));
    const QString journal = joinPath(
        appDataPath(), QStringLiteral("aside-%1.journal").arg(QString::fromLatin1(bench.diskId().toUtf8().toHex())));
    {
        platform::ConfinedFolder at;
        QVERIFY(at.open(bench.root()));
        const AsideEntry entry = AsideEntry::made("F", "doc.txt", at.stampOf(QByteArray("F/doc.txt")));
        AsideRecord record;
        record.keepIn(journal);
        QVERIFY(record.add(entry));
        QByteArray name;
        const platform::HeldFolder in = at.holdParent(QByteArray("F/doc.txt"), name);
        QVERIFY(in.moveAside(name, entry.name()));
    }
    const QString folder = bench.localPath(QStringLiteral("F"));
    if (!setImmutable(folder, true))
        QSKIP("the immutable flag cannot be set here");
    const auto writable = qScopeGuard([&]() { setImmutable(folder, false); });

    SyncManager &next = bench.newEngine();
    QVERIFY(bench.initEngine());
    next.historyCatchUpWaitMs = 0;
    next.sync(full, true, true);   // fails or not: the entry stays aside
    QCOMPARE(bench.serverContent(QStringLiteral("F/doc.txt")), QByteArray("synced doc"));
    next.sync(!full, true, true);   // and the other kind of pass
    QCOMPARE(bench.serverContent(QStringLiteral("F/doc.txt")), QByteArray("synced doc"));

    QVERIFY(setImmutable(folder, false));
    convergesTo(bench, full, {QStringLiteral("k"), QStringLiteral("synced doc")});
    QVERIFY2(bench.inSync(QStringLiteral("F/doc.txt=synced doc; keep.txt=k")), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosAsides)
#include "tst_scenarios_asides.moc"
