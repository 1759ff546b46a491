#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The file, folder and share actions of the history replay, against the
// whole-pass bench: most changes are made on the stand-in, which writes them
// to its history as another device would, and one replay applies them.

namespace {

const QString kMetadata = QStringLiteral("/disk/api/2/metadata/*");
const QString kDownload = QStringLiteral("/file/d/*");

QVariantMap historyItem(const QString &acttype, const QVariantMap &fields)
{
    QVariantMap item{{QStringLiteral("taskyn"), QStringLiteral("N")},
                     {QStringLiteral("histid"), QStringLiteral("9001")},
                     {QStringLiteral("acttype"), acttype}};
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        item.insert(it.key(), it.value());
    return item;
}

int downloads(SyncBench &bench)
{
    int count = 0;
    for (const StandInRequest &request : bench.api().http().requests()) {
        if (request.path.startsWith(QLatin1String("/file/d/")))
            ++count;
    }
    return count;
}

// The entries of a local folder, by name, sorted.
QStringList entriesOf(const QString &path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QString id(SyncBench &bench, const QString &path)
{
    return bench.api().idOfPath(path);
}

} // namespace

class TestSyncManagerHistoryActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // file actions
    void fetchOfAGoneFileIsDone();
    void fetchMergesAnEqualLocalFile_data();
    void fetchMergesAnEqualLocalFile();
    void fetchMovesAChangedLocalFileAside();
    void fetchWritesOnlyAChangedRevision();
    void fetchReplacesAPartialFileWhole();
    void fetchBringsBackAFileEditedOnTheServer();
    void fetchNeverWritesAMarkerFile();
    void moveIntoTooLongPath_data();
    void moveIntoTooLongPath();
    void unusableNames_data();
    void unusableNames();
    void letterCaseRename_data();
    void letterCaseRename();
    void renameOverAnExistingName();
    // folder and share actions
    void folderMoveAlreadyAtTarget();
    void folderMoveAndRenameCarryTheirSubtree();
    void sharedMarks();
    void shareMovedToANewId();
    // everything together
    void scriptedServerChanges();
};

void TestSyncManagerHistoryActions::fetchOfAGoneFileIsDone()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=old")));
    QVERIFY(bench.initEngine());
    bench.api().changeFile(id(bench, QStringLiteral("/a.txt")), "new");
    bench.failStatus(kMetadata, 404, 1, QStringLiteral("/a.txt"));

    QVERIFY(bench.engine().syncHistory(100));
    QCOMPARE(bench.engine().result.code, int(SyncCode::Ok));
    QCOMPARE(bench.localContent(QStringLiteral("a.txt")), QByteArray("old"));
    QCOMPARE(downloads(bench), 0);
}

void TestSyncManagerHistoryActions::fetchMergesAnEqualLocalFile_data()
{
    QTest::addColumn<QString>("localName");
    QTest::newRow("same name") << QStringLiteral("a.txt");
    QTest::newRow("name in other letter case") << QStringLiteral("A.TXT");
}

// A local file without a row that holds the server's content is taken as
// synced, under the server's name, without a download.
void TestSyncManagerHistoryActions::fetchMergesAnEqualLocalFile()
{
    QFETCH(QString, localName);
    SyncBench bench;
    QVERIFY(bench.makeServer(QStringLiteral("a.txt=same content")));
    QVERIFY(bench.makeLocal(localName + QStringLiteral("=same content")));
    QVERIFY(bench.initEngine());

    QVERIFY(bench.engine().syncHistory(100));
    QCOMPARE(downloads(bench), 0);
    QCOMPARE(entriesOf(bench.root()), QStringList{QStringLiteral("a.txt")});
    QVERIFY2(bench.inSync(QStringLiteral("a.txt=same content")), qPrintable(bench.difference()));
}

void TestSyncManagerHistoryActions::fetchMovesAChangedLocalFileAside()
{
    SyncBench bench;
    QVERIFY(bench.makeServer(QStringLiteral("a.txt=server")));
    QVERIFY(bench.makeLocal(QStringLiteral("a.txt=mine")));
    QVERIFY(bench.initEngine());

    QVERIFY(bench.engine().syncHistory(100));
    QCOMPARE(bench.localContent(QStringLiteral("a.txt")), QByteArray("server"));
    const QStringList names = entriesOf(bench.root());
    QCOMPARE(names.size(), 2);
    const QString aside = names.at(0) == QLatin1String("a.txt") ? names.at(1) : names.at(0);
    QVERIFY2(aside.startsWith(QLatin1String("a(")) && aside.endsWith(QLatin1String(").txt")), qPrintable(aside));
    QCOMPARE(bench.localContent(aside), QByteArray("mine"));
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/a.txt"), false, row));
    QCOMPARE(row.status, int(ItemStatus::InSync));
}

void TestSyncManagerHistoryActions::fetchWritesOnlyAChangedRevision()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn::Item item = bench.api().item(id(bench, QStringLiteral("/a.txt")));
    item.revision = QStringLiteral("77");
    bench.api().setItem(item);
    QVariantMap history = historyItem(QStringLiteral("EF1"), {{QStringLiteral("fileid"), item.id},
                                                              {QStringLiteral("filename"), QStringLiteral("a")},
                                                              {QStringLiteral("extension"), QStringLiteral("txt")}});
    QVERIFY(bench.engine().syncHistoryItem(history));

    QCOMPARE(downloads(bench), 0);
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/a.txt"), false, row));
    QCOMPARE(row.revisionId, QStringLiteral("77"));
    QCOMPARE(row.status, int(ItemStatus::InSync));
}

// A row in progress with the server's revision and a smaller size, whose
// local file still holds what the row says (a part an earlier version left
// at the name): the whole file comes and replaces it.
void TestSyncManagerHistoryActions::fetchReplacesAPartialFileWhole()
{
    SyncBench bench;
    QByteArray content;
    for (int i = 0; i < 100; ++i)
        content += "0123456789";
    QVERIFY(bench.makeServer(QStringLiteral("a.txt=") + QString::fromLatin1(content)));
    const QByteArray part = content.left(400);
    QVERIFY(bench.makeLocal(QStringLiteral("a.txt=") + QString::fromLatin1(part)));
    const SyncApiStandIn::Item item = bench.api().item(id(bench, QStringLiteral("/a.txt")));
    SyncItem row(item.name, false, SyncBench::sha1Hex(part), item.id, item.parentId, part.size(), 0, QString(),
                 ItemStatus::Transfer, item.modified, item.revision, QStringLiteral("/a.txt"));
    QVERIFY(SyncDatabase::instance()->insertItem(bench.diskId(), row));
    QVERIFY(SyncDatabase::instance()->setHistId(bench.diskId(), QStringLiteral("1")));
    QVERIFY(bench.initEngine());

    QVariantMap history = historyItem(QStringLiteral("EF1"), {{QStringLiteral("fileid"), item.id},
                                                              {QStringLiteral("filename"), QStringLiteral("a")},
                                                              {QStringLiteral("extension"), QStringLiteral("txt")}});
    QVERIFY(bench.engine().syncHistoryItem(history));
    const QList<StandInRequest> requests = bench.api().http().requests();
    QStringList transfers;
    for (const StandInRequest &request : requests) {
        if (request.path.startsWith(QLatin1String("/file/d/")))
            transfers.append(request.path);
    }
    QCOMPARE(transfers.size(), 1);
    // The whole file: the resumed form would name the revision after the
    // file id.
    QCOMPARE(transfers.constFirst().split(QLatin1Char('/'), Qt::SkipEmptyParts).size(), 4);
    QCOMPARE(bench.localContent(QStringLiteral("a.txt")), content);
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

// An edit on the server wins over a local delete: the replay brings the new
// version back, so the local walk never deletes it on the server.
void TestSyncManagerHistoryActions::fetchBringsBackAFileEditedOnTheServer()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=1")));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.vanish(QStringLiteral("docs/a.txt")));
    QVERIFY(bench.api().changeFile(id(bench, QStringLiteral("/docs/a.txt")), "edited"));

    QVERIFY(bench.engine().syncHistory(100));
    QVERIFY2(bench.inSync(QStringLiteral("docs/a.txt=edited")), qPrintable(bench.difference()));
}

void TestSyncManagerHistoryActions::fetchNeverWritesAMarkerFile()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/")));
    QVERIFY(bench.initEngine());
    const QString marker = bench.localPath(QStringLiteral("docs/.tcinfo"));
    QVERIFY(writeTextFile(marker, QStringLiteral("12345")));
    bench.api().addFile(id(bench, QStringLiteral("/docs")), QStringLiteral(".tcinfo"), "999");
    bench.api().addFile(bench.api().rootId(), QStringLiteral("desktop.ini"), "[x]");

    QVERIFY(bench.engine().syncHistory(100));
    QString text;
    QVERIFY(readTextFile(marker, text));
    QCOMPARE(text, QStringLiteral("12345"));
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("desktop.ini"))));
    QCOMPARE(downloads(bench), 0);
}

void TestSyncManagerHistoryActions::moveIntoTooLongPath_data()
{
    QTest::addColumn<bool>("changedLocally");
    QTest::newRow("unchanged copy removed") << false;
    QTest::newRow("changed copy kept") << true;
}

// The file's new place is too long for this system: its row is ignored
// (status 5) under the new path, reported once, and its synced local copy
// is removed; a copy changed locally stays where it was.
void TestSyncManagerHistoryActions::moveIntoTooLongPath()
{
    QFETCH(bool, changedLocally);
    SyncBench bench;
    const QString deep(240, QLatin1Char('d'));
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=hello; %1/").arg(deep)));
    QVERIFY(bench.initEngine());
    if (changedLocally)
        QVERIFY(bench.makeLocal(QStringLiteral("a.txt=hullo")));
    const QString newPath = QLatin1Char('/') + deep + QStringLiteral("/a.txt");
    QVERIFY(bench.localPath(newPath).size() > 259);
    QVERIFY(bench.api().moveItem(id(bench, QStringLiteral("/a.txt")), id(bench, QLatin1Char('/') + deep)));

    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistory(100));
    SyncItem row;
    QVERIFY(bench.row(newPath, false, row));
    QCOMPARE(row.status, int(ItemStatus::Disabled));
    QCOMPARE(QFileInfo::exists(bench.localPath(QStringLiteral("a.txt"))), changedLocally);
    QVERIFY(!QFileInfo::exists(bench.localPath(newPath)));
    QCOMPARE(engine.result.longNameFiles.names, QStringList{bench.localPath(newPath)});
    QCOMPARE(engine.result.longNameFiles.total, 1);
}

void TestSyncManagerHistoryActions::unusableNames_data()
{
    QTest::addColumn<QString>("acttype");
    QTest::addColumn<QString>("itemPath");   // the row the item is about
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("deleted");   // else the row stays as it was

    for (const char *name : {"../x", "a/b", "..", "a:b.txt", ".tcinfo"}) {
        const QString text = QString::fromLatin1(name);
        // Only a name that is a path here but not a valid one counts the
        // renamed row as deleted; a move checks no name but a path's.
        const bool invalidHere = text == QLatin1String("a:b.txt");
        if (!invalidHere) {
            QTest::newRow(qPrintable(QStringLiteral("file moved to ") + text))
                << "EF3" << "/docs/a.txt" << text << false;
            QTest::newRow(qPrintable(QStringLiteral("folder moved to ") + text))
                << "ED3" << "/docs" << text << false;
        }
        QTest::newRow(qPrintable(QStringLiteral("file renamed to ") + text))
            << "EF6" << "/docs/a.txt" << text << invalidHere;
        QTest::newRow(qPrintable(QStringLiteral("folder renamed to ") + text))
            << "ED6" << "/docs" << text << invalidHere;
    }
}

// A name the client cannot use: the item counts as applied and nothing is
// written on disk, least of all outside the sync folder. A name that could
// leave its folder, or that names the client's own files, is not applicable
// and leaves the row as it was; a rename to a name only invalid here counts
// the row as deleted on the server.
void TestSyncManagerHistoryActions::unusableNames()
{
    QFETCH(QString, acttype);
    QFETCH(QString, itemPath);
    QFETCH(QString, newName);
    QFETCH(bool, deleted);

    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=1; target/")));
    QVERIFY(bench.initEngine());
    const bool isFolder = acttype.startsWith(QLatin1String("ED"));
    QVariantMap fields{{QStringLiteral("tofolderid"), id(bench, QStringLiteral("/target"))}};
    if (isFolder) {
        fields.insert(QStringLiteral("folderid"), id(bench, itemPath));
        fields.insert(QStringLiteral("foldername"), newName);
    } else {
        fields.insert(QStringLiteral("fileid"), id(bench, itemPath));
        fields.insert(QStringLiteral("filename"), newName);
    }
    const QStringList localBefore = bench.localTree();
    const QStringList outsideBefore = entriesOf(QFileInfo(bench.root()).path());
    QVariantMap item = historyItem(acttype, fields);

    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistoryItem(item));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    SyncItem row;
    QVERIFY(SyncDatabase::instance()->itemById(bench.diskId(), id(bench, itemPath), isFolder, row));
    QCOMPARE(row.status, deleted ? int(ItemStatus::ServerDeleted) : int(ItemStatus::InSync));
    QCOMPARE(row.fullPath, itemPath);
    QCOMPARE(bench.localTree(), localBefore);
    QCOMPARE(entriesOf(bench.root()), (QStringList{QStringLiteral("docs"), QStringLiteral("target")}));
    QCOMPARE(entriesOf(bench.localPath(QStringLiteral("target"))), QStringList());
    QCOMPARE(entriesOf(QFileInfo(bench.root()).path()), outsideBefore);
}

void TestSyncManagerHistoryActions::letterCaseRename_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("oldPath");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file") << "docs/a.txt=1" << "/docs/a.txt" << "A.txt" << "docs/A.txt=1";
    QTest::newRow("folder") << "docs/a.txt=1" << "/docs" << "Docs" << "Docs/a.txt=1";
}

// A rename that changes only the letter case renames the local entry.
void TestSyncManagerHistoryActions::letterCaseRename()
{
    QFETCH(QString, tree);
    QFETCH(QString, oldPath);
    QFETCH(QString, newName);
    QFETCH(QString, expected);

    SyncBench bench;
    QVERIFY(bench.makeBoth(tree));
    QVERIFY(bench.initEngine());
    const QString oldLocal = bench.localPath(oldPath);
    QVERIFY(bench.api().renameItem(id(bench, oldPath), newName));

    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistory(100));
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
    const SyncResultList &renamed = oldPath.endsWith(QLatin1String(".txt")) ? engine.result.renamedFiles
                                                                             : engine.result.renamedFolders;
    QCOMPARE(renamed.names, (QStringList{oldLocal, joinPath(QFileInfo(oldLocal).path(), newName)}));
}

// Another entry of the new name (in any letter case) is in the way: the item
// fails without a code and nothing is replaced.
void TestSyncManagerHistoryActions::renameOverAnExistingName()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=1")));
    QVERIFY(bench.makeLocal(QStringLiteral("B.txt=mine")));
    QVERIFY(bench.initEngine());
    QVERIFY(bench.api().renameItem(id(bench, QStringLiteral("/a.txt")), QStringLiteral("b.txt")));

    SyncManager &engine = bench.engine();
    QVERIFY(!engine.syncHistory(100));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(bench.localContent(QStringLiteral("a.txt")), QByteArray("1"));
    QCOMPARE(bench.localContent(QStringLiteral("B.txt")), QByteArray("mine"));
}

void TestSyncManagerHistoryActions::folderMoveAlreadyAtTarget()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("target/docs/a.txt=1")));
    QVERIFY(bench.initEngine());
    const QStringList before = bench.databaseTree();
    QVariantMap item = historyItem(QStringLiteral("ED3"), {{QStringLiteral("folderid"), id(bench, QStringLiteral("/target/docs"))},
                                                           {QStringLiteral("foldername"), QStringLiteral("docs")},
                                                           {QStringLiteral("tofolderid"), id(bench, QStringLiteral("/target"))}});
    const int requests = int(bench.api().http().requests().size());

    QVERIFY(bench.engine().syncHistoryItem(item));
    QCOMPARE(bench.databaseTree(), before);
    QCOMPARE(int(bench.api().http().requests().size()), requests);
    QVERIFY2(bench.inSync(QStringLiteral("target/docs/a.txt=1")), qPrintable(bench.difference()));
}

// A moved or renamed folder takes everything below it along, rows included.
void TestSyncManagerHistoryActions::folderMoveAndRenameCarryTheirSubtree()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/sub/a.txt=1; docs/b.txt=2; target/")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.moveItem(id(bench, QStringLiteral("/docs")), id(bench, QStringLiteral("/target"))));
    QVERIFY(api.renameItem(id(bench, QStringLiteral("/target/docs/sub")), QStringLiteral("papers")));

    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistory(100));
    QVERIFY2(bench.inSync(QStringLiteral("target/docs/papers/a.txt=1; target/docs/b.txt=2")),
             qPrintable(bench.difference()));
    QCOMPARE(engine.result.addedFolders.names, QStringList{bench.localPath(QStringLiteral("target/docs"))});
    QCOMPARE(engine.result.renamedFolders.names,
             (QStringList{bench.localPath(QStringLiteral("target/docs/sub")),
                          bench.localPath(QStringLiteral("target/docs/papers"))}));
}

// S0 marks a folder shared and writes its marker; S2 takes both away; ED4
// leaves the folder to the walks but drops its marker.
void TestSyncManagerHistoryActions::sharedMarks()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=1")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    const QString folderId = id(bench, QStringLiteral("/docs"));
    const QVariantMap fields{{QStringLiteral("folderid"), folderId}, {QStringLiteral("foldername"), QStringLiteral("docs")}};
    const QString marker = bench.localPath(QStringLiteral("docs/.tcinfo"));

    QVariantMap shared = historyItem(QStringLiteral("S0"), fields);
    QVERIFY(engine.syncHistoryItem(shared));
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/docs"), true, row));
    QCOMPARE(row.shared, 1);
    QCOMPARE(engine.readShareInfo(bench.localPath(QStringLiteral("docs"))), folderId);

    QVariantMap notShared = historyItem(QStringLiteral("S2"), fields);
    QVERIFY(engine.syncHistoryItem(notShared));
    QVERIFY(bench.row(QStringLiteral("/docs"), true, row));
    QCOMPARE(row.shared, 0);
    QVERIFY(!QFileInfo::exists(marker));

    QVERIFY(engine.syncHistoryItem(shared));
    QVariantMap removed = historyItem(QStringLiteral("ED4"), fields);
    QVERIFY(engine.syncHistoryItem(removed));
    QVERIFY(bench.row(QStringLiteral("/docs"), true, row));
    QCOMPARE(row.status, int(ItemStatus::ServerDeleted));
    QCOMPARE(row.shared, 0);
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(bench.localContent(QStringLiteral("docs/a.txt")), QByteArray("1"));
}

// A shared folder that the server gives a new id: the old id's rows go, and
// the folder is synced again under the new id, where it already is.
void TestSyncManagerHistoryActions::shareMovedToANewId()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("shared/a.txt=1")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    const QString oldId = id(bench, QStringLiteral("/shared"));
    SyncApiStandIn::Item file = api.item(id(bench, QStringLiteral("/shared/a.txt")));
    SyncApiStandIn::Item folder = api.item(oldId);
    folder.id = QStringLiteral("777");
    api.setItem(folder);
    file.parentId = folder.id;
    api.setItem(file);
    QVERIFY(api.removeItem(oldId));

    QVariantMap item = historyItem(QStringLiteral("S3"), {{QStringLiteral("fromfolderid"), oldId},
                                                          {QStringLiteral("tofolderid"), folder.id},
                                                          {QStringLiteral("foldername"), QStringLiteral("shared")}});
    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistoryItem(item));
    SyncItem row;
    QVERIFY(!SyncDatabase::instance()->itemById(bench.diskId(), oldId, true, row));
    QVERIFY(SyncDatabase::instance()->itemById(bench.diskId(), folder.id, true, row));
    QCOMPARE(row.fullPath, QStringLiteral("/shared"));
    QCOMPARE(downloads(bench), 0);
    QVERIFY2(bench.inSync(QStringLiteral("shared/a.txt=1")), qPrintable(bench.difference()));
}

// Another device changes the server's tree in many ways; one replay brings
// the local tree and the rows to the server's. Deleted files are left to the
// pass's local walk, which removes a synced copy whose row the replay marked
// deleted on the server, and to the pass's end, which drops such rows.
void TestSyncManagerHistoryActions::scriptedServerChanges()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=a; docs/b.txt=b; old/c.txt=c; keep.txt=k; gone.txt=g; "
                                          "share/; olddir/x.txt=x")));
    QVERIFY(bench.initEngine());
    SyncApiStandIn &api = bench.api();
    const QString newFolder = api.addFolder(api.rootId(), QStringLiteral("new"));
    api.addFile(newFolder, QStringLiteral("n.txt"), "n");
    api.addFile(id(bench, QStringLiteral("/docs")), QStringLiteral("d.txt"), "d");
    QVERIFY(api.changeFile(id(bench, QStringLiteral("/keep.txt")), "k2"));
    QVERIFY(api.moveItem(id(bench, QStringLiteral("/docs/a.txt")), id(bench, QStringLiteral("/old"))));
    QVERIFY(api.renameItem(id(bench, QStringLiteral("/docs/b.txt")), QStringLiteral("b2.txt")));
    QVERIFY(api.renameItem(id(bench, QStringLiteral("/old")), QStringLiteral("older")));
    QVERIFY(api.moveItem(id(bench, QStringLiteral("/olddir")), id(bench, QStringLiteral("/docs"))));
    QVERIFY(api.removeItem(id(bench, QStringLiteral("/gone.txt"))));
    api.appendHistory(QStringLiteral("S0"), {{QStringLiteral("folderid"), id(bench, QStringLiteral("/share"))},
                                             {QStringLiteral("foldername"), QStringLiteral("share")}});

    SyncManager &engine = bench.engine();
    QVERIFY(engine.syncHistory(100));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QCOMPARE(engine.histId, api.currentHistoryId());

    SyncItem gone;
    QVERIFY(bench.row(QStringLiteral("/gone.txt"), false, gone));
    QCOMPARE(gone.status, int(ItemStatus::ServerDeleted));
    const int requestsBefore = int(api.http().requests().size());
    SyncItem root = bench.rootItem();
    QVERIFY(engine.syncLocalFolder(root));
    // The walk found nothing left to send: the replay did all the work.
    for (const StandInRequest &request : api.http().requests().mid(requestsBefore)) {
        QVERIFY2(!request.path.startsWith(QLatin1String("/file/u/")) && !request.path.contains(QLatin1String("/fileops/"))
                     && !request.path.endsWith(QLatin1String("/move")) && !request.path.endsWith(QLatin1String("/rename")),
                 request.target.constData());
    }
    QVERIFY(SyncDatabase::instance()->deleteByStatus(bench.diskId(), ItemStatus::ServerDeleted));

    QVERIFY2(bench.inSync(QStringLiteral("docs/b2.txt=b; docs/d.txt=d; docs/olddir/x.txt=x; older/a.txt=a; "
                                         "older/c.txt=c; keep.txt=k2; share/; new/n.txt=n")),
             qPrintable(bench.difference()));
    SyncItem share;
    QVERIFY(bench.row(QStringLiteral("/share"), true, share));
    QCOMPARE(share.shared, 1);
}

TAVO_TEST_MAIN(TestSyncManagerHistoryActions)
#include "tst_syncmanager_history_actions.moc"
