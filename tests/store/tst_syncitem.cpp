/*
 * These data-driven tests cover SyncItem and its free helpers: the default record, building an
 * item from a server's QVariantMap, reading the modified time, turning a server listing into a
 * multi-hash by name, and the ignored-name rule. Each *_data method adds rows, and its partner
 * method reads them with QFETCH. fromServer adds the same hash, parent, share and revision fields
 * to every row, so each row checks only what it varies.
 */
#include "common/utility.h"
#include "store/syncitem.h"
#include "support/testenvironment.h"

class TestSyncItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newRecordIsUnset();
    void fromServer_data();
    void fromServer();
    void mapConstructorKeepsFullPath();
    void modifiedTime_data();
    void modifiedTime();
    void listingKeepsDuplicatesAndDropsIdless();
    void listingRefusesEscapingNames_data();
    void listingRefusesEscapingNames();
    void ignoredNames_data();
    void ignoredNames();
};

void TestSyncItem::newRecordIsUnset()
{
    const SyncItem item;
    // A new record's status of 7 is also what every server row expects, except a disabled one.
    QCOMPARE(item.status, 7);
    QCOMPARE(statusLetter(item.status), 'X');
    QVERIFY(!item.isFolder);
    QCOMPARE(item.size, 0);
    QCOMPARE(item.shared, 0);
    QVERIFY(item.modified.isNull());
    QVERIFY(item.name.isEmpty() && item.id.isEmpty() && item.fullPath.isEmpty());
}

void TestSyncItem::fromServer_data()
{
    QTest::addColumn<QVariantMap>("server");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("shared");
    QTest::addColumn<int>("status");

    // This map is the base for every row. The size arrives as a string and is parsed, so "1234"
    // becomes 1234. A file's name becomes name + "." + extension, so this map gives "report.pdf".
    const QVariantMap file{{"name", "report"}, {"extension", "pdf"}, {"id", "7"}, {"bytes", "1234"}};
    QVariantMap folder = file;
    folder["isDir"] = true;
    QVariantMap noExtension = file;
    noExtension["extension"] = "";
    QTest::newRow("file gets its extension") << file << "report.pdf" << false << qint64(1234) << 0 << 7;
    QTest::newRow("folder keeps its name") << folder << "report" << true << qint64(1234) << 0 << 7;
    QTest::newRow("empty extension adds no dot") << noExtension << "report" << false << qint64(1234) << 0 << 7;

    QVariantMap big = file;
    // "8589934592" is 2^33, too large for 32 bits, so the size must be parsed as 64-bit.
    big["bytes"] = "8589934592";
    QTest::newRow("64-bit size") << big << "report.pdf" << false << qint64(8589934592LL) << 0 << 7;
    QVariantMap badSize = file;
    // A size that is not a number gives 0; the item is still built.
    badSize["bytes"] = "12kB";
    QTest::newRow("size not a number") << badSize << "report.pdf" << false << qint64(0) << 0 << 7;

    // shareRootYn is set only when a valid value is passed, so one row can leave it out. Expected
    // kinds: no root or "N" gives 0; a root of "y"/"Y" with shareyn "t"/"T" gives 2, with "F"
    // gives 1, and with "Y" gives 0. Both flags are compared without case.
    auto shares = [&](const QVariant &root, const QString &yn) {
        QVariantMap m = file;
        if (root.isValid())
            m["shareRootYn"] = root;
        m["shareyn"] = yn;
        return m;
    };
    QTest::newRow("share flag without root") << shares(QVariant(), "T") << "report.pdf" << false << qint64(1234) << 0 << 7;
    QTest::newRow("share flag with root N") << shares("N", "T") << "report.pdf" << false << qint64(1234) << 0 << 7;
    QTest::newRow("lower-case root y") << shares("y", "T") << "report.pdf" << false << qint64(1234) << 2 << 7;
    QTest::newRow("lower-case t") << shares("Y", "t") << "report.pdf" << false << qint64(1234) << 2 << 7;
    QTest::newRow("F is kind 1") << shares("Y", "F") << "report.pdf" << false << qint64(1234) << 1 << 7;
    QTest::newRow("Y is no kind") << shares("Y", "Y") << "report.pdf" << false << qint64(1234) << 0 << 7;

    QVariantMap disabled = file;
    disabled["disable"] = true;
    // disable set to true changes the status from 7 to 5; false leaves it at 7.
    QTest::newRow("disabled") << disabled << "report.pdf" << false << qint64(1234) << 0 << 5;
    QVariantMap enabled = file;
    enabled["disable"] = false;
    QTest::newRow("disable false") << enabled << "report.pdf" << false << qint64(1234) << 0 << 7;
}

void TestSyncItem::fromServer()
{
    QFETCH(QVariantMap, server);
    QFETCH(QString, name);
    QFETCH(bool, isFolder);
    QFETCH(qint64, size);
    QFETCH(int, shared);
    QFETCH(int, status);
    // The same fields are added to every row. fullPath stays empty because this constructor is
    // given no path.
    server["hash"] = "ABC";
    server["parentId"] = "1";
    server["shareid"] = "s9";
    server["revision"] = "r3";

    const SyncItem item(server);
    QCOMPARE(item.name, name);
    QCOMPARE(item.isFolder, isFolder);
    QCOMPARE(item.size, size);
    QCOMPARE(item.shared, shared);
    QCOMPARE(item.status, status);
    QCOMPARE(item.id, QString("7"));
    QCOMPARE(item.hash, QString("ABC"));
    QCOMPARE(item.parentId, QString("1"));
    QCOMPARE(item.shareId, QString("s9"));
    QCOMPARE(item.revisionId, QString("r3"));
    QVERIFY(item.fullPath.isEmpty());
}

void TestSyncItem::mapConstructorKeepsFullPath()
{
    // The second argument becomes fullPath as given; it is not built from the name.
    const SyncItem item(QVariantMap{{"name", "a"}, {"extension", "txt"}, {"id", "5"}}, "/docs/a.txt");
    QCOMPARE(item.fullPath, QString("/docs/a.txt"));
    QCOMPARE(item.name, QString("a.txt"));

    SyncItem reused(QVariantMap{{"name", "a"}, {"id", "5"}}, "/keep");
    // fromServer on an existing item replaces the name and id from the new map but keeps fullPath.
    reused.fromServer(QVariantMap{{"name", "b"}, {"id", "6"}});
    QCOMPARE(reused.fullPath, QString("/keep"));
    QCOMPARE(reused.name, QString("b"));
}

void TestSyncItem::modifiedTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // Only exactly fourteen digits in the order year, month, day, hour, minute, second give a
    // time, read as local time. Dashes, hour 24, thirteen digits or an empty string leave modified
    // null.
    QTest::newRow("fourteen digits, local")
        << "20240131235958" << QDateTime(QDate(2024, 1, 31), QTime(23, 59, 58), Qt::LocalTime);
    QTest::newRow("with dashes") << "2024-01-31 23:59" << QDateTime();
    QTest::newRow("hour 24") << "20240131245958" << QDateTime();
    QTest::newRow("too short") << "2024013123595" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestSyncItem::modifiedTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const SyncItem item(QVariantMap{{"name", "a"}, {"id", "1"}, {"modified", text}});
    // Null-ness is compared first. Only rows that are valid then compare the value and check that
    // the time spec stays local.
    QCOMPARE(item.modified.isNull(), expected.isNull());
    if (!expected.isNull()) {
        QCOMPARE(item.modified, expected);
        QCOMPARE(item.modified.timeSpec(), Qt::LocalTime);
    }
}

// Of the five entries, the two named "a.txt" are both kept under one key, and the entries with an
// empty or missing id are dropped, leaving three. fullPath joins parent and name with one slash,
// so under "/" the folder becomes "/sub", not "//sub".
void TestSyncItem::listingKeepsDuplicatesAndDropsIdless()
{
    const QVariantList list{
        QVariantMap{{"name", "a"}, {"extension", "txt"}, {"id", "1"}},
        QVariantMap{{"name", "a"}, {"extension", "txt"}, {"id", "2"}},
        QVariantMap{{"name", "noid"}, {"id", ""}},
        QVariantMap{{"name", "missing"}},
        QVariantMap{{"name", "sub"}, {"isDir", true}, {"id", "3"}},
    };
    QMultiHash<QString, SyncItem> out;
    itemsFromServerList(list, out, "/docs");

    QCOMPARE(out.size(), 3);
    const QList<SyncItem> twins = out.values("a.txt");
    QCOMPARE(twins.size(), 2);
    // The ids are sorted because the test does not rely on the order of values under one
    // QMultiHash key.
    QStringList ids{twins.at(0).id, twins.at(1).id};
    ids.sort();
    QCOMPARE(ids, QStringList({"1", "2"}));
    QCOMPARE(twins.at(0).fullPath, QString("/docs/a.txt"));
    QCOMPARE(out.value("sub").fullPath, QString("/docs/sub"));

    QMultiHash<QString, SyncItem> atRoot;
    itemsFromServerList(list.mid(4), atRoot, "/");
    QCOMPARE(atRoot.value("sub").fullPath, QString("/sub"));
}

// Each row is a name that could step outside the parent folder or is empty: ".", "..", a slash, a
// backslash or a NUL inside, or an extension carrying a path. The id "9" is always present, so it
// is the name rule that drops these entries.
void TestSyncItem::listingRefusesEscapingNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("isDir");
    QTest::newRow("parent") << ".." << "" << true;
    QTest::newRow("self") << "." << "" << true;
    QTest::newRow("climbs out") << "../x" << "" << false;
    QTest::newRow("slash inside") << "a/b" << "" << false;
    QTest::newRow("backslash inside") << "a\\b" << "" << false;
    QTest::newRow("extension climbs out") << "a" << "/../../x" << false;
    QTest::newRow("NUL inside") << QString("a") + QChar(0) + "b" << "" << false;
    QTest::newRow("empty") << "" << "" << true;
}

void TestSyncItem::listingRefusesEscapingNames()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(bool, isDir);
    const QVariantMap entry{{"name", name}, {"extension", extension}, {"isDir", isDir}, {"id", "9"}};
    QMultiHash<QString, SyncItem> out;
    itemsFromServerList(QVariantList{entry}, out, "/docs");
    // The failure message shows the fullPath that would have been built if an entry got through.
    QVERIFY2(out.isEmpty(), qPrintable(out.isEmpty() ? QString() : out.begin()->fullPath));
    // The constructor on its own must also leave such a name empty.
    QVERIFY(SyncItem(entry).name.isEmpty());
}

// Thumbs.db, desktop.ini and .tctemp are ignored in any case, for files and folders alike. "Icon"
// is ignored only with a trailing CR. Names starting with "~" or ".~" are ignored only for files,
// and ".~" itself is not. A name with a colon, or an empty name, is always ignored.
void TestSyncItem::ignoredNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("Thumbs.db mixed case") << "tHUMBS.DB" << false << true;
    QTest::newRow("Thumbs.db as folder") << "Thumbs.db" << true << true;
    QTest::newRow("desktop.ini") << "desktop.ini" << false << true;
    QTest::newRow(".tctemp") << ".TCTEMP" << true << true;
    QTest::newRow("Icon with CR") << "Icon\r" << false << true;
    QTest::newRow("Icon without CR") << "Icon" << false << false;
    QTest::newRow("file starting with ~") << "~lock.doc" << false << true;
    QTest::newRow("folder starting with ~") << "~stuff" << true << false;
    QTest::newRow("file starting with .~") << ".~x" << false << true;
    QTest::newRow("file that is .~") << ".~" << false << false;
    QTest::newRow("folder starting with .~") << ".~x" << true << false;
    QTest::newRow("colon") << "a:b" << false << true;
    QTest::newRow("empty") << "" << false << true;
    QTest::newRow("plain") << "notes.txt" << false << false;
}

void TestSyncItem::ignoredNames()
{
    QFETCH(QString, name);
    QFETCH(bool, isFolder);
    QFETCH(bool, ignored);
    QCOMPARE(isIgnoredName(name, isFolder), ignored);
}

TAVO_TEST_MAIN(TestSyncItem)
#include "tst_syncitem.moc"
