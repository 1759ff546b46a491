/*
 * Checks the file helpers: removing paths and trees with or without the trash, copying trees under
 * a rule for symbolic links, judging links, opening and writability checks, system-folder checks,
 * shell icon refresh, and moves and renames. init gives each test function its own folder named
 * after it. cleanup clears any immutable flag set during the test, so the folder can be removed,
 * and drops the shell change hook. The local helpers use lstat so that links are seen as
 * themselves, and writeFile stamps a fixed old time so tests can tell whether copies and moves
 * keep modification times. Tests that need dropped privileges or the immutable flag skip when the
 * system cannot provide them.
 */
#include "common/shellintegration.h"
#include "common/utility.h"
#include "store/fileoperations.h"
#include "support/filechanges.h"
#include "support/fileprivileges.h"
#include "support/testenvironment.h"

#include <QUrl>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestFileOperations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void removePath_data();
    void removePath();
    void removePathRetryAddsOnlyOwnerWrite();
    void removeRetryLendsTheFolderItsWriteBit();
    void trailingSlash();
    void removeToRecycleBin();
    void removeAllFilesLeavesLinkedFolders_data();
    void removeAllFilesLeavesLinkedFolders();
    void removeAllFilesGoesOnAfterAFailure();
    void removeAllFilesToTheTrashEntryByEntry();
    void copyTreeRefusesItsOwnTarget_data();
    void copyTreeRefusesItsOwnTarget();
    void copyTreeCopiesAndKeepsTimes();
    void copyTreeOfANameWithABackslash();
    void copyTreeAppliesTheLinkRule();
    void copyTreeStopsAtAnExistingFile();
    void copyTreeFailsOnAFolderItCannotList();
    void linkRule_data();
    void linkRule();
    void linkTargets();
    void linkOutsideTree_data();
    void linkOutsideTree();
    void canOpenFile();
    void isEmptyFolder_data();
    void isEmptyFolder();
    void checkFolderWritable();
    void isOutsideSystemFolders_data();
    void isOutsideSystemFolders();
    void refreshShellIcons();
    void moveAndRename();
    void moveOntoALinkWritesNothingOutside_data();
    void moveOntoALinkWritesNothingOutside();

private:
    QString folder;
    // Paths set immutable during the current test. cleanup clears the flag on each, since an
    // immutable entry cannot be removed.
    QStringList immutable;
};

namespace {

// Modification time that writeFile puts on every file. A copy or move that still shows it has kept
// the time.
const QDateTime kOldTime(QDate(2021, 2, 3), QTime(4, 5, 6), Qt::UTC);

bool writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return setModifiedTime(path, kOldTime);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A failed open gives '<unreadable>', which matches none of the contents the tests expect.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// lstat looks at the entry itself, so a dangling link still exists and a link to a folder is not
// followed.
bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

unsigned modeBits(const QString &path)
{
    struct stat info;
    // Keeps the permission, setuid, setgid and sticky bits. 0xffff marks a failed lstat and
    // matches no real mode.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0xffff;
}

bool link(const QString &target, const QString &linkPath)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) == 0;
}

QStringList entries(const QString &path)
{
    // Hidden entries are included and the list is sorted, so comparisons do not depend on listing
    // order.
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

void TestFileOperations::init()
{
    folder = TestEnvironment::instance()->makeFolder(QTest::currentTestFunction());
}

void TestFileOperations::cleanup()
{
    for (const QString &path : std::as_const(immutable))
        setImmutable(path, false);
    immutable.clear();
    setShellChangeHook({});
}

// removed is removePath's expected answer. A folder with entries is not removed, and a missing
// path reports false.
void TestFileOperations::removePath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("file") << "file" << true;
    QTest::newRow("read-only file") << "readonly" << true;
    QTest::newRow("empty folder") << "empty" << true;
    QTest::newRow("folder with entries") << "full" << false;
    QTest::newRow("link to a folder") << "dirlink" << true;
    QTest::newRow("link to a file") << "filelink" << true;
    QTest::newRow("dangling link") << "dangling" << true;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("empty folder with a trailing slash") << "empty/" << true;
}

void TestFileOperations::removePath()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    QVERIFY(QDir().mkpath(folder + "/full/inner") && QDir().mkpath(folder + "/empty"));
    QVERIFY(writeFile(folder + "/file") && writeFile(folder + "/readonly"));
    QVERIFY(::chmod(QFile::encodeName(folder + "/readonly").constData(), 0444) == 0);
    QVERIFY(link(folder + "/full", folder + "/dirlink") && link(folder + "/file", folder + "/filelink"));
    QVERIFY(link(folder + "/gone", folder + "/dangling"));

    const QString path = folder + "/" + kind;
    QCOMPARE(::removePath(path, false), removed);
    // QDir::cleanPath turns 'empty/' into 'empty'. After a failure the entry must still exist,
    // except in the missing row, where nothing existed.
    QCOMPARE(exists(QDir::cleanPath(path)), !removed && kind != "missing");
    // Removing a link never touches what it leads to.
    QVERIFY(exists(folder + "/full/inner"));
    QVERIFY(kind == "file" || exists(folder + "/file"));
}

// A retry that cannot help gives back every mode it changed: the entry's
// own mode is never touched, and its folder keeps its mode.
void TestFileOperations::removePathRetryAddsOnlyOwnerWrite()
{
    const QString parent = folder + "/parent";
    const QString locked = parent + "/locked";
    QVERIFY(QDir().mkpath(locked) && writeFile(locked + "/keep"));
    // 0500 on locked blocks removing keep, and 0555 on parent blocks removing locked, so a retry
    // would need both write bits.
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0500) == 0);
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0555) == 0);
    QVERIFY(!::removePath(locked, false));
    // Both modes must come back exactly as they were set.
    QCOMPARE(modeBits(locked), 0500u);
    QCOMPARE(modeBits(parent), 0555u);
    QCOMPARE(readFile(locked + "/keep"), QByteArray("x"));
    // Writable modes again, so the test folder can be cleaned up.
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0700) == 0);
}

// Removing an entry takes its folder's write bit, lent for the removal only;
// a file shared through a hard link with a place outside keeps its mode.
void TestFileOperations::removeRetryLendsTheFolderItsWriteBit()
{
    const QString locked = folder + "/locked";
    const QString outside = folder + "/outside";
    QVERIFY(QDir().mkpath(locked) && QDir().mkpath(outside));
    QVERIFY(writeFile(outside + "/shared", "shared") && writeFile(locked + "/own"));
    // The hard link gives locked/shared the same inode as outside/shared, so any mode change on
    // one shows on the other.
    QVERIFY(::link(QFile::encodeName(outside + "/shared").constData(),
                   QFile::encodeName(locked + "/shared").constData()) == 0);
    QVERIFY(::chmod(QFile::encodeName(outside + "/shared").constData(), 0444) == 0);
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0500) == 0);
    {
        // Without the capabilities that ignore file modes, the 0500 folder really blocks removal
        // and the retry path runs.
        FileModesEnforced enforced;
        if (!enforced.isActive())
            QSKIP("cannot give up the capabilities that ignore file modes");
        QVERIFY(::removePath(locked + "/shared", false));
        QVERIFY(::removePath(locked + "/own", false));
    }
    QVERIFY(!exists(locked + "/shared") && !exists(locked + "/own"));
    QCOMPARE(modeBits(locked), 0500u);
    QCOMPARE(modeBits(outside + "/shared"), 0444u);
    QCOMPARE(readFile(outside + "/shared"), QByteArray("shared"));
}

void TestFileOperations::trailingSlash()
{
    QVERIFY(QDir().mkpath(folder + "/tree/sub") && writeFile(folder + "/tree/sub/f"));
    // A trailing slash must work as it does without one. checkFolderWritable creates the missing
    // folder and leaves it empty on both calls.
    QVERIFY(::removeAllFiles(folder + "/tree/", true, false));
    QVERIFY(!exists(folder + "/tree"));

    QVERIFY(::checkFolderWritable(folder + "/new/"));
    QVERIFY(QFileInfo(folder + "/new").isDir());
    QVERIFY(::checkFolderWritable(folder + "/new/"));
    QCOMPARE(entries(folder + "/new"), QStringList());
}

void TestFileOperations::removeToRecycleBin()
{
    QVERIFY(QDir().mkpath(folder + "/full/inner") && writeFile(folder + "/full/inner/f", "trashed"));
    // With the trash flag, the folder moves whole into the trash under the test's data home,
    // keeping its content.
    QVERIFY(::removePath(folder + "/full", true));
    QVERIFY(!exists(folder + "/full"));
    const QString trash = TestEnvironment::instance()->dataHome() + "/Trash/files";
    QVERIFY2(entries(trash).contains("full"), qPrintable(entries(trash).join(',')));
    QCOMPARE(readFile(trash + "/full/inner/f"), QByteArray("trashed"));

    QVERIFY(QDir().mkpath(folder + "/whole/sub") && writeFile(folder + "/whole/sub/g"));
    QVERIFY(removeAllFiles(folder + "/whole", true, true));
    QVERIFY(!exists(folder + "/whole"));

    // A failing move to the trash is reported, never turned into a delete.
    QVERIFY(!::removePath(folder + "/missing", true));
}

void TestFileOperations::removeAllFilesLeavesLinkedFolders_data()
{
    QTest::addColumn<bool>("removeSelf");
    QTest::newRow("with the folder") << true;
    QTest::newRow("contents only") << false;
}

// The tree holds a link to another folder and a link to a file in it. Emptying the tree removes
// the links and never what they lead to.
void TestFileOperations::removeAllFilesLeavesLinkedFolders()
{
    QFETCH(bool, removeSelf);
    const QString other = folder + "/other";
    const QString tree = folder + "/tree";
    QVERIFY(QDir().mkpath(other + "/deep") && writeFile(other + "/deep/precious"));
    QVERIFY(QDir().mkpath(tree + "/sub/subsub") && writeFile(tree + "/sub/subsub/f") && writeFile(tree + "/.hidden"));
    QVERIFY(link(other, tree + "/sub/junction"));
    QVERIFY(link(other + "/deep/precious", tree + "/filelink"));

    QVERIFY(removeAllFiles(tree, removeSelf, false));
    QCOMPARE(exists(tree), !removeSelf);
    if (!removeSelf)
        QCOMPARE(entries(tree), QStringList());
    QCOMPARE(readFile(other + "/deep/precious"), QByteArray("x"));

    // A folder that is itself a link is never emptied through the link.
    QVERIFY(link(other, folder + "/rootlink"));
    // Emptying through a link fails, while removing the link itself succeeds and leaves its target
    // untouched.
    QVERIFY(!removeAllFiles(folder + "/rootlink", false, false));
    QVERIFY(removeAllFiles(folder + "/rootlink", true, false));
    QVERIFY(!exists(folder + "/rootlink"));
    QCOMPARE(readFile(other + "/deep/precious"), QByteArray("x"));
}

// The immutable m/stuck blocks m, yet the walk must still remove a, z and f after that failure,
// and report failure overall.
void TestFileOperations::removeAllFilesGoesOnAfterAFailure()
{
    const QString tree = folder + "/tree";
    QVERIFY(QDir().mkpath(tree + "/a") && QDir().mkpath(tree + "/m") && QDir().mkpath(tree + "/z"));
    QVERIFY(writeFile(tree + "/a/1") && writeFile(tree + "/m/stuck") && writeFile(tree + "/z/2") && writeFile(tree + "/f"));
    // Only the immutable flag holds an entry against every retry.
    if (!setImmutable(tree + "/m/stuck", true))
        QSKIP("the immutable flag is not available here");
    immutable.append(tree + "/m/stuck");

    // Each ignoreMessage expects its debug line, and a missing message fails the test, so both
    // failures must be logged.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("remove failed: .*/m/stuck"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("removeAllFiles failed: .*/tree/m"));
    QVERIFY(!removeAllFiles(tree, true, false));
    QVERIFY(exists(tree));
    QCOMPARE(entries(tree), QStringList{"m"});
    QCOMPARE(entries(tree + "/m"), QStringList{"stuck"});
}

// A folder that cannot go to the trash whole (here its parent holds it)
// goes entry by entry, each renamed out of its folder opened beneath the
// one being emptied: a link goes as an entry, its target stays, and each
// entry's trash record names where it came from.
void TestFileOperations::removeAllFilesToTheTrashEntryByEntry()
{
    const QString holder = folder + "/holder";
    const QString tree = holder + "/tree";
    const QString other = folder + "/other";
    QVERIFY(QDir().mkpath(tree + "/sub") && QDir().mkpath(other));
    QVERIFY(writeFile(tree + "/a.txt", "a") && writeFile(tree + "/sub/b.txt", "b") && writeFile(other + "/precious"));
    QVERIFY(link(other, tree + "/otherlink"));
    // An immutable holder forbids taking tree out of it, so the whole-folder move to the trash
    // fails and the entry-by-entry path runs.
    if (!setImmutable(holder, true))
        QSKIP("the immutable flag is not available here");
    immutable.append(holder);

    QVERIFY(!removeAllFiles(tree, true, true));   // the folder itself stays
    QCOMPARE(entries(tree), QStringList());
    QCOMPARE(readFile(other + "/precious"), QByteArray("x"));
    const QString trash = TestEnvironment::instance()->dataHome() + "/Trash";
    for (const char *name : {"a.txt", "sub", "otherlink"})
        QVERIFY2(entries(trash + "/files").contains(name), qPrintable(entries(trash + "/files").join(',')));
    QCOMPARE(readFile(trash + "/files/sub/b.txt"), QByteArray("b"));
    QVERIFY(QFileInfo(trash + "/files/otherlink").isSymLink());
    // The trashinfo Path line holds the original path percent-encoded, with '/' kept as is.
    QVERIFY2(readFile(trash + "/info/a.txt.trashinfo").contains("\nPath=" + QUrl::toPercentEncoding(tree + "/a.txt", "/")),
             readFile(trash + "/info/a.txt.trashinfo").constData());
}

// Every row must be refused, with no target created, including targets reached through a link or
// from a relative source and the names 'src2' and 'SRC2'.
void TestFileOperations::copyTreeRefusesItsOwnTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("own subfolder") << "src/inside";
    QTest::newRow("itself") << "src";
    QTest::newRow("sibling with a longer name") << "src2";
    QTest::newRow("same name in other case") << "SRC2";
    QTest::newRow("own subfolder reached through a link") << "srclink/inside";
    QTest::newRow("own subfolder from a relative source") << "relative:src/inside";
    QTest::newRow("own subfolder through a link from a relative source") << "relative:srclink/inside";
}

void TestFileOperations::copyTreeRefusesItsOwnTarget()
{
    QFETCH(QString, target);
    QVERIFY(QDir().mkpath(folder + "/src") && writeFile(folder + "/src/f"));
    QVERIFY(link(folder + "/src", folder + "/srclink"));
    QString source = folder + "/src";
    const QString previous = QDir::currentPath();
    // 'relative:' rows run from inside folder with source 'src', so only the target path is
    // absolute.
    if (target.startsWith("relative:")) {
        target = target.mid(9);
        source = "src";
        QVERIFY(QDir::setCurrent(folder));
    }
    bool inLinkedFolder = false;
    const bool copied = copyTree(inLinkedFolder, source, folder + "/" + target);
    const bool copiedAsTask = copyTreeTask(source, folder + "/" + target);
    // The working directory is restored before any QVERIFY can return early.
    QDir::setCurrent(previous);
    QVERIFY(!copied);
    QVERIFY(!copiedAsTask);
    QCOMPARE(entries(folder + "/src"), QStringList{"f"});
    // Only src and srclink exist beside each other, so a refused copy left no target behind.
    QCOMPARE(entries(folder), (QStringList{"src", "srclink"}));
}

void TestFileOperations::copyTreeCopiesAndKeepsTimes()
{
    QVERIFY(QDir().mkpath(folder + "/src/sub/empty") && writeFile(folder + "/src/sub/f", "data"));
    QVERIFY(writeFile(folder + "/src/.hidden", "h"));
    // copyTreeTask creates the target's missing parents, copies hidden files and empty folders,
    // and keeps modification times.
    QVERIFY(copyTreeTask(folder + "/src", folder + "/new/parent/dst"));
    QCOMPARE(readFile(folder + "/new/parent/dst/sub/f"), QByteArray("data"));
    QCOMPARE(readFile(folder + "/new/parent/dst/.hidden"), QByteArray("h"));
    QVERIFY(QFileInfo(folder + "/new/parent/dst/sub/empty").isDir());
    QCOMPARE(QFileInfo(folder + "/new/parent/dst/sub/f").lastModified(), kOldTime);
}

void TestFileOperations::copyTreeOfANameWithABackslash()
{
    // The folder move removes the source once the copy reports success, so
    // the copy must really hold the files.
    const QString source = folder + "/my\\files";
    QVERIFY(QDir().mkpath(source) && writeFile(source + "/f", "data"));
    // The backslash is an ordinary name character here, in both the source and the target.
    QVERIFY(copyTreeTask(source, folder + "/dst\\new"));
    QCOMPARE(entries(folder + "/dst\\new"), QStringList{"f"});
    QCOMPARE(readFile(folder + "/dst\\new/f"), QByteArray("data"));
}

void TestFileOperations::copyTreeAppliesTheLinkRule()
{
    const QString src = folder + "/src";
    const QString outside = folder + "/outside";
    QVERIFY(QDir().mkpath(src + "/real/inner") && writeFile(src + "/real/inner/f", "inner"));
    QVERIFY(QDir().mkpath(outside) && writeFile(outside + "/o", "out"));
    QVERIFY(link(src + "/real", src + "/linked"));                 // followed once
    QVERIFY(link(src + "/real/inner", src + "/real/nested"));      // in a linked folder: depth
    QVERIFY(link(src, src + "/real/up"));                           // its own ancestor: recur
    QVERIFY(link(folder + "/gone", src + "/dangling"));             // missing target
    QVERIFY(link(outside, src + "/away"));                          // out of the tree

    // inLinkedFolder starts false and must be false again once the copy returns.
    bool inLinkedFolder = false;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("invalid symbolic link\\(depth\\) .*/src/linked/nested"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("invalid symbolic link\\(recur\\) .*/src/real/up"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("invalid symbolic link\\(target file\\) .*/src/dangling"));
    QVERIFY(copyTree(inLinkedFolder, src, folder + "/dst"));
    QVERIFY(!inLinkedFolder);

    const QString dst = folder + "/dst";
    QCOMPARE(readFile(dst + "/linked/inner/f"), QByteArray("inner"));
    // A link to a folder inside the tree is copied as a real folder, not as a link.
    QVERIFY(!QFileInfo(dst + "/linked").isSymLink());
    QVERIFY(!exists(dst + "/linked/nested"));
    QVERIFY(QFileInfo(dst + "/real/nested").isDir());   // not in a linked folder there
    QVERIFY(!exists(dst + "/real/up") && !exists(dst + "/dangling"));
    // A link leading out of the tree is copied as a link with the same target.
    QCOMPARE(QFileInfo(dst + "/away").symLinkTarget(), outside);
}

void TestFileOperations::copyTreeStopsAtAnExistingFile()
{
    QVERIFY(QDir().mkpath(folder + "/src") && writeFile(folder + "/src/f", "new"));
    QVERIFY(QDir().mkpath(folder + "/dst") && writeFile(folder + "/dst/f", "old"));
    // Copying never overwrites: an existing target file fails the copy and keeps its content,
    // while copyFile to a new name succeeds and keeps the time.
    QVERIFY(!copyTreeTask(folder + "/src", folder + "/dst"));
    QCOMPARE(readFile(folder + "/dst/f"), QByteArray("old"));
    QVERIFY(!copyFile(folder + "/src/f", folder + "/dst/f"));
    QVERIFY(copyFile(folder + "/src/f", folder + "/dst/g"));
    QCOMPARE(QFileInfo(folder + "/dst/g").lastModified(), kOldTime);
}

// A folder that cannot be listed is no empty folder: the copy fails instead
// of reporting a short copy as whole.
void TestFileOperations::copyTreeFailsOnAFolderItCannotList()
{
    QVERIFY(QDir().mkpath(folder + "/src/closed") && writeFile(folder + "/src/closed/f"));
    QVERIFY(writeFile(folder + "/src/g"));
    // Mode 0 keeps the folder from being listed once file modes are enforced.
    QVERIFY(::chmod(QFile::encodeName(folder + "/src/closed").constData(), 0) == 0);
    bool copied = true;
    {
        FileModesEnforced enforced;
        if (!enforced.isActive())
            QSKIP("cannot give up the capabilities that ignore file modes");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("copy: cannot list folder .*/src/closed"));
        copied = copyTreeTask(folder + "/src", folder + "/dst");
    }
    QVERIFY(::chmod(QFile::encodeName(folder + "/src/closed").constData(), 0700) == 0);
    QVERIFY(!copied);
    // The source is left as it was after the failed copy.
    QCOMPARE(entries(folder + "/src/closed"), QStringList{"f"});
}

// A link to a folder is valid at the top level but invalid while inLinkedFolder is set. Links to
// ancestors, links to links and dangling links are invalid. Linking to 'tre' from 'treeish' checks
// that a name prefix is not taken for an ancestor.
void TestFileOperations::linkRule_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("inLinkedFolder");
    QTest::addColumn<bool>("invalid");
    QTest::newRow("plain folder") << "tree/plain" << true << false;
    QTest::newRow("plain file") << "tree/file" << false << false;
    QTest::newRow("link to a folder") << "tree/toOther" << false << false;
    QTest::newRow("link to a folder, one level down") << "tree/toOther" << true << true;
    QTest::newRow("link to an ancestor") << "tree/plain/toTree" << false << true;
    QTest::newRow("link to a name that only starts alike") << "treeish/toTre" << false << false;
    QTest::newRow("link to a file") << "tree/toFile" << false << false;
    QTest::newRow("link to a file in a linked folder") << "tree/toFile" << true << false;
    QTest::newRow("link to a link") << "tree/toLink" << false << true;
    QTest::newRow("dangling") << "tree/dangling" << false << true;
}

void TestFileOperations::linkRule()
{
    QFETCH(QString, entry);
    QFETCH(bool, inLinkedFolder);
    QFETCH(bool, invalid);
    QVERIFY(QDir().mkpath(folder + "/tree/plain") && QDir().mkpath(folder + "/other"));
    QVERIFY(QDir().mkpath(folder + "/tre") && QDir().mkpath(folder + "/treeish"));
    QVERIFY(writeFile(folder + "/tree/file") && writeFile(folder + "/other/f"));
    QVERIFY(link(folder + "/other", folder + "/tree/toOther"));
    // The relative target '../../tree' resolves from tree/plain to tree itself, an ancestor.
    QVERIFY(link("../../tree", folder + "/tree/plain/toTree"));
    QVERIFY(link(folder + "/tre", folder + "/treeish/toTre"));
    QVERIFY(link(folder + "/other/f", folder + "/tree/toFile"));
    QVERIFY(link(folder + "/tree/toOther", folder + "/tree/toLink"));
    QVERIFY(link(folder + "/nothing", folder + "/tree/dangling"));

    bool flag = inLinkedFolder;
    QCOMPARE(isInvalidLink(flag, QFileInfo(folder + "/" + entry)), invalid);
    // The flag is passed by reference and must come back unchanged in every row.
    QCOMPARE(flag, inLinkedFolder);
}

void TestFileOperations::linkOutsideTree_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("outside");
    QTest::newRow("plain folder") << "tree/real" << "tree" << false;
    QTest::newRow("link to a folder inside") << "tree/toReal" << "tree" << false;
    QTest::newRow("relative link that stays inside") << "tree/real/up" << "tree" << false;
    QTest::newRow("link to a folder outside") << "tree/away" << "tree" << true;
    QTest::newRow("link to a file outside") << "tree/awayFile" << "tree" << true;
    QTest::newRow("relative link that leaves") << "tree/real/out" << "tree" << true;
    QTest::newRow("link to a name that only starts alike") << "tree/toTreeish" << "tree" << true;
    QTest::newRow("link through an outside link, absolute") << "tree/keysAbs" << "tree" << true;
    QTest::newRow("link through an outside link, relative") << "tree/keysRel" << "tree" << true;
    QTest::newRow("link through an inside link") << "tree/viaInside" << "tree" << false;
    QTest::newRow("missing target outside") << "tree/danglingOut" << "tree" << true;
    QTest::newRow("missing target inside") << "tree/danglingIn" << "tree" << false;
    QTest::newRow("root reached through a link") << "tree/toReal" << "rootLink" << false;
    QTest::newRow("link whose text names the root's link") << "tree/byRootLink" << "tree" << false;
}

void TestFileOperations::linkOutsideTree()
{
    QFETCH(QString, entry);
    QFETCH(QString, root);
    QFETCH(bool, outside);
    QVERIFY(QDir().mkpath(folder + "/tree/real") && QDir().mkpath(folder + "/outside/keys"));
    QVERIFY(QDir().mkpath(folder + "/treeish"));
    QVERIFY(writeFile(folder + "/outside/f") && writeFile(folder + "/outside/keys/id"));
    QVERIFY(link(folder + "/tree/real", folder + "/tree/toReal"));
    QVERIFY(link("../real", folder + "/tree/real/up"));
    QVERIFY(link(folder + "/outside", folder + "/tree/away"));
    QVERIFY(link(folder + "/outside/f", folder + "/tree/awayFile"));
    QVERIFY(link("../../outside", folder + "/tree/real/out"));
    QVERIFY(link(folder + "/treeish", folder + "/tree/toTreeish"));
    // keysAbs and keysRel both lead into outside through the away link, so they count as outside
    // even though their text names a place under tree.
    QVERIFY(link(folder + "/tree/away/keys", folder + "/tree/keysAbs"));
    QVERIFY(link("away/keys", folder + "/tree/keysRel"));
    QVERIFY(link("toReal/up", folder + "/tree/viaInside"));
    QVERIFY(link(folder + "/outside/none", folder + "/tree/danglingOut"));
    QVERIFY(link(folder + "/tree/none", folder + "/tree/danglingIn"));
    QVERIFY(link(folder + "/tree", folder + "/rootLink"));
    // byRootLink's text goes through rootLink, which leads to tree, so it stays inside. The
    // rootLink row instead passes the root itself through a link.
    QVERIFY(link(folder + "/rootLink/real", folder + "/tree/byRootLink"));

    QCOMPARE(isLinkOutsideTree(QFileInfo(folder + "/" + entry), folder + "/" + root), outside);
}

void TestFileOperations::linkTargets()
{
    QVERIFY(QDir().mkpath(folder + "/a/b") && writeFile(folder + "/a/f"));
    QVERIFY(link(folder + "/a/b", folder + "/abs") && link("a/./b/", folder + "/rel"));
    QVERIFY(link("a/f", folder + "/filelink"));

    // reparsePointTarget gives the resolved absolute target of a link and nothing for a plain
    // folder or file. The relative 'a/./b/' resolves from the link's folder to folder/a/b.
    QVERIFY(reparsePointTarget(QFileInfo(folder + "/a")).isEmpty());
    QVERIFY(reparsePointTarget(QFileInfo(folder + "/a/f")).isEmpty());
    QCOMPARE(reparsePointTarget(QFileInfo(folder + "/abs")), folder + "/a/b");
    QCOMPARE(reparsePointTarget(QFileInfo(folder + "/rel")), folder + "/a/b");

    // isDirectoryPath follows links, so rel counts as a folder. isReparsePoint is true for a link
    // to either kind and false for a missing path.
    QVERIFY(isDirectoryPath(folder + "/a") && isDirectoryPath(folder + "/rel"));
    QVERIFY(!isDirectoryPath(folder + "/filelink") && !isDirectoryPath(folder + "/missing"));
    QVERIFY(isReparsePoint(QFileInfo(folder + "/rel")) && isReparsePoint(QFileInfo(folder + "/filelink")));
    QVERIFY(!isReparsePoint(QFileInfo(folder + "/a")) && !isReparsePoint(QFileInfo(folder + "/missing")));
}

void TestFileOperations::canOpenFile()
{
    const QString file = folder + "/f";
    QVERIFY(writeFile(file));
    QVERIFY(::canOpenFile(file, false));
    QVERIFY(::canOpenFile(file, true));
    // Only regular files pass: a folder, a missing path and a FIFO fail in both modes, and the
    // FIFO check must not wait for a writer.
    QVERIFY(!::canOpenFile(folder, false));
    QVERIFY(!::canOpenFile(folder, true));
    QVERIFY(!::canOpenFile(folder + "/missing", false));
    QVERIFY(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600) == 0);
    QVERIFY(!::canOpenFile(folder + "/pipe", false));
    QVERIFY(!::canOpenFile(folder + "/pipe", true));

    QFile holder(file);
    QVERIFY(holder.open(QIODevice::WriteOnly | QIODevice::Append));
    // No share modes here: only the exclusive test sees the other opener.
    QVERIFY(::canOpenFile(file, false));
    QVERIFY(!::canOpenFile(file, true));
    holder.close();
    // Once the other opener is gone, the exclusive test passes again.
    QVERIFY(::canOpenFile(file, true));
}

void TestFileOperations::isEmptyFolder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("empty");
    // Thumbs.db, .DS_Store and '~$' lock files do not make a folder non-empty, and neither does a
    // folder named .tctemp. A folder named '~stuff' does, and a missing folder counts as empty.
    QTest::newRow("nothing") << QStringList() << QStringList() << true;
    QTest::newRow("Thumbs.db and .DS_Store") << QStringList{"Thumbs.db", ".DS_Store"} << QStringList() << true;
    QTest::newRow("office lock file") << QStringList{"~$report.docx"} << QStringList() << true;
    QTest::newRow("a real file") << QStringList{"Thumbs.db", "notes.txt"} << QStringList() << false;
    QTest::newRow("folder named like a lock file") << QStringList() << QStringList{"~stuff"} << false;
    QTest::newRow("ignored folder") << QStringList() << QStringList{".tctemp"} << true;
}

void TestFileOperations::isEmptyFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(bool, empty);
    for (const QString &name : files)
        QVERIFY(writeFile(folder + "/" + name));
    for (const QString &name : folders)
        QVERIFY(QDir(folder).mkdir(name));
    QCOMPARE(::isEmptyFolder(folder), empty);
    QVERIFY(::isEmptyFolder(folder + "/missing"));
}

void TestFileOperations::checkFolderWritable()
{
    // checkFolderWritable leaves no probe behind, even when '.check0' already exists.
    QVERIFY(::checkFolderWritable(folder));
    QCOMPARE(entries(folder), QStringList());

    QVERIFY(QDir(folder).mkdir(".check0"));
    QVERIFY(::checkFolderWritable(folder));
    QCOMPARE(entries(folder), QStringList{".check0"});

    // A missing folder is created, but a missing parent is not, and the failure leaves nothing
    // behind.
    QVERIFY(::checkFolderWritable(folder + "/new"));
    QVERIFY(QFileInfo(folder + "/new").isDir());
    QVERIFY(!::checkFolderWritable(folder + "/no/parent"));
    QVERIFY(!exists(folder + "/no"));

    // root ignores file modes, so the read-only case only runs for other users.
    if (::geteuid() != 0) {
        QVERIFY(::chmod(QFile::encodeName(folder + "/new").constData(), 0500) == 0);
        QVERIFY(!::checkFolderWritable(folder + "/new"));
    }
}

void TestFileOperations::isOutsideSystemFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("outside");
    QTest::newRow("home folder") << "/home/user/TavoCloud" << true;
    QTest::newRow("system folder itself") << "/usr" << false;
    QTest::newRow("below a system folder") << "/usr/share/TavoCloud" << false;
    QTest::newRow("etc") << "/etc/x" << false;
    QTest::newRow("var") << "/var/lib/x" << false;
    QTest::newRow("opt") << "/opt/x" << false;
    QTest::newRow("name that only starts alike") << "/usrdata/x" << true;
    QTest::newRow("system folder deeper down") << "/home/user/usr" << true;
    // '..' is resolved before matching, so a path that climbs into /etc counts as a system folder.
    QTest::newRow("climbing into one") << "/home/user/../../etc/x" << false;
    QTest::newRow("trailing slash") << "/boot/" << false;
    // With HOME under /var, the home folder and everything below it are outside system folders,
    // but siblings and paths climbing out of it are not.
    QTest::newRow("home folder under /var") << "home:/var/lib/tavouser/TavoCloud" << true;
    QTest::newRow("home folder under /var itself") << "home:/var/lib/tavouser" << true;
    QTest::newRow("beside a home folder under /var") << "home:/var/lib/other" << false;
    QTest::newRow("climbing out of a home folder under /var") << "home:/var/lib/tavouser/../x" << false;
}

void TestFileOperations::isOutsideSystemFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, outside);
    const QByteArray home = qgetenv("HOME");
    if (path.startsWith("home:")) {
        path = path.mid(5);
        qputenv("HOME", "/var/lib/tavouser");
    }
    const bool answer = ::isOutsideSystemFolders(path);
    // HOME is restored before QCOMPARE can return early.
    qputenv("HOME", home);
    QCOMPARE(answer, outside);

    QVERIFY(::isOutsideSystemFolders(folder));
    QVERIFY(link("/etc", folder + "/etclink"));
    // A link to /etc is judged by where it leads.
    QVERIFY(!::isOutsideSystemFolders(folder + "/etclink"));
}

void TestFileOperations::refreshShellIcons()
{
    QVERIFY(QDir().mkpath(folder + "/a/aa") && QDir().mkpath(folder + "/b") && QDir().mkpath(folder + "/.tctemp/x"));
    QVERIFY(writeFile(folder + "/a/file"));
    QVERIFY(link(folder, folder + "/b/loop"));

    QStringList announced;
    // The hook collects announced paths in place of a shell notification.
    setShellChangeHook([&](const QString &path) { announced.append(path); });
    ::refreshShellIcons(folder, tickCount(), 60000);
    // Four announcements: a/aa before a, then b, and the folder itself last. .tctemp is skipped,
    // and b/loop, a link back to folder, is not entered.
    QCOMPARE(announced.size(), 4);
    QCOMPARE(announced.last(), folder);
    QVERIFY(announced.indexOf(folder + "/a/aa") < announced.indexOf(folder + "/a"));
    QVERIFY(announced.contains(folder + "/b"));
    QVERIFY(!announced.contains(folder + "/.tctemp"));

    // Once the budget is spent no subfolder is entered, but the folder
    // itself is still announced.
    announced.clear();
    ::refreshShellIcons(folder, tickCount() - 10, 5);
    QCOMPARE(announced, QStringList{folder});

    setShellChangeHook({});
    ::refreshShellIcons(folder, tickCount(), 100);   // no notifier: nothing to call
}

void TestFileOperations::moveAndRename()
{
    QVERIFY(QDir().mkpath(folder + "/d/sub") && QDir().mkpath(folder + "/other"));
    QVERIFY(writeFile(folder + "/f", "file") && writeFile(folder + "/taken", "taken"));

    QVERIFY(movePath(folder + "/d", folder + "/moved"));
    QVERIFY(QFileInfo(folder + "/moved/sub").isDir());
    // movePath refuses an existing target. It moves folders and files, within a folder and across
    // folders, keeping modification times.
    QVERIFY(!movePath(folder + "/f", folder + "/taken"));
    QVERIFY(movePath(folder + "/f", folder + "/g"));
    QVERIFY(movePath(folder + "/g", folder + "/other/g"));
    QCOMPARE(readFile(folder + "/other/g"), QByteArray("file"));
    QCOMPARE(QFileInfo(folder + "/other/g").lastModified(), kOldTime);
    QVERIFY(!exists(folder + "/g"));

    QVERIFY(renamePath(folder + "/other/g", folder + "/other/h"));
    // renamePath also refuses an existing target, logs a warning and leaves the target's content
    // as it was.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rename error = .+"));
    QVERIFY(!renamePath(folder + "/other/h", folder + "/taken"));
    QCOMPARE(readFile(folder + "/taken"), QByteArray("taken"));
}

// Moving or renaming onto a link must fail and leave the link as it is, with nothing created or
// written where it leads.
void TestFileOperations::moveOntoALinkWritesNothingOutside_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("target");
    QTest::newRow("move in one folder onto a dangling link") << "move" << "dangling";
    QTest::newRow("move to another folder onto a dangling link") << "move" << "sub/dangling";
    QTest::newRow("rename onto a dangling link") << "rename" << "dangling";
    QTest::newRow("move onto a link to a file") << "move" << "filelink";
    QTest::newRow("rename onto a link to a file") << "rename" << "filelink";
}

void TestFileOperations::moveOntoALinkWritesNothingOutside()
{
    QFETCH(QString, how);
    QFETCH(QString, target);
    const QString outside = folder + "/outside";
    QVERIFY(QDir().mkpath(outside) && QDir().mkpath(folder + "/tree/sub"));
    QVERIFY(writeFile(folder + "/tree/f", "mine") && writeFile(outside + "/kept", "kept"));
    QVERIFY(link(outside + "/new", folder + "/tree/dangling"));
    QVERIFY(link(outside + "/new", folder + "/tree/sub/dangling"));
    QVERIFY(link(outside + "/kept", folder + "/tree/filelink"));

    const QString from = folder + "/tree/f";
    const QString to = folder + "/tree/" + target;
    if (how == "rename")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rename error = .+"));
    QVERIFY(how == "move" ? !movePath(from, to) : !renamePath(from, to));
    QCOMPARE(entries(outside), QStringList{"kept"});
    QCOMPARE(readFile(outside + "/kept"), QByteArray("kept"));
    QCOMPARE(readFile(from), QByteArray("mine"));
    // The target is still the same link afterwards, and the source keeps its content.
    QVERIFY(QFileInfo(to).isSymLink());
}

TAVO_TEST_MAIN(TestFileOperations)
#include "tst_fileoperations.moc"
