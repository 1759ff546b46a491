/*
 * Checks platform::listFolder and platform::lookAtEntry against one fixed folder that holds a
 * file, an empty file, a folder, links to a file, a folder, nothing and a pipe, the pipe itself
 * and a name outside ASCII. Each row lists the folder at both levels of detail and compares one
 * entry's flags and size, then compares a single look at the same path. The last case covers
 * missing paths, a file used as a folder, and a folder whose names can be read but not searched.
 */
#include "platform/folderlisting.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

// One look per entry: what the listing reports of each kind of entry, in
// both levels of detail, against a fresh look at the same entry.
class TestFolderListing : public QObject
{
    Q_OBJECT
private:
    // True only when the whole content was written.
    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // The pointer goes into entries, so it is valid only while that vector is unchanged; it is
    // null when no entry has the name.
    static const platform::FolderEntry *find(const std::vector<platform::FolderEntry> &entries, const QString &name)
    {
        const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                     [&name](const platform::FolderEntry &entry) { return entry.name == name; });
        return it == entries.cend() ? nullptr : &*it;
    }

    // Set once in initTestCase and shared by every row.
    QString folder;

private Q_SLOTS:
    void initTestCase();
    void kinds_data();
    void kinds();
    void goneAndUnreadable();
};

// Makes exactly nine top-level entries, the count kinds checks. goneAndUnreadable adds a tenth,
// locked, and it runs after the kinds rows because slots run in declared order.
void TestFolderListing::initTestCase()
{
    folder = TestEnvironment::instance()->makeFolder(QStringLiteral("listing"));
    QVERIFY(writeFile(folder + "/file.txt", "twelve bytes"));
    QVERIFY(writeFile(folder + "/empty", QByteArray()));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
    QVERIFY(writeFile(folder + "/sub/inner", "x"));
    QCOMPARE(::symlink("file.txt", QFile::encodeName(folder + "/to-file").constData()), 0);
    QCOMPARE(::symlink("sub", QFile::encodeName(folder + "/to-sub").constData()), 0);
    QCOMPARE(::symlink("missing", QFile::encodeName(folder + "/dangling").constData()), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
    QCOMPARE(::symlink("pipe", QFile::encodeName(folder + "/to-pipe").constData()), 0);
    QVERIFY(writeFile(folder + QString::fromUtf8("/명세 ü.txt"), "abc"));
    // A known time, so that the listed milliseconds can be checked.
    const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    // 1700000000 s plus 123456789 ns truncates to 1700000000123 ms, the value checked for file.txt
    // and for the link to it.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(folder + "/file.txt").constData(), times, 0), 0);
}

void TestFolderListing::kinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<qint64>("size");       // -1: not checked (a folder's own size)
    QTest::addColumn<bool>("examined");     // with sizes asked for
    QTest::addColumn<bool>("isSpecial");

    QTest::newRow("plain file") << "file.txt" << false << false << qint64(12) << true << false;
    QTest::newRow("empty file") << "empty" << false << false << qint64(0) << true << false;
    // A real folder comes back unexamined even with sizes, while the link to it in the next row is
    // examined.
    QTest::newRow("folder") << "sub" << true << false << qint64(-1) << false << false;
    QTest::newRow("link to a file: the target's size") << "to-file" << false << true << qint64(12) << true << false;
    QTest::newRow("link to a folder counts as a folder") << "to-sub" << true << true << qint64(-1) << true << false;
    QTest::newRow("dangling link: no folder, nothing examined") << "dangling" << false << true << qint64(0) << false << false;
    QTest::newRow("pipe: neither folder nor link") << "pipe" << false << false << qint64(0) << true << true;
    QTest::newRow("link to a pipe: special through its target") << "to-pipe" << false << true << qint64(0) << true
                                                                << true;
    QTest::newRow("name outside ASCII") << QString::fromUtf8("명세 ü.txt") << false << false << qint64(3) << true << false;
}

void TestFolderListing::kinds()
{
    QFETCH(QString, name);
    QFETCH(bool, isDirectory);
    QFETCH(bool, isLink);
    QFETCH(qint64, size);
    QFETCH(bool, examined);
    QFETCH(bool, isSpecial);

    // Flags are checked at both levels, but examined and size only when sizes are asked for.
    for (const auto detail : {platform::ListingDetail::Kinds, platform::ListingDetail::Sizes}) {
        std::vector<platform::FolderEntry> entries;
        int error = -1;
        QVERIFY(platform::listFolder(folder, detail, entries, &error));
        QCOMPARE(entries.size(), size_t(9));
        // The listing never reports the folder itself or its parent.
        QVERIFY(!find(entries, QStringLiteral(".")) && !find(entries, QStringLiteral("..")));
        const platform::FolderEntry *entry = find(entries, name);
        QVERIFY2(entry, qPrintable(name));
        QVERIFY(entry->exists);
        QCOMPARE(entry->isDirectory, isDirectory);
        QCOMPARE(entry->isLink, isLink);
        QCOMPARE(entry->isSpecial, isSpecial);
        if (detail == platform::ListingDetail::Sizes) {
            QCOMPARE(entry->examined, examined);
            if (size >= 0)
                QCOMPARE(entry->size, size);
        }
    }

    // A fresh look agrees, and always examines what it can.
    const platform::FolderEntry look = platform::lookAtEntry(folder + QLatin1Char('/') + name);
    QVERIFY(look.exists);
    // A single look leaves the name empty.
    QVERIFY(look.name.isEmpty());
    QCOMPARE(look.isDirectory, isDirectory);
    QCOMPARE(look.isLink, isLink);
    QCOMPARE(look.isSpecial, isSpecial);
    // The look examines every entry except the dangling link, including the real folder that the
    // listing left unexamined.
    QCOMPARE(look.examined, name != QLatin1String("dangling"));
    if (size >= 0)
        QCOMPARE(look.size, size);
    if (name == QLatin1String("file.txt") || name == QLatin1String("to-file"))
        QCOMPARE(look.modifiedMs, Q_INT64_C(1700000000123));
}

void TestFolderListing::goneAndUnreadable()
{
    // Gone: as missing, also through a file taken for a folder.
    QVERIFY(!platform::lookAtEntry(folder + "/nothing").exists);
    // A path that goes on through a file counts as missing, not as an error.
    QVERIFY(!platform::lookAtEntry(folder + "/file.txt/below").exists);
    QVERIFY(!platform::lookAtEntry(QString()).exists);

    std::vector<platform::FolderEntry> entries;
    int error = 0;
    // A failed listing sets the error and adds no entries.
    QVERIFY(!platform::listFolder(folder + "/nothing", platform::ListingDetail::Sizes, entries, &error));
    QCOMPARE(error, ENOENT);
    QVERIFY(entries.empty());
    QVERIFY(!platform::listFolder(folder + "/file.txt", platform::ListingDetail::Kinds, entries, &error));
    QCOMPARE(error, ENOTDIR);

    // The superuser can search the folder anyway, so the locked case would not hold.
    if (::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");
    // A folder that cannot be searched: its entries are there, unexamined.
    const QString locked = folder + "/locked";
    QVERIFY(QDir(folder).mkdir(QStringLiteral("locked")));
    QVERIFY(writeFile(locked + "/f", "abc"));
    // Mode 0400 lets the names be read but gives no search bit, so no entry under it can be
    // examined.
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0400), 0);
    const platform::FolderEntry look = platform::lookAtEntry(locked + "/f");
    entries.clear();
    const bool listed = platform::listFolder(locked, platform::ListingDetail::Sizes, entries, &error);
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    QVERIFY(look.exists);
    QVERIFY(!look.examined);
    QVERIFY(listed);
    QCOMPARE(entries.size(), size_t(1));
    QVERIFY(entries.front().exists);
    QVERIFY(!entries.front().examined);
    // An unexamined entry reports size 0.
    QCOMPARE(entries.front().size, qint64(0));
}

TAVO_TEST_MAIN(TestFolderListing)
#include "tst_folderlisting.moc"
