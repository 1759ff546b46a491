#include "platform/confinedfolder.h"
#include "support/filebytes.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every operation of the confined folder, through each kind of way: a link
// that stays inside (relative and absolute) works; a link out, a link whose
// target is a name that is not valid UTF-8 and leads out, and a ".." after a
// name that does not exist all fail, and nothing beside the folder is read,
// made, changed or removed. Each row runs with the kernel's resolution and
// with the walk name by name.
class TestConfinedFolder : public QObject
{
    Q_OBJECT
private:
    // Names, sizes, modes and times of everything under folder.
    static QStringList snapshot(const QString &folder)
    {
        QStringList lines;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat own;
            ::lstat(QFile::encodeName(path).constData(), &own);
            lines << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(path.mid(folder.size()))
                         .arg(qint64(own.st_size))
                         .arg(own.st_mode, 0, 8)
                         // A folder's time moves with any rename in it.
                         .arg(S_ISDIR(own.st_mode) ? 0 : qint64(own.st_mtim.tv_sec))
                         .arg(QString::fromLatin1(readAll(path).toHex().left(40)));
        }
        lines.sort();
        return lines;
    }
    static void link(const QByteArray &target, const QByteArray &at)
    {
        QVERIFY2(::symlink(target.constData(), at.constData()) == 0, at.constData());
    }
    // The same tree of files below each folder: f.txt, sub/inner.txt,
    // ro.txt (read-only).
    static void fill(const QString &folder)
    {
        QVERIFY(QDir().mkpath(folder + "/sub"));
        QVERIFY(writeAll(folder + "/f.txt", "content of " + QFile::encodeName(folder)));
        QVERIFY(writeAll(folder + "/sub/inner.txt", "inner"));
        QVERIFY(writeAll(folder + "/ro.txt", "read only"));
        QVERIFY(QFile::setPermissions(folder + "/ro.txt", QFile::ReadOwner));
    }
    // Runs one operation at way/…; true when the call reported success.
    bool run(const QString &operation, const QByteArray &way);
    // Moves from to to with both folders held beneath, as the engine moves
    // entries: placeOwn (own) or moveAside.
    bool move(const QByteArray &from, const QByteArray &to, bool own);

    QString base;
    QString root;
    QString outside;
    platform::ConfinedFolder folder;

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();
    void operations_data();
    void operations();
    void refusesPathsThatLeaveByText();
    void leadsInside_data();
    void leadsInside();
    void ownerWriteNeverReachesASecondName();
    void renameNeverReplaces_data();
    void renameNeverReplaces();
};

void TestConfinedFolder::initTestCase_data()
{
    QTest::addColumn<bool>("kernel");
    QTest::newRow("kernel resolution") << true;
    QTest::newRow("walk name by name") << false;
}

void TestConfinedFolder::init()
{
    QFETCH_GLOBAL(bool, kernel);
    platform::ConfinedFolder::setKernelResolution(kernel);
    static int round = 0;
    base = TestEnvironment::instance()->makeFolder(QStringLiteral("confined%1").arg(++round));
    root = base + "/sync";
    outside = base + "/outside";
    fill(root + "/in");
    fill(outside);
    QVERIFY(QDir().mkpath(outside + "/deep"));
    const QByteArray r = QFile::encodeName(root);
    const QByteArray o = QFile::encodeName(outside);
    link("in", r + "/inlink");
    link(r + "/in", r + "/absin");
    link("inlink/../in", r + "/twice");
    link("../outside", r + "/out");
    link(o, r + "/absout");
    link(o, r + "/\xff\xfe-out");
    link("\xff\xfe-out", r + "/bad");
    link(r + "/\xff\xfe-out", r + "/absbad");
    link(o + "/deep", r + "/\xff\xfe-deep");
    link("\xff\xfe-deep/..", r + "/badup");
    link("out", r + "/L");
    link("nothere/../L", r + "/K");
    // Inside by its text, but a ".." above the folder on the way.
    link("../sync/in", r + "/climb");
    link("missing", r + "/dangling");
    QVERIFY(folder.open(root));
}

void TestConfinedFolder::cleanup()
{
    folder.close();
    // The read-only files go with the test's folder.
    QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    platform::ConfinedFolder::setKernelResolution(true);
    platform::ConfinedFolder::setNoReplaceRename(true);
    platform::ConfinedFolder::setHardLinks(true);
}

bool TestConfinedFolder::run(const QString &operation, const QByteArray &way)
{
    using Mode = platform::FileAccess::WriteMode;
    const QByteArray at = way + '/';
    if (operation == "read") {
        const int fd = folder.openForReading(at + "f.txt", true);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }
    if (operation == "write new" || operation == "write existing") {
        const bool fresh = operation == "write new";
        const int fd = folder.openForWriting(at + (fresh ? "new.txt" : "f.txt"),
                                             fresh ? Mode::CreateNew : Mode::Truncate);
        const bool ok = fd >= 0 && ::write(fd, "written", 7) == 7;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    if (operation == "make folder")
        return folder.makeFolder(at + "made");
    if (operation == "move aside within")
        return move(at + "f.txt", at + "g.txt", false);
    if (operation == "place own within")
        return move(at + "f.txt", at + "g.txt", true);
    if (operation == "move aside in from outside way")
        return move(at + "f.txt", "in/taken.txt", false);
    if (operation == "place own out into way")
        return move("in/sub/inner.txt", at + "given.txt", true);
    if (operation == "remove file")
        return folder.removeFile(at + "f.txt");
    if (operation == "remove tree")
        return folder.removeTree(at + "sub");
    if (operation == "set time")
        return folder.setModificationTime(at + "f.txt", 1000000000);
    if (operation == "owner write")
        return folder.addOwnerWrite(at + "ro.txt");
    if (operation == "list") {
        std::vector<platform::FolderEntry> entries;
        return folder.list(way, platform::ListingDetail::Sizes, entries) && !entries.empty();
    }
    if (operation == "look")
        return folder.lookAt(at + "f.txt").exists;
    if (operation == "stamp")
        return folder.stampOf(at + "f.txt").exists;
    return false;
}

bool TestConfinedFolder::move(const QByteArray &from, const QByteArray &to, bool own)
{
    QByteArray fromName;
    const platform::HeldFolder fromFolder = folder.holdParent(from, fromName);
    if (!fromFolder.isOpen())
        return false;
    QByteArray toName;
    const platform::HeldFolder toFolder = folder.holdParent(to, toName);
    if (!toFolder.isOpen())
        return false;
    return own ? platform::HeldFolder::placeOwn(fromFolder, fromName, toFolder, toName)
               : platform::HeldFolder::moveAside(fromFolder, fromName, toFolder, toName);
}

void TestConfinedFolder::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("way");
    QTest::addColumn<bool>("works");
    const QStringList operations = {"read", "write new", "write existing", "make folder", "move aside within",
                                    "place own within", "move aside in from outside way",
                                    "place own out into way", "remove file",
                                    "remove tree", "set time", "owner write", "list", "look", "stamp"};
    const QList<QPair<QByteArray, bool>> ways = {
        {"in", true},           {"inlink", true},      {"absin", true},       {"twice", true},
        {"out", false},         {"absout", false},     {"L", false},          {"bad", false},
        {"absbad", false},      {"badup", false},      {"K", false},          {"in/../../outside", false},
        {"climb", false},
    };
    for (const QString &operation : operations) {
        for (const auto &way : ways) {
            QTest::addRow("%s via %s", qPrintable(operation), QString::fromLatin1(way.first.toPercentEncoding("/")).toLatin1().constData())
                << operation << way.first << way.second;
        }
    }
}

void TestConfinedFolder::operations()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, way);
    QFETCH(bool, works);
    const QStringList before = snapshot(outside);
    const bool done = run(operation, way);
    const int error = errno;
    QCOMPARE(snapshot(outside), before);
    QVERIFY2(done == works, qPrintable(QStringLiteral("reported %1, errno %2").arg(done).arg(error)));
    if (!works) {
        // The way that leads out is refused as such; the ".." after a name
        // that is missing fails as missing until that name appears.
        QVERIFY2(error == EXDEV || (way == "K" && error == ENOENT), qPrintable(QString::number(error)));
        if (way == "K") {
            QVERIFY(QDir(root).mkdir("nothere"));
            QVERIFY(!run(operation, way));
            QCOMPARE(errno, EXDEV);
            QCOMPARE(snapshot(outside), before);
        }
    }
}

void TestConfinedFolder::refusesPathsThatLeaveByText()
{
    QCOMPARE(folder.relative(outside + "/f.txt"), QByteArray());
    QCOMPARE(folder.relative(root), QByteArray("."));
    QCOMPARE(folder.relative(root + "/in/./f.txt"), QByteArray("in/f.txt"));
    const QStringList before = snapshot(outside);
    QVERIFY(folder.openForWriting(outside + "/f.txt", platform::FileAccess::WriteMode::Truncate) < 0);
    QVERIFY(!folder.removeFile(outside + "/f.txt"));
    QVERIFY(!folder.removeFile(QByteArray("/") + QFile::encodeName(outside) + "/f.txt"));
    QVERIFY(!move("in/f.txt", "../outside/x", false));
    QVERIFY(!move("in/f.txt", "../outside/x", true));
    QVERIFY(!folder.removeTree(QByteArray("..")));
    QCOMPARE(snapshot(outside), before);
    // Neither move replaces the file at the target.
    QVERIFY(!move("in/f.txt", "in/ro.txt", false));
    QCOMPARE(errno, EEXIST);
    QVERIFY(!move("in/f.txt", "in/ro.txt", true));
    QCOMPARE(errno, EEXIST);
}

void TestConfinedFolder::leadsInside_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("inside");
    QTest::newRow("a file") << QByteArray("in/f.txt") << true;
    QTest::newRow("a name not made yet") << QByteArray("in/new.txt") << true;
    QTest::newRow("names not made yet") << QByteArray("in/new/deeper/n.txt") << true;
    QTest::newRow("through a relative link inside") << QByteArray("inlink/f.txt") << true;
    QTest::newRow("through an absolute link inside") << QByteArray("absin/new.txt") << true;
    QTest::newRow("the folder itself") << QByteArray(".") << true;
    QTest::newRow("through a link out") << QByteArray("out/f.txt") << false;
    QTest::newRow("a link out itself") << QByteArray("absout") << false;
    QTest::newRow("a name not made yet through a link out") << QByteArray("out/new.txt") << false;
    QTest::newRow("through a link that climbs through the folder's name") << QByteArray("climb/f.txt") << false;
    QTest::newRow("a name not made yet through the climbing link") << QByteArray("climb/new.txt") << false;
    QTest::newRow("a '..' after a missing name, in a link") << QByteArray("K/f.txt") << false;
    QTest::newRow("through a dangling link") << QByteArray("dangling/f.txt") << false;
    QTest::newRow("through a non-UTF-8 link out") << QByteArray("bad/f.txt") << false;
}

// The decision the engine takes about a path is the one its calls meet: a
// way the calls refuse is never inside, one they take always is.
void TestConfinedFolder::leadsInside()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, inside);
    QCOMPARE(folder.leadsInside(path), inside);
    if (path.endsWith("f.txt")) {
        const int fd = folder.openForReading(path, true);
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd >= 0, inside);
    }
}

// The mode belongs to the file, not to the name: a file with a second name
// (a hard link outside) never gets the write bit through the folder, and its
// stamp tells the links apart from the file's identity.
void TestConfinedFolder::ownerWriteNeverReachesASecondName()
{
    const QByteArray inside = QFile::encodeName(root + "/in/ro.txt");
    const QByteArray second = QFile::encodeName(outside + "/second-name");
    QVERIFY(::link(inside.constData(), second.constData()) == 0);
    const platform::EntryStamp linked = folder.stampOf(QByteArray("in/ro.txt"));
    QVERIFY(linked.exists && linked.isRegular);
    QCOMPARE(linked.links, quint64(2));
    errno = 0;
    QVERIFY(!folder.addOwnerWrite(QByteArray("in/ro.txt")));
    QCOMPARE(errno, EMLINK);
    struct stat there;
    QVERIFY(::stat(second.constData(), &there) == 0);
    QVERIFY(!(there.st_mode & S_IWUSR));

    // With one name again, the bit is the file's alone.
    QVERIFY(::unlink(second.constData()) == 0);
    QCOMPARE(folder.stampOf(QByteArray("in/ro.txt")).links, quint64(1));
    QCOMPARE(folder.stampOf(QByteArray("in/ro.txt")).inode, linked.inode);
    QVERIFY(folder.addOwnerWrite(QByteArray("in/ro.txt")));
}

void TestConfinedFolder::renameNeverReplaces_data()
{
    QTest::addColumn<bool>("flag");       // the file system has the no-replace rename
    QTest::addColumn<bool>("links");      // and links
    QTest::addColumn<bool>("own");        // placeOwn (an entry of the caller's own), else moveAside
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<bool>("renamed");
    const struct {
        bool flag;
        bool links;
        const char *name;
    } systems[] = {{true, true, ""}, {false, true, ", without the no-replace flag"},
                   {false, false, ", without the no-replace flag and links"}};
    for (const auto &fs : systems) {
        const bool flag = fs.flag;
        const bool links = fs.links;
        for (const bool own : {false, true}) {
            const QByteArray way = QByteArray(own ? "own " : "") + fs.name;
            const char *w = way.constData();
            QTest::addRow("%sfile to a free name", w) << flag << links << own << QByteArray("in/f.txt")
                                                      << QByteArray("in/g.txt") << true;
            QTest::addRow("%sfile onto a file", w) << flag << links << own << QByteArray("in/f.txt")
                                                   << QByteArray("in/ro.txt") << false;
            QTest::addRow("%sfile onto a link", w) << flag << links << own << QByteArray("in/f.txt")
                                                   << QByteArray("dangling") << false;
            QTest::addRow("%sfile onto an empty folder", w) << flag << links << own << QByteArray("in/f.txt")
                                                            << QByteArray("in/empty") << false;
            QTest::addRow("%slink to a free name", w) << flag << links << own << QByteArray("dangling")
                                                      << QByteArray("in/moved") << true;
            if (own)
                continue;
            QTest::addRow("folder to a free name%s", fs.name) << flag << links << own << QByteArray("in/sub")
                                                              << QByteArray("in/sub2") << true;
            QTest::addRow("folder onto a file%s", fs.name) << flag << links << own << QByteArray("in/sub")
                                                           << QByteArray("in/f.txt") << false;
            QTest::addRow("folder onto a folder%s", fs.name) << flag << links << own << QByteArray("in/sub")
                                                             << QByteArray("in/full") << false;
            QTest::addRow("folder onto an empty folder%s", fs.name) << flag << links << own << QByteArray("in/sub")
                                                                    << QByteArray("in/empty") << false;
        }
    }
}

// Neither move replaces what is at its target, also on a file system
// without the no-replace flag or links: what stood at the target keeps its
// bytes, what moved is the same file (with no second name), and nothing
// else of the folder changes.
void TestConfinedFolder::renameNeverReplaces()
{
    QFETCH(bool, flag);
    QFETCH(bool, links);
    QFETCH(bool, own);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(bool, renamed);
    QVERIFY(QDir().mkpath(root + "/in/empty"));
    QVERIFY(QDir().mkpath(root + "/in/full"));
    QVERIFY(writeAll(root + "/in/full/kept.txt", "kept"));
    platform::ConfinedFolder::setNoReplaceRename(flag);
    platform::ConfinedFolder::setHardLinks(links);
    const platform::EntryStamp moving = folder.stampOf(from);
    const platform::EntryStamp standing = folder.stampOf(to);
    const QStringList before = snapshot(root);
    QCOMPARE(move(from, to, own), renamed);
    if (renamed) {
        QVERIFY(!folder.stampOf(from).exists);
        QCOMPARE(folder.stampOf(to).inode, moving.inode);
        QCOMPARE(folder.stampOf(to).links, moving.links);
    } else {
        QCOMPARE(snapshot(root), before);
        QCOMPARE(folder.stampOf(to).inode, standing.inode);
        QCOMPARE(folder.stampOf(from).inode, moving.inode);
    }
}

TAVO_TEST_MAIN(TestConfinedFolder)
#include "tst_confinedfolder.moc"
