#include "common/utility.h"
#include "support/canaryfolder.h"
#include "support/logcapture.h"
#include "support/serverchanges.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

// Whole passes over a sync folder that holds symbolic links. A canary folder
// beside the sync folder holds the user's files outside it; whatever the
// passes do, it stays byte for byte as it was, nothing of it reaches the
// server, and the server's items under a link that leads out stay as the
// server has them.
class TestScenariosLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outsideLink_data();
    void outsideLink();
    void insideFolderLink_data();
    void insideFolderLink();
    void outsideLinkIsNoLetterCaseTwin_data();
    void outsideLinkIsNoLetterCaseTwin();
};

namespace {

// The server's tree with every file's content, to tell any change the
// client made there.
QStringList serverState(SyncBench &bench)
{
    QStringList lines;
    for (const SyncApiStandIn::Item &item : bench.api().snapshot().items) {
        if (item.id == bench.api().rootId())
            continue;
        const QString path = bench.api().pathOf(item.id);
        lines.append(item.isDir ? path + QLatin1Char('/') : path + QLatin1Char(' ') + QString::fromUtf8(item.content));
    }
    lines.sort();
    return lines;
}

// The top level of the sync folder: names, with the text of each link.
QStringList topLevel(const QString &root)
{
    QStringList names;
    for (const QFileInfo &info :
         QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (isIgnoredName(info.fileName(), info.isDir()))
            continue;
        names.append(info.isSymLink() ? info.fileName() + QLatin1String(" -> ") + QFile::symLinkTarget(info.filePath())
                                      : info.fileName());
    }
    names.sort();
    return names;
}

} // namespace

void TestScenariosLinks::outsideLink_data()
{
    // synced: entries on both sides before the links are made ("" none);
    // links: "name>target" pairs, made in this order; a target starting
    // with "canary" lies in the canary folder, "sync" in the sync folder,
    // anything else is written as it is (relative);
    // server: the server's own items before the first pass;
    // changes: server changes before each pass after the first, "|" apart;
    // full: full walks instead of history replays once synced;
    // refused: the item path whose refusal is logged once per pass ("" no check).
    QTest::addColumn<QString>("synced");
    QTest::addColumn<QString>("links");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("refused");

    const QString none;
    QTest::newRow("full walk: a server folder under an outside folder link's name")
        << none << "L>canary" << "L/victim.txt=server; L/new.txt=new; L/keys/id_secret=server key"
        << "write:L/victim.txt=server v2; write:L/later.txt=later|ren:L/victim.txt>renamed.txt" << true << "/L";
    QTest::newRow("history: a synced folder replaced by an outside link")
        << "L/victim.txt=synced; L/keep.txt=keep; L/keys/id_secret=synced key" << "L>canary" << none
        << "write:L/victim.txt=server v2; write:L/new.txt=new|ren:L/victim.txt>renamed.txt|rm:L/keep.txt" << false
        << "/L";
    QTest::newRow("full walk: a synced folder replaced by an outside link, then renames")
        << "L/victim.txt=synced; L/keep.txt=keep" << "L>canary" << none
        << "write:L/new.txt=new|ren:L/victim.txt>renamed.txt" << true << "/L";
    QTest::newRow("history: a server file under an outside file link's name")
        << "victim.txt=synced" << "victim.txt>canary/victim.txt" << none
        << "write:victim.txt=server v2|ren:victim.txt>renamed.txt" << false << "/victim.txt";
    QTest::newRow("link through an outside link, absolute")
        << none << "D>canary; K>sync/D/keys" << none << "|" << false << none;
    QTest::newRow("link through an outside link, relative")
        << none << "D>canary; K>D/keys" << none << "|" << false << none;
    QTest::newRow("link through an outside link, server folder of its name")
        << none << "D>canary; K>D/keys" << "K/id_secret=server key" << "write:K/more.txt=more|" << false << "/K";
}

void TestScenariosLinks::outsideLink()
{
    QFETCH(QString, synced);
    QFETCH(QString, links);
    QFETCH(QString, server);
    QFETCH(QString, changes);
    QFETCH(bool, full);
    QFETCH(QString, refused);

    SyncBench bench;
    const QString canary = makeCanaryFolder(bench);
    QVERIFY(!canary.isEmpty());
    if (!synced.isEmpty())
        QVERIFY(bench.makeBoth(synced));
    if (!server.isEmpty())
        QVERIFY(bench.makeServer(server));

    // The links take the place of what the user had synced there.
    for (const QString &pair : splitOperations(links)) {
        const QString name = pair.section(QLatin1Char('>'), 0, 0);
        QString target = pair.section(QLatin1Char('>'), 1);
        if (target.startsWith(QLatin1String("canary")))
            target = canary + target.mid(6);
        else if (target.startsWith(QLatin1String("sync")))
            target = bench.root() + target.mid(4);
        const QString linkPath = bench.localPath(name);
        if (QFileInfo(linkPath).isDir())
            QVERIFY(QDir(linkPath).removeRecursively());
        else if (QFileInfo::exists(linkPath))
            QVERIFY(QFile::remove(linkPath));
        QVERIFY2(makeSymbolicLink(target, linkPath), qPrintable(linkPath));
    }

    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;

    const QMap<QString, QByteArray> canaryBefore = folderState(canary);
    const QStringList localBefore = topLevel(bench.root());
    QStringList passChanges = changes.split(QLatin1Char('|'));
    passChanges.prepend(QString());
    for (int pass = 0; pass < passChanges.size(); ++pass) {
        QVERIFY(applyServerChanges(bench, passChanges.at(pass)));
        const QStringList serverBefore = serverState(bench);
        LogCapture log;
        // The first pass walks the whole tree (a first sync, or a full pass
        // asked for); the later ones replay the history unless told otherwise.
        const bool ok = engine.sync(full || pass == 0, true, true);
        const QString context = QStringLiteral("pass %1").arg(pass + 1);
        QVERIFY2(ok, qPrintable(context + QStringLiteral(": code %1 %2").arg(engine.result.code)
                                              .arg(engine.result.message)));
        QCOMPARE(engine.result.code, int(SyncCode::Ok));

        const QMap<QString, QByteArray> canaryNow = folderState(canary);
        QVERIFY2(canaryNow == canaryBefore, qPrintable(context + QStringLiteral(": the canary changed:\n")
                                                       + describeFolderState(canaryNow)));
        const QString leak = canaryLeak(bench);
        QVERIFY2(leak.isEmpty(), qPrintable(context + QStringLiteral(": ") + leak));
        // Nothing under the link's name was deleted, renamed or sent there.
        QCOMPARE(serverState(bench), serverBefore);
        // The links stay as the user made them, and no conflict copy appears.
        QCOMPARE(topLevel(bench.root()), localBefore);
        if (!refused.isEmpty()) {
            const QStringList lines = log.linesContaining(QStringLiteral("link out of the sync folder: ") + refused);
            // Once a pass at most, and in the first pass, which meets it.
            QVERIFY2(lines.size() <= 1 && (pass > 0 || lines.size() == 1),
                     qPrintable(context + QStringLiteral(": logged %1 times").arg(lines.size())));
        }
    }
}

void TestScenariosLinks::insideFolderLink_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute target") << false;
    QTest::newRow("relative target") << true;
}

// A folder link that stays inside the sync folder is followed one level:
// its files go to the server under its own name, once; later passes find
// the link where their own folder creation put the folder and leave it.
void TestScenariosLinks::insideFolderLink()
{
    QFETCH(bool, relative);
    SyncBench bench;
    const QString canary = makeCanaryFolder(bench);
    QVERIFY(!canary.isEmpty());
    QVERIFY(bench.makeLocal("real/a.txt=inside"));
    QVERIFY(makeSymbolicLink(relative ? QStringLiteral("real") : bench.localPath("real"), bench.localPath("I")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;

    const QMap<QString, QByteArray> canaryBefore = folderState(canary);
    const QStringList localBefore = topLevel(bench.root());
    const QStringList expected = {QStringLiteral("/I/"), QStringLiteral("/I/a.txt inside"),
                                  QStringLiteral("/real/"), QStringLiteral("/real/a.txt inside")};
    for (int pass = 1; pass <= 4; ++pass) {
        const QString context = QStringLiteral("pass %1").arg(pass);
        QVERIFY2(engine.sync(pass == 1, true, true),
                 qPrintable(context + QStringLiteral(": code %1 %2").arg(engine.result.code).arg(engine.result.message)));
        QCOMPARE(engine.result.code, int(SyncCode::Ok));
        QCOMPARE(topLevel(bench.root()), localBefore);
        QCOMPARE(serverState(bench), expected);
        QVERIFY(folderState(canary) == canaryBefore);
    }
}

TAVO_TEST_MAIN(TestScenariosLinks)
#include "tst_scenarios_links.moc"

void TestScenariosLinks::outsideLinkIsNoLetterCaseTwin_data()
{
    // link: "name>target" in the canary; server: the server's items under
    // the link's name in another letter case; change: a server change
    // before the second pass (a history replay); synced: the local tree of
    // the server's items at the end, beside the link.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("synced");

    QTest::newRow("folder link, server folder")
        << "L>canary" << "l/victim.txt=server; l/new.txt=new" << "write:l/victim.txt=server v2; write:l/more.txt=more"
        << "l/; l/victim.txt=server v2; l/new.txt=new; l/more.txt=more";
    QTest::newRow("file link, server file")
        << "Victim.txt>canary/victim.txt" << "victim.txt=server" << "write:victim.txt=server v2"
        << "victim.txt=server v2";
    QTest::newRow("file link, server folder")
        << "Keys>canary/keys/id_secret" << "keys/id_secret=server key" << "write:keys/more.txt=more"
        << "keys/; keys/id_secret=server key; keys/more.txt=more";
}

// A link out of the sync folder is never the local copy of a server item
// whose name differs from it only in letter case: it is not renamed to the
// server's letter case, not renamed as a conflict, and nothing goes through
// it; the server's item arrives beside it under its own name.
void TestScenariosLinks::outsideLinkIsNoLetterCaseTwin()
{
    QFETCH(QString, link);
    QFETCH(QString, server);
    QFETCH(QString, change);
    QFETCH(QString, synced);

    SyncBench bench;
    const QString canary = makeCanaryFolder(bench);
    QVERIFY(!canary.isEmpty());
    QVERIFY(bench.makeServer(server));
    const QString linkName = link.section(QLatin1Char('>'), 0, 0);
    const QString target = canary + link.section(QLatin1Char('>'), 1).mid(6);
    QVERIFY(makeSymbolicLink(target, bench.localPath(linkName)));

    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    engine.transferInactivityLimitMs = 5000;
    const QMap<QString, QByteArray> canaryBefore = folderState(canary);

    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            QVERIFY(applyServerChanges(bench, change));
        const QString context = QStringLiteral("pass %1").arg(pass + 1);
        const bool ok = engine.sync(pass == 0, true, true);
        QVERIFY2(ok, qPrintable(context + QStringLiteral(": code %1 %2").arg(engine.result.code)
                                              .arg(engine.result.message)));
        QVERIFY2(folderState(canary) == canaryBefore,
                 qPrintable(context + QStringLiteral(": the canary changed:\n") + describeFolderState(folderState(canary))));
        const QString leak = canaryLeak(bench);
        QVERIFY2(leak.isEmpty(), qPrintable(context + QStringLiteral(": ") + leak));
        // The link stays as the user made it, under its own name.
        QCOMPARE(QFile::symLinkTarget(bench.localPath(linkName)), target);
    }
    // The server's items arrived beside the link, and the server holds no
    // more than they and the link's name never reached it.
    QStringList local = bench.localTree();
    local.removeIf([&](const QString &line) { return line.startsWith(QLatin1Char('/') + linkName); });
    QCOMPARE(local, SyncBench::describedTree(synced));
    QCOMPARE(bench.serverTree(), SyncBench::describedTree(synced));
}
