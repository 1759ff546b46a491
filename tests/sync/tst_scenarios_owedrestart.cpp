#include "service/filesyncmgr.h"
#include "support/innerdrive.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/synccode.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QTest>

// A file another device added that was refused here for room owes its
// bytes whatever happens to the client: after a restart (nothing owed in
// memory) the user's own file at its name is a conflict known at once, as
// it is before one. Every pass ends with the drive's code 8, nothing is
// uploaded over the server's file, the user's other saves go up in the
// same pass, and once there is room both files are kept.
class TestScenariosOwedRestart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usersFileAtARefusedName_data();
    void usersFileAtARefusedName();
};

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The uploads among the requests from index from on, by the name sent.
QStringList uploadsSince(SyncApiStandIn &api, qsizetype from)
{
    const QList<StandInRequest> all = api.http().requests();
    QStringList sent;
    for (qsizetype i = from; i < all.size(); ++i) {
        if (all.at(i).path.startsWith(QLatin1String("/file/u/")))
            sent << all.at(i).path;
    }
    return sent;
}

// The name of a file in folder, other than except, that holds content.
QString fileHolding(const QString &folder, const QString &except, const QByteArray &content)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        QFile file(QDir(folder).filePath(name));
        if (name != except && file.open(QIODevice::ReadOnly) && file.readAll() == content)
            return name;
    }
    return QString();
}

} // namespace

void TestScenariosOwedRestart::usersFileAtARefusedName_data()
{
    // restart: the client starts again after the refusal; first: the kind
    // of the first pass after it ("local" for a local change only, else
    // one that asks the server's side too); newer: the server's file is a
    // newer version of a file here, else a new file.
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("newer");
    QTest::newRow("new file, a restart, a full pass") << true << "server" << false;
    QTest::newRow("new file, a restart, a local pass") << true << "local" << false;
    QTest::newRow("new file, no restart (control)") << false << "server" << false;
    QTest::newRow("newer version, a restart (control)") << true << "server" << true;
}

void TestScenariosOwedRestart::usersFileAtARefusedName()
{
    QFETCH(bool, restart);
    QFETCH(QString, first);
    QFETCH(bool, newer);
    SyncBench bench;
    const QString failure = syncedOnce(bench, QStringLiteral("sub/keep.txt=k; a.txt=a"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    bool room = false;
    // The drive has room for small files only (the other device's is 4 KiB).
    const auto roomCheck = [&room](const QString &, qint64 bytes) {
        return room || bytes < FileSyncMgr::kFreeSpaceMargin + 1024;
    };
    bench.engine().downloadSpaceCheck = roomCheck;
    bench.engine().historyCatchUpWaitMs = 0;
    SyncApiStandIn &api = bench.api();
    const QString name = newer ? QStringLiteral("keep.txt") : QStringLiteral("big.txt");
    const QString relPath = QStringLiteral("sub/") + name;
    const QByteArray theirs(4096, 'b');
    if (newer)
        QVERIFY(api.changeFile(api.idOfPath(QStringLiteral("/sub/keep.txt")), theirs));
    else
        api.addFile(api.idOfPath(QStringLiteral("/sub")), name, theirs);

    Watchdog watchdog("the user's file at the name of a refused file, a restart", 180);
    QVERIFY(!bench.engine().sync(false, true, true));
    QCOMPARE(bench.engine().result.code, int(SyncCode::DiskFull));

    // The user saves at its name, and another new file.
    const QByteArray mine("the user's own file of that name");
    QVERIFY(writeFile(bench.localPath(relPath), mine));
    QVERIFY(writeFile(bench.localPath(QStringLiteral("other.txt")), "the user's other save"));
    if (restart) {
        bench.newEngine().downloadSpaceCheck = roomCheck;
        QVERIFY(bench.initEngine());
        bench.engine().historyCatchUpWaitMs = 0;
    }

    const qsizetype mark = api.http().requests().size();
    const QString drive = QDir::cleanPath(bench.root());
    for (const QString &kind : {first, QStringLiteral("server"), QStringLiteral("local")}) {
        const bool passed = bench.engine().sync(false, true, kind != QLatin1String("local"));
        const QString context = QStringLiteral("%1 pass (%2): ").arg(kind, passText(bench.engine()));
        QVERIFY2(!passed, qPrintable(context + "the pass succeeded"));
        QVERIFY2(bench.engine().result.code == SyncCode::DiskFull, qPrintable(context));
        QCOMPARE(bench.engine().result.message, drive);
        // The other save went up in the first pass already.
        QVERIFY2(bench.serverContent(QStringLiteral("other.txt")) == "the user's other save",
                 qPrintable(context + "the user's other save was not sent"));
        QCOMPARE(bench.serverContent(relPath), theirs);
    }
    QCOMPARE(uploadsSince(api, mark).size(), 1);

    room = true;
    QVERIFY2(SyncBench::converge(bench.engine()) > 0, qPrintable(SyncBench::convergeFailure(bench.engine())));
    // Both kept: the other device's at the name, the user's beside it.
    QCOMPARE(bench.localContent(relPath), theirs);
    const QString kept = fileHolding(bench.localPath(QStringLiteral("sub")), name, mine);
    QVERIFY2(!kept.isEmpty(), "the user's file was not kept");
    QCOMPARE(bench.serverContent(QStringLiteral("sub/") + kept), mine);
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
}

TAVO_TEST_MAIN(TestScenariosOwedRestart)
#include "tst_scenarios_owedrestart.moc"
