#include "support/canaryfolder.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <optional>

// The sync folder moved away while a pass runs, an empty folder made in its
// place: the pass goes on in the folder it holds (the moved one), and every
// decision it takes looks there, never at what now stands at the path. A
// file the pass has just sent is never taken for a conflict with itself,
// nothing is sent twice, and once the folder is back the server holds
// exactly the user's files. One table row for each look a decision rests
// on, where the empty folder at the path would have told otherwise.
class TestScenariosMovedAway : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void movedDuringFirstUpload_data();
    void movedDuringFirstUpload();
    void decidedInTheHeldFolder_data();
    void decidedInTheHeldFolder();
    void folderKeptUnderItsWholeName_data();
    void folderKeptUnderItsWholeName();
};

namespace {

constexpr int kFiles = 300;

// kFiles new files, each with its own content: a few at the top, the rest
// in ten new folders (the catch-up walks each folder the pass made on the
// server, and looks at every file it has just sent there).
QString firstUploadTree()
{
    QStringList entries;
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = i % 30 == 0 ? QString() : QStringLiteral("d%1/").arg(i % 10);
        entries.append(QStringLiteral("%1f%2.txt=file %2").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
    }
    return entries.join(QLatin1String("; "));
}

// Every conflict copy below folder: none of the user's names holds "(".
QStringList conflictCopies(const QStringList &tree)
{
    QStringList copies;
    for (const QString &line : tree) {
        if (line.contains(QLatin1Char('(')))
            copies.append(line);
    }
    return copies;
}

// The lines of tree that expected lacks, and those it lacks of expected.
QString treeDifference(const QStringList &expected, const QStringList &tree)
{
    QStringList lines;
    for (const QString &line : tree) {
        if (!expected.contains(line))
            lines.append(QStringLiteral("+ ") + line);
    }
    for (const QString &line : expected) {
        if (!tree.contains(line))
            lines.append(QStringLiteral("- ") + line);
    }
    return lines.mid(0, 20).join(QLatin1Char('\n'));
}

// The bench's sync folder moved away ("<root>.moved") and an empty folder
// made at its path, at a request the stand-in receives (it acts before it
// answers, while the engine waits for the answer); put back at the end.
class FolderMovedAway
{
public:
    explicit FolderMovedAway(SyncBench &bench)
        : bench(bench), root(bench.root()), moved(bench.root() + QStringLiteral(".moved"))
    {
    }
    ~FolderMovedAway() { putBack(); }
    FolderMovedAway(const FolderMovedAway &) = delete;
    FolderMovedAway &operator=(const FolderMovedAway &) = delete;

    // At the count-th request (from 1) whose path starts with prefix.
    void atRequest(const QString &prefix, int count)
    {
        bench.api().intercept("*", prefix + QLatin1Char('*'), [this, count](const StandInRequest &) {
            if (++seen == count)
                acted = QDir().rename(root, moved) && QDir().mkdir(root);
            return std::optional<StandInReply>();
        }, -1);
    }
    // One pass of the bench's engine, the folder moved at its first
    // request; false when it was not moved.
    bool passMovedAtStart(bool full)
    {
        SyncManager &engine = bench.engine();
        engine.historyCatchUpWaitMs = 0;
        atRequest(QString(), 1);
        Watchdog watchdog("a pass over a sync folder moved away", 120);
        engine.sync(full, true, true);
        return movedAway();
    }
    // The folder back at its path, the empty one gone.
    bool putBack()
    {
        bench.api().clearFailures();
        if (!QFileInfo::exists(moved))
            return true;
        return QDir(root).removeRecursively() && QDir().rename(moved, root);
    }
    bool movedAway() const { return acted; }
    // Nothing written at the path while the folder was away.
    bool pathUntouched() const { return QDir(root).isEmpty(); }

    SyncBench &bench;
    const QString root;
    const QString moved;

private:
    std::atomic_int seen{0};
    std::atomic_bool acted{false};
};

} // namespace

void TestScenariosMovedAway::movedDuringFirstUpload_data()
{
    // atUpload: the upload request at which the user moves the folder away
    // (0: the pass's first request of all, before any upload); the stand-in
    // acts on it before it answers, while the engine waits for the answer.
    // full: the pass walks the server tree as well.
    QTest::addColumn<int>("atUpload");
    QTest::addColumn<bool>("full");
    QTest::newRow("at the pass's start") << 0 << false;
    QTest::newRow("at the pass's start, full walk") << 0 << true;
    QTest::newRow("after a third of the uploads") << kFiles / 3 << false;
    QTest::newRow("after a third of the uploads, full walk") << kFiles / 3 << true;
}

void TestScenariosMovedAway::movedDuringFirstUpload()
{
    QFETCH(int, atUpload);
    QFETCH(bool, full);

    SyncBench bench;
    FolderMovedAway folder(bench);
    const QString tree = firstUploadTree();
    QVERIFY(bench.makeLocal(tree));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    const QStringList expected = SyncBench::describedTree(tree);

    if (atUpload == 0)
        folder.atRequest(QString(), 1);
    else
        folder.atRequest(QStringLiteral("/file/u/"), atUpload);

    Watchdog watchdog("a first upload with the sync folder moved away", 300);
    engine.sync(full, true, true);
    QVERIFY2(folder.movedAway(), "the folder was not moved during the pass");
    const QString first = QStringLiteral("pass 1 (code %1 %2): ").arg(engine.result.code).arg(engine.result.message);
    QStringList copies = conflictCopies(SyncBench::localTreeOf(folder.moved)) + conflictCopies(bench.serverTree());
    QVERIFY2(copies.isEmpty(), qPrintable(first + QStringLiteral("conflict copies: ") + copies.mid(0, 10).join(QLatin1String(", "))));
    QVERIFY2(folder.pathUntouched(), qPrintable(first + QStringLiteral("the folder at the path was written to")));
    // What reached the server is the user's files, each once, and each row
    // records the bytes that were sent.
    for (const QString &line : bench.serverTree())
        QVERIFY2(expected.contains(line), qPrintable(first + QStringLiteral("not the user's: ") + line));
    for (const QString &line : bench.databaseTree())
        QVERIFY2(expected.contains(line), qPrintable(first + QStringLiteral("a row not as sent: ") + line));

    QVERIFY(folder.putBack());
    QVERIFY2(SyncBench::converge(engine, full) >= 1, qPrintable(SyncBench::convergeFailure(engine)));
    const QString difference = treeDifference(expected, bench.serverTree());
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("the server after the folder came back:\n") + difference));
    copies = conflictCopies(bench.localTree());
    QVERIFY2(copies.isEmpty(), qPrintable(QStringLiteral("conflict copies: ") + copies.join(QLatin1String(", "))));
    QVERIFY2(bench.inSync(tree), qPrintable(bench.difference()));
}

void TestScenariosMovedAway::decidedInTheHeldFolder_data()
{
    // change: what differs from the synced "docs/a.txt=a; b.txt=b" as the
    // pass starts; server: the server's tree after the pass; file and
    // content: what the moved folder holds at file after it. full: the
    // pass walks the server tree, else it replays the history.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("full");

    const struct {
        const char *name;
        const char *change;
        const char *server;
        const char *file;
        const char *content;
    } kCases[] = {
        // Whether the local file holds the server's version.
        {"both sides made the same edit", "same edit", "docs/a.txt=a; b.txt=same on both", "b.txt", "same on both"},
        // The kind and size of what stands at the name, against its row.
        {"the server replaced a file by a new one of the same name", "replaced",
         "docs/a.txt=a; b.txt=a new b", "b.txt", "a new b"},
        // Whether the download landed.
        {"a server edit comes down", "server edit", "docs/a.txt=a; b.txt=b changed elsewhere", "b.txt",
         "b changed elsewhere"},
        // Whether a link is one the walks never send.
        {"a new link to a link", "chained link", "docs/a.txt=a; b.txt=b; l1.txt=a", "l2.txt", "a"},
    };
    for (const auto &row : kCases) {
        for (bool full : {false, true}) {
            QTest::addRow("%s (%s)", row.name, full ? "full walk" : "history")
                << QString::fromLatin1(row.change) << QString::fromLatin1(row.server)
                << QString::fromLatin1(row.file) << QByteArray(row.content) << full;
        }
    }
}

void TestScenariosMovedAway::decidedInTheHeldFolder()
{
    QFETCH(QString, change);
    QFETCH(QString, server);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, full);

    SyncBench bench;
    FolderMovedAway folder(bench);
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=a; b.txt=b")));
    SyncApiStandIn &api = bench.api();
    if (change == QLatin1String("same edit")) {
        QVERIFY(bench.makeLocal(QStringLiteral("b.txt=same on both")));
        QVERIFY(bench.makeServer(QStringLiteral("b.txt=same on both")));
    } else if (change == QLatin1String("replaced")) {
        QVERIFY(api.removeItem(api.idOfPath(QStringLiteral("/b.txt"))));
        QVERIFY(!api.addFile(api.rootId(), QStringLiteral("b.txt"), "a new b").isEmpty());
    } else if (change == QLatin1String("server edit")) {
        QVERIFY(bench.makeServer(QStringLiteral("b.txt=b changed elsewhere")));
    } else if (change == QLatin1String("chained link")) {
        QVERIFY(makeSymbolicLink(QStringLiteral("docs/a.txt"), bench.localPath(QStringLiteral("l1.txt"))));
        QVERIFY(makeSymbolicLink(QStringLiteral("l1.txt"), bench.localPath(QStringLiteral("l2.txt"))));
    }
    QVERIFY(bench.initEngine());
    QVERIFY2(folder.passMovedAtStart(full), "the folder was not moved at the pass's first request");
    const SyncManager &engine = bench.engine();
    const QString pass = QStringLiteral("code %1 %2: ").arg(engine.result.code).arg(engine.result.message);
    const QStringList copies = conflictCopies(SyncBench::localTreeOf(folder.moved)) + conflictCopies(bench.serverTree());
    QVERIFY2(copies.isEmpty(), qPrintable(pass + QStringLiteral("conflict copies: ") + copies.join(QLatin1String(", "))));
    const QString difference = treeDifference(SyncBench::describedTree(server), bench.serverTree());
    QVERIFY2(difference.isEmpty(), qPrintable(pass + QStringLiteral("the server:\n") + difference));
    QVERIFY2(folder.pathUntouched(), qPrintable(pass + QStringLiteral("the folder at the path was written to")));
    QFile held(folder.moved + QLatin1Char('/') + file);
    QVERIFY2(held.open(QIODevice::ReadOnly), qPrintable(pass + file + QStringLiteral(" is not in the moved folder")));
    QCOMPARE(held.readAll(), content);
    // The work was done in the held folder, but the folder is no longer at
    // its path: the pass says so, as a vanished folder, for the user to see.
    QVERIFY2(engine.result.code == int(SyncCode::ChooseDirection),
             qPrintable(pass + QStringLiteral("the pass did not report the folder gone from its path")));
}

void TestScenariosMovedAway::folderKeptUnderItsWholeName_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("history") << false;
    QTest::newRow("full walk") << true;
}

// A new local folder and a new server file of one name: the folder gives
// way under a conflict name built as a folder's (its name whole, the dots
// in it too), as the held folder shows its kind, while the path shows
// nothing.
void TestScenariosMovedAway::folderKeptUnderItsWholeName()
{
    QFETCH(bool, full);

    SyncBench bench;
    FolderMovedAway folder(bench);
    QVERIFY(bench.makeBoth(QStringLiteral("b.txt=b")));
    QVERIFY(bench.makeLocal(QStringLiteral("v1.0/notes.txt=mine")));
    QVERIFY(bench.makeServer(QStringLiteral("v1.0=theirs")));
    QVERIFY(bench.initEngine());
    QVERIFY2(folder.passMovedAtStart(full), "the folder was not moved at the pass's first request");
    const QStringList kept = QDir(folder.moved).entryList({QStringLiteral("v1*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY2(kept.size() == 1 && kept.first().startsWith(QLatin1String("v1.0(")) && kept.first().endsWith(QLatin1Char(')')),
             qPrintable(QStringLiteral("the folder was kept as: ") + kept.join(QLatin1String(", "))));
    QVERIFY(QFile::exists(folder.moved + QLatin1Char('/') + kept.first() + QStringLiteral("/notes.txt")));
    QVERIFY2(folder.pathUntouched(), "the folder at the path was written to");
}

TAVO_TEST_MAIN(TestScenariosMovedAway)
#include "tst_scenarios_movedaway.moc"
