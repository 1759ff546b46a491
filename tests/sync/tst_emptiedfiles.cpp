#include "support/testenvironment.h"
#include "sync/emptiedfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The records of files a drive's pull emptied outlive the run that wrote
// them, exactly as written (an inode or a time in nanoseconds beyond what a
// JSON number holds), and a record that could not be kept is refused, so
// that nothing is moved on the server on its strength. A journal removed or
// damaged says it cannot speak for what is owed, until a pass met every row.
class TestEmptiedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptAcrossARestart();
    void notKeptIsRefused();
    void aJournalThatCannotSpeak_data();
    void aJournalThatCannotSpeak();
};

namespace {

EmptiedFiles::Emptied emptiedAt(const QString &id, const QString &fullPath)
{
    EmptiedFiles::Emptied emptied;
    emptied.id = id;
    emptied.fullPath = fullPath;
    LocalState &found = emptied.found;
    found.path = QStringLiteral("/sync") + fullPath;
    found.exists = true;
    found.modified = QDateTime::fromMSecsSinceEpoch(1765843200123);
    found.changedNs = 1765843200123456789;
    found.inode = 0xfedcba9876543211ULL;
    found.device = 0x10302;
    found.hash = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    return emptied;
}

} // namespace

void TestEmptiedFiles::keptAcrossARestart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath(QStringLiteral("emptied.json"));
    {
        EmptiedFiles records;
        records.keepIn(journal);
        QVERIFY(!records.any());
        QVERIFY2(!records.speaks(), "no journal yet, and it speaks for all there is");
        // As the first pass that met every row leaves it.
        records.everyRowMet();
        QVERIFY(records.record(emptiedAt(QStringLiteral("f1"), QStringLiteral("/NAS/dst/a.txt"))));
        QVERIFY(records.record(emptiedAt(QStringLiteral("f2"), QStringLiteral("/NAS/dst/b.txt"))));
    }
    EmptiedFiles next;
    next.keepIn(journal);
    const EmptiedFiles::Emptied *a = next.at(QStringLiteral("/nas/DST/a.txt"));
    QVERIFY2(a, "the record is not found by its path in another letter case");
    QCOMPARE(a->id, QStringLiteral("f1"));
    const EmptiedFiles::Emptied expected = emptiedAt(QStringLiteral("f1"), QStringLiteral("/NAS/dst/a.txt"));
    QVERIFY2(a->found.sameAs(expected.found), "the file as found did not come back as written");
    QCOMPARE(a->found.path, expected.found.path);
    QCOMPARE(a->found.hash, expected.found.hash);

    next.forget(QStringLiteral("f1"));
    QVERIFY(!next.of(QStringLiteral("f1")));
    next.forget(QStringLiteral("f2"));
    // Kept with none: a journal missing later is one that was lost.
    QVERIFY2(QFile::exists(journal), "the journal went with its last record");
    EmptiedFiles last;
    last.keepIn(journal);
    QVERIFY(!last.any());
    QVERIFY2(last.speaks(), "a journal with no record in it does not speak");
}

void TestEmptiedFiles::notKeptIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmptiedFiles records;
    records.keepIn(dir.filePath(QStringLiteral("gone/emptied.json")));
    QVERIFY(!records.record(emptiedAt(QStringLiteral("f1"), QStringLiteral("/NAS/a.txt"))));
    QVERIFY2(!records.of(QStringLiteral("f1")), "a record that was not kept is held in memory");
}

void TestEmptiedFiles::aJournalThatCannotSpeak_data()
{
    // done: what happens to a journal holding one record before the next
    // run reads it.
    QTest::addColumn<QString>("done");
    QTest::newRow("as written (control)") << "as written";
    QTest::newRow("removed") << "removed";
    QTest::newRow("cut in half") << "cut in half";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("a list, not the records") << "a list";
    QTest::newRow("not to be opened") << "a folder";
}

// A journal that cannot be read says so: its records are no evidence that
// nothing else is owed. What is recorded while it cannot speak outlives a
// restart, and so does its saying so, until every row was met.
void TestEmptiedFiles::aJournalThatCannotSpeak()
{
    QFETCH(QString, done);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString journal = dir.filePath(QStringLiteral("emptied.json"));
    {
        EmptiedFiles records;
        records.keepIn(journal);
        records.everyRowMet();
        QVERIFY(records.record(emptiedAt(QStringLiteral("f1"), QStringLiteral("/NAS/dst/a.txt"))));
    }
    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();
    const auto rewrite = [&journal](const QByteArray &bytes) {
        QFile damaged(journal);
        return damaged.open(QIODevice::WriteOnly | QIODevice::Truncate) && damaged.write(bytes) == bytes.size();
    };
    if (done == QLatin1String("removed"))
        QVERIFY(QFile::remove(journal));
    else if (done == QLatin1String("cut in half"))
        QVERIFY(rewrite(written.left(written.size() / 2)));
    else if (done == QLatin1String("garbage"))
        QVERIFY(rewrite(QByteArray::fromHex("7f0013") + " not the journal"));
    else if (done == QLatin1String("a list"))
        QVERIFY(rewrite("[{\"id\":\"f1\"}]"));
    else if (done == QLatin1String("a folder"))
        QVERIFY(QFile::remove(journal) && QDir().mkdir(journal));
    const bool speaks = done == QLatin1String("as written");

    EmptiedFiles next;
    next.keepIn(journal);
    QCOMPARE(next.speaks(), speaks);
    QCOMPARE(next.of(QStringLiteral("f1")) != nullptr, speaks);
    if (speaks || done == QLatin1String("a folder"))
        return;
    QVERIFY(next.record(emptiedAt(QStringLiteral("f2"), QStringLiteral("/NAS/dst/b.txt"))));

    EmptiedFiles restarted;
    restarted.keepIn(journal);
    QVERIFY2(restarted.of(QStringLiteral("f2")), "a record made while the journal could not speak went");
    QVERIFY2(!restarted.speaks(), "a restart took the journal rewritten for all there is");
    restarted.everyRowMet();
    EmptiedFiles settled;
    settled.keepIn(journal);
    QVERIFY2(settled.speaks(), "every row met, the journal still does not speak");
    QVERIFY(settled.of(QStringLiteral("f2")));
}

TAVO_TEST_MAIN(TestEmptiedFiles)
#include "tst_emptiedfiles.moc"
