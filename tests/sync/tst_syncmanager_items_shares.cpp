#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>

// Shared folders: the ".tcinfo" markers of the local tree against the
// database, the server-side move or rename of a shared folder the user moved
// locally, and the folder lookup that creates missing server folders.

namespace {

const QString kMarker = QStringLiteral(".tcinfo");

QString markerOf(SyncBench &bench, const QString &relPath)
{
    QString text;
    if (!readTextFile(joinPath(bench.localPath(relPath), kMarker), text))
        return QStringLiteral("<none>");
    return text;
}

bool writeMarker(SyncBench &bench, const QString &relPath, const QString &id)
{
    return writeTextFile(joinPath(bench.localPath(relPath), kMarker), id);
}

// Makes the folder at relPath a share of the given kind on both sides: the
// stand-in's item, the database row and the local marker.
bool share(SyncBench &bench, const QString &relPath, int kind)
{
    SyncApiStandIn::Item item = bench.api().item(bench.api().idOfPath(relPath));
    if (item.id.isEmpty())
        return false;
    item.shareRootYn = QStringLiteral("Y");
    item.shareyn = kind == 1 ? QStringLiteral("F") : QStringLiteral("T");
    bench.api().setItem(item);
    SyncItem row;
    if (!bench.row(relPath, true, row))
        return false;
    row.shared = kind;
    return SyncDatabase::instance()->insertItem(bench.diskId(), row) && writeMarker(bench, relPath, item.id);
}

bool moveLocal(SyncBench &bench, const QString &from, const QString &to)
{
    return QDir().rename(bench.localPath(from), bench.localPath(to));
}

// The share, move and rename requests, in order.
QStringList shareRequests(SyncApiStandIn &api)
{
    QStringList seen;
    for (const StandInRequest &request : api.http().requests()) {
        const QUrlQuery &q = request.query;
        const auto value = [&q](const char *key) { return q.queryItemValue(QString::fromLatin1(key)); };
        if (request.path == QLatin1String("/disk/api/0/drop"))
            seen.append(QStringLiteral("drop ") + value("folderid"));
        else if (request.path == QLatin1String("/disk/api/0/withdraw"))
            seen.append(QStringLiteral("withdraw ") + value("folderid"));
        else if (request.path == QLatin1String("/disk/api/0/folder/move"))
            seen.append(QStringLiteral("move %1 to %2").arg(value("folderid"), value("target")));
        else if (request.path == QLatin1String("/disk/api/0/folder/rename"))
            seen.append(QStringLiteral("rename %1 %2").arg(value("folderid"), value("foldername")));
        else if (request.path == QLatin1String("/disk/api/0/fileops/check_folder"))
            seen.append(QStringLiteral("md ") + request.form().queryItemValue(QStringLiteral("foldername")));
    }
    return seen;
}

} // namespace

class TestSyncManagerItemsShares : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unknownMarkerMakesAnOrdinaryFolder();
    void copiedShareStaysOnceShared();
    void deletedShareGetsItsMarkerBack();
    void renamedInPlace();
    void moved_data();
    void moved();
    void moveRefusedWithTooManyItems();
    void unreadableMarkerIsAnAccessError();
    void getFolderCreatesTheMissingChain();
    void getFolderWithoutCreate();
};

void TestSyncManagerItemsShares::unknownMarkerMakesAnOrdinaryFolder()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a/; a/b/"));
    QVERIFY(writeMarker(bench, "/a/b", "no-such-id"));
    QVERIFY(bench.initEngine());
    bench.api().http().clearRequests();

    QVERIFY(bench.engine().syncSharedFolder());
    QCOMPARE(markerOf(bench, "/a/b"), QStringLiteral("<none>"));
    QCOMPARE(shareRequests(bench.api()), QStringList());
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

// A shared folder the user copied: the copy whose place matches the row
// stays shared, the other becomes an ordinary folder; the server hears
// nothing of it.
void TestSyncManagerItemsShares::copiedShareStaysOnceShared()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("Team/; Team/plan.txt"));
    QVERIFY(share(bench, "/Team", 1));
    const QString id = bench.api().idOfPath("/Team");
    QVERIFY(QDir().mkpath(bench.localPath("/Copy of Team")));
    QVERIFY(writeMarker(bench, "/Copy of Team", id));
    QVERIFY(bench.initEngine());
    bench.api().http().clearRequests();

    QVERIFY(bench.engine().syncSharedFolder());
    QCOMPARE(markerOf(bench, "/Team"), id);
    QCOMPARE(markerOf(bench, "/Copy of Team"), QStringLiteral("<none>"));
    QCOMPARE(shareRequests(bench.api()), QStringList());
}

// A share whose row says the server deleted it: the marker is written
// again as the row's shared value says.
void TestSyncManagerItemsShares::deletedShareGetsItsMarkerBack()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("Team/"));
    QVERIFY(share(bench, "/Team", 2));
    SyncItem row;
    QVERIFY(bench.row("/Team", true, row));
    row.status = ItemStatus::ServerDeleted;
    QVERIFY(SyncDatabase::instance()->insertItem(bench.diskId(), row));
    // The user moved it meanwhile; the marker goes back to the row's place.
    QVERIFY(moveLocal(bench, "/Team", "/Moved"));
    QVERIFY(QDir().mkpath(bench.localPath("/Team")));
    QVERIFY(bench.initEngine());
    bench.api().http().clearRequests();

    QVERIFY(bench.engine().syncSharedFolder());
    QCOMPARE(markerOf(bench, "/Team"), row.id);
    QCOMPARE(shareRequests(bench.api()), QStringList());
}

void TestSyncManagerItemsShares::renamedInPlace()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("Team/; Team/plan.txt"));
    QVERIFY(share(bench, "/Team", 1));
    const QString id = bench.api().idOfPath("/Team");
    QVERIFY(moveLocal(bench, "/Team", "/Crew"));
    QVERIFY(bench.initEngine());
    bench.api().http().clearRequests();

    QVERIFY(bench.engine().syncSharedFolder());
    QCOMPARE(shareRequests(bench.api()), QStringList{QStringLiteral("rename %1 Crew").arg(id)});
    SyncItem row;
    QVERIFY(bench.row("/Crew", true, row));
    QCOMPARE(row.id, id);
    QCOMPARE(row.shared, 1);
    SyncItem file;
    QVERIFY(bench.row("/Crew/plan.txt", false, file));
    QCOMPARE(markerOf(bench, "/Crew"), id);
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

void TestSyncManagerItemsShares::moved_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("intoShared");
    QTest::addColumn<QStringList>("requests");   // ID the share, NEW its id after a withdraw, P the new parent
    QTest::addColumn<int>("sharedAfter");

    QTest::newRow("kind 1 into a shared folder: dropped, moved") << 1 << true
                                                               << QStringList{"drop ID", "move ID to P"} << 0;
    QTest::newRow("kind 1 into an ordinary folder: only moved") << 1 << false << QStringList{"move ID to P"} << 1;
    QTest::newRow("kind 2: withdrawn, moved under its new id") << 2 << false
                                                               << QStringList{"withdraw ID", "move NEW to P"} << 0;
    QTest::newRow("kind 2 into a folder inside a share") << 2 << true
                                                         << QStringList{"withdraw ID", "move NEW to P"} << 0;
}

// A shared folder the user moved into another folder: the sharing ends
// where the server requires it, the folder moves, and the marker at its new
// place names what it is now.
void TestSyncManagerItemsShares::moved()
{
    QFETCH(int, kind);
    QFETCH(bool, intoShared);
    QFETCH(QStringList, requests);
    QFETCH(int, sharedAfter);

    SyncBench bench;
    QVERIFY(bench.makeBoth("Team/; Team/plan.txt; Home/; Home/Inner/"));
    QVERIFY(share(bench, "/Team", kind));
    if (intoShared)
        QVERIFY(share(bench, "/Home", 1));
    const QString id = bench.api().idOfPath("/Team");
    const QString parentId = bench.api().idOfPath("/Home/Inner");
    QString newId = id;
    if (kind == 2) {
        // A withdraw gives the folder a new id.
        newId = QStringLiteral("7000");
        SyncApiStandIn::Item renewed = bench.api().item(id);
        renewed.id = newId;
        bench.api().setItem(renewed);
        SyncApiStandIn::Item child = bench.api().item(bench.api().idOfPath("/Team/plan.txt"));
        child.parentId = newId;
        bench.api().setItem(child);
        QVERIFY(bench.api().removeItem(id));
        bench.api().failNext("GET", QStringLiteral("/disk/api/0/withdraw"),
                             StandInReply::json(QStringLiteral("{\"data\":{\"%1\":\"%2\"}}").arg(id, newId).toUtf8()));
    }
    QVERIFY(moveLocal(bench, "/Team", "/Home/Inner/Team"));
    QVERIFY(bench.initEngine());
    bench.api().http().clearRequests();

    QVERIFY(bench.engine().syncSharedFolder());
    QStringList want;
    for (QString request : requests)
        want.append(request.replace(QStringLiteral("NEW"), newId).replace(QStringLiteral("ID"), id)
                        .replace(QStringLiteral("P"), parentId));
    QCOMPARE(shareRequests(bench.api()), want);
    QCOMPARE(bench.api().pathOf(newId), QStringLiteral("/Home/Inner/Team"));
    SyncItem row;
    QVERIFY(bench.row("/Home/Inner/Team", true, row));
    QCOMPARE(row.id, newId);
    QCOMPARE(row.parentId, parentId);
    QCOMPARE(row.shared, sharedAfter);
    // Right afterwards the marker names the share, or is gone with it.
    QCOMPARE(markerOf(bench, "/Home/Inner/Team"), sharedAfter ? newId : QStringLiteral("<none>"));
    QCOMPARE(bench.engine().result.code, int(SyncCode::Ok));
}

// A move the server refuses for the folder's size: code 7, and a share
// withdrawn before is recorded with its new id and no longer shared.
void TestSyncManagerItemsShares::moveRefusedWithTooManyItems()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("Team/; Home/"));
    QVERIFY(share(bench, "/Team", 2));
    const QString id = bench.api().idOfPath("/Team");
    bench.api().failNext("GET", QStringLiteral("/disk/api/0/withdraw"),
                         StandInReply::json(QStringLiteral("{\"data\":{\"%1\":\"7001\"}}").arg(id).toUtf8()));
    bench.api().failNext("GET", QStringLiteral("/disk/api/0/folder/move"),
                         StandInReply::withStatus(516, "{\"result\":\"too many\"}"));
    QVERIFY(moveLocal(bench, "/Team", "/Home/Team"));
    QVERIFY(bench.initEngine());

    SyncManager &engine = bench.engine();
    QVERIFY(!engine.syncSharedFolder());
    QCOMPARE(engine.result.code, int(SyncCode::TooManyItems));
    QCOMPARE(engine.result.message, bench.localPath("/Home/Team"));
    SyncItem row;
    QVERIFY(SyncDatabase::instance()->itemById(bench.diskId(), QStringLiteral("7001"), true, row));
    QCOMPARE(row.shared, 0);
    QCOMPARE(row.fullPath, QStringLiteral("/Team"));
    QCOMPARE(markerOf(bench, "/Home/Team"), QStringLiteral("<none>"));
}

void TestSyncManagerItemsShares::unreadableMarkerIsAnAccessError()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a/"));
    // A marker that cannot be read as a file.
    QVERIFY(QDir().mkpath(bench.localPath("/a")));
    QVERIFY(writeMarker(bench, "/a", "x"));
    const QString marker = joinPath(bench.localPath("/a"), kMarker);
    QVERIFY(QFile::setPermissions(marker, QFileDevice::Permissions()));
    QFile probe(marker);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("this user reads files without read permission");
    QVERIFY(bench.initEngine());

    SyncManager &engine = bench.engine();
    QVERIFY(!engine.syncSharedFolder());
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.message, bench.localPath("/a"));
    QVERIFY(engine.result.isFolder);
}

void TestSyncManagerItemsShares::getFolderCreatesTheMissingChain()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a/"));
    QVERIFY(bench.initEngine());
    bench.api().http().clearRequests();

    SyncItem folder;
    QVERIFY(bench.engine().getFolder(QStringLiteral("/a/b/c"), folder, true));
    QCOMPARE(folder.fullPath, QStringLiteral("/a/b/c"));
    QCOMPARE(folder.id, bench.api().idOfPath("/a/b/c"));
    QCOMPARE(shareRequests(bench.api()), (QStringList{"md b", "md c"}));
    for (const QString &path : {QStringLiteral("/a/b"), QStringLiteral("/a/b/c")}) {
        SyncItem row;
        QVERIFY2(bench.row(path, true, row), qPrintable(path));
        QCOMPARE(row.status, 0);
        QCOMPARE(row.id, bench.api().idOfPath(path));
    }
    QCOMPARE(bench.api().item(folder.id).parentId, bench.api().idOfPath("/a/b"));
}

void TestSyncManagerItemsShares::getFolderWithoutCreate()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a/"));
    QVERIFY(bench.initEngine());
    bench.api().http().clearRequests();

    SyncItem folder;
    QVERIFY(bench.engine().getFolder(QStringLiteral("/a"), folder, false));
    QCOMPARE(folder.id, bench.api().idOfPath("/a"));
    QVERIFY(!bench.engine().getFolder(QStringLiteral("/a/missing"), folder, false));
    QCOMPARE(shareRequests(bench.api()), QStringList());

    // A folder the server will not make: nothing written, the code says why.
    bench.api().failNext("POST", QStringLiteral("/disk/api/0/fileops/check_folder"),
                         StandInReply::withStatus(500, "{}"));
    QVERIFY(!bench.engine().getFolder(QStringLiteral("/a/b/c"), folder, true));
    QCOMPARE(bench.engine().result.code, int(SyncCode::ProtocolError));
    QCOMPARE(bench.engine().result.message, bench.localPath("/a/b"));
    SyncItem row;
    QVERIFY(!bench.row("/a/b", true, row));
}

TAVO_TEST_MAIN(TestSyncManagerItemsShares)
#include "tst_syncmanager_items_shares.moc"
