#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/uploadrecord.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/types.h>

// What the record of an upload under way speaks for after a run ends
// before the upload's answer: only for that upload, at the server's first
// sight of its path after the run, and never for another device's file.
class TestScenariosUploadRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsGoWithTheWalk_data();
    void recordsGoWithTheWalk();
    void askedOnce();
    void killedBeforeTheServerTookIt_data();
    void killedBeforeTheServerTookIt();
    void killedAfterTheServerTookAnEdit_data();
    void killedAfterTheServerTookAnEdit();
    void killedBeforeTheServerTookAnEdit_data();
    void killedBeforeTheServerTookAnEdit();
    void killedBeforeTheServerTookAnEditMovedThere_data();
    void killedBeforeTheServerTookAnEditMovedThere();
};

namespace {

// Runs the child's next pass until the server is asked to take the upload
// of name: there the child is killed (SIGKILL), and the server answers 503,
// so it never takes it.
bool killAtUploadOf(SyncBench &bench, PassChild &child, const QString &name, bool full)
{
    const auto pid = std::make_shared<std::atomic<qint64>>(0);
    const auto killed = std::make_shared<std::atomic<bool>>(false);
    bench.api().intercept(
        "POST", QStringLiteral("/file/u/*"),
        [pid, killed, name](const StandInRequest &request) -> std::optional<StandInReply> {
            if (QUrl::fromPercentEncoding(request.header("X-FILENAME")) != name)
                return std::nullopt;
            // The child is started before its first request: its id is
            // known by the time it asks, or in a moment.
            while (pid->load() == 0)
                QThread::msleep(5);
            killed->store(true);
            ::kill(pid_t(pid->load()), SIGKILL);
            return StandInReply::withStatus(503, QByteArray("busy"));
        },
        -1);
    if (!child.start(full))
        return false;
    pid->store(child.process().processId());
    const bool ended = child.process().waitForFinished(120000);
    bench.api().clearFailures();
    if (!ended || !killed->load() || child.process().exitStatus() != QProcess::CrashExit) {
        qWarning("the child was not killed at the upload of %s (ended %d, killed %d, exit status %d): %s",
                 qPrintable(name), int(ended), int(killed->load()), int(child.process().exitStatus()),
                 child.process().readAll().constData());
        return false;
    }
    return true;
}

// The child's folder and the server hold expected; what differs is printed.
bool sameTrees(SyncBench &bench, PassChild &child, const QString &expected)
{
    const QStringList server = bench.serverTree();
    const QString difference =
        SyncBench::compareTrees(child.localTree(), server, server, SyncBench::describedTree(expected));
    if (!difference.isEmpty())
        qWarning("%s", qPrintable(difference));
    return difference.isEmpty();
}

} // namespace

void TestScenariosUploadRecord::recordsGoWithTheWalk_data()
{
    QTest::addColumn<QStringList>("recorded");      // what a run that ended left
    QTest::addColumn<QString>("walked");            // the folder the local walk walked
    QTest::addColumn<QStringList>("unreachable");   // the walk of the whole tree, and what it could not reach
    QTest::addColumn<QStringList>("left");
    const QStringList recorded{"/n.txt", "/F/a.txt", "/F/G/b.txt", "/D/c.txt"};
    QTest::addRow("the root's files") << recorded << "/" << QStringList() << QStringList{"/F/a.txt", "/F/G/b.txt", "/D/c.txt"};
    QTest::addRow("a folder's files, not those below it")
        << recorded << "/F" << QStringList() << QStringList{"/n.txt", "/F/G/b.txt", "/D/c.txt"};
    QTest::addRow("in any letter case") << recorded << "/f/g" << QStringList() << QStringList{"/n.txt", "/F/a.txt", "/D/c.txt"};
    QTest::addRow("the whole tree, but for a place it could not reach")
        << recorded << "/" << QStringList{"/D/c.txt"} << QStringList{"/D/c.txt"};
}

// The records a run that ended left go once the local walk walked their
// folder; after the whole tree, only those it could not reach stay.
void TestScenariosUploadRecord::recordsGoWithTheWalk()
{
    QFETCH(QStringList, recorded);
    QFETCH(QString, walked);
    QFETCH(QStringList, unreachable);
    QFETCH(QStringList, left);
    const QString disk = QStringLiteral("walked-disk");
    SyncDatabase *db = SyncDatabase::instance();
    QVERIFY(db->deleteDisk(disk));
    for (const QString &path : recorded)
        QVERIFY(db->recordUpload(disk, path, QStringLiteral("aa11"), 3));

    UploadRecord records(disk);
    records.load();
    records.walkedFolder(walked);
    if (!unreachable.isEmpty())
        records.walkedEverything([&](const QString &path) { return !unreachable.contains(path); });
    QStringList stays;
    for (const QString &path : recorded) {
        if (records.leftAt(path))
            stays << path;
    }
    QCOMPARE(stays, left);
    // What stays in memory stays in the table: the next run reads the same.
    UploadRecord nextRun(disk);
    nextRun.load();
    for (const QString &path : recorded)
        QCOMPARE(nextRun.leftAt(path), left.contains(path));
}

// A record answers for the bytes it recorded, and only for a run that
// ended: one written in this run is no answer, and goes with its upload.
void TestScenariosUploadRecord::askedOnce()
{
    const QString disk = QStringLiteral("asked-disk");
    SyncDatabase *db = SyncDatabase::instance();
    QVERIFY(db->deleteDisk(disk));
    QVERIFY(db->recordUpload(disk, QStringLiteral("/F/doc.txt"), QStringLiteral("AA11"), 3));
    UploadRecord records(disk);
    records.load();

    SyncItem server;
    server.hash = QStringLiteral("aa11");
    server.size = 4;
    QVERIFY(!records.sentWhatServerHolds(QStringLiteral("/F/doc.txt"), server));   // another size
    server.size = 3;
    QVERIFY(records.sentWhatServerHolds(QStringLiteral("/f/DOC.txt"), server));
    records.forget(QStringLiteral("/f/DOC.txt"));
    QVERIFY(!records.leftAt(QStringLiteral("/F/doc.txt")));
    QString hash;
    qint64 size = 0;
    QVERIFY(!db->recordedUpload(disk, QStringLiteral("/F/doc.txt"), hash, size));

    QVERIFY(records.write(QStringLiteral("/F/new.txt"), QStringLiteral("bb22"), 5));
    QVERIFY(!records.leftAt(QStringLiteral("/F/new.txt")));
    QVERIFY(db->recordedUpload(disk, QStringLiteral("/F/new.txt"), hash, size));
    records.answered(QStringLiteral("/F/new.txt"));
    QVERIFY(!db->recordedUpload(disk, QStringLiteral("/F/new.txt"), hash, size));
}

void TestScenariosUploadRecord::killedBeforeTheServerTookIt_data()
{
    QTest::addColumn<QString>("since");      // what the user did here before the restart
    QTest::addColumn<bool>("rightAway");     // the other device's file is there at the restart
    QTest::addColumn<bool>("sameBytes");     // the other device's file holds the bytes that were sent
    QTest::addColumn<bool>("full");          // every pass walks the server tree
    for (const bool full : {false, true}) {
        const char *way = full ? "full walk" : "history replay";
        for (const bool rightAway : {true, false}) {
            const char *when = rightAway ? "right away" : "after a restart and passes";
            QTest::addRow("deleted here, the same bytes there %s, %s", when, way)
                << "deleted" << rightAway << true << full;
            QTest::addRow("renamed here, the same bytes there %s, %s", when, way)
                << "renamed" << rightAway << true << full;
        }
        // Controls: a file of other bytes, and the file left as it was.
        QTest::addRow("deleted here, other bytes there right away, %s", way) << "deleted" << true << false << full;
        QTest::addRow("kept here, the same bytes there right away, %s", way) << "kept" << true << true << full;
    }
}

// The user makes n.txt; the run is killed while its upload is under way,
// before the server took it. The user deletes or renames the file; another
// device puts a file at /n.txt, right away or later. That file is the other
// device's: it comes down here and stays on the server.
void TestScenariosUploadRecord::killedBeforeTheServerTookIt()
{
    QFETCH(QString, since);
    QFETCH(bool, rightAway);
    QFETCH(bool, sameBytes);
    QFETCH(bool, full);
    SyncBench bench;
    PassChild child(bench, QStringLiteral("unsent"));
    QVERIFY(child.makeLocal(QStringLiteral("keep.txt=k")));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));

    const QByteArray sent = "the words of a file made here";
    QVERIFY(child.makeLocal(QStringLiteral("n.txt=") + QString::fromUtf8(sent)));
    QVERIFY(killAtUploadOf(bench, child, QStringLiteral("n.txt"), full));
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.idOfPath(QStringLiteral("/n.txt")).isEmpty());

    QString expected = QStringLiteral("keep.txt=k");
    if (since == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(child.localPath(QStringLiteral("n.txt"))));
    } else if (since == QLatin1String("renamed")) {
        QVERIFY(QFile::rename(child.localPath(QStringLiteral("n.txt")), child.localPath(QStringLiteral("draft.txt"))));
        expected += QStringLiteral("; draft.txt=") + QString::fromUtf8(sent);
    }
    const QByteArray theirs = sameBytes ? sent : QByteArray("another device's words");
    expected += QStringLiteral("; n.txt=") + QString::fromUtf8(theirs);

    QString theirId;
    if (rightAway)
        theirId = api.addFile(api.rootId(), QStringLiteral("n.txt"), theirs);
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    if (!rightAway) {
        theirId = api.addFile(api.rootId(), QStringLiteral("n.txt"), theirs);
        QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    }

    QVERIFY(api.hasItem(theirId));
    QCOMPARE(api.pathOf(theirId), QStringLiteral("/n.txt"));
    QVERIFY2(sameTrees(bench, child, expected), qPrintable(child.output()));
}

void TestScenariosUploadRecord::killedAfterTheServerTookAnEdit_data()
{
    QTest::addColumn<QString>("change");     // what the other device did before the restart
    QTest::addColumn<bool>("savedAgain");    // the user saves once more before the restart
    QTest::addColumn<bool>("full");          // every pass walks the server tree
    QTest::addColumn<QString>("at");         // where the file is afterwards
    for (const bool full : {false, true}) {
        const char *way = full ? "full walk" : "history replay";
        for (const bool savedAgain : {false, true}) {
            const char *saved = savedAgain ? ", saved again here" : "";
            QTest::addRow("renamed there%s, %s", saved, way) << "rename" << savedAgain << full << "F/renamed.txt";
            QTest::addRow("moved there%s, %s", saved, way) << "move" << savedAgain << full << "G/doc.txt";
        }
        // Controls: the folder renamed there, and no change there.
        QTest::addRow("its folder renamed there, %s", way) << "folder" << false << full << "H/doc.txt";
        QTest::addRow("nothing there, %s", way) << "none" << false << full << "F/doc.txt";
    }
}

// The server took the upload of the user's edit and the run is killed
// before the row says so; the other device then renames or moves the file.
// The next run applies that as a rename: the file ends under the new name
// only, here and on the server, with the user's last save.
void TestScenariosUploadRecord::killedAfterTheServerTookAnEdit()
{
    QFETCH(QString, change);
    QFETCH(bool, savedAgain);
    QFETCH(bool, full);
    QFETCH(QString, at);
    SyncBench bench;
    PassChild child(bench, QStringLiteral("taken"));
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=synced words; G/g.txt=g; keep.txt=k")));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/F/doc.txt"));
    QVERIFY(!id.isEmpty());

    const QString edit = QStringLiteral("the user's edit, longer than the synced words");
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=") + edit));
    QVERIFY(child.killedAtStep(QStringLiteral("answered:doc.txt"), full));
    QCOMPARE(bench.serverContent(QStringLiteral("F/doc.txt")), edit.toUtf8());

    if (change == QLatin1String("rename"))
        QVERIFY(api.renameItem(id, QStringLiteral("renamed.txt")));
    else if (change == QLatin1String("move"))
        QVERIFY(api.moveItem(id, api.idOfPath(QStringLiteral("/G"))));
    else if (change == QLatin1String("folder"))
        QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/F")), QStringLiteral("H")));
    const QString last = savedAgain ? QStringLiteral("the user's third save") : edit;
    if (savedAgain)
        QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=") + last));

    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    QString expected = QStringLiteral("G/g.txt=g; keep.txt=k; ") + at + QLatin1Char('=') + last;
    if (!at.startsWith(QLatin1String("F/")) && change != QLatin1String("folder"))
        expected += QStringLiteral("; F/");
    QVERIFY2(sameTrees(bench, child, expected), qPrintable(child.output()));
    QCOMPARE(api.pathOf(id), QLatin1Char('/') + at);
}

void TestScenariosUploadRecord::killedBeforeTheServerTookAnEdit_data()
{
    QTest::addColumn<bool>("deleted");   // the user deletes the file before the restart
    QTest::addColumn<bool>("full");      // every pass walks the server tree
    QTest::newRow("the edit, walk of the server tree") << false << true;
    QTest::newRow("deleted since, walk of the server tree") << true << true;
    QTest::newRow("the edit, history replay (control)") << false << false;
    QTest::newRow("deleted since, history replay (control)") << true << false;
}

// The user edits a synced file; the run is killed at its upload, before the
// server took it. The next run, whichever way it passes, sends the edit up
// as the next version, or deletes the file on the server when the user
// deleted it meanwhile: never a conflict copy of the user's own edit, never
// the older version fetched back.
void TestScenariosUploadRecord::killedBeforeTheServerTookAnEdit()
{
    QFETCH(bool, deleted);
    QFETCH(bool, full);
    SyncBench bench;
    PassChild child(bench, QStringLiteral("edit"));
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=synced words; keep.txt=k")));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/F/doc.txt"));
    QVERIFY(!id.isEmpty());

    const QString edit = QStringLiteral("the user's edit, longer than the synced words");
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=") + edit));
    QVERIFY(killAtUploadOf(bench, child, QStringLiteral("doc.txt"), full));
    QCOMPARE(bench.serverContent(QStringLiteral("F/doc.txt")), QByteArray("synced words"));
    if (deleted)
        QVERIFY(QFile::remove(child.localPath(QStringLiteral("F/doc.txt"))));

    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    if (deleted) {
        QVERIFY2(!api.hasItem(id), "the file the user deleted is still on the server");
        QVERIFY2(sameTrees(bench, child, QStringLiteral("F/; keep.txt=k")), qPrintable(child.output()));
    } else {
        QCOMPARE(api.pathOf(id), QStringLiteral("/F/doc.txt"));
        QVERIFY2(sameTrees(bench, child, QStringLiteral("keep.txt=k; F/doc.txt=") + edit), qPrintable(child.output()));
    }
}

void TestScenariosUploadRecord::killedBeforeTheServerTookAnEditMovedThere_data()
{
    QTest::addColumn<QString>("change");   // what the other device did before the restart
    QTest::addColumn<bool>("full");        // every pass walks the server tree
    QTest::addColumn<QString>("at");       // where the file is afterwards
    for (const bool full : {false, true}) {
        const char *way = full ? "full walk" : "history replay";
        QTest::addRow("renamed there, %s", way) << "rename" << full << "F/a2.txt";
        QTest::addRow("moved there, %s", way) << "move" << full << "G/doc.txt";
        QTest::addRow("its folder renamed there, %s", way) << "folder" << full << "H/doc.txt";
    }
}

// The user edits a synced file; the run is killed at its upload, before the
// server took it; the other device renames or moves the file (or renames its
// folder). The next run sends the edit as the item's next version at its new
// place: no conflict copy of the user's own edit, never the older version
// left under the new name.
void TestScenariosUploadRecord::killedBeforeTheServerTookAnEditMovedThere()
{
    QFETCH(QString, change);
    QFETCH(bool, full);
    QFETCH(QString, at);
    SyncBench bench;
    PassChild child(bench, QStringLiteral("editmoved"));
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=synced words; G/g.txt=g; keep.txt=k")));
    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    SyncApiStandIn &api = bench.api();
    const QString id = api.idOfPath(QStringLiteral("/F/doc.txt"));
    QVERIFY(!id.isEmpty());

    const QString edit = QStringLiteral("the user's edit, longer than the synced words");
    QVERIFY(child.makeLocal(QStringLiteral("F/doc.txt=") + edit));
    QVERIFY(killAtUploadOf(bench, child, QStringLiteral("doc.txt"), full));
    QCOMPARE(bench.serverContent(QStringLiteral("F/doc.txt")), QByteArray("synced words"));

    if (change == QLatin1String("rename"))
        QVERIFY(api.renameItem(id, QStringLiteral("a2.txt")));
    else if (change == QLatin1String("move"))
        QVERIFY(api.moveItem(id, api.idOfPath(QStringLiteral("/G"))));
    else
        QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/F")), QStringLiteral("H")));

    QVERIFY2(child.run(120000, full), qPrintable(child.output()));
    QString expected = QStringLiteral("G/g.txt=g; keep.txt=k; ") + at + QLatin1Char('=') + edit;
    if (change == QLatin1String("move"))
        expected += QStringLiteral("; F/");
    QVERIFY2(sameTrees(bench, child, expected), qPrintable(child.output()));
    QCOMPARE(api.pathOf(id), QLatin1Char('/') + at);
}

TAVO_TEST_MAIN(TestScenariosUploadRecord)
#include "tst_scenarios_uploadrecord.moc"
