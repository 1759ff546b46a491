#include "service/syncprotocol.h"
#include "support/defaultconfig.h"
#include "support/syncapistandin.h"
#include "support/testenvironment.h"

#include <QNetworkReply>

#include <functional>

// The request catalogue: every request's method, path, query, headers, body
// and log line as the server receives them, one table per group; then the
// replies that some requests read in their own way.

using RequestCall = std::function<bool(SyncProtocol &)>;
// Lets a std::function be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(RequestCall)

namespace {

// This is the query and form encoding of koreanPc() as the server must receive it; the space
// becomes %20, not +.
const QByteArray kKoreanPc = "%ED%95%9C%EA%B8%80%20PC";   // "한글 PC"

QString koreanPc()
{
    // The name used wherever a row tests non-ASCII text that also contains a space.
    return QStringLiteral("한글 PC");
}

// The log reports hand back their pending reply; nobody waits for them.
RequestCall sentOnly(std::function<QNetworkReply *(SyncProtocol &)> send)
{
    // A non-null reply counts as success. The reply is never waited on, so checkRequest relies on
    // waitForRequests to see it arrive.
    return [send](SyncProtocol &protocol) { return send(protocol) != nullptr; };
}

} // namespace

class TestSyncProtocolRequests : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void historyRequests_data();
    // All three catalogue slots run the same checker over their own data tables.
    void historyRequests() { checkRequest(); }
    void fileRequests_data();
    void fileRequests() { checkRequest(); }
    void accountRequests_data();
    void accountRequests() { checkRequest(); }

    void historyReplies();
    void deleteAnswers_data();
    void deleteAnswers();
    void shareInfoList();
    void versionRedirect_data();
    void versionRedirect();
    void hostLabel_data();
    void hostLabel();
    void changesReachTheStandInTree();

private:
    // Gives the three catalogue tables identical columns, in the order checkRequest fetches them.
    static void addColumns();
    void checkRequest();

    SyncApiStandIn api;
};

void TestSyncProtocolRequests::initTestCase()
{
    QVERIFY(writeDefaultConfig(loopbackServers(api.hostAndPort())));
}

void TestSyncProtocolRequests::init()
{
    // Clearing the log before each row makes lastRequest the row's own request.
    api.http().clearRequests();
}

void TestSyncProtocolRequests::addColumns()
{
    QTest::addColumn<RequestCall>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    // logLine is the warning the call must print; an empty value means no warning is expected.
    QTest::addColumn<QByteArray>("logLine");
}

void TestSyncProtocolRequests::checkRequest()
{
    QFETCH(RequestCall, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, logLine);

    // Every request is answered with an empty object: only its form counts here.
    api.http().once(method, QUrl(QString::fromUtf8(target)).path(), StandInReply::json("{}"));
    // ignoreMessage makes the expected warning mandatory: the row fails if the warning is never
    // printed.
    if (!logLine.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, logLine.constData());
    SyncProtocol protocol;
    // The call must report success; for the log reports, that means a reply object was returned.
    QVERIFY(call(protocol));
    // Waits until the request arrives, since the log reports return before the server has received
    // it.
    QVERIFY(api.http().waitForRequests(1));

    const StandInRequest request = api.http().lastRequest();
    QCOMPARE(request.method, method);
    // target is the raw path and query as sent, so parameter order and percent-encoding are
    // compared byte for byte.
    QCOMPARE(request.target, target);
    QCOMPARE(request.body, body);
    // Every request in the catalogue carries the same User-Agent.
    QCOMPARE(request.header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
    // Form posts must be labelled as URL-encoded.
    if (method == "POST")
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
}

void TestSyncProtocolRequests::historyRequests_data()
{
    addColumns();
    // An empty histid and a zero length drop those two parameters from the query, while cd and v
    // are still appended.
    QTest::newRow("historyList without histid and length")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.historyList("NS", "", 0, m, false); })
        << QByteArray("GET") << QByteArray("/disk/api/1/history?hmode=NS&cd=PCW&v=1.1.0.45") << QByteArray() << QByteArray();
    QTest::newRow("historyList with every item")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.historyList("ES", "77", 10, m, false); })
        << QByteArray("GET") << QByteArray("/disk/api/1/history?hmode=ES&histid=77&length=10&cd=PCW&v=1.1.0.45")
        << QByteArray() << QByteArray();
    // With hmode, histid and length all empty, the query keeps a bare & right after the ?.
    QTest::newRow("historyList async without items")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.historyList("", "", 0, m, true); })
        << QByteArray("GET") << QByteArray("/disk/api/1/history/async?&cd=PCW&v=1.1.0.45") << QByteArray() << QByteArray();
    // The empty reply object is not a number, so count is set to 0 and the call still succeeds.
    QTest::newRow("historyCount")
        << RequestCall([](SyncProtocol &p) { int c = -1; return p.historyCount("5", "ES", c, false) && c == 0; })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/cnt?historyid=5&hmode=ES&cd=PCW") << QByteArray() << QByteArray();
    QTest::newRow("historyCount async")
        << RequestCall([](SyncProtocol &p) { int c; return p.historyCount("5", "ES", c, true); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/cnt/async?historyid=5&hmode=ES&cd=PCW") << QByteArray() << QByteArray();
    QTest::newRow("historyCurrent")
        << RequestCall([](SyncProtocol &p) { QString s; return p.historyCurrent(s, "", false); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/current?cd=PCW&v=1.1.0.45") << QByteArray() << QByteArray();
    // Async adds /async to the path, and histid goes after v instead of before cd.
    QTest::newRow("historyCurrent async with histid")
        << RequestCall([](SyncProtocol &p) { QString s; return p.historyCurrent(s, "9", true); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/current/async?cd=PCW&v=1.1.0.45&histid=9") << QByteArray() << QByteArray();
    QTest::newRow("historyCurrentCheck without histid")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.historyCurrentCheck("", m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/current/check?cd=PCW") << QByteArray() << QByteArray();
    // Without async, histid is appended after cd.
    QTest::newRow("historyCurrentCheck with histid")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.historyCurrentCheck("77", m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/current/check?cd=PCW&histid=77") << QByteArray() << QByteArray();
    QTest::newRow("historyDummy")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.historyDummy(m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/dummy?cd=PCW") << QByteArray() << QByteArray();
    QTest::newRow("historyTaskId")
        << RequestCall([](SyncProtocol &p) { QVariant v; return p.historyTaskId(v); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/taskid?cd=PCW") << QByteArray() << QByteArray();
    // Metadata calls also log a warning: mfi followed by the id for a single item.
    QTest::newRow("metaDataQuery")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.metaDataQuery("100", m, false); })
        << QByteArray("GET") << QByteArray("/disk/api/2/metadata/100?cd=PCW") << QByteArray() << QByteArray("mfi 100");
    QTest::newRow("metaDataQuery async")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.metaDataQuery("100", m, true); })
        << QByteArray("GET") << QByteArray("/disk/api/2/metadata/100?async=true&cd=PCW") << QByteArray() << QByteArray("mfi 100");
    // Folder listings log mfo with the id, S or A for sync or async, and the range from the to
    // value to the length. An empty to shows as 0 in the log but is left out of the query.
    QTest::newRow("metaDataQueryFolder length only")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.metaDataQueryFolder("100", "", "500", m, false); })
        << QByteArray("GET") << QByteArray("/disk/api/2/metadata/100/?length=500&cd=PCW") << QByteArray()
        << QByteArray("mfo 100(m : S, 0-500)");
    // With async set, async=true leads the query, followed by to and length; for example 2 and 50
    // give to=2&length=50 and the log range 2-50.
    QTest::newRow("metaDataQueryFolder async page")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.metaDataQueryFolder("100", "2", "50", m, true); })
        << QByteArray("GET") << QByteArray("/disk/api/2/metadata/100/?async=true&to=2&length=50&cd=PCW") << QByteArray()
        << QByteArray("mfo 100(m : A, 2-50)");
    // The first argument goes into the path itself, as history/3/ with a trailing slash; the
    // folder id and hmode go in the query.
    QTest::newRow("historyFolder")
        << RequestCall([](SyncProtocol &p) { QVariantList l; return p.historyFolder("3", "100", "ES", l); })
        << QByteArray("GET") << QByteArray("/disk/api/0/history/3/?folderid=100&hmode=ES&cd=PCW") << QByteArray() << QByteArray();
}

void TestSyncProtocolRequests::fileRequests_data()
{
    addColumns();
    // Moves and renames are GETs that log a warning made of p:, the action and the call's
    // arguments.
    QTest::newRow("fileMove")
        << RequestCall([](SyncProtocol &p) { return p.fileMove("7", "42"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/file/move?target=7&fileid=42&cd=PCW") << QByteArray() << QByteArray("p: mv 7, 42");
    QTest::newRow("folderMove")
        << RequestCall([](SyncProtocol &p) { return p.folderMove("7", "8"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/folder/move?target=7&folderid=8&cd=PCW") << QByteArray() << QByteArray("p: mv 7, 8");
    QTest::newRow("fileOpsMoveFolder")
        << RequestCall([](SyncProtocol &p) { return p.fileOpsMoveFolder("1", "7", "8"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/fileops/move?current=1&target=7&folderid=8&cd=PCW") << QByteArray()
        << QByteArray("p: mv 1, 7, 8");
    QTest::newRow("fileOpsMoveFile")
        << RequestCall([](SyncProtocol &p) { return p.fileOpsMoveFile("7", "42"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/fileops/move?target=7&fileid=42&cd=PCW") << QByteArray() << QByteArray("p: mv 7, 42");
    // fileRename splits the name at its last dot, so a.b.c becomes filename a.b and extension c.
    QTest::newRow("fileRename at the last dot")
        << RequestCall([](SyncProtocol &p) { return p.fileRename("42", "a.b.c"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/file/rename?fileid=42&filename=a.b&extension=c&cd=PCW") << QByteArray()
        << QByteArray("p: ren 42, a.b.c");
    // With no dot, the whole name is the filename and the extension is sent empty.
    QTest::newRow("fileRename without extension")
        << RequestCall([](SyncProtocol &p) { return p.fileRename("42", "noext"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/file/rename?fileid=42&filename=noext&extension=&cd=PCW") << QByteArray()
        << QByteArray("p: ren 42, noext");
    // A trailing dot stays in the filename and the extension is sent empty, so the split needs
    // text after the dot.
    QTest::newRow("fileRename trailing dot")
        << RequestCall([](SyncProtocol &p) { return p.fileRename("42", "a."); })
        << QByteArray("GET") << QByteArray("/disk/api/0/file/rename?fileid=42&filename=a.&extension=&cd=PCW") << QByteArray()
        << QByteArray("p: ren 42, a.");
    // A single leading dot gives an empty filename and the extension profile.
    QTest::newRow("fileRename dot file")
        << RequestCall([](SyncProtocol &p) { return p.fileRename("42", ".profile"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/file/rename?fileid=42&filename=&extension=profile&cd=PCW") << QByteArray()
        << QByteArray("p: ren 42, .profile");
    // Each value is percent-encoded in full: & becomes %26, = becomes %3D and % becomes %25, so
    // the literal %41 reaches the server as %2541.
    QTest::newRow("fileRename encodes & and %")
        << RequestCall([](SyncProtocol &p) { return p.fileRename("42", "a&b=%41.txt"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/file/rename?fileid=42&filename=a%26b%3D%2541&extension=txt&cd=PCW")
        << QByteArray() << QByteArray("p: ren 42, a&b=%41.txt");
    QTest::newRow("folderRename Korean with a space")
        << RequestCall([](SyncProtocol &p) { return p.folderRename("8", koreanPc()); })
        << QByteArray("GET") << QByteArray("/disk/api/0/folder/rename?folderid=8&foldername=") + kKoreanPc + "&cd=PCW"
        << QByteArray() << (QByteArray("p: ren 8, ") + koreanPc().toUtf8());
    // Copies are POSTs whose query holds only cd; the arguments go in the form body, where a space
    // is sent as %20.
    QTest::newRow("fileCopy")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileCopy("42", "7", "a b.txt", m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/file/copy?cd=PCW")
        << QByteArray("targetfolderid=7&fileid=42&filenm=a%20b.txt") << QByteArray("p: cp 42, 7, a b.txt");
    // An empty targetfolderid stays in the body as targetfolderid=.
    QTest::newRow("fileCopy keeps a field that is empty")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileCopy("42", "", "a", m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/file/copy?cd=PCW")
        << QByteArray("targetfolderid=&fileid=42&filenm=a") << QByteArray("p: cp 42, , a");
    QTest::newRow("fileOpsCopyFolder")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileOpsCopyFolder("8", "7", m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy?cd=PCW") << QByteArray("folderid=8&targetfolderid=7")
        << QByteArray("p: cp 8, 7");
    QTest::newRow("fileOpsCopyFile")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileOpsCopyFile("42", "7", m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy?cd=PCW") << QByteArray("targetfolderid=7&fileid=42")
        << QByteArray("p: cp 42, 7");
    // fileOpsCopy drops an empty fileid but keeps an empty folderid, as the next row shows.
    QTest::newRow("fileOpsCopy without fileid")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileOpsCopy("8", "7", "", m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy?cd=PCW") << QByteArray("folderid=8&targetfolderid=7")
        << QByteArray("p: cp 8, 7, ");
    QTest::newRow("fileOpsCopy without folderid keeps it")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileOpsCopy("", "7", "42", m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy?cd=PCW") << QByteArray("folderid=&targetfolderid=7&fileid=42")
        << QByteArray("p: cp , 7, 42");
    QTest::newRow("fileOpsCopy with fileid")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileOpsCopy("8", "7", "42", m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/copy?cd=PCW") << QByteArray("folderid=8&targetfolderid=7&fileid=42")
        << QByteArray("p: cp 8, 7, 42");
    // Folder creation goes to check_folder, and the encoded name is sent in the body.
    QTest::newRow("fileOpsCreateFolder")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileOpsCreateFolder("7", koreanPc(), m); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/check_folder?cd=PCW") << QByteArray("folderid=7&foldername=") + kKoreanPc
        << (QByteArray("p: md 7, ") + koreanPc().toUtf8());
    // The delete log lists the folder and then the file, leaving the unused side empty: rm , 42
    // for a file and rm 8,  for a folder.
    QTest::newRow("fileOpsDeleteFile")
        << RequestCall([](SyncProtocol &p) { return p.fileOpsDeleteFile("42"); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/delete?cd=PCW") << QByteArray("fileid=42") << QByteArray("p: rm , 42");
    QTest::newRow("fileOpsDeleteFolder")
        << RequestCall([](SyncProtocol &p) { return p.fileOpsDeleteFolder("8"); })
        << QByteArray("POST") << QByteArray("/disk/api/0/fileops/delete?cd=PCW") << QByteArray("folderid=8") << QByteArray("p: rm 8, ");
    // The bool becomes deleteyn Y or N.
    QTest::newRow("shareDrop keeping the folder")
        << RequestCall([](SyncProtocol &p) { return p.shareDrop("8", false); })
        << QByteArray("GET") << QByteArray("/disk/api/0/drop?folderid=8&deleteyn=N&cd=PCW") << QByteArray() << QByteArray("p: drop 8, N");
    QTest::newRow("shareDrop deleting the folder")
        << RequestCall([](SyncProtocol &p) { return p.shareDrop("8", true); })
        << QByteArray("GET") << QByteArray("/disk/api/0/drop?folderid=8&deleteyn=Y&cd=PCW") << QByteArray() << QByteArray("p: drop 8, Y");
    QTest::newRow("shareWithdraw")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.shareWithdraw("8", m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/withdraw?folderid=8&cd=PCW") << QByteArray() << QByteArray("p: withdraw 8");
    QTest::newRow("shareInfo")
        << RequestCall([](SyncProtocol &p) { QVariantList l; return p.shareInfo("8", l); })
        << QByteArray("GET") << QByteArray("/disk/api/0/shareinfo?folderid=8&cd=PCW") << QByteArray() << QByteArray();
    // notiCall logs DNR followed by the folder id.
    QTest::newRow("notiCall")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.notiCall("8", m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/noti/call?folderid=8&cd=PCW") << QByteArray() << QByteArray("DNR 8");
    // The plain form is a GET to /file/c.json. The form with a file name POSTs upper-case FOLDERID
    // and FILENAME fields to the same target.
    QTest::newRow("uploadPathInfo")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.uploadPathInfo(m); })
        << QByteArray("GET") << QByteArray("/file/c.json?cd=PCW") << QByteArray() << QByteArray();
    QTest::newRow("uploadPathInfoFor")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.uploadPathInfoFor("a b.txt", "7", m); })
        << QByteArray("POST") << QByteArray("/file/c.json?cd=PCW") << QByteArray("FOLDERID=7&FILENAME=a%20b.txt") << QByteArray();
}

void TestSyncProtocolRequests::accountRequests_data()
{
    addColumns();
    // accountInfo, versionInfo and the log reports carry the client version as v in addition to
    // cd.
    QTest::newRow("accountInfo")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.accountInfo(m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/account/info?cd=PCW&v=1.1.0.45") << QByteArray() << QByteArray();
    // Devices are added with type W and installyn Y, and the name is encoded.
    QTest::newRow("deviceAdd")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.deviceAdd(koreanPc(), m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/device/add?name=") + kKoreanPc + "&type=W&installyn=Y&cd=PCW"
        << QByteArray() << (QByteArray("p: d_add ") + koreanPc().toUtf8());
    QTest::newRow("deviceInfo")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.deviceInfo("D1", m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/device/info?device_id=D1&cd=PCW") << QByteArray() << QByteArray();
    // deviceUpdate sends the device as id, while deviceInfo uses device_id; the status is passed
    // through as given.
    QTest::newRow("deviceUpdate")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.deviceUpdate("D1", koreanPc(), "P", m); })
        << QByteArray("GET") << QByteArray("/disk/api/0/device/update?id=D1&name=") + kKoreanPc + "&type=W&status=P&installyn=Y&cd=PCW"
        << QByteArray() << (QByteArray("p: d_update D1, ") + koreanPc().toUtf8() + ", P");
    QTest::newRow("deviceFeed")
        << RequestCall([](SyncProtocol &p) { return p.deviceFeed("D1"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/device/feed?id=D1&cd=PCW") << QByteArray() << QByteArray();
    // The upload count leads the query. The Act variant adds acttype EF1, and the folder variant
    // leaves out fileid.
    QTest::newRow("uploadCompleteFile")
        << RequestCall([](SyncProtocol &p) { return p.uploadCompleteFile(1, "F", "42", "T"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/upload/complete?uploadcnt=1&folderid=F&fileid=42&taskid=T&cd=PCW")
        << QByteArray() << QByteArray();
    QTest::newRow("uploadCompleteFileAct")
        << RequestCall([](SyncProtocol &p) { return p.uploadCompleteFileAct(2, "F", "42", "T"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/upload/complete?uploadcnt=2&folderid=F&fileid=42&taskid=T&acttype=EF1&cd=PCW")
        << QByteArray() << QByteArray();
    QTest::newRow("uploadCompleteFolder")
        << RequestCall([](SyncProtocol &p) { return p.uploadCompleteFolder(3, "F", "T"); })
        << QByteArray("GET") << QByteArray("/disk/api/0/upload/complete?uploadcnt=3&folderid=F&taskid=T&cd=PCW")
        << QByteArray() << QByteArray();
    // The log reports go under /disk/log and are only sent, never waited on, which is why they go
    // through sentOnly.
    QTest::newRow("logCheckedDeleteFiles")
        << sentOnly([](SyncProtocol &p) { return p.logCheckedDeleteFiles(); })
        << QByteArray("GET") << QByteArray("/disk/log/checked_deletefiles?cd=PCW&v=1.1.0.45") << QByteArray() << QByteArray();
    // lasterror is placed before histid in the query, although it is passed after it.
    QTest::newRow("logFullSyncStart")
        << sentOnly([](SyncProtocol &p) { return p.logFullSyncStart("FRF", "77", 3); })
        << QByteArray("GET") << QByteArray("/disk/log/fullsyncstart?acttype=FRF&lasterror=3&histid=77&cd=PCW&v=1.1.0.45")
        << QByteArray() << QByteArray();
    QTest::newRow("logFullSyncEnd")
        << sentOnly([](SyncProtocol &p) { return p.logFullSyncEnd(); })
        << QByteArray("GET") << QByteArray("/disk/log/fullsyncend?cd=PCW&v=1.1.0.45") << QByteArray() << QByteArray();
    QTest::newRow("versionInfo")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.versionInfo(m); })
        << QByteArray("GET") << QByteArray("/disk/api/1/version?cd=PCW&v=1.1.0.45") << QByteArray() << QByteArray();
    QTest::newRow("fileApiCheck")
        << RequestCall([](SyncProtocol &p) { QVariantMap m; return p.fileApiCheck(m); })
        << QByteArray("GET") << QByteArray("/file/api/0/check?cd=PCW") << QByteArray() << QByteArray();
}

void TestSyncProtocolRequests::historyReplies()
{
    SyncProtocol protocol;

    // Each queued reply answers one call, so this one object serves every step in turn.
    api.http().once("GET", "/disk/api/0/history/cnt", StandInReply::json("{\"a\":1}"));
    int count = -1;
    QVERIFY(protocol.historyCount("1", "ES", count, false));
    QCOMPARE(count, 0);   // an object is no number

    // A bare number body is handed back as its text in current.
    api.http().once("GET", "/disk/api/0/history/current", StandInReply::json("12345"));
    QString current;
    QVERIFY(protocol.historyCurrent(current, "", false));
    QCOMPARE(current, QStringLiteral("12345"));

    // The task id request hands back what the reader made even of a broken body.
    api.http().once("GET", "/disk/api/0/history/taskid", StandInReply::json("\"T9\""));
    QVariant task;
    QVERIFY(protocol.historyTaskId(task));
    QCOMPARE(task.toString(), QStringLiteral("T9"));
    api.http().once("GET", "/disk/api/0/history/taskid", StandInReply::json("{broken"));
    QTest::ignoreMessage(QtDebugMsg, "Sync protocol an error occurred during parsing");
    // A broken body fails the call, and task no longer holds the previous value.
    QVERIFY(!protocol.historyTaskId(task));
    QVERIFY(task.toString() != QStringLiteral("T9"));
}

void TestSyncProtocolRequests::deleteAnswers_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("httpStatus");

    // With 206, the body carries per-item results under file or folder, keyed by the id. The first
    // element of that id's list becomes httpStatus and decides the result: 404 fails and 200
    // succeeds.
    QTest::newRow("200") << false << 200 << QByteArray("{}") << true << 200;
    QTest::newRow("206 with the file's own 404") << false << 206 << QByteArray("{\"file\":{\"42\":[404,\"x\"]}}") << false << 404;
    QTest::newRow("206 with the folder's own 200") << true << 206 << QByteArray("{\"folder\":{\"8\":[200]}}") << true << 200;
    QTest::newRow("206 with the folder's own 404") << true << 206 << QByteArray("{\"folder\":{\"8\":[404]}}") << false << 404;
    // With no entry for this id, the call fails and httpStatus stays at 206.
    QTest::newRow("206 without an entry for the id") << true << 206 << QByteArray("{\"folder\":{\"9\":[200]}}") << false << 206;
    // An empty list for the id fails the same way and also leaves httpStatus at 206.
    QTest::newRow("206 with an empty list") << false << 206 << QByteArray("{\"file\":{\"42\":[]}}") << false << 206;
    // A 206 body that cannot be parsed fails and keeps 206.
    QTest::newRow("206 not JSON") << false << 206 << QByteArray("{oops") << false << 206;
    // Even a 200 fails when its body is not JSON, and httpStatus still records 200.
    QTest::newRow("200 not JSON") << false << 200 << QByteArray("{oops") << false << 200;
    // A 500 fails even when the body reports 200 for the id.
    QTest::newRow("500") << true << 500 << QByteArray("{\"folder\":{\"8\":[200]}}") << false << 500;
}

void TestSyncProtocolRequests::deleteAnswers()
{
    QFETCH(bool, folder);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, result);
    QFETCH(int, httpStatus);

    StandInReply reply = StandInReply::json(body);
    reply.status = status;
    api.http().once("POST", "/disk/api/0/fileops/delete", reply);
    SyncProtocol protocol;
    // folder chooses the folder delete with id 8 or the file delete with id 42, the ids that the
    // row bodies are keyed on.
    QCOMPARE(folder ? protocol.fileOpsDeleteFolder("8") : protocol.fileOpsDeleteFile("42"), result);
    QCOMPARE(protocol.httpStatus, httpStatus);
}

void TestSyncProtocolRequests::shareInfoList()
{
    SyncProtocol protocol;
    // The list starts non-empty to show that a successful call replaces it.
    QVariantList list{QStringLiteral("untouched")};
    api.http().once("GET", "/disk/api/0/shareinfo", StandInReply::json("{\"data\":{\"folderIdList\":[\"5\",\"6\"]}}"));
    QVERIFY(protocol.shareInfo("8", list));
    // data.folderIdList becomes the list.
    QCOMPARE(list, (QVariantList{QStringLiteral("5"), QStringLiteral("6")}));

    api.http().once("GET", "/disk/api/0/shareinfo", StandInReply::json("{\"other\":1}"));
    // A successful reply without data.folderIdList empties the list.
    QVERIFY(protocol.shareInfo("8", list));
    QVERIFY(list.isEmpty());

    list = {QStringLiteral("untouched")};
    api.http().once("GET", "/disk/api/0/shareinfo", StandInReply::withStatus(500));
    // A failed request leaves the caller's list as it was.
    QVERIFY(!protocol.shareInfo("8", list));
    QCOMPARE(list, QVariantList{QStringLiteral("untouched")});
}

void TestSyncProtocolRequests::versionRedirect_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("curver");
    QTest::addColumn<int>("requests");

    // A 302 with a Location is followed once and the moved body is parsed; without a Location, the
    // 302's own body is parsed.
    QTest::newRow("302 with a target is followed once") << 302 << QByteArray("/moved/version") << QByteArray("{\"curver\":\"first\"}")
                                                        << true << QStringLiteral("moved") << 2;
    QTest::newRow("302 without a target parses the first body") << 302 << QByteArray() << QByteArray("{\"curver\":\"first\"}")
                                                                << true << QStringLiteral("first") << 1;
    // versionInfo succeeds whenever the body parses, even on a 500; only a body that is not JSON
    // fails.
    QTest::newRow("500 with a JSON body counts") << 500 << QByteArray() << QByteArray("{\"curver\":\"first\"}")
                                                 << true << QStringLiteral("first") << 1;
    QTest::newRow("500 without JSON fails") << 500 << QByteArray() << QByteArray("oops") << false << QString() << 1;
}

void TestSyncProtocolRequests::versionRedirect()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, body);
    QFETCH(bool, result);
    QFETCH(QString, curver);
    QFETCH(int, requests);

    StandInReply first = StandInReply::json(body);
    first.status = status;
    if (!location.isEmpty())
        first.header("Location", location);
    api.http().once("GET", "/disk/api/1/version", first);
    // The moved reply is queued in every row but is requested only when followed, which
    // requestCount shows.
    api.http().once("GET", "/moved/version", StandInReply::json("{\"curver\":\"moved\"}"));

    SyncProtocol protocol;
    QVariantMap out;
    QCOMPARE(protocol.versionInfo(out), result);
    QCOMPARE(out.value(QStringLiteral("curver")).toString(), curver);
    QCOMPARE(api.http().requestCount(), requests);
    if (requests == 2)
        QCOMPARE(api.http().lastRequest().header("User-Agent"), QByteArray("TavoCloud/1.1.0.45"));
}

void TestSyncProtocolRequests::hostLabel_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("label");

    // The body is a plain-text label: a trailing line feed is dropped and everything after a NUL
    // is ignored.
    QTest::newRow("label and line feed") << QByteArray("s1\n") << true << QStringLiteral("s1");
    QTest::newRow("empty") << QByteArray("\n") << true << QString();
    QTest::newRow("dots and dashes") << QByteArray("a-1.b") << true << QStringLiteral("a-1.b");
    QTest::newRow("up to a NUL") << QByteArray("s2\0junk", 7) << true << QStringLiteral("s2");
    // A carriage return, a path or query, or a user part makes the whole body refused; a refused
    // body fails and leaves out untouched.
    QTest::newRow("carriage return refused") << QByteArray("s1\r\n") << false << QString();
    QTest::newRow("another host refused") << QByteArray("evil.example/x?") << false << QString();
    QTest::newRow("user part refused") << QByteArray("a@evil") << false << QString();
}

void TestSyncProtocolRequests::hostLabel()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, result);
    QFETCH(QString, label);

    api.http().once("GET", "/info/host", StandInReply::text(body));
    SyncProtocol protocol;
    // out starts with a marker that only a successful call may replace.
    QVariant out = QStringLiteral("untouched");
    QCOMPARE(protocol.infoHost(out), result);
    QCOMPARE(out.toString(), result ? label : QStringLiteral("untouched"));
    QCOMPARE(api.http().lastRequest().path, QStringLiteral("/info/host"));
}

// The stand-in's model follows what the client asks of it: the engine's
// tests build on this.
void TestSyncProtocolRequests::changesReachTheStandInTree()
{
    SyncProtocol protocol;
    QVariantMap out;
    QVERIFY(protocol.fileOpsCreateFolder(api.rootId(), koreanPc(), out));
    const QString folder = out.value(QStringLiteral("folder")).toMap().value(QStringLiteral("id")).toString();
    QCOMPARE(api.pathOf(folder), QStringLiteral("/") + koreanPc());

    const QString file = api.addFile(api.rootId(), QStringLiteral("a.txt"), "abc");
    QVERIFY(protocol.fileMove(folder, file));
    // The rename splits b.tar.gz at its last dot, and the listing shows this as name b.tar and
    // extension gz.
    QVERIFY(protocol.fileRename(file, QStringLiteral("b.tar.gz")));
    // The listing starts at 1 with length 10; the moved file is the folder's only entry.
    QVERIFY(protocol.metaDataQueryFolder(folder, QStringLiteral("1"), QStringLiteral("10"), out, false));
    const QVariantList contents = out.value(QStringLiteral("metaInfo")).toMap().value(QStringLiteral("contents")).toList();
    QCOMPARE(contents.size(), 1);
    QCOMPARE(contents.first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("b.tar"));
    QCOMPARE(contents.first().toMap().value(QStringLiteral("extension")).toString(), QStringLiteral("gz"));

    // Deleting the folder removes the file inside it. Deleting it a second time is answered with
    // 404 and fails.
    QVERIFY(protocol.fileOpsDeleteFolder(folder));
    QVERIFY(!api.hasItem(file));
    QVERIFY(!protocol.fileOpsDeleteFolder(folder));
    QCOMPARE(protocol.httpStatus, 404);

    QVariantMap page;
    // An empty histid and zero length ask for the history without a starting point or page size.
    QVERIFY(protocol.historyList(QStringLiteral("ES"), QString(), 0, page, false));
    QStringList acts;
    for (const QVariant &entry : page.value(QStringLiteral("list")).toList())
        acts.append(entry.toMap().value(QStringLiteral("acttype")).toString());
    // The service lists its history newest first.
    QCOMPARE(acts, (QStringList{"ED4", "EF6", "EF3", "EF0", "ED0"}));
    // totalCnt agrees with the five entries listed.
    QCOMPARE(page.value(QStringLiteral("totalCnt")).toInt(), 5);
}

TAVO_TEST_MAIN(TestSyncProtocolRequests)
#include "tst_syncprotocol_requests.moc"
