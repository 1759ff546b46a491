#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <optional>

#include <dirent.h>
#include <dlfcn.h>

// Whole passes on the bench that check what a pass leaves in the rows and
// the registration: the statuses of the folders it worked in, the letter it
// ends with, the device name it sends and puts into conflict names, and
// how often it reads a file or lists a folder.

namespace {

// Every folder listing of the program (the engine's listings and the
// letter-case lookups all open the folder with opendir) is counted here for
// the one folder a test watches.
QMutex watchLock;
QByteArray watchedFolder;
std::atomic_int watchedListings{0};

void watchListings(const QString &folder)
{
    QMutexLocker locker(&watchLock);
    watchedFolder = QDir::cleanPath(folder).toUtf8();
    watchedListings = 0;
}

} // namespace

extern "C" DIR *opendir(const char *name)
{
    using Real = DIR *(*)(const char *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "opendir"));
    if (name) {
        QMutexLocker locker(&watchLock);
        if (!watchedFolder.isEmpty() && QDir::cleanPath(QString::fromUtf8(name)).toUtf8() == watchedFolder)
            ++watchedListings;
    }
    return real(name);
}

class TestScenariosRows : public QObject
{
    Q_OBJECT

private:
    static int rowStatus(SyncBench &bench, const QString &relPath, bool isFolder)
    {
        SyncItem row;
        return bench.row(relPath, isFolder, row) ? row.status : -1;
    }
    static QStringList localNames(SyncBench &bench)
    {
        return QDir(bench.root()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

private Q_SLOTS:
    void foldersAboveTheWorkEndSynced_data();
    void foldersAboveTheWorkEndSynced();
    void sharedFlagOfTheReplayStaysThere();
    void deviceNameIsDecodedOnce_data();
    void deviceNameIsDecodedOnce();
    void everyExitLeavesAFinalLetter_data();
    void everyExitLeavesAFinalLetter();
    void newFileOfASyncedSizeIsHashedOnce();
    void deletesInOneFolderListItOnce();
};

void TestScenariosRows::foldersAboveTheWorkEndSynced_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");

    QTest::newRow("new file two folders down") << "write:docs/sub/new.txt=n"
                                               << "docs/sub/a.txt=a; docs/sub/new.txt=n; top.txt=t";
    QTest::newRow("changed file two folders down") << "write:docs/sub/a.txt=a changed"
                                                   << "docs/sub/a.txt=a changed; top.txt=t";
    QTest::newRow("deleted file two folders down") << "rm:docs/sub/a.txt" << "docs/sub/; top.txt=t";
}

void TestScenariosRows::foldersAboveTheWorkEndSynced()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);

    SyncBench bench;
    QVERIFY(bench.readyForPasses("docs/sub/a.txt=a; top.txt=t"));
    const QString target = change.section(QLatin1Char(':'), 1);
    if (change.startsWith(QLatin1String("rm:")))
        QVERIFY(bench.vanish(target));
    else
        QVERIFY(bench.makeLocal(target));

    // One local pass: every folder it marked as in progress is settled again.
    QVERIFY(bench.engine().sync(false, true, false));
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
    QCOMPARE(rowStatus(bench, "docs/sub", true), 0);
    QCOMPARE(rowStatus(bench, "docs", true), 0);
    QCOMPARE(rowStatus(bench, "/", true), 0);
}

void TestScenariosRows::sharedFlagOfTheReplayStaysThere()
{
    SyncBench bench;
    QVERIFY(bench.readyForPasses("team/; team/x.txt=base; top.txt=t"));
    SyncDatabase *db = SyncDatabase::instance();
    SyncItem team;
    QVERIFY(bench.row("team", true, team));
    team.shared = 1;
    QVERIFY(db->insertItem(bench.diskId(), team));

    // A file outside every shared folder whose earlier upload was refused:
    // outside a shared folder it is sent again.
    QVERIFY(bench.makeLocal("retry.txt=retry me"));
    const QFileInfo retry(bench.localPath("retry.txt"));
    SyncItem ignored(QStringLiteral("retry.txt"), false, QString(), QString(), bench.api().rootId(), retry.size(), 0,
                     QString(), 0, retry.lastModified(), QString(), QStringLiteral("/retry.txt"));
    QVERIFY(db->insertIgnored(bench.diskId(), ignored));

    // The replay fetches a change inside the shared folder.
    QVERIFY(bench.makeServer("team/x.txt=changed there"));

    QVERIFY(bench.engine().sync(false, true, true));
    QVERIFY(!bench.engine().inSharedFolder);
    QVERIFY2(bench.inSync("team/x.txt=changed there; top.txt=t; retry.txt=retry me"), qPrintable(bench.difference()));
}

void TestScenariosRows::deviceNameIsDecodedOnce_data()
{
    QTest::addColumn<bool>("encoded");   // how the stand-in serves the name

    QTest::newRow("served percent-encoded") << true;
    QTest::newRow("served plain") << false;
}

void TestScenariosRows::deviceNameIsDecodedOnce()
{
    QFETCH(bool, encoded);

    const QString name = QStringLiteral("홍길동의 PC 100%");
    const QByteArray once = QUrl::toPercentEncoding(name);

    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=base"));
    bench.api().setDevice({{QStringLiteral("id"), bench.deviceId()},
                           {QStringLiteral("name"), encoded ? QString::fromLatin1(once) : name},
                           {QStringLiteral("status"), QStringLiteral("P")}});
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QCOMPARE(engine.deviceName, name);

    // The pending device is confirmed with its name encoded once.
    const QList<StandInRequest> updates = bench.api().requests("GET", QStringLiteral("/disk/api/0/device/update"));
    QCOMPARE(updates.size(), 1);
    QVERIFY2(updates.first().target.contains("&name=" + once + "&"), updates.first().target.constData());
    QCOMPARE(bench.api().device().value(QStringLiteral("name")).toString(), name);

    // An edit on both sides: the local copy is kept under the device's name.
    QVERIFY(bench.makeLocal("a.txt=mine"));
    QVERIFY(bench.makeServer("a.txt=theirs"));
    QVERIFY(engine.sync(false, true, true));
    const QStringList names = localNames(bench);
    QCOMPARE(names.size(), 2);
    QVERIFY(names.contains(QStringLiteral("a.txt")));
    const QString kept = names.at(names.first() == QLatin1String("a.txt") ? 1 : 0);
    QVERIFY2(kept.startsWith(QStringLiteral("a(") + toValidFileName(name) + QLatin1Char('-')), qPrintable(kept));
    QCOMPARE(bench.localContent(kept), QByteArray("mine"));
}

void TestScenariosRows::everyExitLeavesAFinalLetter_data()
{
    QTest::addColumn<QString>("exit");
    QTest::addColumn<int>("code");

    QTest::newRow("the cloud was reset") << "reset" << int(SyncCode::CloudReset);
    QTest::newRow("a reset that may not touch the folder") << "refused" << int(SyncCode::LocalStateError);
    QTest::newRow("storage full in the move scan") << "full" << int(SyncCode::ProtocolError);
    QTest::newRow("stopped in the move scan") << "stop" << -1;
}

void TestScenariosRows::everyExitLeavesAFinalLetter()
{
    QFETCH(QString, exit);
    QFETCH(int, code);

    SyncBench bench;
    QVERIFY(bench.readyForPasses("docs/; docs/a.txt=some content"));
    SyncManager &engine = bench.engine();
    const QString rename = QStringLiteral("/disk/api/0/file/rename");
    if (exit == QLatin1String("reset")) {
        engine.rootId = QStringLiteral("NEWROOT");
    } else if (exit == QLatin1String("refused")) {
        // Not the sync folder the registration records: never emptied.
        engine.rootId = QStringLiteral("NEWROOT");
        engine.rootPath = TestEnvironment::instance()->makeFolder(QStringLiteral("not-the-sync-folder"));
    } else {
        // A local rename, which the move scan sends as a rename.
        QVERIFY(QFile::rename(bench.localPath("docs/a.txt"), bench.localPath("docs/b.txt")));
        if (exit == QLatin1String("full"))
            bench.failStatus(rename, 421);
        else
            bench.api().intercept("GET", rename, [&engine](const StandInRequest &) {
                engine.stop();
                return std::optional<StandInReply>();
            });
    }

    QVERIFY(!engine.sync(false, true, true));
    if (code >= 0)
        QCOMPARE(engine.result.code, code);
    QCOMPARE(bench.diskStatus(), QStringLiteral("F"));
}

void TestScenariosRows::newFileOfASyncedSizeIsHashedOnce()
{
    SyncBench bench;
    QVERIFY(bench.readyForPasses("a.txt=12345678"));
    SyncManager &engine = bench.engine();
    // Of the same size as a synced file, so the move scan looks at it too.
    QVERIFY(bench.makeLocal("b.txt=abcdefgh"));
    std::atomic_int hashedBeforeUpload{-1};
    bench.api().intercept("POST", QStringLiteral("/file/u/*"), [&](const StandInRequest &) {
        hashedBeforeUpload = engine.hasher.filesRead();
        return std::optional<StandInReply>();
    });
    const int before = engine.hasher.filesRead();

    QVERIFY(engine.sync(false, true, false));
    QVERIFY2(bench.inSync("a.txt=12345678; b.txt=abcdefgh"), qPrintable(bench.difference()));
    QCOMPARE(hashedBeforeUpload - before, 1);
}

void TestScenariosRows::deletesInOneFolderListItOnce()
{
    SyncBench bench;
    QString tree = QStringLiteral("docs/keep.txt=k");
    for (int i = 0; i < 12; ++i)
        tree += QStringLiteral("; docs/f%1.txt=%1").arg(i);
    QVERIFY(bench.readyForPasses(tree));
    for (int i = 0; i < 12; ++i)
        QVERIFY(bench.vanish(QStringLiteral("docs/f%1.txt").arg(i)));

    watchListings(bench.localPath("docs"));
    const bool ok = bench.engine().sync(false, true, false);
    const int listings = watchedListings;
    watchListings(QString());
    QVERIFY(ok);
    QVERIFY2(bench.inSync("docs/keep.txt=k"), qPrintable(bench.difference()));
    // The letter-case grouping, the move scan and the walk list the folder
    // once each; the deletes add none per file.
    QVERIFY2(listings <= 4, qPrintable(QString::number(listings)));
}

TAVO_TEST_MAIN(TestScenariosRows)
#include "tst_scenarios_rows.moc"
