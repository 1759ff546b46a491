#include "support/testenvironment.h"
#include "sync/emptiedfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The records of files a drive's pull emptied outlive the run that wrote
// them, exactly as written (an inode or a time in nanoseconds beyond what a
// JSON number holds), and a record that could not be kept is refused, so
// that nothing is moved on the server on its strength.
class TestEmptiedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptAcrossARestart();
    void notKeptIsRefused();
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
    QVERIFY2(!QFile::exists(journal), "the journal stays with no record in it");
    EmptiedFiles last;
    last.keepIn(journal);
    QVERIFY(!last.any());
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

TAVO_TEST_MAIN(TestEmptiedFiles)
#include "tst_emptiedfiles.moc"
