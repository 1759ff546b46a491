/*
 * Runs whole sync passes against the server api's history to check what crosses between engines
 * and what stays put. Each test builds a SyncBench with matching local and server trees and starts
 * its engine with a zero catch-up wait. It then changes one side, or appends history items, and
 * drives passes with sync() or SyncBench::converge(). It checks the local files, the server items
 * and the database rows. Two tests also run a PassChild so that a second engine must receive what
 * the first one sent.
 */
#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Whole passes around the server history: what one engine sends reaches
// another through it, history items the client cannot apply leave the local
// copy alone, a catch-up that cannot be completed fails the pass, and an
// item that is a folder on one side and a file on the other converges.
class TestScenariosHistory : public QObject
{
    Q_OBJECT

private:
    static QString rowsOf(SyncBench &bench)
    {
        // Joins the database rows one per line, so they can be added to a failure message next to
        // the tree difference.
        return bench.databaseTree().join(QLatin1Char('\n'));
    }

private Q_SLOTS:
    void namesReachTheOtherEngine();
    void unusableHistoryNameKeepsTheLocalCopy_data();
    void unusableHistoryNameKeepsTheLocalCopy();
    void moveToANameNeverSyncedHereKeepsTheFile();
    void catchUpOverrunFailsThePass();
    void folderAgainstFileConverges_data();
    void folderAgainstFileConverges();
    void folderAgainstFileAcrossEngines();
};

// Names the service keeps, however much they look like the ones it never
// syncs, travel to the other engine; the never-synced ones stay where they
// were made.
void TestScenariosHistory::namesReachTheOtherEngine()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("start.txt=s"));
    QVERIFY(bench.initEngine());
    SyncManager &first = bench.engine();
    first.historyCatchUpWaitMs = 0;

    // The second engine runs once here, before any test names exist, so those names can only reach
    // it through its later run.
    PassChild second(bench, QStringLiteral("second"));
    QVERIFY2(second.run(), qPrintable(second.output()));

    // Each of these names must show up on the server and in the second engine's root with the
    // content written below.
    const QStringList synced{QStringLiteral("#hash#.txt"),    QStringLiteral(".hidden.txt"),
                             QStringLiteral(".~"),            QStringLiteral("Icon"),
                             QStringLiteral("a-b_c (1).txt"), QStringLiteral("dots.in.name.txt"),
                             QStringLiteral("CON.txt"),       QStringLiteral("aux")};
    // Each of these names must stay in the first root only, and never reach the server or the
    // second engine.
    const QStringList neverSynced{QStringLiteral("a:b"),         QStringLiteral("~$lock.docx"),
                                  QStringLiteral(".~lock.txt#"), QStringLiteral("Thumbs.db"),
                                  QStringLiteral("desktop.ini"), QStringLiteral("Icon\r")};
    // Written directly: a tree description would trim the carriage return.
    for (const QString &name : synced + neverSynced) {
        QFile file(bench.root() + QLatin1Char('/') + name);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
        file.write("content of " + name.toUtf8());
    }
    QVERIFY(QDir().mkpath(bench.localPath(QStringLiteral("bad:dir"))));
    QVERIFY(bench.makeLocal(QStringLiteral("bad:dir/inner.txt=i")));
    // The name is built as raw bytes and created with POSIX open, so the bytes reach the
    // filesystem exactly as written and do not pass through QString.
    const QByteArray undecodable = QFile::encodeName(bench.root()) + "/bad\xff\xfe.txt";
    // O_EXCL makes open fail if the path already exists, so a valid descriptor also proves that a
    // new file was made.
    const int fd = ::open(undecodable.constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "x", 1), ssize_t(1));
    ::close(fd);

    // converge returns the number of passes it needed; a result of zero or less means the trees
    // never settled, as the failure message in folderAgainstFileConverges shows.
    QVERIFY(SyncBench::converge(first) > 0);
    QVERIFY2(second.run(), qPrintable(second.output()));

    QStringList serverNames;
    for (const SyncApiStandIn::Item &item : bench.api().children(bench.api().rootId()))
        serverNames.append(item.name);
    for (const QString &name : synced) {
        QVERIFY2(serverNames.contains(name), qPrintable(name));
        QFile file(second.root() + QLatin1Char('/') + name);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), QByteArray("content of ") + name.toUtf8());
    }
    // The folder bad:dir is checked together with the never-synced names: it must be absent from
    // the server and from the second root, but still present locally.
    for (const QString &name : neverSynced + QStringList{QStringLiteral("bad:dir")}) {
        QVERIFY2(!serverNames.contains(name), qPrintable(name));
        QVERIFY2(!QFileInfo::exists(second.root() + QLatin1Char('/') + name), qPrintable(name));
        QVERIFY2(QFileInfo::exists(bench.root() + QLatin1Char('/') + name), qPrintable(name));
    }
    // No server item may start with "bad". This covers both bad:dir and the file created through
    // open above.
    for (const QString &name : std::as_const(serverNames))
        QVERIFY2(!name.startsWith(QLatin1String("bad")), qPrintable(name));
    QVERIFY(::access(undecodable.constData(), F_OK) == 0);
    // compareTrees returns an empty string only when the first local tree, the server tree and the
    // second local tree all agree.
    const QString difference =
        SyncBench::compareTrees(bench.localTree(), bench.serverTree(), second.localTree());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestScenariosHistory::unusableHistoryNameKeepsTheLocalCopy_data()
{
    // Each row gives a history act type, the synced item it names (a trailing slash marks a
    // folder), and a new name containing a slash or dot-dot parts.
    QTest::addColumn<QString>("acttype");
    QTest::addColumn<QString>("item");   // the synced item the history names
    QTest::addColumn<QString>("newName");

    QTest::newRow("EF6 slash") << "EF6" << "src/f.txt" << "a/x.txt";
    QTest::newRow("EF6 dot dot") << "EF6" << "src/f.txt" << "..";
    QTest::newRow("EF3 slash") << "EF3" << "src/f.txt" << "a/x.txt";
    QTest::newRow("EF3 up") << "EF3" << "src/f.txt" << "../f.txt";
    QTest::newRow("ED6 slash") << "ED6" << "src/sub/" << "a/sub";
    QTest::newRow("ED6 dot dot") << "ED6" << "src/sub/" << "..";
    QTest::newRow("ED3 slash") << "ED3" << "src/sub/" << "x/../../sub";
    QTest::newRow("ED3 dot dot") << "ED3" << "src/sub/" << "..";
}

// A history item that gives a synced item an unusable name does nothing
// here: the item keeps its row and its local copy, and the server still
// holds it.
void TestScenariosHistory::unusableHistoryNameKeepsTheLocalCopy()
{
    QFETCH(QString, acttype);
    QFETCH(QString, item);
    QFETCH(QString, newName);

    SyncBench bench;
    const QString tree = QStringLiteral("src/f.txt=f; src/sub/in.txt=in; dst/");
    QVERIFY(bench.makeBoth(tree));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    SyncApiStandIn &api = bench.api();
    const bool isFolder = item.endsWith(QLatin1Char('/'));
    // The trailing slash is dropped to form the server path, so "src/sub/" becomes "/src/sub" and
    // isFolder is true.
    const QString path = QLatin1Char('/') + (isFolder ? item.chopped(1) : item);
    const QString id = api.idOfPath(path);
    // makeBoth put the item on the server, so it must have an id before its history item can refer
    // to it.
    QVERIFY(!id.isEmpty());
    QVariantMap fields;
    if (isFolder) {
        fields.insert(QStringLiteral("folderid"), id);
        fields.insert(QStringLiteral("foldername"), newName);
    } else {
        // Splits a file name at its last dot. A dot at the start or at the end counts as no dot.
        // For "../f.txt" the dot sits at index 4, giving filename "../f" and extension "txt". For
        // ".." the last dot is the final character, so the filename stays ".." and the extension
        // is empty.
        qsizetype dot = newName.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0 || dot == newName.size() - 1)
            dot = -1;
        fields.insert(QStringLiteral("fileid"), id);
        fields.insert(QStringLiteral("filename"), dot < 0 ? newName : newName.left(dot));
        fields.insert(QStringLiteral("extension"), dot < 0 ? QString() : newName.mid(dot + 1));
    }
    // Act types ending in 3 also carry a tofolderid that points at /dst.
    if (acttype.endsWith(QLatin1Char('3')))
        fields.insert(QStringLiteral("tofolderid"), api.idOfPath(QStringLiteral("/dst")));
    api.appendHistory(acttype, fields);

    QVERIFY(engine.sync(false, true, true));
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    // The pass must finish Ok, and the item must keep its local copy, its InSync row and its place
    // in the tree.
    QVERIFY(QFileInfo::exists(bench.localPath(path)));
    SyncItem row;
    QVERIFY(bench.row(path, isFolder, row));
    QCOMPARE(row.status, int(ItemStatus::InSync));
    QVERIFY2(bench.inSync(tree), qPrintable(bench.difference()));
    // Nothing escaped either.
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("a"))));
    // These paths lie outside the sync root, so they only exist if a dot-dot name climbed out of
    // it.
    QVERIFY(!QFileInfo::exists(QDir(bench.root()).absoluteFilePath(QStringLiteral("../sub"))));
    QVERIFY(!QFileInfo::exists(QDir(bench.root()).absoluteFilePath(QStringLiteral("../f.txt"))));
    // More passes leave the tree as it was, so the ignored history item does not come back later
    // as a change.
    QVERIFY(SyncBench::converge(engine) > 0);
    QVERIFY2(bench.inSync(tree), qPrintable(bench.difference()));
}

// A server move that also gives a name this client never syncs: the local
// copy follows the move and stays on disk, and no pass deletes the item on
// either side.
void TestScenariosHistory::moveToANameNeverSyncedHereKeepsTheFile()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("src/f.txt=f; dst/"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/src/f.txt"));
    // The server item is moved and renamed first, and only then is the matching history item
    // appended, so the listing and the history describe the same state.
    SyncApiStandIn::Item moved = api.item(id);
    moved.parentId = api.idOfPath(QStringLiteral("/dst"));
    moved.name = QStringLiteral("a:b.txt");
    api.setItem(moved);
    api.appendHistory(QStringLiteral("EF3"), {{QStringLiteral("fileid"), id},
                                              {QStringLiteral("filename"), QStringLiteral("a:b")},
                                              {QStringLiteral("extension"), QStringLiteral("txt")},
                                              {QStringLiteral("tofolderid"), moved.parentId}});

    QVERIFY(SyncBench::converge(engine) > 0);
    QCOMPARE(engine.result.code, int(SyncCode::Ok));
    QVERIFY(api.hasItem(id));
    // The server still holds the item under its new path, so no pass deleted it there.
    QCOMPARE(api.pathOf(id), QStringLiteral("/dst/a:b.txt"));
    QFile file(bench.root() + QStringLiteral("/dst/a:b.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("f"));
    // The old local path is gone because the copy moved rather than being duplicated.
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("src/f.txt"))));
    SyncItem row;
    QVERIFY(bench.row(QStringLiteral("/dst/a:b.txt"), false, row));
    QCOMPARE(row.status, int(ItemStatus::InSync));
}

// More history arrives between the catch-up's count and its list: the pass
// fails with a code the scheduler retries on, and the next pass fetches
// what arrived.
void TestScenariosHistory::catchUpOverrunFailsThePass()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("a.txt=a"));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    // Made after init, so the pass has a local change of its own to send.
    QVERIFY(bench.makeLocal("up.txt=sent by this client"));

    SyncApiStandIn &api = bench.api();
    const QString rootId = api.rootId();
    int lists = 0;
    api.intercept(
        "GET", QStringLiteral("/disk/api/1/history*"),
        [&api, rootId, &lists](const StandInRequest &) {
            // Only the catch-up lists the history in a local-only pass.
            if (++lists == 1)
                api.addFile(rootId, QStringLiteral("late.txt"), QByteArray("arrived meanwhile"));
            return std::optional<StandInReply>();
        },
        -1);

    QVERIFY(!engine.sync(false, true, false));
    // Exactly one listing happened, so the failure comes from that first catch-up and not from a
    // retry.
    QCOMPARE(lists, 1);
    QCOMPARE(engine.result.code, int(SyncCode::FullSyncNeeded));
    QString disk, syncId, histId, status, recorded;
    // After the failure, the stored status for this user is "F".
    QVERIFY(SyncDatabase::instance()->getDiskUser(bench.userId(), disk, syncId, histId, status, recorded));
    QCOMPARE(status, QStringLiteral("F"));

    api.clearFailures();
    // Later passes must fetch late.txt and still send up.txt, which the failed pass did not
    // finish.
    QVERIFY(SyncBench::converge(engine) > 0);
    QVERIFY2(bench.inSync("a.txt=a; up.txt=sent by this client; late.txt=arrived meanwhile"),
             qPrintable(bench.difference()));
}

void TestScenariosHistory::folderAgainstFileConverges_data()
{
    // Each row gives the synced start tree, a local change, a server change, a path removed
    // locally first, a path removed on the server first, and contents that must survive on the
    // server.
    QTest::addColumn<QString>("synced");
    QTest::addColumn<QString>("local");     // made after the sync
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("localGone"); // removed locally first
    QTest::addColumn<QString>("serverGone");
    QTest::addColumn<QStringList>("contents");   // on the server at the end, among others

    QTest::newRow("new folder here, new file there")
        << "" << "x/in.txt=local inside" << "x=server file" << "" << ""
        << QStringList{"local inside", "server file"};
    QTest::newRow("new file here, new folder there")
        << "" << "x=local file" << "x/in.txt=server inside" << "" << ""
        << QStringList{"local file", "server inside"};
    // Only this row has synced "x=old" and an empty server column. It is the one that gets the
    // "server edit" change at /x below.
    QTest::newRow("file became a folder here and changed there")
        << "x=old" << "x/in.txt=local inside" << "" << "x" << ""
        << QStringList{"local inside", "server edit"};
    QTest::newRow("folder became a file here, folder grew there")
        << "x/in.txt=in" << "x=local file" << "x/more.txt=server more" << "x" << ""
        << QStringList{"local file", "server more"};
    QTest::newRow("file became a folder on both sides in turn")
        << "x=old" << "x=local edit" << "x/in.txt=server inside" << "" << "x"
        << QStringList{"local edit", "server inside"};
    QTest::newRow("folder became a file there, grew here")
        << "x/in.txt=in" << "x/new.txt=local new" << "x=server file" << "" << "x"
        << QStringList{"local new", "server file"};
}

// An item that is a folder on one side and a file on the other: both are
// kept, one of them under a conflict name, and the trees agree.
void TestScenariosHistory::folderAgainstFileConverges()
{
    QFETCH(QString, synced);
    QFETCH(QString, local);
    QFETCH(QString, server);
    QFETCH(QString, localGone);
    QFETCH(QString, serverGone);
    QFETCH(QStringList, contents);

    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("keep.txt=k; ") + synced));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    // Removals come before creation because the new item reuses the name x. A folder x cannot be
    // made locally while the file x is still there.
    if (!localGone.isEmpty())
        QVERIFY(bench.vanish(localGone));
    if (!serverGone.isEmpty())
        QVERIFY(bench.api().removeItem(bench.api().idOfPath(QLatin1Char('/') + serverGone)));
    if (synced == QLatin1String("x=old") && server.isEmpty())
        QVERIFY(bench.api().changeFile(bench.api().idOfPath(QStringLiteral("/x")), "server edit"));
    if (!local.isEmpty())
        QVERIFY(bench.makeLocal(local));
    if (!server.isEmpty())
        QVERIFY(bench.makeServer(server));

    // Any passes count as long as the trees settle; on failure, the message shows the last result
    // code and the difference.
    const int passes = SyncBench::converge(engine);
    QVERIFY2(passes > 0, qPrintable(QStringLiteral("no convergence, last code %1: %2\n%3")
                                        .arg(engine.result.code)
                                        .arg(engine.result.message, bench.difference())));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference() + rowsOf(bench)));

    QStringList found;
    // Collects the content of every server file except keep.txt. Each expected content must be
    // among them, so neither side's data is lost, whatever name it ends up under.
    for (const QString &path : bench.api().paths()) {
        const SyncApiStandIn::Item item = bench.api().item(bench.api().idOfPath(path));
        if (!item.isDir && item.name != QLatin1String("keep.txt"))
            found.append(QString::fromUtf8(item.content));
    }
    for (const QString &content : std::as_const(contents))
        QVERIFY2(found.contains(content), qPrintable(content + QStringLiteral(" lost; found: ") + found.join(", ")));
}

// The same between two engines: one makes a folder, the other a file of
// the same name, each before it has seen the other's.
void TestScenariosHistory::folderAgainstFileAcrossEngines()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth("start.txt=s"));
    QVERIFY(bench.initEngine());
    SyncManager &first = bench.engine();
    first.historyCatchUpWaitMs = 0;
    PassChild second(bench, QStringLiteral("second"));
    QVERIFY2(second.run(), qPrintable(second.output()));

    // Both changes are made before either engine syncs, so each side makes x without seeing the
    // other's x.
    QVERIFY(bench.makeLocal("x/in.txt=first inside"));
    QVERIFY(second.makeLocal("x=second file"));
    // The first engine sends its folder, and the second engine then meets it with its own file.
    // The first engine converges again to pick up what the second sent, and the second runs once
    // more to take in the settled result.
    QVERIFY(SyncBench::converge(first) > 0);
    QVERIFY2(second.run(), qPrintable(second.output()));
    QVERIFY(SyncBench::converge(first) > 0);
    QVERIFY2(second.run(), qPrintable(second.output()));

    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    const QString difference =
        SyncBench::compareTrees(bench.localTree(), bench.serverTree(), second.localTree());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Every server file's content is gathered, folders excluded. Both the first engine's inner
    // file and the second engine's file must survive.
    QStringList found;
    for (const QString &path : bench.api().paths()) {
        const SyncApiStandIn::Item item = bench.api().item(bench.api().idOfPath(path));
        if (!item.isDir)
            found.append(QString::fromUtf8(item.content));
    }
    QVERIFY2(found.contains(QStringLiteral("first inside")), qPrintable(found.join(", ")));
    QVERIFY2(found.contains(QStringLiteral("second file")), qPrintable(found.join(", ")));
}

TAVO_TEST_MAIN(TestScenariosHistory)
#include "tst_scenarios_history.moc"
