#include "store/configstore.h"
#include "store/registeredfolder.h"
#include "store/syncdatabase.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

// The registration's record of which folder the sync folder is: it belongs
// to one path, names the folder a link there leads to, tells a folder made
// anew at the same path from the one recorded, knows the folder by its
// disk's own id rather than by the device number of this boot, and carries
// a record made before that id was kept over to the new form.
class TestRegisteredFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void recordBelongsToItsFolder();
    void sameFolder_data();
    void sameFolder();
    void identityReadsTheDisksId();
    void oldRecordCarriedOver_data();
    void oldRecordCarriedOver();
};

namespace {

const QString kKey = QStringLiteral("SyncFolderIdentity");

platform::FolderIdentity identity(quint64 fileSystem, quint64 device, quint64 inode)
{
    platform::FolderIdentity made;
    made.fileSystem = fileSystem;
    made.device = device;
    made.inode = inode;
    return made;
}

} // namespace

Q_DECLARE_METATYPE(platform::FolderIdentity)

void TestRegisteredFolder::initTestCase()
{
    QVERIFY(SyncDatabase::instance()->open());
    SyncDatabase::instance()->createTables();
}

void TestRegisteredFolder::recordBelongsToItsFolder()
{
    const QString base = TestEnvironment::instance()->makeFolder(QStringLiteral("registered"));
    const QString sync = base + QStringLiteral("/sync");
    const QString real = base + QStringLiteral("/real");
    QVERIFY(QDir().mkpath(real));
    QVERIFY(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(sync).constData()) == 0);

    QVERIFY(RegisteredFolder::record(sync + QStringLiteral("/")));
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(sync);
    QVERIFY(recorded.isValid());
    QCOMPARE(recorded, platform::ConfinedFolder::identityOf(real));
    QVERIFY(!RegisteredFolder::recorded(real).isValid());   // another path
    QVERIFY(!RegisteredFolder::record(base + QStringLiteral("/missing")));
    QCOMPARE(RegisteredFolder::recorded(sync), recorded);

    // The folder made again where it was is another folder.
    QVERIFY(QFile::remove(sync) && QDir().mkdir(sync));
    QVERIFY(platform::ConfinedFolder::identityOf(sync) != recorded);
}

void TestRegisteredFolder::sameFolder_data()
{
    // recorded and seen: file system id, device number, inode.
    QTest::addColumn<platform::FolderIdentity>("recorded");
    QTest::addColumn<platform::FolderIdentity>("seen");
    QTest::addColumn<bool>("same");

    constexpr quint64 kDisk = 0xb1a48abbb5c26f6bULL;
    constexpr quint64 kOtherDisk = 0x1122334455667788ULL;
    QTest::newRow("the same disk under another device number")
        << identity(kDisk, 1792, 2) << identity(kDisk, 1793, 2) << true;
    QTest::newRow("the same disk and device number") << identity(kDisk, 1792, 2) << identity(kDisk, 1792, 2) << true;
    QTest::newRow("another disk under the same device number")
        << identity(kDisk, 1792, 2) << identity(kOtherDisk, 1792, 2) << false;
    QTest::newRow("another folder of the same disk")
        << identity(kDisk, 1792, 2) << identity(kDisk, 1792, 12) << false;
    QTest::newRow("no id from the file system: the same device")
        << identity(0, 45, 7) << identity(0, 45, 7) << true;
    QTest::newRow("no id from the file system: another device")
        << identity(0, 45, 7) << identity(0, 46, 7) << false;
    QTest::newRow("a record without the id: the same device") << identity(0, 1792, 2) << identity(kDisk, 1792, 2)
                                                              << true;
    QTest::newRow("a record without the id: another device")
        << identity(0, 1792, 2) << identity(kDisk, 1793, 2) << false;
}

void TestRegisteredFolder::sameFolder()
{
    QFETCH(platform::FolderIdentity, recorded);
    QFETCH(platform::FolderIdentity, seen);
    QFETCH(bool, same);
    QCOMPARE(seen == recorded, same);
    QCOMPARE(recorded == seen, same);
    QCOMPARE(seen != recorded, !same);
}

void TestRegisteredFolder::identityReadsTheDisksId()
{
    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("disk-id"));
    struct statfs disk;
    struct stat info;
    QVERIFY(::statfs(QFile::encodeName(folder).constData(), &disk) == 0);
    QVERIFY(::stat(QFile::encodeName(folder).constData(), &info) == 0);
    int parts[2];
    std::memcpy(parts, &disk.f_fsid, sizeof parts);
    const quint64 expected = (quint64(quint32(parts[0])) << 32) | quint32(parts[1]);

    const platform::FolderIdentity seen = platform::ConfinedFolder::identityOf(folder);
    QCOMPARE(seen.fileSystem, expected);
    QCOMPARE(seen.device, quint64(info.st_dev));
    QCOMPARE(seen.inode, quint64(info.st_ino));
    platform::ConfinedFolder open;
    QVERIFY(open.open(folder));
    QCOMPARE(open.identity().fileSystem, expected);

    // Kept with the record, and read back as it was written.
    QVERIFY(RegisteredFolder::record(folder, identity(expected, 99, seen.inode)));
    const platform::FolderIdentity recorded = RegisteredFolder::recorded(folder);
    QCOMPARE(recorded.fileSystem, expected);
    QCOMPARE(recorded.device, quint64(99));
    QCOMPARE(recorded.inode, seen.inode);
}

void TestRegisteredFolder::oldRecordCarriedOver_data()
{
    // The record made before the file system's id was kept:
    // "<device>:<inode>:<path>", with the device and inode of the folder at
    // the path now changed as the row says; carried: the record then takes
    // the new form with the id seen now, and the folder is the registered one.
    QTest::addColumn<qint64>("deviceShift");
    QTest::addColumn<qint64>("inodeShift");
    QTest::addColumn<bool>("carried");
    QTest::newRow("the folder it names") << qint64(0) << qint64(0) << true;
    QTest::newRow("another inode") << qint64(0) << qint64(1) << false;
    QTest::newRow("another device number") << qint64(1) << qint64(0) << false;
}

void TestRegisteredFolder::oldRecordCarriedOver()
{
    QFETCH(qint64, deviceShift);
    QFETCH(qint64, inodeShift);
    QFETCH(bool, carried);

    const QString folder = TestEnvironment::instance()->makeFolder(QStringLiteral("old-record:%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    const platform::FolderIdentity seen = platform::ConfinedFolder::identityOf(folder);
    QVERIFY(seen.isValid());
    const QString old = QStringLiteral("%1:%2:%3")
                            .arg(seen.device + quint64(deviceShift))
                            .arg(seen.inode + quint64(inodeShift))
                            .arg(folder);
    ConfigStore::instance()->setValue(kKey, old);

    const platform::FolderIdentity recorded = RegisteredFolder::recorded(folder);
    QVERIFY(recorded.isValid());
    QCOMPARE(recorded == seen, carried);
    const QString stored = ConfigStore::instance()->value(kKey);
    if (carried) {
        QCOMPARE(stored, QStringLiteral("%1:%2:%3:%4").arg(seen.fileSystem).arg(seen.device).arg(seen.inode).arg(folder));
        QCOMPARE(RegisteredFolder::recorded(folder).fileSystem, seen.fileSystem);
    } else {
        QCOMPARE(stored, old);   // left as it was: the pass asks the user
    }
}

TAVO_TEST_MAIN(TestRegisteredFolder)
#include "tst_registeredfolder.moc"
