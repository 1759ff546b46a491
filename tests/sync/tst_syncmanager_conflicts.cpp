/*
 * Qt Test cases for how SyncManager deals with clashing names. They cover grouping local entries
 * whose names differ only in letter case before a pass, clearing a local path for a server item,
 * reconciling one file held on both sides, and removing a local folder the server deleted. Each
 * case builds a fresh SyncBench, lays out local and server trees, adds database rows where needed,
 * calls one engine method, and then checks the disk, the rows, the HTTP requests and the engine's
 * result. The helpers below list folders, pick out renamed entries by their "(owner-" marker, read
 * and write files, and insert rows straight into the SyncDatabase singleton.
 */
#include "common/utility.h"
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/fileprivileges.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace {

// The names in one local folder, sorted.
QStringList namesIn(const QString &folder)
{
    // Hidden and system entries count, so a dotfile such as .tcinfo is listed. Leaving out "." and
    // ".." makes an empty folder give an empty list.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The default sort is case-sensitive, by character code, so "A.txt" comes before "a.txt", as
    // stopEndsPreparation expects.
    names.sort();
    return names;
}

// Returns the entries of one folder, not its subfolders, whose name holds "(" + owner + "-". For
// owner "BenchPC" that matches "report(BenchPC-...).txt", the shape conflictName builds.
QStringList conflictNamesIn(const QString &folder, const QString &owner)
{
    QStringList found;
    for (const QString &name : namesIn(folder)) {
        if (name.contains(QLatin1Char('(') + owner + QLatin1Char('-')))
            found.append(name);
    }
    return found;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // The result of mkpath is not checked; a folder that could not be made shows up as open
    // failing below.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as failure, as does a failed open. The QFile destructor closes and
    // flushes the file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The download requests the stand-in received.
QList<StandInRequest> downloads(SyncBench &bench)
{
    QList<StandInRequest> found;
    for (const StandInRequest &request : bench.http().requests()) {
        // Only paths under /file/d/ count. That is the same pattern syncServerFileRefused arms
        // with failNext, so API calls made during a pass are left out.
        if (request.path.startsWith(QLatin1String("/file/d/")))
            found.append(request);
    }
    return found;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so it compares equal to empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database row of a local entry that the server does not hold, under the
// root folder (or the given parent).
bool addRow(SyncBench &bench, const QString &relPath, bool isFolder, const QString &parentId,
            const QByteArray &content = QByteArray(), int status = 0, int shared = 0)
{
    // The counter is static, so ids R1, R2, ... keep growing across every call in the process and
    // never repeat within the shared database.
    static int nextId = 0;
    const QString name = QFileInfo(relPath).fileName();
    const QString local = bench.localPath(relPath);
    // The row takes the file's current time on disk, so a row made after makeLocal matches the
    // local entry on time.
    const QDateTime modified = QFileInfo(local).lastModified();
    // Folders get no hash and size 0. Files get the SHA-1 of the content argument, not of what is
    // on disk. The caller passes the same bytes it wrote: in caseGroups each file holds its own
    // name, so "Report.txt" gets the hash of "Report.txt". The remaining fields are the given
    // status and shared flag, revision "rev1" and the path.
    SyncItem row(name, isFolder, isFolder ? QString() : SyncBench::sha1Hex(content),
                 QStringLiteral("R%1").arg(++nextId), parentId, isFolder ? 0 : content.size(), shared, QString(),
                 status, modified, QStringLiteral("rev1"), relPath);
    return SyncDatabase::instance()->insertItem(bench.diskId(), row);
}

} // namespace

// QTest runs each X once for every row that X_data adds, and runs slots without a _data partner
// once.
class TestSyncManagerConflicts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findLocalEntry_data();
    void findLocalEntry();

    void caseGroups_data();
    void caseGroups();
    void caseGroupsInSubfolders();
    void neverSyncedNamesAreNotGrouped();
    void largestFileTakesNoPart_data();
    void largestFileTakesNoPart();
    void sharedFolderConflictNameCarriesUserId();
    void stopEndsPreparation();

    void resolveConflict_data();
    void resolveConflict();
    void resolveConflictFindsOtherLetterCase();
    void resolveConflictRenameFails_data();
    void resolveConflictRenameFails();

    void syncServerFileRevisionOnly();
    void syncServerFileReplacesAPartWhole();
    void syncServerFileRefused();
    void syncServerFileKeepsChangedCopy();

    void deleteLocalFolder_data();
    void deleteLocalFolder();
    void deleteLocalFolderLeavesLinkTargetAlone();
};

// --- the letter-case lookup ---

void TestSyncManagerConflicts::findLocalEntry_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("found");   // relative; empty for none

    // Lookup goes part by part and ignores letter case, including non-ASCII letters (Ü and ü), but
    // returns the case found on disk. A path leaving the sync folder through ".." finds nothing,
    // and "/" names the sync folder itself.
    QTest::newRow("exact") << "Docs/Report.txt" << "/Docs/Report.txt" << "/Docs/Report.txt";
    QTest::newRow("last name in another case") << "Docs/report.TXT" << "/Docs/Report.txt" << "/Docs/report.TXT";
    QTest::newRow("folder in another case") << "docs/Report.txt" << "/DOCS/Report.txt" << "/docs/Report.txt";
    QTest::newRow("non-ASCII letters") << "Über/Ärger.txt" << "/über/ärger.txt" << "/Über/Ärger.txt";
    QTest::newRow("nothing there") << "Docs/a.txt" << "/Docs/b.txt" << "";
    QTest::newRow("missing folder") << "Docs/a.txt" << "/Other/a.txt" << "";
    QTest::newRow("outside the sync folder") << "a.txt" << "/../a.txt" << "";
    QTest::newRow("the sync folder") << "a.txt" << "/" << "/";
}

void TestSyncManagerConflicts::findLocalEntry()
{
    QFETCH(QString, tree);
    QFETCH(QString, asked);
    QFETCH(QString, found);
    SyncBench bench;
    QVERIFY(bench.makeLocal(tree));
    QVERIFY(bench.initEngine());
    // The empty string in the table means the engine must return an empty path. Otherwise
    // cleanPath drops any trailing slash, so "/" compares equal to the bare root path.
    const QString expected = found.isEmpty() ? QString() : QDir::cleanPath(bench.localPath(found));
    QCOMPARE(bench.engine().findLocalEntry(asked), expected);
}

// --- letter-case groups before a pass ---

void TestSyncManagerConflicts::caseGroups_data()
{
    // A name ending in "/" stands for a folder.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("rows");   // names with an exact database row
    QTest::addColumn<QString>("kept");

    // A name whose row matches it exactly keeps that name, and every other name in the letter-case
    // group gets a conflict name.
    QTest::newRow("row for the second name")
        << QStringList{"Report.txt", "report.TXT"} << QStringList{"report.TXT"} << "report.TXT";
    QTest::newRow("row for the first name")
        << QStringList{"Report.txt", "report.TXT"} << QStringList{"Report.txt"} << "Report.txt";
    // With no row, the first name in byte order is kept: "Report.txt" wins because 'R' (0x52)
    // sorts before 'r' (0x72).
    QTest::newRow("no row: first in byte order")
        << QStringList{"report.TXT", "Report.txt"} << QStringList{} << "Report.txt";
    // When two names have rows, the first of those in byte order is kept. "ABC.txt" sorts first
    // overall but has no row, and "Abc.txt" sorts before "abc.txt" because 'b' (0x62) follows 'B'
    // (0x42), so "Abc.txt" stays.
    QTest::newRow("three names, two exact rows")
        << QStringList{"abc.txt", "ABC.txt", "Abc.txt"} << QStringList{"abc.txt", "Abc.txt"} << "Abc.txt";
    // The kept value has no slash because it is compared against names as they are listed on disk.
    QTest::newRow("folders") << QStringList{"Photos/", "photos/"} << QStringList{"photos/"} << "photos";
}

void TestSyncManagerConflicts::caseGroups()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, rows);
    QFETCH(QString, kept);

    // Several runs: nothing may depend on hash or listing order.
    for (int run = 0; run < 5; ++run) {
        SyncBench bench;
        for (const QString &name : names)
            QVERIFY(bench.makeLocal(name.endsWith('/') ? name + "inside.txt=" + name : name + "=" + name));
        QVERIFY(bench.initEngine());
        for (const QString &name : rows) {
            const bool folder = name.endsWith('/');
            // chopped(1) drops the trailing slash, so the row's path is "/photos", not "/photos/".
            const QString clean = folder ? name.chopped(1) : name;
            // The hashed bytes equal what makeLocal wrote for a file, so the row matches exactly.
            // For a folder addRow ignores the content.
            QVERIFY(addRow(bench, "/" + clean, folder, bench.api().rootId(), (name).toUtf8()));
        }

        // The walk starts at the sync root.
        QVERIFY(bench.engine().prepareLocalRename("/"));

        const QStringList after = namesIn(bench.root());
        QCOMPARE(after.size(), names.size());   // renamed, never removed
        QStringList sameKey;
        for (const QString &name : after) {
            // nameKey gives the same key to names that differ only in case (see nameKeys), so this
            // collects what is left of the whole group.
            if (SyncManager::nameKey(name) == SyncManager::nameKey(kept))
                sameKey.append(name);
        }
        QCOMPARE(sameKey, QStringList{kept});
        // Every name but the kept one carries the device marker. With three names that is 2
        // renamed entries.
        QCOMPARE(conflictNamesIn(bench.root(), "BenchPC").size(), names.size() - 1);
        // Every content is still there.
        for (const QString &name : names) {
            // A folder's inside.txt is not checked; only file contents are searched for.
            if (name.endsWith('/'))
                continue;
            bool present = false;
            for (const QString &entry : after)
                present = present || readFile(bench.localPath(entry)) == name.toUtf8();
            QVERIFY2(present, qPrintable(name));
        }
        // Code 0 means the engine recorded no error for the walk.
        QVERIFY(bench.engine().result.code == 0);
    }
}

void TestSyncManagerConflicts::caseGroupsInSubfolders()
{
    // A folder renamed to its conflict name is walked under its new name.
    SyncBench bench;
    // "Docs" (holding x.txt and X.txt) clashes with "docs" (holding y.txt). Only "/docs" has a
    // row, so "Docs" is renamed. Inside it, x.txt and X.txt clash with no rows, so X.txt stays and
    // x.txt is renamed.
    QVERIFY(bench.makeLocal("Docs/x.txt=1; Docs/X.txt=2; docs/y.txt=3"));
    QVERIFY(bench.initEngine());
    QVERIFY(addRow(bench, "/docs", true, bench.api().rootId()));

    QVERIFY(bench.engine().prepareLocalRename("/"));

    // The two folders are not merged: "docs" still holds only its own file.
    QCOMPARE(namesIn(bench.localPath("/docs")), QStringList{"y.txt"});
    const QStringList renamed = conflictNamesIn(bench.root(), "BenchPC");
    QCOMPARE(renamed.size(), 1);
    // A folder's conflict name is not split at a dot; the marker follows the whole name.
    QVERIFY(renamed.first().startsWith("Docs("));
    const QStringList inside = namesIn(bench.localPath(renamed.first()));
    QCOMPARE(inside.size(), 2);
    QVERIFY(inside.contains("X.txt"));   // first in byte order
    // The inner clash was handled under the renamed folder, which shows the walk continued at the
    // new name.
    QCOMPARE(conflictNamesIn(bench.localPath(renamed.first()), "BenchPC").size(), 1);
}

void TestSyncManagerConflicts::neverSyncedNamesAreNotGrouped()
{
    SyncBench bench;
    // Names with a colon, a leading "~" with .tmp, or a trailing dot are each paired with a case
    // variant. The same kinds of names are kept back in deleteLocalFolder, and here they must form
    // no groups at all.
    QVERIFY(bench.makeLocal("a:b=1; A:B=2; ~x.tmp=3; ~X.tmp=4; name.=5; NAME.=6"));
    QVERIFY(bench.initEngine());
    const QStringList before = namesIn(bench.root());

    QVERIFY(bench.engine().prepareLocalRename("/"));

    // An unchanged listing means no entry was renamed.
    QCOMPARE(namesIn(bench.root()), before);
}

void TestSyncManagerConflicts::largestFileTakesNoPart_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("renamed");
    // At 4294967296 bytes (2^32) the file is left out of grouping, so nothing is renamed. One byte
    // less, the pair clashes and one of them gets a conflict name.
    QTest::newRow("4 GiB") << Q_INT64_C(4294967296) << 0;
    QTest::newRow("4 GiB less one byte") << Q_INT64_C(4294967295) << 1;
}

void TestSyncManagerConflicts::largestFileTakesNoPart()
{
    QFETCH(qint64, size);
    QFETCH(int, renamed);
    SyncBench bench;
    QVERIFY(bench.makeLocal("HUGE.bin=small"));
    // The lower-case name makes a second file beside "HUGE.bin".
    QFile huge(bench.localPath("/huge.bin"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(size));   // sparse: nothing is written
    huge.close();
    QVERIFY(bench.initEngine());

    QVERIFY(bench.engine().prepareLocalRename("/"));

    QCOMPARE(conflictNamesIn(bench.root(), "BenchPC").size(), renamed);
}

void TestSyncManagerConflicts::sharedFolderConflictNameCarriesUserId()
{
    SyncBench bench;
    QVERIFY(bench.makeLocal("Shared/a.txt=1; Shared/A.txt=2; Plain/b.txt=3; Plain/B.txt=4"));
    QVERIFY(bench.initEngine());
    // The arguments after the empty content are status 0 and shared 1, so /Shared counts as a
    // shared folder.
    QVERIFY(addRow(bench, "/Shared", true, bench.api().rootId(), QByteArray(), 0, 1));
    QVERIFY(addRow(bench, "/Plain", true, bench.api().rootId()));

    QVERIFY(bench.engine().prepareLocalRename("/"));

    // Inside a shared folder the conflict name carries the user id, while the plain folder keeps
    // the device name "BenchPC".
    QCOMPARE(conflictNamesIn(bench.localPath("/Shared"), bench.userId()).size(), 1);
    QCOMPARE(conflictNamesIn(bench.localPath("/Plain"), "BenchPC").size(), 1);
    // The flag set while walking the shared folder is cleared again once the walk ends.
    QVERIFY(!bench.engine().inSharedFolder);
}

void TestSyncManagerConflicts::stopEndsPreparation()
{
    SyncBench bench;
    // Entries without "=" are made with no given content.
    QVERIFY(bench.makeLocal("a.txt; A.txt"));
    QVERIFY(bench.initEngine());
    // The stop comes before the walk, so prepareLocalRename returns false at once.
    bench.engine().stop();

    QVERIFY(!bench.engine().prepareLocalRename("/"));
    // Both clashing names are still there, so nothing was renamed.
    QCOMPARE(namesIn(bench.root()), (QStringList{"A.txt", "a.txt"}));
}

// --- making room for a server item ---

void TestSyncManagerConflicts::resolveConflict_data()
{
    QTest::addColumn<QString>("local");      // what is at /x before
    QTest::addColumn<bool>("withRow");
    QTest::addColumn<QString>("after");      // "free", "removed" or "renamed"
    QTest::addColumn<bool>("rowStays");

    QTest::newRow("nothing there") << "" << false << "free" << false;
    // A file whose content matches its row is deleted and its row goes too.
    QTest::newRow("identical file") << "x=synced" << true << "removed" << false;
    // Same size but different bytes still counts as changed, so the file is renamed and its row
    // kept at status 0.
    QTest::newRow("changed file, same size") << "x=SYNCED" << true << "renamed" << true;
    QTest::newRow("changed file, other size") << "x=synced and more" << true << "renamed" << true;
    // With no row there is nothing to compare against, so the file is renamed rather than deleted.
    QTest::newRow("file without row") << "x=synced" << false << "renamed" << false;
    QTest::newRow("folder of synced files") << "x/f.txt=synced" << true << "removed" << false;
    // One file not known to the database is enough to rename the whole folder instead of deleting
    // it.
    QTest::newRow("folder that kept a file") << "x/f.txt=synced; x/new.txt=new" << true << "renamed" << true;
    QTest::newRow("folder without row") << "x/" << false << "renamed" << false;
}

void TestSyncManagerConflicts::resolveConflict()
{
    QFETCH(QString, local);
    QFETCH(bool, withRow);
    QFETCH(QString, after);
    QFETCH(bool, rowStays);

    SyncBench bench;
    // Every folder case in the table starts with "x/".
    const bool folder = local.startsWith("x/");
    if (withRow) {
        // Synced as "synced" (and the folder's file), then changed locally.
        QVERIFY(bench.makeBoth(folder ? "x/f.txt=synced" : "x=synced"));
        // The synced local copy is cleared so that makeLocal can lay down the case's own version
        // at /x.
        QVERIFY(QDir(bench.localPath("/x")).removeRecursively() || QFile::remove(bench.localPath("/x")));
    }
    if (!local.isEmpty())
        QVERIFY(bench.makeLocal(local));
    if (withRow && folder)
        QVERIFY(bench.writeRow("/x/f.txt"));   // the local file's time as the row's
    QVERIFY(bench.initEngine());
    SyncItem rowBefore;
    const bool hadRow = bench.row("/x", folder, rowBefore);
    QCOMPARE(hadRow, withRow);

    const LocalState notHashed;
    // A default-built LocalState is passed, so the engine works out what it needs itself.
    QVERIFY(bench.engine().resolveConflict("/x", notHashed));

    // In every case /x ends up free, whether it was already empty, deleted or renamed.
    QVERIFY(!QFileInfo::exists(bench.localPath("/x")));
    const QStringList renamed = conflictNamesIn(bench.root(), "BenchPC");
    QCOMPARE(renamed.size(), after == "renamed" ? 1 : 0);
    SyncItem row;
    QCOMPARE(bench.row("/x", folder, row), rowStays);
    if (rowStays)
        QCOMPARE(row.status, 0);
    QCOMPARE(bench.engine().result.code, 0);
}

void TestSyncManagerConflicts::resolveConflictFindsOtherLetterCase()
{
    // The server's "Report.txt" takes the place of the synced "report.txt".
    SyncBench bench;
    QVERIFY(bench.makeBoth("report.txt=synced"));
    QVERIFY(bench.makeLocal("other.txt=keep"));
    // Only the server's letter case changes. The local "report.txt" still matches its row.
    QVERIFY(bench.api().renameItem(bench.api().idOfPath("/report.txt"), "Report.txt"));
    QVERIFY(bench.initEngine());
    const LocalState notHashed;
    // The lookup finds "report.txt" for "/Report.txt" and, since its content matches, deletes it
    // without a conflict copy. Only other.txt remains.
    QVERIFY(bench.engine().resolveConflict("/Report.txt", notHashed));
    QCOMPARE(namesIn(bench.root()), QStringList{"other.txt"});
}

void TestSyncManagerConflicts::resolveConflictRenameFails_data()
{
    QTest::addColumn<bool>("withRow");
    QTest::newRow("no row: none is made up") << false;
    QTest::newRow("row gets status 2") << true;
}

void TestSyncManagerConflicts::resolveConflictRenameFails()
{
    QFETCH(bool, withRow);
    SyncBench bench;
    if (withRow) {
        QVERIFY(bench.makeBoth("d/x=synced"));
        // With a row, the content changes so that the file must be renamed rather than deleted.
        QVERIFY(writeFile(bench.localPath("/d/x"), "changed here"));
    } else {
        QVERIFY(bench.makeLocal("d/x=local only"));
    }
    QVERIFY(bench.initEngine());
    // /d is made read-only after the engine starts, so renaming inside it fails.
    QVERIFY(bench.makeReadOnly("/d"));
    FileModesEnforced modes;

    const LocalState notHashed;
    // The failed rename makes resolveConflict return false.
    QVERIFY(!bench.engine().resolveConflict("/d/x", notHashed));

    QCOMPARE(bench.engine().result.code, int(SyncCode::AccessError));
    // The message is the cleaned local path of the entry that could not be renamed.
    QCOMPARE(bench.engine().result.message, QDir::cleanPath(bench.localPath("/d/x")));
    QVERIFY(QFileInfo::exists(bench.localPath("/d/x")));
    SyncItem row;
    // A row exists afterwards only if one did before, and a kept row is set to status 2.
    QCOMPARE(bench.row("/d/x", false, row), withRow);
    if (withRow)
        QCOMPARE(row.status, 2);
    // The failure must not add a row whose id is empty.
    QCOMPARE(SyncDatabase::instance()->itemById(bench.diskId(), QString(), false, row), false);
}

// --- one file present on both sides ---

void TestSyncManagerConflicts::syncServerFileRevisionOnly()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=content"));
    QVERIFY(bench.initEngine());
    // The root row serves as the parent folder.
    SyncItem folder = bench.rootItem();
    SyncItem row;
    QVERIFY(bench.row("/a.txt", false, row));
    SyncItem server = row;
    // The server item equals the row except for its revision, so hash, size and time all match.
    server.revisionId = "rev-new";
    QFileInfo local(bench.localPath("/a.txt"));

    // Only the row's revision is updated and its status stays 0. Nothing is downloaded and the
    // local bytes stay as they were.
    QVERIFY(bench.engine().syncServerFile(folder, server, row, local));

    SyncItem stored;
    QVERIFY(bench.row("/a.txt", false, stored));
    QCOMPARE(stored.revisionId, QString("rev-new"));
    QCOMPARE(stored.status, 0);
    QVERIFY(downloads(bench).isEmpty());
    QCOMPARE(readFile(bench.localPath("/a.txt")), QByteArray("content"));
}

void TestSyncManagerConflicts::syncServerFileReplacesAPartWhole()
{
    // The row and the local file hold the first 1000 bytes of the server's
    // 5000 of the same revision (a part an earlier version left at the
    // name): the whole file comes and takes the name.
    SyncBench bench;
    const QByteArray whole(5000, 'z');
    // The server holds 5000 'z' bytes, and the local file gets the first 1000 of them.
    QVERIFY(bench.makeServer("big.bin=" + QString::fromLatin1(whole)));
    QVERIFY(writeFile(bench.localPath("/big.bin"), whole.left(1000)));
    const SyncApiStandIn::Item server = bench.api().item(bench.api().idOfPath("/big.bin"));
    // The row is built by hand: the hash and size of the 1000 local bytes, with the server's id,
    // parent and revision. Revision and name match the server while size and hash do not.
    SyncItem row(server.name, false, SyncBench::sha1Hex(whole.left(1000)), server.id, server.parentId, 1000, 0,
                 QString(), 0, QFileInfo(bench.localPath("/big.bin")).lastModified(), server.revision,
                 "/big.bin");
    QVERIFY(SyncDatabase::instance()->insertItem(bench.diskId(), row));
    QVERIFY(bench.initEngine());
    SyncItem folder = bench.rootItem();
    // Built from the server's own values: its hash, 5000 bytes, time and revision.
    SyncItem serverItem(server.name, false, server.hash, server.id, server.parentId, server.bytes, 0, QString(), 7,
                        server.modified, server.revision, "/big.bin");
    QFileInfo local(bench.localPath("/big.bin"));

    QVERIFY(bench.engine().syncServerFile(folder, serverItem, row, local));

    const QList<StandInRequest> sent = downloads(bench);
    QCOMPARE(sent.size(), 1);
    // Without X-FILE-SEEK-POS the download starts at byte 0 instead of continuing after the 1000
    // bytes already there.
    QVERIFY(!sent.first().hasHeader("X-FILE-SEEK-POS"));
    QCOMPARE(readFile(bench.localPath("/big.bin")), whole);
    // The whole file replaces the part under the same name, with no conflict copy.
    QVERIFY(conflictNamesIn(bench.root(), "BenchPC").isEmpty());
}

void TestSyncManagerConflicts::syncServerFileRefused()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=old"));
    QVERIFY(bench.initEngine());
    SyncItem row;
    QVERIFY(bench.row("/a.txt", false, row));
    // The server content changes, so this pass needs a download.
    QVERIFY(bench.api().changeFile(row.id, "new content"));
    const SyncApiStandIn::Item server = bench.api().item(row.id);
    SyncItem serverItem(server.name, false, server.hash, server.id, server.parentId, server.bytes, 0, QString(), 7,
                        server.modified, server.revision, "/a.txt");
    // The file server answers in its X-CODE header.
    StandInReply refused = StandInReply::withStatus(200);
    refused.header("X-CODE", "403");
    refused.header("X-DESC", "injected");
    bench.api().failNext("GET", QStringLiteral("/file/d/*"), refused);
    SyncItem folder = bench.rootItem();
    QFileInfo local(bench.localPath("/a.txt"));

    // The refusal makes syncServerFile return false, set downloadRefused and record a
    // ProtocolError, and it leaves no conflict copy.
    QVERIFY(!bench.engine().syncServerFile(folder, serverItem, row, local));

    QVERIFY(bench.engine().downloadRefused);
    QCOMPARE(bench.engine().result.code, int(SyncCode::ProtocolError));
    QVERIFY(conflictNamesIn(bench.root(), "BenchPC").isEmpty());
}

void TestSyncManagerConflicts::syncServerFileKeepsChangedCopy()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=old"));
    // "OLD" has the same 3 bytes as "old", so only a content check sees the local change.
    QVERIFY(writeFile(bench.localPath("/a.txt"), "OLD"));   // same size, changed here
    QVERIFY(bench.initEngine());
    SyncItem row;
    QVERIFY(bench.row("/a.txt", false, row));
    QVERIFY(bench.api().changeFile(row.id, "new content"));
    const SyncApiStandIn::Item server = bench.api().item(row.id);
    SyncItem serverItem(server.name, false, server.hash, server.id, server.parentId, server.bytes, 0, QString(), 7,
                        server.modified, server.revision, "/a.txt");
    SyncItem folder = bench.rootItem();
    QFileInfo local(bench.localPath("/a.txt"));

    // Both sides changed. The local bytes are kept under a conflict name and the call still
    // succeeds.
    QVERIFY(bench.engine().syncServerFile(folder, serverItem, row, local));

    const QStringList renamed = conflictNamesIn(bench.root(), "BenchPC");
    QCOMPARE(renamed.size(), 1);
    QCOMPARE(readFile(bench.localPath(renamed.first())), QByteArray("OLD"));
}

// --- deleting a local folder the server removed ---

void TestSyncManagerConflicts::deleteLocalFolder_data()
{
    QTest::addColumn<QString>("extra");          // local entries beside the synced ones
    QTest::addColumn<QString>("change");         // what happens to /f/a.txt
    QTest::addColumn<QStringList>("survivors");  // relative paths still there afterwards
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("deletedFiles");

    const QStringList none;
    // f holds a.txt, b.txt and sub/c.txt. When all match their rows, everything goes: 3 files and
    // 2 folders (sub and f).
    QTest::newRow("all files match") << "" << "" << none << false << 3;
    // When a.txt is kept, f stays. b.txt and c.txt are deleted (2 files) and sub is removed (1
    // folder).
    QTest::newRow("time changed") << "" << "time" << QStringList{"/f/a.txt"} << true << 2;
    QTest::newRow("content changed") << "" << "content" << QStringList{"/f/a.txt"} << true << 2;
    QTest::newRow("status 4") << "" << "status4" << QStringList{"/f/a.txt"} << true << 2;
    QTest::newRow("status 5 still there") << "" << "status5" << QStringList{"/f/a.txt"} << true << 2;
    // An unknown file keeps f alive, but all 3 synced files are still deleted and sub is removed.
    QTest::newRow("unknown local file") << "f/new.txt" << "" << QStringList{"/f/new.txt"} << true << 3;
    // A new file in sub keeps both sub and f, so no folder is counted as deleted.
    QTest::newRow("subfolder keeps a file")
        << "f/sub/new.txt" << "" << QStringList{"/f/sub/new.txt"} << true << 3;
    // Names that are never synced still count as local content and keep the folder.
    QTest::newRow("forbidden character") << "f/a:b" << "" << QStringList{"/f/a:b"} << true << 3;
    QTest::newRow("temporary file") << "f/~x.tmp" << "" << QStringList{"/f/~x.tmp"} << true << 3;
    QTest::newRow("trailing dot") << "f/name." << "" << QStringList{"/f/name."} << true << 3;
    // A .tcinfo marker alone does not keep the folder; it goes with it.
    QTest::newRow("marker goes with the folder") << "f/.tcinfo=ID" << "" << none << false << 3;
}

void TestSyncManagerConflicts::deleteLocalFolder()
{
    QFETCH(QString, extra);
    QFETCH(QString, change);
    QFETCH(QStringList, survivors);
    QFETCH(bool, kept);
    QFETCH(int, deletedFiles);

    SyncBench bench;
    QVERIFY(bench.makeBoth("f/a.txt=one; f/b.txt=two; f/sub/c.txt=three"));
    if (!extra.isEmpty())
        QVERIFY(bench.makeLocal(extra));
    SyncItem a;
    QVERIFY(bench.row("/f/a.txt", false, a));
    if (change == "time")
        QVERIFY(setModifiedTime(bench.localPath("/f/a.txt"), a.modified.addSecs(-60)));
    if (change == "content") {
        const QDateTime time = QFileInfo(bench.localPath("/f/a.txt")).lastModified();
        QVERIFY(writeFile(bench.localPath("/f/a.txt"), "ONE"));
        // The old time is put back after the same-length write, so only the bytes differ.
        QVERIFY(setModifiedTime(bench.localPath("/f/a.txt"), time));
    }
    if (change == "status4")
        QVERIFY(bench.writeRow("/f/a.txt", 4));
    if (change == "status5")
        QVERIFY(bench.writeRow("/f/a.txt", 5));
    QVERIFY(bench.initEngine());
    SyncItem folder;
    QVERIFY(bench.row("/f", true, folder));

    bool wasKept = false;
    // The call succeeds whether the folder is deleted or kept.
    QVERIFY(bench.engine().deleteLocalFolder(folder, wasKept));

    QCOMPARE(wasKept, kept);
    QCOMPARE(QFileInfo::exists(bench.localPath("/f")), kept);
    for (const QString &path : survivors)
        QVERIFY2(QFileInfo::exists(bench.localPath(path)), qPrintable(path));
    QCOMPARE(bench.engine().result.deletedFiles.total, deletedFiles);
    // Deleted folders are 2 (f and sub) when nothing is kept, 1 (sub) when only f stays, and 0
    // when the kept entry lies in sub.
    QCOMPARE(bench.engine().result.deletedFolders.total, kept ? (extra.startsWith("f/sub/") ? 0 : 1) : 2);
    // The caller decides about the rows: none is touched here.
    SyncItem row;
    // b.txt's row is still there even though the file itself is gone.
    QVERIFY(bench.row("/f/b.txt", false, row));
}

void TestSyncManagerConflicts::deleteLocalFolderLeavesLinkTargetAlone()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("f/a.txt=one"));
    const QString outside = TestEnvironment::instance()->makeFolder("outside-target");
    QVERIFY(writeFile(outside + "/precious.txt", "keep me"));
    // A link inside f points to a folder outside the sync folder that holds a file.
    QVERIFY(QFile::link(outside, bench.localPath("/f/link")));
    QVERIFY(bench.initEngine());
    SyncItem folder;
    QVERIFY(bench.row("/f", true, folder));

    bool kept = false;
    QVERIFY(bench.engine().deleteLocalFolder(folder, kept));

    // The link is left in place, so f is kept. The synced a.txt beside it is still deleted.
    QVERIFY(kept);
    QVERIFY(QFileInfo(bench.localPath("/f/link")).isSymLink());
    QVERIFY(!QFileInfo::exists(bench.localPath("/f/a.txt")));
    // Nothing was removed through the link.
    QCOMPARE(readFile(outside + "/precious.txt"), QByteArray("keep me"));

    // The folder itself a link: nothing below it is touched.
    SyncBench second;
    QVERIFY(second.makeBoth("g/a.txt=one"));
    const QString realFolder = TestEnvironment::instance()->makeFolder("outside-folder");
    QVERIFY(writeFile(realFolder + "/a.txt", "one"));
    SyncItem g;
    QVERIFY(second.row("/g", true, g));
    QVERIFY(QDir(second.localPath("/g")).removeRecursively());
    // /g itself becomes a link to a real folder holding an a.txt that matches the row.
    QVERIFY(QFile::link(realFolder, second.localPath("/g")));
    QVERIFY(second.initEngine());
    kept = false;
    // g is kept and the matching file behind the link survives, so the engine did not walk into
    // the link.
    QVERIFY(second.engine().deleteLocalFolder(g, kept));
    QVERIFY(kept);
    QCOMPARE(readFile(realFolder + "/a.txt"), QByteArray("one"));
}

TAVO_TEST_MAIN(TestSyncManagerConflicts)
#include "tst_syncmanager_conflicts.moc"
