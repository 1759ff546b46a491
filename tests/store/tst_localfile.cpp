/*
 * Tests check LocalFile's attribute queries, copy and rename against real files under a folder of
 * their own. The anonymous-namespace helpers build files, trees and sparse files, and read back
 * contents, mode bits and existence through lstat, so that links are not followed. For the
 * cross-device cases, rename is driven through platform::setMoveFunction with a function that
 * reports OtherDevice, which makes LocalFile copy and then remove the source; cleanup clears it
 * again. Each copy takes a pointer to a cancel flag, and nullptr is passed where cancellation is
 * not under test.
 */
#include "common/utility.h"
#include "platform/filemove.h"
#include "store/localfile.h"
#include "support/fileprivileges.h"
#include "support/testenvironment.h"

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

class TestLocalFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void attributes();
    void copyNeverOverwrites_data();
    void copyNeverOverwrites();
    void copyFolderKeepsTreeAndTimes();
    void copyCancelledBeforeStart_data();
    void copyCancelledBeforeStart();
    void copyCancelledMidway();
    void copyAppliesTheLinkRule();
    void copyRefusesItsOwnInside_data();
    void copyRefusesItsOwnInside();
    void copyWithTrailingSlashes();
    void copyRefusesAPipeWithoutWaiting_data();
    void copyRefusesAPipeWithoutWaiting();
    void renameToExistingName();
    void renameWithinFileSystem();
    void renameAcrossDevices_data();
    void renameAcrossDevices();
    void renameAcrossDevicesOfOpenFile();
    void renameAcrossDevicesOfAFolderItCannotList();
    void renameAcrossDevicesKeepsOutsideTargets();
    void renameToRealOtherFileSystem();

private:
    // The per-test directory made in init; every path a test touches is built under it.
    QString folder;
};

namespace {

// The one modification time every helper stamps, so checks that a copy keeps times compare against
// a known value rather than the clock.
const QDateTime kOldTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);

// Fails if open fails or fewer bytes were written. The file is closed before its time is set,
// because the flush at close would otherwise update the time again.
bool writeFile(const QString &path, const QByteArray &content, const QDateTime &modified = kOldTime)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return setModifiedTime(path, modified);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Failure yields a marker text rather than an empty array, so an unreadable file never
    // compares equal to expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    // resize grows the file without writing its data; false if either the open or the resize
    // fails.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

unsigned modeBits(const QString &path)
{
    struct stat info;
    // lstat reads a link's own mode. The mask keeps the permission, setuid, setgid and sticky
    // bits, and 0xffff on failure lies above any masked value, so a missing file never matches an
    // expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0xffff;
}

bool exists(const QString &path)
{
    struct stat info;
    // lstat, so a dangling link counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// a.txt, sub/b.txt and an empty folder, all with old times.
bool makeTree(const QString &root)
{
    // Folder times are set after their entries are written, since adding an entry changes a
    // folder's time; the root comes last because making sub and empty changed it.
    return QDir().mkpath(root + "/sub") && QDir().mkpath(root + "/empty")
           && writeFile(root + "/a.txt", "alpha") && writeFile(root + "/sub/b.txt", "beta")
           && setModifiedTime(root + "/sub", kOldTime) && setModifiedTime(root + "/empty", kOldTime)
           && setModifiedTime(root, kOldTime);
}

void pretendOtherDevice()
{
    // Every move attempt reports OtherDevice and moves nothing.
    platform::setMoveFunction([](const QString &, const QString &) {
        return platform::MoveResult::OtherDevice;
    });
}

} // namespace

void TestLocalFile::init()
{
    // The folder is named after the running test function.
    folder = TestEnvironment::instance()->makeFolder(QTest::currentTestFunction());
}

void TestLocalFile::cleanup()
{
    // Clears any move function pretendOtherDevice set, so the next test moves for real.
    platform::setMoveFunction({});
}

void TestLocalFile::attributes()
{
    QVERIFY(writeFile(folder + "/f", "x"));
    QVERIFY(QDir(folder).mkdir("d"));
    QVERIFY(QFile::link(folder + "/d", folder + "/dirlink"));
    QVERIFY(QFile::link(folder + "/f", folder + "/filelink"));
    // A link to a name that is never created.
    QVERIFY(QFile::link(folder + "/gone", folder + "/dangling"));

    // A link reports itself as existing and as a reparse point, and its dir flag follows its
    // target; a dangling link is not a dir.
    struct Row { const char *name; bool exists, link, dir; };
    const Row rows[] = {{"f", true, false, false},       {"d", true, false, true},
                        {"dirlink", true, true, true},   {"filelink", true, true, false},
                        {"dangling", true, true, false}, {"missing", false, false, false}};
    for (const Row &row : rows) {
        const LocalFile file(folder + "/" + row.name);
        QVERIFY2(file.exists() == row.exists, row.name);
        QVERIFY2(file.isReparsePoint() == row.link, row.name);
        QVERIFY2(file.isDir() == row.dir, row.name);
    }
    QCOMPARE(LocalFile(folder + "/f").nativePath(), folder + "/f");
}

void TestLocalFile::copyNeverOverwrites_data()
{
    QTest::addColumn<bool>("sourceIsFolder");
    QTest::addColumn<bool>("targetIsFolder");
    QTest::newRow("file onto file") << false << false;
    QTest::newRow("folder onto folder") << true << true;
    QTest::newRow("folder onto file") << true << false;
    QTest::newRow("file onto folder") << false << true;
}

void TestLocalFile::copyNeverOverwrites()
{
    QFETCH(bool, sourceIsFolder);
    QFETCH(bool, targetIsFolder);
    const QString source = folder + "/source";
    const QString target = folder + "/target";
    QVERIFY(sourceIsFolder ? makeTree(source) : writeFile(source, "new"));
    QVERIFY(targetIsFolder ? QDir().mkpath(target + "/keep") : writeFile(target, "old"));

    LocalFile file(source);
    // Both the member and the static form must refuse, leaving the target's listing or content and
    // the source untouched.
    QVERIFY(!file.copy(target, nullptr));
    QVERIFY(!LocalFile::copy(source, target, nullptr));
    if (targetIsFolder)
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep"});
    else
        QCOMPARE(readFile(target), QByteArray("old"));
    QVERIFY(exists(source));
    // A LocalFile made without a path cannot copy.
    QVERIFY(!LocalFile().copy(target, nullptr));
}

void TestLocalFile::copyFolderKeepsTreeAndTimes()
{
    const QString source = folder + "/source";
    const QString target = folder + "/copy";
    QVERIFY(makeTree(source));
    // Owner read only: the copy must still read it and give the copy mode 0400, checked below.
    QVERIFY(QFile::setPermissions(source + "/a.txt", QFile::ReadOwner));

    bool cancel = false;
    // A non-null flag left false lets the copy run to the end.
    QVERIFY(LocalFile::copy(source, target, &cancel));
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("alpha"));
    QCOMPARE(readFile(target + "/sub/b.txt"), QByteArray("beta"));
    QVERIFY(QFileInfo(target + "/empty").isDir());
    // The empty entry checks the copied root itself.
    for (const QString &entry : {"", "/a.txt", "/sub", "/sub/b.txt", "/empty"})
        QVERIFY2(QFileInfo(target + entry).lastModified() == kOldTime, qPrintable(entry));
    QCOMPARE(modeBits(target + "/a.txt"), 0400u);
    QCOMPARE(readFile(source + "/sub/b.txt"), QByteArray("beta"));
}

void TestLocalFile::copyCancelledBeforeStart_data()
{
    QTest::addColumn<bool>("emptyFolder");
    QTest::addColumn<bool>("succeeds");
    // With the flag already set, a folder that has entries fails and leaves no target, while an
    // empty folder still completes and its target exists.
    QTest::newRow("folder with entries") << false << false;
    QTest::newRow("empty folder completes") << true << true;
}

void TestLocalFile::copyCancelledBeforeStart()
{
    QFETCH(bool, emptyFolder);
    QFETCH(bool, succeeds);
    const QString source = folder + "/source";
    QVERIFY(emptyFolder ? QDir().mkpath(source) : makeTree(source));
    // The flag is const here, so copy takes a pointer to const and only reads it.
    const bool cancel = true;
    QCOMPARE(LocalFile::copy(source, folder + "/copy", &cancel), succeeds);
    QCOMPARE(exists(folder + "/copy"), succeeds);

    QVERIFY(writeFile(folder + "/file", "x"));
    // A single file with the flag set fails too and leaves nothing behind.
    QVERIFY(!LocalFile::copy(folder + "/file", folder + "/filecopy", &cancel));
    QVERIFY(!exists(folder + "/filecopy"));
}

void TestLocalFile::copyCancelledMidway()
{
    // A sparse file is instant to make but slow to copy; a watcher sets the
    // flag as soon as the copy of it has begun.
    const QString source = folder + "/source";
    QVERIFY(makeTree(source));
    QVERIFY(makeSparseFile(source + "/sub/big", qint64(512) * 1024 * 1024));
    const QString target = folder + "/copy";

    bool cancel = false;
    // Lets the watcher stop if the copy ends before big appears, so wait() cannot hang.
    std::atomic_bool copyDone{false};
    QThread *watcher = QThread::create([&] {
        while (!copyDone && !exists(target + "/sub/big"))
            QThread::yieldCurrentThread();
        // An atomic builtin is used because the copying thread reads the plain bool while this
        // thread writes it.
        __atomic_store_n(&cancel, true, __ATOMIC_RELAXED);
    });
    watcher->start();
    const bool copied = LocalFile::copy(source, target, &cancel);
    // Set only after copy has returned, to end the watcher's loop in every case.
    copyDone = true;
    watcher->wait();
    delete watcher;

    QVERIFY(!copied);
    // The whole target tree is removed, not only the partly copied big file.
    QVERIFY2(!exists(target), "a cancelled copy left its partial target");
    QVERIFY(exists(source + "/sub/big"));
}

void TestLocalFile::copyAppliesTheLinkRule()
{
    const QString outside = folder + "/outside";
    const QString source = folder + "/source";
    const QString target = folder + "/copy";
    QVERIFY(QDir().mkpath(outside) && writeFile(outside + "/o.txt", "outside"));
    QVERIFY(makeTree(source));
    // toOutside leaves the tree, toAncestor loops back to the root, toSub stays inside, and
    // dangling leads nowhere.
    QVERIFY(QFile::link(outside, source + "/toOutside"));
    QVERIFY(QFile::link(source, source + "/sub/toAncestor"));
    QVERIFY(QFile::link(source + "/sub", source + "/toSub"));
    QVERIFY(QFile::link(folder + "/gone", source + "/dangling"));

    QVERIFY(LocalFile::copy(source, target, nullptr));
    // A link out of the tree is made again, not followed.
    QCOMPARE(QFileInfo(target + "/toOutside").symLinkTarget(), outside);
    // A link inside the tree is followed once; links that loop or lead
    // nowhere are skipped.
    QVERIFY(!QFileInfo(target + "/toSub").isSymLink());
    QCOMPARE(readFile(target + "/toSub/b.txt"), QByteArray("beta"));
    QVERIFY(!exists(target + "/sub/toAncestor"));
    // Following toSub copies sub a second time, and its toAncestor is skipped there as well.
    QVERIFY(!exists(target + "/toSub/toAncestor"));
    QVERIFY(!exists(target + "/dangling"));

    // A link given as the source is made again as a link.
    QVERIFY(LocalFile::copy(source + "/toOutside", folder + "/linkcopy", nullptr));
    QCOMPARE(QFileInfo(folder + "/linkcopy").symLinkTarget(), outside);
}

void TestLocalFile::copyRefusesAPipeWithoutWaiting_data()
{
    QTest::addColumn<QString>("copied");
    // The pipe is either met while copying a folder or given as the source itself.
    QTest::newRow("a pipe inside a folder") << "source";
    QTest::newRow("the pipe itself") << "source/sub/pipe";
}

void TestLocalFile::copyRefusesAPipeWithoutWaiting()
{
    QFETCH(QString, copied);
    QVERIFY(makeTree(folder + "/source"));
    const QByteArray pipe = QFile::encodeName(folder + "/source/sub/pipe");
    // No writer ever opens this pipe, so a blocking open for reading would wait without end.
    QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);

    std::atomic_bool result{true};
    QThread *copier = QThread::create([&] { result = LocalFile::copy(folder + "/" + copied, folder + "/copy", nullptr); });
    copier->start();
    // Gives the copy ten seconds before it counts as stuck.
    const bool finished = copier->wait(10000);
    if (!finished) {
        // A reader waiting in open lets a non-blocking writer in; closing it
        // again ends the wait so that the thread can be joined.
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        // After the writer has come and gone, the join has no timeout, and the thread is deleted
        // only once it has finished.
        copier->wait();
    }
    delete copier;
    // Checked only after the thread is joined, so a failure never leaves it running.
    QVERIFY2(finished, "the copy waited for a writer of the pipe");
    QVERIFY(!result);
    QVERIFY(!exists(folder + "/copy"));
}

void TestLocalFile::copyRefusesItsOwnInside_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::newRow("own subfolder") << "src" << "src/sub/inner";
    QTest::newRow("own subfolder through a link") << "src" << "srclink/inner";
    QTest::newRow("link to the source into the source") << "srclink" << "src/inner";
    // The relative: prefix marks a source given relative to the working directory, which the test
    // sets to folder.
    QTest::newRow("relative source") << "relative:src" << "src/inner";
    QTest::newRow("relative source, trailing slashes") << "relative:src/" << "src/inner/";
}

// Without the guard the copy recursed until the path grew too long.
void TestLocalFile::copyRefusesItsOwnInside()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QVERIFY(makeTree(folder + "/src"));
    QVERIFY(::symlink(QFile::encodeName(folder + "/src").constData(),
                      QFile::encodeName(folder + "/srclink").constData()) == 0);
    const QString previous = QDir::currentPath();
    if (source.startsWith("relative:")) {
        // mid(9) drops the nine characters of "relative:"; for example "relative:src/" becomes
        // "src/".
        source = source.mid(9);
        QVERIFY(QDir::setCurrent(folder));
    } else {
        source = folder + "/" + source;
    }
    // The refusal must log this warning; the pattern also keeps it out of the test output.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("copy refused, the target lies inside the source: .*"));
    const bool copied = LocalFile::copy(source, folder + "/" + target, nullptr);
    // Restored before the checks, since a failing QVERIFY returns at once and would leave the
    // working directory changed.
    QDir::setCurrent(previous);
    QVERIFY(!copied);
    // Nothing may have been made inside src before the refusal.
    QVERIFY(!exists(folder + "/src/inner") && !exists(folder + "/src/sub/inner"));
    QCOMPARE(QDir(folder + "/src").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"a.txt", "empty", "sub"}));
}

void TestLocalFile::copyWithTrailingSlashes()
{
    QVERIFY(makeTree(folder + "/src"));
    // Trailing slashes on both sides; the copied root must still take the source root's time.
    QVERIFY(LocalFile::copy(folder + "/src/", folder + "/dst/", nullptr));
    QCOMPARE(readFile(folder + "/dst/sub/b.txt"), QByteArray("beta"));
    QCOMPARE(QFileInfo(folder + "/dst").lastModified(), kOldTime);
}

void TestLocalFile::renameToExistingName()
{
    QVERIFY(writeFile(folder + "/a", "a"));
    QVERIFY(writeFile(folder + "/b", "b"));
    QVERIFY(QDir(folder).mkdir("d"));
    LocalFile file(folder + "/a");
    // Renaming onto an existing file or folder is refused, and the object keeps its old name.
    QVERIFY(!file.rename(folder + "/b", nullptr));
    QVERIFY(!file.rename(folder + "/d", nullptr));
    QCOMPARE(file.fileName(), folder + "/a");
    QCOMPARE(readFile(folder + "/a"), QByteArray("a"));
    QCOMPARE(readFile(folder + "/b"), QByteArray("b"));
    // A LocalFile with no path, and a missing source, both fail.
    QVERIFY(!LocalFile().rename(folder + "/c", nullptr));
    QVERIFY(!LocalFile::rename(folder + "/missing", folder + "/c", nullptr));
}

void TestLocalFile::renameWithinFileSystem()
{
    QVERIFY(makeTree(folder + "/tree"));
    LocalFile file(folder + "/tree");
    QVERIFY(file.rename(folder + "/moved", nullptr));
    // A successful rename updates the object's fileName to the new path.
    QCOMPARE(file.fileName(), folder + "/moved");
    QCOMPARE(readFile(folder + "/moved/sub/b.txt"), QByteArray("beta"));
    QVERIFY(!exists(folder + "/tree"));
    QVERIFY(LocalFile::rename(folder + "/moved/a.txt", folder + "/a.txt", nullptr));
    QCOMPARE(readFile(folder + "/a.txt"), QByteArray("alpha"));
}

void TestLocalFile::renameAcrossDevices_data()
{
    QTest::addColumn<bool>("isFolder");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
}

void TestLocalFile::renameAcrossDevices()
{
    QFETCH(bool, isFolder);
    const QString source = folder + "/source";
    const QString target = folder + "/target";
    QVERIFY(isFolder ? makeTree(source) : writeFile(source, "content"));
    // Gives the source a set mode, so its carry-over to the target can be checked.
    QVERIFY(::chmod(QFile::encodeName(source).constData(), 0750) == 0);
    const unsigned mode = modeBits(source);
    // Installed after the setup, so only LocalFile's rename meets the fake.
    pretendOtherDevice();

    LocalFile file(source);
    QVERIFY(file.rename(target, nullptr));
    QCOMPARE(file.fileName(), target);
    QVERIFY(!exists(source));
    // The time must survive because this move is a copy followed by a removal.
    QCOMPARE(QFileInfo(target).lastModified(), kOldTime);
    QCOMPARE(modeBits(target), mode);
    if (isFolder)
        QCOMPARE(QFileInfo(target + "/sub/b.txt").lastModified(), kOldTime);
    else
        QCOMPARE(readFile(target), QByteArray("content"));
}

// The copy could not read everything: the move fails and the source stays.
void TestLocalFile::renameAcrossDevicesOfAFolderItCannotList()
{
    const QString source = folder + "/source";
    QVERIFY(makeTree(source));
    // Mode 0 on sub makes it unlistable, even for its owner.
    QVERIFY(::chmod(QFile::encodeName(source + "/sub").constData(), 0) == 0);
    pretendOtherDevice();
    bool renamed = true;
    {
        // The block limits enforced's lifetime to the rename, so file modes are enforced only
        // while the rename runs.
        FileModesEnforced enforced;
        if (!enforced.isActive())
            QSKIP("cannot give up the capabilities that ignore file modes");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("copy: cannot list folder .*/source/sub"));
        renamed = LocalFile::rename(source, folder + "/target", nullptr);
    }
    // Restored so that the checks below can read sub.
    QVERIFY(::chmod(QFile::encodeName(source + "/sub").constData(), 0700) == 0);
    QVERIFY(!renamed);
    QVERIFY(!exists(folder + "/target"));
    QCOMPARE(readFile(source + "/sub/b.txt"), QByteArray("beta"));
    QCOMPARE(readFile(source + "/a.txt"), QByteArray("alpha"));
}

void TestLocalFile::renameAcrossDevicesOfOpenFile()
{
    const QString source = folder + "/source";
    QVERIFY(writeFile(source, "held"));
    QFile holder(source);
    // While this handle is open, the cross-device rename must fail and leave the source in place;
    // once it is closed, the same rename succeeds.
    QVERIFY(holder.open(QIODevice::ReadWrite));
    pretendOtherDevice();
    QVERIFY(!LocalFile::rename(source, folder + "/target", nullptr));
    QVERIFY(!exists(folder + "/target"));
    QVERIFY(exists(source));
    holder.close();
    QVERIFY(LocalFile::rename(source, folder + "/target", nullptr));
}

void TestLocalFile::renameAcrossDevicesKeepsOutsideTargets()
{
    // The source is removed after the copy; that removal must not reach
    // through a link into the folder the link leads to.
    const QString outside = folder + "/outside";
    QVERIFY(QDir().mkpath(outside) && writeFile(outside + "/o.txt", "outside"));
    QVERIFY(makeTree(folder + "/source"));
    QVERIFY(QFile::link(outside, folder + "/source/sub/link"));
    pretendOtherDevice();
    QVERIFY(LocalFile::rename(folder + "/source", folder + "/target", nullptr));
    QVERIFY(!exists(folder + "/source"));
    QCOMPARE(readFile(outside + "/o.txt"), QByteArray("outside"));
    // The link is recreated as a link under the target and still leads to the outside folder.
    QCOMPARE(readFile(folder + "/target/sub/link/o.txt"), QByteArray("outside"));
}

void TestLocalFile::renameToRealOtherFileSystem()
{
    const QString other = "/dev/shm";
    struct stat here, there;
    // Skips unless the second path can be read by stat, lies on another device and can be written.
    if (::stat(QFile::encodeName(folder).constData(), &here) != 0
        || ::stat(other.toUtf8().constData(), &there) != 0 || here.st_dev == there.st_dev
        || ::access(other.toUtf8().constData(), W_OK) != 0)
        QSKIP("no second file system at hand");
    // The X characters are replaced with a unique name, and the folder is removed when away goes
    // out of scope.
    QTemporaryDir away(other + "/tavo-localfile-XXXXXX");
    QVERIFY(away.isValid());
    QVERIFY(writeFile(folder + "/file", "across"));
    LocalFile file(folder + "/file");
    // A real cross-device rename, with no fake move function installed.
    QVERIFY(file.rename(away.path() + "/file", nullptr));
    QCOMPARE(readFile(away.path() + "/file"), QByteArray("across"));
    QCOMPARE(QFileInfo(away.path() + "/file").lastModified(), kOldTime);
    QVERIFY(!exists(folder + "/file"));
}

TAVO_TEST_MAIN(TestLocalFile)
#include "tst_localfile.moc"
