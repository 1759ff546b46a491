#include "platform/confinedfolder.h"
#include "platform/writtendrives.h"
#include "support/innerdrive.h"
#include "support/loopdisk.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>

// The drives written to, flushed to their devices: each is a loop-device
// ext4 mounted with a one-minute journal commit (what is written stays in
// memory until then), cut off as when it is pulled, and mounted again to
// see what its device holds.
class TestWrittenDrives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void flushReachesEveryNotedDrive_data();
    void flushReachesEveryNotedDrive();

private:
    bool ownNamespace = false;
};

namespace {

const QString kOptions = QStringLiteral("commit=60");

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

void TestWrittenDrives::initTestCase()
{
    ownNamespace = enterOwnMountNamespace();
}

void TestWrittenDrives::flushReachesEveryNotedDrive_data()
{
    // removal: the files were on the devices, and what is noted is their
    // removal (no bytes to write, only folder entries), else they are new;
    // noteInner: the drive mounted inside is noted too; cutFirst: the
    // drives are cut off before the flush (it must report the failure);
    // outer, inner: whether each file is on its device afterwards.
    QTest::addColumn<bool>("removal");
    QTest::addColumn<bool>("noteInner");
    QTest::addColumn<bool>("cutFirst");
    QTest::addColumn<bool>("outer");
    QTest::addColumn<bool>("inner");
    QTest::newRow("both drives noted and flushed") << false << true << false << true << true;
    QTest::newRow("the drive inside not noted (control)") << false << false << false << true << false;
    QTest::newRow("cut off before the flush") << false << true << true << false << false;
    QTest::newRow("removals flushed (control)") << true << true << false << false << false;
    QTest::newRow("removals cut off before the flush (control)") << true << true << true << true << true;
}

void TestWrittenDrives::flushReachesEveryNotedDrive()
{
    QFETCH(bool, removal);
    QFETCH(bool, noteInner);
    QFETCH(bool, cutFirst);
    QFETCH(bool, outer);
    QFETCH(bool, inner);

    static int made = 0;
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("drives-%1").arg(++made));
    const QString top = base + QStringLiteral("/top");
    QVERIFY(QDir().mkpath(top));
    LoopDisk outerDisk(base + QStringLiteral("/outer.img"));
    LoopDisk innerDisk(base + QStringLiteral("/inner.img"));
    if (!ownNamespace)
        QSKIP("no mount namespace here");
    QString why;
    const QString outerDevice = outerDisk.mountFresh(top, why, kOptions);
    if (outerDevice.isEmpty())
        QSKIP(qPrintable(why));
    const QString in = top + QStringLiteral("/in");
    QByteArray mounted[2] = {QFile::encodeName(top), QFile::encodeName(in)};
    const auto unmount = qScopeGuard([&] {
        ::umount2(mounted[1].constData(), MNT_DETACH);
        ::umount2(mounted[0].constData(), MNT_DETACH);
    });
    QVERIFY(QDir().mkdir(in));
    QVERIFY(LoopDisk::flush(top));   // the mount point is there before the writes
    const QString innerDevice = innerDisk.mountFresh(in, why, kOptions);
    QVERIFY2(!innerDevice.isEmpty(), qPrintable(why));

    QVERIFY(writeFile(top + QStringLiteral("/a.txt"), "outer"));
    QVERIFY(writeFile(in + QStringLiteral("/b.txt"), "inner"));
    if (removal) {
        QVERIFY(LoopDisk::flush(in));
        QVERIFY(LoopDisk::flush(top));
        QVERIFY(QFile::remove(top + QStringLiteral("/a.txt")));
        QVERIFY(QFile::remove(in + QStringLiteral("/b.txt")));
    }
    platform::ConfinedFolder folder;
    QVERIFY(folder.open(top));
    QByteArray name;
    platform::WrittenDrives written;
    QVERIFY(written.isEmpty());
    written.note(folder.holdParent(QByteArray("a.txt"), name));
    written.note(folder.holdParent(QByteArray("a.txt"), name));   // the same drive once
    if (noteInner)
        written.note(folder.holdParent(QByteArray("in/b.txt"), name));
    QVERIFY(!written.isEmpty());
    if (cutFirst) {
        QVERIFY(LoopDisk::cutOff(in));
        QVERIFY(LoopDisk::cutOff(top));
        QVERIFY(!written.flush());
        QCOMPARE(errno, EIO);
    } else {
        QVERIFY(written.flush());
        QVERIFY(LoopDisk::cutOff(in));
        QVERIFY(LoopDisk::cutOff(top));
    }
    QVERIFY(written.isEmpty());
    folder.close();

    // As the devices hold them.
    QVERIFY(::umount2(mounted[1].constData(), 0) == 0);
    QVERIFY(::umount2(mounted[0].constData(), 0) == 0);
    QVERIFY(outerDisk.mount(outerDevice, top, kOptions));
    QCOMPARE(QFile::exists(top + QStringLiteral("/a.txt")), outer);
    QVERIFY(innerDisk.mount(innerDevice, in, kOptions));
    QCOMPARE(QFile::exists(in + QStringLiteral("/b.txt")), inner);
}

TAVO_TEST_MAIN(TestWrittenDrives)
#include "tst_writtendrives.moc"
