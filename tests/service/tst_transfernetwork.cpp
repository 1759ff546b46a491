/*
 * Checks that FileSyncMgr objects built on the QNetworkAccessManager a TransferNetwork hands out
 * keep using that one manager, and that it still works whatever became of an earlier transfer.
 * init seeds the TransferStandIn server with a 3 MiB file BIG and a 5000-byte file SMALL, and
 * writes BIG's bytes to a local file for uploads. Each test makes a TransferNetwork, builds
 * managers on it, and runs transfers whose results and recorded bodies are compared with what was
 * sent. Server faults are set before a first transfer and cleared before the next, so the second
 * one always meets a healthy server.
 */
#include "common/utility.h"
#include "service/filesyncmgr.h"
#include "service/transfernetwork.h"
#include "support/defaultconfig.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"
#include "support/transferstandin.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

// Transfers that share one network manager: one after another on the same
// thread, with the first of a pair stopped or failed, and the manager's
// bond to the thread that made it.

using Fault = TransferStandIn::Fault;
using UploadAnswer = TransferStandIn::UploadAnswer;

namespace {

const QString kFolderId = QStringLiteral("D1");

// How the first transfer of a pair goes.
enum class First { Download, Upload, StoppedDownload, StoppedUpload, FailedDownload, FailedUpload };

} // namespace

// Lets the First enum travel through QVariant, which QTest::addColumn<First> and QFETCH need.
Q_DECLARE_METATYPE(First)

class TestTransferNetwork : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void transfersInTurnShareOneManager_data();
    void transfersInTurnShareOneManager();
    void manyTransfersInARow();
    void managerBelongsToItsThread();

private:
    // Starts the first transfer of a pair as how says and returns its result code, which the data
    // table's firstResult column must match.
    int runFirst(FileSyncMgr &mgr, First how);

    TransferStandIn files;
    // Fresh folder for each test row; downloads land here.
    QString folder;
    // Upload source for the first transfer, holding bigContent.
    QString localPath;
    // Bigger than the network layer's pieces, so that a stop lands mid-body.
    const QByteArray bigContent = sampleContent(3 * 1024 * 1024, 1);
    const QByteArray smallContent = sampleContent(5000, 2);
};

void TestTransferNetwork::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(files.hostAndPort())));
    files.http().setRecordBodyLimit(64 * 1024 * 1024);
}

void TestTransferNetwork::init()
{
    // Faults, recorded requests and the upload answer are reset, so nothing set by an earlier row
    // reaches this one.
    files.clearFaults();
    files.clearRequests();
    files.setUploadAnswer(UploadAnswer());
    // Function name plus data tag gives each row its own folder, e.g.
    // "transfersInTurnShareOneManager" + "stopped upload, download".
    folder = TestEnvironment::instance()->makeFolder(QString::fromLatin1(QTest::currentTestFunction())
                                                     + QString::fromLatin1(QTest::currentDataTag()));
    localPath = joinPath(folder, QStringLiteral("up.bin"));
    QVERIFY(writeAll(localPath, bigContent));
    // BIG is fetched or replaced by the first transfer, SMALL by the second.
    files.addFile(kFolderId, QStringLiteral("BIG"), QStringLiteral("big.bin"), bigContent);
    files.addFile(kFolderId, QStringLiteral("SMALL"), QStringLiteral("small.bin"), smallContent);
}

int TestTransferNetwork::runFirst(FileSyncMgr &mgr, First how)
{
    switch (how) {
    case First::Download:
    // FailedDownload makes the same call as Download; the 404 set on BIG beforehand is what makes
    // it fail.
    case First::FailedDownload:
        return mgr.download(folder, kFolderId, QStringLiteral("BIG"), bigContent.size(), QString());
    case First::StoppedDownload:
        // Stopped once the body flows; the server would send the rest.
        connect(&mgr, &FileSyncMgr::downloadProgress, &mgr, &FileSyncMgr::interruptDownload);
        return mgr.download(folder, kFolderId, QStringLiteral("BIG"), bigContent.size(), QString());
    case First::Upload:
    case First::FailedUpload:
        return mgr.upload(localPath, kFolderId, QString(), QString(), false);
    case First::StoppedUpload:
        // Upload progress is tied to interruptDownload as well; with the server set to stall, the
        // row for this case expects TransferNoResultCode rather than TransferInterrupted.
        connect(&mgr, &FileSyncMgr::uploadProgress, &mgr, &FileSyncMgr::interruptDownload);
        return mgr.upload(localPath, kFolderId, QString(), QString(), false);
    }
    // Reached only by a value outside the six enumerators.
    return 0;
}

void TestTransferNetwork::transfersInTurnShareOneManager_data()
{
    QTest::addColumn<First>("first");
    QTest::addColumn<int>("firstResult");
    QTest::addColumn<bool>("nextIsUpload");

    QTest::newRow("download, download") << First::Download << int(TransferOk) << false;
    QTest::newRow("download, upload") << First::Download << int(TransferOk) << true;
    QTest::newRow("upload, upload") << First::Upload << int(TransferOk) << true;
    QTest::newRow("upload, download") << First::Upload << int(TransferOk) << false;
    QTest::newRow("stopped download, download") << First::StoppedDownload << int(TransferInterrupted) << false;
    QTest::newRow("stopped download, upload") << First::StoppedDownload << int(TransferInterrupted) << true;
    // A stopped upload reports TransferNoResultCode, unlike a stopped download, which reports
    // TransferInterrupted.
    QTest::newRow("stopped upload, upload") << First::StoppedUpload << int(TransferNoResultCode) << true;
    QTest::newRow("stopped upload, download") << First::StoppedUpload << int(TransferNoResultCode) << false;
    // A 404 on BIG maps to TransferNotFound; in the next row a 421 answer with "quota" maps to
    // TransferQuotaExceeded.
    QTest::newRow("refused download, download") << First::FailedDownload << int(TransferNotFound) << false;
    QTest::newRow("refused upload, upload") << First::FailedUpload << int(TransferQuotaExceeded) << true;
}

// The second transfer runs on the manager the first one left, whatever
// became of the first, and arrives whole.
void TestTransferNetwork::transfersInTurnShareOneManager()
{
    QFETCH(First, first);
    QFETCH(int, firstResult);
    QFETCH(bool, nextIsUpload);

    // The server's behaviour for the first transfer has to be in place before runFirst starts it.
    if (first == First::StoppedUpload) {
        UploadAnswer silent;
        // The server keeps the upload unanswered, so only the progress-driven stop can end it.
        silent.stall = true;
        files.setUploadAnswer(silent);
    } else if (first == First::FailedUpload) {
        files.setUploadAnswer(UploadAnswer{421, "quota"});
    } else if (first == First::FailedDownload) {
        files.setFault(QStringLiteral("BIG"), Fault::withCode(404));
    }

    TransferNetwork network;
    QNetworkAccessManager *shared = network.manager();
    QVERIFY(shared);
    {
        FileSyncMgr mgr(network.manager());
        QCOMPARE(mgr.networkManager(), shared);
        QTimer::singleShot(60000, &mgr, &FileSyncMgr::interruptDownload);   // only against a hang
        QCOMPARE(runFirst(mgr, first), firstResult);
    }
    // With the server back to normal, uploads() below holds only the second transfer.
    files.setUploadAnswer(UploadAnswer());
    files.clearFaults();
    files.clearRequests();

    FileSyncMgr next(network.manager());
    QCOMPARE(next.networkManager(), shared);
    QTimer::singleShot(60000, &next, &FileSyncMgr::interruptDownload);   // only against a hang
    if (nextIsUpload) {
        const QString smallPath = joinPath(folder, QStringLiteral("next.bin"));
        QVERIFY(writeAll(smallPath, smallContent));
        QCOMPARE(next.upload(smallPath, kFolderId, QString(), QString(), false), int(TransferOk));
        QCOMPARE(files.uploads().size(), 1);
        QCOMPARE(files.uploads().first().body, smallContent);
    } else {
        const QString into = joinPath(folder, QStringLiteral("next"));
        QVERIFY(QDir().mkpath(into));
        QCOMPARE(next.download(into, kFolderId, QStringLiteral("SMALL"), smallContent.size(), QString()),
                 int(TransferOk));
        QCOMPARE(readAll(joinPath(into, QStringLiteral("small.bin"))), smallContent);
        // The SHA-1 the manager computed while downloading must equal the hash of SMALL's bytes.
        QCOMPARE(QString::fromLatin1(next.sha1.toHex()), TransferStandIn::sha1Hex(smallContent));
    }
}

// The engine's pattern: many small files, each its own object, one manager.
void TestTransferNetwork::manyTransfersInARow()
{
    TransferNetwork network;
    for (int i = 0; i < 40; ++i) {
        // Sizes run 100, 137, 174 … up to 100 + 39 × 37 = 1543 bytes.
        const QByteArray content = sampleContent(100 + i * 37, i);
        const QString path = joinPath(folder, QStringLiteral("f%1.txt").arg(i));
        QVERIFY(writeAll(path, content));
        // A new FileSyncMgr each turn, destroyed at the end of the turn, all on the one manager.
        FileSyncMgr mgr(network.manager());
        QCOMPARE(mgr.upload(path, kFolderId, QString(), QString(), false), int(TransferOk));
        QCOMPARE(files.uploads().last().body, content);
    }
    QCOMPARE(files.uploads().size(), 40);
}

// Another thread gets no manager from this one and makes its own; the
// shared manager stays usable on its thread afterwards.
void TestTransferNetwork::managerBelongsToItsThread()
{
    TransferNetwork network;
    QNetworkAccessManager *shared = network.manager();
    QVERIFY(shared);

    // Starts as shared, so the nullptr check below proves the other thread's call really returned
    // null.
    QNetworkAccessManager *fromThere = shared;
    int resultThere = 0;
    const QString path = localPath;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        fromThere = network.manager();
        // Built with a null manager; the upload is still expected to succeed.
        FileSyncMgr mgr(fromThere);
        resultThere = mgr.upload(path, kFolderId, QString(), QString(), false);
    }));
    thread->start();
    QVERIFY(thread->wait(60000));
    QCOMPARE(fromThere, nullptr);
    QCOMPARE(resultThere, int(TransferOk));

    QCOMPARE(network.manager(), shared);
    FileSyncMgr mgr(network.manager());
    QCOMPARE(mgr.upload(localPath, kFolderId, QString(), QString(), false), int(TransferOk));
    // Two uploads: the thread's one and this one, as no requests were cleared between them.
    QCOMPARE(files.uploads().size(), 2);
}

TAVO_TEST_MAIN(TestTransferNetwork)
#include "tst_transfernetwork.moc"
