#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "support/canaryfolder.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTest>

#include <optional>

// Whole passes after the folder at the sync folder's path became another
// one: a link to another folder of the user's, a new empty folder (what a
// drive that is not mounted leaves at its mount point), a link put there
// while a download runs. Each pass stops as for a vanished folder (code
// 13): nothing of the other folder is sent, nothing is removed on the
// server for what it lacks, and nothing is written into it. The other
// folder is a canary folder: byte for byte as before, none of its bytes on
// the server.
class TestScenariosRegistered : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void otherFolderAtThePath_data();
    void otherFolderAtThePath();
    void registeredFolderSyncs_data();
    void registeredFolderSyncs();
};

namespace {

const QString kSynced = QStringLiteral("docs/a.txt=a; b.txt=b");

QString passText(const SyncManager &engine)
{
    return QStringLiteral("code %1 %2").arg(engine.result.code).arg(engine.result.message);
}

// The registered folder goes aside (still whole, as when the user moved
// it); what stands at its path then is made by how.
bool replaceFolder(const SyncBench &bench, const QString &how, const QString &canary)
{
    const QString root = bench.root();
    if (!QDir().rename(root, root + QStringLiteral(".moved")))
        return false;
    if (how == QLatin1String("empty"))
        return QDir().mkdir(root);
    return makeSymbolicLink(canary, root);
}

// What the other folder shows after a step: empty when it is as before and
// nothing of it went to the server.
QString canaryDamage(SyncBench &bench, const QString &canary, const QMap<QString, QByteArray> &before)
{
    const QMap<QString, QByteArray> now = folderState(canary, true);
    if (now != before)
        return QStringLiteral("the other folder changed:\n") + folderStateChanges(before, now);
    return canaryLeak(bench);
}

// Forgets the registration's record, as an install made before it was kept.
void forgetRecord()
{
    ConfigStore::instance()->setValue(QStringLiteral("SyncFolderIdentity"), QString());
}

} // namespace

void TestScenariosRegistered::otherFolderAtThePath_data()
{
    // how: what takes the folder's place: "link" to the other folder, an
    // "empty" new folder; when: "between" two passes, or "download" while
    // the server's new file n.txt comes down (the link only); recorded:
    // whether the registration holds the folder's identity (false: an
    // install from before it was kept, whose first pass finds the
    // replacement).
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("a link to another folder between passes") << "link" << "between" << true;
    QTest::newRow("a new empty folder between passes") << "empty" << "between" << true;
    QTest::newRow("a link to another folder while a download runs") << "link" << "download" << true;
    QTest::newRow("no identity recorded yet, a new empty folder") << "empty" << "between" << false;
}

void TestScenariosRegistered::otherFolderAtThePath()
{
    QFETCH(QString, how);
    QFETCH(QString, when);
    QFETCH(bool, recorded);

    SyncBench bench;
    const QString canary = makeCanaryFolder(bench, QStringLiteral("c.txt; private.txt; docs/a.txt"));
    QVERIFY(!canary.isEmpty());
    QVERIFY(bench.makeBoth(kSynced));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;
    const auto putBack = qScopeGuard([&bench] {
        const QString root = bench.root();
        if (QFileInfo::exists(root + QStringLiteral(".moved"))) {
            if (QFileInfo(root).isSymLink())
                QFile::remove(root);
            else
                QDir(root).removeRecursively();
            QDir().rename(root + QStringLiteral(".moved"), root);
        }
    });

    Watchdog watchdog("passes over another folder at the sync folder's path", 120);
    if (!recorded)
        forgetRecord();
    const QMap<QString, QByteArray> before = folderState(canary, true);
    if (when == QLatin1String("download")) {
        // The first pass meets the link while it fetches the new file.
        QVERIFY(bench.makeServer(QStringLiteral("n.txt=new on the server")));
        bool replaced = false;
        bench.api().intercept("GET", QStringLiteral("/file/d/*"), [&](const StandInRequest &) {
            replaced = replaceFolder(bench, how, canary);
            return std::optional<StandInReply>();
        });
        engine.sync(false, true, true);
        QVERIFY2(replaced, "the folder was not replaced during the download");
        const QString damage = canaryDamage(bench, canary, before);
        QVERIFY2(damage.isEmpty(), qPrintable(QStringLiteral("pass 1 (%1): ").arg(passText(engine)) + damage));
    } else {
        if (recorded)
            QVERIFY2(engine.sync(false, true, true), qPrintable(passText(engine)));
        QVERIFY(replaceFolder(bench, how, canary));
    }
    const QStringList serverBefore = bench.serverTree();

    // A history replay and a full walk: both stop before they touch either side.
    for (bool full : {false, true}) {
        engine.sync(full, true, true);
        const QString context = QStringLiteral("%1 (%2): ").arg(full ? "full walk" : "history").arg(passText(engine));
        QCOMPARE(engine.result.code, int(SyncCode::ChooseDirection));
        QVERIFY2(bench.serverTree() == serverBefore,
                 qPrintable(context + QStringLiteral("the server changed:\n")
                            + SyncBench::compareTrees(bench.serverTree(), serverBefore, serverBefore)));
        const QString damage = canaryDamage(bench, canary, before);
        QVERIFY2(damage.isEmpty(), qPrintable(context + damage));
        if (how == QLatin1String("empty"))
            QVERIFY2(QDir(bench.root()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     qPrintable(context + QStringLiteral("the empty folder was written in")));
    }
}

void TestScenariosRegistered::registeredFolderSyncs_data()
{
    // how: "link" registers a link to a folder elsewhere as the sync folder,
    // as a user may choose one; "unrecorded" forgets the record, as an
    // install from before it was kept, with the synced folder in place.
    QTest::addColumn<QString>("how");
    QTest::newRow("a link the user chose as the sync folder") << "link";
    QTest::newRow("no identity recorded yet, the synced folder in place") << "unrecorded";
}

// The folder the user registered syncs as ever; an install that has no
// record yet gets one at its first pass, which then tells a replacement.
void TestScenariosRegistered::registeredFolderSyncs()
{
    QFETCH(QString, how);

    SyncBench bench;
    const QString root = bench.root();
    const QString real = root + QStringLiteral(".real");
    const auto removeLink = qScopeGuard([&] {
        if (QFileInfo(root).isSymLink() && QFile::remove(root))
            QDir().rename(real, root);
    });
    if (how == QLatin1String("link")) {
        QVERIFY(QDir().rename(root, real));
        QVERIFY(makeSymbolicLink(real, root));
        QVERIFY(RegisteredFolder::record(root));
    }
    QVERIFY(bench.makeBoth(kSynced));
    if (how == QLatin1String("unrecorded"))
        forgetRecord();
    QVERIFY(bench.makeLocal(QStringLiteral("docs/new.txt=new here")));
    QVERIFY(bench.makeServer(QStringLiteral("from-server.txt=there")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    Watchdog watchdog("passes in the registered folder", 120);
    QVERIFY2(SyncBench::converge(engine) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(kSynced + QStringLiteral("; docs/new.txt=new here; from-server.txt=there")),
             qPrintable(bench.difference()));
    QVERIFY(RegisteredFolder::recorded(root).isValid());

    if (how == QLatin1String("unrecorded")) {
        // Recorded now: a link in its place is told from it.
        const QString canary = makeCanaryFolder(bench);
        QVERIFY(!canary.isEmpty());
        QVERIFY(QDir().rename(root, real));
        QVERIFY(makeSymbolicLink(canary, root));
        engine.sync(true, true, true);
        QCOMPARE(engine.result.code, int(SyncCode::ChooseDirection));
    }
}

TAVO_TEST_MAIN(TestScenariosRegistered)
#include "tst_scenarios_registered.moc"
