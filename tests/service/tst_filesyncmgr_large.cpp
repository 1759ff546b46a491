#include "common/utility.h"
#include "service/filesyncmgr.h"
#include "support/defaultconfig.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"
#include "support/transferstandin.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

// Downloads long enough to be hashed on a thread of their own while they
// are written: the digest, its check against the server's, a resume that
// seeds the hash with the partial file, and a stop in the middle.

using Fault = TransferStandIn::Fault;

namespace {

const QString kFolderId = QStringLiteral("D1");
const QString kFileId = QStringLiteral("L1");
const qint64 kLongBytes = 20 * 1024 * 1024 + 5;

} // namespace

class TestFileSyncMgrLarge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void longDownload_data();
    void longDownload();
    void stopDuringALongBody();

private:
    TransferStandIn files;
    QString folder;
    const QByteArray content = sampleContent(kLongBytes);
};

void TestFileSyncMgrLarge::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(files.hostAndPort())));
    const QString source = joinPath(TestEnvironment::instance()->makeFolder(QStringLiteral("source")),
                                    QStringLiteral("long.bin"));
    QVERIFY(writeAll(source, content));
    files.addFileFromDisk(kFolderId, kFileId, QStringLiteral("long.bin"), source);
}

void TestFileSyncMgrLarge::init()
{
    files.clearFaults();
    files.clearRequests();
    folder = TestEnvironment::instance()->makeFolder(QString::fromLatin1(QTest::currentTestFunction())
                                                     + QString::fromLatin1(QTest::currentDataTag()));
}

void TestFileSyncMgrLarge::longDownload_data()
{
    QTest::addColumn<qint64>("partBytes");   // of a partial file to resume; -1: a fresh download
    QTest::addColumn<bool>("wrongEtag");
    QTest::addColumn<int>("result");

    QTest::newRow("fresh") << qint64(-1) << false << int(TransferOk);
    QTest::newRow("resumed") << qint64(7 * 1024 * 1024 + 3) << false << int(TransferOk);
    QTest::newRow("fresh, digest differs") << qint64(-1) << true << int(TransferHashMismatch);
    QTest::newRow("resumed, digest differs") << qint64(4000) << true << int(TransferHashMismatch);
}

void TestFileSyncMgrLarge::longDownload()
{
    QFETCH(qint64, partBytes);
    QFETCH(bool, wrongEtag);
    QFETCH(int, result);
    if (wrongEtag) {
        Fault fault;
        fault.etag = QByteArray(40, '0');
        files.setFault(kFileId, fault);
    }
    const QString path = joinPath(folder, QStringLiteral("long.bin"));
    FileSyncMgr mgr;
    QTimer::singleShot(120000, &mgr, &FileSyncMgr::interruptDownload);   // only against a hang
    if (partBytes >= 0) {
        QVERIFY(writeAll(path, content.left(partBytes)));
        QCOMPARE(mgr.downloadContinue(path, kFolderId, kFileId, QStringLiteral("1"), content.size(),
                                      QStringLiteral("long.bin")),
                 result);
    } else {
        QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QStringLiteral("long.bin")), result);
    }
    QCOMPARE(QString::fromLatin1(mgr.sha1.toHex()), TransferStandIn::sha1Hex(content));
    if (result == TransferOk)
        QCOMPARE(readAll(path), content);
    else
        QVERIFY(!QFileInfo::exists(path));
}

// Stopped once the body flows: the hashing thread ends with the download,
// and what was written stays a prefix of the content.
void TestFileSyncMgrLarge::stopDuringALongBody()
{
    Fault slow;
    slow.dripBytes = 512 * 1024;
    slow.dripIntervalMs = 10;
    files.setFault(kFileId, slow);
    FileSyncMgr mgr;
    connect(&mgr, &FileSyncMgr::downloadProgress, &mgr, [&mgr](qint64 got) {
        if (got >= 2 * 1024 * 1024)
            mgr.interruptDownload();
    });
    QTimer::singleShot(120000, &mgr, &FileSyncMgr::interruptDownload);   // only against a hang
    QCOMPARE(mgr.download(folder, kFolderId, kFileId, content.size(), QStringLiteral("long.bin")),
             int(TransferInterrupted));
    const QByteArray written = readAll(joinPath(folder, QStringLiteral("long.bin")));
    QVERIFY(written.size() >= 2 * 1024 * 1024);
    QVERIFY(written.size() < content.size());
    QVERIFY(content.startsWith(written));
}

TAVO_TEST_MAIN(TestFileSyncMgrLarge)
#include "tst_filesyncmgr_large.moc"
