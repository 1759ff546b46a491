#include "store/syncdatabase.h"
#include "store/syncitem.h"
#include "support/savewhileopen.h"
#include "support/serverchanges.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Whole passes where another device deletes what the user changed here: an
// edit wins over a delete, so what the delete leaves in place (a file, or a
// folder kept for the files in it) goes up again as new, without a restart,
// and no pass reports success while some of it is not on the server.
namespace {

const QString kTree = QStringLiteral("logs/f00.txt=zero; logs/f01.txt=one; logs/f02.txt=two; "
                                     "logs/sub/g.txt=gee; other.txt=o");

// A program that writes to the files through descriptors it keeps open, as
// a logger appends its lines.
class AppendingProgram
{
public:
    explicit AppendingProgram(const SyncBench &bench) : bench(bench) {}
    ~AppendingProgram()
    {
        for (const int fd : std::as_const(descriptors))
            ::close(fd);
    }
    AppendingProgram(const AppendingProgram &) = delete;
    AppendingProgram &operator=(const AppendingProgram &) = delete;

    bool open(const QString &relPath)
    {
        const int fd = ::open(QFile::encodeName(bench.localPath(relPath)).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return false;
        descriptors.insert(relPath, fd);
        return true;
    }
    // One more line in every open file.
    bool appendLine()
    {
        ++lines;
        const QByteArray line = " line" + QByteArray::number(lines);
        bool written = true;
        for (auto it = descriptors.cbegin(); it != descriptors.cend(); ++it) {
            written = ::write(it.value(), line.constData(), size_t(line.size())) == line.size() && written;
            contents[it.key()] += line;
        }
        return written;
    }
    // An editor's save of another file: new bytes under the name (a new
    // inode; a descriptor open on the old file keeps reading the old ones).
    bool save(const QString &relPath, const QByteArray &content)
    {
        saved.insert(relPath, content);
        return saveByRename(bench.localPath(relPath), content);
    }
    QStringList files() const { return descriptors.keys() + saved.keys(); }
    // What the file must hold now, from what was synced.
    QByteArray content(const QString &relPath, const QByteArray &synced) const
    {
        return saved.contains(relPath) ? saved.value(relPath) : synced + contents.value(relPath);
    }

private:
    const SyncBench &bench;
    QHash<QString, int> descriptors;
    QHash<QString, QByteArray> contents;
    QHash<QString, QByteArray> saved;
    int lines = 0;
};

// The description of the tree as it must end: the changed files with what
// was appended, everything else the server delete named gone.
QString expectedTree(const QString &deleted, const AppendingProgram &program)
{
    const QHash<QString, QByteArray> synced{{QStringLiteral("logs/f00.txt"), "zero"},
                                            {QStringLiteral("logs/f01.txt"), "one"},
                                            {QStringLiteral("logs/f02.txt"), "two"},
                                            {QStringLiteral("logs/sub/g.txt"), "gee"},
                                            {QStringLiteral("other.txt"), "o"}};
    QStringList entries;
    for (auto it = synced.cbegin(); it != synced.cend(); ++it) {
        const bool underDelete = it.key() == deleted || it.key().startsWith(deleted + QLatin1Char('/'));
        const bool changed = program.files().contains(it.key());
        if (underDelete && !changed)
            continue;
        entries.append(it.key() + QLatin1Char('=') + QString::fromUtf8(program.content(it.key(), it.value())));
    }
    return entries.join(QStringLiteral("; "));
}

// Every row names a server item that is there, at the row's path: nothing
// kept was recorded under the id of an item the server deleted.
QString deadIds(SyncBench &bench, const QString &expected)
{
    QStringList wrong;
    for (const QString &line : SyncBench::describedTree(expected)) {
        const QString path = line.section(QLatin1Char(' '), 0, 0);
        const bool isFolder = path.endsWith(QLatin1Char('/'));
        const QString relPath = isFolder ? path.chopped(1) : path;
        SyncItem row;
        if (!bench.row(relPath, isFolder, row) || bench.api().pathOf(row.id) != relPath)
            wrong.append(relPath + QLatin1Char(' ') + row.id);
    }
    return wrong.join(QLatin1Char('\n'));
}

} // namespace

class TestScenariosKeptEdits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptEditReachesTheServer_data();
    void keptEditReachesTheServer();
    void keptEditChangingAtEverySendFailsThePass();
    void keptFolderMadeAgainElsewhere_data();
    void keptFolderMadeAgainElsewhere();
};

void TestScenariosKeptEdits::keptEditReachesTheServer_data()
{
    QTest::addColumn<bool>("full");          // the first pass walks the server tree
    QTest::addColumn<QString>("deleted");    // what the other device deletes
    QTest::addColumn<QString>("changed");    // appended to before the pass, ';' apart
    QTest::addColumn<QString>("during");     // where the program writes during the pass
    QTest::addColumn<QString>("duringFile"); // the file it then appends to

    for (const bool full : {false, true}) {
        const char *walk = full ? "full walk" : "history replay";
        QTest::addRow("folder, changed before the pass, %s", walk)
            << full << "logs" << "logs/f00.txt; logs/sub/g.txt" << "" << "";
        QTest::addRow("folder, appended while an unchanged file is hashed, %s", walk)
            << full << "logs" << "logs/f00.txt" << "hash" << "logs/f01.txt";
        QTest::addRow("folder, appended while the folder is made again, %s", walk)
            << full << "logs" << "logs/f00.txt; logs/sub/g.txt" << "create" << "logs/f00.txt";
        QTest::addRow("folder, appended while a kept file is sent, %s", walk)
            << full << "logs" << "logs/f00.txt; logs/f01.txt" << "upload" << "logs/f00.txt";
        QTest::addRow("file, changed before the pass, %s", walk)
            << full << "logs/f01.txt" << "logs/f01.txt" << "" << "";
        QTest::addRow("file, appended while it is sent, %s", walk)
            << full << "logs/f01.txt" << "logs/f01.txt" << "upload" << "logs/f01.txt";
        QTest::addRow("file, saved while it is hashed, %s", walk)
            << full << "logs/f01.txt" << "" << "save" << "logs/f01.txt";
    }
}

// The other device deletes a folder (or a file) that the user changed here;
// a program may go on appending during the pass, at the engine's waits. The
// first pass either brings everything kept to the server or does not report
// success; the next pass at the latest does, and the server then holds
// every kept file with what was appended, once, under a new id.
void TestScenariosKeptEdits::keptEditReachesTheServer()
{
    QFETCH(bool, full);
    QFETCH(QString, deleted);
    QFETCH(QString, changed);
    QFETCH(QString, during);
    QFETCH(QString, duringFile);

    SyncBench bench;
    QVERIFY(bench.readyForPasses(kTree));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();

    AppendingProgram program(bench);
    for (const QString &file : splitOperations(changed))
        QVERIFY(program.open(file));
    QVERIFY(program.appendLine());
    QVERIFY(applyServerChanges(bench, QStringLiteral("rm:") + deleted));

    // The program's next line, placed where the engine waits.
    bool appendedDuring = false;
    const auto appendDuring = [&]() {
        if (appendedDuring)
            return;
        appendedDuring = true;
        if (during == QLatin1String("save")) {
            QVERIFY(program.save(duringFile, "saved meanwhile"));
            return;
        }
        if (!program.files().contains(duringFile))
            QVERIFY(program.open(duringFile));
        QVERIFY(program.appendLine());
    };
    const ActAtOpen atHash(engine.files, bench.localPath(duringFile), appendDuring);
    if (during == QLatin1String("hash") || during == QLatin1String("save"))
        engine.hasher.files = &atHash;
    const auto atRequest = [&](const StandInRequest &) {
        appendDuring();
        return std::optional<StandInReply>();
    };
    if (during == QLatin1String("create"))
        api.intercept("*", QStringLiteral("/disk/api/0/fileops/check_folder"), atRequest);
    if (during == QLatin1String("upload"))
        api.intercept("POST", QStringLiteral("/file/u/*"), atRequest);

    const bool first = engine.sync(full, true, true);
    engine.hasher.files = &engine.files;
    if (first) {
        QCOMPARE(bench.diskStatus(), QStringLiteral("G"));
        QVERIFY2(bench.inSync(), qPrintable("the first pass succeeded before all was sent:\n" + bench.difference()));
    } else {
        QVERIFY(engine.result.code != SyncCode::Ok);
        QCOMPARE(bench.diskStatus(), QStringLiteral("F"));
    }

    const bool second = engine.sync(false, true, true);
    QVERIFY2(second, qPrintable(SyncBench::convergeFailure(engine)));
    if (!during.isEmpty())
        QVERIFY2(appendedDuring, "the program never appended during a pass");
    const QString expected = expectedTree(deleted, program);
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
    const QString dead = deadIds(bench, expected);
    QVERIFY2(dead.isEmpty(), qPrintable(dead));
    QVERIFY2(SyncBench::converge(engine) == 1, qPrintable(SyncBench::convergeFailure(engine)));
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
}

// A kept file that changes again at every send can never be brought to the
// server while the program writes: the pass ends with an error result, and
// does not try forever. Once the program stops, the next pass sends it.
void TestScenariosKeptEdits::keptEditChangingAtEverySendFailsThePass()
{
    SyncBench bench;
    QVERIFY(bench.readyForPasses(kTree));
    SyncManager &engine = bench.engine();
    SyncApiStandIn &api = bench.api();

    AppendingProgram program(bench);
    QVERIFY(program.open(QStringLiteral("logs/f00.txt")));
    QVERIFY(program.appendLine());
    QVERIFY(applyServerChanges(bench, QStringLiteral("rm:logs")));

    int sends = 0;
    api.intercept(
        "POST", QStringLiteral("/file/u/*"),
        [&](const StandInRequest &) {
            ++sends;
            program.appendLine();
            return std::optional<StandInReply>();
        },
        -1);
    QVERIFY(!engine.sync(false, true, true));
    QVERIFY(engine.result.code != SyncCode::Ok);
    QCOMPARE(bench.diskStatus(), QStringLiteral("F"));
    QVERIFY2(sends >= 1 && sends < 10, qPrintable(QString::number(sends)));

    api.clearFailures();
    QVERIFY2(engine.sync(false, true, true), qPrintable(SyncBench::convergeFailure(engine)));
    const QString expected = expectedTree(QStringLiteral("logs"), program);
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
    const QString dead = deadIds(bench, expected);
    QVERIFY2(dead.isEmpty(), qPrintable(dead));
}

void TestScenariosKeptEdits::keptFolderMadeAgainElsewhere_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("history replay") << false;
    QTest::newRow("full walk") << true;
}

// The other device deletes the folder and makes one of the same name with
// a file of its own: the changed file kept here joins that folder on the
// server, and the file made there comes down beside it.
void TestScenariosKeptEdits::keptFolderMadeAgainElsewhere()
{
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.readyForPasses(kTree));
    SyncManager &engine = bench.engine();

    AppendingProgram program(bench);
    QVERIFY(program.open(QStringLiteral("logs/f00.txt")));
    QVERIFY(program.appendLine());
    QVERIFY(applyServerChanges(bench, QStringLiteral("rm:logs; write:logs/theirs.txt=t")));

    const bool first = engine.sync(full, true, true);
    if (first)
        QVERIFY2(bench.inSync(), qPrintable("the first pass succeeded before all was sent:\n" + bench.difference()));
    QVERIFY2(SyncBench::converge(engine) > 0, qPrintable(SyncBench::convergeFailure(engine)));
    const QString expected = expectedTree(QStringLiteral("logs"), program) + QStringLiteral("; logs/theirs.txt=t");
    QVERIFY2(bench.inSync(expected), qPrintable(bench.difference()));
    const QString dead = deadIds(bench, expected);
    QVERIFY2(dead.isEmpty(), qPrintable(dead));
}

TAVO_TEST_MAIN(TestScenariosKeptEdits)
#include "tst_scenarios_keptedits.moc"
