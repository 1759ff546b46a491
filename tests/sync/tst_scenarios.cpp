/*
 * Runs SyncManager through complete sync passes on a SyncBench, which pairs a local folder with a
 * server API (SyncApiStandIn), one table row per scenario. scenario seeds both sides or only one,
 * sets up the engine, and applies the row's local and server scripts in order. It may run one pass
 * with an injected fault, then calls SyncBench::converge and checks the result code, the trees and
 * the history position. The static helpers parse the change scripts, and a verb they do not know
 * fails the row. After the fault pass, clearFailures and the undoing of the disk-full hook and the
 * read-only permission prepare the converging passes.
 */
#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

// Whole passes on the bench: each row sets up the local folder and the
// stand-in's tree, makes changes on either side (and injects a failure),
// runs passes until nothing changes, and compares the local tree, the
// server tree and the database in one check.
//
// Changes are written as operations separated by ';':
//   "write:docs/a.txt=text"   a file made or rewritten
//   "rm:docs"                 a file or folder removed
//   "mv:docs/a.txt>b.txt"     a local rename or move (the full new path)
//   "mv:docs/a.txt>arch"      on the server: a move into the folder arch
//   "ren:docs/a.txt>b.txt"    on the server: a rename in place (the new name)
//   "mkdir:arch"              a folder made
class TestScenarios : public QObject
{
    Q_OBJECT

private:
    // Splits a script on ';', trims each part and drops empty ones, so "write:a.txt=x; ;rm:b"
    // gives two operations.
    static QStringList operations(const QString &text)
    {
        QStringList list;
        for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!part.trimmed().isEmpty())
                list.append(part.trimmed());
        }
        return list;
    }

    static bool applyLocal(SyncBench &bench, const QString &text)
    {
        for (const QString &op : operations(text)) {
            // The verb is what precedes the first ':', and the rest keeps everything after it, so
            // any further colons stay in the argument.
            const QString verb = op.section(QLatin1Char(':'), 0, 0);
            const QString rest = op.section(QLatin1Char(':'), 1);
            bool ok = false;
            if (verb == QLatin1String("write") || verb == QLatin1String("mkdir")) {
                // A trailing '/' is how the tree syntax marks a folder (as in "docs/empty/"), so
                // mkdir reuses makeLocal.
                ok = bench.makeLocal(verb == QLatin1String("mkdir") ? rest + QLatin1Char('/') : rest);
            } else if (verb == QLatin1String("rm")) {
                ok = bench.vanish(rest);
            } else if (verb == QLatin1String("mv")) {
                // A local mv takes the full new path. Its parent folders are made first, so a move
                // into a folder that does not exist yet succeeds.
                const QString from = bench.localPath(rest.section(QLatin1Char('>'), 0, 0));
                const QString to = bench.localPath(rest.section(QLatin1Char('>'), 1));
                QDir().mkpath(QFileInfo(to).path());
                ok = QDir().rename(from, to);
            }
            // ok starts false, so an unknown verb fails as well. The first failure stops the
            // script and fails the row through QVERIFY.
            if (!ok) {
                qWarning("local operation failed: %s", qPrintable(op));
                return false;
            }
        }
        return true;
    }

    static bool applyServer(SyncBench &bench, const QString &text)
    {
        SyncApiStandIn &api = bench.api();
        // Maps a relative path to the server's item id, with an empty path or "/" meaning the
        // root, so "mv:x>/" moves x to the top.
        const auto idOf = [&](const QString &path) {
            return path == QLatin1String("/") || path.isEmpty() ? api.rootId()
                                                                : api.idOfPath(QLatin1Char('/') + path);
        };
        // Operations run in order, and each looks up ids by the current paths, so in
        // "ren:docs>papers; mv:papers/sub>arch" the second finds sub under its new parent.
        for (const QString &op : operations(text)) {
            const QString verb = op.section(QLatin1Char(':'), 0, 0);
            const QString rest = op.section(QLatin1Char(':'), 1);
            const QString from = rest.section(QLatin1Char('>'), 0, 0);
            const QString to = rest.section(QLatin1Char('>'), 1);
            bool ok = false;
            // Unlike a local mv, a server mv names the target folder and ren names only the new
            // name; both act on ids, not paths.
            if (verb == QLatin1String("write") || verb == QLatin1String("mkdir"))
                ok = bench.makeServer(verb == QLatin1String("mkdir") ? rest + QLatin1Char('/') : rest);
            else if (verb == QLatin1String("rm"))
                ok = api.removeItem(idOf(from));
            else if (verb == QLatin1String("mv"))
                ok = api.moveItem(idOf(from), idOf(to));
            else if (verb == QLatin1String("ren"))
                ok = api.renameItem(idOf(from), to);
            if (!ok) {
                qWarning("server operation failed: %s", qPrintable(op));
                return false;
            }
        }
        return true;
    }


    // Every file content of a tree line list, for rows whose names are not
    // known beforehand (conflict copies).
    static QStringList fileContents(SyncBench &bench)
    {
        // Reads every file under the bench root recursively and sorts the contents, so rows whose
        // conflict copies get generated names can compare contents alone. Files that fail to open
        // are skipped.
        QStringList contents;
        QDirIterator it(bench.root(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                contents.append(QString::fromUtf8(file.readAll()));
        }
        contents.sort();
        return contents;
    }

private Q_SLOTS:
    void scenario_data();
    void scenario();
};

void TestScenarios::scenario_data()
{
    QTest::addColumn<QString>("synced");         // on both sides with rows before the changes
    QTest::addColumn<QString>("localFirst");     // a tree only on the local side (first sync)
    QTest::addColumn<QString>("serverFirst");    // a tree only on the server (first sync)
    QTest::addColumn<QString>("localChanges");
    QTest::addColumn<QString>("serverChanges");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("full");              // full passes instead of history replays
    QTest::addColumn<QString>("expected");       // the tree; "contents:" lists file contents instead

    // none is an empty script. An empty fault means no fault pass is run.
    const QString none;
    QTest::newRow("first sync: server tree into an empty folder")
        << none << none << "docs/a.txt=A; docs/sub/b.txt=B; docs/empty/; top.txt=T" << none << none << none
        << false << "docs/a.txt=A; docs/sub/b.txt=B; docs/empty/; top.txt=T";
    QTest::newRow("first sync: local tree to an empty server")
        << none << "docs/a.txt=A; docs/sub/b.txt=B; photos/; top.txt=T" << none << none << none << none << false
        << "docs/a.txt=A; docs/sub/b.txt=B; photos/; top.txt=T";
    QTest::newRow("edits on both sides to different files")
        << "a.txt=1; b.txt=1; docs/c.txt=1" << none << none << "write:a.txt=local edit; write:docs/new.txt=n"
        << "write:b.txt=server edit; write:docs/c.txt=server too" << none << false
        << "a.txt=local edit; b.txt=server edit; docs/c.txt=server too; docs/new.txt=n";
    // With both sides editing one file, the expected contents hold both versions, whatever name
    // the copy gets.
    QTest::newRow("the same file edited on both sides keeps both")
        << "a.txt=base" << none << none << "write:a.txt=mine" << "write:a.txt=theirs" << none << false
        << "contents:mine,theirs";
    // As after a run that ended between the server taking an upload and
    // the row being written: the same bytes on both sides are no conflict.
    QTest::newRow("the same edit on both sides, history replay")
        << "a.txt=base; b.txt=b" << none << none << "write:a.txt=same edit" << "write:a.txt=same edit" << none
        << false << "a.txt=same edit; b.txt=b";
    QTest::newRow("the same edit on both sides, full walks")
        << "a.txt=base; b.txt=b" << none << none << "write:a.txt=same edit" << "write:a.txt=same edit" << none
        << true << "a.txt=same edit; b.txt=b";
    // The server's removal of docs takes a.txt away, but the local-only new.txt keeps the folder
    // alive and is uploaded.
    QTest::newRow("server deletes a folder holding a new local file")
        << "docs/a.txt=a; keep.txt=k" << none << none << "write:docs/new.txt=new" << "rm:docs" << none << false
        << "docs/new.txt=new; keep.txt=k";
    QTest::newRow("local rename and move of files")
        << "a.txt=a; b.txt=b; docs/" << none << none << "mv:a.txt>renamed.txt; mv:b.txt>docs/b.txt" << none
        << none << false << "renamed.txt=a; docs/b.txt=b";
    // Moves apply in order, so the second one uses the folder's new name, papers.
    QTest::newRow("local rename and move of folders")
        << "docs/a.txt=a; docs/sub/b.txt=b; arch/" << none << none << "mv:docs>papers; mv:papers/sub>arch/sub"
        << none << none << false << "papers/a.txt=a; arch/sub/b.txt=b";
    QTest::newRow("local letter-case renames")
        << "readme.txt=r; Docs/a.txt=a" << none << none << "mv:readme.txt>README.txt; mv:Docs>DOCS" << none
        << none << false << "README.txt=r; DOCS/a.txt=a";
    QTest::newRow("server renames and moves of files and folders")
        << "a.txt=a; docs/b.txt=b; docs/sub/c.txt=c; arch/" << none << none << none
        << "ren:a.txt>renamed.txt; mv:docs/b.txt>arch; ren:docs>papers; mv:papers/sub>arch" << none << false
        << "renamed.txt=a; arch/b.txt=b; papers/; arch/sub/c.txt=c";
    QTest::newRow("server letter-case renames")
        << "readme.txt=r; Docs/a.txt=a" << none << none << none << "ren:readme.txt>README.txt; ren:Docs>DOCS"
        << none << false << "README.txt=r; DOCS/a.txt=a";

    // Worked through: top.txt moves into docs, old becomes older along with its file, gone
    // disappears whole, and mkdir makes both levels of fresh/inner.
    const QString serverWork = "write:docs/new.txt=n; write:docs/a.txt=changed; mv:top.txt>docs; "
                               "ren:old>older; rm:gone; mkdir:fresh/inner";
    const QString serverResult = "docs/new.txt=n; docs/a.txt=changed; docs/top.txt=t; older/o.txt=o; fresh/inner/";
    // The same changes are taken once by history replay and once by full walk, with the same
    // result.
    QTest::newRow("server changes taken by history replay")
        << "docs/a.txt=a; top.txt=t; old/o.txt=o; gone/g.txt=g" << none << none << none << serverWork << none
        << false << serverResult;
    QTest::newRow("server changes taken by a full walk")
        << "docs/a.txt=a; top.txt=t; old/o.txt=o; gone/g.txt=g" << none << none << none << serverWork << none
        << true << serverResult;

    // The fault column names the kind before ':' and its path after it. Every row must still
    // converge to the full expected tree after the fault pass.
    QTest::newRow("a 500 on one upload, then a clean pass")
        << "a.txt=a" << none << none << "write:b.txt=b; write:c.txt=c" << none << "upload500" << false
        << "a.txt=a; b.txt=b; c.txt=c";
    QTest::newRow("a connection dropped during a download, then a clean pass")
        << "a.txt=a" << none << none << none << "write:b.txt=a longer server file" << "downloadDrop" << false
        << "a.txt=a; b.txt=a longer server file";
    QTest::newRow("a read-only local folder, then a clean pass")
        << "docs/a.txt=a" << none << none << none << "write:docs/b.txt=b; write:docs/a.txt=changed"
        << "readOnly:docs" << false << "docs/a.txt=changed; docs/b.txt=b";
    QTest::newRow("a full local disk during a download, then a clean pass")
        << "a.txt=a" << none << none << "write:up.txt=up" << "write:b.txt=big news; write:a.txt=changed"
        << "diskFull" << false << "a.txt=changed; b.txt=big news; up.txt=up";
    // The file vanishes when its upload is requested, so it ends up on neither side.
    QTest::newRow("a vanished local file during its upload, then a clean pass")
        << "a.txt=a" << none << none << "write:b.txt=b; write:c.txt=c" << none << "vanish:b.txt" << false
        << "a.txt=a; c.txt=c";
    // The server keeps what was sent; the edit goes in a later pass and no
    // conflict copy is made of the client's own upload.
    QTest::newRow("a file edited while it is sent, history replay")
        << "a.txt=a" << none << none << "write:b.txt=first" << none << "editOnUpload:b.txt" << false
        << "a.txt=a; b.txt=first and more";
    QTest::newRow("a file edited while it is sent, full walks")
        << "a.txt=a" << none << none << "write:b.txt=first" << none << "editOnUpload:b.txt" << true
        << "a.txt=a; b.txt=first and more";
    // This variant appends when a request matching "/file/c.json" arrives, instead of at the
    // upload itself.
    QTest::newRow("a known file edited between its hash and its send")
        << "a.txt=a; b.txt=old" << none << none << "write:b.txt=first" << none << "editOnUploadAddress:b.txt"
        << false << "a.txt=a; b.txt=first and more";
}

void TestScenarios::scenario()
{
    QFETCH(QString, synced);
    QFETCH(QString, localFirst);
    QFETCH(QString, serverFirst);
    QFETCH(QString, localChanges);
    QFETCH(QString, serverChanges);
    QFETCH(QString, fault);
    QFETCH(bool, full);
    QFETCH(QString, expected);

    SyncBench bench;
    if (!synced.isEmpty())
        QVERIFY(bench.makeBoth(synced));
    if (!localFirst.isEmpty())
        QVERIFY(bench.makeLocal(localFirst));
    if (!serverFirst.isEmpty())
        QVERIFY(bench.makeServer(serverFirst));
    // The engine is set up after the seed trees and before the changes, so the passes must carry
    // the changes applied below.
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 2000;

    QVERIFY(applyLocal(bench, localChanges));
    QVERIFY(applyServer(bench, serverChanges));

    const QString faultKind = fault.section(QLatin1Char(':'), 0, 0);
    const QString faultPath = fault.section(QLatin1Char(':'), 1);
    // Request patterns match the server's paths with '*'; the upload and download patterns confine
    // each fault to one kind of transfer.
    if (faultKind == QLatin1String("upload500")) {
        bench.failStatus(QStringLiteral("/file/u/*"), 500);
    } else if (faultKind == QLatin1String("downloadDrop")) {
        bench.dropConnection(QStringLiteral("/file/d/*"));
    } else if (faultKind == QLatin1String("readOnly")) {
        QVERIFY(bench.makeReadOnly(faultPath));
    } else if (faultKind == QLatin1String("diskFull")) {
        // Refusing every download space query makes the fault pass end with DiskFull.
        engine.downloadSpaceCheck = [](const QString &, qint64) { return false; };
    } else if (faultKind == QLatin1String("vanish")) {
        bench.vanishOnRequest(QStringLiteral("/file/u/*"), faultPath);
    } else if (faultKind.startsWith(QLatin1String("editOnUpload"))) {
        const QString local = bench.localPath(faultPath);
        const QString request = faultKind == QLatin1String("editOnUpload") ? QStringLiteral("/file/u/*")
                                                                           : QStringLiteral("/file/c.json");
        // Each matching request appends " and more", nine bytes, to the local file. The lambda
        // returns an empty optional and warns only when the append fails.
        bench.api().intercept("*", request, [local](const StandInRequest &) {
            QFile file(local);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(" and more") != 9)
                qWarning("cannot append to %s", qPrintable(local));
            return std::optional<StandInReply>();
        });
    }
    if (!fault.isEmpty()) {
        // The pass with the failure; whatever it did, nothing is lost and
        // the next passes converge.
        engine.sync(full, true, true);
        if (faultKind == QLatin1String("diskFull")) {
            QCOMPARE(engine.result.code, int(SyncCode::DiskFull));
            // The old content is still there, nothing half-written instead.
            QCOMPARE(bench.localContent("a.txt"), QByteArray("a"));
            // The hook is cleared so that the converging passes can download.
            engine.downloadSpaceCheck = nullptr;
        }
        if (faultKind == QLatin1String("readOnly")) {
            const QString path = bench.localPath(faultPath);
            // Write permission is restored for the converging passes.
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner));
        }
        bench.api().clearFailures();
    }

    // A count above zero means the passes settled; otherwise the message shows the last result.
    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes > 0, qPrintable(QStringLiteral("no convergence, last code %1: %2")
                                        .arg(engine.result.code)
                                        .arg(engine.result.message)));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    // "contents:" rows check that the sides are in sync without a fixed tree. mid(9) skips those
    // nine characters, and the comma-separated list is sorted the same way fileContents sorts.
    if (expected.startsWith(QLatin1String("contents:"))) {
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
        QStringList want = expected.mid(9).split(QLatin1Char(','));
        want.sort();
        QCOMPARE(fileContents(bench), want);
    } else {
        QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
    }
    // A full walk can leave the position before the dummy entry it wrote
    // itself; the next replay passes over it without changes.
    if (full && engine.histId != bench.api().currentHistoryId()) {
        QSignalSpy modified(&engine, &SyncManager::modified);
        QVERIFY(engine.sync(false, true, true));
        QVERIFY(modified.isEmpty());
    }
    // Every row ends with the engine's history position equal to the server's current one.
    QCOMPARE(engine.histId, bench.api().currentHistoryId());
}

TAVO_TEST_MAIN(TestScenarios)
#include "tst_scenarios.moc"
