#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"
#include "sync/uploadbatch.h"

#include <QTest>

namespace {

const QString kComplete = QStringLiteral("/disk/api/0/upload/complete");
const QString kTaskId = QStringLiteral("/disk/api/0/history/taskid");

} // namespace

class TestUploadBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // form names the expected request: empty for none, file for one with fileid, act for one with
    // fileid and acttype, and folder for one without either. Without a task id, or with zero
    // uploads, nothing is sent. A single upload, or all uploads replaced, sends fileid, and
    // acttype is sent only when every upload was a replacement.
    void report_data()
    {
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<int>("replaced");
        QTest::addColumn<bool>("replacedAny");
        QTest::addColumn<QString>("form");   // "", "file", "act", "folder"

        QTest::newRow("no task id") << "" << 3 << 0 << false << "";
        QTest::newRow("no uploads") << "T1" << 0 << 0 << false << "";
        QTest::newRow("one new file") << "T1" << 1 << 0 << false << "file";
        QTest::newRow("one replaced file") << "T1" << 1 << 1 << true << "act";
        QTest::newRow("all replaced") << "T1" << 3 << 3 << true << "act";
        QTest::newRow("some replaced") << "T1" << 3 << 1 << true << "folder";
        QTest::newRow("all new") << "T1" << 3 << 0 << false << "folder";
    }

    void report()
    {
        QFETCH(QString, taskId);
        QFETCH(int, uploads);
        QFETCH(int, replaced);
        QFETCH(bool, replacedAny);
        QFETCH(QString, form);

        SyncBench bench;
        UploadBatch batch(bench.engine().protocol);
        batch.taskId = taskId;
        batch.folderId = QStringLiteral("F9");
        batch.fileId = QStringLiteral("X7");
        batch.uploadCount = uploads;
        batch.replacedCount = replaced;
        batch.replacedAny = replacedAny;
        batch.finish();
        // A second finish must not send a second report.
        batch.finish();   // once only

        const QList<StandInRequest> sent = bench.api().requests("GET", kComplete);
        // Every form except the empty one sends exactly one request.
        QCOMPARE(sent.size(), form.isEmpty() ? 0 : 1);
        if (form.isEmpty())
            return;
        const QUrlQuery query = sent.first().query;
        QCOMPARE(query.queryItemValue(QStringLiteral("uploadcnt")).toInt(), uploads);
        QCOMPARE(query.queryItemValue(QStringLiteral("folderid")), QStringLiteral("F9"));
        QCOMPARE(query.queryItemValue(QStringLiteral("taskid")), taskId);
        // fileid must be present exactly when the form is not folder.
        QCOMPARE(query.hasQueryItem(QStringLiteral("fileid")), form != QLatin1String("folder"));
        if (form != QLatin1String("folder"))
            QCOMPARE(query.queryItemValue(QStringLiteral("fileid")), QStringLiteral("X7"));
        QCOMPARE(query.queryItemValue(QStringLiteral("acttype")),
                 form == QLatin1String("act") ? QStringLiteral("EF1") : QString());
    }

    // The first call stores a non-empty id; the second keeps it and sends no new request, so one
    // GET is recorded. A 500 from the endpoint leaves the id empty.
    void taskIdFetchedOnce()
    {
        SyncBench bench;
        UploadBatch batch(bench.engine().protocol);
        batch.fetchTaskId();
        QVERIFY(!batch.taskId.isEmpty());
        const QString first = batch.taskId;
        batch.fetchTaskId();
        QCOMPARE(batch.taskId, first);
        QCOMPARE(bench.api().requests("GET", kTaskId).size(), 1);

        UploadBatch failing(bench.engine().protocol);
        bench.failStatus(kTaskId, 500);
        failing.fetchTaskId();
        QVERIFY(failing.taskId.isEmpty());
    }

    // add appends in call order and keeps the hash and ignored flag it is given; an ignored entry
    // may carry an empty hash.
    void entriesKeepTheirOrder()
    {
        SyncBench bench;
        UploadBatch batch(bench.engine().protocol);
        SyncItem first;
        first.name = QStringLiteral("a.txt");
        SyncItem second;
        second.name = QStringLiteral("b.txt");
        batch.add(QStringLiteral("abc"), first, false);
        batch.add(QString(), second, true);
        QCOMPARE(batch.entries.size(), 2);
        QCOMPARE(batch.entries.at(0).item.name, QStringLiteral("a.txt"));
        QCOMPARE(batch.entries.at(0).hash, QStringLiteral("abc"));
        QVERIFY(batch.entries.at(1).wasIgnored);
        QVERIFY(batch.entries.at(1).hash.isEmpty());
    }
};

TAVO_TEST_MAIN(TestUploadBatch)
#include "tst_uploadbatch.moc"
