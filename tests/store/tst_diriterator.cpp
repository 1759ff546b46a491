/*
 * Checks DirIterator, a forward walk over the entries of one folder, against QDirIterator and QDir
 * listings. The walk helper loops hasNext then next and, after each step, checks that fileName,
 * filePath and fileInfo agree with the path next returned. Cases cover paths with nothing to list,
 * listing order with hidden entries and links, the root folder, and calls after the end or after
 * close.
 */
#include "store/diriterator.h"
#include "support/testenvironment.h"

#include <QDirIterator>

class TestDirIterator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyWalks_data();
    void emptyWalks();
    void yieldsEveryEntryInListingOrder();
    void rootYieldsEveryEntry();
    void nextAfterTheEnd();
};

namespace {

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Returns the names in walk order and, when paths is given, also the full paths. After a name
// whose accessors disagree it appends '<mismatch>', so any disagreement fails the list comparison.
QStringList walk(const QString &path, QStringList *paths = nullptr)
{
    QStringList names;
    DirIterator it(path);
    while (it.hasNext()) {
        const QString returned = it.next();
        if (paths)
            paths->append(returned);
        names.append(it.fileName());
        if (it.filePath() != returned || it.fileInfo().filePath() != returned)
            names.append("<mismatch>");
    }
    return names;
}

} // namespace

void TestDirIterator::emptyWalks_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("empty folder") << "empty";
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("a file") << "file";
    QTest::newRow("empty path") << "";
}

// Each row must give an iterator with nothing to yield: an empty folder, a missing folder, a
// regular file or an empty path. next() on it returns an empty string.
void TestDirIterator::emptyWalks()
{
    QFETCH(QString, what);
    const QString folder = TestEnvironment::instance()->makeFolder("emptywalks");
    QVERIFY(QDir(folder).mkdir("empty"));
    QVERIFY(touch(folder + "/file"));
    DirIterator it(what.isEmpty() ? QString() : folder + "/" + what);
    QVERIFY(!it.hasNext());
    QVERIFY(it.next().isEmpty());
}

// The folder holds two files made out of name order, a hidden file, a subfolder and a dangling
// link, five entries in all. The reference QDirIterator fixes the expected order.
void TestDirIterator::yieldsEveryEntryInListingOrder()
{
    const QString folder = TestEnvironment::instance()->makeFolder("order");
    QVERIFY(touch(folder + "/b"));
    QVERIFY(touch(folder + "/a"));
    QVERIFY(touch(folder + "/.hidden"));
    QVERIFY(QDir(folder).mkdir("sub"));
    QVERIFY(QFile::link(folder + "/nowhere", folder + "/dangling"));

    QStringList listed;
    // Hidden and System bring in '.hidden' and the dangling link, and NoDotAndDotDot drops '.' and
    // '..', which gives the count of 5 checked below.
    QDirIterator reference(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (reference.hasNext()) {
        reference.next();
        listed.append(reference.fileName());
    }
    QStringList paths;
    const QStringList names = walk(folder, &paths);
    QCOMPARE(names, listed);
    QCOMPARE(names.size(), 5);
    QVERIFY(!names.contains(".") && !names.contains(".."));
    QCOMPARE(paths.first(), folder + "/" + names.first());

    // A trailing slash on the folder must not change the returned paths, so there is no doubled
    // separator.
    QStringList fromSlashEnded;
    walk(folder + "/", &fromSlashEnded);
    QCOMPARE(fromSlashEnded, paths);
}

void TestDirIterator::rootYieldsEveryEntry()
{
    // Order is not compared for the root, so both lists are sorted. The first path must start with
    // a single '/', because joining '/' and a name must not double the slash.
    QStringList listed = QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList names = walk("/");
    listed.sort();
    names.sort();
    QCOMPARE(names, listed);

    QStringList paths;
    walk("/", &paths);
    QVERIFY(!paths.isEmpty());
    QVERIFY2(paths.first().startsWith('/') && !paths.first().startsWith("//"), qPrintable(paths.first()));
}

// After the last entry, next() returns the last path again and fileName keeps its value. close()
// may be called twice, and it ends hasNext even when no entry was read.
void TestDirIterator::nextAfterTheEnd()
{
    const QString folder = TestEnvironment::instance()->makeFolder("end");
    QVERIFY(touch(folder + "/only"));
    DirIterator it(folder);
    QVERIFY(it.hasNext());
    QCOMPARE(it.next(), folder + "/only");
    QVERIFY(!it.hasNext());
    QCOMPARE(it.next(), folder + "/only");
    QCOMPARE(it.fileName(), QString("only"));
    it.close();
    it.close();
    QVERIFY(!it.hasNext());

    DirIterator closedEarly(folder);
    closedEarly.close();
    QVERIFY(!closedEarly.hasNext());
}

TAVO_TEST_MAIN(TestDirIterator)
#include "tst_diriterator.moc"
