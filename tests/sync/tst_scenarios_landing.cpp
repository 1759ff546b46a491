#include "common/utility.h"
#include "store/syncdatabase.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>

// Whole passes where a local file changes after the engine decided what to
// do with it, where the server shows two entries of one name, and where a
// run left its own things behind: no one's change is lost, and the rows
// record only what was really sent or received.
class TestScenariosLanding : public QObject
{
    Q_OBJECT

private:


    // Every file content below the sync folder (conflict copies included),
    // sorted; the engine's own landing folders left out.
    static QStringList fileContents(SyncBench &bench)
    {
        QStringList contents;
        QDirIterator it(bench.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/.tctemp")))
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                contents.append(QString::fromUtf8(file.readAll()));
        }
        contents.sort();
        return contents;
    }

    // Sets the modification time of a file or folder days back.
    static bool ageBy(const QString &path, int days)
    {
        const qint64 seconds = QDateTime::currentSecsSinceEpoch() - qint64(days) * 24 * 60 * 60;
        struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        return ::utimes(QFile::encodeName(path).constData(), times) == 0;
    }

private Q_SLOTS:
    void saveDuringDownload_data();
    void saveDuringDownload();
    void editBetweenHashAndSend();
    void twoServerEntriesOfOneName_data();
    void twoServerEntriesOfOneName();
    void serverDeletedFolderWithUnfinishedDownload();
    void leftLandingsGoAtTheStartOfAPass();
    void folderRenamedIntoTooLongPathLeavesNoRows();
};

void TestScenariosLanding::saveDuringDownload_data()
{
    QTest::addColumn<QString>("synced");        // on both sides before the server's change
    QTest::addColumn<bool>("changeSynced");     // the server changes a.txt (else it is new there)
    QTest::addColumn<bool>("full");             // full walks instead of history replays
    QTest::addColumn<bool>("byRename");         // the save writes a temporary file and renames it
    QTest::addColumn<QStringList>("contents");

    const QStringList both = {QStringLiteral("k"), QStringLiteral("mine"), QStringLiteral("theirs")};
    QTest::newRow("new server file, full walk (placeholder on disk)") << "keep.txt=k" << false << true << false << both;
    QTest::newRow("new server file, history replay") << "keep.txt=k" << false << false << false << both;
    QTest::newRow("synced file changed on the server, history replay")
        << "keep.txt=k; a.txt=base" << true << false << false << both;
    QTest::newRow("synced file changed on the server, full walk")
        << "keep.txt=k; a.txt=base" << true << true << false << both;
    QTest::newRow("editor's save by a temporary file and a rename")
        << "keep.txt=k; a.txt=base" << true << false << true << both;
}

// The user saves a.txt while the server's version of it downloads: the
// save stays (under a conflict name) and the server's version lands.
void TestScenariosLanding::saveDuringDownload()
{
    QFETCH(QString, synced);
    QFETCH(bool, changeSynced);
    QFETCH(bool, full);
    QFETCH(bool, byRename);
    QFETCH(QStringList, contents);

    SyncBench bench;
    QVERIFY(bench.makeBoth(synced));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    SyncApiStandIn &api = bench.api();
    if (changeSynced)
        QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/a.txt")), "theirs"));
    else
        QVERIFY(!api.addFile(api.rootId(), QStringLiteral("a.txt"), "theirs").isEmpty());

    const QString local = bench.localPath(QStringLiteral("a.txt"));
    api.intercept("GET", QStringLiteral("/file/d/*"), [local, byRename](const StandInRequest &) {
        const QString written = byRename ? local + QStringLiteral(".swp~") : local;
        QFile file(written);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("mine") != 4)
            qWarning("cannot save %s", qPrintable(written));
        file.close();
        if (byRename && std::rename(QFile::encodeName(written).constData(), QFile::encodeName(local).constData()) != 0)
            qWarning("cannot rename %s", qPrintable(written));
        return std::optional<StandInReply>();
    });

    const int passes = SyncBench::converge(engine, full);
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(fileContents(bench), contents);
    QCOMPARE(bench.localContent(QStringLiteral("a.txt")), QByteArray("theirs"));
}

// Files the walk hashed change before their upload starts (here while the
// batch fetches its task id): the rows record what was sent, so a delete
// on another device later removes them instead of bringing them back.
void TestScenariosLanding::editBetweenHashAndSend()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("a.txt=aaaa")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    // Of the size of a synced file, so the walk hashes them for the move scan.
    QVERIFY(bench.makeLocal(QStringLiteral("b.txt=bbbb; c.txt=cccc")));

    const QStringList edited = {bench.localPath(QStringLiteral("b.txt")), bench.localPath(QStringLiteral("c.txt"))};
    bench.api().intercept("*", QStringLiteral("/disk/api/0/history/taskid*"), [edited](const StandInRequest &) {
        for (const QString &path : edited) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(" and more") != 9)
                qWarning("cannot append to %s", qPrintable(path));
        }
        return std::optional<StandInReply>();
    });

    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("a.txt=aaaa; b.txt=bbbb and more; c.txt=cccc and more")),
             qPrintable(bench.difference()));
    for (const QString &name : {QStringLiteral("b.txt"), QStringLiteral("c.txt")}) {
        SyncItem row;
        QVERIFY(bench.row(QLatin1Char('/') + name, false, row));
        QCOMPARE(row.hash, SyncBench::sha1Hex(bench.localContent(name)));
    }

    // Another device deletes one of them.
    QVERIFY(bench.api().removeItem(bench.api().idOfPath(QStringLiteral("/c.txt"))));
    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("a.txt=aaaa; b.txt=bbbb and more")), qPrintable(bench.difference()));
}

void TestScenariosLanding::twoServerEntriesOfOneName_data()
{
    QTest::addColumn<QString>("secondName");
    QTest::addColumn<bool>("full");

    QTest::newRow("another letter case, history replay") << "report.txt" << false;
    QTest::newRow("another letter case, full walks") << "report.txt" << true;
    QTest::newRow("the same name twice, full walks") << "Report.txt" << true;
}

// Another device adds a second entry of the name of a synced file: the
// synced copy stays on disk and synced, the other entry is left alone on
// the server, and nothing is deleted on either side.
void TestScenariosLanding::twoServerEntriesOfOneName()
{
    QFETCH(QString, secondName);
    QFETCH(bool, full);

    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("Report.txt=mine; keep.txt=k")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    SyncApiStandIn &api = bench.api();
    const QString first = api.idOfPath(QStringLiteral("/Report.txt"));
    const QString second = api.addFile(api.rootId(), secondName, "theirs, a second entry");
    QVERIFY(!second.isEmpty());

    for (int round = 0; round < 2; ++round) {
        QVERIFY2(SyncBench::converge(engine, full) > 0, qPrintable(SyncBench::convergeFailure(engine)));
        QCOMPARE(bench.localContent(QStringLiteral("Report.txt")), QByteArray("mine"));
        QCOMPARE(QDir(bench.root()).entryList(QDir::Files).size(), 2);   // Report.txt and keep.txt
        QVERIFY(api.hasItem(first));
        QVERIFY(api.hasItem(second));
        SyncItem row;
        QVERIFY(bench.row(QStringLiteral("/Report.txt"), false, row));
        QCOMPARE(row.id, first);
        QCOMPARE(row.status, 0);
        full = true;   // a full walk afterwards keeps it so
    }
}

// A download killed mid-transfer leaves its landing folder inside the
// folder; when the server deletes the folder, the landing goes with it and
// the folder is not made again on the server.
void TestScenariosLanding::serverDeletedFolderWithUnfinishedDownload()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=a; keep.txt=k")));
    QVERIFY(bench.makeLocal(QStringLiteral("docs/.tctemp/dl-Ab12Cd/partial=part of a download")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY(bench.api().removeItem(bench.api().idOfPath(QStringLiteral("/docs"))));

    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("keep.txt=k")), qPrintable(bench.difference()));
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("docs"))));
}

// A download killed mid-body leaves its landing folder and the partial body
// in ".tctemp". No transfer runs between passes, so the next pass removes
// every landing, old or just left, in every folder; anything else in
// ".tctemp" stays.
void TestScenariosLanding::leftLandingsGoAtTheStartOfAPass()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/b.txt=b; keep.txt=k")));
    QVERIFY(bench.makeLocal(QStringLiteral(".tctemp/dl-old111/partial=old; .tctemp/dl-new222/partial=new; "
                                           ".tctemp/notes.txt=not a landing; docs/.tctemp/dl-old333/partial=old")));
    for (const QString &old : {QStringLiteral(".tctemp/dl-old111"), QStringLiteral("docs/.tctemp/dl-old333")}) {
        QVERIFY(ageBy(bench.localPath(old + QStringLiteral("/partial")), 2));
        QVERIFY(ageBy(bench.localPath(old), 2));
    }
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    QVERIFY2(engine.sync(false, true, true), qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral(".tctemp/dl-old111"))));
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("docs/.tctemp"))));
    QVERIFY2(!QFileInfo::exists(bench.localPath(QStringLiteral(".tctemp/dl-new222"))),
             "a landing just left by a killed download stays until it is a day old");
    QVERIFY(QFileInfo::exists(bench.localPath(QStringLiteral(".tctemp/notes.txt"))));
    QVERIFY2(bench.inSync(QStringLiteral("docs/b.txt=b; keep.txt=k")), qPrintable(bench.difference()));
}

// The server renames a folder to a name too long for this sync folder: the
// local copy goes, and so do the rows of its files, so a later local file
// of the same content is uploaded instead of taken for one of them moved.
void TestScenariosLanding::folderRenamedIntoTooLongPathLeavesNoRows()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("docs/a.txt=same content; keep.txt=k")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    SyncApiStandIn &api = bench.api();
    const QString fileId = api.idOfPath(QStringLiteral("/docs/a.txt"));
    const QString longName(240, QLatin1Char('x'));
    QVERIFY(api.renameItem(api.idOfPath(QStringLiteral("/docs")), longName));

    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY(!QFileInfo::exists(bench.localPath(QStringLiteral("docs"))));
    SyncItem row;
    QVERIFY(!bench.row(QStringLiteral("/docs/a.txt"), false, row));

    QVERIFY(bench.makeLocal(QStringLiteral("copy.txt=same content")));
    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QCOMPARE(api.pathOf(fileId), QLatin1Char('/') + longName + QStringLiteral("/a.txt"));
    QCOMPARE(bench.serverContent(QStringLiteral("copy.txt")), QByteArray("same content"));
    QCOMPARE(bench.localContent(QStringLiteral("copy.txt")), QByteArray("same content"));
}

TAVO_TEST_MAIN(TestScenariosLanding)
#include "tst_scenarios_landing.moc"
