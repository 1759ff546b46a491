#include "common/utility.h"
#include "support/syncbench.h"
#include "support/testenvironment.h"
#include "sync/syncmanager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// Whole passes over names that conflict handling must give a copy: a name
// whose conflict name would not fit on disk, and letter-case twins, whose
// conflict names must not form a new letter-case group. Every pass ends
// with code 0 and the passes settle.
class TestScenariosNames : public QObject
{
    Q_OBJECT

private:
    // 83 different Hangul syllables: 249 bytes on disk, 253 with ".txt".
    static QString longHangulBase()
    {
        QString base;
        for (int i = 0; i < 83; ++i)
            base.append(QChar(0xAC00 + i * 7));
        return base;
    }

    // The files of a folder and their contents, "name=content", sorted.
    static QStringList localFiles(const QString &folder)
    {
        QStringList files;
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString &name : names) {
            QFile file(QDir(folder).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                files.append(name + QLatin1Char('=') + QString::fromUtf8(file.readAll()));
        }
        files.sort();
        return files;
    }

    static QStringList serverFiles(SyncBench &bench)
    {
        QStringList files;
        for (const SyncApiStandIn::Item &item : bench.api().children(bench.api().rootId())) {
            if (!item.isDir)
                files.append(item.name + QLatin1Char('=') + QString::fromUtf8(item.content));
        }
        files.sort();
        return files;
    }

    // Runs passes until one changes nothing; every pass's code, in order.
    // Fails the test when the passes do not settle.
    static QList<int> passUntilSettled(SyncManager &engine, bool full, int maxPasses = 8)
    {
        QList<int> codes;
        for (int pass = 0; pass < maxPasses; ++pass) {
            QSignalSpy modified(&engine, &SyncManager::modified);
            const bool ok = engine.sync(full, true, true);
            codes.append(engine.result.code);
            if (ok && modified.isEmpty())
                break;
        }
        return codes;
    }

    static bool allZero(const QList<int> &codes)
    {
        return std::all_of(codes.cbegin(), codes.cend(), [](int code) { return code == 0; });
    }

    static QString codesText(const QList<int> &codes)
    {
        QStringList texts;
        for (int code : codes)
            texts.append(QString::number(code));
        return texts.join(QLatin1Char(','));
    }

private Q_SLOTS:
    void conflictOfAnOverlongName_data();
    void conflictOfAnOverlongName();
    void lettercaseTwinsSettle_data();
    void lettercaseTwinsSettle();
};

void TestScenariosNames::conflictOfAnOverlongName_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("history replay") << false;
    QTest::newRow("full walks") << true;
}

// A synced file whose name nearly fills the 255 bytes a name may take,
// changed on both sides: its local copy is kept under a conflict name that
// fits, the server's version comes down, and a new local file in the same
// folder is sent in the same passes.
void TestScenariosNames::conflictOfAnOverlongName()
{
    QFETCH(bool, full);
    const QString base = longHangulBase();
    const QString name = base + QStringLiteral(".txt");
    QCOMPARE(QFile::encodeName(name).size(), 253);

    SyncBench bench;
    QVERIFY(bench.makeBoth(name + QStringLiteral("=base")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY(bench.makeLocal(name + QStringLiteral("=mine")));
    QVERIFY(bench.makeLocal(QStringLiteral("new.txt=new")));
    QVERIFY(bench.api().changeFile(bench.api().idOfPath(QLatin1Char('/') + name), "theirs"));

    const QList<int> codes = passUntilSettled(engine, full);
    QVERIFY2(allZero(codes), qPrintable(QStringLiteral("pass codes %1: %2").arg(codesText(codes), engine.result.message)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));

    const QStringList local = localFiles(bench.root());
    QCOMPARE(local.size(), 3);
    QVERIFY2(local.contains(name + QStringLiteral("=theirs")), qPrintable(local.join(QLatin1Char('\n'))));
    QVERIFY2(local.contains(QStringLiteral("new.txt=new")), qPrintable(local.join(QLatin1Char('\n'))));
    QString copy;
    for (const QString &file : local) {
        if (file.endsWith(QLatin1String("=mine")))
            copy = file.section(QLatin1Char('='), 0, 0);
    }
    QVERIFY2(!copy.isEmpty(), qPrintable(local.join(QLatin1Char('\n'))));
    QVERIFY2(QFile::encodeName(copy).size() <= 255, qPrintable(copy));
    QVERIFY2(copy.endsWith(QLatin1String(").txt")), qPrintable(copy));
    const QString kept = copy.left(copy.indexOf(QLatin1Char('(')));
    QVERIFY2(!kept.isEmpty() && base.startsWith(kept), qPrintable(copy));
    QCOMPARE(serverFiles(bench), local);
}

void TestScenariosNames::lettercaseTwinsSettle_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("history replay") << false;
    QTest::newRow("full walks") << true;
}

// Three local twins of a synced file, all made before one pass: the synced
// one keeps its name, the others are kept under conflict names that fall
// into no other letter-case group, so no later pass renames them again.
void TestScenariosNames::lettercaseTwinsSettle()
{
    QFETCH(bool, full);
    SyncBench bench;
    QVERIFY(bench.makeBoth(QStringLiteral("Report.txt=synced")));
    QVERIFY(bench.initEngine());
    SyncManager &engine = bench.engine();
    engine.historyCatchUpWaitMs = 0;
    QVERIFY(bench.makeLocal(QStringLiteral("report.txt=lower; REPORT.txt=upper; rEPORT.txt=mixed")));

    const QList<int> codes = passUntilSettled(engine, full);
    QVERIFY2(allZero(codes), qPrintable(QStringLiteral("pass codes %1: %2").arg(codesText(codes), engine.result.message)));
    QVERIFY2(bench.inSync(), qPrintable(bench.difference()));

    const QStringList local = localFiles(bench.root());
    QVERIFY2(local.size() == 4, qPrintable(local.join(QLatin1Char('\n'))));
    QCOMPARE(serverFiles(bench), local);
    QVERIFY2(local.contains(QStringLiteral("Report.txt=synced")), qPrintable(local.join(QLatin1Char('\n'))));
    QSet<QString> keys;
    QStringList contents;
    for (const QString &file : local) {
        const QString fileName = file.section(QLatin1Char('='), 0, 0);
        contents.append(file.section(QLatin1Char('='), 1));
        // One conflict mark at most: nothing was renamed twice.
        QVERIFY2(fileName.count(QLatin1Char('(')) <= 1, qPrintable(fileName));
        keys.insert(SyncManager::nameKey(fileName));
    }
    QCOMPARE(keys.size(), 4);   // four letter-case groups of one name each
    contents.sort();
    QCOMPARE(contents, QStringList({"lower", "mixed", "synced", "upper"}));

    // Settled: later passes change nothing.
    for (int pass = 0; pass < 3; ++pass) {
        QSignalSpy modified(&engine, &SyncManager::modified);
        QVERIFY(engine.sync(full, true, true));
        QCOMPARE(engine.result.code, 0);
        QVERIFY(modified.isEmpty());
    }
    QCOMPARE(localFiles(bench.root()), local);
    QCOMPARE(serverFiles(bench), local);
}

TAVO_TEST_MAIN(TestScenariosNames)
#include "tst_scenarios_names.moc"
