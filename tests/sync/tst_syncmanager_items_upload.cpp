#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/transferstandin.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#include <sys/stat.h>

// The upload of one file against the sync API stand-in, which also serves
// "/file/u/": the choice of the way, the answer tables, the conflict retry,
// the revision fix, the notice call, the upload address, and files that
// change, vanish or never end while they are sent.

namespace {

const QString kUpload = QStringLiteral("/file/u/");

StandInReply transferCode(int code, const QByteArray &revision = QByteArray())
{
    StandInReply reply = StandInReply::withStatus(200);
    reply.header("X-CODE", QByteArray::number(code));
    reply.header("X-DESC", "injected");
    if (!revision.isEmpty())
        reply.header("X-REVISIONID", revision);
    return reply;
}

// A new local file (no server id) ready for upload, as the local walk
// hands it over.
SyncItem newItem(SyncBench &bench, const QString &relPath)
{
    const QFileInfo info(bench.localPath(relPath));
    SyncItem item;
    item.name = info.fileName();
    item.parentId = bench.api().rootId();
    const QString parent = QFileInfo(relPath).path();
    if (parent != QLatin1String("/"))
        item.parentId = bench.api().idOfPath(parent);
    item.size = info.size();
    item.modified = info.lastModified();
    item.fullPath = relPath;
    item.status = ItemStatus::Unset;
    return item;
}

bool ignoredRow(SyncBench &bench, const SyncItem &item)
{
    SyncItem ignored;
    return SyncDatabase::instance()->ignoredItem(bench.diskId(), item.parentId, item.name, ignored);
}

bool writeLocal(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | mode) && file.write(content) == content.size();
}

} // namespace

class TestSyncManagerItemsUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wayAndAnswers_data();
    void wayAndAnswers();
    void conflictRetry_data();
    void conflictRetry();
    void revisionFix_data();
    void revisionFix();
    void refusedVersionEndsOnlyItsFile_data();
    void refusedVersionEndsOnlyItsFile();
    void fifthUploadSendsTheNotice();
    void uploadAddress_data();
    void uploadAddress();
    void fileEditedDuringUploadGoesAgain();
    void fileRemovedDuringUpload();
    void namedPipeIsRefused();
    void stalledUploadEnds();
    void stopEndsTheConflictRetry();
};

// Known files of up to 1024 bytes and every file the server deleted go the
// plain way; on it a refusal (411) makes the file ignored, while on the
// revision way it is a protocol error.
void TestSyncManagerItemsUpload::wayAndAnswers_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("statusBefore");
    QTest::addColumn<int>("answer");        // X-CODE; 0: the stand-in's own answer
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("withMessage");
    QTest::addColumn<int>("rowStatus");    // -1: no row afterwards
    QTest::addColumn<bool>("ignored");
    QTest::addColumn<bool>("listed");

    QTest::newRow("new 1024 bytes") << false << 1024 << 7 << 0 << true << 0 << false << 0 << false << false;
    QTest::newRow("new 1025 bytes") << false << 1025 << 7 << 0 << true << 0 << false << 0 << false << false;
    QTest::newRow("known 1024 bytes") << true << 1024 << 0 << 0 << true << 0 << false << 0 << false << false;
    QTest::newRow("known 1025 bytes") << true << 1025 << 0 << 0 << true << 0 << false << 0 << false << false;
    QTest::newRow("known 1024 refused 411: ignored") << true << 1024 << 0 << 411 << true << 0 << false << -1 << true
                                                     << false;
    QTest::newRow("known 1025 refused 411: protocol error") << true << 1025 << 0 << 411 << false << 3 << true << 4
                                                            << false << false;
    QTest::newRow("server-deleted 1025 goes plain: 411 ignores") << true << 1025 << 3 << 411 << true << 0 << false
                                                                 << -1 << true << false;
    QTest::newRow("new, quota 421") << false << 10 << 7 << 421 << false << 6 << true << -1 << false << false;
    QTest::newRow("known, quota 421") << true << 10 << 0 << 421 << false << 6 << true << 4 << false << false;
    QTest::newRow("new, 401") << false << 10 << 7 << 401 << false << 11 << false << -1 << false << false;
    QTest::newRow("new, 426 too many items") << false << 10 << 7 << 426 << false << 7 << false << -1 << false
                                             << false;
    QTest::newRow("new, 409 not ignored before") << false << 10 << 7 << 409 << false << 3 << true << -1 << false
                                                 << false;
    QTest::newRow("new, 508 blocked") << false << 10 << 7 << 508 << true << 0 << false << -1 << true << true;
    QTest::newRow("known 1025, 508 blocked") << true << 1025 << 0 << 508 << true << 0 << false << -1 << true << true;
    QTest::newRow("blocked, ignored before: not listed") << true << 10 << 5 << 508 << true << 0 << false << -1
                                                         << true << false;
    QTest::newRow("new, 500") << false << 10 << 7 << 500 << false << 3 << true << -1 << false << false;
    QTest::newRow("new, no X-CODE") << false << 10 << 7 << -1 << false << 3 << true << -1 << false << false;
}

void TestSyncManagerItemsUpload::wayAndAnswers()
{
    QFETCH(bool, known);
    QFETCH(int, size);
    QFETCH(int, statusBefore);
    QFETCH(int, answer);
    QFETCH(bool, expected);
    QFETCH(int, code);
    QFETCH(bool, withMessage);
    QFETCH(int, rowStatus);
    QFETCH(bool, ignored);
    QFETCH(bool, listed);

    SyncBench bench;
    const QByteArray content(size, 'x');
    SyncItem item;
    if (known) {
        QVERIFY(bench.makeBoth("docs/a.bin=old"));
        QVERIFY(writeLocal(bench.localPath("/docs/a.bin"), content));
        QVERIFY(bench.row("/docs/a.bin", false, item));
        item.status = statusBefore;
        item.size = size;   // the revision way is chosen by the item's size
    } else {
        QVERIFY(bench.makeBoth("docs/"));
        QVERIFY(bench.makeLocal("docs/a.bin"));
        QVERIFY(writeLocal(bench.localPath("/docs/a.bin"), content));
        item = newItem(bench, "/docs/a.bin");
    }
    QVERIFY(bench.initEngine());
    if (answer > 0)
        bench.api().failNext("POST", kUpload, transferCode(answer));
    else if (answer < 0)
        bench.api().failNext("POST", kUpload, StandInReply::withStatus(200));
    const QString knownId = item.id;

    SyncManager &engine = bench.engine();
    UploadBatch batch(engine.protocol);
    QString hash;
    QCOMPARE(engine.upload(item, hash, batch, false), expected);
    engine.commitLandings();   // the row is written once the drive holds the file

    const QString local = bench.localPath("/docs/a.bin");
    QCOMPARE(engine.result.code, code);
    if (code != 0)
        QCOMPARE(engine.result.message, withMessage ? local : QString());
    const QList<StandInRequest> uploads = bench.api().requests("POST", kUpload);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.first().header("X-UPLOADMODE"), known ? QByteArray("OVERWRITE") : QByteArray());
    QCOMPARE(uploads.first().body, content);

    SyncItem row;
    const bool hasRow = bench.row("/docs/a.bin", false, row);
    QCOMPARE(hasRow ? row.status : -1, rowStatus);
    QCOMPARE(ignoredRow(bench, item), ignored);
    QCOMPARE(engine.result.restrictedFiles.names, listed ? QStringList{local} : QStringList());
    if (rowStatus == 0) {
        QCOMPARE(row.id, bench.api().idOfPath("/docs/a.bin"));
        QCOMPARE(row.hash, SyncBench::sha1Hex(content));
        QCOMPARE(hash, SyncBench::sha1Hex(content));
        QCOMPARE(row.size, qint64(size));
        QCOMPARE(row.revisionId, bench.api().item(row.id).revision);
        QCOMPARE(batch.uploadCount, 1);
        QCOMPARE(batch.fileId, row.id);
        // A new file takes its id from the answer and replaced nothing.
        QCOMPARE(batch.replacedCount, known ? 1 : 0);
        QCOMPARE(engine.uploadReplaced, known);
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    } else {
        QCOMPARE(batch.uploadCount, 0);
    }
    if (rowStatus == 4)
        QCOMPARE(row.id, knownId);
}

void TestSyncManagerItemsUpload::conflictRetry_data()
{
    QTest::addColumn<bool>("wasIgnored");
    QTest::addColumn<bool>("historyMoved");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("uploads");

    QTest::newRow("ignored before, history unchanged: overwrite") << true << false << true << 2;
    QTest::newRow("ignored before, history moved: refused") << true << true << false << 1;
    QTest::newRow("not ignored before: refused") << false << false << false << 1;
}

// A new file whose name the server already holds: 409, then, only for a file
// ignored before and an unchanged server history, a second upload with the
// revision the refusal named.
void TestSyncManagerItemsUpload::conflictRetry()
{
    QFETCH(bool, wasIgnored);
    QFETCH(bool, historyMoved);
    QFETCH(bool, expected);
    QFETCH(int, uploads);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeServer("docs/a.txt=server copy"));
    QVERIFY(bench.makeLocal("docs/a.txt=local copy"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.histId = bench.api().currentHistoryId();
    if (historyMoved)
        bench.api().appendHistory(QStringLiteral("E00"));
    SyncItem item = newItem(bench, "/docs/a.txt");
    if (wasIgnored)
        QVERIFY(SyncDatabase::instance()->insertIgnored(bench.diskId(), item));
    const QString serverId = bench.api().idOfPath("/docs/a.txt");
    const QString serverRevision = bench.api().item(serverId).revision;

    UploadBatch batch(engine.protocol);
    QString hash;
    QCOMPARE(engine.upload(item, hash, batch, wasIgnored), expected);
    engine.commitLandings();   // the row is written once the drive holds the file
    const QList<StandInRequest> sent = bench.api().requests("POST", kUpload);
    QCOMPARE(sent.size(), uploads);
    if (expected) {
        QCOMPARE(sent.at(1).header("X-REVISIONID"), serverRevision.toUtf8());
        QCOMPARE(sent.at(1).header("X-UPLOADMODE"), QByteArray("OVERWRITE"));
        QCOMPARE(item.id, serverId);
        QCOMPARE(bench.serverContent("/docs/a.txt"), QByteArray("local copy"));
        QVERIFY(!ignoredRow(bench, item));
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    } else {
        QCOMPARE(engine.result.code, int(SyncCode::ProtocolError));
        QCOMPARE(engine.result.message, bench.localPath("/docs/a.txt"));
        QCOMPARE(bench.serverContent("/docs/a.txt"), QByteArray("server copy"));
        QCOMPARE(ignoredRow(bench, item), wasIgnored);
        SyncItem row;
        QVERIFY(!bench.row("/docs/a.txt", false, row));
    }
}

void TestSyncManagerItemsUpload::revisionFix_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<bool>("sameRevision");
    QTest::addColumn<bool>("sameContent");
    QTest::addColumn<bool>("expected");

    QTest::newRow("name in other case, same revision: fixed") << "A.BIN" << true << false << true;
    QTest::newRow("other revision, same content: fixed") << "a.bin" << false << true << true;
    QTest::newRow("other revision and content: refused") << "a.bin" << false << false << false;
    QTest::newRow("other name: refused") << "b.bin" << true << true << false;
}

// The revision way answered 422: overwrite with "&fix=1" only when the
// server's file is still the one the item last synced.
void TestSyncManagerItemsUpload::revisionFix()
{
    QFETCH(QString, serverName);
    QFETCH(bool, sameRevision);
    QFETCH(bool, sameContent);
    QFETCH(bool, expected);

    SyncBench bench;
    const QByteArray synced(2000, 's');
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.bin=") + QString::fromLatin1(synced)));
    const QByteArray edited(3000, 'e');
    QVERIFY(writeLocal(bench.localPath("/docs/a.bin"), edited));
    QVERIFY(bench.initEngine());
    SyncItem item;
    QVERIFY(bench.row("/docs/a.bin", false, item));
    QVERIFY(SyncDatabase::instance()->insertIgnored(bench.diskId(), item));

    // The server's metadata as the check reads it; the model itself takes the
    // fixed upload whatever its revision.
    QVariantMap meta = bench.api().metaInfo(item.id);
    const qsizetype dot = serverName.lastIndexOf(QLatin1Char('.'));
    meta.insert(QStringLiteral("name"), serverName.left(dot));
    meta.insert(QStringLiteral("extension"), serverName.mid(dot + 1));
    if (!sameRevision)
        meta.insert(QStringLiteral("revision"), QStringLiteral("41"));
    if (!sameContent) {
        meta.insert(QStringLiteral("hash"), SyncBench::sha1Hex("other"));
        meta.insert(QStringLiteral("bytes"), 5);
    }
    bench.api().failNext("POST", kUpload, transferCode(422));
    bench.api().failNext("GET", QStringLiteral("/disk/api/2/metadata/") + item.id,
                         StandInReply::json(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("metaInfo"), meta}})
                                                .toJson(QJsonDocument::Compact)));

    SyncManager &engine = bench.engine();
    UploadBatch batch(engine.protocol);
    QString hash;
    // A refused version ends only its own file.
    QVERIFY(engine.upload(item, hash, batch, true));
    engine.commitLandings();   // the row is written once the drive holds the file
    const QList<StandInRequest> sent = bench.api().requests("POST", kUpload);
    QCOMPARE(sent.size(), expected ? 2 : 1);
    QCOMPARE(bench.api().requests("GET", QStringLiteral("/disk/api/2/metadata/") + item.id).size(), 1);
    if (expected) {
        QCOMPARE(sent.at(1).target, QByteArray("/file/u/?cd=PCW&fix=1"));
        QCOMPARE(sent.at(1).header("X-UPLOADMODE"), QByteArray("OVERWRITE"));
        QVERIFY(!sent.at(1).hasHeader("X-REVISIONID"));
        QCOMPARE(bench.serverContent("/docs/a.bin"), edited);
        // The fixed way leaves the IGNORED row alone.
        QVERIFY(ignoredRow(bench, item));
        QCOMPARE(batch.replacedCount, 1);
        SyncItem row;
        QVERIFY(bench.row("/docs/a.bin", false, row));
        QCOMPARE(row.status, 0);
    } else {
        // Not a service that cannot be reached: the version was refused.
        QCOMPARE(engine.result.code, int(SyncCode::Ok));
        QCOMPARE(engine.result.refusedVersions.names, QStringList{bench.localPath("/docs/a.bin")});
        SyncItem row;
        QVERIFY(bench.row("/docs/a.bin", false, row));
        QCOMPARE(row.status, int(ItemStatus::LocalAhead));
    }
}

void TestSyncManagerItemsUpload::refusedVersionEndsOnlyItsFile_data()
{
    QTest::addColumn<int>("size");   // of the synced file: the way its edit goes
    QTest::newRow("a small file, the plain way") << 100;
    QTest::newRow("a large file, the revision way") << 3000;
}

// Another device edited a synced file; the user's edit of it goes up first,
// in a pass of local changes. The service refuses that version: only this
// file ends, the pass's other changes are sent, and the pass says what
// happened (never a service that cannot be reached). The walk it asks for
// keeps both versions.
void TestSyncManagerItemsUpload::refusedVersionEndsOnlyItsFile()
{
    QFETCH(int, size);
    SyncBench bench;
    const QByteArray synced(size, 's');
    QVERIFY(bench.readyForPasses(QStringLiteral("F/doc.txt=") + QString::fromLatin1(synced)
                                 + QStringLiteral("; keep.txt=k")));
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/F/doc.txt"));
    const QByteArray theirs = QByteArray(size, 't') + "their edit";
    const QByteArray mine = QByteArray(size, 'm') + "the user's edit here";
    QVERIFY(api.changeFile(id, theirs));
    QVERIFY(writeLocal(bench.localPath(QStringLiteral("F/doc.txt")), mine));
    // Sent after the folder of the refused file is walked.
    QVERIFY(writeLocal(bench.localPath(QStringLiteral("n.txt")), "a new file beside"));

    SyncManager &engine = bench.engine();
    engine.sync(false, true, false);
    QCOMPARE(engine.result.code, int(SyncCode::FullSyncNeeded));
    QCOMPARE(engine.result.refusedVersions.names, QStringList{bench.localPath(QStringLiteral("F/doc.txt"))});
    QCOMPARE(bench.serverContent(QStringLiteral("n.txt")), QByteArray("a new file beside"));
    QCOMPARE(bench.serverContent(QStringLiteral("F/doc.txt")), theirs);
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/F/doc.txt"), false, row));
    QCOMPARE(row.status, int(ItemStatus::LocalAhead));

    QVERIFY2(SyncBench::converge(engine, true) >= 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(api.pathOf(id), QStringLiteral("/F/doc.txt"));
    QCOMPARE(bench.localContent(QStringLiteral("F/doc.txt")), theirs);
    // The user's edit beside it, as a conflict copy on both sides.
    QStringList copies = QDir(bench.localPath(QStringLiteral("F"))).entryList(QDir::Files);
    copies.removeAll(QStringLiteral("doc.txt"));
    QCOMPARE(copies.size(), 1);
    QCOMPARE(bench.serverContent(QStringLiteral("F/") + copies.first()), mine);
}

void TestSyncManagerItemsUpload::fifthUploadSendsTheNotice()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeLocal("docs/1.txt; docs/2.txt; docs/3.txt; docs/4.txt; docs/5.txt; docs/6.txt"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.notiCount = 5;
    const QString notice = QStringLiteral("/disk/api/0/noti/call");
    UploadBatch batch(engine.protocol);
    for (int i = 1; i <= 6; ++i) {
        SyncItem item = newItem(bench, QStringLiteral("/docs/%1.txt").arg(i));
        QString hash;
        QVERIFY(engine.upload(item, hash, batch, false));
        engine.commitLandings();   // the row is written once the drive holds the file
        QCOMPARE(bench.api().requests("GET", notice).size(), i < 5 ? 0 : 1);
        QCOMPARE(engine.uploadsSinceNoti, i % 5);
    }
    QCOMPARE(bench.api().requests("GET", notice).first().query.queryItemValue(QStringLiteral("folderid")),
             bench.api().idOfPath("/docs"));
    QCOMPARE(batch.uploadCount, 6);
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

void TestSyncManagerItemsUpload::uploadAddress_data()
{
    QTest::addColumn<QString>("host");   // of the offered address
    QTest::addColumn<bool>("used");

    QTest::newRow("a service host: used") << "127.0.0.1" << true;
    QTest::newRow("any other host: refused") << "localhost" << false;
}

// The address the server offers for uploads is followed only to the
// service's own hosts.
void TestSyncManagerItemsUpload::uploadAddress()
{
    QFETCH(QString, host);
    QFETCH(bool, used);

    SyncBench bench;
    TransferStandIn elsewhere;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeLocal("docs/a.txt"));
    QVERIFY(bench.initEngine());
    const QString offered = QStringLiteral("http://%1:%2/").arg(host).arg(elsewhere.http().port());
    bench.api().failNext("GET", QStringLiteral("/file/c.json"),
                         StandInReply::json(QStringLiteral("{\"uploadpath\":\"%1\"}").arg(offered).toUtf8()));
    elsewhere.setUploadAnswer(TransferStandIn::UploadAnswer{200, "OK", "900", "1", -1, false});

    SyncManager &engine = bench.engine();
    SyncItem item = newItem(bench, "/docs/a.txt");
    UploadBatch batch(engine.protocol);
    QString hash;
    QVERIFY(engine.upload(item, hash, batch, false));
    QCOMPARE(elsewhere.uploads().size(), used ? 1 : 0);
    QCOMPARE(bench.api().requests("POST", kUpload).size(), used ? 0 : 1);
    QCOMPARE(engine.uploadPath.isEmpty(), !used);
}

// A file that changes while it is sent is not recorded as synced: its row
// keeps what was sent, so the next pass sends it again.
void TestSyncManagerItemsUpload::fileEditedDuringUploadGoesAgain()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeLocal("docs/a.txt=first"));
    QVERIFY(bench.initEngine());
    const QString local = bench.localPath("/docs/a.txt");
    bench.api().intercept("POST", kUpload, [local](const StandInRequest &) {
        writeLocal(local, " and more", QIODevice::Append);
        return std::optional<StandInReply>();
    });

    SyncManager &engine = bench.engine();
    SyncItem item = newItem(bench, "/docs/a.txt");
    UploadBatch batch(engine.protocol);
    QString hash;
    QVERIFY(engine.upload(item, hash, batch, false));
    engine.commitLandings();   // the row is written once the drive holds the file
    SyncItem row;
    QVERIFY(bench.row("/docs/a.txt", false, row));
    QCOMPARE(row.status, int(ItemStatus::LocalAhead));
    QCOMPARE(row.size, qint64(5));
    QCOMPARE(row.hash, SyncBench::sha1Hex("first"));
    QVERIFY(row.size != QFileInfo(local).size());

    // The next pass's walk of the local tree sends it again.
    engine.result.clear();
    SyncItem root = bench.rootItem();
    QVERIFY(engine.syncLocalFolder(root));
    QVERIFY(bench.row("/docs/a.txt", false, row));
    QCOMPARE(row.status, 0);
    QCOMPARE(bench.serverContent("/docs/a.txt"), QByteArray("first and more"));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

// A file removed while it is sent: an access error for the upload, and the
// row keeps the server's id, so the next pass deletes the server's copy
// instead of bringing it back.
void TestSyncManagerItemsUpload::fileRemovedDuringUpload()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeLocal("docs/a.txt=gone soon"));
    QVERIFY(bench.initEngine());
    bench.vanishOnRequest(kUpload, "/docs/a.txt");

    SyncManager &engine = bench.engine();
    SyncItem item = newItem(bench, "/docs/a.txt");
    UploadBatch batch(engine.protocol);
    QString hash;
    QVERIFY(!engine.upload(item, hash, batch, false));
    engine.commitLandings();   // the row is written once the drive holds the file
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.direction, int(SyncDirection::Upload));
    QCOMPARE(engine.result.message, bench.localPath("/docs/a.txt"));
    SyncItem row;
    QVERIFY(bench.row("/docs/a.txt", false, row));
    QCOMPARE(row.id, bench.api().idOfPath("/docs/a.txt"));
    QCOMPARE(row.status, int(ItemStatus::LocalAhead));
}

void TestSyncManagerItemsUpload::namedPipeIsRefused()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    const QString pipe = bench.localPath("/docs/pipe");
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(bench.initEngine());

    SyncManager &engine = bench.engine();
    SyncItem item = newItem(bench, "/docs/pipe");
    UploadBatch batch(engine.protocol);
    QString hash;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!engine.upload(item, hash, batch, false));
    QVERIFY(clock.elapsed() < SyncBench::requestTimeoutMs);
    QCOMPARE(engine.result.code, int(SyncCode::AccessError));
    QCOMPARE(engine.result.direction, int(SyncDirection::Upload));
    QCOMPARE(bench.api().requests("POST", kUpload).size(), 0);
}

void TestSyncManagerItemsUpload::stalledUploadEnds()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeLocal("docs/a.txt"));
    QVERIFY(bench.initEngine());
    bench.api().failNext("POST", kUpload, StandInReply::stalled());
    SyncManager &engine = bench.engine();
    engine.transferInactivityLimitMs = 300;

    SyncItem item = newItem(bench, "/docs/a.txt");
    UploadBatch batch(engine.protocol);
    QString hash;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!engine.upload(item, hash, batch, false));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(engine.result.code, int(SyncCode::ProtocolError));
    SyncItem row;
    QVERIFY(!bench.row("/docs/a.txt", false, row));
}

void TestSyncManagerItemsUpload::stopEndsTheConflictRetry()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/"));
    QVERIFY(bench.makeServer("docs/a.txt=server copy"));
    QVERIFY(bench.makeLocal("docs/a.txt=local copy"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.histId = bench.api().currentHistoryId();
    // The refusal comes from the model; the retry never gets an answer, and
    // the engine is stopped while it waits.
    bench.api().intercept("POST", kUpload, [](const StandInRequest &) { return std::optional<StandInReply>(); });
    bench.api().intercept("POST", kUpload, [&engine](const StandInRequest &) {
        engine.stop();
        return std::optional<StandInReply>(StandInReply::stalled());
    });

    SyncItem item = newItem(bench, "/docs/a.txt");
    UploadBatch batch(engine.protocol);
    QString hash;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!engine.upload(item, hash, batch, true));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(bench.api().requests("POST", kUpload).size(), 2);
    QCOMPARE(bench.serverContent("/docs/a.txt"), QByteArray("server copy"));
}

TAVO_TEST_MAIN(TestSyncManagerItemsUpload)
#include "tst_syncmanager_items_upload.moc"
