#include "platform/folderidentity.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

// The marker a folder is known by: written once, read back by every look
// at the folder, kept in an extended attribute or, where the file system
// keeps none, in a small file at the folder's top; a folder made anew at
// the same path has none. The test switches read a folder as FUSE gives it
// (no id) and as f2fs does (its kind, the device number as its id), and
// neither is a disk's own id.
class TestFolderIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void markerKept_data();
    void markerKept();
    void foreignMarkerFileLeftAlone();
    void fileSystemReadAs_data();
    void fileSystemReadAs();

private:
    bool ownNamespace = false;
};

namespace {

bool hasMarkerAttribute(const QString &folder)
{
    char buffer[64];
    return ::getxattr(QFile::encodeName(folder).constData(), "user.tavocloud.folder", buffer, sizeof buffer) > 0;
}

// A ramfs at folder, which keeps no extended attributes; false (errno)
// where mounting is refused.
bool mountRamfs(const QString &folder)
{
    return QDir().mkpath(folder)
           && ::mount("none", QFile::encodeName(folder).constData(), "ramfs", 0, nullptr) == 0;
}

} // namespace

void TestFolderIdentity::initTestCase()
{
    // The ramfs rows mount in a namespace of this program's own where the
    // system allows it, so nothing outlives it.
    ownNamespace = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void TestFolderIdentity::markerKept_data()
{
    // where: "attribute" (the test's own folder, whose file system keeps
    // extended attributes) or "file" (a ramfs, which keeps none).
    QTest::addColumn<QString>("where");
    QTest::newRow("in an extended attribute") << "attribute";
    QTest::newRow("in a file where the file system keeps no attributes") << "file";
}

void TestFolderIdentity::markerKept()
{
    QFETCH(QString, where);

    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("marker-%1").arg(where));
    const QString folder = base + QStringLiteral("/folder");
    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    });
    if (where == QLatin1String("file")) {
        if (!mountRamfs(folder))
            QSKIP(qPrintable(QStringLiteral("no ramfs here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        mounted = true;
    } else {
        QVERIFY(QDir().mkpath(folder));
    }

    const platform::FolderIdentity before = platform::identityOfPath(folder);
    QVERIFY(before.isValid());
    QVERIFY(before.marker.isEmpty());
    const platform::FolderIdentity marked = platform::markFolderAt(folder, &before);
    QVERIFY2(!marked.marker.isEmpty(), "no marker written");
    QCOMPARE(platform::identityOfPath(folder).marker, marked.marker);
    QVERIFY(platform::identityOfPath(folder) == marked);
    // Marked again, it keeps the marker it has.
    QCOMPARE(platform::markFolderAt(folder).marker, marked.marker);
    const bool inFile = QFile::exists(folder + QLatin1Char('/') + platform::folderMarkerName());
    QCOMPARE(inFile, where == QLatin1String("file"));
    QCOMPARE(hasMarkerAttribute(folder), where == QLatin1String("attribute"));

    // Not while another folder stands at the path than the one expected.
    platform::FolderIdentity other = marked;
    other.inode += 1;
    QVERIFY(!platform::markFolderAt(folder, &other).isValid());

    // The folder made anew where it was has none, and is another folder.
    if (mounted) {
        QVERIFY(::umount2(QFile::encodeName(folder).constData(), 0) == 0);
        mounted = false;
        QVERIFY(mountRamfs(folder));
        mounted = true;
    } else {
        QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder));
    }
    const platform::FolderIdentity anew = platform::identityOfPath(folder);
    QVERIFY(anew.marker.isEmpty());
    QVERIFY(anew != marked);
}

// A file of that name the client did not write (not a marker's form) is
// neither read as a marker nor written over.
void TestFolderIdentity::foreignMarkerFileLeftAlone()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("foreign-marker"));
    bool mounted = mountRamfs(folder);
    if (!mounted)
        QSKIP(qPrintable(QStringLiteral("no ramfs here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    QFile file(folder + QLatin1Char('/') + platform::folderMarkerName());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("the user's own words\n") > 0);
    file.close();

    QVERIFY(platform::identityOfPath(folder).marker.isEmpty());
    QVERIFY(platform::markFolderAt(folder).marker.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's own words\n"));
}

void TestFolderIdentity::fileSystemReadAs_data()
{
    // kind: "fuse" hides the id; "f2fs" simulates that kind.
    QTest::addColumn<QString>("kind");
    QTest::newRow("no id of its own, as FUSE") << "fuse";
    QTest::newRow("the device number as its id, as f2fs") << "f2fs";
}

void TestFolderIdentity::fileSystemReadAs()
{
    QFETCH(QString, kind);
    constexpr quint64 kF2fs = 0xf2f52010;
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("read-as-%1").arg(kind));
    const platform::FolderIdentity seen = platform::identityOfPath(folder);
    if (seen.fileSystem == 0)
        QSKIP("this file system gives no id of its own");
    QVERIFY(seen.hasDiskId());
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(folder).constData(), &info) == 0);

    const bool fuse = kind == QLatin1String("fuse");
    if (fuse)
        platform::setFileSystemIdHidden(true);
    else
        platform::setFileSystemKindSimulated(kF2fs);
    const auto reset = qScopeGuard([] {
        platform::setFileSystemIdHidden(false);
        platform::setFileSystemKindSimulated(0);
    });
    const platform::FolderIdentity readAs = platform::identityOfPath(folder);
    const quint64 device = quint64(info.st_dev);
    QCOMPARE(readAs.fileSystem, fuse ? quint64(0) : (device & 0xffffffffULL) << 32 | device >> 32);
    QCOMPARE(readAs.fileSystemType, fuse ? seen.fileSystemType : kF2fs);
    QVERIFY(!readAs.hasDiskId());
    QCOMPARE(readAs.inode, seen.inode);
}

TAVO_TEST_MAIN(TestFolderIdentity)
#include "tst_folderidentity.moc"
