#include "support/filecontents.h"
#include "support/savewhileopen.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

// Whole passes where the user saves a file while the engine is still
// deciding on it or about to fetch it: the save is never replaced without a
// copy, and a row never records a hash of bytes that were not sent.
class TestScenariosSaves : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveWhileHashed_data();
    void saveWhileHashed();
    void saveIntoALaterPlaceholder();
    void editKeepingSizeAndTimeBeforeSend();
};

void TestScenariosSaves::saveWhileHashed_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("server edit, full walk") << true;
    QTest::newRow("server edit, history replay") << false;
}

// The server's new version has the synced file's size, so the engine hashes
// the local file to tell whether it changed; the user saves while the hash
// reads the old file. The hash finds the synced content, but the file the
// download would replace is the save: it is kept.
void TestScenariosSaves::saveWhileHashed()
{
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("big.bin=synced content; keep.txt=k")));
    // The same size as the synced content: only a hash tells them apart.
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    SyncApiStandIn &api = bench.api();
    QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/big.bin")), "theirs content"));

    const SaveWhileOpen saving(engine.files, bench.localPath(QStringLiteral("big.bin")), "mine, saved meanwhile");
    engine.hasher.files = &saving;
    const int passes = SyncBench::converge(engine, full);
    engine.hasher.files = &engine.files;
    QVERIFY2(saving.saved, "the engine never hashed the local file");
    QVERIFY2(passes > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(fileContentsBelow(bench.root()), QStringList({"k", "mine, saved meanwhile", "theirs content"}));
    QCOMPARE(bench.localContent(QStringLiteral("big.bin")), QByteArray("theirs content"));
}

// The full walk makes the empty placeholders of a folder's new server files
// first, then downloads them one after another: a save into the second one
// while the first downloads is the user's, kept beside the download.
void TestScenariosSaves::saveIntoALaterPlaceholder()
{
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("keep.txt=k")));
    QVERIFY(bench.makeServer(QStringLiteral("first.txt=one; second.txt=two")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;

    SyncApiStandIn &api = bench.api();
    const QString firstId = api.idOfPath(QStringLiteral("/first.txt"));
    bool saved = false;
    api.intercept("GET", QStringLiteral("/file/d/*"), [&](const StandInRequest &request) {
        // The first download: the other file's placeholder gets the user's words.
        if (!saved) {
            const QString other = request.path.contains(firstId) ? QStringLiteral("second.txt")
                                                                  : QStringLiteral("first.txt");
            const QString path = bench.localPath(other);
            QFile file(path);
            if (QFileInfo(path).size() == 0 && file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                file.write("mine");
                saved = true;
            }
        }
        return std::optional<StandInReply>();
    });
    QVERIFY2(SyncBench::converge(engine, true) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(saved, "no placeholder was there during the first download");
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    QCOMPARE(fileContentsBelow(bench.root()), QStringList({"k", "mine", "one", "two"}));
}

// An edit that keeps the size and the modification time (as "cp -p" or
// "touch -r" leave it) between the walk's hash and the send: the row
// records the hash of what was sent, so a delete on another device later
// removes the file instead of bringing it back.
void TestScenariosSaves::editKeepingSizeAndTimeBeforeSend()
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
            struct stat before;
            ::stat(QFile::encodeName(path).constData(), &before);
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite) || file.write("XYZW") != 4)
                qWarning("cannot edit %s", qPrintable(path));
            file.close();
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        }
        return std::optional<StandInReply>();
    });

    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("a.txt=aaaa; b.txt=XYZW; c.txt=XYZW")), qPrintable(bench.difference()));
    for (const QString &name : {QStringLiteral("b.txt"), QStringLiteral("c.txt")}) {
        SyncItem row;
        QVERIFY(bench.row(QLatin1Char('/') + name, false, row));
        QCOMPARE(row.hash, SyncBench::sha1Hex("XYZW"));
    }

    QVERIFY(bench.api().removeItem(bench.api().idOfPath(QStringLiteral("/c.txt"))));
    QVERIFY2(SyncBench::converge(engine, false) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(QStringLiteral("a.txt=aaaa; b.txt=XYZW")), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosSaves)
#include "tst_scenarios_saves.moc"
