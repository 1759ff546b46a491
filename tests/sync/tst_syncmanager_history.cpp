/*
 * The helpers build single history items and whole pages, queue a page as the next answer on the
 * history path, and read back the history id kept in the database. Each test makes a bench whose
 * local and server trees match and queues what the server should say. It then drives syncHistory
 * for a whole page or syncHistoryItem for one item. The checks cover the returned flag,
 * result.code, fullSyncReason, histId both in memory and as stored, and the row status left
 * behind.
 */
#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

// The server history replay: the page request and its failures, the order in
// which items are applied and histId after each, and the dispatch of every
// action text, against the whole-pass bench.

namespace {

const QString kHistory = QStringLiteral("/disk/api/1/history");
// The wildcard matches a metadata fetch for any id; the last path segment is the item id, as
// appliesOldestFirst reads it.
const QString kMetadata = QStringLiteral("/disk/api/2/metadata/*");

QVariantMap historyItem(const QString &histid, const QString &acttype, const QVariantMap &fields = QVariantMap())
{
    // Every item starts with taskyn N, the value that lets it be applied; fields may override it
    // or any other key.
    QVariantMap item{{QStringLiteral("taskyn"), QStringLiteral("N")},
                     {QStringLiteral("histid"), histid},
                     {QStringLiteral("acttype"), acttype}};
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        item.insert(it.key(), it.value());
    return item;
}

// The keys a server writes for a file item of the stand-in.
QVariantMap fileFields(SyncApiStandIn &api, const QString &path)
{
    // The stored name is split with QFileInfo: a.txt gives filename a and extension txt, and
    // completeBaseName keeps everything before the last suffix.
    const SyncApiStandIn::Item item = api.item(api.idOfPath(path));
    const QFileInfo name(item.name);
    return {{QStringLiteral("fileid"), item.id},
            {QStringLiteral("folderid"), item.parentId},
            {QStringLiteral("filename"), name.completeBaseName()},
            {QStringLiteral("extension"), name.suffix()}};
}

// One history page as the server answers it: these items, newest first.
void serveHistory(SyncApiStandIn &api, const QVariantList &newestFirst, int totalCnt = -1)
{
    // A negative totalCnt means the list's own size; passing another count lets a test make the
    // count and the list disagree. The method "*" matches any request method.
    const QVariantMap page{{QStringLiteral("totalCnt"), totalCnt < 0 ? int(newestFirst.size()) : totalCnt},
                           {QStringLiteral("list"), newestFirst}};
    api.failNext("*", kHistory, StandInReply::json(QJsonDocument::fromVariant(page).toJson(QJsonDocument::Compact)));
}

QString storedHistId(SyncBench &bench)
{
    QString diskId, syncId, histId, status, path;
    // Only the history id among the stored disk user fields is used.
    SyncDatabase::instance()->getDiskUser(bench.userId(), diskId, syncId, histId, status, path);
    return histId;
}

int requestCount(SyncApiStandIn &api, const QString &path)
{
    return int(api.http().requests(path).size());
}

} // namespace

class TestSyncManagerHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void appliesOldestFirst();
    void failingItemStopsTheReplay();
    void stopBetweenItems();
    void requestFailures_data();
    void requestFailures();
    void pendingCount_data();
    void pendingCount();
    void countWithoutItems();
    void taskFlag_data();
    void taskFlag();
    void actionTexts_data();
    void actionTexts();
};

// The server lists a, b, c newest first: c is applied first, and the stored
// history id follows every item.
void TestSyncManagerHistory::appliesOldestFirst()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1; b.txt=2; c.txt=3")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    const QString before = storedHistId(bench);

    // Each metadata request notes which file it is for and the history id
    // stored at that moment.
    QStringList seen;
    // The lock guards seen, which the interceptor fills and the test reads afterwards.
    QMutex seenLock;
    api.intercept(
        "GET", kMetadata,
        [&](const StandInRequest &request) {
            QMutexLocker locker(&seenLock);
            seen.append(request.path.section(QLatin1Char('/'), -1) + QLatin1Char('@') + storedHistId(bench));
            // The interceptor only records; it returns no reply of its own.
            return std::optional<StandInReply>();
        },
        -1);
    const QString a = api.idOfPath(QStringLiteral("/a.txt"));
    const QString b = api.idOfPath(QStringLiteral("/b.txt"));
    const QString c = api.idOfPath(QStringLiteral("/c.txt"));
    serveHistory(api, {historyItem(QStringLiteral("9003"), QStringLiteral("EF1"), fileFields(api, QStringLiteral("/a.txt"))),
                       historyItem(QStringLiteral("9002"), QStringLiteral("EF1"), fileFields(api, QStringLiteral("/b.txt"))),
                       historyItem(QStringLiteral("9001"), QStringLiteral("EF1"), fileFields(api, QStringLiteral("/c.txt")))});

    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistory(100));
    QMutexLocker locker(&seenLock);
    // c was fetched while the starting id was stored, b after 9001 was stored, and a after 9002:
    // the id is written after each item, not once at the end.
    QCOMPARE(seen, (QStringList{c + QLatin1Char('@') + before, b + QStringLiteral("@9001"), a + QStringLiteral("@9002")}));
    QCOMPARE(engine.histId, QStringLiteral("9003"));
    QCOMPARE(storedHistId(bench), QStringLiteral("9003"));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
}

// The second of three items names a file without a row: the item applied
// before it stays applied, the one after it is never tried.
void TestSyncManagerHistory::failingItemStopsTheReplay()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1; c.txt=3")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    const QString c = api.idOfPath(QStringLiteral("/c.txt"));
    // Applied oldest first: 9001 deletes c, 9002 moves the unknown file 999 and fails, and 9003
    // would delete a.
    serveHistory(api, {historyItem(QStringLiteral("9003"), QStringLiteral("EF4"), fileFields(api, QStringLiteral("/a.txt"))),
                       historyItem(QStringLiteral("9002"), QStringLiteral("EF3"),
                                   {{QStringLiteral("fileid"), QStringLiteral("999")},
                                    {QStringLiteral("filename"), QStringLiteral("x")},
                                    {QStringLiteral("tofolderid"), api.rootId()}}),
                       historyItem(QStringLiteral("9001"), QStringLiteral("EF4"), fileFields(api, QStringLiteral("/c.txt")))});

    SyncManager &engine = bench.engine();
    QVERIFY(!engine.syncHistory(100));
    QCOMPARE(engine.result.code, int(SyncCode::FullSyncNeeded));
    QCOMPARE(engine.fullSyncReason, QStringLiteral("EF3"));
    // histId stops at the last item applied, both in memory and in the database.
    QCOMPARE(engine.histId, QStringLiteral("9001"));
    QCOMPARE(storedHistId(bench), QStringLiteral("9001"));
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/c.txt"), false, row));
    QCOMPARE(row.status, int(ItemStatus::ServerDeleted));
    QVERIFY(bench.row(QStringLiteral("/a.txt"), false, row));
    QCOMPARE(row.status, int(ItemStatus::InSync));
}

// A stop asked for while an item is applied ends the replay after that item,
// without a code; histId names the item.
void TestSyncManagerHistory::stopBetweenItems()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1; b.txt=2")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    serveHistory(api, {historyItem(QStringLiteral("9002"), QStringLiteral("EF4"), fileFields(api, QStringLiteral("/a.txt"))),
                       historyItem(QStringLiteral("9001"), QStringLiteral("EF4"), fileFields(api, QStringLiteral("/b.txt")))});
    SyncManager &engine = bench.engine();
    // The first row written in the pass tells modified(); the stop comes then.
    connect(&engine, &SyncManager::modified, &engine, [&engine] { engine.stop(); }, Qt::DirectConnection);

    // The stop makes syncHistory return false while the code stays Ok. The item in progress, 9001
    // on b, still counts as applied, and 9002 on a is never tried.
    QVERIFY(!engine.syncHistory(100));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(engine.histId, QStringLiteral("9001"));
    QCOMPARE(storedHistId(bench), QStringLiteral("9001"));
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/a.txt"), false, row));
    QCOMPARE(row.status, int(ItemStatus::InSync));
}

void TestSyncManagerHistory::requestFailures_data()
{
    QTest::addColumn<int>("status");   // 0: the request gets no answer at all
    QTest::addColumn<int>("code");

    QTest::newRow("no answer") << 0 << int(SyncCode::NetworkError);
    QTest::newRow("401") << 401 << int(SyncCode::AuthExpired);
    QTest::newRow("402") << 402 << int(SyncCode::AuthRequired);
    QTest::newRow("407") << 407 << int(SyncCode::AuthRequired);
    QTest::newRow("410") << 410 << int(SyncCode::AuthRequired);
    QTest::newRow("518") << 518 << int(SyncCode::FullSyncNeeded);
    QTest::newRow("404") << 404 << int(SyncCode::ProtocolError);
    QTest::newRow("500") << 500 << int(SyncCode::ProtocolError);
    QTest::newRow("502") << 502 << int(SyncCode::ProtocolError);
}

void TestSyncManagerHistory::requestFailures()
{
    QFETCH(int, status);
    QFETCH(int, code);

    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1")));
    QVERIFY(bench.initEngine());
    // A server change to a.txt gives the replay something it could have applied; local content
    // still reading 1 shows nothing was.
    bench.api().changeFile(bench.api().idOfPath(QStringLiteral("/a.txt")), "2");
    SyncManager &engine = bench.engine();
    const QString before = engine.histId;
    if (status == 0) {
        // With no answer at all, a 200 ms timeout keeps the wait short and yields NetworkError.
        engine.protocol.timeoutMs = 200;
        bench.stall(kHistory);
    } else {
        bench.failStatus(kHistory, status);
    }

    QVERIFY(!engine.syncHistory(100));
    QCOMPARE(engine.result.code, code);
    // None of these codes comes with a message.
    QVERIFY(engine.result.message.isEmpty());
    QCOMPARE(engine.histId, before);
    QCOMPARE(storedHistId(bench), before);
    QCOMPARE(bench.localContent(QStringLiteral("a.txt")), QByteArray("1"));
}

void TestSyncManagerHistory::pendingCount_data()
{
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("pending");
    QTest::addColumn<bool>("applied");

    // Up to max pending items are applied; one more and the replay applies none. With max 0, only
    // an empty history passes.
    QTest::newRow("100 of at most 100") << 100 << 100 << true;
    QTest::newRow("101 of at most 100") << 100 << 101 << false;
    QTest::newRow("none of at most 0") << 0 << 0 << true;
    QTest::newRow("1 of at most 0") << 0 << 1 << false;
}

// More pending items than allowed: none applied, no code, the full walk's
// reason "FCO". The page asks for max items, and for no length with max 0.
void TestSyncManagerHistory::pendingCount()
{
    QFETCH(int, max);
    QFETCH(int, pending);
    QFETCH(bool, applied);

    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    const QString before = storedHistId(bench);
    // Each E00 adds one pending item that changes nothing locally.
    for (int i = 0; i < pending; ++i)
        api.appendHistory(QStringLiteral("E00"));

    SyncManager &engine = bench.engine();
    QCOMPARE(engine.syncHistory(max), applied);
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    // Exactly one page request is sent in every case, even when too many items are pending.
    QCOMPARE(requestCount(api, kHistory), 1);
    const QUrlQuery query = api.http().requests(kHistory).constFirst().query;
    QCOMPARE(query.hasQueryItem(QStringLiteral("length")), max > 0);
    if (max > 0)
        QCOMPARE(query.queryItemValue(QStringLiteral("length")), QString::number(max));
    // The page uses hmode ES and starts after the stored id.
    QCOMPARE(query.queryItemValue(QStringLiteral("hmode")), QStringLiteral("ES"));
    QCOMPARE(query.queryItemValue(QStringLiteral("histid")), before);
    if (applied) {
        QCOMPARE(engine.histId, api.currentHistoryId());
        QCOMPARE(storedHistId(bench), api.currentHistoryId());
        QVERIFY(engine.fullSyncReason != QLatin1String("FCO"));
    } else {
        QCOMPARE(engine.fullSyncReason, QStringLiteral("FCO"));
        QCOMPARE(engine.histId, before);
        QCOMPARE(storedHistId(bench), before);
    }
}

// A count of 0 ends the replay whatever the list holds.
void TestSyncManagerHistory::countWithoutItems()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    const QString before = storedHistId(bench);
    serveHistory(api, {historyItem(QStringLiteral("9001"), QStringLiteral("EF4"), fileFields(api, QStringLiteral("/a.txt")))},
                 0);

    SyncManager &engine = bench.engine();
    // The call returns true and keeps histId, although the listed EF4 would have removed a.txt;
    // the InSync row shows it was not applied.
    QVERIFY(engine.syncHistory(100));
    QCOMPARE(engine.histId, before);
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/a.txt"), false, row));
    QCOMPARE(row.status, int(ItemStatus::InSync));
}

void TestSyncManagerHistory::taskFlag_data()
{
    QTest::addColumn<QVariant>("taskyn");   // invalid: the key is missing
    QTest::addColumn<bool>("applied");

    // N in either letter case lets the item be applied; Y or a missing key skips it, and skipping
    // still returns true.
    QTest::newRow("N") << QVariant(QStringLiteral("N")) << true;
    QTest::newRow("n") << QVariant(QStringLiteral("n")) << true;
    QTest::newRow("Y") << QVariant(QStringLiteral("Y")) << false;
    QTest::newRow("missing") << QVariant() << false;
}

void TestSyncManagerHistory::taskFlag()
{
    QFETCH(QVariant, taskyn);
    QFETCH(bool, applied);

    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1")));
    QVERIFY(bench.initEngine());
    QVariantMap item = historyItem(QStringLiteral("9001"), QStringLiteral("EF4"),
                                   fileFields(bench.api(), QStringLiteral("/a.txt")));
    item.remove(QStringLiteral("taskyn"));
    if (taskyn.isValid())
        item.insert(QStringLiteral("taskyn"), taskyn);

    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistoryItem(item));
    // fullSyncReason names the action only when the item was applied; a skipped item leaves it
    // empty.
    QCOMPARE(engine.fullSyncReason, applied ? QStringLiteral("EF4") : QString());
    // A missing key is read as empty, and the map shows it.
    QVERIFY(item.contains(QStringLiteral("taskyn")));
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/a.txt"), false, row));
    // Applying EF4 marks a.txt as deleted on the server; skipping leaves it in sync.
    QCOMPARE(row.status, applied ? int(ItemStatus::ServerDeleted) : int(ItemStatus::InSync));
}

void TestSyncManagerHistory::actionTexts_data()
{
    QTest::addColumn<QString>("acttype");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("quiet");   // no request reaches the server

    // Every id names something the client does not know and the server no
    // longer has.
    const QVariantMap file{{QStringLiteral("fileid"), QStringLiteral("999")},
                           {QStringLiteral("filename"), QStringLiteral("x")},
                           {QStringLiteral("extension"), QStringLiteral("txt")},
                           {QStringLiteral("tofolderid"), QStringLiteral("998")}};
    const QVariantMap folder{{QStringLiteral("folderid"), QStringLiteral("999")},
                             {QStringLiteral("foldername"), QStringLiteral("x")},
                             {QStringLiteral("tofolderid"), QStringLiteral("998")}};
    // otherDisk names a foreign disk id; withdrawn takes the folder out through fromfolderid and
    // has no target folder.
    QVariantMap otherDisk = folder;
    otherDisk.insert(QStringLiteral("diskid"), QStringLiteral("OTHER"));
    QVariantMap withdrawn = folder;
    withdrawn.insert(QStringLiteral("fromfolderid"), QStringLiteral("999"));
    withdrawn.remove(QStringLiteral("tofolderid"));
    const int ok = SyncCode::Ok;
    const int full = SyncCode::FullSyncNeeded;

    // row names each case "acttype: what" and fills the first column, returning the test data so
    // the remaining columns chain on.
    const auto row = [](const char *acttype, const char *what) -> QTestData & {
        return QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(acttype), QLatin1String(what))))
               << QString::fromLatin1(acttype);
    };
    // Fetches of a file the server no longer has (404) count as applied.
    for (const char *acttype : {"EF0", "EFa", "EF1", "EF2", "EF5"})
        row(acttype, "fetch, gone") << file << true << ok << false;
    // Moves and renames of an unknown item cannot be replayed and ask for a full sync, while
    // removals of one count as done.
    row("EF3", "file moved, no row") << file << false << full << true;
    row("EF4", "file removed, no row") << file << true << ok << true;
    row("EFb", "file removed, no row") << file << true << ok << true;
    row("EF6", "file renamed, no row") << file << false << full << true;
    // A folder the server no longer has leaves a deleted-on-server row.
    for (const char *acttype : {"ED0", "EDa", "ED5", "ED2"})
        row(acttype, "folder created, gone") << folder << true << ok << false;
    row("ED3", "folder moved, no row") << folder << false << full << true;
    row("ED4", "folder removed, no row") << folder << true << ok << true;
    row("EDb", "folder removed, no row") << folder << true << ok << true;
    row("ED6", "folder renamed, no row") << folder << false << full << true;
    for (const char *acttype : {"E7", "EF7", "ED7"})
        row(acttype, "recycle bin") << file << true << ok << true;
    row("S0", "shared, no row") << folder << true << ok << true;
    row("S1", "shared folder of another disk") << otherDisk << true << ok << true;
    row("S2", "not shared, no row") << folder << true << ok << true;
    for (const char *acttype : {"S3", "S5", "S10"})
        row(acttype, "share withdrawn, no row") << withdrawn << true << ok << true;
    row("ED9", "folder of another disk") << otherDisk << true << ok << true;
    for (const char *acttype : {"S4", "S6", "S7", "S8", "S9"})
        row(acttype, "share change") << folder << true << ok << true;
    row("E00", "dummy") << QVariantMap() << true << ok << true;
    row("EFZ", "blocked, no id") << QVariantMap() << true << ok << true;
    row("EDZ", "blocked folder, no id") << QVariantMap() << true << ok << true;
    // Unknown texts, including a known text in lower case, give a protocol error.
    row("EX9", "unknown") << file << false << int(SyncCode::ProtocolError) << true;
    row("ef0", "unknown: letter case counts") << file << false << int(SyncCode::ProtocolError) << true;
}

void TestSyncManagerHistory::actionTexts()
{
    QFETCH(QString, acttype);
    QFETCH(QVariantMap, fields);
    QFETCH(bool, applied);
    QFETCH(int, code);
    QFETCH(bool, quiet);

    SyncBench bench;
    // docs and docs/a.txt exist on both sides; no id in the table names them.
    QVERIFY(bench.makeBoth(QStringLiteral("docs/; docs/a.txt=1")));
    QVERIFY(bench.initEngine());
    const QStringList localBefore = bench.localTree();
    // Every request so far is counted, so the check below can show that quiet actions send none.
    const int requestsBefore = int(bench.api().http().requests().size());
    QVariantMap item = historyItem(QStringLiteral("9001"), acttype, fields);

    SyncManager &engine = bench.engine();
    QCOMPARE(engine.syncHistoryItem(item), applied);
    QCOMPARE(engine.result.code, code);
    // fullSyncReason holds the action text in every row, applied or not.
    QCOMPARE(engine.fullSyncReason, acttype);
    // No action in the table changes the local tree.
    QCOMPARE(bench.localTree(), localBefore);
    if (quiet)
        QCOMPARE(int(bench.api().http().requests().size()), requestsBefore);
}

TAVO_TEST_MAIN(TestSyncManagerHistory)
#include "tst_syncmanager_history.moc"
