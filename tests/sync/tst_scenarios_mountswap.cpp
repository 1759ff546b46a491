#include "store/registeredmounts.h"
#include "store/syncdatabase.h"
#include "support/innerdrive.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

// Two drives away; the user swaps their empty mount points A and B by
// renames, and the service refuses one of the renames that carry the swap
// to the server once (a 503, a dropped connection). Whatever the service
// holds after that pass, the rows and the drives' records say the same:
// nothing is deleted on the server, no folder is sent up as new, and the
// next passes carry the swap through.
class TestScenariosMountSwap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void swapWithARefusedRename_data();
    void swapWithARefusedRename();

private:
    bool ownNamespace = false;
};

namespace {

const QString kRename = QStringLiteral("/disk/api/0/folder/rename");

// The folder lines of a tree (SyncBench's lines).
QStringList foldersOf(const QStringList &tree)
{
    QStringList folders;
    for (const QString &line : tree) {
        if (line.endsWith(QLatin1Char('/')))
            folders.append(line);
    }
    return folders;
}

// Each drive's record against the row it follows: "<record's folder> <row's
// place>", for the records whose row is elsewhere.
QStringList recordsApartFromRows(SyncBench &bench)
{
    QStringList apart;
    for (const RegisteredMounts::Mount &mount : RegisteredMounts::recorded(bench.root())) {
        SyncItem row;
        const bool known = SyncDatabase::instance()->itemById(bench.diskId(), mount.folderId, true, row);
        const QString place = known ? row.fullPath.mid(1) : QStringLiteral("<no row>");
        if (place != mount.folder)
            apart.append(mount.folder + QLatin1Char(' ') + place);
    }
    return apart;
}

} // namespace

void TestScenariosMountSwap::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestScenariosMountSwap::swapWithARefusedRename_data()
{
    // refused: the folder (its place before the swap) whose rename to its
    // new name the service refuses once; how: a 503 or a connection dropped
    // before the answer; full: the passes walk the server tree, else they
    // replay the history; restart: the client restarts after that pass.
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("restart");
    for (const char *refused : {"A", "B"}) {
        for (const char *how : {"503", "dropped"}) {
            for (bool full : {false, true}) {
                QTest::addRow("%s's rename refused (%s, %s)", refused, how, full ? "full walk" : "history")
                    << "bind" << QString::fromLatin1(refused) << QString::fromLatin1(how) << full << false;
            }
        }
        QTest::addRow("%s's rename refused (503, history), a restart", refused)
            << "bind" << QString::fromLatin1(refused) << "503" << false << true;
    }
    QTest::newRow("loop drives, A's rename refused (503, history)") << "loop" << "A" << "503" << false << false;
}

void TestScenariosMountSwap::swapWithARefusedRename()
{
    QFETCH(QString, drive);
    QFETCH(QString, refused);
    QFETCH(QString, how);
    QFETCH(bool, full);
    QFETCH(bool, restart);

    SyncBench bench;
    Watchdog watchdog("passes after two mount points were swapped, a rename refused", 150);
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("A"))));
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("B"))));
    DriveAtNas first(bench, drive, QStringLiteral("A"));
    DriveAtNas second(bench, drive, QStringLiteral("B"));
    if (!first.failure.isEmpty() || !second.failure.isEmpty())
        QSKIP(qPrintable(first.failure + second.failure));
    const QString failure = syncedOnce(bench, QStringLiteral("A/a.txt=of the first; B/b.txt=of the second; top.txt=top"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    SyncApiStandIn &api = bench.api();
    const QString firstFile = api.idOfPath(QStringLiteral("/A/a.txt"));
    const QString secondFile = api.idOfPath(QStringLiteral("/B/b.txt"));
    const QString refusedId = api.idOfPath(QLatin1Char('/') + refused);
    QVERIFY(first.unmount() && second.unmount());
    bench.engine().sync(full, true, true);

    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("A")), bench.localPath(QStringLiteral("T"))));
    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("B")), bench.localPath(QStringLiteral("A"))));
    QVERIFY(QDir().rename(bench.localPath(QStringLiteral("T")), bench.localPath(QStringLiteral("B"))));
    // Only the rename to the folder's new name, not one to a name of the
    // engine's own on the way.
    const QString newName = refused == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A");
    auto spent = std::make_shared<std::atomic<int>>(0);
    // A dropped connection: no answer at all, the connection closed as soon
    // as the stand-in's thread is back in its loop (the drop waits for it).
    std::future<void> dropping;
    HttpStandIn *http = &bench.http();
    api.intercept(
        "*", kRename,
        [spent, newName, how, http, &dropping](const StandInRequest &request) -> std::optional<StandInReply> {
            const QString name = request.query.queryItemValue(QStringLiteral("foldername"), QUrl::FullyDecoded);
            if (name != newName || spent->fetch_add(1) != 0)
                return std::nullopt;
            if (how == QLatin1String("503"))
                return StandInReply::withStatus(503);
            dropping = std::async(std::launch::async, [http] { http->dropConnections(); });
            return StandInReply::stalled();
        },
        -1, refusedId);

    SyncManager *engine = &bench.engine();
    engine->sync(full, true, true);
    if (dropping.valid())
        dropping.wait();
    QString context = QStringLiteral("the pass with the refusal (%1): ").arg(passText(*engine));
    QVERIFY2(spent->load() >= 1, qPrintable(context + "the rename was never asked for"));
    QVERIFY2(!api.pathOf(firstFile).isEmpty() && !api.pathOf(secondFile).isEmpty(),
             qPrintable(context + QStringLiteral("a drive's file was deleted on the server:\n")
                        + bench.serverTree().join(QLatin1Char('\n'))));
    QCOMPARE(foldersOf(bench.databaseTree()), foldersOf(bench.serverTree()));
    QVERIFY2(recordsApartFromRows(bench).isEmpty(),
             qPrintable(context + QStringLiteral("records apart from their rows: ")
                        + recordsApartFromRows(bench).join(QStringLiteral(", "))));
    QCOMPARE(engine->result.code, int(SyncCode::AccessError));

    if (restart) {
        engine = &bench.newEngine();
        QVERIFY(bench.initEngine());
    }
    for (int pass = 1; pass <= 2; ++pass) {
        engine->sync(full, true, true);
        context = QStringLiteral("pass %1 after the refusal (%2): ").arg(pass).arg(passText(*engine));
        QVERIFY2(bench.serverContent(QStringLiteral("B/a.txt")) == "of the first"
                     && bench.serverContent(QStringLiteral("A/b.txt")) == "of the second"
                     && api.pathOf(firstFile) == QLatin1String("/B/a.txt")
                     && api.pathOf(secondFile) == QLatin1String("/A/b.txt"),
                 qPrintable(context + QStringLiteral("the folders were not swapped on the server:\n")
                            + bench.serverTree().join(QLatin1Char('\n'))));
        QCOMPARE(foldersOf(bench.serverTree()), (QStringList{QStringLiteral("/A/"), QStringLiteral("/B/")}));
        QCOMPARE(engine->result.code, int(SyncCode::AccessError));
    }

    first.placeAt(bench.localPath(QStringLiteral("B")));
    second.placeAt(bench.localPath(QStringLiteral("A")));
    QVERIFY(first.mount(true) && second.mount(true));
    QVERIFY2(SyncBench::converge(*engine, full) >= 0, qPrintable(QStringLiteral("mounted: ") + SyncBench::convergeFailure(*engine)));
    QVERIFY2(bench.inSync(QStringLiteral("B/a.txt=of the first; A/b.txt=of the second; top.txt=top")),
             qPrintable(QStringLiteral("mounted (%1): ").arg(passText(*engine)) + bench.difference()));
    QCOMPARE(recordedFolders(bench), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    QCOMPARE(api.pathOf(firstFile), QStringLiteral("/B/a.txt"));
}

TAVO_TEST_MAIN(TestScenariosMountSwap)
#include "tst_scenarios_mountswap.moc"
