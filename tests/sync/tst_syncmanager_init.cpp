/*
 * Tests SyncManager's startup and its server-history check against a SyncBench, which supplies the
 * engine, the SyncDatabase singleton and an API whose next reply for a path can be replaced with
 * failNext or failStatus. Each test builds a fresh bench, arranges one condition in the API or the
 * database, then calls init() or checkServerHistory(). It then asserts on the engine's public
 * members, the requests the API recorded and the rows left in the database. The checkServerHistory
 * tests run init() first and only then overwrite members, because init() sets
 * insertDummyHistoryInterval and other values from the account reply, as accountValues shows.
 */
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

// Request paths whose replies the tests replace, or whose recorded requests they count afterwards.
const QString kAccount = QStringLiteral("/disk/api/0/account/info");
const QString kDeviceInfo = QStringLiteral("/disk/api/0/device/info");
const QString kDeviceUpdate = QStringLiteral("/disk/api/0/device/update");
const QString kCheck = QStringLiteral("/disk/api/0/history/current/check");
const QString kDummy = QStringLiteral("/disk/api/0/history/dummy");

// Builds the history-check reply with async set to true. For example, checkAnswer("5000", now)
// makes checkServerHistory hand back "5000" as its answer, and the tests expect the server-status
// row to take now as its date whenever the row is rewritten.
StandInReply checkAnswer(const QString &current, const QString &now)
{
    return StandInReply::json(QStringLiteral("{\"async\":true,\"current\":\"%1\",\"now\":\"%2\"}")
                                  .arg(current, now)
                                  .toUtf8());
}

} // namespace

class TestSyncManagerInit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row names a failure to arrange, init()'s expected return, the expected result.code and
    // whether one device-update request is expected. The failure string is dispatched by its first
    // and last words in initAnswers.
    void initAnswers_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("deviceUpdate");

        // An empty failure overrides nothing, so init() succeeds with code 0 and sends no device
        // update.
        QTest::newRow("registered") << "" << true << 0 << false;
        QTest::newRow("account 401") << "account 401" << false << int(SyncCode::AuthExpired) << false;
        QTest::newRow("account 402") << "account 402" << false << int(SyncCode::AuthRequired) << false;
        QTest::newRow("account 407") << "account 407" << false << int(SyncCode::AuthRequired) << false;
        QTest::newRow("account 410") << "account 410" << false << int(SyncCode::AuthRequired) << false;
        QTest::newRow("account 500") << "account 500" << false << int(SyncCode::ProtocolError) << false;
        QTest::newRow("account dropped") << "account dropped" << false << int(SyncCode::ProtocolError) << false;
        QTest::newRow("account not json") << "account garbage" << false << int(SyncCode::ProtocolError) << false;
        QTest::newRow("no registration") << "no registration" << false << int(SyncCode::LocalStateError) << false;
        QTest::newRow("other disk") << "other disk" << false << int(SyncCode::LocalStateError) << false;
        QTest::newRow("device 404") << "device 404" << false << int(SyncCode::DeviceRemoved) << false;
        QTest::newRow("device 500") << "device 500" << false << int(SyncCode::ProtocolError) << false;
        // Device statuses are matched regardless of case: N and n give DeviceRemoved, P and p
        // succeed and send one update, and Y succeeds with no update.
        QTest::newRow("device N") << "status N" << false << int(SyncCode::DeviceRemoved) << false;
        QTest::newRow("device n") << "status n" << false << int(SyncCode::DeviceRemoved) << false;
        QTest::newRow("device P") << "status P" << true << 0 << true;
        QTest::newRow("device p") << "status p" << true << 0 << true;
        QTest::newRow("device Y") << "status Y" << true << 0 << false;
    }

    void initAnswers()
    {
        QFETCH(QString, failure);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(bool, deviceUpdate);

        SyncBench bench;
        SyncManager &engine = bench.engine();
        // Seeds a stale result and a pending stop, so the assertions show that init() resets both
        // for every row, whether it fails or succeeds.
        engine.result.set(SyncCode::DiskFull, QStringLiteral("/old"), true, 1);
        engine.stopRequested = true;

        // For example, "account 401" splits into "account" and "401" and becomes
        // failStatus(kAccount, 401). "status P" writes P into the device record. "no registration"
        // and "other disk" fail every word test and reach their exact-match branches instead.
        const QStringList words = failure.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("account")) {
            if (words.last() == QLatin1String("dropped"))
                bench.dropConnection(kAccount);
            else if (words.last() == QLatin1String("garbage"))
                bench.api().failNext("GET", kAccount, StandInReply::json("{not json"));
            else
                bench.failStatus(kAccount, words.last().toInt());
        } else if (failure == QLatin1String("no registration")) {
            // The removal itself must succeed, or the row would not test a missing registration at
            // all.
            QVERIFY(bench.removeRegistration());
        } else if (failure == QLatin1String("other disk")) {
            // The account reports a disk id other than the registered one; init() must fail with
            // LocalStateError and leave engine.diskId empty.
            bench.api().setAccountValue(QStringLiteral("diskId"), QStringLiteral("DISK2"));
        } else if (words.first() == QLatin1String("device")) {
            bench.failStatus(kDeviceInfo, words.last().toInt());
        } else if (words.first() == QLatin1String("status")) {
            QVariantMap device = bench.api().device();
            device.insert(QStringLiteral("status"), words.last());
            bench.api().setDevice(device);
        }

        QCOMPARE(engine.init(), ok);
        QCOMPARE(engine.result.code, code);
        // Every outcome starts from a cleared record and a cleared stop.
        QVERIFY(!engine.stopRequested);
        // An empty failure always has ok true, so this branch covers every successful row,
        // including the P, p and Y status rows.
        if (failure.isEmpty() || ok) {
            QCOMPARE(engine.diskId, bench.diskId());
            QCOMPARE(engine.syncId, bench.deviceId());
            QCOMPARE(engine.rootPath, bench.root());
            QCOMPARE(engine.rootId, bench.api().rootId());
            QCOMPARE(engine.deviceName, QStringLiteral("BenchPC"));
        }
        if (failure == QLatin1String("other disk"))
            QVERIFY(engine.diskId.isEmpty());

        // Only P and p rows expect exactly one update, and it must carry status=Y and the bench's
        // device id.
        const QList<StandInRequest> updates = bench.api().requests("GET", kDeviceUpdate);
        QCOMPARE(updates.size(), deviceUpdate ? 1 : 0);
        if (deviceUpdate) {
            QCOMPARE(updates.first().query.queryItemValue(QStringLiteral("status")), QStringLiteral("Y"));
            QCOMPARE(updates.first().query.queryItemValue(QStringLiteral("id")), bench.deviceId());
        }
    }

    // Each row sets or removes one account key and names the engine member to read. The defaults
    // the rows pin down are as follows: notiCount absent or 0 gives 1; page length absent, 0 or -3
    // gives 1000; history count absent or 0 gives 100; retry and dummy interval absent give 0. The
    // port is read from text or from a number, and "80a" gives 0.
    void accountValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("expected");

        // A default QVariant is invalid, which accountValues treats as "remove the key" rather
        // than insert it.
        const QVariant absent;
        QTest::newRow("notiCount absent") << "notiCount" << absent << "notiCount" << 1;
        QTest::newRow("notiCount 0") << "notiCount" << QVariant(0) << "notiCount" << 1;
        QTest::newRow("notiCount 7") << "notiCount" << QVariant(7) << "notiCount" << 7;
        QTest::newRow("page length absent") << "length_of_fetched_metadata" << absent << "metadataPageLength" << 1000;
        QTest::newRow("page length 0") << "length_of_fetched_metadata" << QVariant(0) << "metadataPageLength"
                                       << 1000;
        QTest::newRow("page length -3") << "length_of_fetched_metadata" << QVariant(-3) << "metadataPageLength"
                                        << 1000;
        QTest::newRow("page length 250") << "length_of_fetched_metadata" << QVariant(250) << "metadataPageLength"
                                         << 250;
        QTest::newRow("history count absent") << "count_history_for_fullsync" << absent << "countHistoryForFullsync"
                                              << 100;
        QTest::newRow("history count 0") << "count_history_for_fullsync" << QVariant(0)
                                         << "countHistoryForFullsync" << 100;
        QTest::newRow("history count 30") << "count_history_for_fullsync" << QVariant(30)
                                          << "countHistoryForFullsync" << 30;
        QTest::newRow("dummy interval absent") << "insert_dummy_history_interval" << absent
                                               << "insertDummyHistoryInterval" << 0;
        QTest::newRow("retry absent") << "sync_retry_interval" << absent << "syncRetryInterval" << 0;
        QTest::newRow("retry 45") << "sync_retry_interval" << QVariant(45) << "syncRetryInterval" << 45;
        QTest::newRow("port as text") << "port" << QVariant(QStringLiteral("8080")) << "pushPort" << 8080;
        QTest::newRow("port as number") << "port" << QVariant(8080) << "pushPort" << 8080;
        QTest::newRow("port not a number") << "port" << QVariant(QStringLiteral("80a")) << "pushPort" << 0;
    }

    void accountValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, member);
        QFETCH(int, expected);

        SyncBench bench;
        // Starts from the bench's normal account so that only one key differs, then serves the
        // edited map as the next account reply.
        QVariantMap account = bench.api().accountInfo();
        if (value.isValid())
            account.insert(key, value);
        else
            account.remove(key);
        bench.api().failNext("GET", kAccount, StandInReply::json(QJsonDocument::fromVariant(account).toJson()));

        SyncManager &engine = bench.engine();
        // accountInfoTime is stamped during init(), so it must be no earlier than this moment,
        // less a second of margin.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(engine.init());
        // Members are copied into a hash after init(), so the row's member name selects the value;
        // a name not in the hash would read as 0.
        const QHash<QString, int> members = {
            {QStringLiteral("notiCount"), engine.notiCount},
            {QStringLiteral("metadataPageLength"), engine.metadataPageLength},
            {QStringLiteral("countHistoryForFullsync"), engine.countHistoryForFullsync},
            {QStringLiteral("insertDummyHistoryInterval"), engine.insertDummyHistoryInterval},
            {QStringLiteral("syncRetryInterval"), engine.syncRetryInterval},
            {QStringLiteral("pushPort"), engine.pushPort}};
        QCOMPARE(members.value(member), expected);
        // server and channel are copied as plain strings, so keys absent from the account compare
        // equal to empty strings.
        QCOMPARE(engine.pushServer, account.value(QStringLiteral("server")).toString());
        QCOMPARE(engine.pushChannel, account.value(QStringLiteral("channel")).toString());
        QVERIFY(engine.accountInfoTime >= before);
    }

    void storedHistoryId_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("kept");
        // Stored history ids shorter than six characters are discarded by init(): "12345" leaves
        // histId empty, "123456" is kept, and empty stays empty.
        QTest::newRow("five characters") << "12345" << "";
        QTest::newRow("six characters") << "123456" << "123456";
        QTest::newRow("empty") << "" << "";
    }

    void storedHistoryId()
    {
        QFETCH(QString, stored);
        QFETCH(QString, kept);
        SyncBench bench;
        // Written before init(), which reads the stored id for the bench's disk.
        QVERIFY(SyncDatabase::instance()->setHistId(bench.diskId(), stored));
        QVERIFY(bench.engine().init());
        QCOMPARE(bench.engine().histId, kept);
    }

    // Two rows built with empty id arguments are added under the root; init() must delete both and
    // leave the synced docs/a.txt in step on both sides.
    void rowsWithoutServerIdAreRemoved()
    {
        SyncBench bench;
        QVERIFY(bench.makeBoth("docs/a.txt=kept"));
        SyncDatabase *db = SyncDatabase::instance();
        const SyncItem root = bench.rootItem();
        SyncItem orphanFolder(QStringLiteral("new"), true, QString(), QString(), root.id, 0, 0, QString(), 1,
                              QDateTime::currentDateTime(), QString(), QStringLiteral("/new"));
        SyncItem orphanFile(QStringLiteral("n.txt"), false, QString(), QString(), root.id, 3, 0, QString(), 1,
                            QDateTime::currentDateTime(), QString(), QStringLiteral("/n.txt"));
        QVERIFY(db->insertItem(bench.diskId(), orphanFolder));
        QVERIFY(db->insertItem(bench.diskId(), orphanFile));

        QVERIFY(bench.engine().init());
        SyncItem row;
        QVERIFY(!bench.row("/new", true, row));
        QVERIFY(!bench.row("/n.txt", false, row));
        QVERIFY2(bench.inSync("docs/a.txt=kept"), qPrintable(bench.difference()));
    }

    // Seeds status G, then replaces engines: replacing one that never ran init() leaves G, while
    // replacing one after a successful init() writes X.
    void destructorWritesStatusOnlyWhenRegistered()
    {
        SyncBench bench;
        SyncDatabase *db = SyncDatabase::instance();
        QString disk, sync, hist, status, path;

        QVERIFY(db->setDiskUserStatus(bench.diskId(), QStringLiteral("G")));
        bench.newEngine();   // never initialised: no disk id, no write
        bench.newEngine();
        QVERIFY(db->getDiskUser(bench.userId(), disk, sync, hist, status, path));
        QCOMPARE(status, QStringLiteral("G"));

        QVERIFY(bench.engine().init());
        bench.newEngine();
        QVERIFY(db->getDiskUser(bench.userId(), disk, sync, hist, status, path));
        QCOMPARE(status, QStringLiteral("X"));
    }

    // The rows trace the decision. With no row, or with a stored id that differs from current, the
    // row is rewritten with current and now, and no dummy is sent. With the same id, a gap of 9
    // days under interval 10 keeps the row. A gap of 10 days (also across a year end), interval 0
    // on the same day, or an unreadable stored date sends the dummy and moves the row to now,
    // unless the dummy fails, which leaves the row as it was.
    void checkServerHistory_data()
    {
        QTest::addColumn<QString>("storedId");     // empty: no row
        QTest::addColumn<QString>("storedDate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("now");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("dummyFails");
        QTest::addColumn<bool>("dummyAsked");
        QTest::addColumn<QString>("rowDate");      // the row's date afterwards

        QTest::newRow("no row") << "" << "" << "5000" << "20260310" << 10 << false << false << "20260310";
        QTest::newRow("id changed") << "4000" << "20260101" << "5000" << "20260310" << 10 << false << false
                                    << "20260310";
        QTest::newRow("day 9") << "5000" << "20260301" << "5000" << "20260310" << 10 << false << false
                               << "20260301";
        QTest::newRow("day 10") << "5000" << "20260228" << "5000" << "20260310" << 10 << false << true
                                << "20260310";
        QTest::newRow("day 10 across a year") << "5000" << "20251227" << "5000" << "20260106" << 10 << false
                                              << true << "20260106";
        QTest::newRow("day 10, dummy fails") << "5000" << "20260228" << "5000" << "20260310" << 10 << true << true
                                             << "20260228";
        QTest::newRow("interval 0, same day") << "5000" << "20260310" << "5000" << "20260310" << 0 << false << true
                                              << "20260310";
        QTest::newRow("unreadable stored date") << "5000" << "2026-03" << "5000" << "20260310" << 10 << false
                                                << true << "20260310";
    }

    void checkServerHistory()
    {
        QFETCH(QString, storedId);
        QFETCH(QString, storedDate);
        QFETCH(QString, current);
        QFETCH(QString, now);
        QFETCH(int, interval);
        QFETCH(bool, dummyFails);
        QFETCH(bool, dummyAsked);
        QFETCH(QString, rowDate);

        SyncBench bench;
        QVERIFY(bench.engine().init());
        SyncManager &engine = bench.engine();
        // Set after init(), which would otherwise overwrite the interval from the account; histId
        // is sent as the histid query item.
        engine.insertDummyHistoryInterval = interval;
        engine.histId = QStringLiteral("4999000");
        SyncDatabase *db = SyncDatabase::instance();
        if (!storedId.isEmpty())
            QVERIFY(db->setServerStatus(bench.diskId(), storedId, storedDate));
        bench.api().failNext("GET", kCheck, checkAnswer(current, now));
        if (dummyFails)
            bench.failStatus(kDummy, 500);

        QString answer;
        QVERIFY(engine.checkServerHistory(answer));
        QCOMPARE(answer, current);
        QVERIFY(engine.serverAsync);
        const QList<StandInRequest> checks = bench.api().requests("GET", kCheck);
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().query.queryItemValue(QStringLiteral("histid")), QStringLiteral("4999000"));
        QCOMPARE(bench.api().requests("GET", kDummy).size(), dummyAsked ? 1 : 0);

        QString id, date;
        QVERIFY(db->getServerStatus(bench.diskId(), id, date));
        QCOMPARE(date, rowDate);
        // For example, in "day 9" the stored id matches and no dummy is asked, so the id stays; in
        // "no row" storedId is empty, so the id becomes current.
        QCOMPARE(id, dummyFails || (!dummyAsked && !storedId.isEmpty() && storedId == current) ? storedId : current);
    }

    // A 500 from the check makes checkServerHistory return false and change nothing: the answer,
    // serverAsync, result.code and the stored row all stay as they were.
    void checkServerHistoryFailure()
    {
        SyncBench bench;
        QVERIFY(bench.engine().init());
        SyncDatabase *db = SyncDatabase::instance();
        QVERIFY(db->setServerStatus(bench.diskId(), QStringLiteral("77"), QStringLiteral("20260101")));
        // Preset to true so that the test can show a failed check does not reset it.
        bench.engine().serverAsync = true;
        bench.failStatus(kCheck, 500);
        QString answer = QStringLiteral("untouched");
        QVERIFY(!bench.engine().checkServerHistory(answer));
        QCOMPARE(answer, QStringLiteral("untouched"));
        QVERIFY(bench.engine().serverAsync);
        QCOMPARE(bench.engine().result.code, int(SyncCode::Ok));
        QString id, date;
        QVERIFY(db->getServerStatus(bench.diskId(), id, date));
        QCOMPARE(id, QStringLiteral("77"));
        QCOMPARE(date, QStringLiteral("20260101"));
    }
};

TAVO_TEST_MAIN(TestSyncManagerInit)
#include "tst_syncmanager_init.moc"
