#include "common/utility.h"
#include "support/passchild.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "support/watchdog.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <memory>

// A download cut short goes on from its own part: the part stays in the
// engine's landing folder (never at the file's name), and the next download
// of the same revision asks for the rest only, whether the run went on or
// was killed. Another revision, a damaged or stale part, or a file deleted
// on the server leave no part behind, and the file comes whole.
class TestScenariosResume : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cutAndRetried_data();
    void cutAndRetried();
};

namespace {

constexpr qint64 kFileBytes = 64 * 1024 * 1024;
constexpr qint64 kCutAt = kFileBytes * 60 / 100;

QByteArray bigContent(char salt)
{
    QByteArray content;
    content.reserve(kFileBytes);
    while (content.size() < kFileBytes)
        content.append(QByteArray::number(content.size()).rightJustified(15, salt) + '\n');
    content.truncate(kFileBytes);
    return content;
}

// The whole file, as the model would answer the fresh download, sent up to
// kCutAt and then cut: closed (the run goes on) or held (the run is killed
// meanwhile).
StandInReply cutReply(const SyncApiStandIn::Item &item, bool hold)
{
    StandInReply reply = SyncApiStandIn::wholeFileReply(item);
    if (hold)
        reply.stallAfterBytes = kCutAt;
    else
        reply.closeAfterBytes = kCutAt;
    return reply;
}

// The download requests of one file from the index-th request on.
QList<StandInRequest> downloadsOf(SyncApiStandIn &api, const QString &id, qsizetype from)
{
    QList<StandInRequest> found;
    const QList<StandInRequest> all = api.http().requests();
    for (qsizetype i = from; i < all.size(); ++i) {
        const StandInRequest &request = all.at(i);
        if (request.method != "GET" || !request.path.startsWith(QLatin1String("/file/d/")))
            continue;
        const QStringList segments = request.path.mid(8).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (segments.size() >= 2 && segments.at(1) == id)
            found.append(request);
    }
    return found;
}

// The files below a landing base, with their sizes.
QList<qint64> partsBelow(const QString &landingBase)
{
    QList<qint64> sizes;
    QDirIterator it(landingBase, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        sizes.append(QFileInfo(it.next()).size());
    return sizes;
}

QString onlyPartBelow(const QString &landingBase)
{
    QDirIterator it(landingBase, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

void TestScenariosResume::cutAndRetried_data()
{
    // full: the passes walk the server tree, else they replay the history;
    // killed: the run is killed while the download is held at 60 % (a pass
    // child), else the connection closes there and the run goes on;
    // between: what happens between the cut and the retry.
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("between");
    for (const bool full : {false, true}) {
        const char *way = full ? "walk" : "history";
        QTest::addRow("%s: cut, the next pass asks for the rest", way) << full << false << "nothing";
        QTest::addRow("%s: run killed, the next run asks for the rest", way) << full << true << "nothing";
        QTest::addRow("%s: a new revision between, whole again", way) << full << false << "new revision";
        QTest::addRow("%s: run killed, a new revision between, whole again", way) << full << true << "new revision";
    }
    QTest::addRow("walk: a damaged part goes, whole again") << true << false << "damaged part";
    QTest::addRow("history: a stale part goes, whole again") << false << false << "stale part";
    QTest::addRow("history: deleted on the server, the part goes") << false << false << "deleted";
    QTest::addRow("walk: deleted on the server, the part goes") << true << false << "deleted";
}

void TestScenariosResume::cutAndRetried()
{
    QFETCH(bool, full);
    QFETCH(bool, killed);
    QFETCH(QString, between);

    SyncBench bench;
    SyncApiStandIn &api = bench.api();
    std::unique_ptr<PassChild> child;
    Watchdog watchdog("a download cut at 60 % and the passes after", 300);
    if (killed) {
        child = std::make_unique<PassChild>(bench, QStringLiteral("resume"));
        QVERIFY(child->makeLocal(QStringLiteral("docs/keep.txt=k")));
        QVERIFY2(child->run(120000, full), qPrintable(child->output()));
    } else {
        QVERIFY(bench.readyForPasses(QStringLiteral("docs/keep.txt=k")));
    }
    const QString root = killed ? child->root() : bench.root();
    const QString landingBase = joinPath(root, QStringLiteral("docs/.tctemp"));
    const QString local = joinPath(root, QStringLiteral("docs/big.bin"));

    const QByteArray first = bigContent('.');
    const QString id = api.addFile(api.idOfPath(QStringLiteral("/docs")), QStringLiteral("big.bin"), first);
    const SyncApiStandIn::Item item = api.item(id);
    // The first download is cut; any other one in that pass is answered
    // with a server error that says nothing of the part.
    const auto asked = std::make_shared<std::atomic<int>>(0);
    api.intercept(
        "GET", QStringLiteral("/file/d/*"),
        [item, killed, asked](const StandInRequest &) {
            if (asked->fetch_add(1) == 0)
                return std::optional<StandInReply>(cutReply(item, killed));
            StandInReply busy = StandInReply::withStatus(200);
            busy.header("X-CODE", "503");
            return std::optional<StandInReply>(busy);
        },
        -1, id);

    if (killed) {
        QVERIFY(child->start(full));
        QTRY_VERIFY_WITH_TIMEOUT(partsBelow(landingBase).value(0) >= kCutAt, 120000);
        child->process().kill();   // SIGKILL
        QVERIFY(child->process().waitForFinished(10000));
    } else {
        QVERIFY(!bench.engine().sync(full, true, true));
    }
    api.clearFailures();
    // At most the empty placeholder a walk makes before a new file comes.
    QVERIFY2(!QFileInfo::exists(local) || QFileInfo(local).size() == 0, "a part is at the file's name");
    // What arrived before the cut (a closed connection may lose what was
    // still on its way).
    const QList<qint64> parts = partsBelow(landingBase);
    QCOMPARE(parts.size(), 1);
    const qint64 partBytes = parts.first();
    QVERIFY2(partBytes > kFileBytes / 2 && partBytes <= kCutAt, qPrintable(QString::number(partBytes)));

    QByteArray expected = first;
    if (between == QLatin1String("new revision")) {
        expected = bigContent('-');
        QVERIFY(api.changeFile(id, expected));
    } else if (between == QLatin1String("damaged part")) {
        QFile part(onlyPartBelow(landingBase));
        QVERIFY(part.open(QIODevice::ReadWrite));
        QVERIFY(part.seek(kCutAt / 2));
        QVERIFY(part.write("damaged") == 7);
    } else if (between == QLatin1String("stale part")) {
        bench.engine().partStaleAfterMs = 0;
    } else if (between == QLatin1String("deleted")) {
        QVERIFY(api.removeItem(id));
    }

    const qsizetype from = api.http().requests().size();
    if (killed) {
        QVERIFY2(child->run(120000, full), qPrintable(child->output()));
        QCOMPARE(child->localTree(), bench.serverTree());
    } else {
        QVERIFY2(SyncBench::converge(bench.engine(), full) >= 0, qPrintable(SyncBench::convergeFailure(bench.engine())));
        QVERIFY2(bench.inSync(), qPrintable(bench.difference()));
    }
    const QList<StandInRequest> retried = downloadsOf(api, id, from);
    QVERIFY2(!QFileInfo::exists(landingBase), "a part was left in the landing folder");

    if (between == QLatin1String("deleted")) {
        QVERIFY(!QFileInfo::exists(local));
        QCOMPARE(retried.size(), 0);
        return;
    }
    QFile landed(local);
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QVERIFY2(landed.readAll() == expected, "the file that landed is not the server's");

    if (between == QLatin1String("nothing")) {
        // The rest only: the revision named, from the part's end.
        QCOMPARE(retried.size(), 1);
        const QStringList segments = retried.first().path.mid(8).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QCOMPARE(segments.value(2), item.revision);
        QCOMPARE(retried.first().header("X-FILE-SEEK-POS").toLongLong(), partBytes);
        QVERIFY2(kFileBytes - partBytes <= kFileBytes * 45 / 100, "more than 45 % of the file asked for again");
    } else if (between == QLatin1String("damaged part")) {
        // The rest, whose whole-file hash failed, then the whole file.
        QCOMPARE(retried.size(), 2);
        QCOMPARE(retried.first().header("X-FILE-SEEK-POS").toLongLong(), partBytes);
        QVERIFY(!retried.last().hasHeader("X-FILE-SEEK-POS"));
    } else {
        QCOMPARE(retried.size(), 1);
        QVERIFY2(!retried.first().hasHeader("X-FILE-SEEK-POS"), "the part of another revision was gone on from");
    }
}

TAVO_TEST_MAIN(TestScenariosResume)
#include "tst_scenarios_resume.moc"
