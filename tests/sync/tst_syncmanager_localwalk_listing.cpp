#include "platform/folderlisting.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <optional>

// The local walk lists a folder once and settles unchanged entries from that
// listing. Once it has done something that takes time (here: a sub-folder's
// walk with an upload), the entries still to come are looked at afresh: a
// change made meanwhile is seen in the same walk.
class TestSyncManagerLocalWalkListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changedWhileASubFolderIsWalked_data();
    void changedWhileASubFolderIsWalked();
};

void TestSyncManagerLocalWalkListing::changedWhileASubFolderIsWalked_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("file grew: uploaded in the same walk") << "grew";
    QTest::newRow("same size, new time: uploaded in the same walk") << "touched";
    QTest::newRow("file deleted: no error, deleted on the server next walk") << "deleted";
}

void TestSyncManagerLocalWalkListing::changedWhileASubFolderIsWalked()
{
    QFETCH(QString, change);

    SyncBench bench;
    QString synced = QStringLiteral("sub/");
    for (int i = 0; i < 12; ++i)
        synced += QStringLiteral("; f%1.txt=old %1").arg(i, 2, 10, QLatin1Char('0'));
    QVERIFY(bench.makeBoth(synced));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.makeLocal("sub/new.txt=makes an upload"));

    // The walk takes the root's entries in the order the file system lists
    // them: the file changed is one that comes after the sub-folder.
    std::vector<platform::FolderEntry> listed;
    QVERIFY(platform::listFolder(bench.localPath("/"), platform::ListingDetail::Kinds, listed));
    QString target;
    bool afterSub = false;
    for (const platform::FolderEntry &entry : listed) {
        if (afterSub && entry.name.startsWith(QLatin1Char('f'))) {
            target = entry.name;
            break;
        }
        afterSub = afterSub || entry.name == QLatin1String("sub");
    }
    if (target.isEmpty())
        QSKIP("the file system lists the sub-folder last");

    const QString local = bench.localPath(QLatin1Char('/') + target);
    const QByteArray oldContent = bench.serverContent(target);
    const QByteArray newContent = change == QLatin1String("grew") ? oldContent + " and more"
                                                                  : QByteArray(oldContent).replace("old", "new");
    bench.api().intercept("POST", QStringLiteral("/file/u/*"), [change, local, newContent](const StandInRequest &) {
        if (change == QLatin1String("deleted")) {
            QFile::remove(local);
        } else {
            QFile file(local);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(newContent);
                file.flush();
                // Out of the second the row holds, which counts as the same time.
                if (change == QLatin1String("touched"))
                    file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime);
            }
        }
        return std::optional<StandInReply>();
    });

    SyncManager &engine = bench.engine();
    engine.localScanRequested = true;
    SyncItem root = bench.rootItem();
    QVERIFY(engine.syncLocalFolder(root));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(bench.serverContent("sub/new.txt"), QByteArray("makes an upload"));
    if (change != QLatin1String("deleted")) {
        QCOMPARE(bench.serverContent(target), newContent);
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
        return;
    }
    // Listed but gone: this walk leaves the row; the next one deletes it.
    engine.result.clear();
    root = bench.rootItem();
    QVERIFY(engine.syncLocalFolder(root));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    SyncItem row;
    QVERIFY(!bench.row(QLatin1Char('/') + target, false, row));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestSyncManagerLocalWalkListing)
#include "tst_syncmanager_localwalk_listing.moc"
