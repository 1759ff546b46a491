#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

// Local renames, moves and copies turned into the server's own operations,
// through the scan before the walks and through the local walk itself.
class TestSyncManagerLocalMoves : public QObject
{
    Q_OBJECT

private:
    // How the engine meets the moved file.
    enum Way { Scan, Walk };

    // Scan starts the scan at the root path "/", and Walk hands the bench's root item to
    // syncLocalFolder; either way the engine's bool is returned as it is.
    static bool run(SyncBench &bench, int way)
    {
        SyncManager &engine = bench.engine();
        if (way == Scan) {
            // Cleared before every scan so no earlier value carries in;
            // movedFilesBelowLinkedFolder checks that it is false again once the scan is done.
            engine.inLinkedFolder = false;
            return engine.syncLocalFileMoveOrRename(QStringLiteral("/"));
        }
        SyncItem root = bench.rootItem();
        return engine.syncLocalFolder(root);
    }
    static int count(SyncBench &bench, const QString &path)
    {
        return bench.http().requests(path).size();
    }
    static int uploads(SyncBench &bench)
    {
        // Any path starting with /file/u/ counts, whatever query follows it, so a zero means no
        // file content was sent at all.
        int found = 0;
        for (const StandInRequest &request : bench.http().requests()) {
            if (request.path.startsWith(QLatin1String("/file/u/")))
                ++found;
        }
        return found;
    }
    static bool moveLocal(SyncBench &bench, const QString &from, const QString &to)
    {
        // QFile::rename does not create missing folders, so the target's folder is made first;
        // without this, the "fresh/deep" case could not be set up.
        QDir().mkpath(QFileInfo(bench.localPath(to)).path());
        return QFile::rename(bench.localPath(from), bench.localPath(to));
    }

private Q_SLOTS:
    void serverOperation_data();
    void serverOperation();
    void letterCaseIsNotAMove();
    void sourceInFolderOfOtherCaseIsACopy();
    void noCopyWhileQuotaExceeded_data();
    void noCopyWhileQuotaExceeded();
    void refusedCopy_data();
    void refusedCopy();
    void copyAnswerUnderSourceId();
    void refusedRenameAfterMove();
    void refusedMove_data();
    void refusedMove();
    void movedFilesBelowLinkedFolder();
};

void TestSyncManagerLocalMoves::serverOperation_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("to");         // where docs/a.txt goes
    QTest::addColumn<bool>("copy");          // the source stays in place
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("expected");

    // The parts of the tree a case leaves alone. For "copy", expected becomes "docs/keep.txt=keep;
    // other/; other/copy.txt=moved content; docs/a.txt=moved content".
    const QString other = QStringLiteral("docs/keep.txt=keep; other/");
    // Each entry of requests is a path prefix that must be met at least once; the metadata entry
    // ends with "/" because an id follows it.
    const struct
    {
        const char *name;
        QString to;
        bool copy;
        QStringList requests;
    } cases[] = {
        {"rename in its folder", "docs/b.txt", false, {"/disk/api/0/file/rename"}},
        {"move", "other/a.txt", false, {"/disk/api/0/file/move"}},
        {"move and rename", "other/b.txt", false, {"/disk/api/0/file/move", "/disk/api/0/file/rename"}},
        {"move into a folder the server lacks", "fresh/deep/a.txt", false,
         {"/disk/api/0/fileops/check_folder", "/disk/api/0/file/move"}},
        {"copy", "other/copy.txt", true, {"/disk/api/0/file/copy", "/disk/api/2/metadata/"}},
    };
    for (const auto &c : cases) {
        // The walk meets a move between folders only when it reaches the
        // new folder first; the scan before it is what catches those.
        const bool sameFolderOrCopy = c.copy || QString::fromLatin1(c.name).startsWith(QLatin1String("rename"));
        // "rename in its folder" and "copy" each give a scan row and a walk row, while the three
        // moves between folders give only a scan row: seven rows in all.
        for (const int way : {Scan, Walk}) {
            if (way == Walk && !sameFolderOrCopy)
                continue;
            QString expected = other + QStringLiteral("; ") + c.to + QStringLiteral("=moved content");
            if (c.copy)
                expected += QStringLiteral("; docs/a.txt=moved content");
            // The row names read like "copy, walk" or "move, scan".
            QTest::addRow("%s, %s", c.name, way == Scan ? "scan" : "walk")
                << way << c.to << c.copy << c.requests << expected;
        }
    }
}

void TestSyncManagerLocalMoves::serverOperation()
{
    QFETCH(int, way);
    QFETCH(QString, to);
    QFETCH(bool, copy);
    QFETCH(QStringList, requests);
    QFETCH(QString, expected);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=moved content; docs/keep.txt=keep; other/"));
    QVERIFY(bench.initEngine());
    const QString oldId = bench.api().idOfPath("/docs/a.txt");
    if (copy)
        QVERIFY(QFile::copy(bench.localPath("docs/a.txt"), bench.localPath(to)));
    else
        QVERIFY(moveLocal(bench, "docs/a.txt", to));
    // Only requests made by run are counted, not those made while the trees were built and the
    // engine started.
    bench.http().clearRequests();

    QVERIFY(run(bench, way));
    QCOMPARE(bench.engine().result.code, int(SyncCode::Ok));
    // No case may upload: the file must reach the server as an operation on its existing copy.
    QCOMPARE(uploads(bench), 0);
    // Matching is by prefix and ignores order, so "move and rename" passes whichever of the two
    // requests comes first.
    for (const QString &request : requests) {
        int sent = 0;
        for (const StandInRequest &r : bench.http().requests())
            sent += r.path.startsWith(request) ? 1 : 0;
        QVERIFY2(sent >= 1, qPrintable(request));
    }
    if (!copy) {
        // A move or a rename must never fall back to a server copy.
        QCOMPARE(count(bench, "/disk/api/0/file/copy"), 0);
        // The server's file kept its id: it was moved, not sent again.
        QCOMPARE(bench.api().idOfPath("/" + to), oldId);
    }
    // A folder made for the scan's move is in progress until the local
    // walk has been through it.
    if (way == Scan) {
        SyncItem root = bench.rootItem();
        QVERIFY(bench.engine().syncLocalFolder(root));
    }
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
}

void TestSyncManagerLocalMoves::letterCaseIsNotAMove()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=content"));
    QVERIFY(bench.initEngine());
    // Only the letter case of the name changes.
    QVERIFY(moveLocal(bench, "docs/a.txt", "docs/A.txt"));
    bench.http().clearRequests();

    // The row is found without regard to case; the walk renames it.
    QVERIFY(run(bench, Scan));
    // A count of zero means the scan sent no rename, move or copy for the case change.
    QCOMPARE(bench.http().requestCount(), 0);
}

void TestSyncManagerLocalMoves::sourceInFolderOfOtherCaseIsACopy()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("Docs/a.txt=content"));
    QVERIFY(bench.initEngine());
    // The folder changes only its case, and a.txt gets a twin, b.txt, beside it.
    QVERIFY(QFile::rename(bench.localPath("Docs"), bench.localPath("docs")));
    QVERIFY(QFile::copy(bench.localPath("docs/a.txt"), bench.localPath("docs/b.txt")));
    bench.http().clearRequests();

    // The source is still there, in a folder whose name changed its case.
    QVERIFY(run(bench, Scan));
    // One copy and no rename: the server keeps Docs in its old case and now holds both names in
    // it.
    QCOMPARE(count(bench, "/disk/api/0/file/rename"), 0);
    QCOMPARE(count(bench, "/disk/api/0/file/copy"), 1);
    QVERIFY(!bench.api().idOfPath("/Docs/a.txt").isEmpty());
    QVERIFY(!bench.api().idOfPath("/Docs/b.txt").isEmpty());
}

void TestSyncManagerLocalMoves::noCopyWhileQuotaExceeded_data()
{
    QTest::addColumn<bool>("copy");

    QTest::newRow("a copy is not tried") << true;
    QTest::newRow("a rename still goes") << false;
}

void TestSyncManagerLocalMoves::noCopyWhileQuotaExceeded()
{
    QFETCH(bool, copy);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=twin content"));
    QVERIFY(bench.initEngine());
    if (copy)
        QVERIFY(QFile::copy(bench.localPath("docs/a.txt"), bench.localPath("docs/copy.txt")));
    else
        QVERIFY(moveLocal(bench, "docs/a.txt", "docs/renamed.txt"));
    // The result holds QuotaExceeded before the scan starts.
    bench.engine().result.set(SyncCode::QuotaExceeded, QString(), false, 0);
    bench.http().clearRequests();

    // With that result, a copy makes run return false without any request, while a rename still
    // goes and returns true; only the rename leaves docs/renamed.txt on the server.
    QCOMPARE(run(bench, Scan), !copy);
    QCOMPARE(count(bench, "/disk/api/0/file/copy"), 0);
    QCOMPARE(count(bench, "/disk/api/0/file/rename"), copy ? 0 : 1);
    QCOMPARE(bench.api().idOfPath("/docs/renamed.txt").isEmpty(), copy);
}

void TestSyncManagerLocalMoves::refusedCopy_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    // 516 and 517 both end as TooManyItems; any status not listed here, such as 500, ends as
    // ProtocolError.
    QTest::newRow("507 storage full") << 507 << int(SyncCode::QuotaExceeded);
    QTest::newRow("516 folder limit") << 516 << int(SyncCode::TooManyItems);
    QTest::newRow("517 folder limit") << 517 << int(SyncCode::TooManyItems);
    QTest::newRow("500 other") << 500 << int(SyncCode::ProtocolError);
}

void TestSyncManagerLocalMoves::refusedCopy()
{
    QFETCH(int, status);
    QFETCH(int, code);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=twin content"));
    QVERIFY(bench.initEngine());
    QVERIFY(QFile::copy(bench.localPath("docs/a.txt"), bench.localPath("docs/copy.txt")));
    bench.failStatus("/disk/api/0/file/copy", status);

    QVERIFY(!run(bench, Scan));
    QCOMPARE(bench.engine().result.code, code);
    // The message names the local copy, and no row is written for the copy after the refusal.
    QCOMPARE(bench.engine().result.message, bench.localPath("docs/copy.txt"));
    SyncItem row;
    QVERIFY(!bench.row("/docs/copy.txt", false, row));
}

void TestSyncManagerLocalMoves::copyAnswerUnderSourceId()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=twin content; other/"));
    QVERIFY(bench.initEngine());
    QVERIFY(QFile::copy(bench.localPath("docs/a.txt"), bench.localPath("other/copy.txt")));
    const QString sourceId = bench.api().idOfPath("/docs/a.txt");
    SyncApiStandIn &api = bench.api();
    // This answer form names the copy under the source's id only.
    api.intercept("*", "/disk/api/0/file/copy", [&api, sourceId](const StandInRequest &request) {
        // The copy is added to the model from the form's targetfolderid and filenm, with the name
        // decoded once more by fromPercentEncoding, and with the source's content.
        const QUrlQuery form = request.form();
        const QString target = form.queryItemValue("targetfolderid");
        const QString name = form.queryItemValue("filenm", QUrl::FullyDecoded);
        const QString id = api.addFile(target, QUrl::fromPercentEncoding(name.toUtf8()), api.item(sourceId).content);
        // The body is one JSON object whose only key is the source's id and whose value is the new
        // file's id; the scan must still end with both sides alike.
        return std::optional<StandInReply>(
            StandInReply::json(QJsonDocument::fromVariant(QVariantMap{{sourceId, id}}).toJson()));
    });

    QVERIFY(run(bench, Scan));
    QVERIFY2(bench.inSync("docs/a.txt=twin content; other/copy.txt=twin content"), qPrintable(bench.difference()));
}

void TestSyncManagerLocalMoves::refusedRenameAfterMove()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=content; other/"));
    QVERIFY(bench.initEngine());
    const QString id = bench.api().idOfPath("/docs/a.txt");
    QVERIFY(moveLocal(bench, "docs/a.txt", "other/b.txt"));
    // Only the rename fails, so the move part of this move-and-rename reaches the server first.
    bench.failStatus("/disk/api/0/file/rename", 500);

    QVERIFY(!run(bench, Scan));
    QCOMPARE(bench.engine().result.code, int(SyncCode::ProtocolError));
    // The row follows the server: new folder, old name.
    QCOMPARE(bench.api().pathOf(id), QStringLiteral("/other/a.txt"));
    SyncItem row;
    // The row is found under the server's path, other/a.txt, not under the local name b.txt, with
    // status 0 and the new folder as parent.
    QVERIFY(bench.row("/other/a.txt", false, row));
    QCOMPARE(row.id, id);
    QCOMPARE(row.status, 0);
    QCOMPARE(row.parentId, bench.api().idOfPath("/other"));
}

void TestSyncManagerLocalMoves::refusedMove_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    QTest::newRow("516 folder limit") << 516 << int(SyncCode::TooManyItems);
    QTest::newRow("404 other") << 404 << int(SyncCode::ProtocolError);
}

void TestSyncManagerLocalMoves::refusedMove()
{
    QFETCH(int, status);
    QFETCH(int, code);

    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=content; other/"));
    QVERIFY(bench.initEngine());
    QVERIFY(moveLocal(bench, "docs/a.txt", "other/a.txt"));
    bench.failStatus("/disk/api/0/file/move", status);

    QVERIFY(!run(bench, Scan));
    QCOMPARE(bench.engine().result.code, code);
    SyncItem row;
    // After the refused move the row stays at docs/a.txt, and the server still holds the file with
    // that id at the same path.
    QVERIFY(bench.row("/docs/a.txt", false, row));
    QCOMPARE(bench.api().pathOf(row.id), QStringLiteral("/docs/a.txt"));
}

void TestSyncManagerLocalMoves::movedFilesBelowLinkedFolder()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("docs/a.txt=linked content; real/"));
    QVERIFY(bench.initEngine());
    // linked is a symbolic link to real, so the scan can meet the moved file under either folder.
    QVERIFY(QFile::link(bench.localPath("real"), bench.localPath("linked")));
    QVERIFY(moveLocal(bench, "docs/a.txt", "real/a.txt"));

    QVERIFY(run(bench, Scan));
    QVERIFY(!bench.engine().inLinkedFolder);
    // Found in "real" or through "linked", the file was moved once, not sent.
    QCOMPARE(uploads(bench), 0);
    // The server may hold the file under real or under linked; an id must be found under one of
    // them.
    const QString id = bench.api().idOfPath("/real/a.txt").isEmpty() ? bench.api().idOfPath("/linked/a.txt")
                                                                     : bench.api().idOfPath("/real/a.txt");
    QVERIFY(!id.isEmpty());
}

TAVO_TEST_MAIN(TestSyncManagerLocalMoves)
#include "tst_syncmanager_localmoves.moc"
