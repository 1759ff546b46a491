#include "common/utility.h"
#include "store/configstore.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "sync/syncmanager_helpers.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

// The download of one file against the sync API stand-in, which also serves
// "/file/d/": the result table, the added and modified lists, what a failed
// download leaves at the name and in the row, the files a download may
// write, and the download of an ignored file under its new name.

namespace {

StandInReply transferCode(int code)
{
    StandInReply reply = StandInReply::withStatus(200);
    reply.header("X-CODE", QByteArray::number(code));
    reply.header("X-DESC", "injected");
    return reply;
}

// The server's file as the server walk hands it to the download.
SyncItem serverItem(SyncBench &bench, const QString &relPath)
{
    return SyncItem(bench.api().metaInfo(bench.api().idOfPath(relPath)), relPath);
}

bool writeLocal(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Local entries of a folder besides the given ones (conflict copies, strays).
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

class TestSyncManagerItemsDownload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void results_data();
    void results();
    void addedOrModified_data();
    void addedOrModified();
    void networkError();
    void failedDownloadLeavesNothingAtTheName_data();
    void failedDownloadLeavesNothingAtTheName();
    void refusedOverSyncedFileLeavesTheRow();
    void otherNameFromServerWritesNothing();
    void pathOutsideTheSyncFolderIsRefused();
    void renamedIgnored_data();
    void renamedIgnored();
    void stalledOrStoppedDownloadEnds_data();
    void stalledOrStoppedDownloadEnds();
};

void TestSyncManagerItemsDownload::results_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("withMessage");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("rowStatus");   // -1: no row afterwards

    QTest::newRow("200") << 200 << true << 0 << false << false << 0;
    QTest::newRow("403: refused") << 403 << false << 3 << true << true << -1;
    QTest::newRow("401") << 401 << false << 11 << false << false << -1;
    QTest::newRow("420") << 420 << false << 3 << true << false << -1;
    QTest::newRow("404") << 404 << false << 3 << true << false << -1;
    QTest::newRow("508: blocked content is skipped") << 508 << true << 0 << false << false << 5;
}

void TestSyncManagerItemsDownload::results()
{
    QFETCH(int, answer);
    QFETCH(bool, expected);
    QFETCH(int, code);
    QFETCH(bool, withMessage);
    QFETCH(bool, refused);
    QFETCH(int, rowStatus);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeServer("docs/a.txt=hello"));
    QVERIFY(bench.initEngine());
    if (answer != 200)
        bench.api().failNext("GET", QStringLiteral("/file/d/*"), transferCode(answer));
    SyncItem item = serverItem(bench, "/docs/a.txt");

    SyncManager &engine = bench.engine();
    QCOMPARE(engine.download(item, QString()), expected);
    const QString local = bench.localPath("/docs/a.txt");
    QCOMPARE(engine.result.code, code);
    if (code != 0)
        QCOMPARE(engine.result.message, withMessage ? local : QString());
    QCOMPARE(engine.downloadRefused, refused);
    SyncItem row;
    QCOMPARE(bench.row("/docs/a.txt", false, row) ? row.status : -1, rowStatus);
    QCOMPARE(QFileInfo::exists(local), answer == 200);
    if (answer == 200) {
        QCOMPARE(bench.localContent("/docs/a.txt"), QByteArray("hello"));
        QCOMPARE(row.hash, SyncBench::sha1Hex("hello"));
        QCOMPARE(engine.result.addedFiles.names, QStringList{local});
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    }
    // Nothing but the file itself is ever left in its folder.
    QCOMPARE(entriesOf(bench.localPath("/docs")), answer == 200 ? QStringList{"a.txt"} : QStringList());
}

void TestSyncManagerItemsDownload::addedOrModified_data()
{
    QTest::addColumn<QString>("localBefore");   // "none", "file" or "placeholder"
    QTest::addColumn<bool>("modified");

    QTest::newRow("no local file: added") << "none" << false;
    QTest::newRow("over a local file: modified") << "file" << true;
    QTest::newRow("over a placeholder: added") << "placeholder" << false;
}

void TestSyncManagerItemsDownload::addedOrModified()
{
    QFETCH(QString, localBefore);
    QFETCH(bool, modified);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeServer("docs/a.txt=hello world"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    SyncItem item = serverItem(bench, "/docs/a.txt");
    const QString local = bench.localPath("/docs/a.txt");
    if (localBefore == QLatin1String("file"))
        QVERIFY(writeLocal(local, "hello"));
    if (localBefore == QLatin1String("placeholder")) {
        QVERIFY(writeLocal(local, QByteArray()));
        engine.placeholders.insert(SyncManager::nameKey(item.name), item);
    }

    QVERIFY(engine.download(item, QString()));
    QVERIFY(engine.placeholders.isEmpty());
    QCOMPARE(engine.result.modifiedFiles.names, modified ? QStringList{local} : QStringList());
    QCOMPARE(engine.result.addedFiles.names, modified ? QStringList() : QStringList{local});
    // The whole file came, never a resumption of what was at the name.
    const QList<StandInRequest> asked = bench.api().requests("GET", QStringLiteral("/file/d/") + item.parentId
                                                                        + QLatin1Char('/') + item.id + QLatin1Char('/'));
    QCOMPARE(asked.size(), 1);
    QVERIFY(!asked.first().hasHeader("X-FILE-SEEK-POS"));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

// No HTTP answer at all (nothing listens at the download address).
void TestSyncManagerItemsDownload::networkError()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=hello world"));
    QVERIFY(bench.initEngine());
    QVERIFY(writeLocal(bench.localPath("/docs/a.txt"), "hello"));
    SyncItem item = serverItem(bench, "/docs/a.txt");
    ConfigStore *config = ConfigStore::instance();
    const QString downloadServer = config->value(QString::fromLatin1(ConfigKey::DownloadServer));
    config->setValue(QString::fromLatin1(ConfigKey::DownloadServer), QStringLiteral("127.0.0.1:1"));

    SyncManager &engine = bench.engine();
    const bool downloaded = engine.download(item, QString());
    config->setValue(QString::fromLatin1(ConfigKey::DownloadServer), downloadServer);
    QVERIFY(!downloaded);
    QCOMPARE(engine.result.code, int(SyncCode::NetworkError));
    QCOMPARE(bench.localContent("/docs/a.txt"), QByteArray("hello"));
}

void TestSyncManagerItemsDownload::failedDownloadLeavesNothingAtTheName_data()
{
    QTest::addColumn<QString>("localBefore");   // "synced", "placeholder" or "none"
    QTest::addColumn<int>("rowStatus");         // -1: no row afterwards

    QTest::newRow("over a synced file: the file as before, its row owing the newer version") << "synced" << 2;
    QTest::newRow("onto a placeholder: its row still transferring") << "placeholder" << 1;
    QTest::newRow("nothing there: nothing at the name, a row owing the file") << "none" << 1;
}

// The drive's room runs out while the file comes (the transfer's own check
// answers no once the body is there). Nothing of the file takes the name,
// and the row is never one of a synced file of the server's revision: a
// file missing later is fetched, never deleted on the server.
void TestSyncManagerItemsDownload::failedDownloadLeavesNothingAtTheName()
{
    QFETCH(QString, localBefore);
    QFETCH(int, rowStatus);

    SyncBench bench;
    QVERIFY(bench.makeBoth(localBefore == QLatin1String("synced") ? "docs/a.txt=synced content" : "docs/"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    SyncItem synced;
    if (localBefore == QLatin1String("synced")) {
        QVERIFY(bench.row("/docs/a.txt", false, synced));
        QVERIFY(bench.api().changeFile(synced.id, "the server's newer content"));
    } else {
        QVERIFY(bench.makeServer("docs/a.txt=the server's newer content"));
    }
    SyncItem item = serverItem(bench, "/docs/a.txt");
    const QString local = bench.localPath("/docs/a.txt");
    if (localBefore == QLatin1String("placeholder")) {
        SyncItem made = item;
        made.hash = emptyContentHash();
        made.size = 0;
        made.status = ItemStatus::Transfer;
        engine.applyItem(made, 0);
        QVERIFY(writeLocal(local, QByteArray()));
        engine.placeholders.insert(SyncManager::nameKey(item.name), made);
    }
    int asked = 0;
    engine.downloadSpaceCheck = [&asked](const QString &, qint64) { return ++asked == 1; };

    QVERIFY(!engine.download(item, synced.hash));
    QVERIFY(asked > 1);
    // A file that cannot come ends nothing but itself: the pass's result
    // says so at its end.
    QVERIFY(engine.downloadNotCome);
    QVERIFY(engine.reportNotCome());
    QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
    SyncItem row;
    QCOMPARE(bench.row("/docs/a.txt", false, row) ? row.status : -1, rowStatus);
    if (localBefore == QLatin1String("synced")) {
        QCOMPARE(bench.localContent("/docs/a.txt"), QByteArray("synced content"));
        QCOMPARE(row.hash, synced.hash);
        QCOMPARE(row.revisionId, synced.revisionId);
        QCOMPARE(row.size, synced.size);
        QCOMPARE(entriesOf(bench.localPath("/docs")), QStringList{"a.txt"});
    } else if (localBefore == QLatin1String("placeholder")) {
        QCOMPARE(QFileInfo(local).size(), 0);
        QCOMPARE(row.size, 0);
        QCOMPARE(entriesOf(bench.localPath("/docs")), QStringList{"a.txt"});
    } else {
        QCOMPARE(entriesOf(bench.localPath("/docs")), QStringList());
        QCOMPARE(row.size, item.size);   // the room it needs
    }
    // Named by its drive: here the sync folder's.
    QCOMPARE(engine.result.message, bench.root());
}

// The server refuses (403) the new version of a file the user has synced:
// the row keeps the synced hash and revision, the file stays as it is, and
// the next attempt makes no conflict copy of the unchanged file.
void TestSyncManagerItemsDownload::refusedOverSyncedFileLeavesTheRow()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=synced content"));
    QVERIFY(bench.initEngine());
    SyncItem synced;
    QVERIFY(bench.row("/docs/a.txt", false, synced));
    QVERIFY(bench.api().changeFile(synced.id, "the server's newer content"));
    bench.api().failNext("GET", QStringLiteral("/file/d/*"), transferCode(403), 2);

    SyncManager &engine = bench.engine();
    SyncItem item = serverItem(bench, "/docs/a.txt");
    QVERIFY(!engine.download(item, synced.hash));
    QVERIFY(engine.downloadRefused);
    SyncItem row;
    QVERIFY(bench.row("/docs/a.txt", false, row));
    QCOMPARE(row.hash, synced.hash);
    QCOMPARE(row.revisionId, synced.revisionId);
    QCOMPARE(row.size, synced.size);
    QCOMPARE(bench.localContent("/docs/a.txt"), QByteArray("synced content"));

    // The next pass finds the file again on both sides.
    SyncItem folder;
    QVERIFY(bench.row("/docs", true, folder));
    SyncItem server = serverItem(bench, "/docs/a.txt");
    QFileInfo local(bench.localPath("/docs/a.txt"));
    engine.result.clear();
    QVERIFY(!engine.syncServerFile(folder, server, row, local));
    QCOMPARE(entriesOf(bench.localPath("/docs")), QStringList{"a.txt"});
    QCOMPARE(bench.localContent("/docs/a.txt"), QByteArray("synced content"));
}

// The file servers name the file they send; a download writes only the
// item's own name, so a sibling the server names is never touched.
void TestSyncManagerItemsDownload::otherNameFromServerWritesNothing()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/b.txt=user data"));
    QVERIFY(bench.makeServer("docs/a.txt=hello"));
    QVERIFY(bench.initEngine());
    StandInReply reply = transferCode(200);
    reply.body = "hello";
    reply.header("X-RAWFILENAME", "b.txt");
    reply.header("X-REVISIONID", "1");
    bench.api().failNext("GET", QStringLiteral("/file/d/*"), reply);
    // A never-synced folder of the user's where downloads land stays as it is.
    QVERIFY(QDir().mkpath(bench.localPath("/docs/.tctemp")));
    QVERIFY(writeLocal(bench.localPath("/docs/.tctemp/b.txt"), "kept"));

    SyncManager &engine = bench.engine();
    SyncItem item = serverItem(bench, "/docs/a.txt");
    QVERIFY(!engine.download(item, QString()));
    QVERIFY(engine.reportNotCome());
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.message, bench.localPath("/docs/a.txt"));
    QCOMPARE(bench.localContent("/docs/b.txt"), QByteArray("user data"));
    QCOMPARE(entriesOf(bench.localPath("/docs")), (QStringList{".tctemp", "b.txt"}));
    QCOMPARE(entriesOf(bench.localPath("/docs/.tctemp")), QStringList{"b.txt"});
    QCOMPARE(bench.localContent("/docs/.tctemp/b.txt"), QByteArray("kept"));
    // The file is owed: its row, left transferring, records no bytes here.
    SyncItem row;
    QVERIFY(bench.row("/docs/a.txt", false, row));
    QCOMPARE(row.status, int(ItemStatus::Transfer));
}

void TestSyncManagerItemsDownload::pathOutsideTheSyncFolderIsRefused()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeServer("docs/a.txt=hello"));
    QVERIFY(bench.initEngine());
    SyncItem item = serverItem(bench, "/docs/a.txt");
    item.fullPath = QStringLiteral("/../a.txt");
    const QString outside = QDir::cleanPath(bench.root() + QStringLiteral("/../a.txt"));

    SyncManager &engine = bench.engine();
    // Not this engine's to write: the pass goes on.
    QVERIFY(engine.download(item, QString()));
    QVERIFY(!engine.downloadImpl(item));
    QVERIFY(!QFileInfo::exists(outside));
    QCOMPARE(bench.api().requests("GET", QStringLiteral("/file/d/") + item.parentId + QLatin1Char('/') + item.id
                                             + QLatin1Char('/'))
                 .size(),
             0);
    SyncItem row;
    QVERIFY(!SyncDatabase::instance()->itemById(bench.diskId(), item.id, false, row));
}

void TestSyncManagerItemsDownload::renamedIgnored_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("pathLength");   // of the local path; 0: short
    QTest::addColumn<bool>("occupied");
    QTest::addColumn<bool>("parentRow");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("rowStatus");    // -1: no row
    QTest::addColumn<bool>("downloaded");

    QTest::newRow("not ignored: nothing to do") << 0 << 0 << false << true << true << 0 << -1 << false;
    QTest::newRow("260 characters: stays ignored") << 5 << 260 << false << true << true << 0 << 5 << false;
    QTest::newRow("259 characters: downloaded") << 5 << 259 << false << true << true << 0 << 0 << true;
    QTest::newRow("new name taken locally") << 5 << 0 << true << true << false << 4 << -1 << false;
    QTest::newRow("parent unknown") << 5 << 0 << false << false << false << 5 << -1 << false;
}

void TestSyncManagerItemsDownload::renamedIgnored()
{
    QFETCH(int, status);
    QFETCH(int, pathLength);
    QFETCH(bool, occupied);
    QFETCH(bool, parentRow);
    QFETCH(bool, expected);
    QFETCH(int, code);
    QFETCH(int, rowStatus);
    QFETCH(bool, downloaded);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    const QString prefix = bench.localPath("/docs/");
    QString newName = QStringLiteral("renamed.txt");
    if (pathLength > 0)
        newName = QString(pathLength - prefix.size() - 5, QLatin1Char('n')) + QStringLiteral(".txt");
    QVERIFY(bench.makeServer(QStringLiteral("docs/") + newName + QStringLiteral("=content")));
    QVERIFY(bench.initEngine());
    const QString newPath = QStringLiteral("/docs/") + newName;
    if (pathLength > 0)
        QCOMPARE(bench.localPath(newPath).size(), pathLength);
    if (occupied)
        QVERIFY(writeLocal(bench.localPath(newPath), "mine"));
    SyncItem item = serverItem(bench, newPath);
    item.name = QStringLiteral("old.txt");
    item.fullPath = QStringLiteral("/docs/old.txt");
    item.status = status;
    if (!parentRow)
        item.parentId = QStringLiteral("no-such-folder");

    SyncManager &engine = bench.engine();
    QCOMPARE(engine.downloadRenamedIgnored(3, item, newPath, newName, QStringLiteral("EF3")), expected);
    QCOMPARE(engine.result.code, code);
    SyncItem row;
    const bool hasRow = SyncDatabase::instance()->itemById(bench.diskId(), item.id, false, row);
    QCOMPARE(hasRow ? row.status : -1, rowStatus);
    if (hasRow)
        QCOMPARE(row.fullPath, newPath);
    QCOMPARE(QFileInfo::exists(bench.localPath(newPath)), downloaded || occupied);
    if (downloaded) {
        QCOMPARE(bench.localContent(newPath), QByteArray("content"));
        SyncItem folder;
        QVERIFY(bench.row("/docs", true, folder));
        QCOMPARE(folder.status, 0);
    }
    QVERIFY(!QFileInfo::exists(bench.localPath("/docs/old.txt")));
}

void TestSyncManagerItemsDownload::stalledOrStoppedDownloadEnds_data()
{
    QTest::addColumn<bool>("stopped");   // else no byte moves for the inactivity limit

    QTest::newRow("stalled") << false;
    QTest::newRow("stopped while waiting") << true;
}

void TestSyncManagerItemsDownload::stalledOrStoppedDownloadEnds()
{
    QFETCH(bool, stopped);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeServer("docs/a.txt=hello"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    if (stopped) {
        bench.api().intercept("GET", QStringLiteral("/file/d/*"), [&engine](const StandInRequest &) {
            engine.stop();
            return std::optional<StandInReply>(StandInReply::stalled());
        });
    } else {
        StandInReply reply = transferCode(200);
        reply.body = "hello";
        reply.header("X-RAWFILENAME", "a.txt");
        reply.stallAfterBytes = 2;
        bench.api().failNext("GET", QStringLiteral("/file/d/*"), reply);
        engine.transferInactivityLimitMs = 300;
    }

    SyncItem item = serverItem(bench, "/docs/a.txt");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!engine.download(item, QString()));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(engine.result.code, int(SyncCode::ProtocolError));
    // Nothing at the file's name. What arrived before the stall stays in
    // the landing folder for the next download of that revision; a stop
    // before the first byte leaves nothing.
    QVERIFY(!QFileInfo::exists(bench.localPath("/docs/a.txt")));
    QList<qint64> parts;
    QDirIterator it(bench.localPath("/docs/.tctemp"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        parts.append(QFileInfo(it.next()).size());
    QCOMPARE(parts, stopped ? QList<qint64>() : QList<qint64>{2});
    if (stopped)
        QCOMPARE(entriesOf(bench.localPath("/docs")).filter(QStringLiteral(".tctemp")), QStringList());
}

TAVO_TEST_MAIN(TestSyncManagerItemsDownload)
#include "tst_syncmanager_items_download.moc"
