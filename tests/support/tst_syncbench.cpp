/*
 * Checks SyncBench, the fixture that builds a local folder, a server tree and database rows from a
 * short spec, compares them, and injects failures. In a spec, entries are split by semicolons or
 * newlines, a trailing slash makes a folder, name=text gives content, and a bare file name gets
 * its own name as content. Each test builds its own bench: makeBoth fills both sides, makeLocal
 * and makeServer fill one, and inSync compares the sides (and an expected spec when given), with
 * difference() explaining any mismatch. The engine from initEngine or engine() shares the bench's
 * root, history id and rows.
 */
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QFile>
#include <QTest>

class TestSyncBench : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothSidesAgree()
    {
        SyncBench bench;
        // c.txt has no content given, so its content is its own name, as the second spec and the
        // tree listing show.
        QVERIFY(bench.makeBoth("docs/; docs/a.txt=hello; docs/sub/b.bin=12345; empty/; c.txt"));
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
        // Spaces around entries and newlines as separators are accepted.
        QVERIFY2(bench.inSync("docs/a.txt=hello\n docs/sub/b.bin=12345 ;empty/;c.txt=c.txt"),
                 qPrintable(bench.difference()));
        // Each entry is the path, then the size, then the first 8 hex digits of the SHA-1. Folders
        // end in a slash, and entries come sorted by path.
        QCOMPARE(bench.localTree(),
                 (QStringList{"/c.txt 5 " + SyncBench::sha1Hex("c.txt").left(8), "/docs/",
                              "/docs/a.txt 5 " + SyncBench::sha1Hex("hello").left(8), "/docs/sub/",
                              "/docs/sub/b.bin 5 " + SyncBench::sha1Hex("12345").left(8), "/empty/"}));
        QCOMPARE(bench.serverContent("docs/a.txt"), QByteArray("hello"));
        QCOMPARE(bench.localContent("/docs/sub/b.bin"), QByteArray("12345"));

        // The engine sees the same registration and rows.
        QVERIFY(bench.initEngine());
        QCOMPARE(bench.engine().rootPath, bench.root());
        QCOMPARE(bench.engine().histId, bench.api().currentHistoryId());
        SyncItem row;
        QVERIFY(bench.row("docs/a.txt", false, row));
        QCOMPARE(row.status, 0);
        // The row holds the local file's modification time.
        QCOMPARE(QFileInfo(bench.localPath("docs/a.txt")).lastModified(), row.modified);
    }

    void benchesDoNotShareState()
    {
        {
            SyncBench first;
            QVERIFY(first.makeBoth("old.txt"));
        }
        SyncBench second;
        // An empty spec expects nothing anywhere, so the file from the first bench must not appear
        // in the second.
        QVERIFY2(second.inSync(""), qPrintable(second.difference()));
    }

    void differenceIsReadable()
    {
        SyncBench bench;
        QVERIFY(bench.makeBoth("docs/a.txt=hello; docs/b.txt=same"));
        QVERIFY(bench.makeLocal("docs/a.txt=changed; local-only/"));
        QVERIFY(bench.makeServer("server.txt=x"));
        QVERIFY(bench.vanish("docs/b.txt"));

        // Four paths differ: a.txt changed locally, b.txt vanished locally, local-only exists only
        // locally, and server.txt exists only on the server.
        QVERIFY(!bench.inSync());
        const QString report = bench.difference();
        QVERIFY2(report.startsWith(QStringLiteral("trees differ at 4 path(s):")), qPrintable(report));
        const QString hello = SyncBench::sha1Hex("hello").left(8);
        const QString changed = SyncBench::sha1Hex("changed").left(8);
        QVERIFY2(report.contains(QStringLiteral("/docs/a.txt\n    local: /docs/a.txt 7 %1\n"
                                                "    server: /docs/a.txt 5 %2\n    database: /docs/a.txt 5 %2")
                                     .arg(changed, hello)),
                 qPrintable(report));
        // A side that lacks the path is shown as a dash.
        QVERIFY2(report.contains(QStringLiteral("/docs/b.txt\n    local: -\n")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("/local-only\n    local: /local-only/\n    server: -\n    database: -")),
                 qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("/server.txt\n    local: -\n    server: /server.txt 1")),
                 qPrintable(report));
        // Agreeing paths are not listed.
        QVERIFY(!report.contains(QStringLiteral("/docs\n")));
    }

    void expectedTreeAndStatuses()
    {
        SyncBench bench;
        QVERIFY(bench.makeBoth("a.txt=1"));
        // A spec given to inSync is compared too, and the mismatch report shows the expected
        // entry.
        QVERIFY(!bench.inSync("a.txt=2"));
        QVERIFY2(bench.difference().contains(QStringLiteral("expected: /a.txt 1 ")), qPrintable(bench.difference()));
        // A row status of 2 makes the trees differ even though the files agree.
        QVERIFY(bench.writeRow("a.txt", 2));
        QVERIFY(!bench.inSync());
        QVERIFY2(bench.difference().contains(QStringLiteral(" status=2")), qPrintable(bench.difference()));
        QVERIFY(!bench.inSync(""));
    }

    void neverSyncedNamesAreLeftOut()
    {
        SyncBench bench;
        QVERIFY(bench.makeBoth("docs/a.txt"));
        // A .tcinfo file, a name with a colon, and a ~$ prefix are all left out of the comparison.
        QVERIFY(bench.makeLocal("docs/.tcinfo=S1; docs/bad:name.txt=x; docs/~$temp.doc=x"));
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    }

    void failureInjection()
    {
        SyncBench bench;
        QVERIFY(bench.makeBoth("a.txt=1; b.txt=2"));
        SyncManager &engine = bench.engine();
        QVERIFY(engine.init());

        // A status for one item, for the next two calls.
        bench.failStatus(QStringLiteral("/disk/api/2/metadata/*"), 503, 2, QStringLiteral("a.txt"));
        const QString a = bench.api().idOfPath(QStringLiteral("/a.txt"));
        const QString b = bench.api().idOfPath(QStringLiteral("/b.txt"));
        QVariantMap meta;
        // The failure applies only to a.txt's requests: b's query passes, a's fails twice with
        // 503, and the third attempt succeeds.
        QVERIFY(engine.protocol.metaDataQuery(b, meta, false));
        QVERIFY(!engine.protocol.metaDataQuery(a, meta, false));
        QCOMPARE(engine.protocol.httpStatus, 503);
        QVERIFY(!engine.protocol.metaDataQuery(a, meta, false));
        QVERIFY(engine.protocol.metaDataQuery(a, meta, false));

        // A dropped connection and a stall.
        bench.dropConnection(QStringLiteral("/disk/api/0/account/info"));
        QVERIFY(!engine.protocol.accountInfo(meta));
        QVERIFY(engine.protocol.accountInfo(meta));
        // The timeout is lowered so the stalled call fails after 200 ms.
        engine.protocol.timeoutMs = 200;
        bench.stall(QStringLiteral("/disk/api/0/account/info"));
        // Each drop and each stall hits one call only; the call right after it succeeds.
        QVERIFY(!engine.protocol.accountInfo(meta));
        QVERIFY(engine.protocol.accountInfo(meta));

        // A file that vanishes when a request arrives.
        bench.vanishOnRequest(QStringLiteral("/disk/api/2/metadata/*"), QStringLiteral("b.txt"));
        QVERIFY(QFile::exists(bench.localPath("b.txt")));
        // The query itself succeeds, while the file is deleted as the request arrives.
        QVERIFY(engine.protocol.metaDataQuery(b, meta, false));
        QVERIFY(!QFile::exists(bench.localPath("b.txt")));
    }

    void readOnlyFolderIsGivenBack()
    {
        QString folder;
        {
            SyncBench bench;
            QVERIFY(bench.makeLocal("locked/a.txt"));
            QVERIFY(bench.makeReadOnly("locked"));
            // The path is kept so it can be checked after the bench is destroyed; the bench gives
            // write permission back when it goes.
            folder = bench.localPath("locked");
            QVERIFY(!(QFile::permissions(folder) & QFile::WriteOwner));
        }
        QVERIFY(QFile::permissions(folder) & QFile::WriteOwner);
    }
};

TAVO_TEST_MAIN(TestSyncBench)
#include "tst_syncbench.moc"
