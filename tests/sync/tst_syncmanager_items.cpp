/*
 * Tests SyncManager's server-side deletes of files and folders, including dropping or withdrawing
 * shares, and its checkCopyrighted metadata check. Each test builds a bench with the same tree on
 * both sides and initialises the engine. It then queues replacement replies per path with
 * failNext, calls one engine method and checks the result fields and database rows. The delete
 * tests clear the request log first, then compare the ordered requests, rendered as short strings
 * by deleteRequests, against the row's expected list.
 */
#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QElapsedTimer>
#include <QTimer>

// Server-side deletes of files and folders (with the shares they hold), and
// the server's metadata check of one file, against the sync API stand-in.

namespace {

// Paths of the delete family, the only requests deleteRequests keeps.
const QString kDelete = QStringLiteral("/disk/api/0/fileops/delete");
const QString kDrop = QStringLiteral("/disk/api/0/drop");
const QString kWithdraw = QStringLiteral("/disk/api/0/withdraw");
const QString kShareInfo = QStringLiteral("/disk/api/0/shareinfo");

// A reply with the given HTTP status and a small JSON body, queued per path to inject failures.
StandInReply status(int code)
{
    return StandInReply::withStatus(code, "{\"result\":\"injected\"}");
}

// The requests of the delete family, in order: "rm <id>", "drop <id> N",
// "withdraw <id>", "shareinfo <id>".
QStringList deleteRequests(SyncApiStandIn &api)
{
    // Walks the recorded requests in order and skips every other path. Delete reads its id from
    // the form body, taking fileid when present and otherwise folderid; the other three read
    // folderid from the query.
    QStringList seen;
    for (const StandInRequest &request : api.http().requests()) {
        if (request.path == kDelete) {
            const QUrlQuery form = request.form();
            const QString id = form.hasQueryItem(QStringLiteral("fileid")) ? form.queryItemValue(QStringLiteral("fileid"))
                                                                           : form.queryItemValue(QStringLiteral("folderid"));
            seen.append(QStringLiteral("rm ") + id);
        } else if (request.path == kDrop) {
            seen.append(QStringLiteral("drop %1 %2").arg(request.query.queryItemValue(QStringLiteral("folderid")),
                                                         request.query.queryItemValue(QStringLiteral("deleteyn"))));
        } else if (request.path == kWithdraw) {
            seen.append(QStringLiteral("withdraw ") + request.query.queryItemValue(QStringLiteral("folderid")));
        } else if (request.path == kShareInfo) {
            seen.append(QStringLiteral("shareinfo ") + request.query.queryItemValue(QStringLiteral("folderid")));
        }
    }
    return seen;
}

// Marks the item at path as a share root with the given shareyn and stores it back; the returned
// id is what S1 or S2 stand for in the expected lists.
SyncApiStandIn::Item sharedFolder(SyncApiStandIn &api, const QString &path, const QString &shareyn)
{
    SyncApiStandIn::Item item = api.item(api.idOfPath(path));
    item.shareRootYn = QStringLiteral("Y");
    item.shareyn = shareyn;
    api.setItem(item);
    return item;
}

} // namespace

class TestSyncManagerItems : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deletes_data();
    void deletes();
    void staleNotFoundAfterStopOrTimeout_data();
    void staleNotFoundAfterStopOrTimeout();
    void copyrightCheck_data();
    void copyrightCheck();
    void copyrightCheckListsAPathOnce();
};

// Each row: what the server holds, what it answers, and the requests and
// outcome expected. In the request lists, F is the item's id, S1 and S2 the
// ids of shared folders inside it, NEW the id a withdraw hands out.
void TestSyncManagerItems::deletes_data()
{
    // shared is copied into the item before the call: 0 gives a plain delete, 1 drops the share
    // first and 2 withdraws it, as the rows show.
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<int>("shared");
    QTest::addColumn<bool>("goneBefore");        // the stand-in no longer holds the item
    QTest::addColumn<QStringList>("injected");  // "path status" replies, in order
    QTest::addColumn<bool>("withdrawNewId");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("expected");

    const QString d = kDelete, dr = kDrop, si = kShareInfo;
    // For example, inj(kDelete, 404) gives "/disk/api/0/fileops/delete 404", which deletes later
    // splits back into path and code.
    const auto inj = [](const QString &path, int code) { return path + QLatin1Char(' ') + QString::number(code); };

    QTest::newRow("file deleted") << false << 0 << false << QStringList() << false << QStringList{"rm F"} << true;
    // The item is removed from the API beforehand, and the delete still counts as done.
    QTest::newRow("file gone: 206 with its own 404") << false << 0 << true << QStringList() << false
                                                     << QStringList{"rm F"} << true;
    QTest::newRow("file gone: 404") << false << 0 << false << QStringList{inj(d, 404)} << false
                                    << QStringList{"rm F"} << true;
    QTest::newRow("file refused: 500") << false << 0 << false << QStringList{inj(d, 500)} << false
                                       << QStringList{"rm F"} << false;
    QTest::newRow("folder deleted") << true << 0 << false << QStringList() << false << QStringList{"rm F"} << true;
    QTest::newRow("folder refused: 500") << true << 0 << false << QStringList{inj(d, 500)} << false
                                         << QStringList{"rm F"} << false;
    QTest::newRow("kind 1: drop, then delete") << true << 1 << false << QStringList() << false
                                               << QStringList{"drop F N", "rm F"} << true;
    // A 404 on the drop means the share is already gone, so the result is true and no delete
    // request follows.
    QTest::newRow("kind 1: share already gone, nothing deleted") << true << 1 << false << QStringList{inj(dr, 404)}
                                                                 << false << QStringList{"drop F N"} << true;
    QTest::newRow("kind 1: drop refused") << true << 1 << false << QStringList{inj(dr, 500)} << false
                                          << QStringList{"drop F N"} << false;
    QTest::newRow("kind 2: withdraw, delete under the new id") << true << 2 << false << QStringList() << true
                                                               << QStringList{"withdraw F", "rm NEW"} << true;
    QTest::newRow("kind 2: withdraw 404") << true << 2 << false << QStringList{inj(kWithdraw, 404)} << false
                                          << QStringList{"withdraw F"} << true;
    // A 903 or 412 on the first delete makes the engine list the folder's shares, drop each with
    // deleteyn N and then delete again.
    QTest::newRow("903: inner shares dropped, deleted again")
        << true << 0 << false << QStringList{inj(d, 903)} << false
        << QStringList{"rm F", "shareinfo F", "drop S1 N", "drop S2 N", "rm F"} << true;
    QTest::newRow("412: inner shares dropped, deleted again")
        << true << 0 << false << QStringList{inj(d, 412)} << false
        << QStringList{"rm F", "shareinfo F", "drop S1 N", "drop S2 N", "rm F"} << true;
    QTest::newRow("903: an inner share already gone counts as dropped")
        << true << 0 << false << QStringList{inj(d, 903), inj(dr, 404)} << false
        << QStringList{"rm F", "shareinfo F", "drop S1 N", "drop S2 N", "rm F"} << true;
    // The first refused inner drop ends the sequence, so S2 is never dropped. In the last row, a
    // 404 on the retried delete is a failure, unlike a 404 on a first delete.
    QTest::newRow("903: an inner drop refused")
        << true << 0 << false << QStringList{inj(d, 903), inj(dr, 500)} << false
        << QStringList{"rm F", "shareinfo F", "drop S1 N"} << false;
    QTest::newRow("903: share list refused") << true << 0 << false << QStringList{inj(d, 903), inj(si, 500)}
                                             << false << QStringList{"rm F", "shareinfo F"} << false;
    QTest::newRow("903: second delete 404 is a failure")
        << true << 0 << false << QStringList{inj(d, 903), inj(d, 404)} << false
        << QStringList{"rm F", "shareinfo F", "drop S1 N", "drop S2 N", "rm F"} << false;
}

void TestSyncManagerItems::deletes()
{
    QFETCH(bool, isFolder);
    QFETCH(int, shared);
    QFETCH(bool, goneBefore);
    QFETCH(QStringList, injected);
    QFETCH(bool, withdrawNewId);
    QFETCH(QStringList, requests);
    QFETCH(bool, expected);

    SyncBench bench;
    // The folder case needs s1 and s2 under top, so that two shared folders exist inside the
    // deleted item.
    QVERIFY(bench.makeBoth(isFolder ? "top/; top/s1/; top/s2/; top/s1/x.txt" : "top/a.txt"));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    const QString relPath = isFolder ? QStringLiteral("/top") : QStringLiteral("/top/a.txt");
    SyncItem item;
    QVERIFY(bench.row(relPath, isFolder, item));
    // Set only on the local copy passed to the engine; it selects the drop or withdraw path.
    item.shared = shared;
    const QString s1 = sharedFolder(api, "/top/s1", "F").id;
    const QString s2 = sharedFolder(api, "/top/s2", "F").id;
    if (goneBefore)
        QVERIFY(api.removeItem(item.id));
    QString newId;
    // The item is stored again under id 777, and the withdraw reply maps the old id to 777, so the
    // following delete must use 777.
    if (withdrawNewId) {
        // The folder takes a new id when the share is withdrawn.
        SyncApiStandIn::Item renewed = api.item(item.id);
        renewed.id = newId = QStringLiteral("777");
        api.setItem(renewed);
        api.failNext("GET", kWithdraw,
                     StandInReply::json(QStringLiteral("{\"data\":{\"%1\":\"777\"}}").arg(item.id).toUtf8()));
    }
    // Replies queue in order for any method, so a second inj(kDelete, ...) answers the second
    // delete request.
    for (const QString &entry : injected) {
        const QStringList parts = entry.split(QLatin1Char(' '));
        api.failNext("*", parts.at(0), status(parts.at(1).toInt()));
    }
    // Clears requests made during setup, so the log holds only the engine's calls.
    api.http().clearRequests();

    SyncManager &engine = bench.engine();
    const bool deleted = isFolder ? engine.deleteServerFolder(item) : engine.deleteServerFile(item);

    QStringList want;
    // The loop takes each string by value because replace() edits in place; F is replaced last so
    // that it does not touch the other placeholders first.
    for (QString request : requests)
        want.append(request.replace(QStringLiteral("NEW"), newId).replace(QStringLiteral("S1"), s1)
                        .replace(QStringLiteral("S2"), s2).replace(QStringLiteral("F"), item.id));
    // The inner shares are dropped in the server's list order (by name here).
    QCOMPARE(deleteRequests(api), want);
    QCOMPARE(deleted, expected);
    if (expected) {
        QCOMPARE(engine.result.code, int(SyncCode::Ok));
    } else {
        // A failure records ProtocolError together with the local path and the folder flag of the
        // item.
        QCOMPARE(engine.result.code, int(SyncCode::ProtocolError));
        QCOMPARE(engine.result.message, bench.localPath(relPath));
        QCOMPARE(engine.result.isFolder, isFolder);
    }
    // Deletes leave the local side and the database alone.
    SyncItem still;
    QVERIFY(bench.row(relPath, isFolder, still));
    QVERIFY(QFileInfo::exists(bench.localPath(relPath)));
}

void TestSyncManagerItems::staleNotFoundAfterStopOrTimeout_data()
{
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<bool>("stopped");   // else the request times out

    QTest::newRow("file, stopped") << false << true;
    QTest::newRow("file, timed out") << false << false;
    QTest::newRow("folder, stopped") << true << true;
    QTest::newRow("folder, timed out") << true << false;
}

// A request that never got its answer must not read the 404 of the request
// before it as "already gone".
void TestSyncManagerItems::staleNotFoundAfterStopOrTimeout()
{
    QFETCH(bool, isFolder);
    QFETCH(bool, stopped);

    SyncBench bench;
    QVERIFY(bench.makeBoth("top/a.txt"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    SyncItem item;
    QVERIFY(bench.row(isFolder ? "/top" : "/top/a.txt", isFolder, item));

    // An earlier request of the engine ended with 404.
    engine.protocol.httpStatus = 404;
    // The reply never arrives; either stop() after 100 ms or a 300 ms timeout has to end the
    // request.
    bench.api().failNext("*", kDelete, StandInReply::stalled());
    if (stopped)
        QTimer::singleShot(100, &engine, [&engine]() { engine.stop(); });
    else
        engine.protocol.timeoutMs = 300;

    QElapsedTimer clock;
    clock.start();
    const bool deleted = isFolder ? engine.deleteServerFolder(item) : engine.deleteServerFile(item);
    // Finishing well before the bench's request timeout shows that the stop or the short timeout
    // ended the wait.
    QVERIFY(clock.elapsed() < SyncBench::requestTimeoutMs);
    QVERIFY(!deleted);
    QCOMPARE(engine.result.code, int(SyncCode::ProtocolError));
    // The stale 404 must not turn this into success: the call returns false with ProtocolError,
    // and the item is still on the server.
    QVERIFY(bench.api().hasItem(item.id));
}

void TestSyncManagerItems::copyrightCheck_data()
{
    // "404" injects that status; any other non-empty value is served as the metadata body.
    QTest::addColumn<QByteArray>("answer");   // empty: the stand-in's own
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<int>("statusBefore");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("listed");

    QTest::newRow("disabled, synced before: listed and ignored") << QByteArray() << true << 0 << true << true;
    QTest::newRow("disabled, ignored before: not listed again") << QByteArray() << true << 5 << true << false;
    QTest::newRow("not disabled") << QByteArray() << false << 0 << false << false;
    QTest::newRow("answer without metaInfo") << QByteArray("{\"other\":{}}") << true << 0 << false << false;
    QTest::newRow("metaInfo without disable") << QByteArray("{\"metaInfo\":{\"id\":\"x\"}}") << true << 0 << false
                                              << false;
    QTest::newRow("request refused") << QByteArray("404") << true << 0 << false << false;
}

void TestSyncManagerItems::copyrightCheck()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, disabled);
    QFETCH(int, statusBefore);
    QFETCH(bool, expected);
    QFETCH(bool, listed);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt"));
    QVERIFY(bench.initEngine());
    SyncItem item;
    QVERIFY(bench.row("/docs/a.txt", false, item));
    // statusBefore goes only into the in-memory item; the database row keeps status 0.
    item.status = statusBefore;
    SyncApiStandIn::Item server = bench.api().item(item.id);
    server.disable = disabled;
    bench.api().setItem(server);
    if (answer == "404")
        bench.api().failNext("GET", QStringLiteral("/disk/api/2/metadata/*"), status(404));
    else if (!answer.isEmpty())
        bench.api().failNext("GET", QStringLiteral("/disk/api/2/metadata/*"), StandInReply::json(answer));

    SyncManager &engine = bench.engine();
    const QString local = bench.localPath("/docs/a.txt");
    QCOMPARE(engine.checkCopyrighted(item, QFileInfo(local)), expected);
    QCOMPARE(engine.result.restrictedFiles.names, listed ? QStringList{local} : QStringList());
    SyncItem row;
    QVERIFY(bench.row("/docs/a.txt", false, row));
    // A true result writes status 5 to both the row and the item. Otherwise the row stays at 0 and
    // the item keeps statusBefore, and the path is listed only when disabled and statusBefore is
    // 0.
    QCOMPARE(row.status, expected ? 5 : 0);
    QCOMPARE(item.status, expected ? 5 : statusBefore);
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
}

// second is copied before the first call, so it still has the old status; the path must
// nevertheless appear only once in restrictedFiles.
void TestSyncManagerItems::copyrightCheckListsAPathOnce()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt"));
    QVERIFY(bench.initEngine());
    SyncItem first;
    QVERIFY(bench.row("/docs/a.txt", false, first));
    SyncApiStandIn::Item server = bench.api().item(first.id);
    server.disable = true;
    bench.api().setItem(server);
    SyncItem second = first;

    SyncManager &engine = bench.engine();
    const QString local = bench.localPath("/docs/a.txt");
    QVERIFY(engine.checkCopyrighted(first, QFileInfo(local)));
    QVERIFY(engine.checkCopyrighted(second, QFileInfo(local)));
    QCOMPARE(engine.result.restrictedFiles.names, QStringList{local});
}

TAVO_TEST_MAIN(TestSyncManagerItems)
#include "tst_syncmanager_items.moc"
