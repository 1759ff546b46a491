#include "common/networkreplywait.h"
#include "common/networkrequest.h"
#include "store/syncitem.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

// The stand-in's file servers work on the same tree as its API, so that a
// whole pass can move content both ways.
class TestSyncApiStandIn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void downloadFreshAndResumed();
    void uploadNewConflictAndOverwrite();
    void modifiedReadsBackAsTheSameTime_data();
    void modifiedReadsBackAsTheSameTime();

private:
    // The reply is kept so that tests can read further headers after the body has been taken.
    struct Answer
    {
        QByteArray code;
        QByteArray body;
        std::unique_ptr<QNetworkReply> reply;
    };
    Answer send(const QString &method, const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers,
                const QByteArray &body = QByteArray());

    SyncApiStandIn api;
    QNetworkAccessManager manager;
};

TestSyncApiStandIn::Answer TestSyncApiStandIn::send(const QString &method, const QString &path,
                                                    const QList<QPair<QByteArray, QByteArray>> &headers,
                                                    const QByteArray &body)
{
    QNetworkRequest request = makeNetworkRequest(QUrl(api.origin() + path));
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    Answer answer;
    // Any method other than POST is sent as GET, and the body is used only for POST.
    answer.reply.reset(method == QLatin1String("POST") ? manager.post(request, body) : manager.get(request));
    NetworkReplyWait waiter(answer.reply.get());
    // The wait result is ignored; a reply that did not finish leaves whatever code and body are
    // there, and the comparisons catch it.
    waiter.wait(5000);
    // The outcome code comes in the X-CODE header rather than the HTTP status, and it is compared
    // as text.
    answer.code = answer.reply->rawHeader("X-CODE");
    answer.body = answer.reply->readAll();
    return answer;
}

void TestSyncApiStandIn::downloadFreshAndResumed()
{
    const QString folder = api.addFolder(api.rootId(), QStringLiteral("docs"));
    // The name mixes non-Latin letters and a space, so the percent-encoded X-RAWFILENAME header
    // must round-trip.
    const QString file = api.addFile(folder, QStringLiteral("한 a.txt"), "hello world");
    const QString revision = api.item(file).revision;

    Answer fresh = send("GET", QStringLiteral("/file/d/%1/%2/?cd=PCW").arg(folder, file), {{"X-SYNCMODE", "1"}});
    QCOMPARE(fresh.code, QByteArray("200"));
    QCOMPARE(fresh.body, QByteArray("hello world"));
    QCOMPARE(QUrl::fromPercentEncoding(fresh.reply->rawHeader("X-RAWFILENAME")), QStringLiteral("한 a.txt"));
    // ETAG is the hex SHA-1 of the content.
    QCOMPARE(fresh.reply->rawHeader("ETAG"), QCryptographicHash::hash("hello world", QCryptographicHash::Sha1).toHex());

    // With the revision in the path and seek position 6, the reply starts at byte 6 of "hello
    // world", which gives "world".
    Answer resumed = send("GET", QStringLiteral("/file/d/%1/%2/%3/?cd=PCW").arg(folder, file, revision), {{"X-FILE-SEEK-POS", "6"}});
    QCOMPARE(resumed.body, QByteArray("world"));
    api.changeFile(file, "new");
    // After the content changes, the old revision no longer matches, so the same resume is refused
    // with 412.
    Answer stale = send("GET", QStringLiteral("/file/d/%1/%2/%3/?cd=PCW").arg(folder, file, revision), {{"X-FILE-SEEK-POS", "6"}});
    QCOMPARE(stale.code, QByteArray("412"));
    // An item id the tree does not hold gives 404.
    QCOMPARE(send("GET", QStringLiteral("/file/d/%1/999/?cd=PCW").arg(folder), {}).code, QByteArray("404"));
}

void TestSyncApiStandIn::uploadNewConflictAndOverwrite()
{
    const QString folder = api.addFolder(api.rootId(), QStringLiteral("up"));
    const int historyBefore = api.history().size();
    // The file name is sent percent-encoded, and the stored path holds it decoded.
    Answer created = send("POST", QStringLiteral("/file/u/?cd=PCW"), {{"X-FOLDERID", folder.toUtf8()}, {"X-FILENAME", "a%20b.txt"}}, "one");
    QCOMPARE(created.code, QByteArray("200"));
    const QString id = QString::fromUtf8(created.reply->rawHeader("X-FILEID"));
    QCOMPARE(api.pathOf(id), QStringLiteral("/up/a b.txt"));
    QCOMPARE(api.item(id).content, QByteArray("one"));

    // A second upload under the same name without overwrite is refused with 409, and the reply
    // names the current revision in X-REVISIONID.
    Answer conflict = send("POST", QStringLiteral("/file/u/?cd=PCW"), {{"X-FOLDERID", folder.toUtf8()}, {"X-FILENAME", "a%20b.txt"}}, "two");
    QCOMPARE(conflict.code, QByteArray("409"));
    const QByteArray held = conflict.reply->rawHeader("X-REVISIONID");
    QCOMPARE(held, api.item(id).revision.toUtf8());

    // An overwrite naming a revision other than the current one is refused with 422.
    Answer refused = send("POST", QStringLiteral("/file/u/?cd=PCW"),
                          {{"X-FOLDERID", folder.toUtf8()}, {"X-FILENAME", "a%20b.txt"}, {"X-REVISIONID", "77"}, {"X-UPLOADMODE", "OVERWRITE"}}, "two");
    QCOMPARE(refused.code, QByteArray("422"));
    // With the revision held from the conflict, the overwrite succeeds and keeps the same file id.
    Answer replaced = send("POST", QStringLiteral("/file/u/?cd=PCW"),
                           {{"X-FOLDERID", folder.toUtf8()}, {"X-FILENAME", "a%20b.txt"}, {"X-REVISIONID", held}, {"X-UPLOADMODE", "OVERWRITE"}}, "two");
    QCOMPARE(replaced.code, QByteArray("200"));
    QCOMPARE(replaced.reply->rawHeader("X-FILEID"), id.toUtf8());
    // With fix=1 in the query, an overwrite that sends no revision header is accepted.
    Answer forced = send("POST", QStringLiteral("/file/u/?cd=PCW&fix=1"),
                         {{"X-FOLDERID", folder.toUtf8()}, {"X-FILENAME", "a%20b.txt"}, {"X-UPLOADMODE", "OVERWRITE"}}, "three");
    QCOMPARE(forced.code, QByteArray("200"));
    QCOMPARE(api.item(id).content, QByteArray("three"));

    QStringList acts;
    // Only entries added since historyBefore count. Exactly three are expected for these five
    // uploads: the first with one act type and the last two with another.
    const QList<QVariantMap> history = api.history().mid(historyBefore);
    for (const QVariantMap &entry : history)
        acts.append(entry.value(QStringLiteral("acttype")).toString());
    QCOMPARE(acts, (QStringList{"EF0", "EF1", "EF1"}));
}

void TestSyncApiStandIn::modifiedReadsBackAsTheSameTime_data()
{
    QTest::addColumn<QDateTime>("modified");
    // One instant in three forms: local, UTC and two hours east. QDateTime equality compares
    // instants, so each form must equal what is read back.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(1700000000);
    QTest::newRow("local time") << local;
    QTest::newRow("UTC") << local.toUTC();
    QTest::newRow("two hours east of UTC") << local.toOffsetFromUtc(7200);
}

// The client reads the time of the metadata and of a download as local
// time, whatever zone the test gave the item.
void TestSyncApiStandIn::modifiedReadsBackAsTheSameTime()
{
    QFETCH(QDateTime, modified);
    const QString folder = api.addFolder(api.rootId(), QString::fromLatin1(QTest::currentDataTag()));
    const QString file = api.addFile(folder, QStringLiteral("t.txt"), "x", modified);

    // A SyncItem built from the metadata must give the same instant.
    QCOMPARE(SyncItem(api.metaInfo(file)).modified, modified);
    Answer download = send("GET", QStringLiteral("/file/d/%1/%2/?cd=PCW").arg(folder, file), {});
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(download.reply->rawHeader("X-FILEMODIFIED")),
                                   QStringLiteral("yyyyMMddHHmmss")),
             modified);
}

TAVO_TEST_MAIN(TestSyncApiStandIn)
#include "tst_syncapistandin.moc"
