#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"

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
    void killedBeforeTheServerTookIt_data();
    void killedBeforeTheServerTookIt();
    void killedAfterTheServerTookAnEdit_data();
    void killedAfterTheServerTookAnEdit();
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
    qputenv("TAVO_KILL_AT_STEP", "answered:doc.txt");
    const bool started = child.start(full);
    qunsetenv("TAVO_KILL_AT_STEP");
    QVERIFY(started);
    QVERIFY(child.process().waitForFinished(120000));
    QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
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

TAVO_TEST_MAIN(TestScenariosUploadRecord)
#include "tst_scenarios_uploadrecord.moc"
