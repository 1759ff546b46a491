#include "common/utility.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace {

// The listing requests the stand-in received for one folder.
QList<StandInRequest> listings(SyncBench &bench, const QString &folderId)
{
    QList<StandInRequest> found;
    // The path is matched exactly, trailing slash included, so each page request for this folder
    // counts once and listings of other folders are left out.
    const QString path = QStringLiteral("/disk/api/2/metadata/%1/").arg(folderId);
    for (const StandInRequest &request : bench.http().requests()) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

int requestsStartingWith(SyncBench &bench, const QString &prefix)
{
    int count = 0;
    for (const StandInRequest &request : bench.http().requests())
        count += request.path.startsWith(prefix) ? 1 : 0;
    return count;
}

QStringList namesIn(const QString &folder)
{
    // Hidden and system entries are included; sorting makes comparisons independent of directory
    // order, and since QStringList::sort is case-sensitive by default, "made" sorts before
    // "made(…".
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A server item put into the stand-in as it is.
SyncApiStandIn::Item serverFile(const QString &id, const QString &parentId, const QString &name,
                                const QByteArray &content, bool disable = false)
{
    SyncApiStandIn::Item item;
    item.id = id;
    item.parentId = parentId;
    item.name = name;
    item.bytes = content.size();
    item.content = content;
    item.hash = SyncBench::sha1Hex(content);
    // Revision and modification time are derived from the id and a fixed value, so repeated runs
    // produce the same items.
    item.revision = QStringLiteral("r-") + id;
    item.modified = QDateTime::fromSecsSinceEpoch(1700000000);
    item.disable = disable;
    return item;
}

bool walkRoot(SyncBench &bench)
{
    // Returns syncServerFolder's result for the root item only; descending into subfolders is up
    // to the engine.
    return bench.engine().syncServerFolder(bench.rootItem());
}

} // namespace

class TestSyncManagerServerWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fillsEmptyFolderOverSeveralPages();
    void pageCount_data();
    void pageCount();
    void countMismatchChangesNothing();
    void duplicateNamesKeepOne_data();
    void duplicateNamesKeepOne();
    void pathLimits_data();
    void pathLimits();
    void mergeOnEqualHash();
    void serverMoveRenamesLocally();
    void letterCaseRenameFollows();
    void localDeleteGoesToServer_data();
    void localDeleteGoesToServer();
    void serverEditWinsOverLocalDelete();
    void stopDuringDownloadLeavesNoPlaceholder();
    void serverDeleteMarksRows();

    void folderFromHistory();
    void folderFromHistoryParentGone();
    void folderFromHistoryNotFound();
    void folderFromHistoryFileInTheWay();
    void folderFromHistoryRequestFails();
    void newServerFolderTakesLocalFolderOfOtherCase();
};

// A page length of 2 forces paging: the root's five entries (a.txt, b.txt, c.txt, docs, photos)
// take pages of 2, 2 and 1, which makes three listing requests.
void TestSyncManagerServerWalk::fillsEmptyFolderOverSeveralPages()
{
    SyncBench bench;
    QVERIFY(bench.makeServer("a.txt=1; b.txt=22; c.txt=333; docs/d.txt=4; docs/e.txt=5; docs/f.txt=6; "
                             "docs/sub/g.txt=7; docs/empty/; photos/h.bin=8"));
    QVERIFY(bench.initEngine());
    bench.engine().metadataPageLength = 2;

    QVERIFY(walkRoot(bench));

    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(bench.engine().result.code, 0);
    // Three pages for the root's five entries.
    QCOMPARE(listings(bench, bench.api().rootId()).size(), 3);
    // Twelve rows match the twelve files and folders in the server layout, and no row may carry a
    // status field.
    const QStringList rows = bench.databaseTree();
    for (const QString &row : rows)
        QVERIFY2(!row.contains("status="), qPrintable(row));
    QCOMPARE(rows.size(), 12);
}

void TestSyncManagerServerWalk::pageCount_data()
{
    // requests is the expected number of listing requests for the root.
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("pageLength");
    QTest::addColumn<int>("requests");

    // 2500 entries at 1000 per page need pages 1, 2 and 3; an empty folder and a page length of 0
    // still need one request.
    QTest::newRow("2500 by 1000") << 2500 << 1000 << 3;
    QTest::newRow("1000 by 1000") << 1000 << 1000 << 1;
    QTest::newRow("empty folder") << 0 << 1000 << 1;
    QTest::newRow("page length 0") << 30 << 0 << 1;
}

// Every entry is disabled, so it is listed and counted in restrictedFiles but never downloaded.
void TestSyncManagerServerWalk::pageCount()
{
    QFETCH(int, entries);
    QFETCH(int, pageLength);
    QFETCH(int, requests);

    // Entries the server disables: listed and recorded, never downloaded.
    SyncBench bench;
    for (int i = 0; i < entries; ++i)
        bench.api().setItem(serverFile(QStringLiteral("F%1").arg(i), bench.api().rootId(),
                                       QStringLiteral("f%1.txt").arg(i), "x", true));
    QVERIFY(bench.initEngine());
    bench.engine().metadataPageLength = pageLength;
    // A success path: a page of a thousand entries may take a while under
    // a sanitizer on a loaded machine; the bench's short limit is for tests
    // of the limit.
    bench.engine().protocol.timeoutMs = 120000;

    QVERIFY(walkRoot(bench));

    const QList<StandInRequest> sent = listings(bench, bench.api().rootId());
    QCOMPARE(sent.size(), requests);
    // Page i is requested with to = i + 1, so pages are numbered from 1; a length query appears
    // only when a page length is set.
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent.at(i).query.queryItemValue("to"), QString::number(i + 1));
        QCOMPARE(sent.at(i).query.hasQueryItem("length"), pageLength > 0);
    }
    QCOMPARE(bench.engine().result.restrictedFiles.total, entries);
    QCOMPARE(requestsStartingWith(bench, "/file/d/"), 0);
}

// One listing is answered with no entries but a count of 3; the walk must fail with ProtocolError
// without changing local files or the existing row.
void TestSyncManagerServerWalk::countMismatchChangesNothing()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("keep.txt=1"));
    QVERIFY(bench.makeServer("new.txt=2; newdir/"));
    QVERIFY(bench.initEngine());
    const QString listing = QStringLiteral("/disk/api/2/metadata/%1/").arg(bench.api().rootId());
    const QByteArray body = "{\"metaInfo\":{\"contents\":[],\"countContents\":3}}";
    // The canned reply is used for the next GET of the root listing only.
    bench.api().failNext("GET", listing, StandInReply::json(body));
    const QStringList before = bench.localTree();

    QVERIFY(!walkRoot(bench));

    QCOMPARE(bench.engine().result.code, int(SyncCode::ProtocolError));
    QCOMPARE(bench.localTree(), before);
    SyncItem row;
    QVERIFY(bench.row("/keep.txt", false, row));
    QCOMPARE(row.status, 0);
}

void TestSyncManagerServerWalk::duplicateNamesKeepOne_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("same name") << "a.txt" << "a.txt";
    QTest::newRow("differing only in letter case") << "a.txt" << "A.TXT";
}

// Two server files share a name, exactly or apart from letter case, and a stale row with that name
// points at an id the server does not have.
void TestSyncManagerServerWalk::duplicateNamesKeepOne()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    SyncBench bench;
    const QString root = bench.api().rootId();
    bench.api().setItem(serverFile("D1", root, first, "one"));
    bench.api().setItem(serverFile("D2", root, second, "two"));
    bench.api().setItem(serverFile("D3", root, "other.txt", "three"));
    QVERIFY(bench.initEngine());
    // A row named like the group but of an id the server no longer has goes.
    SyncItem old(first, false, SyncBench::sha1Hex("old"), "D0", root, 3, 0, QString(), 0,
                 QDateTime::currentDateTime(), "r0", "/" + first);
    QVERIFY(SyncDatabase::instance()->insertItem(bench.diskId(), old));

    QVERIFY(walkRoot(bench));

    // One entry of the group is synced (the first in byte order, as no row
    // knows either), the other is left alone on the server.
    const QString kept = second.toUtf8() < first.toUtf8() ? second : first;
    QCOMPARE(namesIn(bench.root()), (QStringList{kept, "other.txt"}));
    QCOMPARE(bench.localContent(kept), QByteArray(kept == first ? "one" : "two"));
    SyncItem row;
    // The stale D0 row is deleted, and only the kept entry's id gets a row.
    QVERIFY(!SyncDatabase::instance()->itemById(bench.diskId(), "D0", false, row));
    QCOMPARE(SyncDatabase::instance()->itemById(bench.diskId(), "D1", false, row), kept == first);
    QCOMPARE(SyncDatabase::instance()->itemById(bench.diskId(), "D2", false, row), kept != first);
}

// length is the whole local path: the root, a slash and the name. Files are synced up to 259 and
// folders up to 247.
void TestSyncManagerServerWalk::pathLimits_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("synced");
    QTest::newRow("file of 259") << false << 259 << true;
    QTest::newRow("file of 260") << false << 260 << false;
    QTest::newRow("folder of 247") << true << 247 << true;
    QTest::newRow("folder of 248") << true << 248 << false;
}

void TestSyncManagerServerWalk::pathLimits()
{
    QFETCH(bool, folder);
    QFETCH(int, length);
    QFETCH(bool, synced);
    SyncBench bench;
    // For example, a root of 40 characters and a length of 260 give a name of 219 characters.
    const int nameLength = length - bench.root().size() - 1;
    QVERIFY2(nameLength > 0 && nameLength < 250, "the temporary folder is too deep for this test");
    const QString name(nameLength, QLatin1Char('n'));
    QVERIFY(bench.makeServer(folder ? name + "/" : name + "=data"));
    QVERIFY(bench.initEngine());

    QVERIFY(walkRoot(bench));

    QCOMPARE(QFileInfo::exists(bench.localPath("/" + name)), synced);
    SyncItem row;
    // A skipped entry still gets a row, with status 5 instead of 0, and is listed once in
    // longNameFiles or longNameFolders.
    QVERIFY(bench.row("/" + name, folder, row));
    QCOMPARE(row.status, synced ? 0 : 5);
    const SyncResultList &list = folder ? bench.engine().result.longNameFolders : bench.engine().result.longNameFiles;
    QCOMPARE(list.total, synced ? 0 : 1);
}

// A local file with the same content as the server file is merged by hash: no download, one row
// with status 0 and one local file.
void TestSyncManagerServerWalk::mergeOnEqualHash()
{
    SyncBench bench;
    QVERIFY(bench.makeServer("same.txt=content"));
    QVERIFY(bench.makeLocal("same.txt=content"));
    QVERIFY(bench.initEngine());

    QVERIFY(walkRoot(bench));

    QCOMPARE(requestsStartingWith(bench, "/file/d/"), 0);
    SyncItem row;
    QVERIFY(bench.row("/same.txt", false, row));
    QCOMPARE(row.status, 0);
    QCOMPARE(namesIn(bench.root()), QStringList{"same.txt"});
}

// A move on the server becomes a local rename with no download, and renamedFiles lists the old and
// the new full local paths.
void TestSyncManagerServerWalk::serverMoveRenamesLocally()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a/x.txt=moved; b/"));
    QVERIFY(bench.initEngine());
    const QString id = bench.api().idOfPath("/a/x.txt");
    QVERIFY(bench.api().moveItem(id, bench.api().idOfPath("/b")));

    QVERIFY(walkRoot(bench));

    QVERIFY2(bench.inSync("a/; b/x.txt=moved"), qPrintable(bench.difference()));
    QCOMPARE(bench.engine().result.renamedFiles.names,
             (QStringList{bench.localPath("/a/x.txt"), bench.localPath("/b/x.txt")}));
    QCOMPARE(requestsStartingWith(bench, "/file/d/"), 0);
}

// Renames that only change letter case, of both a folder and a file inside it, are followed
// locally, without a delete or a download, and count as two renames.
void TestSyncManagerServerWalk::letterCaseRenameFollows()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/report.txt=r"));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.api().renameItem(bench.api().idOfPath("/docs/report.txt"), "Report.txt"));
    QVERIFY(bench.api().renameItem(bench.api().idOfPath("/docs"), "Docs"));

    QVERIFY(walkRoot(bench));

    QVERIFY2(bench.inSync("Docs/Report.txt=r"), qPrintable(bench.difference()));
    QCOMPARE(requestsStartingWith(bench, "/disk/api/0/fileops/delete"), 0);
    QCOMPARE(requestsStartingWith(bench, "/file/d/"), 0);
    QCOMPARE(bench.engine().result.renamedFiles.total, 2);
}

void TestSyncManagerServerWalk::localDeleteGoesToServer_data()
{
    QTest::addColumn<int>("answer");   // 0: the stand-in's own
    QTest::newRow("deleted") << 0;
    QTest::newRow("404 counts as done") << 404;
}

// Locally vanished synced items are deleted on the server; a 404 answer to the delete also lets
// their rows be removed.
void TestSyncManagerServerWalk::localDeleteGoesToServer()
{
    QFETCH(int, answer);
    SyncBench bench;
    QVERIFY(bench.makeBoth("gone.txt=1; stays.txt=2; gonedir/in.txt=3"));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.vanish("/gone.txt"));
    QVERIFY(bench.vanish("/gonedir"));
    if (answer != 0)
        bench.failStatus("/disk/api/0/fileops/delete", answer, 5);

    QVERIFY(walkRoot(bench));

    QCOMPARE(bench.engine().result.code, 0);
    SyncItem row;
    QVERIFY(!bench.row("/gone.txt", false, row));
    QVERIFY(!bench.row("/gonedir", true, row));
    // The server tree is compared only for the plain delete.
    if (answer == 0)
        QVERIFY2(bench.inSync("stays.txt=2"), qPrintable(bench.difference()));
}

// Files edited on the server after being deleted locally are downloaded again, and no delete
// request is sent.
void TestSyncManagerServerWalk::serverEditWinsOverLocalDelete()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("edited.txt=old; dir/inner.txt=old"));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.vanish("/edited.txt"));
    QVERIFY(bench.vanish("/dir"));
    QVERIFY(bench.api().changeFile(bench.api().idOfPath("/edited.txt"), "edited elsewhere"));
    QVERIFY(bench.api().changeFile(bench.api().idOfPath("/dir/inner.txt"), "edited too"));

    QVERIFY(walkRoot(bench));

    QVERIFY2(bench.inSync("edited.txt=edited elsewhere; dir/inner.txt=edited too"), qPrintable(bench.difference()));
    QCOMPARE(requestsStartingWith(bench, "/disk/api/0/fileops/delete"), 0);
}

// Downloads are stalled, and a timer on the engine asks it to stop while the walk waits on them.
void TestSyncManagerServerWalk::stopDuringDownloadLeavesNoPlaceholder()
{
    SyncBench bench;
    QVERIFY(bench.makeServer("one.txt=first; two.txt=second"));
    QVERIFY(bench.initEngine());
    bench.stall("/file/d/*", 5);
    SyncManager &engine = bench.engine();
    QTimer::singleShot(300, &engine, [&engine] { engine.stop(); });

    // The stopped walk returns false and leaves no partial file, no row and no placeholder for
    // either download.
    QVERIFY(!walkRoot(bench));

    QVERIFY(engine.stopRequested);
    const QStringList left = namesIn(bench.root());
    QVERIFY2(!left.contains("one.txt") && !left.contains("two.txt"), qPrintable(left.join(", ")));
    SyncItem row;
    QVERIFY(!bench.row("/one.txt", false, row));
    QVERIFY(!bench.row("/two.txt", false, row));
    QVERIFY(engine.placeholders.isEmpty());
}

// A file removed on the server keeps its local copy; its row is marked with status 3 while the
// untouched file's row stays 0.
void TestSyncManagerServerWalk::serverDeleteMarksRows()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("left.txt=1; kept.txt=2"));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.api().removeItem(bench.api().idOfPath("/left.txt")));

    QVERIFY(walkRoot(bench));

    SyncItem row;
    QVERIFY(bench.row("/left.txt", false, row));
    QCOMPARE(row.status, 3);
    QVERIFY(bench.row("/kept.txt", false, row));
    QCOMPARE(row.status, 0);
    QVERIFY(QFileInfo::exists(bench.localPath("/left.txt")));   // the pass decides
}

// --- a folder named by a history item ---

void TestSyncManagerServerWalk::folderFromHistory()
{
    // The folder is created under the history name rather than the server's name; its listing
    // starts at page 1 with length 1, its content is downloaded, its row ends with status 0, and
    // it counts as one added folder.
    SyncBench bench;
    QVERIFY(bench.makeServer("server-name/inner.txt=in"));
    QVERIFY(bench.initEngine());
    const QString id = bench.api().idOfPath("/server-name");

    QVERIFY(bench.engine().createFolderFromHistory(id, "history-name"));

    const QList<StandInRequest> sent = listings(bench, id);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.first().query.queryItemValue("to"), QString("1"));
    QCOMPARE(sent.first().query.queryItemValue("length"), QString("1"));
    QCOMPARE(bench.localContent("/history-name/inner.txt"), QByteArray("in"));
    QVERIFY(!QFileInfo::exists(bench.localPath("/server-name")));
    SyncItem row;
    QVERIFY(bench.row("/history-name", true, row));
    QCOMPARE(row.status, 0);
    QCOMPARE(bench.engine().result.addedFolders.total, 1);
}

void TestSyncManagerServerWalk::folderFromHistoryParentGone()
{
    SyncBench bench;
    // The parent's row is marked with status 3, the same mark a server-side delete leaves in
    // serverDeleteMarksRows, so the child is not created although the call succeeds with code 0.
    QVERIFY(bench.makeBoth("parent/"));
    QVERIFY(bench.api().addFolder(bench.api().idOfPath("/parent"), "child").size() > 0);
    QVERIFY(bench.writeRow("/parent", 3));
    QVERIFY(bench.initEngine());
    const QString id = bench.api().idOfPath("/parent/child");

    QVERIFY(bench.engine().createFolderFromHistory(id, "child"));

    QVERIFY(!QFileInfo::exists(bench.localPath("/parent/child")));
    QCOMPARE(bench.engine().result.code, 0);
}

// An id the server does not know still returns true: a folder row with status 3, the given name
// and an empty path is written, and nothing is created locally.
void TestSyncManagerServerWalk::folderFromHistoryNotFound()
{
    SyncBench bench;
    QVERIFY(bench.initEngine());

    QVERIFY(bench.engine().createFolderFromHistory("NOPE", "gone"));

    SyncItem row;
    QVERIFY(SyncDatabase::instance()->itemById(bench.diskId(), "NOPE", true, row));
    QCOMPARE(row.status, 3);
    QCOMPARE(row.name, QString("gone"));
    QVERIFY(row.fullPath.isEmpty());
    QVERIFY(namesIn(bench.root()).isEmpty());
}

// A local file stands where the folder goes; it is renamed to a name that begins with
// "made(BenchPC-", which sorts second, and the folder takes its place with the server content.
void TestSyncManagerServerWalk::folderFromHistoryFileInTheWay()
{
    SyncBench bench;
    QVERIFY(bench.makeServer("made/inner.txt=in"));
    QVERIFY(bench.makeLocal("made=a local file"));
    QVERIFY(bench.initEngine());

    QVERIFY(bench.engine().createFolderFromHistory(bench.api().idOfPath("/made"), "made"));

    QVERIFY(QFileInfo(bench.localPath("/made")).isDir());
    QCOMPARE(bench.localContent("/made/inner.txt"), QByteArray("in"));
    const QStringList names = namesIn(bench.root());
    QCOMPARE(names.size(), 2);
    QVERIFY(names.at(1).startsWith("made(BenchPC-"));
    QCOMPARE(bench.localContent("/" + names.at(1)), QByteArray("a local file"));
}

// A failed listing returns false with ProtocolError, names the history name in the message and
// writes no row for the folder.
void TestSyncManagerServerWalk::folderFromHistoryRequestFails()
{
    SyncBench bench;
    QVERIFY(bench.makeServer("made/"));
    QVERIFY(bench.initEngine());
    const QString id = bench.api().idOfPath("/made");
    bench.failStatus(QStringLiteral("/disk/api/2/metadata/%1/").arg(id), 500);

    QVERIFY(!bench.engine().createFolderFromHistory(id, "made"));

    QCOMPARE(bench.engine().result.code, int(SyncCode::ProtocolError));
    QCOMPARE(bench.engine().result.message, QString("made"));
    SyncItem row;
    QVERIFY(!SyncDatabase::instance()->itemById(bench.diskId(), id, true, row));
}

void TestSyncManagerServerWalk::newServerFolderTakesLocalFolderOfOtherCase()
{
    // The service has one name for both: the local folder takes the server's
    // letter case instead of getting a twin.
    SyncBench bench;
    QVERIFY(bench.makeServer("Music/song.mp3=tune"));
    QVERIFY(bench.makeLocal("music/song.mp3=tune"));
    QVERIFY(bench.initEngine());

    // The local folder is renamed to the server's letter case; its file has the same content, so
    // nothing is downloaded.
    QVERIFY(walkRoot(bench));

    QVERIFY2(bench.inSync("Music/song.mp3=tune"), qPrintable(bench.difference()));
    QCOMPARE(requestsStartingWith(bench, "/file/d/"), 0);
}

TAVO_TEST_MAIN(TestSyncManagerServerWalk)
#include "tst_syncmanager_serverwalk.moc"
